// The hooks of mssetup over the recording fake of the layer (mssetup_fake): what the template
// offers, the checks of ValidateConnect and ValidateInput, the driver files, DatabaseAdd's
// operations in order and a rerun after a failed step, the load actions. The action file is read
// with python3's ElementTree.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "base/al_scramble.h"
#include "setup/tests/dbadm_run.h"
#include "tests/test_util.h"

namespace {

using dbadm_test::Outcome;

// Pairs each authentication parameter with its clear password. The scripts repeat these texts
// ("password sa Sa-pw-1"), so a change here must be made there too.
const char *const kPasswords[][2] = {
    {"ttvsi.msql.sa", "Sa-pw-1"}, {"ttvsi.msql.grp", "Grp-pw-2"}, {"ttvsi.msql.user", "Usr-pw-3"}};

// Fixture around one action file. Prepare writes it from the template with an installer's choices,
// Run starts MSSETUP_FAKE on it, Py reads or changes it, and Journal gives the layer calls of the
// last run. The file carries state from run to run within a test: the tests of later actions run
// DBADM_DATABASE_CHECK first and then change the storage and configuration parameters found in the
// file.
class MssetupHooks : public ::testing::Test {
 protected:
  void SetUp() override {
    vse_ = dir_.file("vse");
    mkdir(vse_.c_str(), 0755);
    file_ = dir_.file("f.xml");
  }
  // mssetup_fake with the layer's script lines; the journal of this run only.
  Outcome Run(const std::vector<std::string> &args, const std::string &layer) {
    ntv_test::WriteFile(dir_.file("script"), "[layer]\n" + layer + "\n");
    // Prepare's template run calls the layer too, so a test that expects an empty journal would
    // otherwise find that run's calls.
    unlink(dir_.file("journal").c_str());
    return dbadm_test::RunProgram(MSSETUP_FAKE, args,
                                  {"VSE=" + vse_, "MSQL_FAKE_SCRIPT=" + dir_.file("script"),
                                   "MSQL_FAKE_JOURNAL=" + dir_.file("journal")});
  }
  std::string Journal() { return ntv_test::ReadFile(dir_.file("journal")); }
  // python3 with `r` the action file's root and `s` option set 11; what it prints.
  std::string Py(const std::string &code) {
    // `p` looks in option set 11 alone and gives None for an unknown name, so a later get or set
    // on it raises an error instead of passing unseen.
    ntv_test::WriteFile(dir_.file("check.py"),
                        "import sys, xml.etree.ElementTree as ET\nt = ET.parse(sys.argv[1])\nr = t.getroot()\n"
                        "s = r.find(\"OPTION_SET[@ID='11']\")\n"
                        "def p(kind, name): return s.find(kind + \"[@NAME='\" + name + \"']\")\n" +
                            code);
    // Standard error is joined to the output, so a Python traceback shows up in the compared text
    // and fails the test.
    return ntv_test::CommandOutput("python3 " + dir_.file("check.py") + " " + file_ + " 2>&1");
  }
  // The template with one network server, then the installer's choices in option set 11: the
  // user "bob", the three passwords, `python` (more changes) and the actions.
  void Prepare(const std::vector<std::string> &actions, const std::string &python = "") {
    // The template is made once per test and kept as text. Refusals calls Prepare for several
    // cases, and each one starts again from this text, so no change of an earlier case remains.
    if (template_.empty()) {
      Outcome made = Run({"-x", file_, "prod"}, "msqlListServers 0 DBHOST");
      ASSERT_EQ(made.code, 0) << made.out;
      template_ = ntv_test::ReadFile(file_);
    }
    ntv_test::WriteFile(file_, template_);
    std::string code = "r.set('VSE', '" + vse_ + "')\n";
    // Exactly one option set is made current: 11, the one with a database server reached by name.
    code += "for o in r.findall('OPTION_SET'): o.set('CURRENT', 'TRUE' if o.get('ID') == '11' else 'FALSE')\n";
    code += "p('AUTHENTICATION_PARAMETER', 'ttvsi.msql.user').set('VALUE', 'bob')\n";
    for (const auto &[name, password] : kPasswords) {
      // The file holds passwords in scrambled form. The bytes go into the Python code as hex
      // digits, since a quote or backslash among them would break a string literal.
      char stored[AL_SCRAMBLED_LEN + 1] = "";
      ASSERT_EQ(al_scramble(stored, password), 0);
      std::string hex;
      // The loop variable is unsigned so that both halves index 0 to 15; a negative char would
      // index before the digits. The byte 0x4a gives "4a".
      for (unsigned char c : std::string(stored)) hex += "0123456789abcdef"[c >> 4], hex += "0123456789abcdef"[c & 15];
      code += "p('AUTHENTICATION_PARAMETER', '" + std::string(name) + "').set('PASSWORD', bytes.fromhex('" + hex +
              "').decode())\n";
    }
    // The caller's changes come after the stock choices, so they can override them, and before
    // Actions, whose last line writes the file.
    code += python + "\n";
    // The script must print nothing, so code passed in `python` may not print either.
    ASSERT_EQ(Py(code + Actions(actions)), "");
  }
  // An action is an attribute of the ACTION element with an empty value. The old ones are cleared
  // first, so that a run does not repeat the actions of the run before. The text ends with the
  // write of the file and must therefore come last in a script.
  static std::string Actions(const std::vector<std::string> &actions) {
    std::string code = "a = r.find('ACTION')\na.attrib.clear()\n";
    for (const std::string &a : actions) code += "a.set('" + a + "', '')\n";
    return code + "t.write(sys.argv[1])\n";
  }
  // Runs the actions on the prepared file with the layer's script.
  Outcome Act(const std::vector<std::string> &actions, const std::string &layer, const std::string &python = "") {
    // The change is made to the file as the last run left it, not to the template. EXPECT is used
    // because a gtest ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(Py(python + "\n" + Actions(actions)), "");
    return Run({"-C", file_}, layer);
  }
  // Gives "code|message" and then one line for each log record. A run without an error gives "|",
  // both attributes being empty.
  std::string Error() {
    return Py("e = r.find('DB_ERROR')\nprint(e.get('ERROR_CODE') + '|' + e.get('ERROR_MESSAGE'))\n"
              "for x in e.findall('ERROR_LOG_RECORD'): print(x.text)");
  }

