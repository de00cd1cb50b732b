// The installation data the shell sends to a driver, compared with an independent writer in
// Python (config_golden.py), and the reading of lib/audit_cols.
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <unistd.h>
#include <vector>

#include "base/strm.h"
#include "dbc/tests/golden_cases.h"
#include "dbc/vdb_config.h"
#include "dbcommon/audit_cols.h"
#include "proto/dbp_wire.h"
#include "proto/tests/wire_test_util.h"
#include "tests/captured_log.h"
#include "tests/test_util.h"

namespace {

// What a writer puts into a memory stream, in hexadecimal.
template <class Fn>
std::string Written(Fn write) {
  wire_test::Out out;
  EXPECT_EQ(write(out.s), DBP_OK);
  return wire_test::hex(out.bytes());
}

std::vector<char> arena;
void *arena_alloc(int32_t size) {
  arena.assign(size_t(size), 0);
  return arena.data();
}

TEST(ConfigBodies, CompnrAndAuditColsMatchPython) {
  std::map<std::string, std::string> python = config_test::PythonCases();
  ASSERT_FALSE(python.empty()) << "config_golden.py gave no cases";
  std::vector<CompnrSpecData> specs;
  ASSERT_EQ(compnr_parse("xy:100:101,102\nxy:200:201\nab:7:7\n", &specs), 0);
  const compnr_env *env = compnr_build("/vse@host 010909 01:46:40", specs, arena_alloc);
  EXPECT_EQ((Written([&](STRM *s) { return dbp_put_compnr_body(s, compnr_body_of(env)); })), python["compnr"]);
  EXPECT_EQ((Written([&](STRM *s) { return dbp_put_compnr_body(s, compnr_body_of(nullptr)); })), python["compnr_none"]);
  audit_cols_reset();
  audit_cols_set_loaded(0x01020304);
  EXPECT_EQ((Written(audit_cols_send)), python["auditcols_empty"]);
}

class AuditFile : public ::testing::Test {
 protected:
  ntv_test::ScratchVse vse_;
  std::string Write(const std::string &text) {
    std::filesystem::create_directories(vse_.path() + "/lib");
    std::string path = vse_.path() + "/lib/audit_cols";
    ntv_test::WriteFile(path, text);
    return path;
  }
};

TEST_F(AuditFile, LoadsTheFileAndStopsAtABadLine) {
  // No file: nothing is audited and nothing is sent.
  EXPECT_EQ(audit_cols_load(), 0);
  EXPECT_EQ(audit_cols_loaded(), 0);
  EXPECT_EQ(audit_table_logged("xyabc001", 100), 0);

  Write("# audited tables\nxyabc001:100,200:C:col1,col2\nxyabc:*:A");  // no newline at the end
  ASSERT_EQ(audit_cols_load(), 0);
  EXPECT_EQ(audit_cols_loaded(), 1);
  EXPECT_EQ(audit_column_mode("xyabc001", "col1", 100), 2);  // the module line wins
  EXPECT_EQ(audit_cols_get("xyabc:*"), 3);
  EXPECT_NE(audit_cols_body().mtime, 0u);

  ntv_test::CapturedLog log;
  Write("xyabc001:100:C\n\n# x\nxyabc001:100:B:col1\nxy:*:A\n");
  EXPECT_EQ(audit_cols_load(), -1);
  EXPECT_TRUE(log.holds("Error in processing $VSE/lib/audit_cols file at line #4 [xyabc001:100:B:col1]"));
  EXPECT_EQ(audit_cols_loaded(), 0);
}

}  // namespace
