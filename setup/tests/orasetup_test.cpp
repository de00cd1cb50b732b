// orasetup's actions run on action files against the fake client library: Discovery, the checks of
// ValidateConnect, the storage of ValidateConf, the resources and files of ValidateInput and
// GenerateStorage, the statements of DatabaseAdd and DatabaseRemove, and the refusals of values
// that statements would be built from.
#include <sys/stat.h>

#include <string>
#include <tuple>
#include <vector>

#include "setup/tests/ora_run.h"

namespace {

using ora_test::Choices;
using ora_test::kLogons;
using ora_test::kNls;
using ora_test::Outcome;

// Each test writes the fake's script, makes the action file with Template, sets the installer's
// choices and the actions with Choose, and runs them. The results are then read from three places:
// the output, the action file (through Py) and the fake's journal. The action file carries state
// from one run to the next, so the order of these calls matters.
class Orasetup : public ora_test::OraSetup {
 protected:
  // The template, then ValidateConnect with the usual choices changed by `change`.
  Outcome Connect(const std::string &script, void (*change)(Choices &) = nullptr,
                  const std::string &version = "Oracle Database 10g Release 10.2.0.1.0 - Production") {
    // Written anew on each call, so one test can check several database states in turn.
    Script(script, version);
    // The template made once per test and copied for each further check.
    std::string made_file = dir_.file("template.xml");
    // A missing copy means this is the first call in the test. Later calls restore the untouched
    // template, so parameters marked or filled in by an earlier check do not leak into the next
    // one.
    if (access(made_file.c_str(), F_OK) != 0) {
      Outcome made = Template();
      EXPECT_EQ(made.code, 0) << made.out;
      ntv_test::WriteFile(made_file, ntv_test::ReadFile(file_));
    } else {
      ntv_test::WriteFile(file_, ntv_test::ReadFile(made_file));
    }
    Choices c = Usual();
    // Null keeps the usual choices. The type is a plain function pointer, so a lambda passed here
    // cannot capture anything.
    if (change) change(c);
    Choose(c, {"DBADM_DATABASE_CHECK"});
    return Run();
  }
  std::string Params(const std::string &tag) {
    // Prints one line for each parameter of the current option set: name, value, type and the
    // children joined by commas. A parameter without children therefore ends in a blank, which the
    // expected texts contain.
    return Py("o = [o for o in r.findall('OPTION_SET') if o.get('CURRENT') == 'TRUE'][0]\n"
              "for p in o.findall('" + tag + "'):\n"
              "  print(p.get('NAME'), p.get('VALUE'), p.get('TYPE'), ','.join(c.get('VALUE') or c.text or '' for c in p))\n");
  }
};

TEST_F(Orasetup, DiscoveryMakesBothOptionSetsTheirParametersAndHelpIds) {
  Script("");
  // The default DBA password is the setting of a 0600 file; a file others may read is ignored.
  mkdir((vse_ + "/lib/ora").c_str(), 0755);
  ntv_test::WriteFile(Lib("ora_dba_password"), "Secret-1\n");
  chmod(Lib("ora_dba_password").c_str(), 0600);
  Outcome r = Template();
  ASSERT_EQ(r.code, 0) << r.out;
  // For the DBA password only the length is printed: 32 characters are stored where Secret-1 has
  // 8, so the attribute does not hold the plain text.
  EXPECT_EQ(Py("print(r.get('OPTION_SET_HELP_ID'), r.get('UNICODE_SUPPORTED'), r.get('DATABASE_VALIDATE_CONF'))\n"
               "for o in r.findall('OPTION_SET'):\n"
               "  print(o.get('ID'), o.get('NAME'), [o.get(k) for k in ('AUTHENTICATION_HELP_ID', 'CONNECT_HELP_ID',"
               " 'CONFIGURATION_HELP_ID', 'STORAGE_HELP_ID', 'STORAGE_FILE_HELP_ID', 'RESOURCE_HELP_ID',"
               " 'PARAM_FILE_HELP_ID')])\n"
               "  print(' ', [(p.get('NAME'), p.get('VALUE'), p.get('TYPE')) for p in o])\n"
               "d = [p for p in r.iter('AUTHENTICATION_PARAMETER') if p.get('NAME') == 'ttvsi.ora.aut_dba'][0]\n"
               "print(len(d.get('PASSWORD')), d.get('PASSWORD_CURRENT_USER_CHANGEBLE'), d.get('NEEDED_FOR_UNINSTALL'))\n"),
            "5301 TRUE TRUE\n"
            "101 ttvsi.ora.optsetloc ['5302', '5303', '5304', '5305', '5306', '5307', '5308']\n"
            "  [('ttvsi.ora.ora_home', '', None), ('ttvsi.ora.ora_sid', '', None), ('ttvsi.ora.aut_dba', 'system', "
            "'DBA'), ('ttvsi.ora.aut_group', 'vesk', 'GROUP'), ('ttvsi.ora.aut_user', '', 'CURRENT_USER')]\n"
            "102 ttvsi.ora.optsetrem ['5302', '5303', '5304', '5305', '5306', '5307', '5308']\n"
            "  [('ttvsi.ora.ora_home', '', None), ('ttvsi.ora.tnsname', '', None), ('ttvsi.ora.aut_dba', 'system', "
            "'DBA'), ('ttvsi.ora.aut_group', 'vesk', 'GROUP'), ('ttvsi.ora.aut_user', '', 'CURRENT_USER')]\n"
            "32 FALSE TRUE\n");
  EXPECT_NE(ntv_test::ReadFile(file_).find("DiscoveryDone"), std::string::npos);
  // The password must not show up in the log either.
  EXPECT_EQ(r.out.find("Secret-1"), std::string::npos);

  // Mode 0644 lets group and others read the file. Discovery still succeeds, but it logs the
  // refusal and leaves the PASSWORD attribute empty.
  chmod(Lib("ora_dba_password").c_str(), 0644);
  r = Template();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Default DBA password ignored"), std::string::npos);
  EXPECT_EQ(Py("print([p.get('PASSWORD') for p in r.iter('AUTHENTICATION_PARAMETER') if p.get('NAME') == "
               "'ttvsi.ora.aut_dba'][0])\n"),
            "\n");
}

TEST_F(Orasetup, ValidateConnectOnRelease10OffersTheTablespaceListsOnce) {
  // The three texts tell the tablespace queries apart by the kind they ask for. The permanent list
  // serves both the table and the index parameter, the other two lists one parameter each.
  Outcome r = Connect(std::string(kLogons) + "[sql]\n" + kNls +
                      "\"upper( 'PERMANENT' )\" rows SYSTEM USERS\n"
                      "\"upper( 'TEMPORARY' )\" rows TEMP\n"
                      "\"upper( 'UNDO' )\" rows UNDOTBS1\n");
  ASSERT_EQ(r.code, 0) << r.out;
  // datspace and idxspace stay the chosen values although the offered lists hold only SYSTEM and
  // USERS.
  EXPECT_EQ(Params("CONFIGURATION_PARAMETER"),
            "ttvsi.ora.tsp_tbl datspace DROPDOWN SYSTEM,USERS\n"
            "ttvsi.ora.tsp_idx idxspace DROPDOWN SYSTEM,USERS\n"
            "ttvsi.ora.tsp_temp TEMP DROPDOWN TEMP\n"
            "ttvsi.ora.tsp_undo UNDOTBS1 DROPDOWN UNDOTBS1\n"
            "ttvsi.ora.cfg_optim TRUE YENO \n"
            "ttvsi.ora.cfg_lcki TRUE YENO \n"
            "ttvsi.ora.cfg_lcku FALSE YENO \n"
            "ttvsi.ora.cfg_lckd FALSE YENO \n"
            "ttvsi.ora.cfg_array FALSE YENO \n"
            "ttvsi.ora.cfg_arr_f 5 UINT \n"
            "ttvsi.ora.cfg_arr_i 5 UINT \n");
  EXPECT_EQ(Py("print(r.get('DATABASE_EXISTS'))\n"), "FALSE\n");
  std::string journal = Journal();
  // The arguments are user, credentials and mode, followed by the return code.
  EXPECT_NE(journal.find("OCISessionBegin(system, 1, 0) -> 0"), std::string::npos) << journal;
  EXPECT_NE(journal.find("OCIEnvNlsCreate(0, 31, 1000) -> 0"), std::string::npos) << journal;
  // The journal holds the statement as it was parsed, tabs and doubled blanks included, so a
  // change in its white space alone breaks this comparison.
  EXPECT_NE(journal.find("SELECT\t\tusername FROM\t\tall_users WHERE\t\tupper( username ) = upper( 'vesk' ) "),
            std::string::npos);

  // A second check repeats the checks, not the initialisation.
  Choose(Usual(), {"DBADM_DATABASE_CHECK"});
  // Template is not called in between, so this run works on the action file the first check left
  // behind.
  r = Run();
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(r.out.find("Initialize Oracle\n"), std::string::npos);
  EXPECT_NE(r.out.find("Ora Database DBA login succeeded"), std::string::npos);
}

TEST_F(Orasetup, Release8OffersOneFullListAndTheRollbackSegments) {
  // The version text passed below makes this a release 8 server. One query then supplies the list
  // for all four parameters, and a rollback segment tablespace takes the place of the undo one.
  // The row "/u/rbs.dbf|200" splits into file name and size.
  Script(std::string(kLogons) + "[sql]\n" + kNls + "\"dba_tablespaces ORDER BY 1\" rows RBS SYSTEM TEMP\n"
                                                   "\"dba_data_files WHERE\t\ttablespace_name\t= upper( 'RBS' )\" rows \"/u/rbs.dbf|200\"\n",
         "Oracle8i Enterprise Edition Release 8.1.7.0.0 - Production");
  ASSERT_EQ(Template().code, 0);
  // Both actions go through in a single run, the check before the storage validation that builds
  // on it.
  Choose(Usual(), {"DBADM_DATABASE_CHECK", "DBADM_DATABASE_VALIDATE_CONF"});
  Outcome r = Run();
  ASSERT_EQ(r.code, 0) << r.out;
  const std::string lists = "ttvsi.ora.tsp_tbl datspace DROPDOWN RBS,SYSTEM,TEMP\n"
                            "ttvsi.ora.tsp_idx idxspace DROPDOWN RBS,SYSTEM,TEMP\n"
                            "ttvsi.ora.tsp_temp TEMP DROPDOWN RBS,SYSTEM,TEMP\n"
                            "ttvsi.ora.tsp_roll RBS DROPDOWN RBS,SYSTEM,TEMP\n";
  // Only the first four lines are compared; whatever parameters follow are left out of this test.
  EXPECT_EQ(Params("CONFIGURATION_PARAMETER").substr(0, lists.size()), lists);
  // Only the rollback parameter has a file, since the script returns data files for RBS alone. The
  // others print an empty list beside their minimum size.
  EXPECT_EQ(Py("o = [o for o in r.findall('OPTION_SET') if o.get('CURRENT') == 'TRUE'][0]\n"
               "for p in o.findall('STORAGE_PARAMETER'):\n"
               "  print(p.get('NAME'), p.get('MINIMUMSIZE'), [(f.get('VALUE'), f.get('SIZE')) for f in p])\n"),
            "ttvsi.dba.system 100 []\n"
            "ttvsi.dba.temporary 100 []\n"
            "ttvsi.dba.rollback 100 [('/u/rbs.dbf', '200')]\n"
            "ttvsi.dba.data 1024 []\n"
            "ttvsi.dba.index 1024 []\n");
}

// A refusal of ValidateConnect: a report code, a message and the parameters marked.
struct Refusal {
  // Shown as the trace of a failing case, so that the loop's cases can be told apart.
  const char *what;
  void (*change)(Choices &);
  // The code is compared as text and the message as a prefix. The last field is exactly what
  // Valid() returns: one parameter name a line, each with its line end, or empty when none is
  // marked.
  const char *code, *message, *invalid;
};

class OrasetupRefusal : public Orasetup {
 protected:
  void Check(const Refusal &k) {
    SCOPED_TRACE(k.what);
    // The script is the same for all cases, so a refusal comes from the changed choice alone.
    Outcome r = Connect(std::string(kLogons) + "[sql]\n" + kNls, k.change);
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.out.find(std::string("Error code: ") + k.code + "\nError message: " + k.message), std::string::npos)
        << r.out;
    EXPECT_EQ(Valid(), k.invalid);
    // A refused check must not have created anything in the database.
    EXPECT_EQ(Journal().find("CREATE"), std::string::npos);
    // Removed so that the next case of the same test sees no calls of this one.
    unlink(dir_.file("journal").c_str());
  }
};

