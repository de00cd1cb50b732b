// Roles and role files: names per type, permissions, the walk of al_role_get, the reading of role
// files (header, entries, comments, corrupt lines, line ends, long lines), refused role names and
// the debug lines.
#include <cstdarg>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "base/debug_bits.h"
#include "base/al_log.h"
#include "base/al_log_setup.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/al_role.h"
#include "base/services.h"
#include "base/strm.h"
#include "base/tests/al_settings_fixture.h"
#include "tests/test_util.h"

namespace {

// A temporary installation root for the whole program (the root is cached by the process).
const std::string &Root() {
  // Declared before the flag below, whose initialiser uses it. Being static, the directory lasts
  // until the program ends, for all cases that share the root.
  static ntv_test::TempDir dir;
  // The initialiser of a local static runs once, so the root is set on the first call and stays
  // the same afterwards.
  static bool set = [] {
    setenv("VSE", dir.path().c_str(), 1);
    unsetenv("VSE_REM");
    al_set_vse_dir(dir.path().c_str());
    return true;
  }();
  (void)set;
  return dir.path();
}

// Writes the role file of `name` (kind "db" or "session") under the root.
void WriteRole(const char *kind, const std::string &name, const std::string &text) {
  // Role files are grouped by the first letter of the name, as in db/a/admin. This must match the
  // path that al_role_file_path builds, or the opens below find nothing.
  std::string dir = Root() + "/lib/roles/" + kind + "/" + name.substr(0, 1);
  std::filesystem::create_directories(dir);
  ntv_test::WriteFile(dir + "/" + name, text);
}

// The text members are filled only when rc is 1. has_qualifier keeps a missing qualifier (null
// pointer) apart from an empty one, which a std::string alone cannot do.
struct Entry {
  int rc;
  std::string name, value, qualifier;
  bool has_qualifier;
};

// The array is read only after a result of 1, since otherwise its pointers may be unset. On
// success the caller owns the strings, so they are copied and then released with al_free; the
// qualifier may be null.
Entry Next(int mode) {
  char *e[3];
  Entry out{al_role_file_next(mode, e), "", "", "", false};
  if (out.rc == 1) {
    out.name = e[0];
    out.value = e[1];
    out.has_qualifier = e[2] != nullptr;
    if (e[2]) out.qualifier = e[2];
    for (char *p : e)
      if (p) al_free(p);
  }
  return out;
}

std::string captured;
// Stands in for the role printer and ignores the stream. Text is gathered in `captured`; a single
// call is cut at 511 characters, while the returned count is that of the full text.
int Capture(FILE *, const char *format, ...) {
  char buf[512];
  va_list ap;
  va_start(ap, format);
  int n = vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  captured += buf;
  return n;
}

// Every case starts with no role and no name taken.
class Role : public ::testing::Test {
 protected:
  // Needed for each case because a freed role leaves its name taken, so names would otherwise
  // carry over from one case to the next.
  void SetUp() override { al_role_reset_for_test(); }
};

// al_role_new returns 1 for a new role, -1 for a name already taken in that type, and 0 for a type
// it does not know. On -1 the output pointer is left null here. Table and session roles have
// separate names, so "twice" may exist once in each.
TEST_F(Role, NamesAreUniquePerType) {
  AlRole *a = nullptr, *b = nullptr, *c = nullptr;
  EXPECT_EQ(al_role_new("twice", AL_ROLE_TABLE, &a), 1);
  ASSERT_NE(a, nullptr);
  EXPECT_STREQ(a->name, "twice");
  EXPECT_EQ(a->type, AL_ROLE_TABLE);
  EXPECT_EQ(al_role_new("twice", AL_ROLE_TABLE, &b), -1);
  EXPECT_EQ(b, nullptr);
  EXPECT_EQ(al_role_new("twice", AL_ROLE_SESSION, &c), 1);
  EXPECT_EQ(al_role_init(AL_ROLE_TABLE), 0);  // exists already
  EXPECT_EQ(al_role_new("x", 2, &b), 0);
  al_role_free(a);
  al_role_free(c);
}

TEST_F(Role, FreedNameCannotBeCreatedAgain) {
  AlRole *r = nullptr;
  ASSERT_EQ(al_role_new("gone", AL_ROLE_SESSION, &r), 1);
  al_role_free(r);
  // Freeing takes the role out of the list but leaves the name reserved for its type; the other
  // type is unaffected.
  EXPECT_EQ(al_role_new("gone", AL_ROLE_SESSION, &r), -1);
  EXPECT_EQ(al_role_new("gone", AL_ROLE_TABLE, &r), 1);
  al_role_free(r);
}

TEST_F(Role, Permissions) {
  AlRole *r = nullptr;
  ASSERT_EQ(al_role_new("perms", AL_ROLE_TABLE, &r), 1);
  int v1 = 1, v2 = 2;
  EXPECT_EQ(al_role_add_perm("tab:col", r, &v1), 1);
  // The '*' is stored as an ordinary character. That is why looking up "tab:co" below finds
  // nothing although "tab:*" exists: matching is exact, and a caller wanting the wildcard must ask
  // for it by name.
  EXPECT_EQ(al_role_add_perm("tab:*", r, &v2), 1);
  // A second value for the same name is refused, and the first stays, as the lookup below shows.
  EXPECT_EQ(al_role_add_perm("tab:col", r, &v2), -1);
  // The result is the address of the slot in the table, so writing through it replaces the stored
  // value for later lookups. It is null when the name is absent.
  void **found = al_role_find_perm(r, "tab:col");
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(*found, &v1);
  *found = &v2;  // the address of the stored value
  EXPECT_EQ(*al_role_find_perm(r, "tab:col"), &v2);
  EXPECT_EQ(al_role_find_perm(r, "tab:co"), nullptr);
  al_role_free(r);  // the permissions go with it
}

// A role of the caller's own list is in no type's list and takes no name from it.
TEST_F(Role, CreatedRoleStaysOutOfTheTypesList) {
  AlRole *listed = nullptr;
  ASSERT_EQ(al_role_new("listed", AL_ROLE_TABLE, &listed), 1);
  // Succeeds although the name is taken, because al_role_create neither consults nor changes the
  // list of the type. The caller alone holds the role and must free it.
  AlRole *own = al_role_create("listed", AL_ROLE_TABLE);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->type, AL_ROLE_TABLE);
  EXPECT_EQ(al_role_get(AL_ROLE_TABLE, 1), listed);
  EXPECT_EQ(al_role_get(AL_ROLE_TABLE, 2), nullptr);
  int v = 7;
  EXPECT_EQ(al_role_add_perm("tab:*", own, &v), 1);
  EXPECT_EQ(al_role_find_perm(listed, "tab:*"), nullptr);  // each role its own table
  EXPECT_EQ(*al_role_find_perm(own, "tab:*"), &v);
  al_role_free(own);
  EXPECT_EQ(al_role_get(AL_ROLE_TABLE, 1), listed);
  // The reverse order: a role made by al_role_create first does not stop al_role_new from
  // registering the same name.
  AlRole *fresh = al_role_create("fresh", AL_ROLE_SESSION), *named = nullptr;
  EXPECT_EQ(al_role_new("fresh", AL_ROLE_SESSION, &named), 1);  // the name is still free
  al_role_free(fresh);
  al_role_free(named);
  al_role_free(listed);
  EXPECT_EQ(al_role_create("x", 2), nullptr);
  EXPECT_EQ(al_role_create(nullptr, AL_ROLE_TABLE), nullptr);
}

