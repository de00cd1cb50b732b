// Internal helpers of the file-server client shared by its connection, stream and path files:
// reply reading with broken-connection detection, and the remote part of a name.
#pragma once
#include "base/al_remote.h"

namespace al_remote {
// Reads the 16-bit error code of a reply; a code, or a broken connection (EIO), becomes errno
// and the thread's last error. 0 or -1.
int reply_status(FsServerConn *c);
// The path after the last '!' of a name.
const char *remote_path(const char *name);
// Sends a text with its zero byte.
void put_text(STRM *s, const char *text);
// Reads a 40-byte stat record.
void get_stat(STRM *s, struct stat *st);
}  // namespace al_remote
