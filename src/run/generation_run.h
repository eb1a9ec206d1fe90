// The generation run: the process-wide values it works on, and its workers.
#pragma once
#include <cstddef>
#include <mutex>
#include <string>

#include "config/config_file.h"
#include "files/text_file.h"

extern ConfigMap config;     // config.py plus filter; only read once the run has begun
extern std::string suffix;   // extension of the article files, without the dot
extern line_list words;      // keywords not yet taken; guarded by work_lock
extern std::mutex work_lock; // guards words and every file write of the run

/// The number of workers that concurrency asks for: 1 when absent or None.
/// Fails when the value isn't a whole number of at least 1.
std::size_t worker_count(const ConfigMap& config);

/// Starts the workers, waits for all of them, then shows the closing prompt.
/// Fails, before any worker starts, on an invalid concurrency.
void doc();

/// One worker: takes keywords from the end of words until none is left.
void batch();
