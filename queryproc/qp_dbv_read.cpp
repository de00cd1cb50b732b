// The DBV token stream, reading side: the driver's reply to a request message (missing
// dictionaries, row batches into rds_out, success, an error with its text), and the exchange of
// one message through the database layer with what it keeps when the exchange fails.
#include <cstring>
#include <vector>

#include "base/db_errors.h"
#include "base/services.h"
#include "base/strm.h"
#include "base/sql_trace_bits.h"
#include "dbc/vdb_layer.h"
#include "proto/dbp_wire.h"
#include "queryproc/qp_parse.h"
#include "queryproc/qp_views.h"
#include "rds/rds.h"

namespace {

// The text of an error reply is kept up to this many bytes, its zero included.
constexpr int kErrorText = 10240;

bool ended(STRM *s) { return (s->flags & (STRM_EOF | STRM_ERR)) != 0; }

// One 10-byte entry of a 220 reply: 8 bytes of table name (zero-padded), the company number.
constexpr int kMissingEntry = DBP_TABLE_MAX + 2;

DbpMissingTable missing_entry(const uint8_t *entry) {
  DbpMissingTable m{};
  std::memcpy(m.name, entry, strnlen(reinterpret_cast<const char *>(entry), DBP_TABLE_MAX));
  m.company = uint16_t(entry[DBP_TABLE_MAX] << 8 | entry[DBP_TABLE_MAX + 1]);
  return m;
}

}  // namespace

int qp_read_dbv_reply(QpDbView *v, STRM *s, std::vector<DbpMissingTable> *missing) {
  if (missing) missing->clear();
  if (!v || v->request_state == QPRQ_BROKEN || v->request_state == QPRQ_CLOSED) return 0;
  const bool trace = (qp_trace_mask() & SQL_TRACE_PACKETS) != 0;
  int token = sgetc(s);
  if (token < 0) return -1;
  if (trace) qp_trace_printf(0, "\n(T%d)%s ", token, qp_token_name(token) ? qp_token_name(token) : "");
  switch (token) {
    case DBV_RCV_DD_MISSING: {
      uint32_t n = sget32(s);
      if (trace) qp_trace_printf(0, "(Bu4)%d ", int32_t(n));
      if (ended(s) || n > uint32_t(DBP_MISSING_MAX)) return -1;  // the list could not be followed
      std::vector<DbpMissingTable> tables;
      uint8_t entry[kMissingEntry];
      for (uint32_t i = 0; i < n; ++i) {
        if (sread(s, entry, kMissingEntry) != kMissingEntry) return -1;
        if (trace) qp_trace_printf(0, "(M%d)%.*s ", kMissingEntry, kMissingEntry, reinterpret_cast<char *>(entry));
        tables.push_back(missing_entry(entry));
      }
      if (missing) *missing = std::move(tables);
      return 0;
    }
    case DBV_RCV_FETCH_CONT:
    case DBV_RCV_FETCH_END:
      if (!v->rds_out || rds_read_image(v->rds_out, s) != 0) return -1;
      v->reply_state = token == DBV_RCV_FETCH_CONT ? QPRP_ROWS : QPRP_LAST_ROWS;
      return 0;
    case DBV_RCV_SUCCESS: v->reply_state = QPRP_DONE; return 0;
    case DBV_RCV_ERROR: {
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

int qp_view_message(QpSessionRec *rec, QpDbView *v, std::vector<DbpMissingTable> *missing) {
  if (!rec && v) rec = v->session;
  if (!rec) {
    qp_illegal_condition("qp_oper.c", __LINE__);
    vdb_errno = VDB_E_ILLEGAL_STATE;
    return -1;
  }
  // A failed exchange leaves the view as it was, so that the next one sends the same again.
  const int32_t request_state = v ? v->request_state : 0;
  const uint32_t flags = v ? v->flags : 0;
  int32_t dummy_id = 0;
  std::vector<DbpMissingTable> own;
  if (!missing) missing = &own;
  missing->clear();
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
