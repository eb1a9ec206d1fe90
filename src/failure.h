// The one error type of the tool: a description of what could not be done and why.
#pragma once
#include <stdexcept>

struct failure : std::runtime_error {
    using std::runtime_error::runtime_error;
    /// Another program holds the file and shares it with nobody: later it may do.
    bool in_use = false;
    /// The disk or the folder takes no more writes: nothing of one keyword's own.
    bool of_disk = false;
    /// No reply came back at all: the network or the service is down, not the keyword at fault.
    bool unreached = false;
};
