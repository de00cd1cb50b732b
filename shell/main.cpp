// ntvshell: the 4GL run-time shell.
#include "shell/vsh_startup.h"

int main(int argc, char **argv) { return vshell_main(argc, argv); }
