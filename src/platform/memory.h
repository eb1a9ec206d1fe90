// The C library's heap, where it needs a word.
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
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

#ifdef __GLIBC__
/// calloc and realloc by way of malloc. glibc's per-thread cache of small blocks
/// serves malloc and free alone: its calloc and realloc take the heap's lock on
/// every call, and with one heap for the process the workers queue on it. A
/// library that makes many small zeroed or growing blocks a request (libcurl)
/// is given these.
namespace heap_detail {
// Through a pointer the compiler can't see through: it would make malloc and a
// zeroing memset one calloc again.
inline void* (*volatile allocate)(std::size_t) = std::malloc;
}  // namespace heap_detail

inline void* cached_calloc(std::size_t count, std::size_t size) {
    if (size != 0 && count > SIZE_MAX / size) return nullptr;
    void* block = heap_detail::allocate(count * size);
    if (block) std::memset(block, 0, count * size);
    return block;
}

inline void* cached_realloc(void* block, std::size_t size) {
    if (!block) return heap_detail::allocate(size);
    const std::size_t room = malloc_usable_size(block);
    if (size <= room && size != 0) return block;
    if (size == 0 || size > (std::size_t(1) << 16))
        return std::realloc(block, size);  // large: in place
    void* moved = heap_detail::allocate(size);
    if (!moved) return nullptr;
    std::memcpy(moved, block, room);
    std::free(block);
    return moved;
}
#else
inline void* cached_calloc(std::size_t count, std::size_t size) { return std::calloc(count, size); }
inline void* cached_realloc(void* block, std::size_t size) { return std::realloc(block, size); }
#endif
