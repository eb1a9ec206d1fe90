#include "run/keyword_outcome.h"

#include "failure.h"

keyword_outcome classify(const std::exception& error) {
    const auto* cause = dynamic_cast<const failure*>(&error);
    if (!cause) return keyword_outcome::failed;
    if (cause->of_disk) return keyword_outcome::disk_refused;
    if (cause->unreached) return keyword_outcome::no_reply;
    return keyword_outcome::failed;
}
