// Helpers of orasetup's tests: a scratch installation and Oracle home whose lib/libclntsh.so is one
// of the fake client libraries, the template run, the installer's choices written into the
// action file (python3's ElementTree), action runs with the fake's script, and the fake's journal.
#pragma once
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "base/al_scramble.h"
#include "setup/tests/dbadm_run.h"
#include "tests/test_util.h"

namespace ora_test {

using dbadm_test::Outcome;

// Runs orasetup like dbadmtest (dbadm_run.h's runner with another program).
inline Outcome Orasetup(const std::vector<std::string> &args, const std::vector<std::string> &env) {
  std::vector<std::string> all = env;
  return dbadm_test::Run(ORASETUP, "orasetup", args, all);
}

// The choices of the installer: values by parameter name (connect, configuration and
// authentication parameters; "name.password" for a password), root attributes, the option set.
struct Choices {
  int option_set = 101;
  std::map<std::string, std::string> values;
  std::map<std::string, std::string> root;
};

// A Python string literal of the text.
inline std::string Quote(const std::string &v) {
  std::string out = "'";
  for (char ch : v) out += ch == '\'' || ch == '\\' ? std::string("\\") + ch : std::string(1, ch);
  return out + "'";
}

class OraSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    vse_ = dir_.file("vse");
    home_ = dir_.file("home");
    for (const std::string &d : {vse_, vse_ + "/lib", vse_ + "/log", home_, home_ + "/lib"}) mkdir(d.c_str(), 0755);
    UseLibrary(FAKE_OCI_FULL);
    file_ = dir_.file("t.xml");
  }
  void UseLibrary(const std::string &path) {
    std::string link = home_ + "/lib/libclntsh.so";
    unlink(link.c_str());
    ASSERT_EQ(symlink(path.c_str(), link.c_str()), 0);
  }
  // The fake's script: the server's version text and the given sections.
  void Script(const std::string &sections,
              const std::string &version = "Oracle Database 10g Release 10.2.0.1.0 - Production") {
    ntv_test::WriteFile(dir_.file("script"), "[server]\n\"" + version + "\"\n" + sections);
  }
  std::vector<std::string> Env(std::vector<std::string> more = {}) const {
    std::vector<std::string> env = {"VSE=" + vse_, "ORA_FAKE_SCRIPT=" + dir_.file("script"),
                                    "SCRIPT_FAKE_JOURNAL=" + dir_.file("journal"), "ORACLE_HOME", "LOCAL",
                                    "TWO_TASK", "NLS_LANG", "ORA_DUMP_SQL", "OCI_LIBRARY"};
    env.insert(env.end(), more.begin(), more.end());
    return env;
  }
  Outcome Template(std::vector<std::string> env = {}) { return Orasetup({"-x", file_}, Env(env)); }
  // The choices written into the action file, with the actions to run.
  void Choose(const Choices &c, const std::vector<std::string> &actions) {
    std::string code = "r.set('VSE', '" + vse_ + "')\n";
    for (auto &[k, v] : c.root) code += "r.set('" + k + "', " + Quote(v) + ")\n";
    code += "for o in r.findall('OPTION_SET'):\n  o.set('CURRENT', 'TRUE' if o.get('ID') == '" +
            std::to_string(c.option_set == 103 ? 101 : c.option_set) + "' else 'FALSE')\n";
    if (c.option_set == 103) code += "  if o.get('ID') == '101': o.set('ID', '103')\n";
    code += "  for p in o:\n";
    for (auto &[k, v] : c.values) {
      size_t dot = k.rfind(".password");
      if (dot != std::string::npos && dot + 9 == k.size()) {
        char stored[AL_SCRAMBLED_LEN + 1] = "";
        EXPECT_EQ(al_scramble(stored, v.c_str()), 0);
        code += "    if p.get('NAME') == '" + k.substr(0, dot) + "': p.set('PASSWORD', " + Quote(stored) + ")\n";
      } else {
        code += "    if p.get('NAME') == '" + k + "': p.set('VALUE', " + Quote(v) + ")\n";
      }
    }
    code += "a = r.find('ACTION')\nfor k in list(a.attrib): del a.attrib[k]\n";
    for (const std::string &a : actions) code += "a.set('" + a + "', '')\n";
    code += "t.write(sys.argv[1])\n";
    ASSERT_EQ(Py(code), "");
  }
  Outcome Run(std::vector<std::string> env = {}) { return Orasetup({"-C", file_}, Env(env)); }
  // python3 with the action file as `t` and its root `r`; what it prints.
  std::string Py(const std::string &code) {
    ntv_test::WriteFile(dir_.file("check.py"),
                        "import sys, xml.etree.ElementTree as ET\nt = ET.parse(sys.argv[1])\nr = t.getroot()\n" + code);
    return ntv_test::CommandOutput("python3 " + dir_.file("check.py") + " " + file_ + " 2>&1");
  }
  // The VALID flags of the active option set's parameters, "name=flag" lines.
  std::string Valid() {
    return Py("o = [o for o in r.findall('OPTION_SET') if o.get('CURRENT') == 'TRUE'][0]\n"
              "for p in o:\n  if p.get('VALID') == 'FALSE': print(p.get('NAME'))\n");
  }
  std::string Journal() const { return ntv_test::ReadFile(dir_.file("journal")); }
  std::string Lib(const std::string &name) const { return vse_ + "/lib/ora/" + name; }
  // The usual accounts and home: DBA system/manager, group vesk/Vesk-pw, user inst/Inst-pw.
  Choices Usual() const {
    Choices c;
    c.values = {{"ttvsi.ora.ora_home", home_},           {"ttvsi.ora.ora_sid", "orcl"},
                {"ttvsi.ora.aut_dba.password", "manager"}, {"ttvsi.ora.aut_group.password", "Vesk-pw"},
                {"ttvsi.ora.aut_user", "inst"},           {"ttvsi.ora.aut_user.password", "Inst-pw"}};
    return c;
  }

  ntv_test::TempDir dir_;
  std::string vse_, home_, file_;
};

// The accounts of Usual() that log on, and the character set of the server.
inline const char kLogons[] = "[logon]\nsystem manager\n";
inline const char kNls[] = "\"NLS_CHARACTERSET\" rows WE8ISO8859P1\n";

}  // namespace ora_test
