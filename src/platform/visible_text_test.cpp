// Text from the network or a file, as the console and the title may show it.
#include <gtest/gtest.h>

#include "platform/console.h"

namespace {

TEST(VisibleText, EscapesWhatCouldSteerTheTerminalAndKeepsTheRest) {
    const struct {
        std::string text, shown;
    } cases[] = {
        {"gb2312", "gb2312"},
        {"中文 标题", "中文 标题"},
        {"\x1b"
         "c",
         "\\x1bc"},                       // resets the screen
        {"\x1b[8m", "\\x1b[8m"},          // hides what follows
        {"\x1b[?1049h", "\\x1b[?1049h"},  // the other screen
        {"a\x07\x08\x7f"
         "b",
         "a\\x07\\x08\\x7fb"},              // C0 and DEL
        {"a\r\nb\t", "a\\x0d\\x0ab\\x09"},  // no line of its own
        {"\xc2\x9b"
         "2J",
         "\\x9b2J"},  // C1: CSI as one character
        {"\xe2\x80\xae"
         "gpj.exe",
         "\\u202egpj.exe"},  // a right-to-left override
        {"\xe2\x81\xa6"
         "x",
         "\\u2066x"},  // an isolate
        {"\xff\xfe"
         "a",
         "\\xff\\xfea"},             // not UTF-8: byte by byte
        {"\xe4\xb8", "\\xe4\\xb8"},  // cut short
        {"\xc0\xaf", "\\xc0\\xaf"},  // an overlong form
        {std::string("a\0b", 3), "a\\x00b"},
    };
    for (const auto& c : cases) EXPECT_EQ(visible(c.text), c.shown) << c.shown;
}

}  // namespace
