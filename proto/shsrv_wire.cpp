// Encoding and decoding of the shell-server protocol (shsrv_wire.h): the request, the ready text
// and the replies, each string read to its terminating zero even when it is longer than the
// field that keeps it.
#include "proto/shsrv_wire.h"

#include <cstring>

#include "base/strm.h"

namespace {

bool failed(STRM *s) { return (s->flags & (STRM_EOF | STRM_ERR)) != 0; }

int put_text(STRM *out, const char *text) {
  if (!text) text = "";
  // The count includes the terminating zero, the only mark by which the reader finds the end of a
  // string.
  int32_t n = int32_t(std::strlen(text)) + 1;
  return swrite(out, text, n) == n ? 0 : -1;
}

// Reads one string into buf (size bytes kept): SHSRV_OK, SHSRV_TOO_LONG (the rest was read and
// dropped, buf is empty) or SHSRV_END.
int get_text(STRM *in, char *buf, int size) {
  buf[0] = 0;
  int n = 0;
  bool too_long = false;
  for (;;) {
    int c = sgetc(in);
    if (c < 0) {
      buf[n < size ? n : size - 1] = 0;
      return SHSRV_END;
    }
    if (c == 0) break;
    // With size 4, "abc" fits; the "d" of "abcd" sets too_long, and reading goes on to the zero so
    // that the next field starts at the right byte.
    if (n < size - 1)
      buf[n++] = char(c);
    else
      too_long = true;
  }
  if (too_long) {
    buf[0] = 0;
    return SHSRV_TOO_LONG;
  }
  buf[n] = 0;
  return SHSRV_OK;
}

int get32(STRM *in, int32_t *value) {
  uint32_t v = sget32(in);
  // Any 32-bit pattern is a valid value, so only the stream's flags can tell a failed read; *value
  // is then left as it was.
  if (failed(in)) return SHSRV_END;
  *value = int32_t(v);
  return SHSRV_OK;
}

// Turns the collected write result into the caller's 0 or -1. The flush is skipped once a write
// has failed, and the error flag is looked at again after it.
int finish(STRM *out, int rc) {
  if (rc != 0) return -1;
  return sflush(out) == 0 && !(out->flags & STRM_ERR) ? 0 : -1;
}

}  // namespace

int shsrv_write_request(STRM *out, const char *command, const char *args, int32_t clientId, int32_t blocking,
                        const char *stdin_name, const char *stdout_name, const char *stderr_name) {
  // Failures are or-ed together: one -1 makes rc -1 for good, though the later fields are still
  // attempted. The order of the fields must match shsrv_read_request.
  int rc = put_text(out, command);
  rc |= put_text(out, args);
  rc |= sput32(out, uint32_t(clientId)) < 0 ? -1 : 0;
  rc |= sput32(out, uint32_t(blocking)) < 0 ? -1 : 0;
  rc |= put_text(out, stdin_name);
  rc |= put_text(out, stdout_name);
  rc |= put_text(out, stderr_name);
  return finish(out, rc);
}

bool shsrv_read_ready(STRM *in) {
  char text[sizeof SH_READY_TEXT];
  for (size_t i = 0; i < sizeof text; ++i) {
    int c = sgetc(in);
    if (c < 0) return false;
    text[i] = char(c);
    // The array's size counts the terminating zero, so that byte is compared too. The first
    // mismatch returns at once and leaves the rest of the stream unread.
    if (text[i] != SH_READY_TEXT[i]) return false;
  }
  return true;
}

int shsrv_read_reply_kind(STRM *in, int32_t *kind) { return get32(in, kind); }

int shsrv_read_reply_body(STRM *in, int32_t kind, ShellServerReply *reply) {
  // Clears what a reused reply holds from an earlier message, as each kind fills only its own
  // fields.
  reply->kind = kind;
  reply->number = reply->clientId = reply->exit_code = 0;
  reply->message[0] = 0;
  if (kind == SH_ERROR) {
    if (get32(in, &reply->number) != SHSRV_OK) return SHSRV_END;
    // A message longer than the field is cut rather than refused: it is only logged.
    int n = sgetstr(in, reply->message, SH_MESSAGE_SIZE);
    return n < 0 || failed(in) ? SHSRV_END : SHSRV_OK;
  }
  if (kind == SH_EXITSTATUS) {
    if (get32(in, &reply->clientId) != SHSRV_OK) return SHSRV_END;
    return get32(in, &reply->exit_code);
  }
  // Unknown kinds also return SHSRV_OK, so the caller has to check reply->kind.
  return SHSRV_OK;
}

int shsrv_read_reply(STRM *in, ShellServerReply *reply) {
  int32_t kind;
  if (shsrv_read_reply_kind(in, &kind) != SHSRV_OK) return SHSRV_END;
  return shsrv_read_reply_body(in, kind, reply);
}

int shsrv_write_ready(STRM *out) {
  return finish(out, swrite(out, SH_READY_TEXT, int32_t(sizeof SH_READY_TEXT)) == int32_t(sizeof SH_READY_TEXT) ? 0 : -1);
}

int shsrv_read_request(STRM *in, ShellServerRequest *request) {
  std::memset(request, 0, sizeof *request);
  bool too_long = false;
  struct Field {
    char *buf;
    int size;
  };
  auto text = [&](Field f) {
    int r = get_text(in, f.buf, f.size);
    // A string that is too long is only remembered here; stopping early would leave the remaining
    // fields to be taken for the next request.
    too_long |= r == SHSRV_TOO_LONG;
    return r != SHSRV_END;
  };
  if (!text({request->command, SH_COMMAND_SIZE}) || !text({request->args, SH_ARGS_SIZE})) return SHSRV_END;
  if (get32(in, &request->clientId) != SHSRV_OK || get32(in, &request->blocking) != SHSRV_OK) return SHSRV_END;
  if (!text({request->stdin_name, SH_FILE_SIZE}) || !text({request->stdout_name, SH_FILE_SIZE}) ||
      !text({request->stderr_name, SH_FILE_SIZE}))
    return SHSRV_END;
  return too_long ? SHSRV_TOO_LONG : SHSRV_OK;
}

int shsrv_write_started(STRM *out) { return finish(out, sput32(out, SH_STARTED) < 0 ? -1 : 0); }

int shsrv_write_error(STRM *out, int32_t number, const char *message) {
  int rc = sput32(out, SH_ERROR) < 0 ? -1 : 0;
  rc |= sput32(out, uint32_t(number)) < 0 ? -1 : 0;
  rc |= put_text(out, message);
  return finish(out, rc);
}

int shsrv_write_exitstatus(STRM *out, int32_t clientId, int32_t exit_code) {
  int rc = sput32(out, SH_EXITSTATUS) < 0 ? -1 : 0;
  // A negative id survives the cast: -5 travels as FF FF FF FB and get32 turns it back into -5.
  rc |= sput32(out, uint32_t(clientId)) < 0 ? -1 : 0;
  rc |= sput32(out, uint32_t(exit_code)) < 0 ? -1 : 0;
  return finish(out, rc);
}
