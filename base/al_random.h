// The process-wide pseudo-random generator: a subtractive lagged generator (lags 55 and 24)
// whose output passes a shuffle table refilled by a congruential stream and a byte
// rearrangement. The stored-text scrambler (al_scramble.h) depends on its exact sequence.
#pragma once
#include <cstdint>

// Multiplier and addend of the congruential step x' = x * M + A (mod 2^32).
inline constexpr uint32_t AL_RANDOM_MULTIPLIER = 1664525;
inline constexpr uint32_t AL_RANDOM_ADDEND = 1013904223;

// Sets the state from a seed (taken as an unsigned 32-bit value).
void al_random_seed(int32_t seed);

// The next number, 0 .. 2^23 - 1.
int32_t al_random();

// A number in 0 .. n - 1; -1 when n is not positive.
int32_t al_random_below(int32_t n);
