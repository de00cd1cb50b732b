// The floating-point exception masks of the 4GL run time: division by zero and overflow raise
// SIGFPE, the other exceptions stay masked.
#pragma once

// Clears pending exceptions and sets the masks (the shell does it at start).
void al_fp_init();
