// Inside the stored-text scrambler: scrambling under a given seed, which al_scramble takes
// from the process id and the clock.
#pragma once

// As al_scramble, with the seed given (0..90 as al_scramble takes it; -1 outside 0..93).
int al_scramble_seeded(char *output, const char *input, int seed);
