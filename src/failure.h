// The one error type of the tool: a description of what could not be done and
// why, and whose fault it was, so that callers branch on the kind, never on the text.
#pragma once
#include <stdexcept>
#include <string>

/// Whose fault a failure is. Set where the OS error or the lack of a reply is
/// met; everything else is the keyword's.
enum class fault {
    keyword,      // the keyword's own, or anything else: the default
    disk,         // the disk or the folder takes no more writes: nothing of one keyword's own
    busy,         // another program holds the file and shares it with nobody: later it may do
    no_reply,     // the network or the service gave no reply at all: not the keyword at fault
    no_proxy,     // the proxy the system names could not be reached: nor the keyword
    certificate,  // the server's certificate is not one this machine trusts: nor the keyword
    unreadable,   // the service replied, but not in a form the tool can read
};

struct failure : std::runtime_error {
    failure(const std::string& text, fault kind = fault::keyword)
        : std::runtime_error(text), kind(kind) {}
    /// "context：cause", with the cause kept apart, for a caller that says it in other words.
    failure(const std::string& context, const std::string& cause, fault kind)
        : std::runtime_error(context + "：" + cause), kind(kind), cause(cause) {}

    fault kind = fault::keyword;
    std::string cause;  // the system's reason alone, where one was given
};
