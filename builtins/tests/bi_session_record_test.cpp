// Session records from ttadv999 on the SQLite driver: the reader, rows joined, the variants of
// configuration groups, the "|" fields and their faults, the default of objects and reports, and
// the rdi.session built-ins of a process that started its session.
#include <cstdarg>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/al_role.h"
#include "base/al_user.h"
#include "base/services.h"
#include "builtins/bi_roles.h"
#include "builtins/bi_session_record.h"
#include "builtins/builtins_seam.h"
#include "builtins/tests/db_fixture.h"
#include "builtins/tests/text_fixture.h"
#include "dbc/dd.h"
#include "dbc/vdb_actions.h"
#include "builtins/tests/log_blocks.h"
#include "vm/vm_resources.h"
#include "vm/vm_sched.h"

namespace {

using text_test::Call;

// Fills ttadv999 through the database layer and checks what comes back at each stage: the raw
// reader, the joined text of a program, its split into fields, and the record a process holds.
// Rows describes and creates the table, so a test that does not call it works without one. Kept
// records, loaded roles, the role printer and the log catcher are state shared beyond one test,
// which the fixture and the tests drop or put back. The built-ins in the last test need a record
// loaded into the running process first.
const char kAdv999[] =
    "domain ttkey30 s clen=30\n"
    "domain ttrest s clen=200\n"
    "domain ttcount l\n"
    "table ttadv999\n"
    "  column key domain=ttkey30\n"
    "  column rest domain=ttrest\n"
    "  column Refcntd domain=ttcount\n"
    "  column Refcntu domain=ttcount\n"
    "  key 1 parts=key\n";

class SessionRecordTest : public db_test::DbTest {
 protected:
  void SetUp() override {
    DbTest::SetUp();
    SetUpLayer();
    forget_session_records();
    log_ = std::make_unique<bi_test::LogBlocks>();
  }
  void TearDown() override {
    log_.reset();
    forget_session_records();
    DbTest::TearDown();
  }
  // Writes the rows (key, mark, text) into ttadv999.
  void Rows(const std::vector<std::vector<std::string>> &rows) {
    // The order matters: the dictionary has to know the table before it is opened by name, and the
    // table is created through the open handle before the first insert.
    dd_test::Describe(kAdv999);
    int32_t t = vdb_start_session("fill");
    ASSERT_GT(t, 0);
    vdb_table *h = nullptr;
    ASSERT_EQ(vdb_open(nullptr, &h, "ttadv999", 0, 0, t), 0) << vdb_errno;
    int32_t none = 0;
    vdb_table_action(&none, 0, h, TBL_CREATE_TABLE);
    for (const auto &r : rows) {
      unsigned char *row = vdb_row_buffer(h, 0);
      ASSERT_NE(row, nullptr);
      // Clears the whole row, so that the two count columns, which the text below does not reach,
      // are zero.
      std::memset(row, 0, size_t(get_dd_table("ttadv999")->int_len));
      char text[231];
      // Key 30, mark 1 and text 199 make 230 bytes: the key column, then the 200 of rest with the
      // mark as its first byte. Short values are padded with blanks and long ones cut. The 231st
      // byte holds the terminating null, which is not copied into the row.
      std::snprintf(text, sizeof text, "%-30.30s%-1.1s%-199.199s", r[0].c_str(), r[1].c_str(), r[2].c_str());
      std::memcpy(row, text, 230);
      ASSERT_EQ(vdb_row_action(h, 0, 0, DB_INSERT), 0) << vdb_errno << log_->text();
    }
    ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, t), 0) << vdb_errno;
    vdb_close(h);
  }
  // The blocks meant for the log file (their flags name the file alone).
  std::unique_ptr<bi_test::LogBlocks> log_;

  static std::string ProgramKey(const char *code) {
    char k[40];
    // The widths 8 + 4 + 13 + 3 give 28 characters; the caller adds a two-digit row number such as
    // "01" to fill the 30 of the key.
    std::snprintf(k, sizeof k, "%-8.8sprog%-13.13s   ", al_package_comb(), code);
    return k;
  }
};

TEST_F(SessionRecordTest, WithoutTheTablesDictionaryTheReaderGives513) {
  const char *rest = nullptr;
  int32_t n = 0;
  // Rows was not called, so the dictionary has no ttadv999; rest must keep the null it came with.
  EXPECT_EQ(dev_table_read(TTADV999_FIND, &rest, &n, "%s", "x"), 513);
  EXPECT_TRUE(vm_test::Said("Can't open dd_table of ttadv999")) << ::testing::PrintToString(vm_test::Messages());
  EXPECT_EQ(rest, nullptr);
}

