// The bytes of replies all workers together may hold at once: without a bound,
// many workers each reading a large reply could take the machine's memory.
#pragma once
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <set>

/// What all workers together may buffer of their replies' bodies.
inline constexpr std::size_t reply_budget_bytes = std::size_t(256) << 20;

/// A thread-safe count of the bytes held against a fixed limit.
class reply_budget {
   public:
    explicit reply_budget(std::size_t limit = reply_budget_bytes) : limit_(limit) {}
    reply_budget(const reply_budget&) = delete;
    reply_budget& operator=(const reply_budget&) = delete;

    /// The bytes one reply holds: given back when it ends. Move-only; one made
    /// without a budget holds nothing and never refuses.
    class share {
       public:
        share() = default;
        explicit share(reply_budget* from) : from_(from) {}
        share(share&& other) noexcept;
        share& operator=(share&& other) noexcept;
        ~share() { release(); }

        /// Holds `bytes` in all, when the budget has room for what that adds,
        /// waiting for it while another share that doesn't wait may give some back;
        /// false, holding as before, when none can. Never shrinks. Room goes to
        /// the shares in the order they first asked, so that small ones can't keep
        /// a large one waiting. When every other
        /// share waits, only the one that has held the longest goes on waiting and
        /// the rest are refused, so that it ends: the budget is never spread so thin
        /// among large replies that none does.
        bool grow_to(std::size_t bytes);
        /// Holds exactly `bytes` from now: what a grown buffer turned out to take, once the
        /// one it replaced is freed.
        void settle(std::size_t bytes);
        /// Gives everything back.
        void release();
        std::size_t bytes() const { return bytes_; }

       private:
        reply_budget* from_ = nullptr;
        std::size_t bytes_ = 0;
        std::uint64_t since_ = 0;  // its place among the holders; 0 before it asks
    };

    std::size_t limit() const { return limit_; }
    /// The bytes all shares hold now.
    std::size_t held() const;

   private:
    const std::size_t limit_;
    mutable std::mutex lock_;
    std::condition_variable freed_;  // with lock_
    std::size_t held_ = 0;
    std::uint64_t next_ = 0;
    std::set<std::uint64_t> holders_;  // the shares that asked for bytes, the longest first
    std::set<std::uint64_t> waiting_;  // of them, those waiting for room
};
