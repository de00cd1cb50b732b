// The company check of the database built-ins against real session roles: db.bind in a company
// the user's roles do not give the session gives 208, in one they give it does not.
#include <filesystem>
#include <string>
#include <vector>

#include "base/al_user.h"
#include "builtins/bi_roles.h"
#include "builtins/tests/db_fixture.h"
#include "tools/objasm.h"
#include "vm/vm_builtin_api.h"

namespace {

// Runs a small assembled program that binds the same table in two companies under a loaded role,
// and checks the error number each bind leaves. The fixture writes the role file, loads it and
// connects the permission hooks. A replaced built-in copies the program's variables into a shared
// vector, which the test reads once the run is over. User type and roles are global, so they are
// saved first and put back at the end.
std::vector<int32_t> &Recorded() {
  static std::vector<int32_t> r;
  return r;
}

class RolesDb : public db_test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    SetUpLayer();
    session_roles_reset_for_test();
    AlUserEnv &u = al_user_env();
    saved_type_ = u.usertype;
    saved_roles_ = u.roles;
    u.usertype = 'U';
    // The environment takes a bare pointer into roles_, so the string must stay unchanged until
    // TearDown puts the old pointer back.
    u.roles = roles_.data();
    std::string dir = vm_test::RunInst().root.file("lib/roles/session/c");
    std::filesystem::create_directories(dir);
    // Companies 000 and 001 have an entry for the whole day, 0000 to 2400; company 5 has none,
    // which is what the first bind runs into.
    ntv_test::WriteFile(dir + "/clerk", "clerk\nl*::31\n*:000:31:00002400\n*:001:31:00002400\n");
    ASSERT_EQ(load_session_roles(), 1);
    vm_builtins.lib_permission = lib_permission;
    vm_builtins.lib_permission_refused = lib_permission_refused;
    vm_builtins.allowed_to_start_session_in_company = allowed_to_start_session_in_company;
    builtin_install("get.debug.cpu.opts", [](int argc) {
      for (int i = 1; i <= argc; i++) Recorded().push_back(get_lval(bi_arg(i)));
      return BI_DONE;
    });
    Recorded().clear();
  }
  void TearDown() override {
    al_user_env().usertype = saved_type_;
    al_user_env().roles = saved_roles_;
    session_roles_reset_for_test();
    DbTest::TearDown();
  }
  std::string roles_ = "clerk";
  char saved_type_ = 'S';
  char *saved_roles_ = nullptr;
};

TEST_F(RolesDb, ABindInACompanyTheRolesDoNotGiveTheSessionGives208) {
  // Each block copies e to a variable of its own before the next bind can set it again.
  const char *bind = "  PUSH %s\n  PUSHS \"ttcitm001\"\n  PUSHS \"x\"\n  PUSHBYTE %d\n  JSR \"db.bind\" 3\n  MOVE\n"
                     "  PUSH %s\n  PUSH e\n  MOVE\n";
  char five[256], one[256];
  std::snprintf(five, sizeof five, bind, "id5", 5, "e5");
  std::snprintf(one, sizeof one, bind, "id1", 1, "e1");
  std::string text = std::string("object relno=72 flags=NAMES\n") +
                     "symbol e LONG|EXTERN\nsymbol error.bypass LONG|EXTERN\nsymbol tcitm001.name STRING|EXTERN 8\n"
                     "symbol tcitm001.num LONG|EXTERN\nsymbol id5 LONG|EXTERN\nsymbol id1 LONG|EXTERN\n"
                     "symbol e5 LONG|EXTERN\nsymbol e1 LONG|EXTERN\n"
                     "code\n  NOP\n  PUSH error.bypass\n  PUSHBYTE 1\n  MOVE\n" + five + one +
                     "  PUSH e5\n  PUSH id5\n  PUSH e1\n  JSR_P \"get.debug.cpu.opts\" 3\n  JSR_0P \"exit\"\nend\n";
  RunText(text, "otsrol0002");
  ASSERT_EQ(Recorded().size(), 3u) << ntv_test::CapturedText();
  EXPECT_EQ(Recorded()[0], 208);
  EXPECT_EQ(Recorded()[1], 0);
  // Just 208 is ruled out: the bind in company 1 may still end in another error.
  EXPECT_NE(Recorded()[2], 208);
}

}  // namespace
