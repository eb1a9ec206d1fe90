#include "run/reply_budget.h"

#include <chrono>
#include <utility>

namespace {

// The longest the oldest share waits for room: a holder that stalls ends by its own timeout.
constexpr auto longest_wait = std::chrono::seconds(30);

}  // namespace

reply_budget::share::share(share&& other) noexcept
    : from_(std::exchange(other.from_, nullptr)),
      bytes_(std::exchange(other.bytes_, 0)),
      since_(std::exchange(other.since_, 0)) {}

reply_budget::share& reply_budget::share::operator=(share&& other) noexcept {
    if (this != &other) {
        release();
        from_ = std::exchange(other.from_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
        since_ = std::exchange(other.since_, 0);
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
    if (more > from_->limit_) return false;
    std::unique_lock<std::mutex> hold(from_->lock_);
    const auto give_up = std::chrono::steady_clock::now() + longest_wait;
    while (from_->held_ > from_->limit_ - more) {
        const bool oldest = since_ && *from_->holders_.begin() == since_;
        const bool others_hold = from_->held_ > bytes_;
        if (!oldest || !others_hold ||
            from_->freed_.wait_until(hold, give_up) == std::cv_status::timeout)
            if (from_->held_ > from_->limit_ - more) return false;
    }
    from_->held_ += more;
    if (!since_) from_->holders_.insert(since_ = ++from_->next_);
    bytes_ = bytes;
    return true;
}

void reply_budget::share::settle(std::size_t bytes) {
    if (from_) {
        std::lock_guard<std::mutex> hold(from_->lock_);
        from_->held_ = from_->held_ - bytes_ + bytes;
        if (bytes < bytes_) from_->freed_.notify_all();
    }
    bytes_ = bytes;
}

void reply_budget::share::release() {
    if (from_ && since_) {
        std::lock_guard<std::mutex> hold(from_->lock_);
        from_->held_ -= bytes_;
        from_->holders_.erase(since_);
        from_->freed_.notify_all();
    }
    bytes_ = 0;
    since_ = 0;
}

std::size_t reply_budget::held() const {
    std::lock_guard<std::mutex> hold(lock_);
    return held_;
}
