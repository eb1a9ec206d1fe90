#include "run/halt.h"

#include <algorithm>

halt::halt(const halt_options& options, std::size_t workers)
    : first_(std::max(options.first, 2 * workers)), row_(std::max(options.row, 4 * workers)) {}

std::optional<halt::said> halt::finished(const std::optional<halt_key>& key) {
    ++finished_;
    if (!key) {
        succeeded_ = true;
        row_failed_ = 0;
        row_key_.reset();
        return std::nullopt;
    }
    if (finished_ == 1) first_key_ = key;
    if (key != first_key_) first_alike_ = false;
    if (key == row_key_) {
        ++row_failed_;
    } else {
        row_key_ = key;
        row_failed_ = 1;
    }
    if (!succeeded_ && first_alike_ && finished_ == first_) return said{finished_, true};
    if (succeeded_ && row_failed_ == row_) return said{row_failed_, false};
    return std::nullopt;
}
