// Whatever the network sends, what visible() gives is valid UTF-8 without a
// control character (C0, DEL, C1) or a bidi control, and text without any of
// those comes back unchanged.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/console.h"
#include "unicode/character_table.h"
#include "unicode/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const std::string shown = visible(text);
    bool plain = true;
    for (std::size_t at = 0; at < text.size();) {
        const char32_t c = next_code_point(text, at);
        if (c == invalid_code_point || character_flags(c) & (control | bidi_control)) plain = false;
    }
    for (std::size_t at = 0; at < shown.size();) {
        const char32_t c = next_code_point(shown, at);
        if (c == invalid_code_point) std::abort();
        if (c < 0x20 || (c >= 0x7F && c <= 0x9F) || character_flags(c) & bidi_control) std::abort();
    }
    if (plain && shown != text) std::abort();
    return 0;
}
