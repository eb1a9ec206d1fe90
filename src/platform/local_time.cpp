/*
 * Turns a time point into local clock text through the C library's reentrant conversions, which
 * fill the caller's struct, so threads share no buffer.
 */
#include "platform/local_time.h"

#include <cstdio>
#include <ctime>

std::string local_clock_text(std::chrono::system_clock::time_point when) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(when);
    std::tm local{};
#ifdef _WIN32
    localtime_s(&local, &seconds);
#else
    localtime_r(&seconds, &local);
#endif
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}
