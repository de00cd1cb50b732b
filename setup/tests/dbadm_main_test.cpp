// The setup program's main and the action file: the template a -x run writes (read by xmllint and
// python3), an action run of the installer's choice, the ACTION queue, and one row per exit code
// with the whole output.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>
#include <string>

#include "setup/tests/dbadm_run.h"

namespace {

using dbadm_test::Outcome;

// Runs the dbadmtest program as a separate process and compares its exit code, standard output,
// hook journal and XML action file with what is expected. Each call of Dbadm rewrites the hook
// script before starting the program. Tests that need queued actions call Prepare first, which
// does a -x run and then edits the template through Python to mark option set 10 as current and
// list the actions. The later -C run consumes that file, and Py reads back what was written. Tests
// of early failures use small handmade XML files instead.
class Main : public dbadm_test::Setup {};

// What the program prints once it has opened the file. Runs that end sooner print only a part of
// it, so their rows spell the text out.
const char *const kHeader = ">>dbadm main\n\tOpen file\n\tMain processing\n";

// The script's Discovery calls are traced into the XML: help id 4711 must land in
// OPTION_SET_HELP_ID on the root, while help id 42, given with a last argument of 2, must appear
// as CONNECT_HELP_ID in both option sets.
TEST_F(Main, TemplateRunWritesTheTemplateAndTheOptionSets) {
  Outcome r = Dbadm(
      {"-x", file_, "envname"},
      "[Discovery]\ndbadmOptionSetCreate 10 -\ndbadmOptionSetCreate 11 -\ndbadmHelpIdPutValue 1 4711 0\n"
      "dbadmHelpIdPutValue 5 42 2\n",
      {"DBADM_JOURNAL=" + dir_.file("journal")});
  ASSERT_EQ(r.code, 0) << r.out;
  // A search that may only match at position 0 is a prefix test, so 0 means that the output begins
  // with the header.
  EXPECT_EQ(r.out.rfind(kHeader, 0), 0u) << r.out;
  // The closing line is 13 characters long, counting its newline.
  EXPECT_EQ(r.out.substr(r.out.size() - 13), "<<dbadm main\n");
  // A -x run calls these two hooks and no others, and the environment name from the command line
  // reaches Discovery.
  EXPECT_EQ(ntv_test::ReadFile(dir_.file("journal")), "Initialize() -> 0\nDiscovery(envname) -> 0\n");
  std::string text = ntv_test::ReadFile(file_);
  EXPECT_EQ(
      text.rfind("<?xml version=\"1.0\"?>\n<!-- Vesk Software Installer DBADM Input file for '<svr>'-->\n"
                 "<RDBMS_INSTALLATION\n\tVSE=\"\"\n\tRDBMS=\"\"\n",
                 0),
      0u)
      << text;
  EXPECT_EQ(dbadm_test::FileMode(file_), "600");
  // xmllint says nothing about a well-formed file, so the echoed exit status is all that may be
  // left.
  EXPECT_EQ(ntv_test::CommandOutput("xmllint --noout " + file_ + " 2>&1; echo $?"), "0\n");
  // The attributes are printed as lists in document order, so this pins their order as well as
  // their values. A reordered or added attribute fails here too.
  EXPECT_EQ(
      Py("print(list(r.attrib.items()))\n"
         "print([c.tag for c in r])\n"
         "for o in r.findall('OPTION_SET'): print(list(o.attrib.items()))\n"
         "print(list(r.find('DB_ERROR').attrib.items()), r.find('ACTION').attrib, "
         "r.find('PRIVATE_ATTRIBUTES').attrib)\n"),
      "[('VSE', ''), ('RDBMS', ''), ('LOCALE', ''), ('MULTI_BYTE', ''), ('DATABASE_EXISTS', ''), "
      "('DATABASE_VALIDATE_CONF', ''), ('TABLE_DEF', ''), ('STORAGE_FILE_NAME', ''), ('OPTION_SET_HELP_ID', "
      "'4711'), "
      "('UNICODE_SUPPORTED', 'FALSE'), ('UNICODE_ENABLED', 'FALSE'), ('ZERO_WIDTH_FACTOR', '0')]\n"
      "['ACTION', 'DB_ERROR', 'PRIVATE_ATTRIBUTES', 'OPTION_SET', 'OPTION_SET']\n"
      "[('NAME', 'ttvsi.dba.local'), ('ID', '10'), ('CURRENT', 'FALSE'), ('AUTHENTICATION_HELP_ID', ''), "
      "('CONNECT_HELP_ID', '42'), ('CONFIGURATION_HELP_ID', ''), ('STORAGE_HELP_ID', ''), "
      "('RESOURCE_HELP_ID', ''), "
      "('STORAGE_FILE_HELP_ID', ''), ('PARAM_FILE_HELP_ID', '')]\n"
      "[('NAME', 'ttvsi.dba.remote'), ('ID', '11'), ('CURRENT', 'FALSE'), ('AUTHENTICATION_HELP_ID', ''), "
      "('CONNECT_HELP_ID', '42'), ('CONFIGURATION_HELP_ID', ''), ('STORAGE_HELP_ID', ''), "
      "('RESOURCE_HELP_ID', ''), "
      "('STORAGE_FILE_HELP_ID', ''), ('PARAM_FILE_HELP_ID', '')]\n"
      "[('ERROR_CODE', ''), ('ERROR_MESSAGE', '')] {} {}\n");
}

// Two queued actions lead to three hooks: the check runs ValidateConnect, and the validation runs
// ValidateInput followed by GenerateStorage.
TEST_F(Main, ActionRunDispatchesTheQueueAndEmptiesIt) {
  Prepare({"DBADM_DATABASE_CHECK", "DBADM_DATABASE_VALIDATE"});
  Outcome r = Dbadm({"-C", file_},
                    "[ValidateInput]\ndbadmDriverStringPutValue \"*:*:T\"\n[GenerateStorage]\n"
                    "dbadmStorageFilePutValue sqlite_storage_param\n",
                    {"DBADM_JOURNAL=" + dir_.file("journal")});
  ASSERT_EQ(r.code, 0) << r.out;
  size_t connect = r.out.find("\tDispatching ValidateConnect...\n"),
         input = r.out.find("\tDispatching ValidateInput...\n");
  EXPECT_EQ(r.out.rfind(">>dbadm main\n", 0), 0u);
  // Both searches must succeed before the offsets are compared. A missing ValidateInput line would
  // give npos, the largest size_t, and the order check alone would then pass.
  EXPECT_NE(connect, std::string::npos);
  EXPECT_NE(input, std::string::npos);
  EXPECT_LT(connect, input);
  EXPECT_EQ(r.out.find("Dispatching GenerateStorage"), std::string::npos);  // the second half of 4
  EXPECT_EQ(r.out.substr(r.out.size() - 13), "<<dbadm main\n");
  // The journal proves that GenerateStorage ran although the output has no dispatch line for it.
  // The 10 is the ID of the option set that Prepare marked as current.
  EXPECT_EQ(ntv_test::ReadFile(dir_.file("journal")),
            "Initialize() -> 0\nValidateConnect(10) -> 0\nValidateInput(10) -> 0\nGenerateStorage() -> 0\n");
  // Dispatched actions are gone from ACTION. The driver string is stored as given, whereas the
  // storage file name is stored as a full path below the installation's lib/sqlite.
  EXPECT_EQ(Py("print(r.find('ACTION').attrib, r.get('TABLE_DEF'), r.get('STORAGE_FILE_NAME'))\n"),
            "{} *:*:T " + vse_ + "/lib/sqlite/sqlite_storage_param\n");
  EXPECT_EQ(dbadm_test::FileMode(file_), "600");
  EXPECT_EQ(ntv_test::CommandOutput("xmllint --noout " + file_ + " 2>&1; echo $?"), "0\n");
}

// An action leaves the queue when it is dispatched, even if its hook then fails; an unknown name
// stays, together with everything after it. In the third row ADD and UNINSTALL succeed and
// LOAD_START answers 1, so the run exits with 1 and two names remain. The unknown name in the
// first row stops the queue but still exits with 0.
TEST_F(Main, TheQueueStopsAtAnUnknownNameOrAFailure) {
  struct Case {
    std::vector<std::string> actions;
    std::string script;
    int code;
    std::string left;  // the ACTION attributes written back
  } cases[] = {
      {{"DBADM_DATABASE_CHECK", "DBADM_DATABASE_CHECKX", "DBADM_DATABASE_ADD"},
       "",
       0,
       "['DBADM_DATABASE_CHECKX', 'DBADM_DATABASE_ADD']"},
      // Compared whole: VALIDATE_CONF is not VALIDATE; the hook fails as in every program but one.
      {{"DBADM_DATABASE_VALIDATE_CONF", "DBADM_DATABASE_ADD"},
       "[ValidateConf]\nanswer 1\n",
       1,
       "['DBADM_DATABASE_ADD']"},
      {{"DBADM_DATABASE_ADD", "DBADM_DATABASE_UNINSTALL", "DBADM_DATABASE_LOAD_START",
        "DBADM_DATABASE_COMPLETE", "DBADM_DATABASE_VALIDATE_STORAGE"},
       "[DatabaseLoadStart]\nanswer 1\n",
       1,
       "['DBADM_DATABASE_COMPLETE', 'DBADM_DATABASE_VALIDATE_STORAGE']"},
      {{}, "", 0, "[]"},
  };
  for (const Case &c : cases) {
    // Names the row in a failure message by the queue it expects to be left.
    SCOPED_TRACE(c.left);
    Prepare(c.actions);
    Outcome r = Dbadm({"-C", file_}, c.script);
    EXPECT_EQ(r.code, c.code) << r.out;
    EXPECT_EQ(Py("print(list(r.find('ACTION').attrib))\n"), c.left + "\n");
  }
}

// The rows follow a run from its first check to the hooks, so each one needs everything before its
// own failure to succeed. A hook's answer is not the exit code: Initialize answering 3 ends the
// run with 8. "-V x" gets the usage text because a version request has to be the sole argument.
TEST_F(Main, ExitCodesWithTheirWholeOutput) {
  // The parent directories do not exist either, so opening fails for -x, which could otherwise
  // create the file, as well as for -C.
  std::string missing = dir_.file("no/such/dir/t.xml");
  std::string usage = "Usage: dbadmtest -C|-x <file> [<environment name>]\n";
  // These three files are well-formed and each lacks one thing that is looked up in turn: the root
  // element, a current option set, and that set's ID. They give 11, 12 and 13.
  ntv_test::WriteFile(dir_.file("noroot.xml"), "<?xml version=\"1.0\"?><OTHER/>");
  ntv_test::WriteFile(dir_.file("nocurrent.xml"),
                      "<RDBMS_INSTALLATION><OPTION_SET ID=\"10\" CURRENT=\"FALSE\"/></RDBMS_INSTALLATION>");
  ntv_test::WriteFile(dir_.file("noid.xml"),
                      "<RDBMS_INSTALLATION><OPTION_SET CURRENT=\"TRUE\"/></RDBMS_INSTALLATION>");
  std::string found = std::string(kHeader) + "\tFound node 'RDBMS_INSTALLATION'\n";
  // Dbadm puts its own VSE setting ahead of a row's env entries and they are applied in order, so
  // the bare "VSE" in the first row unsets it again.
  struct Case {
    std::vector<std::string> args;
    std::string script;
    std::vector<std::string> env;
    int code;
    std::string out;
  } cases[] = {
      {{"-x", file_}, "", {"VSE"}, 2, ">>dbadm main\nError: VSE not set\n"},
      {{"-q", file_}, "", {}, 3, ">>dbadm main\n" + usage},
      {{"-V", "x"}, "", {}, 3, ">>dbadm main\n" + usage},
      {{"-x"}, "", {}, 4, ">>dbadm main\n" + usage},
      {{"-C", missing}, "", {}, 5, ">>dbadm main\n\tOpen file\nCannot open XML file: " + missing + "\n"},
      {{"-x", missing}, "", {}, 5, ">>dbadm main\n\tOpen file\nCannot open XML file: " + missing + "\n"},
      {{"-C", dir_.file("noroot.xml")},
       "",
       {},
       11,
       std::string(kHeader) + "Fatal error: Find on node 'RDBMS_INSTALLATION' failed\n"},
      {{"-C", dir_.file("nocurrent.xml")},
       "",
       {},
       12,
       found + "\tCannot find target child node 'OPTION_SET' with attribute 'CURRENT' having value 'TRUE'\n"
               "Failed to get active Option Set\n"},
      {{"-C", dir_.file("noid.xml")},
       "",
       {},
       13,
       found + "\tFound target child node 'OPTION_SET' with attribute 'CURRENT' having value 'TRUE'\n"
               "\tValue of 'NAME' is ''\n\tValue of 'ID' is ''\n\tValue of 'CURRENT' is 'TRUE'\n"
               "Failed to get active Option Set ID\n"},
      {{"-x", file_},
       "[Discovery]\ndbadmConnectParamGet Server\n",
       {},
       15,
       std::string(kHeader) +
           ">>dbadmInitialize\n<<dbadmInitialize\n>>dbadmDiscovery\n>>dbadmConnectParamGet\n"
           "\tFatal: Value of xmlIdOsActive not set!\n"},
      {{"-x", file_},
       "[Initialize]\nanswer 3\n",
       {},
       8,
       std::string(kHeader) + ">>dbadmInitialize\ndbadmInitialize failed\n"},
      {{"-x", file_},
       "[Discovery]\ndbadmOptionSetCreate 10 -\n",
       {},
       1,
       std::string(kHeader) +
           ">>dbadmInitialize\n<<dbadmInitialize\n>>dbadmDiscovery\n>>dbadmOptionSetCreate\n"
           "<<dbadmOptionSetCreate\ncall dbadmOptionSetCreate -> 0\n"
           "Implementation error for action 'Discovery':\n\tNo call to dbadmHelpIdPutValue()"},
      {{"-x", file_},
       "[Discovery]\ndbadmHelpIdPutValue 1 7 0\n",
       {},
       1,
       std::string(kHeader) +
           ">>dbadmInitialize\n<<dbadmInitialize\n>>dbadmDiscovery\n>>dbadmHelpIdPutValue\n"
           "<<dbadmHelpIdPutValue\ncall dbadmHelpIdPutValue -> 0\n"
           "Implementation error for action 'Discovery':\n\tNo call to dbadmOptionSetCreate()"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.out);
    ntv_test::WriteFile(file_, "kept");  // what was there stays: nothing was written back
    Outcome r = Dbadm(c.args, c.script, c.env);
    EXPECT_EQ(r.code, c.code);
    EXPECT_EQ(r.out, c.out);
    // This also covers the -x rows that got past "Open file": opening the file for a template must
    // not truncate it.
    EXPECT_EQ(ntv_test::ReadFile(file_), "kept");
  }
}

TEST_F(Main, BadXmlIsReportedAndTheFileKept) {
  const std::string bad = "<?xml version=\"1.0\"?>\n<RDBMS_INSTALLATION><ACTION></RDBMS_INSTALLATION>\n";
  ntv_test::WriteFile(file_, bad);
  Outcome r = Dbadm({"-C", file_}, "");
  EXPECT_EQ(r.code, 10);
  // Only the column number is left open. The match must cover the whole output, so extra text
  // before or after the message fails the test.
  std::regex want(std::string(kHeader) + "Parsing of input file '" + file_ +
                  "' failed with error 'Line: 2;Col: [0-9]+; mismatched tag'\n");
  EXPECT_TRUE(std::regex_match(r.out, want)) << r.out;
  EXPECT_EQ(ntv_test::ReadFile(file_), bad);
}

// A hook that answers 0 without having supplied its required value still ends the run with 1. The
// second row makes the driver string call, which gets it past the ValidateInput check and on to
// the one for GenerateStorage.
TEST_F(Main, ImplementationChecksOfTheActions) {
  struct Case {
    const char *action, *script, *message;
  } cases[] = {
      {"DBADM_DATABASE_VALIDATE", "",
       "Implementation error for action 'ValidateInput':\n\tNo call to dbadmDriverStringPutValue()"},
      {"DBADM_DATABASE_VALIDATE", "[ValidateInput]\ndbadmDriverStringPutValue x\n",
       "Implementation error for action 'GenerateStorage':\n\tNo call to dbadmStorageFilePutValue()"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.message);
    Prepare({c.action});
    // Read after Prepare, which has itself rewritten the file.
    std::string before = ntv_test::ReadFile(file_);
    Outcome r = Dbadm({"-C", file_}, c.script);
    EXPECT_EQ(r.code, 1);
    // Guards the next line: with shorter output the unsigned subtraction would wrap around and
    // substr would throw.
    ASSERT_GE(r.out.size(), std::strlen(c.message));
    EXPECT_EQ(r.out.substr(r.out.size() - std::strlen(c.message)), c.message);
    // The queued action is still listed as well, unlike after a hook that answers with a failure,
    // where the shortened queue is written back.
    EXPECT_EQ(ntv_test::ReadFile(file_), before);  // no write-back
  }
}

TEST_F(Main, OptionsAndTheEnvironmentName) {
  // The environment name ends the options: the later -x is not read; -Cfile attached works.
  Prepare({});
  Outcome r = Dbadm({"-C" + file_, "env", "-x", dir_.file("other.xml")}, "");
  EXPECT_EQ(r.code, 0) << r.out;
  // FileMode answers "none" when the file cannot be found, so the second -x did not create its
  // file.
  EXPECT_EQ(dbadm_test::FileMode(dir_.file("other.xml")), "none");
  // A version request is one argument beginning with -V or -v; the banner goes to standard error.
  Outcome v = dbadm_test::Dbadmtest({"-Vx"}, {"VSE"});
  // VSE is unset here, which makes an ordinary -x run exit with 2, so the version request must be
  // answered before that check.
  EXPECT_EQ(v.code, 0);
  EXPECT_EQ(v.out, "");
  EXPECT_NE(v.err.find("\nProduct version "), std::string::npos) << v.err;
  EXPECT_NE(v.err.find("\nPort number     "), std::string::npos) << v.err;
}

}  // namespace
