// SPDX-License-Identifier: GPL-3.0-or-later
// XXH3's update compiled for AVX2, which ContentHasher takes where the processor has it.
// The whole file is built with -mavx2, so it includes only its own declaration and xxHash
// (all of it static here): an inline function of a shared header compiled here could be the
// copy the linker keeps for the whole program, and run on a processor without AVX2.
#include "publish/ContentHashPaths.h"

#if defined(__x86_64__)
#ifndef __AVX2__
#error "this file is built with -mavx2 (see CMakeLists.txt)"
#endif

#define XXH_INLINE_ALL
#include <xxhash.h>

void xxh3UpdateAvx2(void* state, const void* data, std::size_t size) {
    XXH3_128bits_update(static_cast<XXH3_state_t*>(state), data, size);
}
#endif
