// Session roles over role files of a fixture installation: windows of the day under the clock of
// the time override, the eight key levels, library entries, combined entries, the load errors,
// the super user, a refused first object and the overrule of ams.control.
#include <filesystem>
#include <memory>
#include <string>

#include "base/al_clock.h"
#include "base/al_role.h"
#include "base/al_tz.h"
#include "builtins/bi_roles.h"
#include "builtins/builtins_seam.h"
#include "builtins/tests/text_fixture.h"
#include "builtins/tests/log_blocks.h"
#include "vm/vm_process_seam.h"

namespace {

using text_test::Call;

AlTimeOverride &Clock() {
  static AlTimeOverride o{0, 0};
  return o;
}

class RolesTest : public text_test::TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    session_roles_reset_for_test();
    AlUserEnv &u = al_user_env();
    saved_type_ = u.usertype;
    saved_roles_ = u.roles;
    saved_company_ = u.compnr;
    u.usertype = 'U';
    saved_proc_company_ = cur_proc ? cur_proc->company : 0;
    Company(1);
    bi_roles_install();
    vm_builtins.lib_permission = lib_permission;
    vm_builtins.lib_permission_refused = lib_permission_refused;
    vm_builtins.allowed_to_start_session_in_company = allowed_to_start_session_in_company;
    al_time_set_override_lookup([] { return &Clock(); });
    CatchLog();
    std::filesystem::remove_all(vm_test::RunInst().root.file("lib/roles"));
  }
  void TearDown() override {
    log_.reset();
    al_time_set_override_lookup(nullptr);
    Clock().active = 0;
    AlUserEnv &u = al_user_env();
    u.usertype = saved_type_;
    u.roles = saved_roles_;
    u.compnr = saved_company_;
    if (cur_proc) cur_proc->company = saved_proc_company_;
    session_roles_reset_for_test();
    TextTest::TearDown();
  }
  static void Role(const std::string &name, const std::string &text) {
    std::string dir = vm_test::RunInst().root.file("lib/roles/session/" + name.substr(0, 1));
    std::filesystem::create_directories(dir);
    ntv_test::WriteFile(dir + "/" + name, text);
  }
  // Loads the roles of the list (true on success), forgetting those loaded before.
  bool Load(const char *list) {
    session_roles_reset_for_test();
    roles_text_ = list;
    al_user_env().roles = roles_text_.data();
    return load_session_roles() != 0;
  }
  // The 4GL clock at hh:mm of a local day.
  static void At(int hh, int mm) {
    int32_t now = int32_t(std::time(nullptr));
    struct tm *tm = al_localtime(&now);
    ASSERT_NE(tm, nullptr);
    int32_t midnight = now - (tm->tm_hour * 3600 + tm->tm_min * 60 + tm->tm_sec);
    Clock().time = midnight + hh * 3600 + mm * 60;
    Clock().active = 1;
    al_time_set_override_lookup([] { return &Clock(); });  // looked up again
    int32_t t = int32_t(al_time_now());
    struct tm *check = al_localtime(&t);
    ASSERT_EQ(check->tm_hour * 60 + check->tm_min, hh * 60 + mm);
  }

  // The user's company and that of the current process, which the session checks take.
  static void Company(int c) {
    al_user_env().compnr = int16_t(c);
    if (cur_proc) cur_proc->company = decltype(cur_proc->company)(c);
  }
  // The blocks for the log file (messages that name the file alone), caught from now on.
  void CatchLog() {
    log_.reset();
    log_ = std::make_unique<bi_test::LogBlocks>();
  }

  std::unique_ptr<bi_test::LogBlocks> log_;
  std::string roles_text_;
  char saved_type_ = 'S';
  char *saved_roles_ = nullptr;
  int16_t saved_company_ = 0;
  decltype(proc_header::company) saved_proc_company_ = 0;
};

TEST_F(RolesTest, AWindowGrantsItsQuarterHoursAndThenTheNextLevelDecides) {
  Role("clerk", "clerk\nttadv1234:001:1:08001700\nttadv:*:4:00002400\n");
  ASSERT_TRUE(Load("clerk"));
  struct {
    int hh, mm, company;
    int32_t bits;
  } cases[] = {
      {7, 59, 1, 4}, {8, 0, 1, 1}, {12, 30, 1, 1}, {16, 59, 1, 1}, {17, 0, 1, 4}, {23, 59, 1, 4},
      {9, 0, 2, 4},  // another company: the module entry of every company
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::to_string(c.hh) + ":" + std::to_string(c.mm) + " company " + std::to_string(c.company));
    At(c.hh, c.mm);
    Company(c.company);
    EXPECT_EQ(permission_for_session("ttadv1234"), c.bits);
    EXPECT_EQ(get_session_permission("ttadv1234"), c.bits);
    EXPECT_TRUE(allowed_to_start_session_in_company("ttadv1234", c.company));
  }
  EXPECT_EQ(permission_for_session("ttzzz0001"), 0);  // no level matches another package
}

