// ifxsetup over the fake administration library (tests/fake/fake_onw.cpp): the template and the
// defaults file, ValidateConnect's checks and what it offers, the driver string and the driver's
// files, DatabaseAdd's calls and statements in order for each DATABASE_EXISTS value, the restart's
// wait, DatabaseRemove, and a library or an entry that is missing. The action file is read and
// changed with python3's ElementTree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/al_scramble.h"
#include "setup/informix/inf_config.h"
#include "setup/informix/inf_hooks.h"
#include "setup/tests/dbadm_run.h"
#include "tests/test_util.h"

namespace {

using dbadm_test::Outcome;

// The clear text of a scrambled password.
std::string Plain(const std::string &stored) {
  // Starting as an empty string keeps the result terminated even if nothing is written to it. The
  // buffer has the scrambled length, which the tests' short passwords fit well within.
  char plain[AL_SCRAMBLED_LEN + 1] = "";
  al_descramble(stored.c_str(), plain);
  return plain;
}

// A Python string literal of the text.
std::string Quote(const std::string &v) {
  // Escapes the two characters that would end or alter a single-quoted literal, so ve'sk becomes
  // 've\'sk'. A line break is copied as it is and would break the generated script, so values must
  // stay on one line.
  std::string out = "'";
  for (char ch : v) out += ch == '\'' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
  return out + "'";
}

// The text -x has to write, byte for byte. The four records with B in the fourth field are the
// ones ValidateConnect offers as configuration parameters; the A records go straight to onw_18 in
// DatabaseAdd, in this order. The last field gives the kind: 1 is offered as YENO, 2 as CHAR. The
// logtype record is two fields shorter than the others, and the rules test at the end parses it
// right after dbasetype, as it stands here.
const char kDefaults[] =
    "C|MULTIPROCESSOR|0|A|7|31|3|\nC|SINGLE_CPU_VP|1|A|7|31|3|\nC|LOGSMAX|100|A|7|31|3|\n"
    "C|OPTCOMPIND|0|A|7|31|1|\nC|LOGSIZE|5120|A|7|31|2|\nC|SHMVIRTSIZE|32768|A|7|31|2|\n"
    "C|FILLFACTOR|60|A|7|31|2|\nC|LOCKS|50000|A|7|31|2|\nC|ttvsi.inf.ltapedev|nul|B|7|31|2|\n"
    "C|ttvsi.inf.tapedev|nul|B|7|31|2|\nC|DBSPACETEMP|vsi_tmp|A|7|31|2|\nC|NUMAIOVPS|2|A|7|31|2|\n"
    "C|ttvsi.inf.dbasetype|0|B|7|31|1|\nC|ttvsi.inf.logtype|0|B|1|\n";

// The server's answers that let ValidateConnect through: the administrator "informix" is a DBA.
const char kDba[] = "onw_31 match=usertype reply=informix\n";

// Runs ifxsetup as a program against a temporary installation directory and one action file. A
// test normally writes the template with -x, edits it through Choose(), runs -C, and then compares
// three things: the journal of library calls, the report left in the action file, and the files
// written under the installation. The action file carries state from one run to the next, so tests
// that need a fresh start put a saved copy back.
class Ifxsetup : public ::testing::Test {
 protected:
  // The parent comes first in the list because mkdir makes one level only. lib/informix and
  // lib/defaults are left out here, though tests read files from both after a run.
  void SetUp() override {
    vse_ = dir_.file("vse");
    for (const std::string &d : {vse_, vse_ + "/tmp", vse_ + "/lib"}) mkdir(d.c_str(), 0755);
    file_ = dir_.file("t.xml");
  }
  // ifxsetup with the fake's script lines; the journal of this run only.
  Outcome Run(const std::vector<std::string> &args, const std::string &calls, std::vector<std::string> env = {}) {
    // The script is rewritten for each run, so answers never carry over. When an entry has several
    // lines they answer its calls in turn, and the last one goes on answering: an onw_22 error
    // line followed by a result line fails the first dbspace and lets the other four through.
    ntv_test::WriteFile(dir_.file("script"), "[calls]\n" + calls);
    // Removing the journal here means a test has to look at it before its next Run().
    unlink(dir_.file("journal").c_str());
    std::vector<std::string> all = {"VSE=" + vse_, "INF_FAKE_SCRIPT=" + dir_.file("script"),
                                    "SCRIPT_FAKE_JOURNAL=" + dir_.file("journal"), "ONW_LIBRARY=" + library_,
                                    "ONW_ONLINE_WAIT=3", "DISABLE_ALTER_SYSTABLES", "USR_DBS_RES"};
    // The caller's variables go last because they may repeat a name already in the list. The case
    // with ONW_ONLINE_WAIT=1 counts on this to replace the 3 seconds set above, and its expected
    // message names 1 second.
    all.insert(all.end(), env.begin(), env.end());
    return dbadm_test::Run(IFXSETUP, "ifxsetup", args, all);
  }
  std::string Journal() const { return ntv_test::ReadFile(dir_.file("journal")); }
  // The journal's lines of the entries ("onw_8"), or that begin with one of the prefixes
  // ("onw_", "onw_31(vesk").
  std::string Calls(const std::vector<std::string> &entries) const {
    // Keeps the journal's order, whatever the order of the entries. A bare entry gets "(" added
    // before the comparison, so "onw_3" finds onw_3("") but not onw_30() or onw_31(...). An entry
    // that ends in "_" or already holds "(" is used as a plain prefix. A line that fits two
    // entries is added twice, so the entries given should not overlap.
    std::istringstream in(Journal());
    std::string line, out;
    while (std::getline(in, line))
      for (const std::string &e : entries)
        if (line.rfind(e.back() == '_' || e.find('(') != std::string::npos ? e : e + "(", 0) == 0) out += line + "\n";
    return out;
  }
  // The code sees t as the parsed action file, r as its root and s as the current option set, or
  // None when there is none. Changes are lost unless the code writes t back, as Choose() does.
  // Error output is merged into the result, so a Python exception shows up as a failed text
  // comparison instead of passing unseen.
  std::string Py(const std::string &code) {
    ntv_test::WriteFile(dir_.file("check.py"),
                        "import sys, xml.etree.ElementTree as ET\nt = ET.parse(sys.argv[1])\nr = t.getroot()\n"
                        "s = [o for o in r.findall('OPTION_SET') if o.get('CURRENT') == 'TRUE']\n"
                        "s = s[0] if s else None\n" +
                            code);
    return ntv_test::CommandOutput("python3 " + dir_.file("check.py") + " " + file_ + " 2>&1");
  }
  // The installer's choices in option set 10: values by parameter name ("name.password" for a
  // password), then the actions.
  void Choose(const std::map<std::string, std::string> &values, const std::vector<std::string> &actions,
              const std::string &more = "") {
    std::string code = "r.set('VSE', '" + vse_ + "')\n";
    // Option set 10 becomes the current one and the rest are switched off, so later Py() calls
    // find it as s.
    code += "for o in r.findall('OPTION_SET'): o.set('CURRENT', 'TRUE' if o.get('ID') == '10' else 'FALSE')\n";
    // s has to be looked up again, since Py() set it before CURRENT was changed. The "pass" gives
    // the loop a body when there are no values to set; the lines added below are indented by two
    // spaces to fall inside it.
    code += "s = r.find(\"OPTION_SET[@ID='10']\")\nfor p in s:\n  pass\n";
    // A name that matches no parameter changes nothing and raises no error, so a misspelt key goes
    // unnoticed here.
    for (const auto &[k, v] : values) {
      size_t dot = k.rfind(".password");
      // ".password" has 9 characters and must end the key: in "ttvsi.inf.sysadm.password" it is
      // found at 16, and 16 + 9 is the length, 25. The test for npos is needed because npos + 9
      // wraps round to 8 and would match a key of eight characters.
      if (dot != std::string::npos && dot + 9 == k.size()) {
        char stored[AL_SCRAMBLED_LEN + 1] = "";
        // The action file holds passwords scrambled, so the clear text given by the test is
        // converted before it is stored.
        EXPECT_EQ(al_scramble(stored, v.c_str()), 0);
        code += "  if p.get('NAME') == '" + k.substr(0, dot) + "': p.set('PASSWORD', " + Quote(stored) + ")\n";
      } else {
        code += "  if p.get('NAME') == '" + k + "': p.set('VALUE', " + Quote(v) + ")\n";
      }
    }
    // The extra code starts at the margin, which ends the loop, and can use s as just set. The old
    // actions are removed next, over a copy of the attributes because a dictionary may not shrink
    // while it is being walked; otherwise the action of an earlier step would run again.
    code += more + "\na = r.find('ACTION')\nfor k in list(a.attrib): del a.attrib[k]\n";
    for (const std::string &a : actions) code += "a.set('" + a + "', '')\n";
    code += "t.write(sys.argv[1])\n";
    // The script prints nothing when it succeeds. A failure here leaves Choose() but not the test
    // that called it, which goes on with the file unchanged.
    ASSERT_EQ(Py(code), "");
  }
  // The database name and the administrator's login are not set, so they keep the template's
  // "vesk" and "informix", which the expected statements rely on.
  std::map<std::string, std::string> Usual() const {
    return {{"ttvsi.inf.infsvr", "ol_srv"},      {"ttvsi.inf.host", "dbhost"},
            {"ttvsi.inf.port", "9088"},          {"ttvsi.inf.infdir", "/opt/informix"},
            {"ttvsi.inf.sysadm.password", "Adm-pw-1"}, {"ttvsi.inf.cur_user", "inst"},
            {"ttvsi.inf.cur_user.password", "Inst-pw-2"}, {"ttvsi.inf.dbgrp.password", "Grp-pw-3"}};
  }
  // The template and a successful ValidateConnect with the usual choices.
  void Connected(const std::map<std::string, std::string> &more = {}) {
    // DatabaseAdd works on the configuration and storage parameters that ValidateConnect adds to
    // the action file, so both steps have to come before Add().
    Outcome t = Run({"-x", file_}, "");
    ASSERT_EQ(t.code, 0) << t.out;
    auto values = Usual();
    for (const auto &[k, v] : more) values[k] = v;
    Choose(values, {"DBADM_DATABASE_CHECK"});
    Outcome r = Run({"-C", file_}, kDba);
    ASSERT_EQ(r.code, 0) << r.out;
  }
  // The storage files (sizes in MB; the logical log `logical`) and the configuration values, then
  // DatabaseAdd with DATABASE_EXISTS `exists` ("name.current": the current value).
  Outcome Add(const std::string &exists, const std::string &calls, int logical = 300,
              const std::map<std::string, std::string> &config = {}, std::vector<std::string> env = {}) {
    std::string code = "r.set('DATABASE_EXISTS', '" + exists + "')\n";
    // "ttvsi.dba." has 10 characters, so NAME[10:] turns ttvsi.dba.data into "data", which serves
    // both as the key for the size and as the file name /ifx/data. FILEINFO is appended, not
    // replaced: calling Add() twice on the same file would leave two of them in each storage
    // parameter.
    code += "sizes = {'data': 900, 'index': 400, 'temporary': 10, 'log_logic': " + std::to_string(logical) +
            ", 'log_physi': 20}\n"
            "for p in s.findall('STORAGE_PARAMETER'):\n"
            "  ET.SubElement(p, 'FILEINFO', VALUE='/ifx/' + p.get('NAME')[10:], SIZE=str(sizes[p.get('NAME')[10:]]))\n";
    for (const auto &[k, v] : config) {
      // ".current" has 8 characters. Asking for more than 8 keeps the subtraction from wrapping on
      // short keys and leaves at least one character of name. A parameter that is not in the
      // option set makes the Python code raise, which Choose() reports.
      bool current = k.size() > 8 && k.substr(k.size() - 8) == ".current";
      code += "s.find(\"CONFIGURATION_PARAMETER[@NAME='" + (current ? k.substr(0, k.size() - 8) : k) + "']\").set('" +
              (current ? "CURRENTVALUE" : "VALUE") + "', " + Quote(v) + ")\n";
    }
    // No values are passed, so the connection choices made earlier stay in the file. The code goes
    // in as the extra part because it needs s to be the current set.
    Choose({}, {"DBADM_DATABASE_ADD"}, code);
    return Run({"-C", file_}, calls, env);
  }
  // Gives "code|message" on the first line and then one line for each log record. Without a
  // DB_ERROR element the result is Python's error text, so a comparison with an expected report
  // fails.
  std::string Error() {
    return Py("e = r.find('DB_ERROR')\nprint(e.get('ERROR_CODE') + '|' + e.get('ERROR_MESSAGE'))\n"
              "for x in e.findall('ERROR_LOG_RECORD'): print(x.text)");
  }
  std::string Lib(const std::string &name) const { return vse_ + "/lib/informix/" + name; }

