// Placement: how written articles take their names where results are flushed
// all at once. An article takes its name only once its text is on the disk, and
// its keyword leaves the list only once the name is too: a flush, the names, a
// flush. Nothing here locks or waits; the driver gives the steps.
#pragma once
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "files/disk.h"

/// An article written to its temporary, waiting for the flush that brings it
/// onto the disk before it takes its name.
struct placement {
    std::string temporary, path, keyword;
};

struct placing_steps {
    std::function<void()> flush;  // brings everything written onto the disk
    std::function<void(const placement& article)>
        name;  // the article takes its path; fails with its kind
    std::function<void(const std::string& keyword)>
        fail;  // its failure line: its own name was refused
};

struct placing_result {
    /// The disk refused (a flush, a name, a failure line): nothing of this
    /// batch may leave the list, and nothing later either.
    std::optional<std::string> cause;
    /// Temporaries that did not take their names, to be removed.
    std::vector<std::string> left;
};

/// Flushes, names the articles in the order written (so the later of two same
/// titles wins), adds the failure lines of those whose own name was refused,
/// and flushes again. Stops at the first refusal of the disk.
placing_result place_written(const std::vector<placement>& written, const placing_steps& steps);

/// Brings what was written onto stable storage all at once: the file system of
/// the working folder and, when it stands elsewhere, that of the output folder.
void flush_results(const disk_io& disk);
