// The dictionary writer: the texts it writes, ntvddasm's files where F_VRDD finds them (read
// back by the local dictionary through the file layer), its dump, and its refusals.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>

#include "base/al_path.h"
#include "dbc/dd.h"
#include "tests/test_util.h"
#include "tools/ddasm.h"

namespace {

using ntv_test::ReadFile;
using ntv_test::WriteFile;

// Checks the dictionary writer at two levels. Two tests call ddasm_translate in memory and compare
// texts, paths and error messages; the third runs the built program on fixture.ddl and lets the
// dictionary functions load what it wrote. That third test depends on its order: the package file
// and PACKAGE_COMB are set before dd_init, and set_dd_mode comes before the lookup it affects.
std::string tool() { return std::string(NTV_BUILD_DIR) + "/tools/ntvddasm"; }
std::string fixture(const std::string &name) { return std::string(NTV_SOURCE_DIR) + "/dbc/tests/dict/" + name; }

TEST(Ddasm, TextsOfTablesAndDumps) {
  std::vector<DdasmObject> out;
  std::string error;
  ASSERT_TRUE(ddasm_translate(R"(domain xykind e langs=12
  enum 7 a~b "x\\y" "two"
table xytab100 delete_restrict=del01
  column code domain=xykind ref=xyoth100.code mode=0tt err=ref01
  combined both code xyoth100.far
  key 1 parts=code,both dup primary=code
  referrer xyoth100.code 1rr
  rowrange code
  sequence code)",
                              true, &out, &error))
      << error;
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].name, "dxytab100.new");
  EXPECT_TRUE(out[0].table);
  EXPECT_EQ(out[1].name, "dxy.pd.new");
  // The enum value 7 is written with three digits, 007. A tilde separates the fields of the line,
  // so the one inside a~b gets a backslash in front, and a backslash in the text is written
  // doubled.
  const std::string domain = "D\n:NAME xykind\n:TYPE e12\n:BENU 1\n:007a\\~b~x\\\\y~two\n";
  EXPECT_EQ(out[1].text, domain);
  // The table text carries the whole domain record ahead of the columns. A name with more after it
  // on its line is padded to 17 characters: xytab100.code has 13, so four spaces follow.
  EXPECT_EQ(out[0].text, ":RESD del01\n" + domain +
                             "F\n:NAME xytab100.code\n:DOMA xykind\n:REFR xyoth100.code\n:REFM 0tt\n:RFER ref01\n"
                             "F\n:NAME xytab100.both\n:COMB xytab100.code    xyoth100.far\n"
                             "I\n:INDX 1\n:ACTV 1\n:DUPL 1\n:KEYF xytab100.code    xytab100.both\n:KEYL xytab100.code\n"
                             "R\n:REFC xyoth100.code    1rr\nA\n:LIST xytab100.code\nS\n:LIST xytab100.code\n");
  // The directory is the file name without .new and without the three digits; a .pd name has no
  // digits to drop and stays whole.
  EXPECT_EQ(ddasm_path("/d", "dxytab100.new"), "/d/dxytab/dxytab100.new");
  EXPECT_EQ(ddasm_path("/d", "dxy.pd"), "/d/dxy.pd/dxy.pd");
}

TEST(Ddasm, RefusalsNameTheLine) {
  struct Case {
    const char *text, *error;
  } cases[] = {
      {"table xy", "line 1: table needs a name of 8 characters"},
      {"column a", "line 1: column outside a table"},
      {"table xytab100\n  column abcdefghij", "line 2: column name xytab100.abcdefghij is longer than 17"},
      {"domain xykind e\n  enum 1000 a", "line 2: enum value must be 0 to 999"},
      {"enum 1 a", "line 1: enum outside an enumeration domain"},
      {"table xytab100 delete_restrict=abcdefghijklmn", "line 1: message codes have at most 13"},
      {"domain xyk s clen=\"4", "line 1: unterminated string"},
      {"frobnicate", "line 1: unknown statement frobnicate"},
  };
  for (const Case &c : cases) {
    std::vector<DdasmObject> out;
    std::string error;
    EXPECT_FALSE(ddasm_translate(c.text, false, &out, &error)) << c.text;
    // With position 0, rfind can match at the start alone, so a message passes when it begins with
    // the expected text, whatever follows.
    EXPECT_EQ(error.rfind(c.error, 0), 0u) << error;
  }
}

TEST(Ddasm, ProgramWritesWhereTheDictionaryFindsIt) {
  ntv_test::ScratchVse vse;
  std::string dir = vse.scratch("dd");
  WriteFile(vse.file(std::string("lib/fd") + al_release_text() + ".ddpk"), "*:" + dir + "\n");
  ntv_test::SavedEnv package("PACKAGE_COMB", "ddpk");
  ASSERT_EQ(std::system((tool() + " " + fixture("fixture.ddl") + " " + dir).c_str()), 0);
  // Both runs share one directory, since -new changes the file names and so leaves the first run's
  // files in place.
  ASSERT_EQ(std::system((tool() + " -new " + fixture("fixture.ddl") + " " + dir).c_str()), 0);
  EXPECT_TRUE(std::filesystem::exists(dir + "/dttdct/dttdct100"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/dttdct/dttdct110.new"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/dtt.pd/dtt.pd.new"));
  dd_init();
  dd_table *t = get_dd_table("ttdct100");
  ASSERT_NE(t, nullptr);
  EXPECT_NE(get_dd_column("ttdct100.kind")->u.domain, nullptr);
  set_dd_mode(3);
  dd_table *n = get_dd_table("ttdct110");
  ASSERT_NE(n, nullptr);
  // DDM_NEW without DDM_NORMAL shows that mode 3 picked the .new file of this table.
  EXPECT_EQ(n->mode & (DDM_NEW | DDM_NORMAL), DDM_NEW);
  set_dd_mode(1);
  // The dump option prints what the tests' golden file holds.
  std::string dump = ntv_test::CommandOutput(tool() + " -dump " + fixture("fixture.ddl") + " " + vse.scratch("d2"));
  EXPECT_EQ(dump, ReadFile(fixture("fixture.dump")));
  // A bad description writes nothing.
  WriteFile(vse.scratch("bad.ddl"), "table ttbad100\n  column aa domain=ttx\nnonsense\n");
  EXPECT_NE(std::system((tool() + " " + vse.scratch("bad.ddl") + " " + vse.scratch("d3") + " 2>/dev/null").c_str()),
            0);
  EXPECT_FALSE(std::filesystem::exists(vse.scratch("d3")));
}

}  // namespace
