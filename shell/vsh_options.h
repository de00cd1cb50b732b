// The command line of ntvshell: the option table and the usage text.
#pragma once
#include <cstdio>

struct AlOption;

extern const AlOption vsh_options[];
// The usage text: "Usage: <program> [options] [program...]" and the option list.
void vsh_usage(FILE *stream, const char *program);
