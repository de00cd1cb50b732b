// The "allow every user" security attributes of the base library's shared objects (record-lock
// mutexes and the like): on this platform a file mode that admits every user.
#pragma once

#include "base/os/os_mutex.h"

// Fills the attributes with a descriptor that admits every user: 1, or 0 after logging.
int WinSecurityAllowAll(OsSecurityAttributes *attrs, OsSecurityDescriptor *descriptor);
