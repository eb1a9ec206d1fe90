// The console output piped into another program that stops reading.
#include <gtest/gtest.h>

#include <cstdlib>

#include "testing/working_folder.h"

namespace {

TEST(PipeTheOutput, AClosedOutputDoesNotEndTheRun) {
    sample_service service;
    const std::string list = numbered("词", 300);
    working_folder folder(config_for(service), to_tool(list));
    const std::string status = shell_path(folder.root / "status");
    const std::string tool = tool_is_windows()
                                 ? "wine '" + std::string(std::getenv("ARTICLE_BATCH_EXE")) + "'"
                                 : std::string("'") + ARTICLE_BATCH_BINARY + "'";
    // The pipe's exit status is that of head, so the 0 asserted here says nothing of the tool; its
    // own status goes to a file from inside the parentheses. head leaves after one line, and what
    // the tool prints after that has no reader.
    ASSERT_EQ(run_shell("cd '" + shell_path(folder.work) + "' && (" + tool +
                        " < /dev/null; echo $? > '" + status + "') | head -1 > /dev/null"),
              0);
    EXPECT_EQ(read_bytes(folder.root / "status"), "0\n");
    EXPECT_EQ(folder.keywords(), "");
    EXPECT_EQ(folder.articles().size(), 300u);
}

}  // namespace
