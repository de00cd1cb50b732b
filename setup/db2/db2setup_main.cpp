// db2setup: the setup framework with the DB2 hooks.
#include "setup/db2/db2_hooks.h"
#include "setup/dbadm.h"

int main(int argc, char **argv) { return dbadmMain(argc, argv, db2_program()); }
