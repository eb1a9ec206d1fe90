// The number of workers the configuration asks for.
#pragma once
#include <cstddef>

#include "config/config_file.h"

/// More workers than this would only exhaust the machine.
inline constexpr std::size_t max_workers = 10000;

/// The number of workers that concurrency asks for: 1 when absent or None.
/// Fails when the value isn't a whole number from 1 to max_workers.
std::size_t worker_count(const ConfigMap& config);
