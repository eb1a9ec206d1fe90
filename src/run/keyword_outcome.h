// What a failure means for the keyword whose try met it.
#pragma once
#include <exception>

/// How a keyword's try ended when it did not end in an article.
enum class keyword_outcome {
    failed,        // the keyword's own: its failure line is added
    disk_refused,  // the disk or the folder took no article: it stays listed, and no new keyword is
                   // taken
    no_reply,      // the network or the service gave no reply at all: admission decides
    no_proxy,      // the proxy the system names could not be reached: admission decides
    certificate,   // the server's certificate is not trusted here: the keyword fails, of that kind
    unreadable,    // a reply the tool can't read: the keyword fails, of that kind
};

/// The outcome of a try that threw `error`; anything but the tool's own failure is the keyword's.
keyword_outcome classify(const std::exception& error);