TEST_F(OrasetupRefusal, AccountsThatCannotBeUsed) {
  // Two roles may share a login only with the same password; otherwise both are marked, and
  // setting the user to vesk is enough because the usual passwords of group and user differ. A
  // quote in a password is refused because statements put passwords between double quotes. The
  // wrong DBA password is well formed, so it gets as far as the fake, which finds no matching
  // account and answers ORA-01017.
  const Refusal cases[] = {
      {"shared DBA and group login, other passwords",
       [](Choices &c) { c.values["ttvsi.ora.aut_group"] = "system", c.values["ttvsi.ora.aut_group.password"] = "x1"; },
       "5304", "Oracle accounts are shared, but passwords differ", "ttvsi.ora.aut_dba\nttvsi.ora.aut_group\n"},
      {"shared group and user login, other passwords", [](Choices &c) { c.values["ttvsi.ora.aut_user"] = "vesk"; },
       "5304", "Oracle accounts are shared, but passwords differ", "ttvsi.ora.aut_group\nttvsi.ora.aut_user\n"},
      {"a password holding a quote", [](Choices &c) { c.values["ttvsi.ora.aut_user.password"] = "a\"b"; }, "5007",
       "ttvsi.ora.aut_user: a login is", "ttvsi.ora.aut_user\n"},
      {"a login that is no name", [](Choices &c) { c.values["ttvsi.ora.aut_user"] = "x y"; }, "5007",
       "ttvsi.ora.aut_user: a login is", "ttvsi.ora.aut_user\n"},
      {"a wrong DBA password", [](Choices &c) { c.values["ttvsi.ora.aut_dba.password"] = "wrong"; }, "5012",
       "Vesk Error = 540, Oracle Sid = 'orcl'", "ttvsi.ora.aut_dba\n"},
  };
  for (const Refusal &k : cases) Check(k);
}

