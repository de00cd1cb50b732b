// The memory, byte-layout and bit built-ins run by the shell's loop: numbers into and out of text
// storage, the bit operations, BASED storage and its reallocation, whole-variable copies, fills
// and comparisons bounded by the storage, and the errors that end the process.
#include <regex>

#include "builtins/tests/core_fixture.h"
#include "tests/test_util.h"
#include "vm/vsh_state.h"
#include "tools/ddasm.h"

namespace {

using text_test::Call;
using text_test::Lines;

class MemoryTest : public core_test::CoreTest {};

const char kArrays[] =
    "symbol la LONG|ARRAY|EXTERN 3\nsymbol lb LONG|ARRAY|EXTERN 3\nsymbol lc LONG|ARRAY|EXTERN 5\n"
    "symbol da DOUBLE|ARRAY|EXTERN 2\nsymbol bs STRING|BASED|EXTERN 1\nsymbol bv LONG|ARRAY|BASED|EXTERN 1\n"
    "symbol x LONG|EXTERN\n";

TEST_F(MemoryTest, ByteLayouts) {
  RunTable({
      {"!store.long", {"1", "@b:S4"}, "x:00000001"},
      {"load.long", {"[b]"}, "1"},
      {"load.long", {"[b]", "1"}, "16777216"},
      {"!store.long", {"-2", "@b"}, "x:fffffffe"},
      {"load.long", {"[b]"}, "-2"},
      {"!store.short", {"-2", "@h:S2"}, "x:fffe"},
      {"load.short", {"[h]"}, "-2"},
      {"load.short", {"[h]", "1"}, "-257"},
      {"load.byte", {"[h]"}, "255"},
      {"!store.short", {"65538", "@h"}, "x:0002"},  // the low 16 bits
      {"!store.byte", {"321", "@c:S1"}, "A"},
      {"!store.double", {"1.5", "@d:S8"}, "x:000000000000f83f"},
      {"load.double", {"[d]"}, "1.5"},
      {"!store.float", {"0.25", "@f:S4"}, "x:0000803e"},
      {"load.float", {"[f]"}, "0.25"},
      {"load.float", {"[f]", "1"}, "4.60046285837837e-41"},
      // A target too short for the layout is refused and left as it was; so is a short source.
      {"store.long", {"1", "@t:S2"}, "-1|"},
      {"store.double", {"1.0", "@f"}, "-1|x:0000803e"},
      {"load.long", {"[h]"}, "0"},
  });
}

TEST_F(MemoryTest, Bits) {
  RunTable({
      {"bit.and", {"12", "10"}, "8"},
      {"bit.or", {"12", "10"}, "14"},
      {"bit.exor", {"12", "10"}, "6"},
      {"bit.inv", {"0"}, "-1"},
      {"bit.in", {"5", "7"}, "1"},
      {"bit.in", {"5", "6"}, "0"},
      {"bit.in", {"0", "0"}, "1"},
      {"bit.shiftl", {"1", "33"}, "2"},
      {"bit.shiftl", {"1", "31"}, "-2147483648"},
      {"bit.shiftr", {"-8", "1"}, "-4"},
      {"bit.shiftr", {"-1", "31"}, "-1"},
      {"bit.shiftr", {"256", "36"}, "16"},
  });
}

TEST_F(MemoryTest, BasedStorage) {
  std::vector<std::string> lines = RunLines(
      {
          {"alloc.mem", {"[bs]", "5"}},
          {"=", {"[bs]", "\"hello\""}},
          {"!times.off", {"[bs]"}},
          {"alloc.mem", {"[bs]", "5"}},  // the same size: nothing moves
          {"!times.off", {"[bs]"}},
          {"!times.on", {"[bs]"}},
          {"alloc.mem", {"[bs]", "8"}},  // longer: the text kept, blanks after it
          {"!times.on", {"[bs]"}},
          {"array.get.size.in.bytes", {"[bs]"}},
          {"alloc.mem", {"[bv]", "3"}},
          {"set.mem", {"[bv]", "7"}},
          {"!times.on", {"[bv]"}},
          {"alloc.mem", {"[bv]", "4"}},
          {"!times.on", {"[bv]"}},
          {"!free.mem", {"[bv]"}},
          {"array.get.size.in.bytes", {"[bv]"}},
      },
      kArrays);
  ASSERT_EQ(lines.size(), 14u) << AllMessages();
  EXPECT_EQ(lines[1], lines[3]);
  std::vector<std::string> rest(lines.begin() + 4, lines.end());
  EXPECT_EQ(lines[0], "0");
  EXPECT_EQ(lines[2], "0");
  EXPECT_EQ(rest, (std::vector<std::string>{"hello", "0", "hello   ", "8", "0", "0", "[7,7,7]", "0",
                                            "[7,7,7,0]", "0"}));
}

// With a memory debug option on, each allocation, reallocation and release of BASED storage is
// traced with the variable and the object that asked.
TEST_F(MemoryTest, TheMemoryTraceNamesEachAllocation) {
  ntv_test::Saved<int32_t> flags(mem_debug_flags, 0x8);
  testing::internal::CaptureStderr();
  RunLines({{"alloc.mem", {"[bs]", "5"}}, {"alloc.mem", {"[bs]", "9"}}, {"!free.mem", {"[bs]"}}}, kArrays);
  std::string err = testing::internal::GetCapturedStderr();
  std::regex want(
      "alloc\\.mem \\(sym 0x[0-9a-f]+\\):\t(0x[0-9a-f]+) \\[size        5\\] \\(bs\\) in otscor[0-9]{4}\n"
      "alloc\\.mem \\(sym 0x[0-9a-f]+\\):\t(0x[0-9a-f]+) \\[size        9\\] realloc of \\1 \\(bs\\) in otscor[0-9]{4}\n"
      "free\\.mem:\t\\2 \\(bs\\)\n");
  EXPECT_TRUE(std::regex_search(err, want)) << err;
}

TEST_F(MemoryTest, WholeVariables) {
  RunRows(
      {
          {"copy.mem", {"@s:S5", "\"abcdefgh\""}, "0|abcde"},
          {"copy.mem", {"@s", "\"XY\"", "1"}, "0|Xbcde"},
          {"set.mem", {"@s", "\"q\"", "2"}, "0|qqcde"},
          {"set.mem", {"@s", "\"\""}, "0|     "},
          {"set.mem", {"[la]", "5"}, "0"},
          {"copy.mem", {"[lb]", "[la]"}, "0"},
          {"cmp.mem", {"[la]", "[lb]"}, "0"},
          {"set.mem", {"[lb]", "6", "1"}, "0"},
          {"!times.on", {"[lb]"}, "[6,5,5]"},
          {"cmp.mem", {"[la]", "[lb]"}, "-1"},
          {"cmp.mem", {"[la]", "[lb]", "0"}, "0"},
          {"set.mem", {"[lb]", "9", "-1"}, "0"},  // a count below 1 changes nothing
          {"!times.on", {"[lb]"}, "[6,5,5]"},
          // A count past either side is bounded by the storage (the Part bounds only strings).
          {"set.mem", {"[lc]", "4"}, "0"},
          {"copy.mem", {"[la]", "[lc]", "5"}, "0"},
          {"!times.on", {"[la]"}, "[4,4,4]"},
          {"copy.mem", {"[lc]", "[lb]", "100"}, "0"},
          {"!times.on", {"[lc]"}, "[6,5,5,4,4]"},
          {"copy.mem", {"[x]", "7"}, "0"},
          {"!times.on", {"[x]"}, "7"},
      },
      kArrays);
}

TEST_F(MemoryTest, MisuseEndsTheProcess) {
  ExpectEachEnds(
      {
          {{{"copy.mem", {"[la]", "[da]"}}}, "copy.mem type mismatch - src 0422 != dst 0421"},
          {{{"copy.mem", {"[la]", "[lb]", "-1"}}}, "copy.mem of -4 bytes"},
          {{{"copy.mem", {"[la]", "[bv]"}}}, "copy.mem"},  // no storage: the zero-pointer error
          {{{"alloc.mem", {"[bs]", "-5"}}}, "Illegal value for size argument (-5) for sym 'bs'"},
          {{{"alloc.mem", {"[bv]", "0"}}}, "Illegal value for size argument (0) for sym 'bv'"},
          {{{"alloc.mem", {"[x]", "4"}}}, "Program error in alloc memory sym 'x'"},
          {{{"alloc.mem", {"[bv]", "2", "3"}}}, "Program error in alloc memory sym 'bv'"},
          {{{"cmp.mem", {"[bs]", "[bs]"}}}, "cmp.mem"},
      },
      kArrays, "[x]");
}

// The descriptions of enumeration and set values in a language, else in language 2; a set value
// gives its members' texts joined by '/'. A value without a text is reported unless the fourth
// argument asks for quiet; value 0 and domains of other kinds give the empty text unreported.
TEST_F(MemoryTest, EnumerationDescriptions) {
  std::string error;
  ASSERT_TRUE(ddasm_use(R"(
domain tsmem.colr e langs=23
  enum 1 red "Rood" "Red"
  enum 2 green "Groen" ""
  enum 3 blue "" ""
domain tsmem.opts p langs=2
  enum 1 fast "snel"
  enum 2 safe "veilig"
  enum 3 long "lang"
domain tsmem.amnt n
)",
                        &error))
      << error;
  RunTable({
      {"enum.descr$", {"\"tsmem.colr\"", "1"}, "Rood"},
      {"enum.descr$", {"\"tsmem.colr\"", "1", "\"3\""}, "Red"},
      {"enum.descr$", {"\"tsmem.colr\"", "2", "\"3x\""}, "Groen"},  // no text in 3: language 2's
      {"enum.descr$", {"\"tsmem.opts\"", "5"}, "snel/lang"},
      {"enum.descr$", {"\"tsmem.opts\"", "2"}, "veilig"},
      {"enum.descr$", {"\"tsmem.colr\"", "0"}, ""},
      {"enum.descr$", {"\"tsmem.amnt\"", "1"}, ""},
      {"enum.descr$", {"\"tsmem.none\"", "1"}, ""},
      {"enum.descr$", {"\"tsmem.colr\"", "3", "\"2\"", "1"}, ""},
  });
  EXPECT_EQ(AllMessages(), "") << "value 0, other kinds and quiet calls report nothing";
  RunTable({
      {"enum.descr$", {"\"tsmem.colr\"", "3"}, ""},
      {"enum.descr$", {"\"tsmem.opts\"", "8"}, ""},  // a bit no member has
  }, "otstxt0002");
  EXPECT_NE(AllMessages().find("enum.descr$: no description of value 3 in domain 'tsmem.colr'"), std::string::npos) << AllMessages();
  EXPECT_NE(AllMessages().find("enum.descr$: no description of value 8 in domain 'tsmem.opts'"), std::string::npos) << AllMessages();
}

