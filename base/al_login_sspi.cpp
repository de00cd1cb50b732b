// The security-package login over the SSPI daemon port. SSPI is GSSAPI here (MIT krb5's
// libgssapi_krb5): "negotiate" is SPNEGO, "kerberos" Kerberos 5, "ntlm" NTLMSSP (the gss-ntlmssp
// mechanism module). AcquireCredentialsHandle is gss_acquire_cred (initiator, default name),
// InitializeSecurityContext is gss_init_sec_context. Tokens and passwords are never logged.
//
// The target name: a host-based service name "host@<host>" (GSS_C_NT_HOSTBASED_SERVICE) of the
// host given to sspilogin, i.e. the Kerberos principal host/<host>@REALM. The SSPI client gives
// no target for "ntlm"; GSSAPI's mechanism glue refuses a call without a target name, so "ntlm"
// gets the same name (NTLMSSP does not authenticate by it).
#include <gssapi/gssapi.h>
#include <krb5/krb5.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unistd.h>
#include <vector>

#include "base/al_log.h"
#include "base/al_login.h"
#include "base/al_login_int.h"
#include "base/os/os_library.h"

namespace {

// The GSSAPI library, loaded with the first security-package login: loading it (with Kerberos
// behind it) would cost every start of a program several milliseconds.
struct Gss {
  // These pointers are null until gss_library.load has filled them. MakeState loads the library
  // before it makes a state, so code that holds a state may call through them.
  decltype(&::gss_acquire_cred) gss_acquire_cred = nullptr;
  decltype(&::gss_delete_sec_context) gss_delete_sec_context = nullptr;
  decltype(&::gss_display_status) gss_display_status = nullptr;
  decltype(&::gss_import_name) gss_import_name = nullptr;
  decltype(&::gss_init_sec_context) gss_init_sec_context = nullptr;
  decltype(&::gss_release_buffer) gss_release_buffer = nullptr;
  decltype(&::gss_release_cred) gss_release_cred = nullptr;
  decltype(&::gss_release_name) gss_release_name = nullptr;
  // This symbol is a variable of the library, not a function, so the pointer has to be
  // dereferenced to get the name type.
  decltype(&::GSS_C_NT_HOSTBASED_SERVICE) GSS_C_NT_HOSTBASED_SERVICE = nullptr;
};
Gss gss;
// Each entry ties a symbol name to the slot in gss that receives its address. A new GSSAPI call
// needs both a member and an entry here.
const OsLibraryEntry kGssEntries[] = {
    os_library_entry("gss_acquire_cred", &gss.gss_acquire_cred),
    os_library_entry("gss_delete_sec_context", &gss.gss_delete_sec_context),
    os_library_entry("gss_display_status", &gss.gss_display_status),
    os_library_entry("gss_import_name", &gss.gss_import_name),
    os_library_entry("gss_init_sec_context", &gss.gss_init_sec_context),
    os_library_entry("gss_release_buffer", &gss.gss_release_buffer),
    os_library_entry("gss_release_cred", &gss.gss_release_cred),
    os_library_entry("gss_release_name", &gss.gss_release_name),
    os_library_entry("GSS_C_NT_HOSTBASED_SERVICE", &gss.GSS_C_NT_HOSTBASED_SERVICE),
};
OsLazyLibrary gss_library(GSSAPI_SONAME, kGssEntries, sizeof kGssEntries / sizeof kGssEntries[0]);

// The length counts only the encoded bytes, not the literal's terminating zero. The first byte
// joins two numbers of the identifier: 1 * 40 + 3 = 43, or 0x2b.
gss_OID_desc kSpnegoOid = {6, const_cast<char *>("\x2b\x06\x01\x05\x05\x02")};                   // 1.3.6.1.5.5.2
gss_OID_desc kKrb5Oid = {9, const_cast<char *>("\x2a\x86\x48\x86\xf7\x12\x01\x02\x02")};          // 1.2.840.113554.1.2.2
// Numbers above 127 take several bytes of 7 bits each, with the high bit set on all but the last:
// 311 = 2 * 128 + 55 becomes 0x82 0x37.
gss_OID_desc kNtlmOid = {10, const_cast<char *>("\x2b\x06\x01\x04\x01\x82\x37\x02\x02\x0a")};     // 1.3.6.1.4.1.311.2.2.10

// The name may come from the daemon's reply, so an unknown one is an ordinary result: null, on
// which MakeState gives up. The results point to static descriptors and are not released.
gss_OID PackageMech(const char *package) {
  if (strcasecmp(package, "negotiate") == 0) return &kSpnegoOid;
  if (strcasecmp(package, "kerberos") == 0) return &kKrb5Oid;
  if (strcasecmp(package, "ntlm") == 0) return &kNtlmOid;
  return nullptr;
}

// ISC_REQ_DELEGATE | ISC_REQ_MUTUAL_AUTH | ISC_REQ_CONNECTION | ISC_REQ_EXTENDED_ERROR (0x4803):
// GSSAPI contexts are connection-oriented and have no extended-error request, so the two
// flags left are delegation and mutual authentication.
constexpr OM_uint32 kContextFlags = GSS_C_DELEG_FLAG | GSS_C_MUTUAL_FLAG;

// Raised in MakeState and lowered in ReleaseState, without a lock.
int live_states = 0;

// Used as a failure text: a context complete after the first step, before the server has answered,
// is refused by ProcessSecurityContext.
const char *const kFirstStepComplete =
    "The security context was successfully initialized. There is no need for another InitializeSecurityContext "
    "call. If the function returns an output token, that is, if the SECBUFFER_TOKEN in pOutput is of non-zero "
    "length, that token must be sent to the server.";
const char *const kBufferTooSmall = "Buffer too small";

// The status text whose meaning matches a Kerberos failure (the minor status of GSS_S_FAILURE).
const char *KerberosStatusText(OM_uint32 minor) {
  // Kerberos codes are negative, while GSSAPI hands the minor status over unsigned; the cast
  // restores the sign. KRB5KRB_AP_ERR_SKEW, -1765328347, arrives as 2529638949 and would match no
  // case without it.
  switch (int32_t(minor)) {
    case KRB5KRB_AP_ERR_SKEW: return "The clocks on the client and server machines are skewed.";  // 80090324
    case KRB5_KDC_UNREACH:
    case KRB5_REALM_UNKNOWN:
    case KRB5_REALM_CANT_RESOLVE:
      return "No authority could be contacted for authentication. The domain name of the authenticating party "
             "could be wrong, the domain could be unreachable, or there might have been a trust relationship "
             "failure.";  // 80090311
    case KRB5KDC_ERR_S_PRINCIPAL_UNKNOWN: return "The target was not recognized.";  // 80090303
    case KRB5KRB_AP_WRONG_PRINC:
    case KRB5KRB_AP_ERR_NOT_US:
    case KRB5KRB_AP_ERR_BADMATCH:
    case KRB5KRB_AP_ERR_MODIFIED: return "The target principal name is incorrect.";  // 80090322
    case KRB5KDC_ERR_PREAUTH_FAILED:
    case KRB5KDC_ERR_C_PRINCIPAL_UNKNOWN:
    case KRB5KDC_ERR_CLIENT_REVOKED: return "The logon failed.";  // 8009030C
    case KRB5_FCC_NOFILE:
    case KRB5_CC_NOTFOUND: return "No credentials are available in the security package.";  // 8009030E
    case KRB5KRB_AP_ERR_TKT_EXPIRED: return "The context has expired and can no longer be used.";  // 80090317
    case KRB5KRB_AP_ERR_BAD_INTEGRITY: return "The specified data could not be decrypted.";  // 80090330
    case KRB5KDC_ERR_ETYPE_NOSUPP:
    case KRB5_BAD_ENCTYPE:
      return "The client and server cannot communicate, because they do not possess a common algorithm.";  // 80090331
    case KRB5KRB_AP_ERR_MSG_TYPE:
    case KRB5KRB_AP_ERR_BADVERSION: return "The message received was unexpected or badly formatted.";  // 80090326
    default: return nullptr;
  }
}

}  // namespace

