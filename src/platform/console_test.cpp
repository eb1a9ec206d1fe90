// The Windows console as the program leaves it.
#include "platform/console.h"

#include <gtest/gtest.h>
#include <windows.h>

namespace {

// A window the program ran in keeps its code pages afterwards: they must be the operator's again.
TEST(Console, CodePagesAreGivenBackAtExit) {
    if (!GetConsoleOutputCP()) AllocConsole();  // started without one, as under a test runner
    const UINT output = GetConsoleOutputCP(), input = GetConsoleCP();
    if (!output || !input) GTEST_SKIP() << "no console to be had (Wine without a terminal)";
    const UINT operators = 936;  // as a Chinese Windows sets it
    ASSERT_TRUE(SetConsoleOutputCP(operators) && SetConsoleCP(operators));
    set_up_console();
    EXPECT_EQ(GetConsoleOutputCP(), UINT(CP_UTF8));
    EXPECT_EQ(GetConsoleCP(), UINT(CP_UTF8));
    restore_console();
    EXPECT_EQ(GetConsoleOutputCP(), operators);
    EXPECT_EQ(GetConsoleCP(), operators);
    SetConsoleOutputCP(output);
    SetConsoleCP(input);
}

}  // namespace
