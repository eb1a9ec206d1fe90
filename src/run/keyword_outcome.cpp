/*
 * Maps an exception to a keyword_outcome, by its dynamic type first and then by the kind it
 * carries.
 */
#include "run/keyword_outcome.h"

#include "failure.h"

keyword_outcome classify(const std::exception& error) {
    const auto* cause = dynamic_cast<const failure*>(&error);
    if (!cause) return keyword_outcome::failed;
    switch (cause->kind) {
        case fault::disk:
            return keyword_outcome::disk_refused;
        case fault::no_reply:
            return keyword_outcome::no_reply;
        case fault::no_proxy:
            return keyword_outcome::no_proxy;
        case fault::certificate:
            return keyword_outcome::certificate;
        case fault::unreadable:
            return keyword_outcome::unreadable;
        case fault::busy:  // an article's name another program holds: the keyword's own
        case fault::keyword:
            // Leaves the switch for the return below it, which also takes a kind that has no case
            // here.
            break;
    }
    return keyword_outcome::failed;
}
