// db2setup over the fake administrative library (tests/fake/fake_db2.cpp) and, for its call-level
// half, PostgreSQL through unixODBC and its ODBC driver, the data source named after the database
// (the test run's cluster): the template, ValidateConnect's checks and what it offers on each
// option set, ValidateInput's checks of the choices and the containers, the driver files, a
// DatabaseAdd whose statement the server refuses, the drop of a database the run created, and
// the load actions. The action file is read and changed with python3's ElementTree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/al_scramble.h"
#include "setup/db2/db2_hooks.h"
#include "setup/dbadm_int.h"
#include "setup/tests/dbadm_run.h"
#include "tests/pg_cluster.h"
#include "tests/test_util.h"

namespace {

using dbadm_test::Outcome;

// Builds a Python string literal: a quote or backslash gets a backslash before it, so the path
// /db2/d'0 becomes '/db2/d\'0'. A line break in the value is not escaped and would end the literal
// early.
std::string Quote(const std::string &v) {
  std::string out = "'";
  for (char ch : v) out += ch == '\'' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
  return out + "'";
}

// Each test drives the real program as a child process. The action file file_ carries the state
// from run to run: Template writes it, Choose edits it and names the actions, Run executes them,
// and Error and Py read back what the program left there. The fake library's journal shows the
// calls behind it.
class Db2setup : public ::testing::Test {
 protected:
  void SetUp() override {
    vse_ = dir_.file("vse");
    // The parent comes first, because mkdir makes one level at a time.
    for (const std::string &d : {vse_, vse_ + "/lib"}) mkdir(d.c_str(), 0755);
    file_ = dir_.file("t.xml");
    user_ = ntv_test::CommandOutput("id -un");
    // Cuts the line break that the command prints. For "bob\n" the last other character is at 2,
    // so the erase starts at 3; on empty output npos + 1 wraps to 0 and the string stays empty.
    user_.erase(user_.find_last_not_of('\n') + 1);
  }
  // The data source "vesk" on the test run's cluster.
  void Source() {
    // An ASSERT in a helper leaves only the helper: the failure is recorded, but the calling test
    // goes on with its next statement.
    ASSERT_STRNE(PSQLODBC_DRIVER, "") << "PostgreSQL's ODBC driver psqlodbcw.so (odbc-postgresql) not found";
    std::string why, host = ntv_test::PgClusterHost(&why);
    ASSERT_FALSE(host.empty()) << why;
    // The section name equals the database name that Usual gives, because the program connects to
    // a data source named after the database. The PostgreSQL database behind it is the one bearing
    // the user's name.
    ntv_test::WriteFile(dir_.file("odbc.ini"), "[vesk]\nDriver=PostgreSQL Unicode\nServername=" + host +
                                                   "\nPort=5432\nDatabase=" + user_ + "\n");
  }
  // Entries of `env` go after the defaults, and a test that names a library a second time relies
  // on the later entry being the one used.
  Outcome Run(const std::vector<std::string> &args, const std::string &script, std::vector<std::string> env = {}) {
    ntv_test::WriteFile(dir_.file("script"), script);
    // A run that is refused before its first library call writes no journal. Without this unlink
    // the previous run's lines would still be there, and the tests that expect no calls would see
    // them.
    unlink(dir_.file("journal").c_str());
    std::vector<std::string> all = {"VSE=" + vse_, "DB2_FAKE_SCRIPT=" + dir_.file("script"),
                                    "SCRIPT_FAKE_JOURNAL=" + dir_.file("journal"), "DB2_ADMIN_LIBRARY=" FAKE_DB2,
                                    "ODBCINI=" + dir_.file("odbc.ini"), "ODBCSYSINI=" + dir_.path(),
                                    "DB2_CLI_LIBRARY=" + cli_, "DB2INSTANCE", "USR_DBS_RES"};
    all.insert(all.end(), env.begin(), env.end());
    return dbadm_test::Run(DB2SETUP, "db2setup", args, all);
  }
  std::string Journal() const { return ntv_test::ReadFile(dir_.file("journal")); }
  // Keeps the journal lines that begin with `prefix`, in their order. "sqle" selects attach,
  // directory, create, drop and detach together, while "sqled" leaves out sqleatin_api and
  // sqlecrea_api. An empty result means that no such call was made.
  std::string Calls(const std::string &prefix) const {
    std::istringstream in(Journal());
    std::string line, out;
    while (std::getline(in, line))
      if (line.rfind(prefix, 0) == 0) out += line + "\n";
    return out;
  }
  // Runs `code` with t as the tree, r as its root and s as the first option set marked CURRENT, or
  // None. Standard error is merged into the result, so a Python traceback shows up as a mismatch
  // in the caller's comparison.
  std::string Py(const std::string &code) {
    ntv_test::WriteFile(dir_.file("check.py"),
                        "import sys, xml.etree.ElementTree as ET\nt = ET.parse(sys.argv[1])\nr = t.getroot()\n"
                        "s = [o for o in r.findall('OPTION_SET') if o.get('CURRENT') == 'TRUE']\n"
                        "s = s[0] if s else None\n" +
                            code);
    return ntv_test::CommandOutput("python3 " + dir_.file("check.py") + " " + file_ + " 2>&1");
  }
  // The installer's choices in option set `set`, then the actions.
  void Choose(int set, const std::map<std::string, std::string> &values, const std::vector<std::string> &actions,
              const std::string &more = "") {
    // The edits are gathered as one Python script and run at the end, so the file is written once
    // with all of them in it.
    std::string code = "r.set('VSE', '" + vse_ + "')\n";
    // Exactly the set with this ID becomes current and the others are switched off, since the
    // helpers find their set by that mark.
    code += "for o in r.findall('OPTION_SET'): o.set('CURRENT', 'TRUE' if o.get('ID') == '" + std::to_string(set) +
            "' else 'FALSE')\n";
    // s is looked up again by ID because the prelude chose it before the marks changed. The `pass`
    // gives the loop a body when `values` is empty, as it is in the calls that only change the
    // actions.
    code += "s = r.find(\"OPTION_SET[@ID='" + std::to_string(set) + "']\")\nfor p in s:\n  pass\n";
    for (const auto &[k, v] : values) {
      // A key ending in ".password" addresses the PASSWORD attribute of the parameter named before
      // the suffix. In "ttvsi.db2.grp_user.password" the dot is at 18 and 18 + 9 is the key's
      // length, 27, so the name is "ttvsi.db2.grp_user".
      size_t dot = k.rfind(".password");
      if (dot != std::string::npos && dot + 9 == k.size()) {
        // The file takes the password in its scrambled form, with one byte more for the
        // terminator. The attach in the journal shows the plain text again, so these runs also
        // cover the way back.
        char stored[AL_SCRAMBLED_LEN + 1] = "";
        EXPECT_EQ(al_scramble(stored, v.c_str()), 0);
        code += "  if p.get('NAME') == '" + k.substr(0, dot) + "': p.set('PASSWORD', " + Quote(stored) + ")\n";
      } else {
        code += "  if p.get('NAME') == '" + k + "': p.set('VALUE', " + Quote(v) + ")\n";
      }
    }
    // `more` runs after the loop, unindented, with s still the chosen set. The actions of an
    // earlier Choose are removed so that only the new ones run; list() copies the keys because a
    // dictionary must not shrink while it is iterated.
    code += more + "\na = r.find('ACTION')\nfor k in list(a.attrib): del a.attrib[k]\n";
    for (const std::string &a : actions) code += "a.set('" + a + "', '')\n";
    code += "t.write(sys.argv[1])\n";
    // The script prints nothing when it succeeds, so any output is a Python error.
    ASSERT_EQ(Py(code), "");
  }
  // Values that pass the connect checks on both option sets. The local set has no
  // ttvsi.db2.db2node, so there the "remnode" entry matches no parameter and is dropped. The group
  // user is the account running the tests, which is also the user of the PostgreSQL cluster.
  std::map<std::string, std::string> Usual() const {
    return {{"ttvsi.db2.grp", "vesk"},          {"ttvsi.db2.db2insta", "db2inst1"},
            {"ttvsi.db2.db2node", "remnode"},   {"ttvsi.db2.grp_user", user_},
            {"ttvsi.db2.grp_user.password", "Grp-pw-4"}, {"ttvsi.db2.cur_user", "inst"},
            {"ttvsi.db2.cur_user.password", "Inst-pw-5"}};
  }
  void Template() {
    Outcome t = Run({"-x", file_}, "");
    ASSERT_EQ(t.code, 0) << t.out;
  }
  // A successful ValidateConnect on option set `set` (the database not in the directory).
  void Connected(int set = 10, const std::string &script = "") {
    // Starting from a new template drops the marks, errors and parameters that an earlier run left
    // in the file.
    Template();
    Choose(set, Usual(), {"DBADM_DATABASE_CHECK"});
    Outcome r = Run({"-C", file_}, script);
    ASSERT_EQ(r.code, 0) << r.out;
  }
  // Gives "code|message" and then one line for each log record. Without a DB_ERROR element the
  // script fails, and its traceback is returned in place of a report.
  std::string Error() {
    return Py("e = r.find('DB_ERROR')\nprint(e.get('ERROR_CODE') + '|' + e.get('ERROR_MESSAGE'))\n"
              "for x in e.findall('ERROR_LOG_RECORD'): print(x.text)");
  }
  // The containers of the storage parameters: name -> [(path, MB)].
  static std::string Containers(const std::map<std::string, std::vector<std::pair<std::string, int>>> &c) {
    // Produces code for Choose's `more` argument, where s is the chosen set. The order of a list
    // becomes the order of the FILEINFO elements, which the position of a refused container refers
    // to. A size of 0 stands for an SMS container, one above 0 for DMS.
    std::string code;
    for (const auto &[name, list] : c)
      for (const auto &[path, size] : list)
        code += "ET.SubElement(s.find(\"STORAGE_PARAMETER[@NAME='ttvsi.dba." + name + "']\"), 'FILEINFO', VALUE=" +
                Quote(path) + ", SIZE='" + std::to_string(size) + "')\n";
    return code;
  }
  std::string Lib(const std::string &name) const { return vse_ + "/lib/db2/" + name; }

