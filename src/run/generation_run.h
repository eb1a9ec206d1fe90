// The generation run: the process-wide values it works on, and the driver that
// runs its workers. The rules it follows are units of their own: admission
// (take, probe, wait or give up), run_phase (why it stops), progress (the
// title), placement (flush, names, flush), keyword_file and keyword_ledger
// (what 词库.txt holds).
#pragma once
#include <cstddef>
#include <mutex>
#include <string>

#include "config/config_file.h"
#include "environment.h"
#include "run/keyword_ledger.h"
#include "run/run_options.h"
#include "run/worker_count.h"

extern ConfigMap config;           // config.py plus filter; only read once the run has begun
extern std::string suffix;         // extension of the article files, without the dot
extern std::string service_proxy;  // the proxy the service is reached through, as
                                   // "http://host:port"; empty: none
extern keyword_ledger words;       // the keywords and what became of them; guarded by work_lock
extern std::mutex work_lock;       // guards words, the run's state and every file write of the run

/// Runs the workers to the end of the list, keeping the keyword file meanwhile,
/// then shows the closing prompt. Returns the exit status: 0, or 2 when work
/// stopped because a file could not be written or the service stayed out of
/// reach (what is left stays listed).
/// Fails, before any worker starts, on an invalid concurrency.
int doc(const environment& env, const run_options& options = {});

/// doc() without its closing prompt: starts `count` workers in `env` and keeps
/// the keyword file until all have ended; returns the exit status.
int run_workers(std::size_t count, const environment& env, const run_options& options);

/// One worker: takes keywords until none is left or the run stops.
void batch();