// The status text whose meaning matches a GSSAPI status, or none.
const char *sspi_status_text(uint32_t major, uint32_t minor) {
  // GSS_ROUTINE_ERROR keeps only the routine error field, so calling errors and supplementary bits
  // in the same status do not disturb the match.
  switch (GSS_ROUTINE_ERROR(major)) {
    case GSS_S_BAD_MECH: return "The requested security package does not exist";                     // 80090305
    case GSS_S_BAD_NAME:
    case GSS_S_BAD_NAMETYPE: return "The target was not recognized.";                                 // 80090303
    case GSS_S_NO_CRED: return "No credentials are available in the security package.";              // 8009030E
    case GSS_S_DEFECTIVE_CREDENTIAL:
    case GSS_S_CREDENTIALS_EXPIRED: return "The credentials supplied to the package were not recognized";  // 8009030D
    case GSS_S_DEFECTIVE_TOKEN: return "The token supplied to the function is invalid";              // 80090308
    case GSS_S_BAD_SIG: return "The message or signature supplied for verification has been altered";  // 8009030F
    case GSS_S_NO_CONTEXT: return "The handle passed to the function is invalid.";                   // 80090301
    case GSS_S_CONTEXT_EXPIRED: return "The context has expired and can no longer be used.";          // 80090317
    case GSS_S_UNAVAILABLE: return "The function requested is not supported";                        // 80090302
    case GSS_S_BAD_QOP: return "The per-message Quality of Protection is not supported by the security package";  // 8009030A
    case GSS_S_UNAUTHORIZED: return "The logon failed.";                                              // 8009030C
    case GSS_S_BAD_BINDINGS: return "The message received was unexpected or badly formatted.";        // 80090326
    // GSS_S_FAILURE says nothing by itself, so the minor status decides. An unmatched minor status
    // leaves the switch and still gets the sequence check below.
    case GSS_S_FAILURE:
      if (const char *t = KerberosStatusText(minor)) return t;
      break;
    default: break;
  }
  // These are supplementary bits that can stand beside a routine error. They are tested last, so
  // the text of a matched routine error wins.
  if (major & (GSS_S_OLD_TOKEN | GSS_S_UNSEQ_TOKEN | GSS_S_GAP_TOKEN | GSS_S_DUPLICATE_TOKEN))
    return "The message supplied for verification is out of sequence";  // 80090310
  return nullptr;
}

