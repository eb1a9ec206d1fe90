// The run's policy values, apart from the environment it works in.
#pragma once
#include "platform/file_system.h"
#include "run/admission.h"

struct run_options {
    /// How results reach stable storage before their keywords leave the list:
    /// each article and failure line flushed as it is written (where the system
    /// has no flush of a whole file system), or all at once a few times a second.
    bool flush_each_file = !file_system_flush;
    /// Off only in the benchmark's build, to measure what flushing costs.
    bool flush = true;
    admission_rules admission;
};
