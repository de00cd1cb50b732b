// The "allow every user" security attributes: mode 0666, not inherited.
#include "base/al_security.h"

int WinSecurityAllowAll(OsSecurityAttributes *attrs, OsSecurityDescriptor *descriptor) {
  descriptor->mode = 0666;
  attrs->length = sizeof *attrs;
  attrs->descriptor = descriptor;
  attrs->inherit = 0;
  return 1;
}
