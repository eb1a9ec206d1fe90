/*
 * Counts the bytes of all shares against one limit, under one mutex. A share takes a numbered
 * place when it first needs more, waits on the condition variable for room, and wakes the others
 * when it gives bytes back. Its own fields are read outside the lock, so one thread at a time may
 * use a share.
 */
#include "run/reply_budget.h"

#include <chrono>
#include <utility>

namespace {

// The longest the oldest share waits for room: a holder that stalls ends by its own timeout.
constexpr auto longest_wait = std::chrono::seconds(30);

}  // namespace

// The source loses its budget too, so its destructor gives nothing back a second time.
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
    // Must precede the wait: it keeps `limit_ - more` below from wrapping round.
    if (more > from_->limit_) return false;
    reply_budget& budget = *from_;
    std::unique_lock<std::mutex> hold(budget.lock_);
    // Numbers only rise, so the smallest in the set is the oldest holder.
    if (!since_) budget.holders_.insert(since_ = ++budget.next_);
    const auto give_up = std::chrono::steady_clock::now() + longest_wait;
    const auto may_take = [&] {
        const bool older_waits = !budget.waiting_.empty() && *budget.waiting_.begin() < since_;
        return budget.held_ <= budget.limit_ - more && !older_waits;
    };
    while (!may_take()) {
        const std::size_t others = budget.holders_.size() - 1;
        const bool oldest = *budget.holders_.begin() == since_;
        const bool another_goes_on = others > budget.waiting_.size();
        // With two holders and the older waiting, the younger is refused here; its caller can then
        // release and let the older go on.
        if (!another_goes_on && !(oldest && others > 0)) return false;
        budget.waiting_.insert(since_);
        budget.freed_.notify_all();  // those waiting look again: perhaps none goes on now
        const bool timed_out = budget.freed_.wait_until(hold, give_up) == std::cv_status::timeout;
        budget.waiting_.erase(since_);
        budget.freed_.notify_all();  // one older fewer waits
        if (timed_out && !may_take()) return false;
    }
    budget.held_ += more;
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

// The budget stays attached: a share that grows again gets a new, younger place.
void reply_budget::share::release() {
    if (from_ && since_) {
        std::lock_guard<std::mutex> hold(from_->lock_);
        from_->held_ -= bytes_;
        from_->holders_.erase(since_);
        from_->freed_.notify_all();  // room, or one fewer that goes on
    }
    bytes_ = 0;
    since_ = 0;
}

std::size_t reply_budget::held() const {
    std::lock_guard<std::mutex> hold(lock_);
    return held_;
}
