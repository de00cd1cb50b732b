// Fuzz target of the db view request reader: the input is one request stream for a new query of
// a server without tables, whose client sends its reals big-endian (so they are converted).
// Reading never crashes, and a stream that breaks a rule of the stream (also one that ends before
// its end token) leaves the query in state 23 with error 511.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "base/al_num.h"
#include "base/strm.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"
#include "driver/qs_query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 65536) return 0;
  static dbms_operations server{};
  static dbs_session session{};
  static int32_t session_id = 0;
  if (!session_id) {
    dbs_server = &server;
    server.fformat = AL_FLOAT_IEEE_BE;
    session.status = DBS_TRANS_STARTED;
    session_id = dbs_id_alloc(&session, DBS_ID_SESSION);
    qp_token_names_init();
  }
  STRM *in = smemopen(const_cast<uint8_t *>(data), int32_t(size), "r");
  int32_t handle = 0;
  dbs_errno = 0;
  qs_protocol_reset();
  if (qs_read_requests(session_id, in, &handle) != 0) std::abort();
  QsQuery *q = qs_find_query(handle);
  if (!q) {
    // Only a stream without a statement keeps no query: it was read up to its end token.
    int64_t at = stell(in);
    if (handle != 0 || at < 1 || at > int64_t(size) || data[at - 1] != 206) std::abort();
    sclose(in);
    return 0;
  }
  // A refused stream carries 511 (a stream that ends before its end token is refused too); one
  // that is not refused was read up to its end token.
  if (q->state == QPS_STATUS_PROTOCOL && q->errnum != DBS_E_VERSION) std::abort();
  int64_t at = stell(in);
  if (q->state != QPS_STATUS_PROTOCOL && (at < 1 || at > int64_t(size) || data[at - 1] != 206)) std::abort();
  STRM *out = smemopen_grow("w", 0, 256);
  qs_send_reply(out);
  sclose(out);
  qs_close_query(q, handle);
  sclose(in);
  return 0;
}
