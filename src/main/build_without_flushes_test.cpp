// The benchmark's build without flushes (FLUSH_RESULTS=OFF) really makes none, and the
// build operators get does: each run traced for the calls that bring files onto stable storage.
#include <gtest/gtest.h>

#include <fstream>
#include <utility>

#include "testing/working_folder.h"

namespace {

std::size_t flush_calls(const std::filesystem::path& trace) {
    std::ifstream lines(trace);
    std::size_t calls = 0;
    for (std::string line; std::getline(lines, line);)
        if (line.find("sync") != std::string::npos) ++calls;
    return calls;
}

TEST(BuildWithoutFlushes, FlushesNothingWhereTheOperatorsBuildDoes) {
    if (tool_is_windows()) GTEST_SKIP() << "the Linux builds' own system calls";
    if (run_shell("strace -f -qq -o /dev/null true") != 0)
        GTEST_SKIP() << "strace can't trace here";
    sample_service service;
    const std::pair<const char*, bool> builds[] = {{ARTICLE_BATCH_BINARY, true},
                                                   {ARTICLE_BATCH_NO_FLUSH_BINARY, false}};
    // The leak checker can't work under a tracer; the other tests run it.
    for (const auto& [binary, flushes] : builds) {
        SCOPED_TRACE(binary);
        const std::string list = numbered("词", 20);
        working_folder folder(config_for(service), list);
        const std::filesystem::path trace = folder.root / "trace";
        ASSERT_EQ(run_shell("cd '" + shell_path(folder.work) +
                            "' && ASAN_OPTIONS=\"${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0\" "
                            "strace -f -qq -e signal=none "
                            "-e trace=fsync,fdatasync,syncfs,sync,sync_file_range -o '" +
                            shell_path(trace) + "' '" + binary + "' < /dev/null > /dev/null"),
                  0);
        EXPECT_EQ(flush_calls(trace) > 0, flushes);
        EXPECT_EQ(folder.keywords(), "");
        EXPECT_EQ(folder.articles().size(), 20u);
    }
}

}  // namespace