TEST_F(RolesTest, EntriesWithoutWindowGrantNoSessionAndWithWindowNoLibrary) {
  Role("r", "r\nttses0001:001:2\nlttlib0001::1:00002400\nlttlib0002::8\nltx::16\n");
  ASSERT_TRUE(Load("r"));
  At(10, 0);
  EXPECT_EQ(permission_for_session("ttses0001"), 0);
  EXPECT_FALSE(allowed_to_start_session_in_company("ttses0001", 1));
  struct {
    const char *object;
    int allowed;
  } cases[] = {
      {"ottlib0001", 0},  // its entry has a window
      {"ottlib0002", 1},  // level 2: the library itself
      {"ottlib9999", 0},
      {"otxabc0001", 1},  // level 6: the package
      {"otyabc0001", 0},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(lib_permission(c.object), c.allowed) << c.object;
    EXPECT_EQ(lib_permission_refused(c.object), 1 - c.allowed) << c.object;
  }
}

TEST_F(RolesTest, TwoEntriesWithOneKeyCombineBitsAndWindows) {
  Role("r", "r\nttses0001:001:1:08001000\nttses0001:001:2:14001600\n");
  ASSERT_TRUE(Load("r"));
  for (auto [hh, bits] : {std::pair{9, 3}, {15, 3}, {12, 0}, {7, 0}}) {
    At(hh, 0);
    EXPECT_EQ(permission_for_session("ttses0001"), bits) << hh;
  }
}

TEST_F(RolesTest, AWindowOverMidnightRunsToMidnightAndFromIt) {
  Role("night", "night\nttses0001:*:1:22000200\n");
  ASSERT_TRUE(Load("night"));
  for (auto [hh, mm, bits] : {std::tuple{23, 0, 1}, {0, 0, 1}, {1, 59, 1}, {2, 0, 0}, {21, 59, 0}, {22, 0, 1}}) {
    At(hh, mm);
    EXPECT_EQ(permission_for_session("ttses0001"), bits) << hh << ":" << mm;
  }
}

TEST_F(RolesTest, IncludedRolesAreReadAndEachRoleDecidesInTurn) {
  Role("boss", "boss:deputy\nttses0001:*:4:00002400\n");
  Role("deputy", "deputy\nttses0002:*:8:00002400\nttses0001:*:16:00002400\n");
  ASSERT_TRUE(Load("boss"));
  At(10, 0);
  EXPECT_EQ(permission_for_session("ttses0001"), 4);  // the first role that grants decides
  EXPECT_EQ(get_session_permission("ttses0001"), 20);  // the OR of all roles
  EXPECT_EQ(permission_for_session("ttses0002"), 8);
}

TEST_F(RolesTest, LoadErrorsAreLoggedAndOnlyStpRoleMustBeReadable) {
  Role("STPROLE", "STPROLE\n*:*:1:00002400\n");
  Role("heading", "other\n");
  Role("short", "short\nttses0001:*:1:0800170\n");
  Role("late", "late\nttses0001:*:1:08002500\n");
  Role("word", "word\nttses0001:*:x1:08001700\n");
  struct {
    const char *list;
    bool loads;
    const char *logged;
  } cases[] = {
      {"missing:STPROLE", true, "Error in opening rolefile '"},
      {"STPROLE", true, ""},  // nothing logged
      {"", false, "Error: There are no roles specified in your userfile"},
      {"heading", false, "(Heading)"},
      {"short:STPROLE", true, "Corrupt rolefile '"},
      {"late", true, "08002500"},
      {"word", true, "x1"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.list);
    CatchLog();
    EXPECT_EQ(Load(c.list), c.loads);
    if (*c.logged)
      EXPECT_TRUE(log_->holds(c.logged)) << log_->text();
    else
      EXPECT_EQ(log_->text(), "");  // nothing logged
  }
  // STPROLE itself missing, or with a corrupt entry, fails the load.
  std::filesystem::remove(vm_test::RunInst().root.file("lib/roles/session/S/STPROLE"));
  EXPECT_FALSE(Load("STPROLE"));
  Role("STPROLE", "STPROLE\n*:*:1:2400\n");
  EXPECT_FALSE(Load("STPROLE"));
  // A dropped role grants nothing.
  ASSERT_TRUE(Load("short"));
  At(9, 0);
  EXPECT_EQ(permission_for_session("ttses0001"), 0);
}