TEST_F(SessionRecordTest, RowsJoinedVariantsByGroupAndFields) {
  // The two halves are cut inside a number: "10" ends the first and "00" starts the second, so a
  // wrong join would spoil the 1000 of the first form.
  std::string record1 = "otdsls0101:otdsls0102|12|tdsls040|7|9|0102|fdsls0101m000  10";
  std::string record2 = "00fdsls0102m000  20||01a+02bcdefghijklmnopq|03x|tdsls040.item    1";
  // The mark "1" says that another row follows and "0" that the text ends here, so the rows 01, 02
  // and 03 of the first program make one record.
  Rows({{"        modutdsls", "0", "module"},
        {ProgramKey("tdsls0101m000") + "01", "1", "otdsls0100|10|t|||||||{grp1}" + record1},
        {ProgramKey("tdsls0101m000") + "02", "1", record2.substr(0, 10)},
        {ProgramKey("tdsls0101m000") + "03", "0", record2.substr(10) + "{grp2}ogrp2||||||||||"},
        {ProgramKey("tdsls0101m001") + "01", "0", "one|two|three"}});
  std::string text;
  ASSERT_TRUE(session_record_text("tdsls0101m000", &text)) << log_->text();
  // The blanks that filled each row up to 199 characters are gone, or they would stand between the
  // joined parts.
  EXPECT_EQ(text, "otdsls0100|10|t|||||||{grp1}" + record1 + record2 + "{grp2}ogrp2||||||||||");
  // The groups are tried in turn: "other" has no heading in the text, so "grp2" is taken.
  EXPECT_EQ(session_record_variant(text, "other:grp2"), "ogrp2||||||||||");
  EXPECT_EQ(session_record_variant(text, "grp1"), record1 + record2);
  {
    ntv_test::SavedEnv group("VESK_SCM_GRP", "grp2");
    // Without a list the groups come from the environment variable.
    EXPECT_EQ(session_record_variant(text, nullptr), "ogrp2||||||||||");
  }
  // When no group matches, the text before the first heading is the answer.
  EXPECT_EQ(session_record_variant(text, "nothing"), "otdsls0100|10|t|||||||");
  SessionRecord r;
  ASSERT_EQ(split_session_record(session_record_variant(text, "grp1"), &r), 0);
  EXPECT_EQ(r.object, "otdsls0101");
  // The second field, "12", holds two values: the kind '1' and the number 2.
  EXPECT_EQ(r.start_kind, '1');
  EXPECT_EQ(r.start_number, 2);
  EXPECT_EQ(r.field[2], "tdsls040");
  EXPECT_EQ(r.number4, 7);
  EXPECT_EQ(r.number5, 9);
  EXPECT_EQ(r.field[6], "fdsls0101m000  1000fdsls0102m000  20");
  // No program record: the default; a record with fewer than ten fields is corrupt.
  EXPECT_TRUE(session_record_text("tdsls0101m999", &text));
  // The module row of tdsls exists, but its text "module" is not used in place of the absent
  // program record.
  EXPECT_EQ(text, "");
  EXPECT_EQ(load_session_record(nullptr, "tdsls0101m999"), 0);
  EXPECT_EQ(load_session_record(nullptr, "tdsls0101m001"), 1);
  EXPECT_TRUE(log_->holds("Corrupted session record[4] in table adv999:\nstart_buf:one|two|three"))
      << log_->text();
  // 31 bars make 32 fields, which is too many. The message of the split itself has no number in
  // brackets, unlike that of the load above.
  std::string many(31, '|');
  EXPECT_EQ(split_session_record(many, &r), 1);
  EXPECT_TRUE(log_->holds("Corrupted session record in table adv999:\n"));
  // Nine bars give the ten fields needed, so it is the form name in field 6 that fails the record.
  EXPECT_EQ(split_session_record("||||||f12345|||", &r), 1);
  EXPECT_TRUE(log_->holds("Formname is to short; [f12345]"));
}

TEST_F(SessionRecordTest, ObjectsAndReportsTakeTheDefaultAndARefusedSessionGivesOne) {
  SessionRecord r;
  // Bars alone make a valid record whose fields are all empty.
  ASSERT_EQ(split_session_record("||||||||||||||||||", &r), 0);
  for (const std::string &f : r.field) EXPECT_EQ(f, "");
  EXPECT_EQ(load_session_record(nullptr, ""), -1);
  EXPECT_EQ(load_session_record(nullptr, "otdsls0101"), 0);  // no table needed
  EXPECT_EQ(load_session_record(nullptr, "rtdsls0101"), 0);
  char saved = al_user_env().usertype;
  al_user_env().usertype = 'U';
  // With the roles forgotten and none loaded, a normal user has no permission for the session. The
  // result is 1 although this test made no table.
  session_roles_reset_for_test();
  EXPECT_EQ(load_session_record(nullptr, "tdsls0101m000"), 1);  // no role gives the session
  al_user_env().usertype = saved;
}

