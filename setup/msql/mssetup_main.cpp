// mssetup: the SQL Server setup program, the framework run with the hooks of msql_hooks.cpp.
#include "setup/msql/msql_hooks.h"

int main(int argc, char **argv) { return dbadmMain(argc, argv, msqlProgram()); }