TEST_F(OrasetupRefusal, PlacesThatCannotBeUsed) {
  // Discovery makes the option sets 101 and 102, so 103 is unknown and there is no parameter to
  // mark. "." does exist as a directory but is refused like a missing one, because the home has to
  // be an absolute path. The parentheses in the SID would otherwise become part of the text it is
  // put into.
  const Refusal cases[] = {
      {"unknown option set", [](Choices &c) { c.option_set = 103; }, "1300", "Unknown OptionSet", ""},
      {"no Oracle home", [](Choices &c) { c.values["ttvsi.ora.ora_home"] = "/nonexistent/oracle"; }, "5012",
       "Oracle Home '/nonexistent/oracle' does not exist", "ttvsi.ora.ora_home\n"},
      {"a relative Oracle home", [](Choices &c) { c.values["ttvsi.ora.ora_home"] = "."; }, "5012",
       "Oracle Home '.' does not exist", "ttvsi.ora.ora_home\n"},
      {"a SID that is no plain name", [](Choices &c) { c.values["ttvsi.ora.ora_sid"] = "orcl)(X=1"; }, "5012",
       "Oracle Sid 'orcl)(X=1' is not a valid name", "ttvsi.ora.ora_sid\n"},
  };
  for (const Refusal &k : cases) Check(k);
}

