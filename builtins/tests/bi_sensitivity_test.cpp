// Sensitivity levels from the three files of a fixture installation: off unless switched on,
// keys that differ only in white space, "*" as company, the highest level, a missing file, the
// traces of an empty name and of a file that cannot be read.
#include <cstdio>
#include <filesystem>
#include <string>

#include "base/al_user.h"
#include "base/debug_bits.h"
#include "base/services.h"
#include "builtins/bi_sensitivity.h"
#include "builtins/tests/text_fixture.h"

namespace {

using text_test::Call;

class SensitivityTest : public text_test::TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    bi_sensitivity_install();
    sensitivity_reset_for_test();
    saved_ = al_user_env().sens_labeling_enabled;
    for (const char *f : {"sensitivity_sessions", "sensitivity_reports", "sensitivity_tables"})
      std::remove(vm_test::RunInst().root.file(std::string("lib/") + f).c_str());
  }
  void TearDown() override {
    al_user_env().sens_labeling_enabled = saved_;
    sensitivity_reset_for_test();
    TextTest::TearDown();
  }
  static void File(const char *name, const std::string &text) {
    ntv_test::WriteFile(vm_test::RunInst().root.file(std::string("lib/") + name), text);
  }
  int32_t saved_ = 0;
};

TEST_F(SensitivityTest, LevelsOfTableFieldsAndReports) {
  File("sensitivity_tables",
       "# table fields\n\n:ignored:9\nno colon here\n"
       "tccom001 : tccom001.name : 001 : 3\n"
       "tccom001:tccom001.name:*:2\n"
       "tccom001:*:*:1\n"
       "tccom001:*:002:7\n"
       "tccom001:tccom001.name:001:4\n");  // the same key as the first: its highest level
  File("sensitivity_reports", "rtcrep001:*:5\nrtcrep001:001:2\n");
  al_user_env().sens_labeling_enabled = 0;
  RunTable({
      {"rdi.tablefield.sensitivity", {"\"tccom001.name\""}, "0"},
      {"rdi.report.sensitivity", {"\"rtcrep001\""}, "0"},
      {"rdi.session.sensitivity", {}, "0"},
  });
  al_user_env().sens_labeling_enabled = 1;
  // The process runs in company 0 unless it switches; the keys of company 0 and "*".
  File("sensitivity_tables", "tccom001:tccom001.name:000:3\ntccom001:tccom001.name:000:4\ntccom001:*:*:1\n"
                             "tccom001 :\t* : 000 : 2\ntccom001:*:002:7\n");
  File("sensitivity_reports", "rtcrep001:*:5\nrtcrep001:000:2\n");
  RunTable({
      {"rdi.tablefield.sensitivity", {"\"tccom001.name\""}, "4"},
      {"rdi.tablefield.sensitivity", {"\"tccom001.other\""}, "2"},
      {"rdi.tablefield.sensitivity", {"\"tczzz001.other\""}, "0"},
      {"rdi.tablefield.sensitivity", {"\"\""}, "-1"},
      {"rdi.report.sensitivity", {"\"rtcrep001\""}, "5"},
      {"rdi.report.sensitivity", {"\"rtcrep002\""}, "0"},
      {"rdi.report.sensitivity", {"\"\""}, "-1"},
  }, "otstxt0002");  // another object: a loaded one is kept by its name
}

// Under the object debug option an empty name and a file that cannot be read say so on the
// standard error.
TEST_F(SensitivityTest, TracesOfAnEmptyNameAndAMissingFile) {
  File("sensitivity_tables", "tccom001:*:*:1\n");
  al_user_env().sens_labeling_enabled = 1;
  ntv_test::Saved<uint32_t> flags(vsh_debug_flags, vsh_debug_flags | DBG_OBJ);
  testing::internal::CaptureStderr();
  RunTable({
      {"rdi.tablefield.sensitivity", {"\"\""}, "-1"},
      {"rdi.report.sensitivity", {"\"rtcrep001\""}, "-1"},
  });
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to get sensitivy for a undefined or empty name of type 3 (table field)\n"),
            std::string::npos)
      << err;
  EXPECT_NE(err.find("Hash init for type 2 (report) failed\n"), std::string::npos) << err;
  // Once the file is there, an empty report name says so too.
  File("sensitivity_reports", "rtcrep001:*:5\n");
  testing::internal::CaptureStderr();
  RunTable({{"rdi.report.sensitivity", {"\"\""}, "-1"}}, "otstxt0002");
  err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Failed to get sensitivy for a undefined or empty name of type 2 (report)\n"), std::string::npos)
      << err;
}

TEST_F(SensitivityTest, AMissingFileIsLookedForAgainAtTheNextCall) {
  al_user_env().sens_labeling_enabled = 1;
  RunTable({{"rdi.report.sensitivity", {"\"rtcrep001\""}, "-1"}});
  File("sensitivity_reports", "rtcrep001:*:6\n");
  RunTable({{"rdi.report.sensitivity", {"\"rtcrep001\""}, "6"}}, "otstxt0002");
  // Without an argument: the object's name without its last character, raised to the highest
  // table-field level the process met.
  File("sensitivity_reports", "otstxt000:*:1\n");
  File("sensitivity_tables", "tccom001:*:*:8\n");
  sensitivity_reset_for_test();
  RunTable({
      {"rdi.report.sensitivity", {}, "1"},
      {"rdi.tablefield.sensitivity", {"\"tccom001.x\""}, "8"},
      {"rdi.report.sensitivity", {}, "8"},
  }, "otstxt0003");
}

}  // namespace
