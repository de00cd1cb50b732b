// ifxsetup: the setup framework with the Informix hooks.
#include "setup/dbadm.h"
#include "setup/informix/inf_hooks.h"

int main(int argc, char **argv) { return dbadmMain(argc, argv, inf_program()); }
