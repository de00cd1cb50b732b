// The pseudo-terminal stubs and the client-host built-ins.
#include "builtins/bi_clienthost.h"

#include <cstring>

#include "base/al_user.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

// Answers the pty built-ins with a fixed -1 and reports the user, host and address of the client.
// Client data is given only when the server kind is 3. User and host are cut from one identity
// text by client_identity_part, which identity_out wraps for the 4GL caller.
constexpr int32_t kWindowsClient = 3;

int pty_stub(int) {
  result_lval(-1);
  return BI_DONE;
}

// On failure the caller's variable stays untouched and the result is 0.
int identity_out(int argc, int part) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  char text[128];
  bool ok = vm_ui.server_kind() == kWindowsClient &&
            client_identity_part(al_process_set(), part, text, sizeof text);
  if (ok) put_sval(bi_arg(1), text, -1);
  result_lval(ok ? 1 : 0);
  return BI_DONE;
}

int vw_hostname(int argc) { return identity_out(argc, 1); }
int vw_username(int argc) { return identity_out(argc, 0); }

int vw_ip_address(int) {
  const char *a = "";
  if (vm_ui.server_kind() == kWindowsClient) {
    a = vm_ui.display_host();
    // A missing or empty display host counts as the local machine; other server kinds get an empty
    // string.
    if (!a || !*a) a = "127.0.0.1";
  }
  result_sval(a, -1);
  return BI_DONE;
}

constexpr bi_row CLIENTHOST_ROWS[] = {
    {"pty.open", pty_stub},
    {"pty.close", pty_stub},
    {"pty.read", pty_stub},
    {"pty.write", pty_stub},
    {"pty.winsize", pty_stub},
    {"pty.winsize.ok", pty_stub},
    {"pty.ok", pty_stub},
    {"get.vw.hostname", vw_hostname},
    {"get.vw.username", vw_username},
    {"get.vw.ip.address", vw_ip_address},
};

}  // namespace

// From "ann@pc7:0", part 0 gives "ann" and any other part "pc7". Text too long for the buffer is
// cut to size - 1 and terminated.
bool client_identity_part(const char *identity, int part, char *out, int size) {
  if (!identity || size < 1) return false;
  const char *at = std::strchr(identity, '@');
  if (!at) return false;
  if (part == 0) {
    if (at - identity >= 127) return false;
    int n = int(at - identity) < size - 1 ? int(at - identity) : size - 1;
    std::memcpy(out, identity, size_t(n));
    out[n] = 0;
    return true;
  }
  const char *host = at + 1;
  // The colon must lie within the first 63 characters after the @, otherwise the host is refused.
  size_t reach = strnlen(host, 63);
  const char *colon = static_cast<const char *>(std::memchr(host, ':', reach));
  if (!colon) return false;
  int n = int(colon - host) < size - 1 ? int(colon - host) : size - 1;
  std::memcpy(out, host, size_t(n));
  out[n] = 0;
  return true;
}

void bi_clienthost_install() { bi_install("builtins", CLIENTHOST_ROWS); }
