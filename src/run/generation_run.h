// The generation run: the process-wide values it works on, and its workers.
#pragma once
#include <mutex>
#include <string>

#include "config/config_file.h"
#include "files/text_file.h"

extern ConfigMap config;     // config.py plus filter; only read once the run has begun
extern std::string suffix;   // extension of the article files, without the dot
extern line_list words;      // keywords not yet taken; guarded by work_lock
extern std::mutex work_lock; // guards words and every file write of the run