namespace {

// gss_display_status gives one message per call and sets context to nonzero while more remain;
// context must start at 0. Messages are joined by "; ", also to text already in out, and a failing
// call keeps what was gathered so far.
void AppendDisplayStatus(std::string &out, OM_uint32 code, int type, gss_OID mech) {
  OM_uint32 minor, context = 0;
  do {
    gss_buffer_desc text = GSS_C_EMPTY_BUFFER;
    if (GSS_ERROR(gss.gss_display_status(&minor, code, type, mech, &context, &text))) break;
    if (!out.empty()) out += "; ";
    out.append(static_cast<const char *>(text.value), text.length);
    // The library allocated the text, so it is released once it has been copied.
    gss.gss_release_buffer(&minor, &text);
  } while (context != 0);
}

// The text of a failed step: the status text where the meaning matches, else gss_display_status's.
std::string FailureText(OM_uint32 major, OM_uint32 minor, gss_OID mech) {
  if (const char *t = sspi_status_text(major, minor)) return t;
  std::string text;
  // The major status is common to all mechanisms, but a minor status has a meaning only within its
  // own, hence the mech argument on the second call.
  AppendDisplayStatus(text, major, GSS_C_GSS_CODE, GSS_C_NO_OID);
  if (minor != 0) AppendDisplayStatus(text, minor, GSS_C_MECH_CODE, mech);
  // The result must not be empty, because ProcessSecurityContext takes an empty failure text for
  // success.
  return text.empty() ? "Unknown GSSAPI failure" : text;
}

}  // namespace

// One attempt with one package. MakeState creates it, the security step advances it, and
// ReleaseState gives back the name, context, credentials and package copy. A switch to another
// package takes a new state.
struct SspiState {
  int side;       // 0: client
  char *package;  // owned copy
  // Points to one of the static descriptors, so it is not released with the state.
  gss_OID mech;
  gss_name_t target;
  gss_cred_id_t credentials;
  // Kept apart from the handle because GSS_C_NO_CREDENTIAL is also a valid argument, meaning the
  // default credentials.
  bool credentials_held;
  gss_ctx_id_t context;
  bool context_valid;
  // True until a step has succeeded; while it is set, no input token is passed to GSSAPI.
  bool first_step;
  // The capacity given to the step as out_size; the token buffer passed to FirstToken must be at
  // least this large.
  int max_token;
};