TEST_F(Orasetup, AClientWithoutARequiredEntryPointCannotConnect) {
  // Has to come before Connect, whose runs use the library chosen here.
  UseLibrary(FAKE_OCI_NOBREAK);
  Outcome r = Connect(std::string(kLogons) + "[sql]\n" + kNls);
  EXPECT_EQ(r.code, 1);
  // The comparison stops after the SID, so the rest of the message may change without breaking the
  // test.
  EXPECT_NE(r.out.find("Error code: 5012\nError message: Can not connect to Oracle.\nOracle Home = '" + home_ +
                       "', Oracle Sid = 'orcl', "),
            std::string::npos)
      << r.out;
  // It is the client library that fails, not an account, so the home and the SID are marked and no
  // login is.
  EXPECT_EQ(Valid(), "ttvsi.ora.ora_home\nttvsi.ora.ora_sid\n");
  // A later action run finds the check undone and tries again, with the same answer.
  Choose(Usual(), {"DBADM_DATABASE_CHECK"});
  r = Run();
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Can not connect to Oracle."), std::string::npos);
}

TEST_F(Orasetup, AGroupUserOwningTablesOrWithAnotherPasswordIsRefused) {
  // These texts are short, so they answer whatever statement names all_users or all_tables: the
  // group user exists and owns a table, which is refused with 5303.
  Outcome r = Connect(std::string(kLogons) + "[sql]\n" + kNls + "all_users rows VESK\nall_tables rows CUSTOMER\n");
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Error code: 5303\nError message: Vesk table owner vesk already exists and owns data"),
            std::string::npos);
  EXPECT_EQ(Valid(), "ttvsi.ora.aut_group\n");
  // Owning nothing, it is reused when its password is right.
  r = Connect(std::string(kLogons) + "vesk Vesk-pw\n[sql]\n" + kNls + "\"upper( username ) = upper( 'vesk' )\" rows VESK\n");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("VESK GROUP exists, but owns no tables"), std::string::npos);
  // The user still exists, but no [logon] line accepts it now, so the trial logon fails and the
  // answer is 5304 instead of reuse.
  r = Connect(std::string(kLogons) + "[sql]\n" + kNls + "\"upper( username ) = upper( 'vesk' )\" rows VESK\n");
  EXPECT_NE(r.out.find("Error code: 5304\nError message: The Oracle password of the existing Vesk table owner vesk "
                       "is not correct"),
            std::string::npos);
}

