// The generation run: the process-wide values it works on, and its workers.
#pragma once
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "config/config_file.h"
#include "files/disk.h"
#include "files/text_file.h"
#include "platform/file_system.h"
#include "run/article_service.h"
#include "run/keyword_file.h"
#include "run/keyword_ledger.h"

extern ConfigMap config;      // config.py plus filter; only read once the run has begun
extern std::string suffix;    // extension of the article files, without the dot
extern keyword_ledger words;  // the keywords and what became of them; guarded by work_lock
extern std::mutex work_lock;  // guards words and every file write of the run

/// An outage: so many keywords in a row got no reply at all (at least
/// min_outage_keywords, and twice the workers). No keyword is taken then but
/// one, as a probe, every probe_every; the first reply ends the outage, and
/// give_up_after without one ends the run.
inline constexpr std::size_t min_outage_keywords = 10;
struct outage_rules {
    std::chrono::milliseconds probe_every = std::chrono::seconds(30);
    std::chrono::milliseconds give_up_after = std::chrono::minutes(30);
};

/// Everything the run does outside itself, so that tests can stand in for it.
struct run_io {
    /// send_post with so many attempts.
    std::function<service_reply(const ConfigMap& param, int attempts)> post;
    disk_io disk;
    /// How results reach stable storage before their keywords leave the list:
    /// each article and failure line flushed as it is written (where the system
    /// has no flush of a whole file system), or all at once a few times a second.
    bool flush_each_file = !file_system_flush;
    outage_rules outage;
};

/// The real ones.
run_io real_run_io();

/// More workers than this would only exhaust the machine.
inline constexpr std::size_t max_workers = 10000;

/// The number of workers that concurrency asks for: 1 when absent or None.
/// Fails when the value isn't a whole number from 1 to max_workers.
std::size_t worker_count(const ConfigMap& config);

/// Runs the workers to the end of the list, keeping the keyword file meanwhile,
/// then shows the closing prompt. Returns the exit status: 0, or 2 when work
/// stopped because a file could not be written or the service stayed out of
/// reach (what is left stays listed).
/// Fails, before any worker starts, on an invalid concurrency.
int doc();

/// doc() without its closing prompt: starts `count` workers, working through
/// `io`, and keeps the keyword file until all have ended; returns the exit status.
int run_workers(std::size_t count, const run_io& io);

/// One worker: takes keywords until none is left or the run stops.
void batch();