  // The word struct declares RefusalCase in the enclosing namespace, so it can be defined after
  // the fixture. That definition must stay in this namespace.
  void Refusals(const std::vector<struct RefusalCase> &cases);

  ntv_test::TempDir dir_;
  std::string vse_, file_, template_;
};

TEST_F(MssetupHooks, TemplateOffersTheGroupTheServersAndTheHelpIds) {
  // The backslash is escaped twice, for C++ and for the script, so the server name has one. The
  // expected text shows two because Python prints a list with escapes.
  Outcome r = Run({"-x", file_, "prod"}, "msqlListServers 0 \"DBHOST,DBHOST\\\\SALES\"");
  ASSERT_EQ(r.code, 0) << r.out;
  // The name "prod" becomes the group "proddb". Set 10 has an empty server and no dropdown; set 11
  // offers both listed servers and takes the first, DBHOST, as its value.
  EXPECT_EQ(Py("print(r.get('OPTION_SET_HELP_ID'), r.get('UNICODE_SUPPORTED'))\n"
               "for o in r.findall('OPTION_SET'):\n"
               "  print(o.get('ID'), o.get('NAME'), [o.get(k + '_HELP_ID') for k in ('AUTHENTICATION', 'CONNECT',"
               " 'CONFIGURATION', 'STORAGE', 'RESOURCE', 'STORAGE_FILE', 'PARAM_FILE')])\n"
               "  for a in o.findall('AUTHENTICATION_PARAMETER'): print(' ', a.get('NAME'), a.get('TYPE'),"
               " a.get('VALUE'), a.get('NEEDED_FOR_UNINSTALL'))\n"
               "  c = o.find('CONNECT_PARAMETER')\n"
               "  print(' ', c.get('NAME'), repr(c.get('VALUE')), [d.get('VALUE') for d in c.findall('DROPDOWN')])\n"),
            "5101 TRUE\n"
            "10 ttvsi.dba.local ['5102', '5103', '5104', '5106', '5107', '5105', '5108']\n"
            "  ttvsi.msql.sa DBA sa TRUE\n  ttvsi.msql.grp GROUP proddb FALSE\n  ttvsi.msql.user CURRENT_USER  FALSE\n"
            "  ttvsi.msql.server '' []\n"
            "11 ttvsi.dba.remote ['5102', '5103', '5104', '5106', '5107', '5105', '5108']\n"
            "  ttvsi.msql.sa DBA sa TRUE\n  ttvsi.msql.grp GROUP proddb FALSE\n  ttvsi.msql.user CURRENT_USER  FALSE\n"
            "  ttvsi.msql.server 'DBHOST' ['DBHOST', 'DBHOST\\\\SALES']\n");

  // No environment name: no group; no server anywhere: number 5012.
  file_ = dir_.file("g.xml");
  // The empty script names no server. The run fails, yet it must still write the file, because the
  // error and the empty group are read from it.
  r = Run({"-x", file_}, "");
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(Error(), "1300|5012\n");
  EXPECT_EQ(Py("print(repr(p('AUTHENTICATION_PARAMETER', 'ttvsi.msql.grp').get('VALUE')))"), "''\n");
}

TEST_F(MssetupHooks, ValidateConnectPutsTheServersFactsAndTheParameters) {
  Prepare({"DBADM_DATABASE_CHECK"});
  // The default file names are built from this root and the group: D:\Data and proddb give
  // D:\Data\proddb.mdf and D:\Data\proddb.ldf.
  Outcome r = Run({"-C", file_}, "msqlDataRoot 0 \"D:\\\\Data\"");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(Py("print(r.get('RDBMS'), r.get('DATABASE_EXISTS'))\n"
               "for c in s.findall('CONFIGURATION_PARAMETER'): print(c.get('NAME'), c.get('TYPE'), c.get('VALUE'),"
               " c.get('CURRENTVALUE'), c.get('DEFAULTVALUE'), c.get('ADVANCED'))\n"
               "for c in s.findall('STORAGE_PARAMETER'): print(c.get('NAME'), c.get('DEFAULTVALUE'), c.get('DEFAULTSIZE'),"
               " c.get('MINIMUMSIZE'), repr(c.get('MAXIMUMSIZE')), c.get('MAXNAMES'))\n"),
            "MSQL 8 0 2039 FALSE\n"
            "ttvsi.msql.tlogchk YENO FALSE FALSE FALSE TRUE\nttvsi.msql.autogrow YENO FALSE FALSE FALSE TRUE\n"
            "ttvsi.dba.data D:\\Data\\proddb.mdf 1000 800 '' 1\nttvsi.dba.log D:\\Data\\proddb.ldf 200 100 '1000' 1\n");
  EXPECT_EQ(ntv_test::ReadFile(vse_ + "/lib/defaults/db_resource"), "dbsinit:01\n");
  // The layer's Exists calls answer 0 for present and 1 for absent, so the 1 here goes with
  // DATABASE_EXISTS FALSE above. "password -" stands where the script has no password line to
  // compare with.
  EXPECT_EQ(Journal(),
            "msqlComInit() -> 0\nmsqlServerConnect(DBHOST, sa, password -) -> 0\nmsqlVersionDigits() -> 0\n"
            "msqlVersionMajor() -> 8\nmsqlVersionMinor() -> 0\nmsqlIsBinarySort() -> 0\n"
            "msqlDatabaseExists(proddb) -> 1\nmsqlDataRoot() -> 0\nmsqlDisconnect() -> 0\nmsqlDisconnect() -> 0\n");
}

// ValidateConnect on the cases: the DB_ERROR message; with a server reached, the connection
// closed at the end; else no call of the layer at all.
struct RefusalCase {
  // `python` is run by Prepare on top of the stock choices. The error "|" marks a case that must
  // succeed.
  const char *layer, *python, *error;
  bool reaches_server;
};

void MssetupHooks::Refusals(const std::vector<RefusalCase> &cases) {
  for (const RefusalCase &c : cases) {
    SCOPED_TRACE(c.error);
    Prepare({"DBADM_DATABASE_CHECK"}, c.python);
    Outcome r = Run({"-C", file_}, c.layer);
    // The exit code must agree with the file: 0 exactly when no error is expected.
    EXPECT_EQ(r.code == 0, std::string(c.error) == "|") << r.out;
    EXPECT_EQ(Error(), std::string(c.error) + "\n");
    std::string journal = Journal();
    if (c.reaches_server) {
      const std::string tail = "msqlDisconnect() -> 0\n";
      // Guards the subtraction below. The tail has 22 characters, and with a shorter journal the
      // unsigned difference would wrap round and substr would throw.
      ASSERT_GE(journal.size(), tail.size());
      EXPECT_EQ(journal.substr(journal.size() - tail.size()), tail) << journal;
    } else {
      EXPECT_EQ(journal, "");
    }
  }
}

TEST_F(MssetupHooks, ValidateConnectRefusesTheServer) {
  // Each case changes one answer from the accepted set of version 8, minor 0 and a binary sort
  // order. When the digits cannot be read, the message ends after "8 0 ". The last case has the
  // same non-binary sort order as the one before, but it passes because UNICODE_ENABLED is TRUE.
  Refusals({
      {"msqlVersionMajor 7", "", "5013|Wrong or erroneous version of MSQL: MSQL 7 0 2039", true},
      {"msqlVersionMinor 1", "", "5013|Wrong or erroneous version of MSQL: MSQL 8 1 2039", true},
      {"msqlVersionDigits 1", "", "5013|Wrong or erroneous version of MSQL: MSQL 8 0 ", true},
      {"msqlIsBinarySort 1\nmsqlSortOrderName 0 nocase_iso", "",
       "5100|Sort order should be binary. Wrong sort order configured: nocase_iso", true},
      {"msqlIsBinarySort 1", "r.set('UNICODE_ENABLED', 'TRUE')", "|", true},
  });
}

TEST_F(MssetupHooks, ValidateConnectRefusesNamesBeforeAnyCall) {
  // "Prod" also breaks the a-z rule but gets the uppercase message, so that check comes first. The
  // character rule matters because the group name is put into SQL text as [proddb], where a ]
  // would end the name.
  Refusals({
      {"", "p('AUTHENTICATION_PARAMETER', 'ttvsi.msql.grp').set('VALUE', 'Prod')",
       "5112|Uppercase characters are not allowed in Vesk database group name", false},
      {"", "p('AUTHENTICATION_PARAMETER', 'ttvsi.msql.grp').set('VALUE', 'vesk')",
       "5112|Vesk database group cannot be 'vesk'", false},
      {"", "p('AUTHENTICATION_PARAMETER', 'ttvsi.msql.grp').set('VALUE', 'prod]; drop database x --')",
       "5112|Vesk database group may hold only a-z, 0-9 and _", false},
      {"", "p('AUTHENTICATION_PARAMETER', 'ttvsi.msql.user').set('VALUE', \"bob'\")",
       "5112|Vesk database group may hold only a-z, 0-9 and _", false},
  });
}

TEST_F(MssetupHooks, FailedConnectionReportsTheLayersErrorAndAsksAgain) {
  Prepare({"DBADM_DATABASE_CHECK"});
  // The three parts of lasterror come back as three log records after the message. The password
  // line makes the fake compare what it receives, hence "password ok" in the journal.
  Outcome r = Run({"-C", file_},
                  "msqlServerConnect 1\nlasterror \"SQLSTATE 08001\" \"[FreeTDS][SQL Server]Unable to connect\" 20009\n"
                  "password sa Sa-pw-1");
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(Error(),
            "5012|Connect to database server DBHOST failed\nSQLSTATE 08001\n[FreeTDS][SQL Server]Unable to connect\n"
            "20009\n");
  // The sa login and the server are marked not valid, so that they are asked for again, while the
  // group keeps TRUE.
  EXPECT_EQ(Py("print(p('AUTHENTICATION_PARAMETER', 'ttvsi.msql.sa').get('VALID'),"
               " p('CONNECT_PARAMETER', 'ttvsi.msql.server').get('VALID'),"
               " p('AUTHENTICATION_PARAMETER', 'ttvsi.msql.grp').get('VALID'))"),
            "FALSE FALSE TRUE\n");
  EXPECT_EQ(Journal(), "msqlComInit() -> 0\nmsqlServerConnect(DBHOST, sa, password ok) -> 1\nmsqlDisconnect() -> 0\n");
  // The clear passwords must not appear in the program's output, on the failure path as well.
  for (const auto &[name, password] : kPasswords) EXPECT_EQ(r.out.find(password), std::string::npos) << name;
}

TEST_F(MssetupHooks, ValidateInputAndTheDriverFiles) {
  Prepare({"DBADM_DATABASE_CHECK"});
  ASSERT_EQ(Run({"-C", file_}, "").code, 0);
  // An empty name and "(local)" both become ".". The name host\inst has one backslash in the
  // action file and two in TABLE_DEF.
  const std::pair<std::string, std::string> kServers[] = {
      {"host\\\\inst", "MSQL_SERVERHOST=host\\\\inst"}, {"(local)", "MSQL_SERVERHOST=."}, {"", "MSQL_SERVERHOST=."},
      {"dbhost", "MSQL_SERVERHOST=dbhost"}};
  for (const auto &[server, table_def] : kServers) {
    Outcome r = Act({"DBADM_DATABASE_VALIDATE"}, "",
                    "p('CONNECT_PARAMETER', 'ttvsi.msql.server').set('VALUE', '" + server + "')");
    ASSERT_EQ(r.code, 0) << r.out;
    EXPECT_EQ(Py("print(r.get('TABLE_DEF'), r.get('STORAGE_FILE_NAME'))"),
              table_def + " " + vse_ + "/lib/msql/msql_storage_param\n");
  }
  const std::pair<const char *, const char *> kFiles[] = {
      {"msql_storage_param", "*:*:T:\n*:*:I:\n"},
      {"msql_driver_param", "*:*:T:group:0400:5\n*:*:I:group:0400:5\n"},
      {"msql_binarycolumns", "ttadv304:*:layo\nttadv335:*:layo\nttadv364:*:layo\ntttxt010:*:text\n"}};
  for (const auto &[file, text] : kFiles) EXPECT_EQ(ntv_test::ReadFile(vse_ + "/lib/msql/" + file), text) << file;

  // An empty file name for the data storage is refused, and the message names that storage.
  Outcome r = Act({"DBADM_DATABASE_VALIDATE"}, "", "p('STORAGE_PARAMETER', 'ttvsi.dba.data').find('FILEINFO').set('VALUE', '')");
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(Error(), "5014|data\n");
}

const char *const kAddJournal =
    "msqlComInit() -> 0\nmsqlServerConnect(DBHOST, sa, password ok) -> 0\n"
    "msqlDatabaseExists(proddb) -> 0\nmsqlDatabaseDrop(proddb) -> 0\n"
    "msqlLoginExists(proddb) -> 0\nmsqlLoginDrop(proddb) -> 0\nmsqlDisconnect() -> 0\n"
    "msqlComInit() -> 0\nmsqlServerConnect(DBHOST, sa, password ok) -> 0\n"
    "msqlDatabaseExists(proddb) -> 1\n"
    "msqlDatabaseCreate(proddb, CREATE DATABASE [proddb] ON PRIMARY (NAME = N'o''hare.mdf', FILENAME = "
    "N'E:\\db\\o''hare.mdf', SIZE = 900MB, FILEGROWTH = 0) LOG ON (NAME = N'plain.ldf', FILENAME = N'plain.ldf', "
    "SIZE = 150MB, FILEGROWTH = 0)) -> 0\n"
    "msqlTruncateLogSet(proddb, 0) -> 0\n"
    "msqlLoginExists(proddb) -> 1\nmsqlLoginAdd(password ok, proddb, proddb) -> 0\n"
    "msqlDatabaseOwnerGet(proddb) -> 0\nmsqlDatabaseOwnerSet(proddb, proddb) -> 0\n"
    "msqlGroupExists(proddb, proddbg) -> 1\nmsqlGroupAdd(proddbg, proddb) -> 0\n"
    "msqlLoginExists(bob) -> 1\nmsqlLoginAdd(password ok, bob, master) -> 0\n"
    "msqlUserExists(proddb, bob) -> 1\nmsqlUserAdd(proddbg, proddb, bob, bob) -> 0\nmsqlDisconnect() -> 0\n";

TEST_F(MssetupHooks, DatabaseAddDropsFirstThenCreatesEverything) {
  Prepare({"DBADM_DATABASE_CHECK"});
  ASSERT_EQ(Run({"-C", file_}, "").code, 0);
  // Lines for the same call answer its calls in turn, and the last one stays in force.
  // msqlLoginExists is called three times and gives 0, 1, 1: proddb is there and is dropped, then
  // proddb and bob are absent and are added.
  Outcome r = Act({"DBADM_DATABASE_ADD"},
                  "msqlDatabaseExists 0\nmsqlDatabaseExists 1\nmsqlLoginExists 0\nmsqlLoginExists 1\n"
                  "password sa Sa-pw-1\npassword proddb Grp-pw-2\npassword bob Usr-pw-3",
                  "r.set('DATABASE_EXISTS', 'DROP')\n"
                  "f = p('STORAGE_PARAMETER', 'ttvsi.dba.data').find('FILEINFO')\n"
                  "f.set('VALUE', \"E:\\\\db\\\\o'hare.mdf\")\nf.set('SIZE', '900')\n"
                  "f = p('STORAGE_PARAMETER', 'ttvsi.dba.log').find('FILEINFO')\nf.set('VALUE', 'plain.ldf')\n"
                  "f.set('SIZE', '150')\n");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(Journal(), kAddJournal);
  // The driver's users and groups files hold the stored passwords of the action file, 0600.
  EXPECT_EQ(ntv_test::ReadFile(vse_ + "/lib/msql/msql_groups"),
            Py("print('proddb:' + p('AUTHENTICATION_PARAMETER', 'ttvsi.msql.grp').get('PASSWORD'))"));
  // The line is login, user, stored password and database. The newline that print adds matches the
  // one that ends the file.
  EXPECT_EQ(ntv_test::ReadFile(vse_ + "/lib/msql/msql_users"),
            Py("print('bob:bob:' + p('AUTHENTICATION_PARAMETER', 'ttvsi.msql.user').get('PASSWORD') + ':proddb')"));
  EXPECT_EQ(dbadm_test::FileMode(vse_ + "/lib/msql/msql_users"), "600");
  EXPECT_EQ(dbadm_test::FileMode(vse_ + "/lib/msql/msql_groups"), "600");
  for (const auto &[name, password] : kPasswords) EXPECT_EQ(r.out.find(password), std::string::npos) << name;
}

TEST_F(MssetupHooks, DatabaseAddStopsAtAFailedStepAndARerunAddsTheRest) {
  Prepare({"DBADM_DATABASE_CHECK"});
  ASSERT_EQ(Run({"-C", file_}, "").code, 0);
  // The database and logins are absent by default, so the run creates them and then fails at the
  // group. DATABASE_EXISTS is still FALSE from the check, so nothing is dropped first.
  Outcome r = Act({"DBADM_DATABASE_ADD"}, "msqlGroupAdd 1\nlasterror src \"no group\" 15023\nmsqlTruncateLogSet 0",
                  "p('CONFIGURATION_PARAMETER', 'ttvsi.msql.autogrow').set('VALUE', 'TRUE')\n"
                  "p('CONFIGURATION_PARAMETER', 'ttvsi.msql.tlogchk').set('VALUE', 'TRUE')\n");
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(Error(), "5108|Add failed for group proddbg in database proddb on server DBHOST \n\nsrc\nno group\n15023\n");
  std::string journal = Journal();
  EXPECT_NE(journal.find("SIZE = 1000MB) LOG ON"), std::string::npos) << journal;  // autogrow: no FILEGROWTH
  // tlogchk TRUE is passed as 1; with FALSE the journal of the full add has 0.
  EXPECT_NE(journal.find("msqlTruncateLogSet(proddb, 1) -> 0\n"), std::string::npos) << journal;
  // After the failure the connection is closed and nothing else follows: no user is added, and
  // what was created is not removed.
  EXPECT_EQ(journal.substr(journal.find("msqlGroupAdd")),
            "msqlGroupAdd(proddbg, proddb) -> 1\nmsqlDisconnect() -> 0\n");

  // The script now describes what the failed run left behind. Steps already done are queried and
  // skipped, including the owner, since OwnerGet answers proddb. The truncate setting goes with
  // the creation of the database, so it is not set again.
  r = Act({"DBADM_DATABASE_ADD"}, "msqlDatabaseExists 0\nmsqlLoginExists 0\nmsqlDatabaseOwnerGet 0 proddb\n"
                                   "msqlUserExists 1");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(Journal(),
            "msqlComInit() -> 0\nmsqlServerConnect(DBHOST, sa, password -) -> 0\nmsqlDatabaseExists(proddb) -> 0\n"
            "msqlLoginExists(proddb) -> 0\nmsqlDatabaseOwnerGet(proddb) -> 0\nmsqlGroupExists(proddb, proddbg) -> 1\n"
            "msqlGroupAdd(proddbg, proddb) -> 0\nmsqlLoginExists(bob) -> 0\nmsqlUserExists(proddb, bob) -> 1\n"
            "msqlUserAdd(proddbg, proddb, bob, bob) -> 0\nmsqlDisconnect() -> 0\n");
}

TEST_F(MssetupHooks, LoadStartKeepsTheFirstSettingAndTheCompletionRestoresIt) {
  Prepare({"DBADM_DATABASE_CHECK"});
  ASSERT_EQ(Run({"-C", file_}, "").code, 0);
  const std::string kSaved = "print(r.find('PRIVATE_ATTRIBUTES').get('TRUNCATELOGONCHECKPOINT'))";
  const char *kConnect = "msqlComInit() -> 0\nmsqlServerConnect(DBHOST, sa, password -) -> 0\n";
  // The second 0 is the current setting, off. It is saved as FALSE before the load turns it on.
  ASSERT_EQ(Act({"DBADM_DATABASE_LOAD_START"}, "msqlTruncateLogGet 0 0").code, 0);
  EXPECT_EQ(Py(kSaved), "FALSE\n");
  EXPECT_EQ(Journal(), std::string(kConnect) +
                           "msqlTruncateLogGet(proddb, 0) -> 0\nmsqlTruncateLogSet(proddb, 1) -> 0\n"
                           "msqlLoadOptionSet(proddb, 1) -> 0\nmsqlDisconnect() -> 0\n");
  // The server now reports on, but that is the first start's own doing. A saved value exists, so
  // the setting is neither read nor saved again; otherwise the completion would restore TRUE.
  ASSERT_EQ(Act({"DBADM_DATABASE_LOAD_START"}, "msqlTruncateLogGet 0 1").code, 0);
  EXPECT_EQ(Py(kSaved), "FALSE\n");
  EXPECT_EQ(Journal(), std::string(kConnect) + "msqlLoadOptionSet(proddb, 1) -> 0\nmsqlDisconnect() -> 0\n");
  // The completion sets the saved value back, 0 for FALSE, and removes the attribute, so the next
  // load start saves afresh.
  ASSERT_EQ(Act({"DBADM_DATABASE_COMPLETE"}, "").code, 0);
  EXPECT_EQ(Py(kSaved), "None\n");
  EXPECT_EQ(Journal(), std::string(kConnect) +
                           "msqlTruncateLogSet(proddb, 0) -> 0\nmsqlLoadOptionSet(proddb, 0) -> 0\n"
                           "msqlDisconnect() -> 0\n");
  // With no saved value left, a repeated completion leaves the truncate setting alone and just
  // turns the load option off.
  ASSERT_EQ(Act({"DBADM_DATABASE_COMPLETE"}, "").code, 0);
  EXPECT_EQ(Journal(), std::string(kConnect) + "msqlLoadOptionSet(proddb, 0) -> 0\nmsqlDisconnect() -> 0\n");

  Outcome r = Act({"DBADM_DATABASE_LOAD_START"}, "msqlLoadOptionSet 1");
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(Error(), "1300|5110\n");
}

}  // namespace