// The second argument of al_role_get is 1 to start at the oldest role and 2 to continue. The
// position is kept between calls, so a walk has to begin with 1, and null marks its end.
TEST_F(Role, GetWalksInOrderOfCreation) {
  AlRole *r[3];
  const char *names[] = {"g1", "g2", "g3"};
  for (int i = 0; i < 3; i++) ASSERT_EQ(al_role_new(names[i], AL_ROLE_SESSION, &r[i]), 1);
  EXPECT_EQ(al_role_get(AL_ROLE_SESSION, 1), r[0]);
  EXPECT_EQ(al_role_get(AL_ROLE_SESSION, 2), r[1]);
  EXPECT_EQ(al_role_get(AL_ROLE_SESSION, 2), r[2]);
  EXPECT_EQ(al_role_get(AL_ROLE_SESSION, 2), nullptr);
  EXPECT_EQ(al_role_get(AL_ROLE_SESSION, 1), r[0]);
  // Freeing the role returned last keeps the walk on the living ones.
  al_role_free(r[0]);
  // r[0] was the role returned last and is now gone, yet the walk goes on with its successor
  // instead of using the freed role or starting over.
  EXPECT_EQ(al_role_get(AL_ROLE_SESSION, 2), r[1]);
  al_role_free(r[1]);
  EXPECT_EQ(al_role_get(AL_ROLE_SESSION, 2), r[2]);
  al_role_free(r[2]);
  EXPECT_EQ(al_role_get(AL_ROLE_SESSION, 1), nullptr);
}

