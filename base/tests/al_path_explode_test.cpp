// Logical file names on the sample installation: contexts, every kind's path, the order of the
// definition keys, company directories ('#'), "__SKIPDIR__", DYN_PATH_ELEMS, hosts and the
// messages of a resolution that finds nothing.
#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/al_path.h"
#include "base/tests/al_settings_fixture.h"

namespace {

using settings_test::CaptureMessages;
using settings_test::Logged;
using settings_test::Messages;

// Runs a test against the sample installation with company 5 and a captured message log. VSE_REM
// and DYN_PATH_ELEMS are unset so that a value from the shell or an earlier test cannot add hosts
// or directories to the expected lists. The 005 in the table and audit paths below comes from
// VSE_COMPNR.
class ExplodeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VSE", settings_test::SharedTree().vse().c_str(), 1);
    setenv("NTV_REGISTRY", settings_test::SharedTree().scratch("registry").c_str(), 1);
    setenv("VSE_COMPNR", "5", 1);
    unsetenv("VSE_REM");
    unsetenv("DYN_PATH_ELEMS");
    CaptureMessages();
  }
  void TearDown() override { log_set_message_hook(nullptr); }
};

// Every candidate of a name, as an opener that fails each one would see them.
std::vector<std::string> candidates(const std::string &name, int fail_errno = ENOENT) {
  ExplodeState st;
  // The sequence keeps its place in st between calls, and a zeroed struct means the start.
  std::memset(&st, 0, sizeof st);
  std::vector<std::string> out;
  char cand[256];
  // An error left by earlier code could otherwise be reported as the failure of a candidate.
  errno = 0;
  while (_explode_fname(cand, name.c_str(), "sopen", 0, &st)) {
    out.push_back(cand);
    EXPECT_STREQ(st.path, cand);
    // Stands for the failed open of this candidate. The next call sees it: EIO leads to an "Error
    // during" message, ENOENT does not.
    errno = fail_errno;
  }
  return out;
}

// The marker text makes a missing candidate show up as a plain mismatch; indexing the empty vector
// would be undefined.
std::string first(const std::string &name) {
  auto c = candidates(name);
  return c.empty() ? "<none>" : c[0];
}

using List = std::vector<std::string>;

// The directory after /d tells which definition line was taken. The rest of the path comes from
// the name: otdsls4109 gives the directory otdsls, and the file osls4109 is the name without its
// second and third characters.
TEST_F(ExplodeTest, DefinitionKeyOrder) {
  struct Case {
    const char *name;
    const char *path;
  } cases[] = {
      {"F_OBJ:otdsls4101", "/d/userfull/otdsls/osls4101"},  // the user's own line wins
      {"F_SRC:otdsls4109", "/d/six/otdsls/osls4109"},
      {"F_SRC:otdxx", "/d/three/otdxx/oxx"},
      {"F_SRC:ptdsls1", "/d/q5/ptdsls/psls1"},
      {"F_SRC:ptdxx", "/d/q2/ptdxx/pxx"},
      {"F_SRC:oabc", "/d/one/oabc/oc"},
      {"F_SRC:zzz", "/d/star/zzz/z"},
  };
  for (const Case &c : cases) EXPECT_EQ(first(std::string("{package=pk}") + c.name), c.path) << c.name;
}

