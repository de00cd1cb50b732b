// The pseudo-terminal stubs, the client-host built-ins under the display-server kinds, the
// profiled processes that profile_all selects, and the registry of what each family closes when a
// process ends, in its phase.
#include <cstdlib>

#include "base/al_user.h"
#include "builtins/bi_clienthost.h"
#include "builtins/bi_process_life.h"
#include "builtins/tests/core_fixture.h"
#include "vm/vm_profiling.h"
#include "vm/vm_resources.h"

namespace {

using text_test::Lines;

class ClientHostTest : public core_test::CoreTest {};

TEST_F(ClientHostTest, PseudoTerminalsAnswerMinusOne) {
  // In a row, the text after the bar is what the variable argument holds after the call: pty.read
  // answers -1 and leaves buf empty. pty.open is tried with no arguments and with three, and the
  // answer is the same.
  RunRows({
      {"pty.open", {}, "-1"},
      {"pty.open", {"\"/dev/ptmx\"", "1", "2.5"}, "-1"},
      {"pty.close", {"3"}, "-1"},
      {"pty.read", {"3", "@buf:S10"}, "-1|"},
      {"pty.write", {"3", "\"x\""}, "-1"},
      {"pty.winsize", {"1", "2"}, "-1"},
      {"pty.winsize.ok", {}, "-1"},
      {"pty.ok", {}, "-1"},
  });
}

TEST_F(ClientHostTest, ClientHostFollowsTheDisplayServerKind) {
  // Without a display server of kind 3 the argument stays as it was.
  RunRows({
      {"=", {"@h:S70", "\"before\""}},
      {"get.vw.hostname", {"@h"}, "0|before"},
      {"get.vw.username", {"@h"}, "0|before"},
  });
  vm_ui.server_kind = [] { return int32_t(3); };
  vm_ui.display_host = [] { return ""; };
  // The host in the identity differs per machine, so the expected row is worked out from the same
  // text. If no host is found, the built-in must answer 0 and leave "before" in place.
  std::string identity = al_process_set(), host, user;
  char part[128];
  if (client_identity_part(identity.c_str(), 1, part, sizeof part)) host = part;
  if (client_identity_part(identity.c_str(), 0, part, sizeof part)) user = part;
  RunRows({
      {"=", {"@h:S70", "\"before\""}},
      {"get.vw.hostname", {"@h"}, host.empty() ? "0|before" : "1|" + host},
      {"get.vw.ip.address", {}, "127.0.0.1"},
  });
  vm_ui.display_host = [] { return "10.1.2.3"; };
  RunRows({{"get.vw.ip.address", {}, "10.1.2.3"}});
  (void)user;
}

TEST(ClientIdentity, PartsOfTheIdentityText) {
  // Part 1 is the text between '@' and ':', part 0 the text before '@'. In "a@:x" the host is
  // empty but still found, so the result and not the text tells success.
  struct Case {
    const char *identity;
    int part;
    const char *want;  // null: not found
  } cases[] = {
      {"anna@host1:1234", 1, "host1"},
      {"anna@host1:1234", 0, "anna"},
      {"anna@host1", 1, nullptr},  // no colon
      {"anna-host1:12", 1, nullptr},
      {"anna-host1:12", 0, nullptr},
      {"a@:x", 1, ""},
  };
  for (const Case &c : cases) {
    char out[128] = "unchanged";
    bool ok = client_identity_part(c.identity, c.part, out, sizeof out);
    EXPECT_EQ(ok, c.want != nullptr) << c.identity;
    if (c.want) EXPECT_STREQ(out, c.want) << c.identity;
  }
  // The 70 characters would fit the 128-byte buffer, so it is not the buffer that refuses them.
  std::string far = "u@" + std::string(70, 'h') + ":1";
  char out[128];
  EXPECT_FALSE(client_identity_part(far.c_str(), 1, out, sizeof out));  // the colon beyond 63 characters
  // A user of 130 characters is longer than the buffer and is refused, not cut; the one-character
  // host behind it is still found.
  std::string late = std::string(130, 'u') + "@h:1";
  EXPECT_FALSE(client_identity_part(late.c_str(), 0, out, sizeof out));
  EXPECT_TRUE(client_identity_part(late.c_str(), 1, out, sizeof out));
}

// profile_all "a,b" profiles exactly the processes whose object names hold a or b; a value
// beginning with "1" or "2" profiles every one.
TEST_F(ClientHostTest, ProfileAllSelectsByObjectName) {
  const char *saved = profile_all;
  struct Case {
    const char *value, *object;
    bool profiled;
  } cases[] = {
      {"tspra,tsprb", "otspra0001", true},  {"tspra,tsprb", "otsprb0001", true},
      {"tspra,tsprb", "otsprc0001", false}, {"10", "otsprc0001", true},
      {"2x", "otsprc0001", true},           {"", "otspra0001", false},
  };
  std::string rec = core_test::kRecord;
  for (const Case &c : cases) {
    // Both the flush state and the variable are cleared before each process is created. Otherwise
    // the "1" set for otspra0001 would still be there when otsprc0001 expects none.
    profile_flush_reset_for_test();
    unsetenv("VDB_ALWAYS_FLUSH");
    profile_all = c.value;
    std::string error;
    ASSERT_TRUE(objasm_write_file("object relno=72\ncode\n  NOP\n  JSR_0P \"exit\"\nend\n",
                                  vm_test::RunInst().ObjectFile(c.object), &error))
        << error;
    // Selection happens at creation, so the flag and the environment are checked before the
    // process has run.
    proc_header *p = create_process(c.object, 1, nullptr, nullptr);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ((p->flags & PF_PROFILE) != 0, c.profiled) << c.value << " " << c.object;
    const char *flush = getenv("VDB_ALWAYS_FLUSH");
    EXPECT_EQ(flush != nullptr && std::string(flush) == "1", c.profiled) << c.value;
    vm_test::AllEnded() = false;
    Run(false);
  }
  profile_all = saved;
  unsetenv("VDB_ALWAYS_FLUSH");
}

// The registered callbacks capture nothing, so they all append to this one list.
std::vector<std::string> &Closed() {
  static std::vector<std::string> c;
  return c;
}

// What the families registered runs at creation and in each destroy phase, in registration order.
TEST_F(ClientHostTest, AnEndingProcessClosesWhatEachFamilyRegistered) {
  bi_register_process_init("test-a",
                           [](proc_header *p) { Closed().push_back("init " + std::to_string(p->pid)); });
  bi_register_process_release(1, "test-files", [](proc_header *p) {
    Closed().push_back(std::string("phase 1 ") + (p->phase == 0 ? "alive" : "?"));
  });
  bi_register_process_release(2, "test-ftp", [](proc_header *p) {
    Closed().push_back(std::string("phase 2 ") + (p->bi_data ? "data" : "?"));
  });
  bi_register_process_release(1, "test-sql", [](proc_header *) { Closed().push_back("phase 1 sql"); });
  // Phase 3 is not accepted: "never" must not turn up among the recorded lines.
  bi_register_process_release(3, "wrong", [](proc_header *) { Closed().push_back("never"); });
  Closed().clear();
  RunRows({{"fsum", {"\"\""}, "0"}});
  vm_process_services.unlink_all();  // the ended process's second phase
  // Four lines: one init, two of phase 1 and one of phase 2. The last comes only with the
  // unlinking above, so the count has to follow it.
  ASSERT_EQ(Closed().size(), 4u) << ::testing::PrintToString(Closed());
  // The pid varies from run to run, so only the word before it is compared.
  EXPECT_EQ(Closed()[0].substr(0, 5), "init ");
  // "phase 1 sql" comes before "phase 2 data" though it was registered later: registration order
  // counts only within a phase.
  EXPECT_EQ(std::vector<std::string>(Closed().begin() + 1, Closed().end()),
            (std::vector<std::string>{"phase 1 alive", "phase 1 sql", "phase 2 data"}));
  // Other families may have entries in phase 1 too, so only names beginning with "test-" are
  // counted: test-files and test-sql.
  int found = 0;
  for (int i = 0; i < bi_process_registry_count(1); ++i)
    found += std::string(bi_process_registry_name(1, i)).rfind("test-", 0) == 0;
  EXPECT_EQ(found, 2);
  // The reset has to come first: it drops the test callbacks, which would otherwise run for later
  // processes, and the install then fills the registry again.
  bi_process_registry_reset_for_test();
  builtins_core_install();  // the families register again
  EXPECT_GE(bi_process_registry_count(2), 1);
}

}  // namespace