TEST(RoleFile, PathAndEntries) {
  // The first line is the header, name and description. An entry is two name fields, a value and
  // an optional qualifier, and lines starting with '#' are skipped. The last line has no line feed
  // and must still be read.
  WriteRole("db", "admin",
            "admin:Administrators\n# a comment\ntab:col:1:x:y\n#another\nt2:c2:\nt3:c3:7\nlast:one:9:q");
  char path[AL_ROLE_PATH_MAX];
  ASSERT_EQ(al_role_file_path("admin", path, AL_ROLE_FILE_DB), 1);
  EXPECT_EQ(std::string(path), Root() + "/lib/roles/db/a/admin");
  ASSERT_EQ(al_role_file_path("admin", path, AL_ROLE_FILE_SESSION), 1);
  EXPECT_EQ(std::string(path), Root() + "/lib/roles/session/a/admin");

  ASSERT_EQ(al_role_file_open(AL_ROLE_FILE_DB, "admin"), 1);
  // The open file is state shared by all al_role_file functions, so a second open fails until
  // al_role_file_close.
  EXPECT_EQ(al_role_file_open(AL_ROLE_FILE_DB, "admin"), 0);  // one at a time
  char *desc = nullptr;
  // Compares the name with the header and hands out the description as a copy that the caller
  // frees.
  EXPECT_EQ(al_role_file_find("admin", &desc), 1);
  ASSERT_NE(desc, nullptr);
  EXPECT_STREQ(desc, "Administrators");
  al_free(desc);
  // The header name must match in full: neither a shorter prefix nor a name that includes the ':'
  // is accepted.
  EXPECT_EQ(al_role_file_find("admi", nullptr), 0);
  EXPECT_EQ(al_role_file_find("admin:", nullptr), 0);

  // Mode 1 goes to the first entry after the header, even after the end was reached, and mode 2 to
  // the next; mode 3 is unknown and gives 0. In "tab:col:1:x:y" the first two fields form the
  // name, "1" is the value, and everything after the third ':' is the qualifier. "t2:c2:" has an
  // empty value and no qualifier.
  struct {
    int mode, rc;
    const char *name, *value, *qualifier;
  } want[] = {
      {1, 1, "tab:col", "1", "x:y"}, {2, 1, "t2:c2", "", nullptr},  {2, 1, "t3:c3", "7", nullptr},
      {2, 1, "last:one", "9", "q"},  {2, -1, "", "", nullptr},       {1, 1, "tab:col", "1", "x:y"},
      {3, 0, "", "", nullptr},
  };
  for (auto &w : want) {
    Entry e = Next(w.mode);
    SCOPED_TRACE(w.name);
    EXPECT_EQ(e.rc, w.rc);
    EXPECT_EQ(e.name, w.name);
    EXPECT_EQ(e.value, w.value);
    EXPECT_EQ(e.has_qualifier, w.qualifier != nullptr);
    if (w.qualifier) {
      EXPECT_EQ(e.qualifier, w.qualifier);
    }
  }
  EXPECT_EQ(al_role_file_close(), 1);
  EXPECT_EQ(al_role_file_close(), 0);
  EXPECT_EQ(Next(1).rc, 0);  // nothing open
  EXPECT_EQ(al_role_file_open(AL_ROLE_FILE_DB, "nosuch"), 0);
}

TEST(RoleFile, CorruptEntry) {
  log_set_progname("roletest", 0, 1, 1);
  settings_test::CaptureMessages();
  // "only:one" lacks the ':' that ends the name, so it has no value field and cannot be an entry.
  WriteRole("session", "clerk", "clerk:Clerks\nok:entry:1\nonly:one\n");
  ASSERT_EQ(al_role_file_open(AL_ROLE_FILE_SESSION, "clerk"), 1);
  EXPECT_EQ(Next(1).rc, 1);
  // A corrupt line returns 0, distinct from the -1 at the end of data. Reading can continue after
  // it, as the next call shows.
  EXPECT_EQ(Next(2).rc, 0);
  // The number counts entries after the header: "only:one" is the third line of the file but is
  // reported as 2.
  EXPECT_TRUE(settings_test::Logged("Error while reading role at line 2\nonly:one"));
  EXPECT_EQ(Next(2).rc, -1);
  EXPECT_EQ(al_role_file_close(), 1);
  log_set_message_hook(nullptr);
}

