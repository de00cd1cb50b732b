// The server the installer chose: the connect parameter "ttvsi.msql.server" of the action file.
#include <cstring>

#include "setup/dbadm.h"
#include "setup/msql/msql_admin.h"

int msqlServerName(char *buffer) {
  int r = dbadmConnectParamGet("ttvsi.msql.server", buffer);
  if (buffer[0] == '\0' || std::strcmp(buffer, ".") == 0) std::strcpy(buffer, "(local)");
  return r;
}
