// The time of day as the operator's clock shows it.
#pragma once
#include <chrono>
#include <string>

/// "14:05:09" in the machine's time zone.
std::string local_clock_text(std::chrono::system_clock::time_point when);
