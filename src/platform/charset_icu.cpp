/*
 * Converts through an ICU converter in two passes over the same input: the first has no output
 * buffer and only measures, the second fills a string of exactly that size.
 */
#include <unicode/ucnv.h>

#include <memory>

#include "failure.h"
#include "platform/charset.h"

std::string to_utf8(std::string text, std::string_view charset) {
    if (charset.empty() || charset == "utf-8" || charset == "utf8") return text;
    const std::string name(charset);
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<UConverter, void (*)(UConverter*)> converter(ucnv_open(name.c_str(), &status),
                                                                 ucnv_close);
    if (U_FAILURE(status)) throw failure("回复的字符集 " + name + " 无法识别");
    // By default ICU puts a substitution character in place of a bad byte; the stop callback makes
    // it an error status instead.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &status);
    // The converter itself says how much room the UTF-8 needs: some charsets
    // (SCSU, BOCU-1) pack several characters into one byte.
    const int32_t size = int32_t(text.size());
    const int32_t needed =
        ucnv_toAlgorithmic(UCNV_UTF8, converter.get(), nullptr, 0, text.data(), size, &status);
    // With no room given, overflow is the normal result of measuring, though U_FAILURE counts it
    // as a failure.
    if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status))
        throw failure("回复不是有效的 " + name + " 文本");
    // ICU calls return at once when the status already holds a failure, so the overflow is cleared
    // before the second pass.
    status = U_ZERO_ERROR;
    ucnv_resetToUnicode(converter.get());
    std::string utf8(std::size_t(needed), '\0');
    ucnv_toAlgorithmic(UCNV_UTF8, converter.get(), utf8.data(), needed, text.data(), size, &status);
    if (U_FAILURE(status)) throw failure("回复不是有效的 " + name + " 文本");
    return utf8;
}