  ntv_test::TempDir dir_;
  std::string vse_, file_, user_;
  // Run passes it on at each call, so a test that wants another library assigns it before its
  // first run.
  std::string cli_ = PSQLODBC_DRIVER;  // the call-level interface's library
};

// Each parameter is printed with the first letter of its element's tag, so the expected text shows
// kind, name, value and type in document order. The sets differ in one parameter: only the remote
// one asks for ttvsi.db2.db2node.
TEST_F(Db2setup, TemplateOffersTheParameters) {
  Template();
  EXPECT_EQ(Py("print(r.get('OPTION_SET_HELP_ID'))\n"
               "for o in r.findall('OPTION_SET'):\n"
               "  print(o.get('ID'), o.get('NAME'), [o.get(k + '_HELP_ID') for k in ('AUTHENTICATION', 'CONNECT',"
               " 'CONFIGURATION', 'STORAGE', 'STORAGE_FILE', 'RESOURCE', 'PARAM_FILE')])\n"
               "  for p in o: print(' ', p.tag[0], p.get('NAME'), repr(p.get('VALUE')), p.get('TYPE'))\n"),
            "5401\n"
            "10 ttvsi.dba.local ['5402', '5403', '5404', '5405', '5406', '5407', '5408']\n"
            "  C ttvsi.db2.grp '' None\n  C ttvsi.db2.db2insta '' None\n"
            "  A ttvsi.db2.cur_user '' CURRENT_USER\n  A ttvsi.db2.grp_user 'vesk' GROUP\n"
            "11 ttvsi.dba.remote ['5402', '5403', '5404', '5405', '5406', '5407', '5408']\n"
            "  C ttvsi.db2.grp '' None\n  C ttvsi.db2.db2insta '' None\n  C ttvsi.db2.db2node '' None\n"
            "  A ttvsi.db2.cur_user '' CURRENT_USER\n  A ttvsi.db2.grp_user 'vesk' GROUP\n");
}

TEST_F(Db2setup, ValidateConnectOnEachOptionSet) {
  // The remote set: attached to its node, 17 rows.
  Connected(11);
  // The directory scan is opened and closed between attach and detach, and the attach is given the
  // node, the group user and the plain password.
  EXPECT_EQ(Calls("sqle"), "sqleatin_api(remnode, " + user_ + ", Grp-pw-4) -> 0\nsqledosd_api(\"\") -> 0\n"
                                                                "sqledcls_api(1) -> 0\nsqledtin_api() -> 0\n");
  // The first three and last two rows stand for the table, whose length is checked apart. repr
  // keeps an empty minimum size visible, and None marks an attribute that is absent, as RAWDEVICE
  // is on the log directory.
  EXPECT_EQ(Py("print(r.get('DATABASE_EXISTS'), r.find('PRIVATE_ATTRIBUTES').attrib)\n"
               "print(len(s.findall('CONFIGURATION_PARAMETER')))\n"
               "for p in s.findall('CONFIGURATION_PARAMETER')[:3] + s.findall('CONFIGURATION_PARAMETER')[-2:]:\n"
               "  print(p.get('NAME'), p.get('TYPE'), p.get('CURRENTVALUE'), p.get('DEFAULTVALUE'), p.get('MINIMUM'),"
               " p.get('MAXIMUM'), p.get('ADVANCED'))\n"
               "for p in s.findall('STORAGE_PARAMETER'): print(p.get('NAME'), p.get('MAXNAMES'), p.get('DEFAULTSIZE'),"
               " repr(p.get('MINIMUMSIZE')), p.get('MAXIMUMSIZE'), p.get('RAWDEVICE'))\n"),
            "FALSE {'platform': '2', 'version': '08010'}\n17\n"
            "ttvsi.db2.bidi YENO TRUE TRUE FALSE TRUE TRUE\n"
            "ttvsi.db2.buffpool UINT 10000 10000 1000 524288 TRUE\n"
            "ttvsi.db2.extsize INT 4 4 2 256 TRUE\n"
            "ttvsi.db2.locktime INT 5 5 -1 30000 TRUE\n"
            "ttvsi.db2.locklist UINT 2500 2500 4 524288 TRUE\n"
            "ttvsi.dba.data 256 0 '' 2000 FALSE\nttvsi.dba.index 256 0 '' 2000 FALSE\n"
            "ttvsi.dba.temporary 256 0 '' 2000 FALSE\nttvsi.dba.catalog 256 0 '' 2000 FALSE\n"
            "ttvsi.dba.logdir 1 32 '1' 260 None\n");

  // The local set: the instance is the node, 19 rows; a server on NT.
  Connected(10, "[calls]\nsqleatin_api \"tokens=a|b|c|d|QDB2/NT\"\n");
  // The same values are chosen as on the remote set, but here the attach names db2inst1 and not
  // remnode.
  EXPECT_EQ(Calls("sqleatin_api"), "sqleatin_api(db2inst1, " + user_ + ", Grp-pw-4) -> 0\n");
  // The fifth message token "QDB2/NT" makes the platform "1". The two last names are the rows that
  // the local set has beyond the remote set's 17.
  EXPECT_EQ(Py("print(len(s.findall('CONFIGURATION_PARAMETER')), r.find('PRIVATE_ATTRIBUTES').get('platform'))\n"
               "print([p.get('NAME') for p in s.findall('CONFIGURATION_PARAMETER')][-2:])"),
            "19 1\n['ttvsi.db2.sheapthr', 'ttvsi.db2.intrapar']\n");

  // Version 9: only the first six rows.
  Connected(10, "[calls]\nsqleatin_api signature=SQL09010\n");
  // The signature SQL09010 gives level 9010, which passes the minimum of 8010 but shortens the
  // table.
  EXPECT_EQ(Py("print(len(s.findall('CONFIGURATION_PARAMETER')))"), "6\n");
}

struct Refusal {
  const char *what;
  std::string script;
  // Laid over Usual. These cases fail the check of names, which comes before any library call, so
  // the loop expects an empty journal for them.
  std::map<std::string, std::string> values;
  std::string error, invalid;  // the report and log records; the parameters marked not valid
};

TEST_F(Db2setup, ValidateConnectRefusals) {
  Template();
  // A refused run leaves its report and its VALID marks in the file, so each case starts again
  // from this copy.
  std::string tmpl = ntv_test::ReadFile(file_);
  // SQLCODE -1390 blames the instance and -1403 the user, while other codes mark no parameter;
  // -1032 is reported as SQL1032N. Level 07020 lies below 8010, and "XDB2/LINUX" lacks the token's
  // "QDB2/".
  const Refusal cases[] = {
      {"unknown instance", "[calls]\nsqleatin_api sqlcode=-1390 \"message=no instance\"\n", {},
       "5400|Invalid DB2 Instance name\n", "ttvsi.db2.db2insta\n"},
      {"user refused", "[calls]\nsqleatin_api sqlcode=-1403 \"message=bad password\"\n", {},
       "5400|SQL1403N bad password\n", "ttvsi.db2.grp_user\n"},
      {"other attach failure", "[calls]\nsqleatin_api sqlcode=-1032 message=down\n", {}, "5400|SQL1032N down\n", ""},
      {"level 07020", "[calls]\nsqleatin_api signature=SQL07020\n", {}, "5013|Wrong DB2 server version\n", ""},
      {"not a DB2 server", "[calls]\nsqleatin_api \"tokens=a|b|c|d|XDB2/LINUX\"\n", {},
       "5013|Wrong DB2 server version\n", ""},
      {"directory unreadable", "[calls]\nsqledosd_api sqlcode=-1032 message=x\n", {}, "5406|SQL1032N x\n", ""},
      {"database name of nine", "", {{"ttvsi.db2.grp", "vesk12345"}},
       "5008|Error in getting vesk_group connect attribute\n'vesk12345' of ttvsi.db2.grp is not a valid name\n", ""},
      {"instance not a name", "", {{"ttvsi.db2.db2insta", "../x"}},
       "5008|Error in getting db2instance connect attribute\n'../x' of ttvsi.db2.db2insta is not a valid name\n", ""},
  };
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.what);
    ntv_test::WriteFile(file_, tmpl);
    auto values = Usual();
    for (const auto &[k, v] : c.values) values[k] = v;
    Choose(10, values, {"DBADM_DATABASE_CHECK"});
    Outcome r = Run({"-C", file_}, c.script);
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(Error(), c.error) << r.out;
    EXPECT_EQ(Py("for p in s:\n  if p.get('VALID') == 'FALSE': print(p.get('NAME'))"), c.invalid);
    if (!c.values.empty()) EXPECT_EQ(Journal(), "");
  }
  // A library that cannot be loaded: the attach's report and a log record naming it.
  ntv_test::WriteFile(file_, tmpl);
  Choose(10, Usual(), {"DBADM_DATABASE_CHECK"});
  // The attach is the first step that needs the administrative library, so a load failure is
  // reported under the attach's code, 5400.
  Outcome missing = Run({"-C", file_}, "", {"DB2_ADMIN_LIBRARY=" + dir_.file("none.so")});
  EXPECT_NE(missing.code, 0);
  std::string error = Error();
  // Only the first line is compared whole. The log record ends in the loader's own wording, which
  // differs between systems, so just its beginning is looked for.
  EXPECT_EQ(error.substr(0, error.find('\n') + 1), "5400|DB2 administrative library not usable\n");
  EXPECT_NE(error.find("DB2 administrative library: cannot load " + dir_.file("none.so")), std::string::npos) << error;

  // The call-level interface's library not named by an absolute path: the first step that
  // connects, reading an existing database's configuration, reports it.
  ntv_test::WriteFile(file_, tmpl);
  Choose(10, Usual(), {"DBADM_DATABASE_CHECK"});
  // The directory lists VESK, so the database counts as existing and its configuration has to be
  // read. That is what brings the call-level interface into a connect check.
  missing = Run({"-C", file_}, "[directory]\nVESK VESK\n", {"DB2_CLI_LIBRARY=psqlodbcw.so"});
  EXPECT_NE(missing.code, 0);
  EXPECT_EQ(Error(), "5403|DB2 call-level interface not usable\n"
                     "DB2 call-level interface: db2_cli_library is not an absolute path: 'psqlodbcw.so'\n");
  EXPECT_EQ(Calls("db2Cfg"), "");
  // The attach had succeeded before the failure, and it is still ended.
  EXPECT_EQ(Calls("sqledtin"), "sqledtin_api() -> 0\n");

  // An empty directory (SQLCODE 1057) is no failure.
  ntv_test::WriteFile(file_, tmpl);
  Choose(10, Usual(), {"DBADM_DATABASE_CHECK"});
  // The sign decides: a positive SQLCODE is a warning, whereas -1032 from the same call is refused
  // above with 5406.
  Outcome r = Run({"-C", file_}, "[calls]\nsqledosd_api sqlcode=1057\n");
  EXPECT_EQ(r.code, 0) << r.out;
}