TEST(RoleFile, LineEndsAndLongLines) {
  // Longer than the first buffer of 4096 bytes, so the reader has to grow it in the middle of a
  // line without losing what it has read.
  std::string longq(5000, 'q');
  // CR and LF together end a line and are both removed. In "c:d:2\re:f" the CR has no LF after it,
  // so it stays in the value, which becomes "2\re".
  WriteRole("db", "crlf", "crlf:desc\r\na:b:1\r\nc:d:2\re:f\r\nl:l:3:" + longq + "\n");
  ASSERT_EQ(al_role_file_open(AL_ROLE_FILE_DB, "crlf"), 1);
  char *desc = nullptr;
  EXPECT_EQ(al_role_file_find("crlf", &desc), 1);
  EXPECT_STREQ(desc, "desc");
  al_free(desc);
  Entry e = Next(1);
  EXPECT_EQ(e.value, "1");
  e = Next(2);  // a lone CR stays inside the line
  EXPECT_EQ(e.name, "c:d");
  EXPECT_EQ(e.value, "2\re");
  EXPECT_EQ(e.qualifier, "f");
  e = Next(2);
  EXPECT_EQ(e.rc, 1);
  EXPECT_EQ(e.qualifier, longq);
  EXPECT_EQ(Next(2).rc, -1);
  EXPECT_EQ(al_role_file_close(), 1);
}

TEST(RoleFile, LineBufferGrowsAndReads) {
  EXPECT_EQ(al_linebuf_grown(0), 4096);
  EXPECT_EQ(al_linebuf_grown(4096), 5358);
  // A memory stream cannot take a byte back: the byte after a lone CR is kept all the same. (Its
  // end of data counts as a stream error, so its last line ends with a line feed here.)
  std::string text = std::string(4100, 'x') + "\nab\rc\r\n\r\rz\n";
  STRM *s = smemopen(text.data(), int32_t(text.size()), "r");
  ASSERT_NE(s, nullptr);
  // An all-zero buffer is the valid starting state; the first read allocates its memory.
  AlLineBuffer lb = {0, 0, nullptr};
  ASSERT_EQ(al_linebuf_read(&lb, s), 0);
  // The length leaves out the line feed. 4100 characters do not fit in 4096, so the capacity takes
  // one step to 5358.
  EXPECT_EQ(lb.length, 4100);
  EXPECT_EQ(lb.capacity, 5358);
  EXPECT_EQ(std::string(lb.bytes), std::string(4100, 'x'));
  ASSERT_EQ(al_linebuf_read(&lb, s), 0);
  EXPECT_STREQ(lb.bytes, "ab\rc");
  // After the first CR the reader looks at the next byte, finds another CR, and must treat that
  // one as a possible line end in turn. Neither is followed by LF, so both are kept.
  ASSERT_EQ(al_linebuf_read(&lb, s), 0);
  EXPECT_STREQ(lb.bytes, "\r\rz");
  EXPECT_EQ(al_linebuf_read(&lb, s), -1);
  sclose(s);
  // The buffer belongs to the caller, not to the stream, so it is freed separately and can outlive
  // the close.
  al_linebuf_free(&lb);
}

TEST(RoleFile, HeaderMismatch) {
  WriteRole("db", "boss", "bossy:Not me\n");
  WriteRole("db", "bare", "bare\nx:y:1\n");
  ASSERT_EQ(al_role_file_open(AL_ROLE_FILE_DB, "boss"), 1);
  char *desc = nullptr;
  // The description is handed out even when the name does not match, so the caller must free it
  // after a result of 0 too.
  EXPECT_EQ(al_role_file_find("boss", &desc), 0);
  EXPECT_STREQ(desc, "Not me");
  al_free(desc);
  EXPECT_EQ(al_role_file_close(), 1);
  ASSERT_EQ(al_role_file_open(AL_ROLE_FILE_DB, "bare"), 1);
  // desc still holds the pointer freed above. The function has to overwrite it with null for a
  // header without ':', which the next check confirms.
  EXPECT_EQ(al_role_file_find("bare", &desc), 1);  // no ':' : no description
  EXPECT_EQ(desc, nullptr);
  EXPECT_EQ(al_role_file_close(), 1);
  // A header that names included roles: the whole list after the first ':' comes back.
  WriteRole("db", "chief", "chief:clerk:viewer\n");
  ASSERT_EQ(al_role_file_open(AL_ROLE_FILE_DB, "chief"), 1);
  EXPECT_EQ(al_role_file_find("chief", &desc), 1);
  EXPECT_STREQ(desc, "clerk:viewer");
  al_free(desc);
  EXPECT_EQ(al_role_file_close(), 1);
  WriteRole("db", "empty", "");
  // An empty file can be opened, but it has no header to match. Reading the first entry then gives
  // 0, not the -1 that follows the last entry of a proper file.
  ASSERT_EQ(al_role_file_open(AL_ROLE_FILE_DB, "empty"), 1);
  EXPECT_EQ(al_role_file_find("empty", nullptr), 0);
  EXPECT_EQ(Next(1).rc, 0);
  EXPECT_EQ(al_role_file_close(), 1);
}

