// ntvvpack: the package tool as a program of its own; its exit status is the tool's code.
#include "builtins/bi_vpack.h"

int main(int argc, char **argv) { return vpack_main(argc, argv); }