// A table name gets a 't' in front before it is split: tccom001 becomes ttccom001, so the
// directory is ttccom and the file tcom001, followed by the company as 005. Audit files do the
// same with 'a' and add .inf. A company of -1 falls back to VSE_COMPNR.
TEST_F(ExplodeTest, PathOfEveryKind) {
  struct Case {
    const char *name;
    const char *path;
  } cases[] = {
      {"F_OBJ:rtdsls4101x", "/d/userfull/otdslsx/osls4101x"},
      {"F_OBJ:rtdsls4101x.dbg", "/d/userfull/otdslsx/osls4101x.dbg"},
      {"F_FORM:tdsls4101m000", "/forms/tdsls42/tls4101m0002"},     // the current language
      {"F_MENU:tdsls4101m0001234", "/forms/tdsls44/tls4101m0001234"},  // 16 characters: its own variant
      {"F_VRDD:tdslsxyz", "/forms/tdslsx/tdslsxyz"},
      {"F_ADDF:baddf", "/addf/baddf/bdf"},
      {"F_TABL:tccom001", "/tab/five/ttccom/tcom001005"},
      {"F_TABL:xtccom001", "/tab/five/ttccom/tcom001005"},  // 9 characters lose the first
      {"{cnum=6}F_TABL:tccom001", "/tab/any/ttccom/tcom001006"},
      {"{cnum=6}F_TABL:ttxyz001", "/tab/star/tttxyz/txyz001006"},
      {"{cnum=-1}F_TABL:tccom001", "/tab/five/ttccom/tcom001005"},
      {"F_AUD:tccom001", "/aud/005/atccom/acom001005.inf"},
      {"F_OBJ:/x/y", "/x/y"},
  };
  for (const Case &c : cases) EXPECT_EQ(first(std::string("{package=pk}") + c.name), c.path) << c.name;
  EXPECT_EQ(candidates("{package=pk}F_OBJ:xabc"), List{});  // objects must begin with 'o' (or 'r')
  EXPECT_EQ(candidates("{package=pk}F_ADDF:xabc"), List{});
}

TEST_F(ExplodeTest, CompanyDirectoriesAndSkippedEntries) {
  // With a company the '#' becomes its three digits, here 007; the source name below has none and
  // keeps the '#'. Both lists are compared whole, so an entry that should be skipped would show as
  // an extra candidate.
  EXPECT_EQ(candidates("{cnum=7}F_TABL:tccom001"),
            (List{"/a/007/ttccom/tcom001007", "C:/b/ttccom/tcom001007", "/c/ttccom/tcom001007"}));
  EXPECT_EQ(candidates("{package=pk}F_SRC:oiter"), (List{"/a/#/oiter/oer", "C:/b/oiter/oer", "/c/oiter/oer"}));
}

TEST_F(ExplodeTest, DynPathElements) {
  setenv("DYN_PATH_ELEMS", "/e1:/e2", 1);
  // The elements take the place of one entry in the middle of the list, so /pre stays before them
  // and /post after them.
  EXPECT_EQ(candidates("{package=pk}F_SRC:odyn"),
            (List{"/pre/odyn/on", "/e1/lib/odyn/on", "/e2/lib/odyn/on", "/post/odyn/on"}));
  setenv("DYN_PATH_ELEMS", "/e3", 1);  // a changed value is expanded anew
  EXPECT_EQ(candidates("{package=pk}F_SRC:odyn"), (List{"/pre/odyn/on", "/e3/lib/odyn/on", "/post/odyn/on"}));
  unsetenv("DYN_PATH_ELEMS");
  EXPECT_EQ(candidates("{package=pk}F_SRC:odyn"), (List{"/pre/odyn/on", "/post/odyn/on"}));
  // Static, so that the lambda can read it without a capture. The variable is unset by now, so /p1
  // can come only from the provider.
  static const char *provided = "/p1";
  al_set_dyn_path_provider([] { return provided; });
  EXPECT_EQ(candidates("{package=pk}F_SRC:odyn"), (List{"/pre/odyn/on", "/p1/lib/odyn/on", "/post/odyn/on"}));
  // The provider outlives the test unless it is removed, and would add /p1 to later lists.
  al_set_dyn_path_provider(nullptr);
}

