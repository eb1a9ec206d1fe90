// The bytes of replies all workers together may hold at once: without a bound,
// many workers each reading a large reply could take the machine's memory.
#pragma once
#include <atomic>
#include <cstddef>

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

        /// Holds `bytes` in all, when the budget has room for what that adds;
        /// false, holding as before, when it hasn't. Never shrinks.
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
    };

    std::size_t limit() const { return limit_; }
    /// The bytes all shares hold now.
    std::size_t held() const { return held_.load(); }

   private:
    const std::size_t limit_;
    std::atomic<std::size_t> held_{0};
};