TEST_F(Db2setup, ValidateInputChecksTheChoices) {
  Connected();
  std::string connected = ntv_test::ReadFile(file_);
  std::vector<std::pair<std::string, int>> many;
  // One more than the 256 names that ttvsi.dba.data takes. All sizes are 0, so the mix of SMS and
  // DMS cannot be what is refused.
  for (int i = 0; i < 257; i++) many.push_back({"/db2/c" + std::to_string(i), 0});
  // Set in the action file itself, because the validation goes by this attribute and these runs
  // give the fake library no directory.
  const std::string existing = "r.set('DATABASE_EXISTS', 'TRUE')\n";
  // In the mixed case the third container is marked, its 100 MB differing from the 0 of the first
  // two. The log directory cannot be made because /dev/null is no directory, whoever runs the
  // test. In [config], configuration entry 44 is the collation: 1 is refused here and 2 is
  // accepted further down.
  const struct {
    const char *what;
    std::string more;
    std::string error;
    std::string invalid;  // "name position" of a container marked, or a parameter's name
    std::string script;
  } cases[] = {
      {"SMS and DMS mixed", Containers({{"index", {{"/db2/i0", 0}, {"/db2/i1", 0}, {"/db2/i2", 100}}}}),
       "1|Cannot specify SMS and DMS containers for the same tablespace\n", "ttvsi.dba.index 3\n", ""},
      {"257 containers", Containers({{"data", many}}), "5010|Too many storage containers specified\n", "", ""},
      {"a territory without a code set",
       "s.find(\"CONFIGURATION_PARAMETER[@NAME='ttvsi.db2.codeset']\").set('VALUE', '')\n",
       "5402|Either both territory and codeset must be set or neither should be specified.\n", "ttvsi.db2.territor\n", ""},
      {"a container with a quote", Containers({{"data", {{"/db2/d'0", 10}}}}),
       "5010|Storage container not valid\nThe container '/db2/d'0' of ttvsi.dba.data is not an absolute path without "
       "quotes\n",
       "", ""},
      {"a log directory that cannot be made", Containers({{"logdir", {{"/dev/null/logs", 16}}}}),
       "1|Error in creating log directory\n", "ttvsi.dba.logdir 1\n", ""},
      {"an existing database of another collation", existing, "1300|Collating sequence of existing db is invalid\n",
       "ttvsi.db2.grp_user\n", "[config]\n44 1 0\n"},
      {"the collation unread", existing, "5402|SQL1013N no database\n", "",
       "[calls]\ndb2CfgGet sqlcode=-1013 \"message=no database\"\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ntv_test::WriteFile(file_, connected);
    // No values are passed, since the connection parameters are already in the file that Connected
    // produced.
    Choose(10, {}, {"DBADM_DATABASE_VALIDATE"}, c.more);
    Outcome r = Run({"-C", file_}, c.script);
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(Error(), c.error);
    // Lists a parameter marked not valid by name, and a marked container by its parameter's name
    // and its position counted from 1.
    EXPECT_EQ(Py("for p in s:\n  if p.get('VALID') == 'FALSE': print(p.get('NAME'))\n"
                 "  for i, f in enumerate(p.findall('FILEINFO')):\n"
                 "    if f.get('VALID') == 'FALSE': print(p.get('NAME'), i + 1)"),
              c.invalid);
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n') > 0, true);
    // The bar in the prefix keeps code 1300 out: only failures reported under code 1 are expected
    // to print this marker.
    if (c.error.rfind("1|", 0) == 0) EXPECT_NE(r.out.find(">>dbadmValidationFailed\n"), std::string::npos);
    // First and last occurrence coincide, so the message is not repeated for the containers that
    // follow.
    if (c.error.find("Too many") != std::string::npos)
      EXPECT_EQ(r.out.find("Too many storage containers specified"),
                r.out.rfind("Too many storage containers specified"));
  }

  // An existing database of collation 2: its containers are not checked.
  ntv_test::WriteFile(file_, connected);
  // The sizes 0 and 10 on one table space would be refused for a new database. Here the run
  // succeeds, and entry 44 is the only one it reads.
  Choose(10, {}, {"DBADM_DATABASE_VALIDATE"}, existing + Containers({{"data", {{"/db2/d0", 0}, {"/db2/d1", 10}}}}));
  Outcome kept = Run({"-C", file_}, "[config]\n44 2 0\n");
  EXPECT_EQ(kept.code, 0) << kept.out;
  EXPECT_EQ(Calls("db2CfgGet"), "db2CfgGet(8010000, 9, vesk, 44) -> 0\n");

  // Good choices: the driver string, the log directory made 0750, detached.
  ntv_test::WriteFile(file_, connected);
  // Neither logs nor logs/db2 exists yet, so the program has to make the parents as well.
  std::string log = dir_.file("logs/db2/vesk");
  Choose(10, {}, {"DBADM_DATABASE_VALIDATE"}, Containers({{"logdir", {{log, 16}}}, {"data", {{"/db2/d0", 100}}}}));
  Outcome r = Run({"-C", file_}, "");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(dbadm_test::FileMode(log), "750");
  EXPECT_EQ(Py("print(r.get('TABLE_DEF'))"), "DB2INSTANCE=db2inst1\n");
  // Validation attaches and detaches but does not scan the directory again.
  EXPECT_EQ(Calls("sqled"), "sqledtin_api() -> 0\n");
  EXPECT_EQ(ntv_test::ReadFile(Lib("db2_storage_param")), "*:*:T:T_SPACE USERSPACE1 ARR_SIZE 5\n*:*:I:\n");
  EXPECT_EQ(ntv_test::ReadFile(Lib("db2_driver_param")), "*:*:T:group:0401:05\n*:*:I::0401:05\n");
  EXPECT_EQ(dbadm_test::FileMode(Lib("db2_users")), "600");
  std::string users = ntv_test::ReadFile(Lib("db2_users"));
  // Only the two ends of the line are compared; what stands between them is left open. The
  // ":vesk\n" at the end is six characters long, and a file shorter than that makes substr throw.
  EXPECT_EQ(users.substr(0, 10), "inst:inst:");
  EXPECT_EQ(users.substr(users.size() - 6), ":vesk\n");

  // The storage text by the data and index containers: both DMS name the index space; none at all
  // leaves "T:" alone, the array size following it too.
  const std::pair<std::string, std::string> texts[] = {
      {Containers({{"data", {{"/db2/d0", 100}}}, {"index", {{"/db2/i0", 10}}}}),
       "*:*:T:T_SPACE USERSPACE1 I_SPACE IDXSPACE ARR_SIZE 5\n*:*:I:\n"},
      {"", "*:*:T: ARR_SIZE 5\n*:*:I:\n"},
  };
  for (const auto &[containers, text] : texts) {
    ntv_test::WriteFile(file_, connected);
    Choose(10, {}, {"DBADM_DATABASE_VALIDATE"}, containers);
    r = Run({"-C", file_}, "");
    ASSERT_EQ(r.code, 0) << r.out;
    // The file exists from the run before, so comparing it whole also shows that it is replaced
    // and not appended to.
    EXPECT_EQ(ntv_test::ReadFile(Lib("db2_storage_param")), text);
  }
}

// The existing database is found under its alias; its configuration is read through a connection
// of the group user; DatabaseAdd's refused statement is PostgreSQL's message under 5403.
TEST_F(Db2setup, AnExistingDatabaseThroughTheCallLevelInterface) {
  // The data source must exist before Connected, which already reads the configuration through it.
  Source();
  // The alias VESK matches the chosen "vesk" in spite of the case.
  Connected(10, "[directory]\nOTHER OTHERDB\nVESK SAMPLE\n[config]\n58 30000 0\n52 256 1\n21 2000 0\n");
  // The database's eleven entries are read in one call and the instance's two in another, told
  // apart by the second argument, 9 or 10.
  EXPECT_EQ(Calls("db2CfgGet"), "db2CfgGet(8010000, 9, vesk, 9 58 51 53 17 33 34 37 52 47 704) -> 0\n"
                                "db2CfgGet(8010000, 10, vesk, 21 306) -> 0\n");
  // Entry 58 supplies dbheap and entry 21 sheapthr. Entry 52 has 1 in its last field and yields no
  // current value for sortheap, so 18 of the 19 rows have one.
  EXPECT_EQ(Py("print(r.get('DATABASE_EXISTS'))\nc = {p.get('NAME'): p.get('CURRENTVALUE') for p in "
               "s.findall('CONFIGURATION_PARAMETER')}\n"
               "print(c['ttvsi.db2.dbheap'], c.get('ttvsi.db2.sortheap'), c['ttvsi.db2.sheapthr'], len(c))"),
            "TRUE\n30000 None 2000 18\n");

  // The installer's choice is what is set, not the value read back.
  Choose(10, {}, {"DBADM_DATABASE_ADD"},
         "s.find(\"CONFIGURATION_PARAMETER[@NAME='ttvsi.db2.dbheap']\").set('VALUE', '25000')\n");
  // The script leaves out entry 21, yet 2000 is set for it below: the value comes from the action
  // file, where the connect run stored it.
  Outcome r = Run({"-C", file_}, "[config]\n58 30000 0\n52 256 1\n");
  EXPECT_NE(r.code, 0);
  std::string error = Error();
  // PostgreSQL does not know ALTER BUFFERPOOL, so its syntax error proves that the statement
  // reached the server and that the server's message gets into the report.
  EXPECT_EQ(error.substr(0, 5), "5403|") << error;
  EXPECT_NE(error.find("syntax error at or near \"BUFFERPOOL\""), std::string::npos) << error;
  // Entry 58 gets the chosen 25000, not the 30000 read. Entry 52, which had no current value, is
  // missing from the list. The instance's entries go in a second call that names no database.
  std::string set = Calls("db2CfgSet");
  EXPECT_EQ(set.substr(0, set.find('\n') + 1),
            "db2CfgSet(8010000, 1, vesk, 9=0 58=25000 51=0 53=0 17=0 33=0 34=0 37=0 47=0 704=0) -> 0\n");
  EXPECT_NE(set.find("db2CfgSet(8010000, 2, (null), 21=2000 306=0) -> 0\n"), std::string::npos) << set;
  // Although the run fails, an existing database is neither created nor dropped.
  EXPECT_EQ(Calls("sqlecrea"), "");
  EXPECT_EQ(Calls("sqledrpd"), "");
  EXPECT_EQ(r.out.find("Grp-pw-4"), std::string::npos);
  // The instance restarted after its configuration, attached again.
  EXPECT_EQ(Calls("db2Instance") + Calls("sqleatin"),
            "db2InstanceStop(8010000) -> 0\ndb2InstanceStart(8010000) -> 0\n"
            "sqleatin_api(db2inst1, " + user_ + ", Grp-pw-4) -> 0\nsqleatin_api(db2inst1, " + user_ + ", Grp-pw-4) -> 0\n");

  // A restart that fails ends DatabaseAdd; an existing database is not dropped.
  Choose(10, {}, {"DBADM_DATABASE_ADD"});
  // The stop succeeds and the start fails, which is reported under 5408 with the library's own
  // message.
  r = Run({"-C", file_}, "[calls]\ndb2InstanceStart sqlcode=-1032 \"message=not started\"\n");
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(Error(), "5408|SQL1032N not started\n");
  EXPECT_EQ(Calls("sqledrpd") + Calls("ALTER"), "");

  // On the remote set only the database's configuration is read and set; the instance is left.
  const std::string remote = "[directory]\nOTHER VESK\n";
  // VESK stands in the second column here, under another alias, and the database still counts as
  // existing: its configuration is read.
  Connected(11, remote);
  EXPECT_EQ(Calls("db2CfgGet"), "db2CfgGet(8010000, 9, vesk, 9 58 51 53 17 33 34 37 52 47 704) -> 0\n");
  Choose(11, {}, {"DBADM_DATABASE_ADD"});
  r = Run({"-C", file_}, remote);
  EXPECT_EQ(Error().substr(0, 5), "5403|");
  EXPECT_EQ(Calls("db2CfgSet").substr(0, 24), "db2CfgSet(8010000, 1, ve");
  EXPECT_EQ(Calls("db2CfgSet").find("db2CfgSet(8010000, 2"), std::string::npos);
  EXPECT_EQ(Calls("db2Instance"), "");
}

TEST_F(Db2setup, ADatabaseCreatedByTheRunIsDroppedWhenALaterStepFails) {
  Source();
  Connected();
  Choose(10, {}, {"DBADM_DATABASE_ADD"},
         Containers({{"data", {{"/db2/d0", 100}, {"/db2/d1", 50}}},
                     {"index", {{"/db2/i0", 20}}},
                     {"catalog", {{"/db2/cat", 0}}}}));
  Outcome r = Run({"-C", file_}, "");
  EXPECT_NE(r.code, 0);
  // Sizes in megabytes become pages of 4 KB: 100 MB is 100 * 256 = 25600 pages and 50 MB is 12800.
  // The catalog's size 0 makes it an SMS path. The index containers are absent because that space
  // is made by a later statement.
  EXPECT_EQ(Calls("sqlecrea_api"),
            "sqlecrea_api(vesk, vesk, \"\", SQLDBD02 0 -2 -1 4, catalog SQLTS001 SMS -1/-1 P:0:/db2/cat, "
            "user SQLTS001 DMS -1/-1 F:25600:/db2/d0 F:12800:/db2/d1, temporary none, ISO8859-1/en_US, "
            "no extension) -> 0\n");
  // The index space's statement is refused by PostgreSQL, and the database dropped again.
  EXPECT_EQ(Error().substr(0, 5), "5403|");
  // PostgreSQL has a CREATE TABLESPACE of its own, so it stops only at the word MANAGED.
  EXPECT_NE(Error().find("syntax error at or near \"MANAGED\""), std::string::npos) << Error();
  EXPECT_EQ(Calls("sqledrpd_api"), "sqledrpd_api(vesk, \"\") -> 0\n");

  // "DROP": the database is dropped before the attach and created again; a drop that fails
  // creates nothing.
  Choose(10, {}, {"DBADM_DATABASE_ADD"}, "r.set('DATABASE_EXISTS', 'DROP')\n");
  // The run below changes the file, and the failing drop after it must start from the same state.
  std::string again = ntv_test::ReadFile(file_);
  r = Run({"-C", file_}, "");
  std::string sqle = Calls("sqle");
  // Cuts the calls off at the create, which leaves what came before it: the drop, then the attach.
  EXPECT_EQ(sqle.substr(0, sqle.find("sqlecrea_api")),
            "sqledrpd_api(vesk, \"\") -> 0\nsqleatin_api(db2inst1, " + user_ + ", Grp-pw-4) -> 0\n");
  ntv_test::WriteFile(file_, again);
  r = Run({"-C", file_}, "[calls]\nsqledrpd_api sqlcode=-1035 \"message=in use\"\n");
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(Error(), "5404|SQL1035N in use\n");
  // The failed drop is the only call of the run, so there is neither an attach nor a create after
  // it.
  EXPECT_EQ(Calls("sqle"), "sqledrpd_api(vesk, \"\") -> -1035\n");
}

// Through the fake call-level interface, whose journal shows what PostgreSQL's driver cannot: a
// refused statement's transaction rolled back and every handle freed; a disconnect that fails
// after the configuration is set reported with its own message and then as 5402.
TEST_F(Db2setup, TheCallLevelInterfaceEndsTransactionsAndFreesItsHandles) {
  // Must come before Connected, whose run already opens a connection.
  cli_ = FAKE_CLI;
  const std::string exists = "[directory]\nVESK VESK\n";
  Connected(10, exists);
  Choose(10, {}, {"DBADM_DATABASE_ADD"});
  std::string again = ntv_test::ReadFile(file_);
  // The directory is repeated because each run writes a new script, and the fake library knows
  // only what that script says.
  Outcome r = Run({"-C", file_}, exists + "[cli]\nrefuse \"ALTER BUFFERPOOL\" 42000 \"buffer pool refused\"\n");
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(Error(), "5403|buffer pool refused\n");
  std::string cli = Calls("cli.");
  // Starts at the last connection made, the one that ran the refused statement; connections opened
  // earlier in the run are left out.
  std::string refused = cli.substr(cli.rfind("cli.SQLAllocHandle(dbc)"));
  // The order matters: ODBC refuses to disconnect while a transaction is open, and a connection
  // handle can be freed only after the disconnect. The size 10000 is the default of
  // ttvsi.db2.buffpool.
  EXPECT_EQ(refused, "cli.SQLAllocHandle(dbc) -> 0\ncli.SQLDriverConnect(UID=" + user_ +
                         ") -> 0\ncli.SQLAllocHandle(stmt) -> 0\n"
                         "cli.SQLExecDirect(ALTER BUFFERPOOL IBMDEFAULTBP SIZE 10000) -> -1\n"
                         "cli.SQLFreeHandle(stmt) -> 0\ncli.SQLEndTran(rollback) -> 0\ncli.SQLDisconnect() -> 0\n"
                         "cli.SQLFreeHandle(dbc) -> 0\n");
  EXPECT_EQ(cli.find("Grp-pw-4"), std::string::npos);
  auto count = [&](const std::string &what) {
    size_t n = 0;
    for (size_t at = cli.find(what); at != std::string::npos; at = cli.find(what, at + 1)) n++;
    return n;
  };
  // Counted over all connections of the run, so a handle left behind by an earlier step would show
  // as well.
  EXPECT_EQ(count("SQLAllocHandle(dbc)"), count("SQLFreeHandle(dbc)"));
  EXPECT_EQ(count("SQLAllocHandle(stmt)"), count("SQLFreeHandle(stmt)"));

  ntv_test::WriteFile(file_, again);
  r = Run({"-C", file_}, exists + "[cli]\ndisconnect 08S01 \"link lost\"\n");
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(Error().substr(0, 5), "5402|");
  size_t cli_error = r.out.find("Error code: 5403\nError message: link lost\n");
  EXPECT_NE(cli_error, std::string::npos) << r.out;
  // The search starts at the first report, so 5402 must be printed after the 5403 that carries the
  // driver's message.
  EXPECT_NE(r.out.find("Error code: 5402\n", cli_error), std::string::npos) << r.out;
  // The failure stops the action: no statement is executed and the instance is not restarted.
  EXPECT_EQ(Calls("cli.SQLExecDirect") + Calls("db2InstanceStop"), "");
  // The driver manager refuses to free a connection whose disconnect failed: the driver sees the
  // disconnect last.
  cli = Calls("cli.");
  EXPECT_EQ(cli.substr(cli.rfind("cli.SQLAllocHandle(dbc)")),
            "cli.SQLAllocHandle(dbc) -> 0\ncli.SQLDriverConnect(UID=" + user_ + ") -> 0\ncli.SQLDisconnect() -> -1\n");
}

TEST_F(Db2setup, DatabaseRemoveDropsTheDatabase) {
  Template();
  Choose(11, Usual(), {"DBADM_DATABASE_UNINSTALL"});
  // The connect check is not run first: the action works from the template and the chosen values
  // alone. Its attach is ended even though the drop fails.
  Outcome r = Run({"-C", file_}, "[calls]\nsqledrpd_api sqlcode=-1013 \"message=no such database\"\n");
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(Error(), "5404|SQL1013N no such database\n");
  EXPECT_EQ(Calls("sqle"), "sqleatin_api(remnode, " + user_ + ", Grp-pw-4) -> 0\nsqledrpd_api(vesk, \"\") -> -1013\n"
                                                              "sqledtin_api() -> 0\n");
}

// The index table space's statement: each container a file, or a device on a raw parameter, its
// megabytes with "M"; the extent size only when above 0.
TEST(Db2setupRules, IndexSpaceStatement) {
  // A blank inside a path is kept between the quotes. The text ends in a blank with or without the
  // extent clause, and the -1 of the second call leaves the clause out.
  EXPECT_EQ(db2_index_space_statement({{"/db2/i0", 20}, {"/db2/i 1", 300}}, false, 4),
            "CREATE TABLESPACE IDXSPACE MANAGED BY DATABASE USING ( FILE '/db2/i0' 20M, FILE '/db2/i 1' 300M) "
            "EXTENTSIZE 4 ");
  EXPECT_EQ(db2_index_space_statement({{"/dev/raw1", 2000}}, true, -1),
            "CREATE TABLESPACE IDXSPACE MANAGED BY DATABASE USING ( DEVICE '/dev/raw1' 2000M) ");
}

// ---- The load actions, in the process (the resource table lives for one run) ----------------------------

TEST(Db2setupLoad, LoadStartKeepsAndRaisesTheArrayResources) {
  ntv_test::TempDir dir;
  // The calls up to the option set build by hand the state that a run would read from its action
  // file: the context, the root, the VSE directory holding the resource file, and the active set.
  ASSERT_TRUE(dbadm_create_context());
  dbadmXmlCreateRoot();
  DbadmState &st = dbadm_state();
  dbadm_set(st.root, "VSE", dir.path().c_str());
  ASSERT_EQ(dbadmOptionSetCreate(10, "ttvsi.dba.local"), 0);
  st.active = dbadm_find("OPTION_SET");
  // The FALSE given first is what shows up as db2_bidi:0 below, although TRUE is also passed.
  ASSERT_EQ(dbadmConfigParamAdd("ttvsi.db2.bidi", 10, "FALSE", "TRUE", "FALSE", "TRUE", 1, 1), 0);
  const DbadmProgram &p = db2_program();
  // Value first, then name. 250 is above the minimum of 100, so the load start leaves it alone.
  ASSERT_EQ(dbadmResourcePut("250", "rds_full"), 0);
  ASSERT_EQ(p.dbadmImplDatabaseLoadStart(), 0);
  EXPECT_EQ(ntv_test::ReadFile(dir.file("lib/defaults/db_resource")),
            "rds_full:250\ndb2_array_insert:0\ndb2_array_fetch:0\ndb2_max_array_size:20\ndb2_bidi:0\ndbsinit:01\n");
  char kept[DBADM_VALUE_SIZE] = "";
  // The resource was not in the table before, and "-1" records that, although the load start has
  // set it to 20.
  ASSERT_EQ(dbadmPrivateAttributeGet("db2_max_array_size", kept), 0);
  EXPECT_STREQ(kept, "-1");
  // 50 is below the minimum and is raised to 100. The 40 put next is above 20 and is kept.
  ASSERT_EQ(dbadmResourcePut("50", "rds_full"), 0);
  ASSERT_EQ(dbadmResourcePut("40", "db2_max_array_size"), 0);
  ASSERT_EQ(p.dbadmImplDatabaseLoadStart(), 0);
  EXPECT_EQ(ntv_test::ReadFile(dir.file("lib/defaults/db_resource")),
            "rds_full:100\ndb2_array_insert:0\ndb2_array_fetch:0\ndb2_max_array_size:40\ndb2_bidi:0\ndbsinit:01\n");
  dbadm_free_document();
}

}  // namespace