  ntv_test::TempDir dir_;
  // A member and not a constant, so a test can point later runs at a missing, relative or partial
  // library.
  std::string vse_, file_, library_ = FAKE_ONW;
};

TEST_F(Ifxsetup, TemplateWritesTheDefaultsFileAndOffersTheParameters) {
  // The file is there beforehand to show that it is replaced: any of this text left over would
  // break the comparison below.
  ntv_test::WriteFile(vse_ + "/tmp/inf_config.dat", "old text that is longer than the new one\n");
  Outcome r = Run({"-x", file_}, "");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(ntv_test::ReadFile(vse_ + "/tmp/inf_config.dat"), kDefaults);
  EXPECT_EQ(Journal(), "onw_1(1) -> 0\n");
  EXPECT_EQ(Py("print(r.get('OPTION_SET_HELP_ID'))\n"
               "for o in r.findall('OPTION_SET'):\n"
               "  print(o.get('ID'), o.get('NAME'), [o.get(k + '_HELP_ID') for k in ('AUTHENTICATION', 'CONNECT',"
               " 'CONFIGURATION', 'STORAGE', 'STORAGE_FILE', 'RESOURCE', 'PARAM_FILE')])\n"
               "  for p in o: print(' ', p.tag[0], p.get('NAME'), repr(p.get('VALUE')), p.get('TYPE'),"
               " p.get('NEEDED_FOR_UNINSTALL'))\n"),
            "5201\n"
            "10 ttvsi.dba.local ['5202', '5203', '5204', '5205', '5206', '5207', '5208']\n"
            "  C ttvsi.inf.port '' None None\n  C ttvsi.inf.dbloc 'en_US.819' None None\n"
            "  C ttvsi.inf.clloc 'en_US.819' None None\n"
            "  A ttvsi.inf.sysadm 'informix' DBA TRUE\n  A ttvsi.inf.cur_user '' CURRENT_USER TRUE\n"
            "  A ttvsi.inf.dbgrp 'vesk' GROUP TRUE\n  C ttvsi.inf.host '' None None\n"
            "  C ttvsi.inf.infdir '' None None\n  C ttvsi.inf.infsvr '' None None\n"
            "11 ttvsi.dba.remote ['5202', '5203', '5204', '5205', '5206', '5207', '5208']\n"
            "  C ttvsi.inf.port '' None None\n  C ttvsi.inf.dbloc 'en_US.819' None None\n"
            "  C ttvsi.inf.clloc 'en_US.819' None None\n"
            "  A ttvsi.inf.sysadm 'informix' DBA TRUE\n  A ttvsi.inf.cur_user '' CURRENT_USER TRUE\n"
            "  A ttvsi.inf.dbgrp 'vesk' GROUP TRUE\n  C ttvsi.inf.host '' None None\n"
            "  C ttvsi.inf.infdir '' None None\n  C ttvsi.inf.infsvr '' None None\n");

  // No tmp directory under the installation: the defaults file cannot be written.
  rmdir((vse_ + "/tmp").c_str());
  // rmdir removes a directory only when it is empty, so the defaults file has to go first.
  unlink((vse_ + "/tmp/inf_config.dat").c_str());
  rmdir((vse_ + "/tmp").c_str());
  r = Run({"-x", file_}, "");
  EXPECT_NE(r.code, 0);
  EXPECT_NE(r.out.find("Error code: 5209\nError message: Error in generating inf_config.dat file \n"),
            std::string::npos)
      << r.out;
}

TEST_F(Ifxsetup, ValidateConnectChecksTheServerAndOffersConfigurationAndStorage) {
  Outcome t = Run({"-x", file_}, "");
  ASSERT_EQ(t.code, 0) << t.out;
  Choose(Usual(), {"DBADM_DATABASE_CHECK"});
  // Mode 6, version 7.24 and a reply naming the database: the lowest version these tests see
  // accepted, and a database that already exists.
  Outcome r = Run({"-C", file_}, std::string(kDba) + "onw_8 result=1 mode=6\nonw_6 result=7\nonw_7 result=24\n"
                                                      "onw_31 match=sysdatabases \"reply=name vesk\"\n");
  ASSERT_EQ(r.code, 0) << r.out;
  // The order matters as much as the calls. The mode is read first and the server brought on-line,
  // since the statements need a running server; then come the connection, the search for the
  // database, the version and last the DBA check. The password reaches onw_8 in clear text
  // although the action file stores it scrambled.
  EXPECT_EQ(Journal(),
            "onw_1(1) -> 0\n"
            "onw_8(ol_srv,dbhost,9088,informix,Adm-pw-1) -> 1\n"
            "onw_14(0, 20) -> 0\n"
            "onw_31(sysutils, \"connect to 'sysmaster@ol_srv'\") -> 0\n"
            "onw_31(vesk, \"database sysmaster; select name from sysdatabases where name='vesk'\") -> 0\n"
            "onw_6() -> 7\nonw_7() -> 24\n"
            "onw_31(sysmaster, \"select username from sysusers where usertype='D' and username='informix'\") -> 0\n");
  // The clear password belongs in the library call alone and must not turn up in what the program
  // prints.
  EXPECT_EQ(r.out.find("Adm-pw-1"), std::string::npos);
  // DATABASE_EXISTS is TRUE because of the scripted "name vesk" reply. The configuration
  // parameters are the B records of the defaults file, with the kind turned into a type; the A
  // records are not offered.
  EXPECT_EQ(Py("print(r.get('DATABASE_EXISTS'))\n"
               "for p in s.findall('CONFIGURATION_PARAMETER'): print(p.get('NAME'), p.get('TYPE'), p.get('DEFAULTVALUE'),"
               " p.get('ADVANCED'))\n"
               "for p in s.findall('STORAGE_PARAMETER'): print(p.get('NAME'), p.get('DEFAULTSIZE'), p.get('MINIMUMSIZE'),"
               " p.get('MAXIMUMSIZE'), p.get('MAXNAMES'))\n"),
            "TRUE\n"
            "ttvsi.inf.ltapedev CHAR nul TRUE\nttvsi.inf.tapedev CHAR nul TRUE\n"
            "ttvsi.inf.dbasetype YENO 0 TRUE\nttvsi.inf.logtype YENO 0 TRUE\n"
            "ttvsi.dba.data 2000 850 2047 1\nttvsi.dba.index 2000 300 2047 1\nttvsi.dba.temporary 300 5 2047 1\n"
            "ttvsi.dba.log_logic 300 30 300 1\nttvsi.dba.log_physi 300 5 1843 1\n");
}

// One refused check: the script and the changed values make the fault, and the report must match
// exactly. A case that changes values is also expected to stop before the server is asked
// anything.
struct Refusal {
  const char *what;
  std::string calls;
  std::map<std::string, std::string> values;
  std::string error;  // the last report and the log records
};

TEST_F(Ifxsetup, ValidateConnectRefusals) {
  Outcome t = Run({"-x", file_}, "");
  ASSERT_EQ(t.code, 0) << t.out;
  // Each case starts from this copy, because a run leaves its report in the action file and
  // Error() would otherwise read one from an earlier case.
  std::string tmpl = ntv_test::ReadFile(file_);
  // The first four cases separate a mode out of range (8), an unknown mode (0), a call that gives
  // no result and a call that fails, each with its own report. Version 7.23 is refused where 7.24
  // passed in the test before. The over-long database name has 19 characters.
  const Refusal cases[] = {
      {"mode above 7", "onw_8 mode=8\n", {}, "5204|Error: Invalid Server Mode\n"},
      {"mode unknown", "onw_8 mode=0\n", {}, "5201|Server Mode Unknown\n"},
      {"mode not read", "onw_8 result=0\n", {},
       "5204|Error: Can't get Informix Server Mode - check your ISA configuration \n"},
      {"mode read failed", "onw_8 error=down\n", {}, "5200|Error in getting server Mode\n"},
      {"off-line stays", "onw_8 mode=1\nonw_14 result=1\n", {}, "5202|Mode Change Error: From Offline to Online\n"},
      {"intermediate stays", "onw_8 mode=4\nonw_14 result=1\n", {},
       "5202|Mode Change Error: From Intermediate to Online\n"},
      {"no sysmaster", "onw_31 match=connect \"error=-329 Database not found\"\n", {}, "5205|-329 Database not found\n"},
      {"version 7.23", std::string(kDba) + "onw_6 result=7\nonw_7 result=23\n", {}, "5207|Invalid Informix Version\n"},
      {"minor version unread", std::string(kDba) + "onw_7 error=x\n", {}, "5206|Error in getting Minor version\n"},
      {"no DBA", "onw_31 match=usertype \"reply=no rows\"\n", {}, "5208|User does not have DBA privileges\n"},
      {"SMI read fails", "onw_31 match=usertype error=x\n", {}, "5205|Error in getting Username from SMI tables\n"},
      {"database name with a quote", "", {{"ttvsi.inf.dbgrp", "ve'sk"}},
       "5008|Error in Getting Connection Parameters\n've'sk' of ttvsi.inf.dbgrp is not a valid name\n"},
      {"database name too long", "", {{"ttvsi.inf.dbgrp", "a234567890123456789"}},
       "5008|Error in Getting Connection Parameters\n'a234567890123456789' of ttvsi.inf.dbgrp is not a valid name\n"},
      {"login not a name", "", {{"ttvsi.inf.sysadm", "informix' or '1'='1"}},
       "5008|Error in Getting Connection Parameters\n"
       "'informix' or '1'='1' of ttvsi.inf.sysadm is not a valid name\n"},
      {"server not a name", "", {{"ttvsi.inf.infsvr", "srv'x"}},
       "5008|Error in Getting Connection Parameters\n'srv'x' of ttvsi.inf.infsvr is not a valid name\n"},
  };
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.what);
    ntv_test::WriteFile(file_, tmpl);
    auto values = Usual();
    for (const auto &[k, v] : c.values) values[k] = v;
    Choose(values, {"DBADM_DATABASE_CHECK"});
    Outcome r = Run({"-C", file_}, c.calls);
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(Error(), c.error) << r.out;
    // These names end up inside quoted SQL text, such as name='vesk', so a bad one has to be
    // refused before onw_8 or onw_31 is called.
    if (!c.values.empty()) EXPECT_EQ(Calls({"onw_8", "onw_31"}), "");
  }

  // The reading's own report comes before the hook's.
  ntv_test::WriteFile(file_, tmpl);
  // The value is set through the extra code, after the usual choices. The check below searches the
  // program's output because the action file keeps the last report, while the output holds both.
  Choose(Usual(), {"DBADM_DATABASE_CHECK"}, "s.find(\"AUTHENTICATION_PARAMETER[@NAME='ttvsi.inf.dbgrp']\").set('VALUE', '9x')");
  Outcome r = Run({"-C", file_}, "");
  EXPECT_NE(r.out.find("Error code: 5007\nError message: Error in Getting Vesk Group ID/Database Name\n"),
            std::string::npos);

  // A defaults file whose kind of an offered parameter is outside 1 to 6.
  ntv_test::WriteFile(file_, tmpl);
  std::string text = kDefaults;
  // The text replaced is 30 characters long and so is the new one; only the kind changes, from 2
  // to 7. The search cannot hit the ltapedev record, which has an "l" after "ttvsi.inf.".
  text.replace(text.find("ttvsi.inf.tapedev|nul|B|7|31|2"), 30, "ttvsi.inf.tapedev|nul|B|7|31|7");
  // This takes the place of the file -x wrote. ValidateConnect reads the file again, so the damage
  // shows in the -C run.
  ntv_test::WriteFile(vse_ + "/tmp/inf_config.dat", text);
  Choose(Usual(), {"DBADM_DATABASE_CHECK"});
  r = Run({"-C", file_}, kDba);
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(Error(), "5209|Error in Reading from inf_config.dat file\n");
  // The parser's own message appears in the output, while the action file ends with the broader
  // report about the file.
  EXPECT_NE(r.out.find("Error message: Error in Parsing Config Data File record\n"), std::string::npos);
}

