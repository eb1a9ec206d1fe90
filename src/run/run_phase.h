// The run's phase and why it stops: one set of reasons in place of a flag for each.
#pragma once
#include <cstdint>

/// Why work stopped early. Every reason leaves what is unfinished listed, and
/// the run ends with status 2.
enum class stop_reason : std::uint8_t {
    articles_refused = 1,     // the disk or the output folder takes no more articles
    results_unsafe = 2,       // a flush failed: nothing written is known to be on the disk any more
    keyword_file_broken = 4,  // 词库.txt can't be written: the rest goes beside it
    service_gone = 8,         // the service gave no reply for the whole outage
    worker_stopped =
        16,       // a worker ended early (the failure file can't be written); the others go on
    halted = 32,  // keywords kept failing the same way: the settings or the service are at fault
};

class run_phase {
   public:
    enum phase { taking, finishing };

    void stop(stop_reason why) { reasons_ |= std::uint8_t(why); }
    bool stopped_by(stop_reason why) const { return reasons_ & std::uint8_t(why); }

    /// Taking keywords, or only finishing those in flight.
    phase now() const {
        return reasons_ & ~std::uint8_t(stop_reason::worker_stopped) ? finishing : taking;
    }
    /// Whether the keyword file is kept: not once it broke.
    bool keeps_keyword_file() const { return !stopped_by(stop_reason::keyword_file_broken); }
    /// Whether finished results may still be taken as on the disk.
    bool trusts_flushes() const { return !stopped_by(stop_reason::results_unsafe); }
    /// 0, or 2 when anything stopped work early.
    int exit_status() const { return reasons_ ? 2 : 0; }

   private:
    std::uint8_t reasons_ = 0;
};
