// The retry points of a 4GL program in the performance trace's category "retry" once the SQL
// interface is wired: a record per point set and per jump that lands, decoded by Python's struct.
#include <gtest/gtest.h>

#include <string>

#include "base/al_trace.h"
#include "sql/core/sql_vlat.h"
#include "sql/sql_install.h"
#include "tests/test_util.h"
#include "vm/tests/vm_run_env.h"

namespace {

constexpr char kReader[] = R"PY(
import struct, sys
d = open(sys.argv[1], 'rb').read(); p = 0
while p < len(d):
    cat, n = struct.unpack('>HH', d[p+8:p+12]); r = d[p+12:p+12+n]; p += 12 + n
    if cat != 2: continue
    k = struct.unpack('>H', r[:2])[0]
    if k == 0:
        a, b, z, c = struct.unpack('>iiHxxi', r[12:28])
        print('set', int(a > 0), b, c, r[28:-1].decode(), n)
    else:
        a, z, b = struct.unpack('>iHxxi', r[12:24])
        print('jump', int(a > 0), b, r[24:-1].decode(), n)
)PY";

class RetryTrace : public vm_test::RunTest {};

TEST_F(RetryTrace, PointsSetAndJumpsOfAProgram) {
  builtin_install("abs", [](int) { return 0; });
  sql_install_services();
  ntv_test::TempDir dir;
  ntv_test::WriteFile(dir.file("read.py"), kReader);
  vlat_reset_for_test();
  vlat_init(0);
  vlat_set_logfile(dir.file("perf.trc").c_str());
  trace_set_mask(TRACE_RETRY, 1);
  ASSERT_NE(Start("retry_basic", "otsrty0001"), nullptr);
  Run();
  trace_set_mask(TRACE_RETRY, 0);
  vlat_close();
  // Point 2 set, two jumps to it, point 3 set; the jumps that fail write nothing.
  EXPECT_EQ(ntv_test::CommandOutput("python3 " + dir.file("read.py") + " " + dir.file("perf.trc") + " 2>&1"),
            "set 1 0 2 -+-+- 34\njump 1 2 -+-+- 30\njump 1 2 -+-+- 30\nset 1 0 3 -+-+- 34\n");
  vlat_reset_for_test();
}

}  // namespace