TEST_F(Ifxsetup, ALibraryOrAnEntryThatIsMissingIsReportedByTheStepNeedingIt) {
  // Writing the template succeeds even without a library. The first step that needs an answer from
  // the server is the one that fails.
  library_ = dir_.file("none.so");
  Outcome t = Run({"-x", file_}, "");
  ASSERT_EQ(t.code, 0) << t.out;
  Choose(Usual(), {"DBADM_DATABASE_CHECK"});
  Outcome r = Run({"-C", file_}, "");
  EXPECT_NE(r.code, 0);
  std::string error = Error();
  // The first line, with its line break, is the report; the reason for the failed load follows in
  // the log records.
  EXPECT_EQ(error.substr(0, error.find('\n') + 1), "5200|Error in getting server Mode\n");
  EXPECT_NE(error.find("Informix administration library: cannot load " + library_), std::string::npos) << error;

  library_ = "relative/libonw.so";
  Choose({}, {"DBADM_DATABASE_CHECK"});
  r = Run({"-C", file_}, "");
  EXPECT_NE(Error().find("onw_library is not an absolute path: 'relative/libonw.so'"), std::string::npos);

  // This library has enough entries for ValidateConnect and for the configuration calls, so the
  // run gets as far as the first dbspace before the missing onw_22 is noticed. Entries are
  // therefore not all demanded when the library is loaded.
  library_ = FAKE_ONW_PARTIAL;
  Connected();
  r = Add("FALSE", "");
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(Error(), "5211|Error creating Data storage space\nInformix administration library " +
                         std::string(FAKE_ONW_PARTIAL) + ": no entry onw_22\n");
}

