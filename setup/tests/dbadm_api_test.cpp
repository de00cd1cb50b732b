// The hooks' API on the action file: configuration parameters (YENO, FIXEDVALUE, the default as
// value), parameters added twice, storage FILEINFO by index and position, messages by number and
// log records, option set id 1, private attributes and the authentication passwords.
#include <gtest/gtest.h>

#include <string>

#include "setup/tests/dbadm_run.h"

namespace {

using dbadm_test::Outcome;

// Plays hook calls written as script text and checks what they leave behind. The second argument
// of Prepare lists calls whose nodes land in the action file; Dbadm then runs the program on that
// file with the calls of a section such as [DatabaseAdd], and its Outcome holds the exit code and
// the trace. Py evaluates a Python snippet on the same file afterwards, with r as the XML root. So
// a test must prepare or write the file before Py reads it, and return codes are checked in the
// trace while stored state is checked in the XML.
class Api : public dbadm_test::Setup {};

// The expected nodes stand in the order of the calls. Configuration and storage parameters keep
// the first of a name, while authentication and connect parameters keep both. Bad, with type 7,
// and Nothing, with 3 as its type, leave no node at all.
TEST_F(Api, ParametersAsDiscoveryAddsThem) {
  // The second argument is the option set: 1 reaches both sets, 10 or 11 just that one. For a
  // configuration parameter the current value comes before the default, as List shows: b is
  // current, a is the default.
  Prepare({},
          "dbadmConfigParamAdd Yeno 1 FALSE FALSE \"\" \"\" 1 1\n"
          "dbadmConfigParamAdd Fixed 1 5 5 5 5 0 3\n"
          "dbadmConfigParamAdd Default 10 \"\" 5 5 5 1 3\n"
          "dbadmConfigParamAdd Yeno 1 TRUE TRUE \"\" \"\" 0 1\n"  // kept once: the first stays
          "dbadmConfigParamAdd Bad 1 a a \"\" \"\" 1 7\n"
          "dbadmConfigParamAddDropdownList List 11 b a a,b,c 0\n"
          "dbadmStorageParamAdd Data 1 data.dat 100 0 500 3 -\n"
          "dbadmStorageParamAdd Data 1 other.dat 1 1 1 1 raw\n"
          "dbadmAuthParamAdd Owner owner 2 - 1 0\n"
          "dbadmAuthParamAdd Owner second 4 - 0 1\n"
          "_dbadmConnectParamAdd Server 10 host 5 one,two\n"
          "_dbadmConnectParamAdd Server 10 again 2 -\n"
          "_dbadmConnectParamAdd Nothing 10 x 3 -\n");
  // Both option sets get what is added to all (id 1); each its own. The first of a name stays.
  const std::string yeno =
      "  CONFIGURATION_PARAMETER [('VALID', 'TRUE'), ('NAME', 'Yeno'), ('VALUE', 'FALSE'), "
      "('FIXEDVALUE', 'FALSE'), ('CURRENTVALUE', 'FALSE'), ('DEFAULTVALUE', 'FALSE'), ('MINIMUM', ''), "
      "('MAXIMUM', ''), ('TYPE', 'YENO'), ('ADVANCED', 'TRUE')] []\n";
  // Current value 5 with both bounds 5 leaves no choice, so FIXEDVALUE is TRUE. Default below has
  // the same bounds but an empty current value: it takes its VALUE from the default and stays
  // FALSE.
  const std::string fixed =
      "  CONFIGURATION_PARAMETER [('VALID', 'TRUE'), ('NAME', 'Fixed'), ('VALUE', '5'), "
      "('FIXEDVALUE', 'TRUE'), ('CURRENTVALUE', '5'), ('DEFAULTVALUE', '5'), ('MINIMUM', '5'), "
      "('MAXIMUM', '5'), ('TYPE', 'INT'), ('ADVANCED', 'FALSE')] []\n";
  // The minimum of 0 is stored as an empty MINIMUMSIZE, while the maximum of 500 is kept. The
  // default name and size also fill the first FILEINFO, and the second call, with other.dat,
  // changes none of it.
  const std::string storage =
      "  STORAGE_PARAMETER [('NAME', 'Data'), ('DEFAULTVALUE', 'data.dat'), ('FIXEDVALUE', 'FALSE'), "
      "('DEFAULTSIZE', '100'), ('FIXEDSIZE', 'FALSE'), ('MINIMUMSIZE', ''), ('MAXIMUMSIZE', '500'), "
      "('MAXNAMES', '3')] [[('VALID', 'TRUE'), ('VALUE', 'data.dat'), ('SIZE', '100')]]\n";
  // The type numbers become words, 2 GROUP and 4 DBA, and the password given as - becomes an empty
  // attribute. The two closing flags are the last two attributes, so 1 0 gives TRUE, FALSE and 0 1
  // the reverse.
  const std::string owners =
      "  AUTHENTICATION_PARAMETER [('VALID', 'TRUE'), ('NAME', 'Owner'), ('TYPE', 'GROUP'), "
      "('VALUE', 'owner'), ('PASSWORD', ''), ('PASSWORD_CURRENT_USER_CHANGEBLE', 'TRUE'), "
      "('NEEDED_FOR_UNINSTALL', 'FALSE')] []\n"
      "  AUTHENTICATION_PARAMETER [('VALID', 'TRUE'), ('NAME', 'Owner'), ('TYPE', 'DBA'), "
      "('VALUE', 'second'), ('PASSWORD', ''), ('PASSWORD_CURRENT_USER_CHANGEBLE', 'FALSE'), "
      "('NEEDED_FOR_UNINSTALL', 'TRUE')] []\n";
  // The snippet prints attributes as ordered pairs, so a changed attribute order fails the test as
  // well as a changed value. The inner lists are the child nodes: one,two gives two of them, a
  // list of - gives none.
  EXPECT_EQ(Py("for o in r.findall('OPTION_SET'):\n"
               "  print(o.get('ID'))\n"
               "  for p in o:\n"
               "    print(' ', p.tag, list(p.attrib.items()), [list(c.attrib.items()) for c in p])\n"),
            "10\n" + yeno + fixed +
                "  CONFIGURATION_PARAMETER [('VALID', 'TRUE'), ('NAME', 'Default'), ('VALUE', '5'), "
                "('FIXEDVALUE', 'FALSE'), ('CURRENTVALUE', ''), ('DEFAULTVALUE', '5'), ('MINIMUM', '5'), "
                "('MAXIMUM', '5'), ('TYPE', 'INT'), ('ADVANCED', 'TRUE')] []\n" +
                storage + owners +
                "  CONNECT_PARAMETER [('VALID', 'TRUE'), ('NAME', 'Server'), ('VALUE', 'host'), "
                "('FIXEDVALUE', 'FALSE')] [[('VALUE', 'one')], [('VALUE', 'two')]]\n"
                "  CONNECT_PARAMETER [('VALID', 'TRUE'), ('NAME', 'Server'), ('VALUE', 'again'), "
                "('FIXEDVALUE', 'FALSE')] []\n"
                "11\n" +
                yeno + fixed +
                "  CONFIGURATION_PARAMETER [('VALID', 'TRUE'), ('NAME', 'List'), ('VALUE', 'b'), "
                "('FIXEDVALUE', 'FALSE'), ('CURRENTVALUE', 'b'), ('DEFAULTVALUE', 'a'), ('MINIMUM', ''), "
                "('MAXIMUM', ''), ('TYPE', 'DROPDOWNLIST'), ('ADVANCED', 'FALSE')] "
                "[[('VALUE', 'a')], [('VALUE', 'b')], [('VALUE', 'c')]]\n" +
                storage + owners);
}

// Size exists on set 11 alone and its get returns 1, which shows that set 10 is the active one. Of
// two connect parameters with the same name the get answers with the first.
TEST_F(Api, GetsAnswerTheActiveOptionSet) {
  Prepare({"DBADM_DATABASE_ADD"},
          "dbadmConnectParamAdd Server 1 first\ndbadmConnectParamAdd Server 1 second\n"
          "dbadmConfigParamAdd Size 11 9 9 1 99 0 3\n"
          "dbadmStorageParamAdd Data 1 a.dat 10 0 0 2 /dev/raw\n");
  // The order of the calls matters. The parameter allows 2 names and a.dat has one of them, so
  // b.dat is the second, its second put changes the size from 20 to 30, and c.dat has no FILEINFO
  // at the end. Indexes count from 0: index 1 reads b.dat. The connect value is read before
  // dbadmValidationFailed marks position 0 invalid.
  Outcome r = Dbadm({"-C", file_},
                    "[DatabaseAdd]\n"
                    "dbadmConnectParamGet Server\n"
                    "dbadmConfigParamGet Size\n"  // on option set 11 only: 1
                    "dbadmStorageParamPut Data 10 b.dat 20 1\n"
                    "dbadmStorageParamPut Data 10 b.dat 30 0\n"  // the same file: one FILEINFO changed
                    "dbadmStorageParamPut Data 10 c.dat 40 1\n"
                    "dbadmStorageParamGet Data 1\n"
                    "dbadmSetStorageParamValid 2 Data\n"
                    "dbadmStorageParamGet Data 3\n"
                    "dbadmSetStorageParamValid 0 Data\n"
                    "dbadmStorageParamClear 1 Data 1\n"
                    "dbadmValidationFailed 0 Server 0\n"
                    "dbadmValidationFailed 9 Server 0\n"
                    "dbadmMessageNumber 5001\n"
                    "dbadmMessageLog \"first log\" 3\n"
                    "dbadmMessageLog \"second & log\" 3\n"
                    "dbadmPrivateAttributePut TRUNCATELOGONCHECKPOINT 1\n"
                    "dbadmPrivateAttributeGet TRUNCATELOGONCHECKPOINT\n"
                    "dbadmPrivateAttributePut Gone x\n"
                    "dbadmPrivateAttributeDelete Gone\n"
                    "dbadmPrivateAttributeDelete Gone\n"
                    "dbadmMultibyteInstall\n"
                    "dbadmDatabaseExists 1\n"
                    "dbadmAttributeSet UNICODE_SUPPORTED TRUE\n"
                    "dbadmAttributeGet UNICODE_SUPPORTED\n"
                    "dbadmAttributeGet NO_SUCH\n"
                    "dbadmOptionSetCreate 1 -\n"
                    "dbadmHelpIdPutValue 2 5 8\n");
  ASSERT_EQ(r.code, 0) << r.out;
  // Each text is looked for anywhere in the trace, so neither order nor number of occurrences is
  // checked. Where a value must belong to a call, both stand in one string: the get prints its
  // values first and its return code after them.
  for (const char *line :
       {"\t=> value 'first'\ncall dbadmConnectParamGet -> 0\n", "call dbadmConfigParamGet -> 1\n",
        "\t=> value 'b.dat'\n\t=> size '30'\n\t=> protected '0'\n\t=> raw '/dev/raw'\ncall "
        "dbadmStorageParamGet -> 0\n",
        "\t3 FILEINFO node not found\n", "call dbadmSetStorageParamValid -> 1\n",
        "call dbadmValidationFailed -> 1\n", "Severity: 3\nError code: 1300\nError message: 5001\n",
        "\t=> value '1'\ncall dbadmPrivateAttributeGet -> 0\n", "call dbadmPrivateAttributeDelete -> 0\n",
        "call dbadmPrivateAttributeDelete -> 1\n",
        "<<dbadmMultibyteInstall \ncall dbadmMultibyteInstall -> 1\n",
        "\t=> value ''\ncall dbadmAttributeGet -> 1\n", "call dbadmOptionSetCreate -> 1\n",
        "call dbadmHelpIdPutValue -> 1\n"})
    EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n---\n" << r.out;
  // a.dat has no PROTECTED since no put named it, while the last put of b.dat gave 0 and so FALSE.
  // Of the two Server nodes only position 0 turned invalid. The ampersand in the second log record
  // must survive the XML, and the count of 2 shows that creating option set 1 added no node.
  EXPECT_EQ(
      Py("s = r.find('OPTION_SET')\n"
         "print([list(f.attrib.items()) for f in s.find('STORAGE_PARAMETER')])\n"
         "print([c.get('VALID') for c in s.findall('CONNECT_PARAMETER')])\n"
         "e = r.find('DB_ERROR')\n"
         "print(list(e.attrib.items()), [x.text for x in e])\n"
         "print(r.find('PRIVATE_ATTRIBUTES').attrib, r.get('DATABASE_EXISTS'), r.get('UNICODE_SUPPORTED'))\n"
         "print(len(r.findall('OPTION_SET')))\n"),
      "[[('VALID', 'TRUE'), ('VALUE', 'a.dat'), ('SIZE', '10')], "
      "[('VALID', 'FALSE'), ('VALUE', 'b.dat'), ('SIZE', '30'), ('PROTECTED', 'FALSE')]]\n"
      "['FALSE', 'TRUE']\n"
      "[('ERROR_CODE', '1300'), ('ERROR_MESSAGE', '5001')] ['first log', 'second & log']\n"
      "{'TRUNCATELOGONCHECKPOINT': '1'} TRUE TRUE\n"
      "2\n");
}

// Id 1 means all option sets and is no set of its own, so the create returns 1 and the file has 0
// OPTION_SET nodes. The help id needs no set: 3 is stored on the root.
TEST_F(Api, OptionSetOneCreatesNothingButCounts) {
  // No Prepare is needed here, because the run with -x writes the action file itself and Py reads
  // it next.
  Outcome r = Dbadm({"-x", file_}, "[Discovery]\ndbadmOptionSetCreate 1 -\ndbadmHelpIdPutValue 1 3 0\n");
  EXPECT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("call dbadmOptionSetCreate -> 1\n"), std::string::npos);
  EXPECT_EQ(Py("print(len(r.findall('OPTION_SET')), r.get('OPTION_SET_HELP_ID'))\n"), "0 3\n");
}