// The pointer is the state's own copy and ends with ReleaseState.
const char *sspi_state_package(const SspiState *state) { return state->package; }
int sspi_live_states() { return live_states; }

namespace {

// Returns null for an unknown package, a library that cannot be loaded or a name that cannot be
// imported. The package is checked first, so an unknown one does not load the library.
SspiState *MakeState(const char *package, const char *host) {
  gss_OID mech = PackageMech(package);
  if (!mech) return nullptr;
  std::string why;
  if (!gss_library.load(&why)) {
    Log_mesg("sspisecurity", __LINE__, "MakeState", 0, "The security packages cannot be used: %s", why.c_str());
    return nullptr;
  }
  std::string service = std::string("host@") + (host ? host : "");
  // The buffer only points into service, which therefore has to live until gss_import_name
  // returns.
  gss_buffer_desc name = {service.size(), const_cast<char *>(service.c_str())};
  OM_uint32 minor;
  gss_name_t target = GSS_C_NO_NAME;
  if (GSS_ERROR(gss.gss_import_name(&minor, &name, *gss.GSS_C_NT_HOSTBASED_SERVICE, &target))) return nullptr;
  auto *st = new SspiState{};
  st->side = 0;
  // A copy is needed because sspilogin may pass a name held in a string that ends before the state
  // does.
  st->package = strdup(package);
  st->mech = mech;
  st->target = target;
  st->credentials = GSS_C_NO_CREDENTIAL;
  st->context = GSS_C_NO_CONTEXT;
  st->first_step = true;
  st->max_token = SSPI_MAX_TOKEN;
  live_states++;
  return st;
}

// Clears the handle and the flag, so ReleaseState can call it again after a failed step has
// already released the credentials.
void ReleaseCredentials(SspiState *st) {
  OM_uint32 minor;
  if (st->credentials_held) gss.gss_release_cred(&minor, &st->credentials);
  st->credentials = GSS_C_NO_CREDENTIAL;
  st->credentials_held = false;
}

void DeleteContext(SspiState *st) {
  OM_uint32 minor;
  // The output token argument is GSS_C_NO_BUFFER, so no token is made to tell the other end of the
  // deletion.
  if (st->context_valid || st->context != GSS_C_NO_CONTEXT) gss.gss_delete_sec_context(&minor, &st->context, GSS_C_NO_BUFFER);
  st->context = GSS_C_NO_CONTEXT;
  st->context_valid = false;
}

// Accepts null, which sspilogin's failure path relies on after a package switch has failed or the
// state is already released.
void ReleaseState(SspiState *st) {
  if (!st) return;
  DeleteContext(st);
  ReleaseCredentials(st);
  OM_uint32 minor;
  if (st->target != GSS_C_NO_NAME) gss.gss_release_name(&minor, &st->target);
  free(st->package);
  delete st;
  live_states--;
}

// Unlike its namesake in the plain login client, this one needs a real buffer of
// LOGIN_MESSAGE_SIZE bytes.
void SetMessage(char *message, const char *text) { std::snprintf(message, LOGIN_MESSAGE_SIZE, "%s", text); }

// The first token for one package: the state, or none (released) when it cannot be made or
// its first step fails.
SspiState *FirstToken(const char *package, const char *host, unsigned char *token, int *len, int *done) {
  SspiState *st = MakeState(package, host);
  if (!st) return nullptr;
  char ignored[LOGIN_MESSAGE_SIZE];
  // The first step has no input token. Its message is dropped, since a failure here only makes the
  // caller try another package or report its own text.
  if (sspi_security_step(st, nullptr, 0, token, st->max_token, len, done, ignored, sizeof ignored) != 1) {
    ReleaseState(st);
    return nullptr;
  }
  return st;
}

// The layout is the package name with its zero, a big-endian 16-bit length and the token: "ntlm"
// with 40 bytes gives 5 + 2 + 40 = 47. Longer tokens than the length field can hold are refused;
// SSPI_MAX_TOKEN stays below that limit.
int SendTokenMessage(BlConnection *conn, const char *package, const unsigned char *token, int len) {
  if (len < 0 || len > 0xFFFF) return -1;
  std::vector<unsigned char> msg(package, package + std::strlen(package) + 1);
  msg.push_back(uint8_t(len >> 8));
  msg.push_back(uint8_t(len));
  msg.insert(msg.end(), token, token + len);
  return SendBytes(conn, msg.data(), int(msg.size()));
}

// One daemon reply: kind, and its bytes with a zero after them (freed by the caller).
int RecvReply(BlConnection *conn, int *kind, std::vector<unsigned char> *data) {
  uint16_t k, n;
  if (RecvShort(conn, &k) != 0 || RecvShort(conn, &n) != 0) return -1;
  // The extra zero lets ReplyText read the bytes as a string, even for an empty reply, where the
  // vector holds just that zero. Callers that want the real length subtract 1.
  data->assign(size_t(n) + 1, 0);
  if (n > 0 && RecvBytes(conn, data->data(), n) != 0) return -1;
  *kind = k;
  return 0;
}

std::string ReplyText(const std::vector<unsigned char> &data) {
  return std::string(reinterpret_cast<const char *>(data.data()));  // up to the first zero
}

}  // namespace

