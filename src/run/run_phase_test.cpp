/*
 * Runs a table of stop reasons through run_phase and checks what goes on after them: taking
 * keywords, keeping the keyword file, trusting flushes, and the exit status. A fresh run_phase for
 * each row keeps one row's reasons out of the next, since stop adds a reason and nothing takes one
 * away.
 */
#include "run/run_phase.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(RunPhase, EachReasonSaysWhatGoesOn) {
    const struct {
        std::vector<stop_reason> reasons;
        run_phase::phase phase;
        bool keeps_keyword_file, trusts_flushes;
        int status;
    } cases[] = {
        {{}, run_phase::taking, true, true, 0},
        {{stop_reason::worker_stopped},
         run_phase::taking,
         true,
         true,
         2},  // the other workers go on
        {{stop_reason::articles_refused}, run_phase::finishing, true, true, 2},
        {{stop_reason::results_unsafe}, run_phase::finishing, true, false, 2},
        {{stop_reason::keyword_file_broken}, run_phase::finishing, false, true, 2},
        {{stop_reason::service_gone}, run_phase::finishing, true, true, 2},
        // Reasons add up: a broken flush does not hide a broken keyword file.
        {{stop_reason::results_unsafe, stop_reason::keyword_file_broken},
         run_phase::finishing,
         false,
         false,
         2},
        {{stop_reason::worker_stopped, stop_reason::service_gone},
         run_phase::finishing,
         true,
         true,
         2},
    };
    for (const auto& c : cases) {
        run_phase phase;
        // Reasons are bits or-ed into one byte: worker_stopped (16) with service_gone (8) makes
        // 24, and now() masks out the 16, so the 8 left means finishing.
        for (stop_reason why : c.reasons) phase.stop(why);
        SCOPED_TRACE(c.reasons.size());
        EXPECT_EQ(phase.now(), c.phase);
        EXPECT_EQ(phase.keeps_keyword_file(), c.keeps_keyword_file);
        EXPECT_EQ(phase.trusts_flushes(), c.trusts_flushes);
        EXPECT_EQ(phase.exit_status(), c.status);
    }
}

}  // namespace