TEST_F(Orasetup, ValidateInputWritesTheResourcesAndGenerateStorageTheFiles) {
  // kNls comes last here. The first matching line answers, so the test's own language, territory
  // and character set win over the usual ones.
  Script(std::string(kLogons) + "[sql]\nNLS_LANGUAGE rows american\nNLS_TERRITORY rows america\n"
         "\"lower(value) FROM v$nls_parameters WHERE parameter = 'NLS_CHARACTERSET'\" rows we8iso8859p1\n" + kNls);
  ASSERT_EQ(Template().code, 0);
  Choose(Usual(), {"DBADM_DATABASE_CHECK"});
  ASSERT_EQ(Run().code, 0);
  Choices c = Usual();
  // These choices differ from the usual ones, so the files below show that they were taken from
  // the action file and not from defaults.
  c.values["ttvsi.ora.cfg_lcku"] = "TRUE";
  c.values["ttvsi.ora.tsp_tbl"] = "DATA1";
  c.root["UNICODE_ENABLED"] = "TRUE";
  Choose(c, {"DBADM_DATABASE_VALIDATE"});
  Outcome r = Run();
  ASSERT_EQ(r.code, 0) << r.out;
  std::string resources = ntv_test::ReadFile(vse_ + "/lib/defaults/db_resource");
  // nls_lang is put together from three answers of the script: american, america and we8iso8859p1
  // give american_america.we8iso8859p1. DATA1 comes from the changed choice.
  for (const char *line : {"dbsinit:01\n", "ora_init:031000\n", "ora_max_array_fetch:5\n", "ora_max_array_insert:5\n",
                           "nls_lang:american_america.we8iso8859p1\n", "nls_sort:generic_m\n",
                           "ora_temporary_tablespace:TEMP\n", "ora_default_tablespace:DATA1\n"})
    EXPECT_NE(resources.find(line), std::string::npos) << line << resources;
  EXPECT_NE(resources.find("oracle_home:" + home_ + "\n"), std::string::npos);
  EXPECT_EQ(Py("print(r.get('TABLE_DEF'), r.get('STORAGE_FILE_NAME'))\n"),
            "ORACLE_SID=orcl " + Lib("ora_storage_param") + "\n");
  // The table line follows the changed choice DATA1, while the index line keeps the usual
  // idxspace.
  EXPECT_EQ(ntv_test::ReadFile(Lib("ora_storage_param")),
            "*:*:T:TABLESPACE DATA1 PCTFREE 5 INITRANS 3\n*:*:I:TABLESPACE idxspace PCTFREE 5 INITRANS 3\n");
  EXPECT_EQ(ntv_test::ReadFile(Lib("ora_driver_param")), "*:*:T:group:014:0:\n*:*:I:group:014:0:\n");
  // The passwords as stored: scrambled, in files of their owner alone.
  std::string stored = Py("print([p.get('PASSWORD') for p in r.iter('AUTHENTICATION_PARAMETER') if p.get('NAME') == "
                          "'ttvsi.ora.aut_group'][0])\n");
  // The file holds the same scrambled text as the action file. No line end is added here because
  // the output of Py's print already carries one.
  EXPECT_EQ(ntv_test::ReadFile(Lib("ora_groups")), "vesk:" + stored);
  std::string users = ntv_test::ReadFile(Lib("ora_users"));
  // The first 10 characters and the last 6 frame the scrambled password, which is not compared
  // itself. The next check makes sure that it is not the plain one.
  EXPECT_EQ(users.substr(0, 10), "inst:inst:");
  EXPECT_EQ(users.substr(users.size() - 6), ":vesk\n");
  EXPECT_EQ(users.find("Inst-pw"), std::string::npos);
  EXPECT_EQ(dbadm_test::FileMode(Lib("ora_users")), "600");
  EXPECT_EQ(dbadm_test::FileMode(Lib("ora_groups")), "600");
}

