// Internals of the login clients shared by their files and their tests.
#pragma once
#include <cstddef>
#include <cstdint>

// Connects to host:port (host order) with the canonical-name and retry options, no time-out.
int login_connect(const char *host, int port);

// The client's security state for one exchange (al_login_sspi.cpp); opaque outside it.
struct SspiState;
const char *sspi_state_package(const SspiState *state);
int sspi_live_states();  // states made and not yet released (for the tests)
// The client's status text of a GSSAPI major and minor status, or null for GSSAPI's own wording.
const char *sspi_status_text(uint32_t major, uint32_t minor);

// The output token buffer of a step: GSSAPI has no QuerySecurityPackageInfo, so every package
// gets this fixed maximum (Windows' default MaxTokenSize of Kerberos; fits the u16 length).
inline constexpr int SSPI_MAX_TOKEN = 48000;

// The security step (ProcessSecurityContext): input token or none (nullptr), output token
// buffer of out_size bytes, output length, done flag, message buffer; 1 on success, 0 on
// failure. The default runs gss_init_sec_context; tests replace it.
using SspiStepFn = int (*)(SspiState *state, const unsigned char *input, int input_len, unsigned char *output,
                           int out_size, int *out_len, int *done, char *message, int message_size);
extern SspiStepFn sspi_security_step;
int ProcessSecurityContext(SspiState *state, const unsigned char *input, int input_len, unsigned char *output,
                           int out_size, int *out_len, int *done, char *message, int message_size);
