// The start-up dialogue: checks and prepares the working files, fills config, suffix and words.
#pragma once
#include "environment.h"

/// Runs the dialogue. Returns false at an orderly end before the run (a missing
/// config.py or list file); fails when a working file can't be read or made.
bool start_up(const environment& env);
