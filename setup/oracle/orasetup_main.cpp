// orasetup: the setup framework with the Oracle hooks.
#include "setup/dbadm.h"
#include "setup/oracle/ora_layer.h"

int main(int argc, char **argv) {
  int result = dbadmMain(argc, argv, ora_program());
  ora_dba_logoff();
  ora_terminate();
  return result;
}