TEST_F(Ifxsetup, ValidateInputAndGenerateStorageWriteTheDriverFiles) {
  Outcome t = Run({"-x", file_}, "");
  ASSERT_EQ(t.code, 0) << t.out;
  Choose(Usual(), {"DBADM_DATABASE_VALIDATE"});
  Outcome r = Run({"-C", file_}, "");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(Py("print(r.get('TABLE_DEF'), r.get('STORAGE_FILE_NAME'))"),
            "INFORMIXDIR=/opt/informix,INFORMIXSERVER=ol_srv,DB_LOCALE=en_US.819,CLIENT_LOCALE=en_US.819 " + vse_ +
                "/lib/informix/inf_storage_param\n");
  std::string storage = ntv_test::ReadFile(Lib("inf_storage_param"));
  // The whole file is compared with the text built in the program. The checks after it pin single
  // lines, so an unintended change to that text is caught as well.
  EXPECT_EQ(storage, inf_storage_text());
  EXPECT_EQ(std::count(storage.begin(), storage.end(), '\n'), 86);
  // The rule for indexes opens the file and the general rule for tables closes it, after the named
  // tables. The dbspaces vsi_idx and vsi_dbs are the ones DatabaseAdd creates.
  EXPECT_EQ(storage.substr(0, storage.find('\n') + 1), "*:*:I:DBSPACE vsi_idx\n");
  EXPECT_NE(storage.find("\nttadv060:000:T:INITIAL 96 NEXT 128 DBSPACE vsi_dbs\n"), std::string::npos);
  EXPECT_NE(storage.find("\nttadv140:000:T:INITIAL 38832 NEXT 19416 DBSPACE vsi_dbs\n"), std::string::npos);
  EXPECT_NE(storage.find("\ntttxt010:000:T:INITIAL 82992 NEXT 41496 DBSPACE vsi_dbs\n"
                         "*:*:T:INITIAL 32 NEXT 128 DBSPACE vsi_dbs\n"),
            std::string::npos);
  EXPECT_EQ(ntv_test::ReadFile(Lib("inf_driver_param")), "*:*:T:group:0200:05\n*:*:I::0200:05\n");
  // The passwords as the action file stores them, scrambled.
  std::string groups = ntv_test::ReadFile(Lib("inf_groups")), users = ntv_test::ReadFile(Lib("inf_users"));
  // The prefixes are asserted because the offsets used below depend on them.
  ASSERT_EQ(groups.substr(0, 5), "vesk:");
  ASSERT_EQ(users.substr(0, 10), "inst:inst:");
  // Five characters of "vesk:" and the final line break make the 6 taken off the length, leaving
  // just the scrambled password.
  EXPECT_EQ(Plain(groups.substr(5, groups.size() - 6)), "Grp-pw-3");
  // In the users file the password sits between "inst:inst:", 10 characters, and ":vesk", and has
  // the fixed scrambled length.
  EXPECT_EQ(Plain(users.substr(10, AL_SCRAMBLED_LEN)), "Inst-pw-2");
  EXPECT_EQ(users.substr(10 + AL_SCRAMBLED_LEN), ":vesk\n");
  // Both files hold passwords, so nobody but the owner may read or write them.
  EXPECT_EQ(dbadm_test::FileMode(Lib("inf_groups")), "600");
  EXPECT_EQ(dbadm_test::FileMode(Lib("inf_users")), "600");

  // Empty locales are left out of the driver string.
  auto values = Usual();
  values["ttvsi.inf.dbloc"] = "";
  values["ttvsi.inf.clloc"] = "";
  Choose(values, {"DBADM_DATABASE_VALIDATE"});
  r = Run({"-C", file_}, "");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(Py("print(r.get('TABLE_DEF'))"), "INFORMIXDIR=/opt/informix,INFORMIXSERVER=ol_srv\n");
}

