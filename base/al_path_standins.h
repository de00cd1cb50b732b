// Services that the path, settings and temporary-file code calls in other parts of the base
// library: the file-access test and the host name (weak defaults here until the file-server client
// and the channel layer replace them), and the user's company number, package combination and
// tool-mode texts (defined by the user environment).
#pragma once

// Access test of a local or remote path (mode 2 write, 4 read, 6 both): 0 or -1 with errno.
int stream_access(const char *path, int mode);
// The local host name into a 128-byte buffer: 0, or -1 with the buffer emptied.
int al_gethostname(char *buf);
// The user's current company number (user resource compnr; VSE_COMPNR overrides): 0 by default.
int al_user_compnr();
// The user's package combination (user resource pacc; PACKAGE_COMB overrides): "" by default.
const char *al_package_comb();
// In tool mode, the user environment's text for "DS_AS", "VSE_USER", "LOCALE" or "RightToLeft";
// null for other names.
const char *al_tool_env_text(const char *name);
