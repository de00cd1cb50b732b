// The directory-service client and built-ins against a throw-away slapd (a generated
// configuration, suffix dc=example,dc=org, a small schema of its own for times, integers,
// booleans and bytes), every change checked with ldapsearch; the table's limits without a server.
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>

#include "base/al_res.h"
#include "builtins/bi_directory.h"
#include "builtins/builtins_seam.h"
#include "builtins/tests/core_fixture.h"
#include "builtins/tests/files_fixture.h"
#include "tests/net_peers.h"
#include "tests/captured_log.h"

namespace {

// Configure also hands this suffix to the client as its naming context, so the rows can name
// entries relative to it: "cn=t,ou=y" means cn=t,ou=y,dc=example,dc=org.
constexpr const char *kSuffix = "dc=example,dc=org";
constexpr const char *kAdmin = "cn=admin,dc=example,dc=org";
// Attributes of the tests' own: a time, integers, a boolean, bytes.
constexpr const char *kSchema =
    "attributetype ( 1.3.6.1.4.1.99999.1.1 NAME 'ntvWhen' EQUALITY generalizedTimeMatch ORDERING "
    "generalizedTimeOrderingMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.24 SINGLE-VALUE )\n"
    "attributetype ( 1.3.6.1.4.1.99999.1.2 NAME 'ntvCount' EQUALITY integerMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.27 )\n"
    "attributetype ( 1.3.6.1.4.1.99999.1.3 NAME 'ntvFlag' EQUALITY booleanMatch SYNTAX 1.3.6.1.4.1.1466.115.121.1.7 "
    "SINGLE-VALUE )\n"
    "attributetype ( 1.3.6.1.4.1.99999.1.4 NAME 'ntvData' SYNTAX 1.3.6.1.4.1.1466.115.121.1.40 )\n"
    "objectclass ( 1.3.6.1.4.1.99999.2.1 NAME 'ntvThing' SUP top AUXILIARY MAY ( ntvWhen $ ntvCount $ ntvFlag $ "
    "ntvData ) )\n";

// A row of a program: "x=" in front of the name stores the result in the LONG variable x (and
// records it); "@x" passes the variable x ("@x:S80" a string of 80); "?" records the variables
// it names; a name starting with '!' is a procedure call.
struct Row {
  std::string fn;
  std::vector<std::string> args;
  // An empty want means Go takes no recorded line for the row, so a row that records needs a want,
  // at least "*". The procedure call and other rows without a recorded result leave it empty.
  std::string want = "";
};

// Turns the rows into assembly text. Declarations and instructions are collected in two strings
// because a variable may first turn up in a late row, while its symbol has to stand before the
// code section.
std::string Program(const std::vector<Row> &rows, const std::string &recorder) {
  std::set<std::string> declared;
  std::string symbols, code;
  // Takes the spec without its '@' and returns the bare variable name. The first use fixes the
  // type and later uses add no second symbol: "s:S20" gives kind "S20" and so a STRING of 20, a
  // kind of "L" gives a LONG.
  auto declare = [&](const std::string &spec) {
    text_test::Variable v = text_test::ParseVar("@" + spec);
    if (!declared.insert(v.name).second) return v.name;
    symbols += v.kind == "L" ? "symbol " + v.name + " LONG|EXTERN\n"
                             : "symbol " + v.name + " STRING|EXTERN " + v.kind.substr(1) + "\n";
    return v.name;
  };
  for (const Row &r : rows) {
    for (const std::string &a : r.args)
      if (!a.empty() && a[0] == '@') declare(a.substr(1));
    // All variables of a "?" row go to the recorder in one call, so they come back as one line: @t
    // and @d are compared as "86398|730119".
    if (r.fn == "?") {
      for (const std::string &a : r.args) code += "  PUSH " + text_test::ParseVar(a).name + "\n";
      code += "  JSR_P \"" + recorder + "\" " + std::to_string(r.args.size()) + "\n";
      continue;
    }
    // "i=dir.find.element" splits into the variable i and the function dir.find.element. The '='
    // is cut off before the '!' is looked for, so the mark is expected directly in front of the
    // function name.
    std::string fn = r.fn, into;
    size_t eq = fn.find('=');
    if (eq != std::string::npos) {
      into = declare(fn.substr(0, eq));
      fn = fn.substr(eq + 1);
    }
    bool procedure = fn[0] == '!';
    if (procedure) fn = fn.substr(1);
    std::string args;
    for (const std::string &a : r.args) args += text_test::Push(a);
    std::string n = std::to_string(r.args.size());
    // A procedure leaves no result, so nothing is recorded for it. Without arguments it needs the
    // JSR_0P form, which carries no argument count.
    if (procedure) {
      code += args + (r.args.empty() ? "  JSR_0P \"" + fn + "\"\n" : "  JSR_P \"" + fn + "\" " + n + "\n");
      continue;
    }
    if (!into.empty()) {
      // The target is pushed below the arguments, so that after the call MOVE finds the target and
      // the result together on the stack. The variable is then pushed again for the recorder,
      // since MOVE has used up the result.
      code += "  PUSH " + into + "\n" + args + "  JSR \"" + fn + "\" " + n + "\n  MOVE\n";
      code += "  PUSH " + into + "\n  JSR_P \"" + recorder + "\" 1\n";
    } else {
      // The result stays on the stack and becomes the recorder's single argument.
      code += args + "  JSR \"" + fn + "\" " + n + "\n  JSR_P \"" + recorder + "\" 1\n";
    }
  }
  return "object relno=72 flags=NAMES\n" + symbols + "code\n  NOP\n" + code + "  JSR_0P \"exit\"\nend\n";
}

class DirectoryTest : public files_test::FilesTest {
 protected:
  // The directory client is unloaded first, before the base fixture takes its own set-up down.
  void TearDown() override {
    ads_unload();
    FilesTest::TearDown();
  }
  // Runs the rows; every row with a want is compared ("*" takes any line); the lines come back.
  std::vector<std::string> Go(const std::vector<Row> &rows) {
    // Lines, messages and the end flag are shared by all programs a test runs. They are cleared
    // here so that the comparison sees this run alone.
    text_test::Lines().clear();
    vm_test::Messages().clear();
    vm_test::AllEnded() = false;
    RunText(Program(rows, core_test::kRecord), NextName());
    std::vector<std::string> got = text_test::Lines();
    // k is the next recorded line. It moves on for each row with a want and stays put for the
    // others, which keeps rows and lines in step.
    size_t k = 0;
    for (const Row &r : rows) {
      if (r.want.empty()) continue;
      // A program that stopped early has fewer lines than rows; the placeholder makes the
      // remaining rows fail with a readable text instead of indexing past the end.
      std::string line = k < got.size() ? got[k] : "(nothing recorded)";
      if (r.want != "*") EXPECT_EQ(line, r.want) << r.fn << " " << (r.args.empty() ? "" : r.args[0]);
      ++k;
    }
    // Catches what the loop lets through: a "*" row accepts the placeholder too, and surplus lines
    // are never looked at. The process's messages are printed because they usually tell where it
    // stopped.
    EXPECT_EQ(k, got.size()) << AllMessages();
    return got;
  }
  // Points the client at the running slapd through a resource file. The file lives in a directory
  // local to this helper, so the load has to be complete when it returns.
  void Configure(const net_peers::Slapd &slapd) {
    ntv_test::TempDir d;
    ntv_test::Saved<const char *(*)()> program(log_services.program_name, [] { return "ntvtest"; });
    ntv_test::WriteFile(d.file("resources"),
                        "ads_server: " + slapd.server() + "\nads_naming_context: " + std::string(kSuffix) + "\n");
    ASSERT_GT(al_load_resfile_all(("@" + d.file("resources")).c_str()), 0);
  }
};

// An entry with 33 values of one attribute.
std::string Many() {
  std::string ldif = "dn: cn=many,dc=example,dc=org\nobjectClass: organizationalRole\ncn: many\n";
  // Values d0 to d32, one more than the 32 the client keeps for an element.
  for (int i = 0; i < 33; ++i) ldif += "description: d" + std::to_string(i) + "\n";
  return ldif;
}

// 1999-12-31 as a day number (Python: date(1999, 12, 31).toordinal()).
constexpr const char *kLastDay1999 = "730119";

// One program runs all the rows, so the handles and element indexes stored by early rows are used
// by later ones and the order of the rows matters. Afterwards ldapsearch shows what really reached
// the server.
TEST_F(DirectoryTest, ObjectsAndSearchesAgainstSlapd) {
  // Declared before the server, so it is destroyed after it and slapd never loses its directory
  // while running.
  ntv_test::TempDir dir;
  net_peers::Slapd slapd(dir.path(), kSuffix, kAdmin, kSchema);
  ASSERT_TRUE(slapd.up()) << "slapd did not start";
  // Parents stand before their children, as an add needs an existing parent. The second ntvCount,
  // 4294967296, is 2 to the power 32 and makes the client show that element as type 0 without
  // values.
  ASSERT_EQ(slapd.Add("dn: dc=example,dc=org\nobjectClass: dcObject\nobjectClass: organization\no: Example\ndc: example\n\n"
                      "dn: ou=y,dc=example,dc=org\nobjectClass: organizationalUnit\nou: y\n\n"
                      "dn: cn=t,ou=y,dc=example,dc=org\nobjectClass: inetOrgPerson\nobjectClass: ntvThing\ncn: t\n"
                      "sn: Tester\ndescription: first\ndescription: lang=en\nntvWhen: 19991231235958Z\nntvCount: 42\n"
                      "ntvCount: 4294967296\nntvFlag: TRUE\nntvData:: AAEC\n\n" + Many()),
            0);
  Configure(slapd);
  // The same entry under a foreign host and under the configured one: the first path is refused
  // with -3, the second is read.
  std::string other = "\"LDAP://elsewhere:389/cn=t,ou=y," + std::string(kSuffix) + "\"";
  std::string own = "\"LDAP://" + slapd.server() + "/cn=t,ou=y," + std::string(kSuffix) + "\"";
  // Times are seconds of the day: 23:59:58 is 82800 + 3540 + 58 = 86398. String reads return the
  // length, 5 for "first" and 2 for the "en" of "lang=en", which "LANG" finds in either case. In
  // l2 the elements are objectClass 0, cn 1, ntvWhen 2 and ntvCount 3; the last is removed before
  // the create. The search meets four entries, ou=y, cn=t, cn=x and "a,b", so the fourth step
  // after the first row gives -12, and stepping back starts again at the last entry.
  std::vector<std::string> got = Go({
      {"dir.is.available", {}, "1"},
      {"!dir.set.server", {"\"\"", "\"\"", "\"" + std::string(kAdmin) + "\"", "\"secret\""}},
      {"dir.init.object", {"@o", "@l"}, "0"},
      {"dir.init.object", {"@o2", "@l2"}, "0"},
      {"?", {"@o", "@l", "@o2", "@l2"}, "*"},
      {"dir.get.object", {"@o", "\"cn=t,ou=y\""}, "0"},
      {"i=dir.find.element", {"@l", "\"description\""}, "*"},
      {"dir.get.element.type", {"@l", "@i"}, "3"},
      {"dir.get.value.count", {"@l", "@i"}, "2"},
      {"dir.get.value.str", {"@l", "@i", "0", "@s:S20"}, "5"},
      {"?", {"@s:S20"}, "first"},
      {"dir.get.value.named.str", {"@l", "@i", "\"LANG\"", "@s2:S20"}, "2"},
      {"?", {"@s2:S20"}, "en"},
      {"dir.get.value.named.str", {"@l", "@i", "\"none\"", "@s2:S20"}, "-8"},
      {"w=dir.find.element", {"@l", "\"ntvWhen\""}, "*"},
      {"dir.get.element.type", {"@l", "@w"}, "9"},
      {"dir.get.value.time", {"@l", "@w", "0", "@t", "@d"}, "0"},
      {"?", {"@t", "@d"}, std::string("86398|") + kLastDay1999},
      {"c=dir.find.element", {"@l", "\"ntvCount\""}, "*"},
      {"dir.get.element.type", {"@l", "@c"}, "0"},  // beyond 32 bits: no values
      {"dir.get.value.count", {"@l", "@c"}, "0"},
      {"f=dir.find.element", {"@l", "\"ntvFlag\""}, "*"},
      {"dir.get.value.int", {"@l", "@f", "0", "@v"}, "0"},
      {"?", {"@v"}, "1"},
      {"b=dir.find.element", {"@l", "\"ntvData\""}, "*"},
      {"dir.get.element.type", {"@l", "@b"}, "10"},
      {"dir.get.value.int", {"@l", "@b", "0", "@v"}, "-9"},
      // An update writes what changed, never the element of type 0.
      {"dir.set.value.str", {"@l", "@i", "0", "\"changed\""}, "0"},
      {"dir.set.value.time", {"@l", "@w", "0", "3661", kLastDay1999}, "0"},
      {"dir.update.object", {"@o"}, "0"},
      {"dir.update.object", {"@o2"}, "-3"},  // never read
      {"dir.free.object", {"@l"}, "-2"},     // a list is no object
      // An element read with more than 32 values is never cut to 32 by an update.
      {"dir.get.object", {"@o", "\"cn=many\""}, "0"},
      {"m=dir.find.element", {"@l", "\"description\""}, "*"},
      {"dir.get.value.count", {"@l", "@m"}, "32"},
      {"dir.set.value.str", {"@l", "@m", "0", "\"x\""}, "0"},
      {"dir.update.object", {"@o"}, "-6"},
      // A new object below ou=y, and one whose name needs escaping.
      {"dir.add.element.str", {"@l2", "\"objectClass\"", "6", "\"organizationalRole\""}, "0"},
      {"dir.set.value.str", {"@l2", "0", "1", "\"ntvThing\""}, "0"},
      {"dir.add.element.str", {"@l2", "\"cn\"", "3", "\"x\""}, "0"},
      {"dir.add.element.time", {"@l2", "\"ntvWhen\"", "9", "86398", kLastDay1999}, "0"},
      {"dir.add.element.int", {"@l2", "\"ntvCount\"", "3", "5"}, "-9"},  // a text type: added, no value
      {"dir.remove.element", {"@l2", "3"}, "0"},
      {"dir.create.object", {"@o2", "\"ou=y\"", "\"cn=x\""}, "0"},
      {"dir.set.value.str", {"@l2", "1", "0", "\"a,b\""}, "0"},
      {"dir.create.object", {"@o2", "\"ou=y\"", "\"cn=a,b\""}, "0"},
      {"dir.get.object", {"@o2", other}, "-3"},  // another server: refused
      {"dir.get.object", {"@o2", own}, "0"},
      {"dir.get.object", {"@o2", "\"cn=nothing,ou=y\""}, "-4"},
      {"dir.get.last.error", {"@msg:S60"}, "32"},
      {"?", {"@msg:S60"}, "No such object"},
      // A search read forward and back.
      {"dir.init.search", {"@s1", "@sl"}, "0"},
      {"dir.get.first.row", {"@s1"}, "-5"},
      {"dir.execute.search", {"@s1", "\"ou=y\"", "\"(objectClass=*)\"", "\"cn,ntvWhen\"", "196608"}, "0"},
      {"dir.get.first.row", {"@s1"}, "0"},
      {"dir.get.next.row", {"@s1"}, "0"},
      {"dir.get.next.row", {"@s1"}, "0"},
      {"dir.get.next.row", {"@s1"}, "0"},
      {"dir.get.next.row", {"@s1"}, "-12"},
      {"dir.get.element.count", {"@sl"}, "0"},
      {"dir.get.prev.row", {"@s1"}, "0"},
      {"dir.get.element.count", {"@sl"}, "*"},
      {"dir.get.prev.row", {"@s1"}, "0"},
      {"dir.get.prev.row", {"@s1"}, "0"},
      {"dir.get.prev.row", {"@s1"}, "0"},
      {"dir.get.prev.row", {"@s1"}, "-12"},
      {"dir.abandon.search", {"@s1"}, "0"},
      {"dir.abandon.search", {"@s1"}, "-5"},
      {"dir.remove.object", {"\"cn=x,ou=y\""}, "0"},
      {"dir.remove.object", {"\"cn=x,ou=y\""}, "-4"},
  });
  // Value 0 of description was changed and its second value must survive the update. The time was
  // set to 3661 seconds, which is 01:01:01.
  std::string t = slapd.Search("cn=t,ou=y," + std::string(kSuffix));
  EXPECT_NE(t.find("description: changed\n"), std::string::npos) << t;
  EXPECT_NE(t.find("description: lang=en\n"), std::string::npos) << t;
  EXPECT_NE(t.find("ntvWhen: 19991231010101Z\n"), std::string::npos) << t;
  EXPECT_NE(t.find("ntvCount: 4294967296\n"), std::string::npos) << t;  // not rewritten
  EXPECT_NE(t.find("ntvCount: 42\n"), std::string::npos) << t;
  // The update of this entry was refused with -6: d32, which the client never held, is still
  // there, and so is d0, which had been replaced by "x" in the list alone.
  std::string many = slapd.Search("cn=many," + std::string(kSuffix), "description");
  EXPECT_NE(many.find("description: d32\n"), std::string::npos) << many;
  EXPECT_NE(many.find("description: d0\n"), std::string::npos) << many;
  std::string y = slapd.Search("ou=y," + std::string(kSuffix), "-s one dn");
  EXPECT_EQ(y.find("cn=x,"), std::string::npos) << y;  // removed again
  // The comma belongs to the name, so it appears escaped in the DN, while the cn value searched
  // for next holds it plain.
  EXPECT_NE(y.find("dn: cn=a\\2Cb,ou=y,dc=example,dc=org"), std::string::npos) << y;
  std::string ab = slapd.Search("ou=y," + std::string(kSuffix), "'(cn=a,b)' ntvWhen");
  EXPECT_NE(ab.find("ntvWhen: 19991231235958Z"), std::string::npos) << ab;
  // The two objects of the process were two handles; its end freed them with their lists.
  int32_t handles[4];
  ASSERT_EQ(std::sscanf(got[3].c_str(), "%d|%d|%d|%d", &handles[0], &handles[1], &handles[2], &handles[3]), 4);
  EXPECT_NE(handles[0], handles[2]);
  EXPECT_EQ(dir_get_element_count(handles[1]), DIR_BAD_HANDLE);
  EXPECT_EQ(dir_get_element_count(handles[3]), DIR_BAD_HANDLE);
  EXPECT_EQ(dir_free_object(handles[0]), DIR_BAD_HANDLE);
}

// The table, elements and values without a server.
TEST(DirectoryClient, LimitsOfTheTableAndTheElements) {
  // The count below holds only if the table starts empty.
  dir_terminate();
  int32_t o = 0, l = 0, first_o = 0, first_l = 0;
  // The first pair is kept apart because the loop overwrites o and l; that is why made starts at
  // 1.
  ASSERT_EQ(dir_init_object(&first_o, &first_l), 0);
  int made = 1;
  while (dir_init_object(&o, &l) == 0) ++made;
  // 128 pairs fill 256 slots, so the search that follows finds no room either.
  EXPECT_EQ(made, 128);  // two slots each
  EXPECT_EQ(dir_init_search(&o, &l), DIR_NO_MEMORY);
  EXPECT_GE(first_o, 0);
  EXPECT_EQ(dir_get_element_count(first_o), DIR_BAD_HANDLE);  // the right slot, another kind
  EXPECT_EQ(dir_get_element_count(first_l), 0);
  EXPECT_EQ(dir_add_element(first_l, std::string(64, 'n').c_str(), 3), DIR_BAD_HANDLE);
  // 63 characters is the longest name accepted. The 0 is the index of the new element, not just
  // success.
  EXPECT_EQ(dir_add_element(first_l, std::string(63, 'n').c_str(), 3), 0);
  // A value may replace an existing one or be appended directly behind the last, so an empty
  // element takes index 0 and nothing higher. The loop appends this way up to the limit of 32.
  EXPECT_EQ(dir_set_value_str(first_l, 0, 1, "x"), DIR_BAD_INDEX);  // index 1 before 0
  for (int i = 0; i < 32; ++i) ASSERT_EQ(dir_set_value_str(first_l, 0, i, "v"), 0) << i;
  EXPECT_EQ(dir_set_value_str(first_l, 0, 32, "v"), DIR_BAD_INDEX);
  EXPECT_EQ(dir_set_value_int(first_l, 0, 0, 1), DIR_WRONG_KIND);
  EXPECT_EQ(dir_find_element(first_l, std::string(63, 'N').c_str()), DIR_NOT_FOUND);  // case matters
  EXPECT_EQ(dir_add_element(first_l, "bytes", 10), 1);
  // The length is passed because the bytes begin with a zero, which would end a string at once.
  EXPECT_EQ(dir_set_value_bytes(first_l, 1, 0, "\0\1\2", 3), 0);
  char buf[2];
  size_t n = 0;
  // Three bytes do not fit into two: the read is refused rather than cut short.
  EXPECT_EQ(dir_get_value_bytes(first_l, 1, 0, buf, sizeof buf, &n), DIR_BUFFER_SMALL);
  // Equal names are accepted, each addition getting the next index, until the list is full.
  for (int i = 2; i < DIR_MAX_ELEMENTS; ++i) ASSERT_EQ(dir_add_element(first_l, "e", 8), i);
  EXPECT_EQ(dir_add_element(first_l, "e", 8), DIR_LIST_FULL);
  // Freeing the object takes its list along, so the list's handle is dead as well.
  EXPECT_EQ(dir_free_object(first_o), 0);
  EXPECT_EQ(dir_get_element_count(first_l), DIR_BAD_HANDLE);
  dir_terminate();
}

TEST(DirectoryClient, RemovingSplitsAtTheFirstUnescapedComma) {
  std::string parent, relative;
  ASSERT_TRUE(dir_split_path("LDAP://srv/cn=x,ou=y,dc=example,dc=org", &parent, &relative));
  EXPECT_EQ(parent, "LDAP://srv/ou=y,dc=example,dc=org");
  EXPECT_EQ(relative, "cn=x");
  ASSERT_TRUE(dir_split_path("LDAP://srv/cn=a\\,b,ou=y", &parent, &relative));
  EXPECT_EQ(parent, "LDAP://srv/ou=y");
  EXPECT_EQ(relative, "cn=a\\,b");
  EXPECT_FALSE(dir_split_path("LDAP://srv/dc=org", &parent, &relative));
}

// Fractions of a second are dropped, and with "+0100" the hour stays 12 as written. Two-digit
// years go to either century: 99 is 1999, 49 is 2049. Refused are month 13, a text without a zone,
// one with a single digit for the seconds, and the empty text.
TEST(DirectoryClient, TimeTexts) {
  struct Case {
    const char *text;
    bool ok;
    int year, month, day, hour, minute, second;
  } cases[] = {
      {"19991231235958Z", true, 1999, 12, 31, 23, 59, 58},
      {"20240229120000.5Z", true, 2024, 2, 29, 12, 0, 0},
      {"20240229120000+0100", true, 2024, 2, 29, 12, 0, 0},
      {"991231235958Z", true, 1999, 12, 31, 23, 59, 58},
      {"491231235958Z", true, 2049, 12, 31, 23, 59, 58},
      {"19991331235958Z", false, 0, 0, 0, 0, 0, 0},
      {"19991231235958", false, 0, 0, 0, 0, 0, 0},
      {"1999123123595Z", false, 0, 0, 0, 0, 0, 0},
      {"", false, 0, 0, 0, 0, 0, 0},
  };
  for (const Case &c : cases) {
    dir_time t{};
    ASSERT_EQ(dir_parse_time(c.text, std::strlen(c.text), &t), c.ok) << c.text;
    // For a refused text the return value is the whole result; the fields are not compared.
    if (!c.ok) continue;
    EXPECT_EQ(t.year, c.year) << c.text;
    EXPECT_EQ(t.month, c.month);
    EXPECT_EQ(t.day, c.day);
    EXPECT_EQ(t.hour, c.hour);
    EXPECT_EQ(t.minute, c.minute);
    EXPECT_EQ(t.second, c.second);
  }
}

}  // namespace
