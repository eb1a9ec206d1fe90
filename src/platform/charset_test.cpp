#include "platform/charset.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <unicode/ucnv.h>
#endif

#include "failure.h"

namespace {

TEST(Charset, ConvertsOrRefuses) {
    EXPECT_EQ(to_utf8("\xd6\xd0\xce\xc4", "gbk"), "中文");
    EXPECT_EQ(to_utf8("\xa4\xa4\xa4\xe5", "big5"), "中文");
    EXPECT_EQ(to_utf8("plain", ""), "plain");
    EXPECT_EQ(to_utf8("", "gbk"), "");
    EXPECT_THROW(to_utf8("\x81", "gbk"), failure);  // a lead byte with nothing after it
    EXPECT_THROW(to_utf8("abc", "no-such-charset"), failure);
}

#ifndef _WIN32
// A charset can pack several characters' worth of UTF-8 into one byte: the
// result must be sized by the converter, not guessed from the input.
TEST(Charset, ResultsFarLargerThanTheirBytes) {
    std::string faces;
    for (int i = 0; i < 500; ++i) faces += "😀";
    UErrorCode status = U_ZERO_ERROR;
    std::string scsu(faces.size(), '\0');
    scsu.resize(std::size_t(ucnv_convert("SCSU", "UTF-8", scsu.data(), int32_t(scsu.size()),
                                         faces.data(), int32_t(faces.size()), &status)));
    ASSERT_TRUE(U_SUCCESS(status));
    ASSERT_LT(scsu.size() * 3, faces.size());  // about one byte for each four of UTF-8
    EXPECT_EQ(to_utf8(scsu, "scsu"), faces);
}
#endif

}  // namespace