// The storage an installer chose: FILEINFO elements (file, size, protected) of storage parameters.
std::string Files(const std::vector<std::tuple<std::string, std::string, int, bool>> &files) {
  // Returns Python code for Py to run, and does not touch the action file itself.
  std::string code = "o = [o for o in r.findall('OPTION_SET') if o.get('CURRENT') == 'TRUE'][0]\n";
  // Only the file name goes through Quote, since it may hold an apostrophe as /u01/it's.dbf does;
  // parameter names are put in as they are and must not contain one. A parameter missing from the
  // current option set makes the Python code fail.
  for (auto &[param, file, size, prot] : files)
    code += "p = [p for p in o.findall('STORAGE_PARAMETER') if p.get('NAME') == '" + param + "'][0]\n"
            "ET.SubElement(p, 'FILEINFO', VALID='TRUE', VALUE=" + ora_test::Quote(file) +
            ", SIZE='" + std::to_string(size) + "', PROTECTED='" + (prot ? "TRUE" : "FALSE") + "')\n";
  // Writes the tree back to the action file and prints nothing, so the caller expects empty
  // output.
  return code + "t.write(sys.argv[1])\n";
}

// The statements other than queries that the fake was given, one a line.
std::string Statements(const std::string &journal) {
  std::string out;
  for (size_t at = 0; (at = journal.find("OCIStmtPrepare(", at)) != std::string::npos;) {
    // 15 is the length of "OCIStmtPrepare(", so the position moves to the start of the statement's
    // text.
    at += 15;
    // The text may hold commas itself, as in "GRANT connect, resource, R_vesk TO vesk". Searching
    // for the language, the mode and the arrow together finds the real end of the argument.
    size_t end = journal.find(", 1, 0) -> ", at);
    std::string text = journal.substr(at, end - at);
    if (text.compare(0, 6, "SELECT") != 0 && text.compare(0, 6, "select") != 0) out += text + "\n";
  }
  return out;
}

