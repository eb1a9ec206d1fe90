// The C library's heap, where it needs a word.
#pragma once
#ifdef __GLIBC__
#include <malloc.h>
#endif

/// glibc gives each thread a heap of its own, and what one thread frees of
/// another's stays spread over them: with the workers' short-lived strings a
/// long run held a fifth more memory than it used. One heap for the process.
/// And a fixed threshold for mapping large blocks on their own: glibc raises it
/// after each one freed, up to 32 MiB, and then large reply bodies grown step by
/// step stay in the heap's free lists, so the process keeps far more than the
/// replies it reads at once.
inline void set_up_heap() {
#ifdef __GLIBC__
    mallopt(M_ARENA_MAX, 1);
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}