TEST_F(RolesTest, AWrongLevelIsLoggedAndTheNameUsed) {
  EXPECT_EQ(convert_name_for_level("ttses0001", 1, 9, false), "ttses0001");
  EXPECT_TRUE(log_->holds("Wrong level ('9') specified"));
  EXPECT_EQ(convert_name_for_level("ttses0001", 7, 3, false), "ttses:007");
  EXPECT_EQ(convert_name_for_level("lttlib0001", 0, 4, true), "lttlib:");
}

TEST_F(RolesTest, ASuperUserHasEveryPermissionWithoutRoles) {
  al_user_env().usertype = 'S';
  roles_text_ = "";
  al_user_env().roles = roles_text_.data();
  EXPECT_EQ(load_session_roles(), 1);  // nothing to read: no role file exists
  EXPECT_FALSE(log_->holds("rolefile"));
  RunTable({{"get.session.permission", {"\"ttses0001\""}, "31"}});
  EXPECT_TRUE(allowed_to_start_session_in_company("ttses0001", 5));
}

TEST_F(RolesTest, GetSessionPermissionFromAProgramAndObjectsSkipTheCompanyCheck) {
  Role("r", "r\nlts::31\nttses0001:002:5:00002400\n");
  ASSERT_TRUE(Load("r"));
  At(10, 0);
  // The process's company is the user's (1 here) until it switches.
  RunTable({{"get.session.permission", {"\"ttses0001\""}, "0"}});
  EXPECT_TRUE(allowed_to_start_session_in_company("ttses0001", 2));
  EXPECT_FALSE(allowed_to_start_session_in_company("ttses0001", 3));
  EXPECT_TRUE(allowed_to_start_session_in_company("ottses0001", 3));
}

TEST_F(RolesTest, AProcessWhoseFirstObjectTheRolesRefuseDoesNotStart) {
  Role("r", "r\nlzz::31\n");
  ASSERT_TRUE(Load("r"));
  std::string error;
  ASSERT_TRUE(objasm_write_file(text_test::Program({}), vm_test::RunInst().ObjectFile("otsrol0001"), &error)) << error;
  vm_test::Messages().clear();
  proc_header *p = create_process("otsrol0001", 1, nullptr, nullptr);
  EXPECT_EQ(p, nullptr);
  EXPECT_NE(AllMessages().find("4:no permission for 'otsrol0001'"), std::string::npos) << AllMessages();
  // With the library of the package allowed it starts and runs to its end.
  Role("s", "s\nlts::1\n");
  ASSERT_TRUE(Load("s"));
  vm_test::Messages().clear();
  RunTable({{"get.session.permission", {"\"x\""}, "0"}}, "otsrol0001");
  EXPECT_EQ(AllMessages().find("no permission"), std::string::npos) << AllMessages();
}

TEST_F(RolesTest, AmsControlOverrulesOnlyWhenTheRolesAllowItsLibrary) {
  std::string error;
  ASSERT_TRUE(objasm_write_file(text_test::Program({}), vm_test::RunInst().ObjectFile("otgbrg9299"), &error)) << error;
  Role("r", "r\nlzz::31\n");
  ASSERT_TRUE(Load("r"));
  EXPECT_EQ(ams_control_overrule(1), 0);
  EXPECT_TRUE(log_->holds("no permission for 'otgbrg9299'"));
  EXPECT_EQ(permission_for_session("ttses0001"), 0);
  Role("a", "a\nltgbrg::1\n");
  ASSERT_TRUE(Load("a"));
  EXPECT_EQ(ams_control_overrule(1), 1);
  EXPECT_EQ(permission_for_session("ttses0001"), 1);
  EXPECT_EQ(get_session_permission("ttses0001"), 31);
  EXPECT_EQ(lib_permission("oxxxxx0001"), 1);
  EXPECT_EQ(ams_control_overrule(0), 0);
  // At start-up the overrule follows the object's presence.
  init_dms_overrules_ams(1);
  EXPECT_EQ(dms_overrules_ams(), 1);
  std::filesystem::remove(vm_test::RunInst().ObjectFile("otgbrg9299"));
  init_dms_overrules_ams(1);
  EXPECT_EQ(dms_overrules_ams(), 0);
}

}  // namespace
