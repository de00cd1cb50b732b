// Fuzz target of the audit-columns readers: the text before a NUL is read as lib/audit_cols lines
// into the table, which is asked, sent and rebuilt from its body; the rest of the input is read
// as an AUDITCOLS body of its own.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/al_log.h"
#include "base/strm.h"
#include "dbcommon/audit_cols.h"
#include "proto/dbp_wire.h"
#include "proto/tests/wire_test_util.h"
#include "tests/fuzz_util.h"

namespace {
std::string body_of_table() {
  wire_test::Out out;
  audit_cols_send(out.s);
  return out.bytes();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) log_suppress(), ready = true;
  auto [text, body] = ntv_fuzz::Split(data, size);
  audit_cols_reset();
  const char *cursor = text.c_str();
  AuditLine line;
  bool good = true;
  for (int rc; good && (rc = dbs_audit_parse_line(&cursor, &line)) != -1;) good = rc == 1 && audit_cols_apply_line(line) == 0;
  if (good) {
    audit_table_logged(line.table.c_str(), 100);
    audit_column_mode(line.table.c_str(), line.columns.empty() ? "x" : line.columns[0].c_str(), 100);
    std::string sent = body_of_table();
    audit_cols_reset();
    STRM *in = smemopen(sent.data(), int32_t(sent.size()), "r");
    if (audit_cols_receive(in) != 0 || body_of_table() != sent) __builtin_trap();
    sclose(in);
  }
  audit_cols_reset();
  STRM *in = smemopen(body.data(), int32_t(body.size()), "r");
  if (audit_cols_receive(in) == 0) dbs_audit_column("xyabc001.col1", 1);
  sclose(in);
  audit_cols_reset();
  return 0;
}