TEST_F(Ifxsetup, DatabaseAddReconfiguresTheServerAndCreatesTheDatabase) {
  Connected();
  // The script reports logs from 1 to 3 with 3 as the current one. The old logs before the current
  // one, 1 and 2, are then expected to be dropped. Setting dbasetype to FALSE is what gives LOG
  // MODE ANSI in the CREATE statement.
  Outcome r = Add("FALSE", "onw_30 first=1 current=3 count=3\n", 300, {{"ttvsi.inf.dbasetype", "FALSE"}});
  ASSERT_EQ(r.code, 0) << r.out;
  // 300 MB of logical log split into logs of 10240 KB gives 30 calls.
  std::string logs;
  for (int i = 0; i < 30; i++) logs += "onw_27(vsi_log, 10240) -> 0\n";
  // Sizes go from MB to KB, so 900 becomes 921600; the two log dbspaces get a tenth more, so 300
  // MB becomes 307200 and then 337920. Configuration and dbspaces come first, then quiescent mode
  // for the work on the logs, then the restart that follows it. The select on sysusers waits for
  // the server to answer before the database is created. The role comes before the grants because
  // one of them hands it to the user.
  EXPECT_EQ(Journal(),
            "onw_1(1) -> 0\n"
            "onw_18(LTAPEDEV, nul) -> 0\nonw_18(TAPEDEV, nul) -> 0\n"
            "onw_18(MULTIPROCESSOR, 0) -> 0\nonw_18(SINGLE_CPU_VP, 1) -> 0\nonw_18(LOGSMAX, 100) -> 0\n"
            "onw_18(OPTCOMPIND, 0) -> 0\nonw_18(LOGSIZE, 5120) -> 0\nonw_18(SHMVIRTSIZE, 32768) -> 0\n"
            "onw_18(FILLFACTOR, 60) -> 0\nonw_18(LOCKS, 50000) -> 0\nonw_18(DBSPACETEMP, vsi_tmp) -> 0\n"
            "onw_18(NUMAIOVPS, 2) -> 0\n"
            "onw_22(vsi_dbs, /ifx/data, 921600, 0, 0, 0, 0, 1, 0) -> 0\n"
            "onw_22(vsi_idx, /ifx/index, 409600, 0, 0, 0, 0, 1, 0) -> 0\n"
            "onw_22(vsi_tmp, /ifx/temporary, 10240, 0, 0, 0, 1, 1, 0) -> 0\n"
            "onw_22(vsi_log, /ifx/log_logic, 337920, 0, 0, 0, 0, 1, 0) -> 0\n"
            "onw_22(vsi_phy, /ifx/log_physi, 22528, 0, 0, 0, 0, 1, 0) -> 0\n"
            "onw_15(0, 20, 0) -> 0\n"
            "onw_26(vsi_phy, 22528, 300) -> 0\n"
            "onw_30() -> 0\n" +
                logs +
                "onw_29() -> 0\n"
                "onw_30() -> 0\n"
                "onw_28(1) -> 0\nonw_28(2) -> 0\n"
                "onw_17(120) -> 0\n"
                "onw_14(0, 120) -> 0\n"
                "onw_31(sysmaster, \"select * from sysusers\") -> 0\n"
                "onw_31(sysmaster, \"CREATE DATABASE 'vesk' IN vsi_dbs WITH LOG MODE ANSI\") -> 0\n"
                "onw_31(vesk, \"ALTER TABLE syscoldepend MODIFY NEXT SIZE 5856;ALTER TABLE syscolumns MODIFY NEXT SIZE "
                "6720;ALTER TABLE sysconstraints MODIFY NEXT SIZE 26528;ALTER TABLE sysdistrib MODIFY NEXT SIZE 6944;"
                "ALTER TABLE sysfragments MODIFY NEXT SIZE 4352;ALTER TABLE sysindices MODIFY NEXT SIZE 17600;ALTER "
                "TABLE sysobjstate MODIFY NEXT SIZE 23328;ALTER TABLE systabauth MODIFY NEXT SIZE 2720;ALTER TABLE "
                "systables MODIFY NEXT SIZE 1472\") -> 0\n"
                "onw_3(\"\") -> 0\n"
                "onw_31(vesk, \"create role 'veskr';\") -> 0\n"
                "onw_31(vesk, \"grant dba to 'vesk';\") -> 0\n"
                "onw_31(vesk, \"grant 'veskr' to 'inst';\") -> 0\n"
                "onw_31(vesk, \"grant connect to 'inst';\") -> 0\n"
                "onw_31(vesk, \"grant resource to 'inst';\") -> 0\n");
  // The resource file is written at the end of a successful DatabaseAdd, and DatabaseAddByCase
  // expects the same text for each case that succeeds.
  EXPECT_EQ(ntv_test::ReadFile(vse_ + "/lib/defaults/db_resource"), "dbsinit:01\nlock_retry:0\ninfenv_lock_timeout:60\n");
}

