// The DBV token stream, reading side: the driver's reply to a request message (missing
// dictionaries, row batches into rds_out, success, an error with its text), and the exchange of
// one message through the database layer with what it keeps when the exchange fails.
#include <cstring>
#include <vector>

#include "base/services.h"
#include "base/strm.h"
#include "dbc/vdb_qp.h"
#include "queryproc/qp_parse.h"
#include "queryproc/qp_views.h"
#include "rds/rds.h"

namespace {

// The text of an error reply is kept up to this many bytes, its zero included.
constexpr int kErrorText = 10240;

bool ended(STRM *s) { return (s->flags & (STRM_EOF | STRM_ERR)) != 0; }

void put_be32(uint8_t *at, uint32_t v) {
  at[0] = uint8_t(v >> 24), at[1] = uint8_t(v >> 16), at[2] = uint8_t(v >> 8), at[3] = uint8_t(v);
}

}  // namespace

int qp_missing_count(const uint8_t *missing) {
  if (!missing) return 0;
  return int32_t(uint32_t(missing[0]) << 24 | uint32_t(missing[1]) << 16 | uint32_t(missing[2]) << 8 | missing[3]);
}

int qp_read_dbv_reply(QpDbView *v, STRM *s, uint8_t *missing) {
  if (missing) put_be32(missing, 0);
  if (!v || v->request_state == QPRQ_BROKEN || v->request_state == QPRQ_CLOSED) return 0;
  const bool trace = (qp_trace_mask() & 0x4000) != 0;
  int token = sgetc(s);
  if (token < 0) return -1;
  if (trace) qp_trace_printf(0, "\n(T%d)%s ", token, qp_token_name(token) ? qp_token_name(token) : "");
  switch (token) {
    case 220: {
      uint32_t n = sget32(s);
      if (trace) qp_trace_printf(0, "(Bu4)%d ", int32_t(n));
      if (ended(s) || n > uint32_t(VDB_MISSING_DD_MAX)) return -1;  // the list could not be followed
      uint8_t entry[VDB_MISSING_DD_ENTRY];
      for (uint32_t i = 0; i < n; ++i) {
        if (sread(s, entry, VDB_MISSING_DD_ENTRY) != VDB_MISSING_DD_ENTRY) return -1;
        if (trace) qp_trace_printf(0, "(M%d)%.*s ", VDB_MISSING_DD_ENTRY, VDB_MISSING_DD_ENTRY, reinterpret_cast<char *>(entry));
        if (missing) std::memcpy(missing + 4 + i * VDB_MISSING_DD_ENTRY, entry, VDB_MISSING_DD_ENTRY);
      }
      if (missing) put_be32(missing, n);
      return 0;
    }
    case 221:
    case 222:
      if (!v->rds_out || rds_read_image(v->rds_out, s) != 0) return -1;
      v->reply_state = token == 221 ? QPRP_ROWS : QPRP_LAST_ROWS;
      return 0;
    case 223: v->reply_state = QPRP_DONE; return 0;
    case 229: {
      int32_t number = int32_t(sget32(s));
      if (trace) qp_trace_printf(0, "(Bu4)%d ", number);
      std::vector<char> text(kErrorText);
      int32_t n = sgetstr(s, text.data(), kErrorText);
      if (n < 0 || ended(s)) return -1;
      if (trace) qp_trace_printf(0, "(S)%s ", text.data());
      qp_record_errno(number);
      qp_record_errmsg_text(text.data());
      v->reply_state = QPRP_ERROR;
      return 0;
    }
    default: return 0;
  }
}

int qp_view_message(QpSessionRec *rec, QpDbView *v, uint8_t *missing) {
  if (!rec && v) rec = v->session;
  if (!rec) {
    qp_illegal_condition("qp_oper.c", __LINE__);
    vdb_errno = 215;
    return -1;
  }
  // A failed exchange leaves the view as it was, so that the next one sends the same again.
  const int32_t request_state = v ? v->request_state : 0;
  const uint32_t flags = v ? v->flags : 0;
  int32_t dummy_id = 0;
  std::vector<uint8_t> own;
  if (!missing) {
    own.assign(VDB_MISSING_DD_BYTES, 0);
    missing = own.data();
  }
  put_be32(missing, 0);
  if (dbc_view_message(v, v ? &v->view_id : &dummy_id, rec->connection, rec, missing) != 0) {
    if (v) {
      v->request_state = request_state;
      v->flags = flags;
    }
    rec->breaks_written = rec->closes_written = 0;
    return -1;
  }
  // What the message carried of the pending lists goes; what was queued meanwhile stays.
  auto drop = [](int32_t *ids, int16_t &count, int16_t &written) {
    if (written > count) written = count;
    std::memmove(ids, ids + written, size_t(count - written) * sizeof *ids);
    count = int16_t(count - written);
    written = 0;
  };
  drop(rec->break_ids, rec->break_count, rec->breaks_written);
  drop(rec->close_ids, rec->close_count, rec->closes_written);
  return 0;
}