class OrasetupAdd : public Orasetup {
 protected:
  // Checked, storage validated, files chosen: the action file ready for DatabaseAdd.
  void Prepare(const std::string &sql) {
    // The test's own lines stand before kNls, so they are tried first.
    Script(std::string(kLogons) + "[sql]\n" + sql + kNls);
    ASSERT_EQ(Template().code, 0);
    Choose(Usual(), {"DBADM_DATABASE_CHECK", "DBADM_DATABASE_VALIDATE_CONF"});
    Outcome r = Run();
    ASSERT_EQ(r.code, 0) << r.out;
    // The files are added after the validation run, to the storage parameters in the action file.
    // /u01/p.dbf is the only protected one, and DatabaseAdd has to skip it.
    ASSERT_EQ(Py(Files({{"ttvsi.dba.temporary", "/u01/t.dbf", 100, false},
                        {"ttvsi.dba.data", "/u01/p.dbf", 2048, true},
                        {"ttvsi.dba.data", "/u01/it's.dbf", 1024, false},
                        {"ttvsi.dba.index", "/u01/i.dbf", 1024, false},
                        {"ttvsi.dba.index", "/u01/i2.dbf", 1024, false}})),
              "");
    // Drops the calls of the preparation, so Statements() shows only what the action under test
    // sent.
    unlink(dir_.file("journal").c_str());
  }
  Outcome Act(const std::vector<std::string> &actions, std::vector<std::string> env = {}) {
    // Sets the usual choices again but leaves the files added by Prepare in place, as the file is
    // not made anew.
    Choose(Usual(), actions);
    return Run(env);
  }
};

TEST_F(OrasetupAdd, DatabaseAddCreatesTablespacesGroupAndUser) {
  // SYSTEM, UNDOTBS1 and idxspace exist; TEMP and datspace return no row and have to be created.
  // The data file /u01/i.dbf exists too, so only i2.dbf is left to add to idxspace. The user inst
  // is there already: ORA-01920 does not end the run, and its grants still follow.
  Prepare("\"dba_tablespaces WHERE\t\ttablespace_name\t= upper( 'SYSTEM' )\" rows SYSTEM|PERMANENT\n"
          "\"dba_tablespaces WHERE\t\ttablespace_name\t= upper( 'UNDOTBS1' )\" rows UNDOTBS1|UNDO\n"
          "\"dba_tablespaces WHERE\t\ttablespace_name\t= upper( 'idxspace' )\" rows IDXSPACE|PERMANENT\n"
          "\"upper( '/u01/i.dbf' )\" rows /u01/i.dbf\n"
          "\"CREATE USER inst\" error 1920 \"ORA-01920: user name 'INST' conflicts with another user or role name\"\n");
  // The parse trace on: passwords hidden.
  Outcome r = Act({"DBADM_DATABASE_ADD"}, {"TT_SQL_TRACE=01400"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("Skipped fixed entry file /u01/p.dbf size 2048"), std::string::npos);
  EXPECT_NE(r.out.find("Data file /u01/i.dbf exists"), std::string::npos);
  EXPECT_NE(r.out.find("skipped tablespace = ttvsi.dba.rollback; oracle version > 8"), std::string::npos);
  EXPECT_NE(r.out.find("IDENTIFIED BY <<HIDDEN>>"), std::string::npos);
  // The plain passwords must be in the statements the fake receives, but not in the trace of them.
  EXPECT_EQ(r.out.find("Vesk-pw"), std::string::npos);
  EXPECT_EQ(r.out.find("Inst-pw"), std::string::npos);
  // The order counts: tablespaces come before the users that default to them, and the role is
  // created before it is granted to vesk and inst. The apostrophe in it's.dbf is doubled inside
  // the SQL literal, and the size 1024 becomes 1024M.
  EXPECT_EQ(Statements(Journal()),
            "CREATE TEMPORARY TABLESPACE\tTEMP TEMPFILE\t\t'/u01/t.dbf' SIZE 100M \n"
            "CREATE TABLESPACE\tdatspace DATAFILE\t\t'/u01/it''s.dbf' SIZE 1024M DEFAULT STORAGE \t( maxextents "
            "unlimited ) \n"
            "ALTER TABLESPACE\tidxspace ADD DATAFILE\t\t'/u01/i2.dbf' SIZE 1024M \n"
            "CREATE USER vesk IDENTIFIED BY \"Vesk-pw\"\n"
            "ALTER USER vesk DEFAULT TABLESPACE datspace\n"
            "ALTER USER vesk TEMPORARY TABLESPACE TEMP\n"
            "CREATE ROLE R_vesk\n"
            "GRANT connect, resource, R_vesk TO vesk\n"
            "GRANT query rewrite TO vesk\n"
            "CREATE USER inst IDENTIFIED BY \"Inst-pw\"\n"
            "GRANT connect, R_vesk TO inst\n"
            "GRANT query rewrite TO inst\n"
            "ALTER USER inst DEFAULT TABLESPACE datspace\n"
            "ALTER USER inst TEMPORARY TABLESPACE TEMP\n");
}

TEST_F(OrasetupAdd, ATablespaceNameThatIsNoNameCreatesNothing) {
  Prepare("");
  Choices c = Usual();
  // The name goes into CREATE TABLESPACE without quotes, so anything but a plain name could carry
  // a second statement. It is changed only after Prepare, which means DatabaseAdd has to refuse it
  // by itself and cannot count on the earlier check.
  c.values["ttvsi.ora.tsp_tbl"] = "data; DROP USER system";
  Choose(c, {"DBADM_DATABASE_ADD"});
  Outcome r = Run();
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Error code: 1\nError message: Tablespace name 'data; DROP USER system' is not valid"),
            std::string::npos)
      << r.out;
  // The temporary tablespace before it is made; nothing after it.
  EXPECT_EQ(Statements(Journal()), "CREATE TEMPORARY TABLESPACE\tTEMP TEMPFILE\t\t'/u01/t.dbf' SIZE 100M \n");
}

