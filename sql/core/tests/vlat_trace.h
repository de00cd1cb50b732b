// The SQL timing's trace file as the tests read it: a trace file of a temporary directory, its
// records decoded by Python's struct one line each, and the trace settings and records of a new
// process at the start and at the end.
#pragma once
#include <cstdint>
#include <string>

#include <unistd.h>

#include "base/al_trace.h"
#include "sql/core/sql_vlat.h"
#include "tests/test_util.h"

namespace sql_test {

// One line per record: category, type, then the fields of its layout (the trace file keeps the
// fields in network order). Times print as 'T' (present); a slow-call wrapper prints "slow" and
// its elapsed time rounded down to seconds and its length before its inner record.
inline constexpr char kVlatReader[] = R"PY(
import os, struct, sys
d = open(sys.argv[1], 'rb').read() if os.path.exists(sys.argv[1]) else b''; p = 0
def rec(cat, r):
    k = struct.unpack('>H', r[:2])[0]
    if k == 32767:
        us = struct.unpack('>i', r[4:8])[0]
        return 'slow %d %d ' % (us // 1000000, len(r)) + rec(cat, r[8:])
    if cat == 2:
        if k == 0:
            s, ns, a, b, z, c = struct.unpack('>iiiiHxxi', r[4:28])
            return 'set %d %d %d %d %s %d' % (a, b, z, c, r[28:-1].decode(), len(r))
        s, ns, a, z, b = struct.unpack('>iiiHxxi', r[4:24])
        return 'jump %d %d %d %s %d' % (a, z, b, r[24:-1].decode(), len(r))
    if k == 0:
        sid, sess, z, n = struct.unpack('>iiHH', r[4:16])
        return 'header %d %d %s|%s %d' % (sid, sess, r[16:16+n-1].decode(), r[16+n:-1].decode(), len(r))
    if k == 8:
        f = struct.unpack('>i14i', r[4:64])
        # id; prepare, exec count, fetch count, break count; a close time taken
        return 'stats %d exec %d fetch %d break %d %d' % (f[0], f[2], f[6], f[10], len(r))
    if k == 10:
        return 'link %d %d' % struct.unpack('>ii', r[4:12])
    s, ns, sid = struct.unpack('>iii', r[4:16])
    return 'call %d %d ms%d %d' % (k, sid, int(ns % 1000000 == 0), len(r))
while p < len(d):
    cat, n = struct.unpack('>HH', d[p+8:p+12]); r = d[p+12:p+12+n]; p += 12 + n
    if cat in (2, 4): print('%d %s' % (cat, rec(cat, r)))
)PY";

class VlatTrace {
 public:
  VlatTrace() {
    ntv_test::WriteFile(dir_.file("read.py"), kVlatReader);
    path_ = dir_.file("perf.trc");
    Fresh();
  }
  ~VlatTrace() {
    for (int c = 0; c < TRACE_CATEGORIES; c++) trace_set_mask(c, 0), trace_set_threshold(-1, c);
    vlat_sql_reset_for_test();
    vlat_reset_for_test();
  }
  VlatTrace(const VlatTrace &) = delete;
  VlatTrace &operator=(const VlatTrace &) = delete;
  // No records kept and an empty trace file.
  void Fresh() {
    vlat_sql_reset_for_test();
    vlat_reset_for_test();
    unlink(path_.c_str());
    vlat_init(0);
    vlat_set_logfile(path_.c_str());
  }
  // The category "sql" on with its flags and slow-call threshold.
  static void Settings(uint32_t flags, int32_t threshold) {
    trace_set_mask(TRACE_SQL, flags);
    trace_set_threshold(threshold, TRACE_SQL);
  }
  // The records written, the file closed.
  std::string Records() {
    vlat_close();
    return ntv_test::CommandOutput("python3 " + dir_.file("read.py") + " " + path_ + " 2>&1");
  }
  std::string File(const std::string &name) const { return dir_.file(name); }

 private:
  ntv_test::TempDir dir_;
  std::string path_;
};

}  // namespace sql_test