std::string &RoleTrace() {
  static std::string t;
  return t;
}

// Takes the place of the role printer and ignores the stream. A line over 511 characters is cut in
// the trace, while the returned count is that of the full line.
int TraceInto(FILE *, const char *format, ...) {
  char line[512];
  va_list ap;
  va_start(ap, format);
  int n = std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  RoleTrace() += line;
  return n;
}

int ProcessCount() {
  int n = 0;
  for (proc_header *p = first_process(); p; p = next_process(p)) n++;
  return n;
}

// A process that starts a session takes its record when it is created: a session the user's
// roles do not give, or one whose record is corrupt, leaves no process; a super user, a user
// with the session's role and an object name start.
TEST_F(SessionRecordTest, AProcessStartingASessionTheRolesRefuseIsNotCreated) {
  // The first record has enough fields, with the form in field 6; the second stops after two
  // fields and is therefore corrupt.
  Rows({{ProgramKey("mtsmen000001") + "01", "0", "otsmsh0001|10|||||tsmen0001000  1000||||"},
        {ProgramKey("mtsmen000002") + "01", "0", "otsmsh0001|10"}});
  std::string error;
  ASSERT_TRUE(objasm_write_file(text_test::Program({}), vm_test::RunInst().ObjectFile("otsmsh0001"), &error)) << error;
  ntv_test::Saved<const char *> menu_shell(three_gl_menu_shell, "otsmsh0001");
  vm_builtins.start_session = start_session;
  std::filesystem::remove_all(vm_test::RunInst().root.file("lib/roles"));
  for (const char *role : {"clerk", "other"}) {
    std::string dir = vm_test::RunInst().root.file(std::string("lib/roles/session/") + role[0]);
    std::filesystem::create_directories(dir);
    // A role file lies in a directory named by its first letter and starts with its own name.
    // "clerk" covers the sessions that begin with mtsme all day in every company; "other" covers
    // nothing used here.
    ntv_test::WriteFile(dir + "/" + role, std::string(role) + (role[0] == 'c' ? "\nmtsme:*:1:00002400\n" : "\nzzzzz:*:1:00002400\n"));
  }
  AlUserEnv &u = al_user_env();
  ntv_test::Saved<char> type(u.usertype, 'U');
  ntv_test::Saved<char *> roles(u.roles, nullptr);
  ntv_test::Saved<uint32_t> flags(vsh_debug_flags, vsh_debug_flags | 0x20000000);  // the roles trace
  AlRolePrinter printer = al_role_set_printer(TraceInto);
  // Declared outside the loop because u.roles points into it while the roles are loaded and the
  // process is made.
  std::string list;
  struct {
    char type;
    const char *roles, *name;
    bool starts;
  } cases[] = {
      {'S', "", "mtsmen000001", true},          {'U', "clerk", "mtsmen000001", true},
      {'U', "other", "mtsmen000001", false},    {'U', "other", "otsmsh0001", true},  // an object: no session
      {'S', "", "mtsmen000002", false},         // a corrupt record
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.roles) + " " + c.name);
    // Each case starts without the roles of the one before. The empty list loads for type 'S'
    // alone, since a super user needs no role file.
    session_roles_reset_for_test();
    u.usertype = c.type;
    list = c.roles;
    u.roles = list.data();
    ASSERT_NE(load_session_roles(), 0) << log_->text();
    RoleTrace().clear();
    int before = ProcessCount();
    vm_test::AllEnded() = false;
    proc_header *p = create_process(c.name, 1, nullptr, nullptr);
    EXPECT_EQ(p != nullptr, c.starts);
    // The count shows that a refused start leaves nothing in the process list, which a null result
    // alone would not prove.
    EXPECT_EQ(ProcessCount(), before + (c.starts ? 1 : 0));
    bool asked = RoleTrace().find("PERM: permission_for_session") != std::string::npos;
    // The trace is the evidence that the roles were consulted: for a session name under type 'U',
    // but not for an object name or a super user.
    EXPECT_EQ(asked, c.name[0] == 'm' && c.type != 'S') << RoleTrace();  // a super user is not asked
    // A refused case has no process, so there is no p to look into and nothing to run.
    if (!c.starts) continue;
    if (c.name[0] == 'm') EXPECT_STREQ(p->session, c.name);  // the code stays as the creation made it
    if (c.type == 'S') {  // the record read when the process was made (ttadv999's rows need no roles)
      const SessionRecord *r = process_session_record(p);
      ASSERT_NE(r, nullptr);
      EXPECT_EQ(r->field[6], "tsmen0001000  1000");
    }
    Run();
  }
  EXPECT_TRUE(log_->holds("Corrupted session record[3] in table adv999:\nstart_buf:otsmsh0001|10")) << log_->text();
  al_role_set_printer(printer);
  // SetUp does not reset the roles, so those of the last case would otherwise stay loaded for the
  // next test.
  session_roles_reset_for_test();
}

