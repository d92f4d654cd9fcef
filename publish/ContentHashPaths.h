// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>

// XXH3_128bits_update on a state of ContentHash.cpp's xxHash, compiled for AVX2; only to be
// called where the processor has AVX2. Every path gives the same hash.
#if defined(__x86_64__)
void xxh3UpdateAvx2(void* state, const void* data, std::size_t size);
#endif