// Runs one round: credentials on the first, then gss_init_sec_context, then the copy of the output
// token. Output length and done flag are set to 0 before anything can fail. A return of 1 with
// done 0 means that another token from the server is expected.
int ProcessSecurityContext(SspiState *st, const unsigned char *input, int input_len, unsigned char *output,
                           int out_size, int *out_len, int *done, char *message, int message_size) {
  *done = 0;
  *out_len = 0;
  if (message_size > 0) message[0] = '\0';
  OM_uint32 major, minor = 0;
  if (st->first_step && !st->credentials_held) {
    // The set names just this state's mechanism, so a package without usable credentials fails
    // here and sspilogin can try the next.
    gss_OID_set_desc mechs = {1, st->mech};
    major = gss.gss_acquire_cred(&minor, GSS_C_NO_NAME, GSS_C_INDEFINITE, &mechs, GSS_C_INITIATE, &st->credentials,
                             nullptr, nullptr);
    // This failure returns an empty message and writes no log line.
    if (GSS_ERROR(major)) {
      st->credentials = GSS_C_NO_CREDENTIAL;
      return 0;
    }
    st->credentials_held = true;
  }
  gss_buffer_desc in = {size_t(input_len), const_cast<unsigned char *>(input)};
  gss_buffer_desc out = GSS_C_EMPTY_BUFFER;
  // The context handle is both input and output: the first call creates it from GSS_C_NO_CONTEXT
  // and later calls continue it. The target and flags are the same in each round.
  major = gss.gss_init_sec_context(&minor, st->credentials, &st->context, st->target, st->mech, kContextFlags, 0,
                               GSS_C_NO_CHANNEL_BINDINGS, st->first_step || !input ? GSS_C_NO_BUFFER : &in,
                               nullptr, &out, nullptr, nullptr);
  // Recorded before the status is examined, so that a context left by a failing call is still
  // deleted by ReleaseState.
  if (st->context != GSS_C_NO_CONTEXT) st->context_valid = true;
  std::string failure;
  // The order matters: an error comes first, then completion on the first step, then the size. The
  // size test guards the memcpy below: a 50000-byte token does not fit the 48000 of SSPI_MAX_TOKEN
  // and ends the login.
  if (GSS_ERROR(major))
    failure = FailureText(major, minor, st->mech);
  else if (major == GSS_S_COMPLETE && st->first_step)
    failure = kFirstStepComplete;
  else if (out.length > size_t(out_size))
    failure = kBufferTooSmall;
  // The output buffer may hold a token even now, so it is released here too. The credentials go at
  // once; the context stays until ReleaseState.
  if (!failure.empty()) {
    OM_uint32 ignored;
    gss.gss_release_buffer(&ignored, &out);
    if (message_size > 0) std::snprintf(message, size_t(message_size), "%s: %s", "client", failure.c_str());
    ReleaseCredentials(st);
    Log_mesg("sspisecurity", __LINE__, "ProcessSecurityContext", 0, "%s", failure.c_str());
    return 0;
  }
  // CompleteAuthToken (statuses 0x90313 and 0x90314) has no GSSAPI counterpart: a GSSAPI
  // token is complete as it comes out of gss_init_sec_context.
  if (out.length) std::memcpy(output, out.value, out.length);
  *out_len = int(out.length);
  OM_uint32 ignored;
  gss.gss_release_buffer(&ignored, &out);
  // Cleared only on success; from now on input tokens are passed on and completion is accepted.
  st->first_step = false;
  *done = (major & GSS_S_CONTINUE_NEEDED) ? 0 : 1;
  return 1;
}