TEST_F(SessionRecordTest, TheRdiSessionBuiltinsReadTheProcesssRecord) {
  // Table and form names stand here without their first letter: the built-ins give "dsls040" as
  // tdsls040 and "dsls0102m000" as fdsls0102m000. Key parts are pairs of two digits, so "01020304"
  // holds key 1 (1, 2) and key 2 (3, 4).
  Rows({{ProgramKey("tdsls0101m000") + "01", "0",
         "otdsls0101:otdsls0102 |12|dsls040|7|9|01020304|dsls0101m000  1000dsls0102m000  2000|"
         "01abcdefghijklmnopqrstuvwxyzAB+02xyz|03x|tdsls040.item    1tdsls040.qty     2"}});
  bi_session_record_install();
  builtin_install(text_test::kRecord, text_test::Record);
  // The stand-in of the VM's session start: the record of the session for the running process.
  builtin_install(text_test::kFeed, [](int) {
    // Loads the record into the process that is running, so this call has to come first in the
    // list; 0 means success.
    result_lval(load_session_record(cur_proc, "tdsls0101m000"));
    return BI_DONE;
  });
  // The forms runtime's descriptions: the second form was read and has one.
  vm_ui.form_description = [](proc_header *, int32_t n, const char *name) -> const char * {
    // Form 1 gets null, which the program sees as an empty description.
    return n == 2 && std::string(name) == "fdsls0102m000" ? "Sales order" : nullptr;
  };
  text_test::Lines().clear();
  // Each expected line is the result followed by the variables after the call. A number out of
  // range gives 0 and leaves the variables alone, so those lines repeat the values of the call
  // before and depend on the order. Subject text comes in pieces of 14 characters: the 28 from "a"
  // to "B" make two, and piece 2 starts at "o".
  std::vector<Call> calls = {
      {text_test::kFeed, {}, "0"},
      {"rdi.session.info", {"@t:S10", "@n4", "@keys", "@forms", "@texts", "@dlls", "@main", "@kind:S2", "@num"},
       "1|tdsls040|7|2|2|2|2|1|1|2"},
      {"rdi.session.subject.info", {"1", "1", "@c"}, "1|2"},
      {"rdi.session.subject.info", {"1", "3", "@c"}, "0|2"},
      {"rdi.session.subject", {"1", "1", "2", "@s:S20"}, "1|opqrstuvwxyzAB"},
      {"rdi.session.subject", {"1", "1", "3", "@s:S20"}, "0|opqrstuvwxyzAB"},
      {"rdi.session.key", {"2", "@a", "@b"}, "1|3|4"},
      {"rdi.session.key", {"3", "@a", "@b"}, "0|3|4"},
      {"rdi.session.form", {"2", "@f:S20", "@x:S20"}, "1|fdsls0102m000|Sales order"},
      {"rdi.session.form", {"1", "@f:S20", "@x:S20"}, "1|fdsls0101m000|"},
      {"rdi.session.form", {"3", "@f:S20", "@x:S20"}, "0|fdsls0101m000|"},
      {"rdi.session.dlls", {"2", "@d:S20"}, "1|otdsls0102"},
      {"rdi.session.dlls", {"3", "@d:S20"}, "0|otdsls0102"},
      {"rdi.session.textfield", {"2", "@tf:S20", "@tk"}, "1|tdsls040.qty|2"},
  };
  RunText(text_test::Program(calls), "otsses0001");
  // Stops the test when the program ended early, as the loop below would read past the recorded
  // lines.
  ASSERT_EQ(text_test::Lines().size(), calls.size()) << log_->text();
  for (size_t i = 0; i < calls.size(); i++) EXPECT_EQ(text_test::Lines()[i], calls[i].want) << calls[i].fn;
}

}  // namespace