// One run of DatabaseAdd. Only the journal lines picked out by the entries are compared, so a case
// can look at one stage without listing the whole sequence.
struct AddCase {
  const char *what;
  std::string exists;
  std::string calls;
  // The logical log's size in MB, from which both the size of vsi_log and the number of logs
  // follow.
  int logical;
  std::map<std::string, std::string> config;
  std::vector<std::string> env;
  std::vector<std::string> entries;  // the journal's entries compared
  std::string journal;
  std::string error;  // "" : success
};

TEST_F(Ifxsetup, DatabaseAddByCase) {
  Connected();
  // Add() appends to the storage parameters and a run leaves its report, so each case goes back to
  // this state.
  std::string connected = ntv_test::ReadFile(file_);
  // These close each successful run whatever DATABASE_EXISTS says. A grant that fails stops the
  // ones after it.
  const std::string grants =
      "onw_31(vesk, \"create role 'veskr';\") -> 0\nonw_31(vesk, \"grant dba to 'vesk';\") -> 0\n"
      "onw_31(vesk, \"grant 'veskr' to 'inst';\") -> 0\nonw_31(vesk, \"grant connect to 'inst';\") -> 0\n"
      "onw_31(vesk, \"grant resource to 'inst';\") -> 0\n";
  const std::string wait = "onw_31(sysmaster, \"select * from sysusers\") -> 0\n";
  // TRUE leaves the server's configuration alone and goes straight to the role and grants; FALSE
  // creates, DROP drops and creates. KEEP stands for an unlisted value: the server is still
  // reconfigured but no database is made, which suits the cases about storage, logs and the
  // restart. A log size of 20 MB would need two logs of 10 MB, but three are made. "Space already
  // exists." lets the run go on, while the same words with two spaces stop it at the index
  // dbspace. A tape device whose value equals its current one is not set again.
  const AddCase cases[] = {
      {"exists: role, grants and resources only", "TRUE", "", 300, {}, {}, {"onw_"}, "onw_1(1) -> 0\n" + grants, ""},
      {"drop and create, buffered log", "DROP", "", 300, {}, {"DISABLE_ALTER_SYSTABLES="}, {"onw_31", "onw_3"},
       wait + "onw_31(vesk, \"DROP DATABASE 'vesk'\") -> 0\n"
              "onw_31(sysmaster, \"CREATE DATABASE 'vesk' IN vsi_dbs WITH BUFFERED LOG\") -> 0\n" + grants,
       ""},
      {"unbuffered log", "FALSE", "", 300, {{"ttvsi.inf.logtype", "FALSE"}}, {"DISABLE_ALTER_SYSTABLES=1"},
       {"onw_31"}, wait + "onw_31(sysmaster, \"CREATE DATABASE 'vesk' IN vsi_dbs WITH LOG\") -> 0\n" + grants, ""},
      {"another value creates nothing", "KEEP", "", 300, {}, {}, {"onw_31", "onw_3"}, wait + grants, ""},
      {"20 MB of logs: three logs", "KEEP", "", 20, {}, {}, {"onw_22(vsi_log", "onw_27"},
       "onw_22(vsi_log, /ifx/log_logic, 22528, 0, 0, 0, 0, 1, 0) -> 0\n"
       "onw_27(vsi_log, 10240) -> 0\nonw_27(vsi_log, 10240) -> 0\nonw_27(vsi_log, 10240) -> 0\n",
       ""},
      {"an existing dbspace is no failure", "KEEP", "onw_22 \"error=Space already exists.\"\nonw_22 result=0\n", 30, {},
       {}, {"onw_22"},
       "onw_22(vsi_dbs, /ifx/data, 921600, 0, 0, 0, 0, 1, 0, error) -> 0\n"
       "onw_22(vsi_idx, /ifx/index, 409600, 0, 0, 0, 0, 1, 0) -> 0\n"
       "onw_22(vsi_tmp, /ifx/temporary, 10240, 0, 0, 0, 1, 1, 0) -> 0\n"
       "onw_22(vsi_log, /ifx/log_logic, 33792, 0, 0, 0, 0, 1, 0) -> 0\n"
       "onw_22(vsi_phy, /ifx/log_physi, 22528, 0, 0, 0, 0, 1, 0) -> 0\n",
       ""},
      {"a dbspace that fails", "KEEP", "onw_22 result=0\nonw_22 \"error=Space  already exists\"\n", 30, {}, {},
       {"onw_22", "onw_15"},
       "onw_22(vsi_dbs, /ifx/data, 921600, 0, 0, 0, 0, 1, 0) -> 0\n"
       "onw_22(vsi_idx, /ifx/index, 409600, 0, 0, 0, 0, 1, 0, error) -> 0\n",
       "5211|Error creating Index storage space\n"},
      {"tape devices are set when changed", "KEEP", "", 30,
       {{"ttvsi.inf.tapedev", "/dev/st0"}, {"ttvsi.inf.ltapedev", "/dev/st1"}, {"ttvsi.inf.ltapedev.current", "/dev/st1"}},
       {}, {"onw_18(TAPEDEV", "onw_18(LTAPEDEV"}, "onw_18(TAPEDEV, /dev/st0) -> 0\n", ""},
      {"the server answers after two tries", "KEEP",
       "onw_31 match=sysusers \"reply=-27002 not yet\"\nonw_31 match=sysusers \"reply=-27002 not yet\"\n"
       "onw_31 match=sysusers reply=ok\n",
       30, {}, {}, {"onw_31(sysmaster"}, wait + wait + wait, ""},
      {"the server never answers", "KEEP", "onw_31 match=sysusers \"reply=-27002 not yet\"\n", 30, {},
       {"ONW_ONLINE_WAIT=1"}, {"onw_31(sysmaster"}, wait + wait,
       "5202|Error in bringing server to On-Line mode\nThe server did not come on-line within 1 seconds\n"},
      {"the restart fails", "KEEP", "onw_17 result=1\n", 30, {}, {}, {"onw_14", "onw_31"}, "",
       "5202|Error in bringing server to Offline mode\n"},
      {"quiescent mode fails", "KEEP", "onw_15 error=x\n", 30, {}, {}, {"onw_26"}, "",
       "5212|Error in starting server in quiscent mode\n"},
      {"a log that cannot be dropped", "KEEP", "onw_28 error=x\n", 30, {}, {}, {"onw_28", "onw_17"},
       "onw_28(1, error) -> 0\n", "5217|Error dropping Logs\n"},
      {"the creation fails", "FALSE", "onw_31 match=CREATE \"error=-330 cannot create\"\n", 30, {}, {},
       {"onw_31(vesk"}, "", "5205|Error in Creating Database\n"},
      {"a grant fails", "TRUE", "onw_31 \"match=grant connect\" error=x\n", 30, {}, {}, {"onw_31(vesk"},
       "onw_31(vesk, \"create role 'veskr';\") -> 0\nonw_31(vesk, \"grant dba to 'vesk';\") -> 0\n"
       "onw_31(vesk, \"grant 'veskr' to 'inst';\") -> 0\nonw_31(vesk, \"grant connect to 'inst';\", error) -> 0\n",
       "5205|Error in granting connect to user \n"},
      {"the group's grant fails", "TRUE", "onw_31 \"match=grant dba\" error=x\n", 30, {}, {}, {"onw_31(vesk"},
       "onw_31(vesk, \"create role 'veskr';\") -> 0\nonw_31(vesk, \"grant dba to 'vesk';\", error) -> 0\n",
       "5205|Error in granting dba  to the group user\n"},
  };
  for (const AddCase &c : cases) {
    SCOPED_TRACE(c.what);
    ntv_test::WriteFile(file_, connected);
    // Without this, the file written by an earlier case could hide that the present one did not
    // write its own.
    unlink((vse_ + "/lib/defaults/db_resource").c_str());
    Outcome r = Add(c.exists, c.calls, c.logical, c.config, c.env);
    EXPECT_EQ(Calls(c.entries), c.journal) << r.out;
    if (c.error.empty()) {
      EXPECT_EQ(r.code, 0) << r.out;
      EXPECT_EQ(ntv_test::ReadFile(vse_ + "/lib/defaults/db_resource"),
                "dbsinit:01\nlock_retry:0\ninfenv_lock_timeout:60\n");
    } else {
      EXPECT_NE(r.code, 0);
      EXPECT_EQ(Error(), c.error);
    }
  }

  // A storage file that is no absolute path, or holds a quote, reaches no call.
  for (const char *path : {"ifx/data", "/ifx/da'ta"}) {
    ntv_test::WriteFile(file_, connected);
    // The same path goes into each storage parameter; the report names ttvsi.dba.data because that
    // one is looked at first.
    Choose({}, {"DBADM_DATABASE_ADD"},
           std::string("r.set('DATABASE_EXISTS', 'FALSE')\nfor p in s.findall('STORAGE_PARAMETER'):\n"
                       "  ET.SubElement(p, 'FILEINFO', VALUE=") + Quote(path) + ", SIZE='100')\n");
    Outcome r = Run({"-C", file_}, "");
    EXPECT_NE(r.code, 0);
    EXPECT_EQ(Error(), "5010|Error getting Data storage file\nThe storage file '" + std::string(path) +
                           "' of ttvsi.dba.data is not an absolute path without quotes\n");
    // The paths are checked before the first dbspace is created, so a bad one leaves no storage
    // behind.
    EXPECT_EQ(Calls({"onw_22"}), "");
  }

  // A current user that is no name stops DatabaseAdd before any call.
  ntv_test::WriteFile(file_, connected);
  // This name would go into the grant statements. DATABASE_EXISTS is TRUE, the shortest way to the
  // grants, and even there nothing but the opening onw_1 is called.
  Choose({{"ttvsi.inf.cur_user", "inst;drop"}}, {"DBADM_DATABASE_ADD"}, "r.set('DATABASE_EXISTS', 'TRUE')");
  Outcome r = Run({"-C", file_}, "");
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(Error(), "5007|Error in getting current user\n'inst;drop' of ttvsi.inf.cur_user is not a valid name\n");
  EXPECT_EQ(Journal(), "onw_1(1) -> 0\n");
}