// Of the two parameters only Owner is stored: the password of Long has 34 characters, and the
// whole parameter is dropped instead of a shortened password being kept.
TEST_F(Api, PasswordsAreStoredScrambledAndNeverTraced) {
  Prepare({"DBADM_DATABASE_ADD"},
          "dbadmAuthParamAdd Owner owner 2 Pw-Secret-1 1 0\n"
          "dbadmAuthParamAdd Long x 2 0123456789012345678901234567890123 1 0\n");
  std::string stored = Py("print(r.find('OPTION_SET').find('AUTHENTICATION_PARAMETER').get('PASSWORD'))\n");
  // The 11 characters of the password become 32, and the newline that print adds makes 33.
  ASSERT_EQ(stored.size(), 33u) << stored;
  // The newline must go, or the search at the end would miss the stored form wherever the trace
  // had it in the middle of a line.
  stored.pop_back();
  EXPECT_EQ(Py("print(len(r.find('OPTION_SET').findall('AUTHENTICATION_PARAMETER')))\n"),
            "1\n");  // too long: none
  // One right and one wrong candidate, so that a comparison with a constant answer would fail one
  // of the two checks.
  Outcome r = Dbadm({"-C", file_},
                    "[DatabaseAdd]\ndbadmAuthParamGet Owner\ncheck_password Owner Pw-Secret-1\n"
                    "check_password Owner other\n");
  ASSERT_EQ(r.code, 0) << r.out;
  EXPECT_NE(r.out.find("\t=> value 'owner'\n"), std::string::npos);
  EXPECT_NE(r.out.find("\t=> password 'matches'\n"), std::string::npos);
  EXPECT_NE(r.out.find("\t=> password 'differs'\n"), std::string::npos);
  // The trace shows this mark in place of a password, so a reader still sees that one was passed.
  // The next two checks search for the clear and the stored form, neither of which may appear.
  EXPECT_NE(r.out.find("<<HIDDEN>>"), std::string::npos);
  EXPECT_EQ(r.out.find("Pw-Secret-1"), std::string::npos);
  EXPECT_EQ(r.out.find(stored), std::string::npos);
}

}  // namespace