// The login calls the step through this pointer, so a replacement takes effect for the first token
// and for all later rounds.
SspiStepFn sspi_security_step = ProcessSecurityContext;

// Makes a first token, connects, exchanges tokens until the context is complete, then sends the
// command and waits for the confirmation. The state is released before the command goes out; the
// socket is returned only on full success.
int sspilogin(const char *boot_command, int *status, int port, const char *host, char *message) {
  SetMessage(message, "");
  *status = 0;
  std::vector<unsigned char> token(SSPI_MAX_TOKEN);
  int len = 0, done = 0;
  SspiState *st = nullptr;
  // Packages are tried in this order until one yields a first token. No connection is open yet, so
  // a machine without usable packages fails without reaching the daemon.
  for (const char *package : {"negotiate", "kerberos", "ntlm"})
    if ((st = FirstToken(package, host, token.data(), &len, &done))) break;
  if (!st) {
    SetMessage(message, "Could not initialize SSPI");
    *status = 2;
    return -1;
  }
  BlConnection conn = {};
  conn.rptr = conn.buffer;
  conn.socket = login_connect(host, GetDaemonPort(port, DAEMON_SSPI));
  // Captures by reference, so it acts on the current st and conn: the replaced state after a
  // package switch, or null once the state is released.
  auto fail = [&](int code, const char *text) {
    if (text) SetMessage(message, text);
    *status = code;
    ReleaseState(st);
    if (conn.socket >= 0) close(conn.socket);
    return -1;
  };
  // The 9 bytes are the 8 characters of the tag and its terminating zero.
  if (conn.socket < 0 || SendBytes(&conn, "VesKSSPI", 9) != 0 ||
      SendTokenMessage(&conn, st->package, token.data(), len) != 0)
    return fail(7, "Initial communication failed");

  std::vector<unsigned char> reply;
  // The default step never reports done on its first call, so at least one reply is read here.
  while (!done) {
    int kind = 0;
    if (RecvReply(&conn, &kind, &reply) != 0) return fail(7, "Server does not respond");
    if (kind == 2) {
      char text[LOGIN_MESSAGE_SIZE];
      // The size less 1 leaves out the zero that RecvReply added, which is not part of the token.
      if (sspi_security_step(st, reply.data(), int(reply.size()) - 1, token.data(), st->max_token, &len, &done, text,
                             sizeof text) != 1)
        return fail(2, text);
      // Nothing is sent only when the context is complete and the step gave no token. A final
      // token must still go out, and an empty token before completion is sent with length 0.
      if (!(done && len == 0) && SendTokenMessage(&conn, st->package, token.data(), len) != 0)
        return fail(7, "Could not send processed security context");
    } else if (kind == 1) {
      // The daemon names another package: the exchange starts again with a new state on the same
      // connection. FirstToken sets len and done anew, and a null result goes through the failure
      // path.
      std::string package = ReplyText(reply);
      ReleaseState(st);
      st = FirstToken(package.c_str(), host, token.data(), &len, &done);
      if (!st || SendTokenMessage(&conn, st->package, token.data(), len) != 0)
        return fail(7, "Could not process other security package");
    } else if (kind == 0) {
      // In this loop kind 0 ends the login with the daemon's text, while after the command the
      // same kind with an empty text confirms the start.
      return fail(2, ReplyText(reply).c_str());
    } else {
      return fail(7, "Unknown reply from server");
    }
    reply.clear();
  }
  ReleaseState(st);
  // Without this, a failure further down would release the same state a second time.
  st = nullptr;
  if (SendString(&conn, boot_command) != 0) return fail(7, "Command  could not be sent");
  int kind = 0;
  if (RecvReply(&conn, &kind, &reply) != 0) return fail(2, "Server did not confirm proper initialization");
  std::string text = ReplyText(reply);
  // The socket now belongs to the caller, and status keeps the 0 set at the start. Any other kind,
  // or a text, counts as failure and the text becomes the message.
  if (kind == 0 && text.empty()) return conn.socket;
  return fail(7, text.c_str());
}
