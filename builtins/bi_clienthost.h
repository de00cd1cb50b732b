// The pseudo-terminal stubs and the client-host built-ins (bi_clienthost.cpp): pty.* answer -1;
// get.vw.hostname, get.vw.username and get.vw.ip.address tell, under the Windows display client
// (display-server kind 3), on which host and as which user the shell serves it.
#pragma once

// The host (part 1) or user (part 0) of a client identity text "user@host:...": true with the
// part in out (size bytes with the zero); false when the at sign or the colon is missing or out
// of reach (the host within the first 63 characters behind the at sign, the at sign within the
// first 127).
bool client_identity_part(const char *identity, int part, char *out, int size);

void bi_clienthost_install();
