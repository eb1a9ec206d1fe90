// The run's policy values, apart from the environment it works in.
#pragma once
#include <cstdint>

#include "platform/file_system.h"
#include "run/admission.h"

/// How results reach stable storage before their keywords leave the list.
enum class flush_policy : std::uint8_t {
    each_file,    // each article and failure line flushed, and named, as it is written
    file_system,  // the whole file system flushed a few times a second, before the names
    none,         // the benchmark's build only: the platform's way without its flushes
};

/// Each file on its own where the system has no flush of a whole file system.
inline constexpr flush_policy platform_flush =
    file_system_flush ? flush_policy::file_system : flush_policy::each_file;

struct run_options {
    flush_policy flush = platform_flush;
    admission_options admission;

    /// Each article is named as soon as it is written, not with the next flush.
    bool names_each_file() const {
        return flush == flush_policy::each_file ||
               (flush == flush_policy::none && platform_flush == flush_policy::each_file);
    }
    bool flushes_each_file() const { return flush == flush_policy::each_file; }
    bool flushes_file_system() const { return flush == flush_policy::file_system; }
};
