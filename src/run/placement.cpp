#include "run/placement.h"

#include <exception>

#include "failure.h"
#include "files/working_files.h"

placing_result place_written(const std::vector<placement>& written, const placing_steps& steps) {
    placing_result result;
    std::size_t named = 0;
    try {
        steps.flush();
        std::vector<std::string> refused;
        for (; named < written.size(); ++named) {
            try {
                steps.name(written[named]);
            } catch (const failure& error) {
                if (error.kind == fault::disk) throw;
                refused.push_back(written[named].keyword);
            }
        }
        for (const std::string& keyword : refused) steps.fail(keyword);
    } catch (const std::exception& error) {
        result.cause = error.what();
        for (std::size_t i = named; i < written.size(); ++i)
            result.left.push_back(written[i].temporary);
    }
    return result;
}

bool placing_cycles::due(std::uint64_t mark, ledger_clock::time_point now, bool at_end) const {
    return mark > durable_ && (at_end || now - began_at_ >= options_.interval);
}

std::optional<ledger_clock::time_point> placing_cycles::next_due(std::uint64_t mark) const {
    if (mark <= durable_) return std::nullopt;
    return began_at_ + options_.interval;
}

std::uint64_t placing_cycles::done(std::uint64_t mark, bool named_any) {
    // The flush made durable what was written before it and what the cycle before named; the
    // names this cycle gave wait for the next one. Without names, the writes up to `mark` were
    // failure lines, durable now.
    durable_ = named_any ? named_ : mark;
    named_ = mark;
    while (!unsettled_.empty() && unsettled_.front().first <= durable_) unsettled_.pop_front();
    return durable_;
}

void flush_results(const disk_io& disk) {
    const auto here = disk.identify(".");
    const auto output = disk.identify(output_folder_name);
    disk.sync_all(".");
    if (output && here && output->device != here->device) disk.sync_all(output_folder_name);
}
