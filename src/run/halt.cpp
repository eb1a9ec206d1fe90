#include "run/halt.h"

#include <algorithm>

halt::halt(const halt_options& options, std::size_t workers)
    : first_(std::max(options.first, 2 * workers)), row_(std::max(options.row, 4 * workers)) {}

halt::judged halt::finished(const std::optional<halt_key>& key) {
    judged out;
    if (halted_key_) {  // those in flight at the halt that failed its way go back too
        out.failure = key == halted_key_ ? back : final;
        return out;
    }
    ++finished_;
    // The row breaks: what it kept failed for reasons of its own.
    const auto break_row = [&] {
        if (kept_) out.earlier = recorded;
        kept_ = false;
    };
    if (!key) {
        break_row();
        succeeded_ = true;
        row_failed_ = 0;
        row_key_.reset();
        return out;
    }
    if (finished_ == 1) first_key_ = key;
    if (key != first_key_) first_alike_ = false;
    if (key == row_key_) {
        ++row_failed_;
    } else {
        break_row();
        row_key_ = key;
        row_failed_ = 1;
    }
    if (!succeeded_ && first_alike_ && finished_ == first_)
        out.halted = said{finished_, true};
    else if (succeeded_ && row_failed_ == row_)
        out.halted = said{row_failed_, false};
    if (out.halted) {
        halted_key_ = key;
        out.failure = back;
        if (kept_) out.earlier = returned;
        kept_ = false;
    } else if (!key->alone && (succeeded_ || first_alike_)) {
        // A row only after successes, or of the first ones all alike, can still halt.
        out.failure = kept;
        kept_ = true;
    }
    return out;
}