TEST(RoleFile, RefusedNames) {
  WriteRole("db", "x", "x:escaped\n");  // what "../x" and friends would reach
  std::string too_long(300, 'n');
  const char *refused[] = {"../x", "a/b", "a\\b", "", "..", "x;y", "${HOME}", "h!x", too_long.c_str()};
  for (const char *name : refused) {
    SCOPED_TRACE(name);
    char path[AL_ROLE_PATH_MAX];
    // Filled with a visible character first, so that the zero found at path[0] proves the function
    // cleared it on refusal.
    std::memset(path, 'z', sizeof path);
    EXPECT_EQ(al_role_file_path(name, path, AL_ROLE_FILE_DB), 0);
    EXPECT_EQ(path[0], 0);
    // Opening applies the same refusal as building the path.
    EXPECT_EQ(al_role_file_open(AL_ROLE_FILE_DB, name), 0);
  }
  EXPECT_EQ(al_role_file_open(AL_ROLE_FILE_DB, nullptr), 0);
  // A buffer too small for the path is left empty; nothing is written beyond it.
  char small[20];
  std::memset(small, 'z', sizeof small);
  // The limit passed is 10 although the array has 20 bytes, so small[10] is the first byte beyond
  // it and shows whether anything was written there.
  EXPECT_EQ(al_role_file_path("admin", small, AL_ROLE_FILE_DB, 10), 0);
  EXPECT_EQ(small[0], 0);
  EXPECT_EQ(small[10], 'z');
}

TEST_F(Role, DebugLines) {
  WriteRole("db", "dbg", "dbg:D\n#c\np:q:1\n");
  // The printer and the debug flags are global to the process. Both are put back before the end so
  // that other cases do not print into `captured`.
  AlRolePrinter old = al_role_set_printer(Capture);
  vsh_debug_flags |= DBG_AMS;
  captured.clear();
  AlRole *r = nullptr;
  ASSERT_EQ(al_role_new("dbgrole", AL_ROLE_TABLE, &r), 1);
  int v = 0;
  al_role_add_perm("tab:col", r, &v);
  al_role_find_perm(r, "tab:col");
  al_role_find_perm(r, "none");
  ASSERT_EQ(al_role_get(AL_ROLE_TABLE, 1), r);
  al_role_print_all(AL_ROLE_TABLE);
  ASSERT_EQ(al_role_file_open(AL_ROLE_FILE_DB, "dbg"), 1);
  EXPECT_EQ(Next(1).rc, 1);
  EXPECT_EQ(al_role_file_close(), 1);
  al_role_free(r);
  // With the bit cleared, creating and freeing "quiet" leaves no lines. The two direct calls to
  // al_role_trace_line still print, as it does not look at the flags.
  vsh_debug_flags &= ~DBG_AMS;
  al_role_new("quiet", AL_ROLE_TABLE, &r);
  al_role_trace_line(r, "Look for Perm", "t:*");  // whatever the flags
  al_role_trace_line(r, "Get Role", nullptr);
  al_role_free(r);
  al_role_set_printer(old);
  EXPECT_EQ(captured,
            "ROLE: role name dbgrole    type Table  : New Role          :   \n"
            "ROLE: role name dbgrole    type Table  : Add Perm for Role : 'tab:col'\n"
            "ROLE: role name dbgrole    type Table  : Look for Perm     : 'tab:col'\n"
            "PERM: tab:col                                       for    : 'dbgrole'\n"
            "ROLE: role name dbgrole    type Table  : Look for Perm     : 'none'\n"
            "ROLE: role name dbgrole    type Table  : Get Role          :   \n"
            "---------- Printing Roles type 1 ---------\n"
            "\tdbgrole\n"
            "---------- Printing Roles done -----------\n"
            "LINE: read role entry line no          :     1             : 'dbg:D'\n"
            "LINE: read role entry line no          :     1             : '#c'\n"
            "LINE: read role entry line no          :     1             : 'p:q:1'\n"
            "ROLE: role name dbgrole    type Table  : Free Role         :   \n"
            "ROLE: role name quiet      type Table  : Look for Perm     : 't:*'\n"
            "ROLE: role name quiet      type Table  : Get Role          :   \n");
}

}  // namespace