TEST_F(OrasetupAdd, DatabaseRemoveAcceptsAGroupThatIsGone) {
  // ORA-01918 and ORA-01919 say that the user or the role does not exist, which is the state a
  // removal wants. The action succeeds, and the role is still dropped after the user's drop has
  // failed.
  Prepare("\"DROP USER vesk CASCADE\" error 1918 \"ORA-01918: user 'VESK' does not exist\"\n"
          "\"DROP ROLE R_vesk\" error 1919 \"ORA-01919: role 'R_VESK' does not exist\"\n");
  Outcome r = Act({"DBADM_DATABASE_UNINSTALL"});
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_EQ(Statements(Journal()), "DROP USER vesk CASCADE\nDROP ROLE R_vesk \n");
}

TEST_F(OrasetupAdd, AFatalStatementIsDumpedWithoutItsPassword) {
  // Unlike ORA-01920 for inst above, ORA-00604 on creating the group user ends the action. The
  // doubled backslash puts \n into the script as two characters, not as a line break that would
  // split the script line.
  Prepare("\"CREATE USER vesk\" error 604 \"ORA-00604: error occurred at recursive SQL level 1\\nORA-01653: unable "
          "to extend table SYS.USER$\"\n"
          "dba_tablespaces rows X|PERMANENT\n");
  std::string dump = dir_.file("dump.sql");
  // The variable names the file that receives the failed statement.
  Outcome r = Act({"DBADM_DATABASE_ADD"}, {"ORA_DUMP_SQL=" + dump});
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.out.find("Error code: 5302\nError message: Oracle user 'vesk', dbs_errno = 523\n"), std::string::npos)
      << r.out;
  std::string text = ntv_test::ReadFile(dump);
  EXPECT_NE(text.find("\n------ Log Fatal SQL Statement -----\nUser\t: "), std::string::npos) << text;
  // The statement is logged in full apart from the password, which is replaced together with its
  // quotes.
  EXPECT_NE(text.find("\nSQL\t:\nCREATE USER vesk IDENTIFIED BY <<HIDDEN>>\n------ End of Log Message -----"),
            std::string::npos)
      << text;
  EXPECT_EQ(text.find("Vesk-pw"), std::string::npos);
  // The dump still shows users and statements, so it is readable by its owner alone.
  EXPECT_EQ(dbadm_test::FileMode(dump), "600");
  // Without ORA_DUMP_SQL the entry goes to log/log.ora.sql of the installation.
  r = Act({"DBADM_DATABASE_ADD"});
  // The script has not changed, so the same statement fails again and is logged at the default
  // place, with the password hidden and the same file mode.
  EXPECT_NE(ntv_test::ReadFile(vse_ + "/log/log.ora.sql").find("IDENTIFIED BY <<HIDDEN>>"), std::string::npos);
  EXPECT_EQ(dbadm_test::FileMode(vse_ + "/log/log.ora.sql"), "600");
}

}  // namespace