TEST_F(Ifxsetup, DatabaseRemoveDropsTheDatabase) {
  Outcome t = Run({"-x", file_}, "");
  ASSERT_EQ(t.code, 0) << t.out;
  Choose(Usual(), {"DBADM_DATABASE_UNINSTALL"});
  Outcome r = Run({"-C", file_}, "onw_31 match=drop \"reply=Database dropped.\"\n");
  ASSERT_EQ(r.code, 0) << r.out;
  // The connection to the database itself comes first, so a server or database that cannot be
  // reached is reported before the drop is tried. The drop then runs from sysmaster.
  EXPECT_EQ(Calls({"onw_31"}), "onw_31(sysmaster, \"connect to 'vesk@ol_srv'\") -> 0\n"
                               "onw_31(sysmaster, \"drop database 'vesk'\") -> 0\n");
  Choose({}, {"DBADM_DATABASE_UNINSTALL"});
  // The call itself succeeds here; it is the error number at the start of the reply that makes the
  // drop a failure.
  r = Run({"-C", file_}, "onw_31 match=drop \"reply=-329 Database not found\"\n");
  EXPECT_NE(r.code, 0);
  EXPECT_EQ(Error(), "5205|Error in dropping database\n");
  Choose({}, {"DBADM_DATABASE_UNINSTALL"});
  r = Run({"-C", file_}, "onw_31 match=connect \"error=-908 no connection\"\n");
  EXPECT_EQ(Error(), "5205|-908 no connection\n");
  // A failed connection ends the step: no drop follows, and the report carries the library's
  // message in place of a general one.
  EXPECT_EQ(Calls({"onw_31"}), "onw_31(sysmaster, \"connect to 'vesk@ol_srv'\", error) -> 0\n");
}

