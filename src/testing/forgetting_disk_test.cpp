// The disk the run's power-cut tests stand on: a power cut must take what was
// written but not flushed, and leave what was flushed.
#include "testing/forgetting_disk.h"

#include <gtest/gtest.h>

#include "testing/temp_folder.h"

namespace {

using states = std::vector<std::optional<std::string>>;

TEST(ForgettingDisk, APowerCutLosesWhatWasNotFlushedAndKeepsWhatWas) {
    forgetting_disk disk(std::map<std::string, std::string>{{"old", "kept"}});
    const disk_io io = disk.io();
    io.write("flushed", "safe", {output_file::emptied, true, {}});
    io.write("new", "lost", {});
    io.write("old", "replaced", {});
    io.write("flushed", " and more", {output_file::at_end, false, {}});
    const struct {
        std::string path, now;
        states before_flush;  // what a power cut could leave
    } cases[] = {
        {"flushed", "safe and more", {native_text("safe")}},
        {"new", "lost", {"", std::nullopt}},  // the name may be on the disk, no byte is
        {"old", "replaced", {"kept", ""}},    // the old bytes, or the file emptied
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(disk.now(c.path), native_text(c.now)) << "the run sees what it wrote";
        EXPECT_EQ(disk.after_power_cut(c.path), c.before_flush);
    }
    io.sync_all(".");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(disk.after_power_cut(c.path), states{native_text(c.now)}) << "flushed";
    }
}

}  // namespace
