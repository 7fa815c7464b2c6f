// VORN XY - real-time guitar warp effect
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

// Replaces operator new/delete and the C allocator for the whole executable
// (forwarding to glibc's own), so that even a loaded plug-in's calls, which the
// dynamic linker binds here, are counted while `armed` is set on the calling
// thread. Include it in exactly one file of an executable.

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <new>

extern "C"
{
void* __libc_malloc (size_t);
void* __libc_calloc (size_t, size_t);
void* __libc_realloc (void*, size_t);
void* __libc_memalign (size_t, size_t);
void __libc_free (void*);
}

namespace
{
// Armed by the test on the audio thread, only while the code under test runs.
thread_local bool armed = false;
std::atomic<int> allocations { 0 };
std::atomic<int> frees { 0 };
std::atomic<size_t> allocatedBytes { 0 }; // requested, while armed

inline void countAllocation (size_t bytes)
{
    if (armed)
    {
        ++allocations;
        allocatedBytes += bytes;
    }
}

inline void countFree (void* p)
{
    if (armed && p != nullptr)
        ++frees;
}

void* allocateOrThrow (size_t size)
{
    countAllocation (size);
    if (auto* p = __libc_malloc (size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}

void* allocateAligned (size_t alignment, size_t size)
{
    countAllocation (size);
    if (auto* p = __libc_memalign (alignment, size == 0 ? 1 : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

extern "C"
{
void* malloc (size_t size)
{
    countAllocation (size);
    return __libc_malloc (size);
}

void* calloc (size_t n, size_t size)
{
    countAllocation (n * size);
    return __libc_calloc (n, size);
}

void* realloc (void* p, size_t size)
{
    countAllocation (size);
    return __libc_realloc (p, size);
}

void* memalign (size_t alignment, size_t size)
{
    countAllocation (size);
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (size_t alignment, size_t size)
{
    countAllocation (size);
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, size_t alignment, size_t size)
{
    countAllocation (size);
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : ENOMEM;
}

void free (void* p)
{
    countFree (p);
    __libc_free (p);
}
}

// clang-format off
void* operator new (size_t size) { return allocateOrThrow (size); }
void* operator new[] (size_t size) { return allocateOrThrow (size); }
void* operator new (size_t size, const std::nothrow_t&) noexcept { countAllocation (size); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new[] (size_t size, const std::nothrow_t&) noexcept { countAllocation (size); return __libc_malloc (size == 0 ? 1 : size); }
void* operator new (size_t size, std::align_val_t a) { return allocateAligned ((size_t) a, size); }
void* operator new[] (size_t size, std::align_val_t a) { return allocateAligned ((size_t) a, size); }
void operator delete (void* p) noexcept { countFree (p); __libc_free (p); }
void operator delete[] (void* p) noexcept { countFree (p); __libc_free (p); }
void operator delete (void* p, size_t) noexcept { countFree (p); __libc_free (p); }
void operator delete[] (void* p, size_t) noexcept { countFree (p); __libc_free (p); }
void operator delete (void* p, std::align_val_t) noexcept { countFree (p); __libc_free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { countFree (p); __libc_free (p); }
void operator delete (void* p, size_t, std::align_val_t) noexcept { countFree (p); __libc_free (p); }
void operator delete[] (void* p, size_t, std::align_val_t) noexcept { countFree (p); __libc_free (p); }
// clang-format on