// ---- The rules, in the process -------------------------------------------------------------------------------

TEST(IfxsetupRules, RecordsServerNamesAndSizes) {
  // A record with six fields keeps the kind of the one before.
  InfRecord r;
  // The same record object serves both calls, so the short logtype line is parsed over what
  // dbasetype left, in the order of the defaults file.
  ASSERT_TRUE(inf_parse_record("C|ttvsi.inf.dbasetype|0|B|7|31|1|\n", &r));
  ASSERT_TRUE(inf_parse_record("C|ttvsi.inf.logtype|0|B|1|\n", &r));
  EXPECT_EQ(r.name, "ttvsi.inf.logtype");
  EXPECT_EQ(r.param_kind, 1);
  // The empty third field does not count, so "0" is taken as the value and B still lands in the
  // type. If it counted, the type would be "0".
  ASSERT_TRUE(inf_parse_record("C|x||0|B|7|31|4|\n", &r));  // empty fields are skipped
  EXPECT_EQ(r.name, "x");
  EXPECT_EQ(r.type, "B");
  EXPECT_EQ(r.param_kind, 4);
  for (const char *bad : {"C|a|b\n", "\n", "C|a|b|B|7|31|x|\n", "C|a|b|B|7|31|2z|\n"})
    EXPECT_FALSE(inf_parse_record(bad, &r)) << bad;
  // "C|a|" and 252 more characters make 256, one over the limit.
  EXPECT_FALSE(inf_parse_record("C|a|" + std::string(252, 'v'), &r));  // cut at 255 characters

  // Letters, digits, "_" and "-" are accepted here; the refused names are an empty one, one that
  // starts with a digit, and two that hold a quote or a space.
  EXPECT_TRUE(inf_is_server_name("ol_srv-2"));
  for (const char *bad : {"", "2srv", "srv'x", "srv x"}) EXPECT_FALSE(inf_is_server_name(bad)) << bad;

  // A tenth is added to the logs' size: 307200 + 30720 = 337920 and 20480 + 2048 = 22528, the
  // figures seen in the onw_22 calls for vsi_log. Zero stays zero.
  EXPECT_EQ(inf_log_dbspace_kilobytes(307200), 337920);
  EXPECT_EQ(inf_log_dbspace_kilobytes(20480), 22528);
  EXPECT_EQ(inf_log_dbspace_kilobytes(0), 0);
}

}  // namespace