// Multi-language texts: copy.mem copies every language's text with the element; a limit that is
// not a whole element is refused; a store into such a text leaves one text for every language.
class MlMemoryTest : public text_test::MlTextTest {
 protected:
  void SetUp() override {
    MlTextTest::SetUp();
    builtins_core_install();
    // The core families own the names the text fixture feeds and shows through: take them back.
    builtin_install(text_test::kFeed, text_test::FeedLanguages);
    builtin_install(text_test::kShowLanguages, text_test::ShowLanguages);
    builtin_install(core_test::kRecord, core_test::Record);
    builtin_install(core_test::kFill, core_test::Fill);
  }
};

TEST_F(MlMemoryTest, CopiesAndStoresKeepTheLanguagesRight) {
  std::string feed = text_test::kFeed, show = text_test::kShowLanguages, rec = core_test::kRecord;
  auto shown = [&](const std::string &name) { return "  PUSH " + name + "\n  JSR_P \"" + show + "\" 1\n"; };
  auto recorded = [&](const std::string &call) { return call + "  JSR_P \"" + rec + "\" 1\n"; };
  std::string text =
      "object relno=72 flags=NAMES\n"
      "symbol t STRING|TSS_STRING|EXTERN 16\nsymbol u STRING|TSS_STRING|EXTERN 16\n"
      "code\n  NOP\n"
      "  PUSH t\n  PUSHS \"ab|cd|ef\"\n  JSR_P \"" + feed + "\" 2\n"
      "  PUSH u\n  PUSH t\n  JSR_P \"copy.mem\" 2\n" + shown("u") +
      recorded("  PUSH u\n  PUSH t\n  JSR \"cmp.mem\" 2\n") +
      "  PUSH u\n  PUSHS \"z\"\n  JSR_P \"set.mem\" 2\n" + shown("u") +
      "  PUSH t\n  PUSHS \"x\"\n  PUSHLONG 2\n  JSR_P \"set.mem\" 3\n" + shown("t") +
      "  PUSHLONG 1279870543\n  PUSH t\n  JSR_P \"store.long\" 2\n" + shown("t") +
      recorded("  PUSH t\n  JSR \"load.long\" 1\n") +
      "  JSR_0P \"exit\"\nend\n";
  RunText(text, "otsmlm0001");
  EXPECT_EQ(text_test::Lines(), (std::vector<std::string>{
                                    "8:ab/0,cd/1,ef/2",  // every language's text copied
                                    "0",                 // and the texts compare equal
                                    "8:zzzzzzzz/127,zzzzzzzz/127,zzzzzzzz/127",
                                    "8:xx/127,xx/127,xx/127",
                                    "8:LIFO/127,LIFO/127,LIFO/127",
                                    "1279870543",  // the header untouched: the bytes read back
                                }))
      << AllMessages();
}

