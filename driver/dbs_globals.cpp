// The process-wide state of the driver framework that every part of it reads.
#include "driver/dbs_server.h"

int32_t dbs_errno = 0;
dbms_operations *dbs_server = nullptr;
uint32_t dbs_server_flags = 0;

char *dbms_info_instance() {
  static char *block = new char[256]();
  return block;
}
