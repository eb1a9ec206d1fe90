#include "run/reply_budget.h"

#include <utility>

reply_budget::share::share(share&& other) noexcept
    : from_(std::exchange(other.from_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

reply_budget::share& reply_budget::share::operator=(share&& other) noexcept {
    if (this != &other) {
        release();
        from_ = std::exchange(other.from_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

bool reply_budget::share::grow_to(std::size_t bytes) {
    if (bytes <= bytes_) return true;
    if (!from_) {
        bytes_ = bytes;
        return true;
    }
    const std::size_t more = bytes - bytes_;
    std::size_t held = from_->held_.load();
    do {
        if (more > from_->limit_ || held > from_->limit_ - more) return false;
    } while (!from_->held_.compare_exchange_weak(held, held + more));
    bytes_ = bytes;
    return true;
}

void reply_budget::share::settle(std::size_t bytes) {
    if (from_) {
        if (bytes > bytes_)
            from_->held_ += bytes - bytes_;
        else
            from_->held_ -= bytes_ - bytes;
    }
    bytes_ = bytes;
}

void reply_budget::share::release() {
    if (from_ && bytes_) from_->held_.fetch_sub(bytes_);
    bytes_ = 0;
}