TEST_F(MlMemoryTest, ALimitOfPartOfAnElementIsRefused) {
  std::string text =
      "object relno=72 flags=NAMES\n"
      "symbol t STRING|TSS_STRING|EXTERN 16\nsymbol u STRING|TSS_STRING|EXTERN 16\n"
      "code\n  NOP\n  PUSH u\n  PUSH t\n  PUSHLONG 5\n  JSR_P \"copy.mem\" 3\n  JSR_0P \"exit\"\nend\n";
  RunText(text, "otsmlm0002");
  EXPECT_NE(AllMessages().find("copy.mem: unsupported operation: the limit (5) should be a multiple of an element "
                               "length (16)"),
            std::string::npos)
      << AllMessages();
}

// The quick sort over a multi-language array: the keys lie in each element's text after its
// language header, and the headers move with their elements.
TEST_F(MlMemoryTest, TheQuickSortKeysAreInTheTextPastTheHeader) {
  // An element: its header (the handle of its translations, none, and its version) and its text.
  auto element = [](const std::string &text, const char *version = "00000000") {
    std::string hex = std::string("00000000") + version;
    for (unsigned char c : text) {
      char b[3];
      std::snprintf(b, sizeof b, "%02x", c);
      hex += b;
    }
    return hex;
  };
  std::string rec = core_test::kRecord, fill = core_test::kFill;
  std::string text =
      "object relno=72 flags=NAMES\n"
      "symbol data STRING|ARRAY|TSS_STRING|EXTERN 16 3\nsymbol spec LONG|ARRAY|EXTERN 4 1\n"
      "code\n  NOP\n"
      "  PUSH data\n  PUSHS \"" + element("bb x    ") + element("cc y    ") + element("aa z    ") + "\"\n"
      "  JSR_P \"" + fill + "\" 2\n"
      "  PUSH spec\n  PUSHS \"" + core_test::Words({1, 0, 6, 2}) + "\"\n  JSR_P \"" + fill + "\" 2\n"
      "  PUSH data\n  PUSH spec\n  JSR \"qss.sort\" 2\n  JSR_P \"" + rec + "\" 1\n"
      "  PUSH data\n  JSR_P \"" + rec + "\" 1\n"
      "  JSR_0P \"exit\"\nend\n";
  RunText(text, "otsmlm0003");
  ASSERT_EQ(text_test::Lines().size(), 2u) << AllMessages();
  EXPECT_EQ(text_test::Lines()[0], "0");
  // Sorted by the texts; each header went with its element, its version counting the language
  // selection before the sort and the invalidation after it.
  EXPECT_EQ(text_test::Lines()[1], "x:" + element("aa z    ", "02000000") + element("bb x    ", "02000000") +
                                       element("cc y    ", "02000000"));
}

}  // namespace
