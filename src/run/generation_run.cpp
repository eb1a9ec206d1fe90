#include "run/generation_run.h"

ConfigMap config;
std::string suffix;
line_list words;
std::mutex work_lock;
