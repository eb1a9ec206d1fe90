// The C library's heap, where it needs a word.
#pragma once
#ifdef __GLIBC__
#include <malloc.h>
#endif

/// glibc gives each thread a heap of its own, and what one thread frees of
/// another's stays spread over them: with the workers' short-lived strings a
/// long run held a fifth more memory than it used. One heap for the process.
inline void share_one_heap() {
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
#endif
}