TEST_F(ExplodeTest, HostsAndAlternatives) {
  // The host found in the definitions is put before the whole name, prefix included, which is left
  // unresolved for that host.
  EXPECT_EQ(candidates("{package=pk}F_OBJ:ohost1"), List{"remhost!{package=pk}F_OBJ:ohost1"});
  EXPECT_EQ(candidates("far!F_OBJ:oabc"), List{"far!F_OBJ:oabc"});
  std::string vse = settings_test::SharedTree().vse();
  // VSE_REM is unset, so the second alternative cannot be expanded and is passed over.
  EXPECT_EQ(candidates("${VSE}/lib/x;${VSE_REM}!${VSE}/lib/x"), List{vse + "/lib/x"});
  setenv("VSE_REM", "remhost", 1);
  // Only the host part is expanded here; the ${VSE} behind the '!' stays as text.
  EXPECT_EQ(candidates("${VSE}/lib/x;${VSE_REM}!${VSE}/lib/x"), (List{vse + "/lib/x", "remhost!${VSE}/lib/x"}));
  // Blanks at the end of an alternative are dropped, and the empty one after the last ';' gives no
  // candidate.
  EXPECT_EQ(candidates("{package=pk}F_SRC:oabc;/plain  ;"), (List{"/d/one/oabc/oc", "/plain"}));
}

TEST_F(ExplodeTest, FoundEndsTheSequence) {
  ExplodeState st;
  std::memset(&st, 0, sizeof st);
  char cand[256];
  ASSERT_EQ(_explode_fname(cand, "{package=pk}F_SRC:oiter", "sopen", 0, &st), 1);
  // Passing 1 reports the last candidate as opened: the call returns 0 although two more
  // directories are left, and logs nothing.
  EXPECT_EQ(_explode_fname(cand, "{package=pk}F_SRC:oiter", "sopen", 1, &st), 0);
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ExplodeTest, MessagesWhenNothingIsFound) {
  candidates("{package=pk}F_OBJ:xabc");
  EXPECT_TRUE(Logged("\nNo definition in definition file for sopen({package=pk}F_OBJ:xabc, "));
  CaptureMessages();
  candidates("{nolog}{package=pk}F_OBJ:xabc");
  candidates("{nofdlog}{package=pk}F_OBJ:xabc");
  // Even a real error such as EIO stays silent under {nolog}.
  candidates("{nolog}{cnum=5}F_TABL:ccom001", EIO);
  EXPECT_TRUE(Messages().empty());
  candidates("/no/such/file", EIO);
  EXPECT_TRUE(Logged("\nError during sopen(/no/such/file, /no/such/file)"));
  CaptureMessages();
  candidates("{nosyslog}/no/such/file", EIO);
  candidates("/no/such/file", ENOENT);  // not found is no error, and no kind was asked for
  EXPECT_TRUE(Messages().empty());
}

TEST_F(ExplodeTest, MissingDefinitionFile) {
  EXPECT_EQ(candidates("{package=nopk}F_OBJ:oabc"), List{});
  // Error 2 is ENOENT. The package name is the last part of the definition file's name.
  EXPECT_TRUE(Logged("Can not open 'lib/fd6.2.nopk' error 2")) << (Messages().empty() ? "" : Messages()[0]);
  CaptureMessages();
  EXPECT_EQ(candidates("{package=nopk2}F_OBJ:/a/b"), List{"/a/b"});  // a path needs no definitions
  EXPECT_FALSE(Logged("Can not open"));
}

TEST_F(ExplodeTest, TableAndAudit) {
  char out[256];
  ASSERT_EQ(explode_table("tccom001", out), 1);
  EXPECT_STREQ(out, "/tab/five/ttccom/tcom001005");
  ASSERT_EQ(explode_audit(7, "tccom001", out), 1);
  EXPECT_STREQ(out, "/aud/007/atccom/acom001007.inf");
  char small[30];  // one byte short
  // The path has 30 characters and needs 31 bytes with its zero. A buffer of 30 gets an empty
  // string, not a cut path.
  EXPECT_EQ(explode_audit_n(7, "tccom001", small, sizeof small), 0);
  EXPECT_STREQ(small, "");
  char exact[31];
  ASSERT_EQ(explode_audit_n(7, "tccom001", exact, sizeof exact), 1);
  EXPECT_STREQ(exact, "/aud/007/atccom/acom001007.inf");
}

}  // namespace
