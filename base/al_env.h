// The process environment prepared for the installation's shared libraries and child processes:
// VESKHOME and PATH (with the shared-library directory) put into the environment.
#pragma once

// Bit 1 of `flags` puts `shlib_dir` in front of PATH instead of at its end.
void setSystemVars(const char *shlib_dir = nullptr, int flags = 0);
