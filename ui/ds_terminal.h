// The character-window and terminal built-ins: the control strings that older programs print
// (bs$, tab$, bc$ ...; they only build text), and the window, cursor, key, dump and printer
// built-ins, which send their requests through ui/ds_requests.h on the current process's
// character window (its window word). Positions given by programs count from 1.
#pragma once

void ds_terminal_install();
