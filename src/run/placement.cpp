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
        if (!written.empty()) steps.flush();
    } catch (const std::exception& error) {
        result.cause = error.what();
        for (std::size_t i = named; i < written.size(); ++i)
            result.left.push_back(written[i].temporary);
    }
    return result;
}

void flush_results(const disk_io& disk) {
    const auto here = disk.identify(".");
    const auto output = disk.identify(output_folder_name);
    disk.sync_all(".");
    if (output && here && output->device != here->device) disk.sync_all(output_folder_name);
}
