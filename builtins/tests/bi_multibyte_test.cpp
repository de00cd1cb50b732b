// The multibyte text built-ins run by the shell's loop: tables of the small ones, and the UTF-8
// and UTF-16 legs over random texts against iconv and Python's codecs, the composing hook
// against Python's unicodedata NFC.
#include <cstdio>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "builtins/bi_multibyte.h"
#include "builtins/tests/text_fixture.h"
#include "tests/test_util.h"
#include "text/tss_icu.h"

namespace {

using text_test::Call;

class MultibyteTest : public text_test::TextTest {
 protected:
  // The base fixture is set up first; the multibyte built-ins are then installed on top of it, so
  // the tables can call them by name.
  void SetUp() override {
    TextTest::SetUp();
    bi_multibyte_install();
  }
};

TEST_F(MultibyteTest, CharactersLocaleAndConverters) {
  int count = codeweave.TssGetConverterCount();
  // Index 0 is read next, so an empty converter list has to stop the test here.
  ASSERT_GT(count, 0);
  std::string first = codeweave.TssGetConverterName(0);
  // Numbers are taken apart from the high byte down: 2604745283 is 0x9B414243 and gives the bytes
  // 9B 41 42 43. Index `count` is one past the last converter, so mb.set.info gives -1 and leaves
  // its outputs empty, while index 0 must agree with the wrapper's own name and description. A
  // result with "t:" in front is a TSS text.
  RunTable({
      {"mb.char", {"0"}, "0"},
      {"mb.char", {"255"}, "1"},
      {"mb.char", {"256"}, "0"},
      {"mb.char", {"2600468481"}, "2"},  // 0x9B000001
      {"mb.long.to.str$", {"65"}, "A"},
      {"mb.long.to.str$", {"2604745283"}, "t:\x9B\x41\x42\x43"},
      {"mb.type", {"\"a\""}, "0"},
      {"mb.cast$", {"\"ab\""}, "t:ab"},
      {"mb.locale.info", {"3"}, "ISO88591"},
      {"mb.locale.info", {"1"}, "ISO-8859-1"},
      {"mb.locale.info", {"4"}, "1"},
      {"mb.locale.info", {"6"}, "1"},
      {"mb.locale.info", {"9"}, ""},
      {"mb.localename$", {}, "ISO-8859-1"},
      {"mb.nsets", {}, std::to_string(count)},
      {"mb.set.info", {std::to_string(count), "@n:S40", "@d:S80", "@v"}, "-1|||0"},
      {"mb.set.info", {"0", "@n:S40", "@d:S80", "@v"}, "0|" + first + "|" +
                                                          std::string(codeweave.TssGetConverterDescription(0)) + "|0"},
      {"mb.hasbidi", {}, "0"},
      {"mb.rev$", {"\"abc\""}, "abc"},
  });
}

TEST_F(MultibyteTest, PositionsWidthsAndTheDisplayFit) {
  // One extended character of four bytes, 0x9B and three more. The doubled backslashes keep the
  // escapes as text inside the quoted operand of the table.
  const std::string ext = "\\x9B\\x41\\x42\\x43";
  // Positions count characters from 1, results count bytes: in a, ext, b the third character
  // starts at byte 1 + 4 + 1 = 6. Position 0 and a position past the last character give -1.
  // mb.display with width 3 puts "abc" in the target and returns 4, one more than the characters
  // shown.
  RunTable({
      {"mb.strpos", {"\"a" + ext + "b\"", "1"}, "1"},
      {"mb.strpos", {"\"a" + ext + "b\"", "3"}, "6"},
      {"mb.strpos", {"\"a" + ext + "b\"", "4"}, "-1"},
      {"mb.strpos", {"\"ab\"", "0"}, "-1"},
      {"mb.scrpos", {"\"abc\"", "2"}, "2"},
      {"mb.scrpos", {"\"abc\"", "4"}, "-1"},
      {"mb.width", {"\"abc\""}, "3"},
      {"mb.display", {"\"abcdef\"", "@t:S10", "3"}, "4|abc"},
  });
}

TEST_F(MultibyteTest, ConversionsIntoTargetsThatAreTooSmallOrMeetBadInput) {
  // The first number is the returned length in bytes of the target, not characters: each \xe9
  // grows to four bytes in TSS, so mb.import.raw returns 4 + 1 + 4 = 9. A text too long is cut to
  // the target's size, but invalid UTF-8 gives -1.
  RunTable({
      {"mb.import$", {"@t:T10", "\"abcdefghijklmnopqrst\""}, "10|t:abcdefghij"},
      {"mb.import$", {"@t:T10", "\"abc\""}, "3|t:abc"},
      {"mb.import.raw", {"@t:T10", "\"\\xe9t\\xe9\""}, "9|t:\x9B\xBC\x81\xE9t\x9B\xBC\x81\xE9"},
      {"mb.export$", {"@x:S4", "\"abcdef\""}, "4|abcd"},
      {"utf8.import", {"@t:T10", "\"a\\xffb\""}, "-1|t:"},  // invalid UTF-8: the target left empty
      {"utf8.import", {"@t:T10", "\"\\xc3\\xa9\""}, "4|t:\x9B\xBC\x81\xE9"},
      {"utf8.export", {"@x:S10", "\"\\x9B\\xBC\\x81\\xE9\""}, "2|\xc3\xa9"},
      // A target above 4096 bytes takes 4096 at most (mb.export$ 4095).
      {"mb.import$", {"@big:T5000", "\"" + std::string(4100, 'a') + "\""}, "4096|t:" + std::string(4096, 'a')},
      {"mb.export$", {"@bigx:S5000", "\"" + std::string(4100, 'b') + "\""}, "4095|" + std::string(4095, 'b')},
  });
}

// ---- the Unicode legs over random texts ------------------------------------------------------------

std::vector<std::string> &Samples() {
  // Kept outside the test because the feed and record handlers are lambdas without captures and
  // can reach only static state.
  static std::vector<std::string> s;
  return s;
}
// One sample's results: r_in from utf8.import, r16 from uni.export, r_back from uni.import, r8
// from utf8.export. u16 and u8 hold exactly r16 and r8 bytes.
struct Out {
  int32_t r_in, r16, r8, r_back;
  std::string u16, u8;
};
std::vector<Out> &Outs() {
  static std::vector<Out> o;
  return o;
}
// Index of the sample the feed handler gives out next; RunLegs sets it back to 0.
size_t next_sample = 0;

// Encodes code points up to 0xFFFF only, which covers the ranges used here. 0xE9 takes the second
// branch: 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9.
std::string Utf8(uint32_t c) {
  std::string s;
  if (c < 0x80) s += char(c);
  else if (c < 0x800) s += char(0xC0 | (c >> 6)), s += char(0x80 | (c & 0x3F));
  else s += char(0xE0 | (c >> 12)), s += char(0x80 | ((c >> 6) & 0x3F)), s += char(0x80 | (c & 0x3F));
  return s;
}

// Lower-case digits without separators, to match the stripped od output and Python's hex(). The
// unsigned loop variable keeps bytes from 128 up from becoming negative indexes.
std::string Hex(const std::string &b) {
  static const char *d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : b) h += d[c >> 4], h += d[c & 15];
  return h;
}

// Copies by the returned length, as UTF-16 text holds zero bytes ("a" is 00 61 in big-endian
// order). A failed or empty conversion gives an empty string.
std::string Raw(vm_symbol *s, int32_t n) {
  if (n <= 0 || !s->contents) return {};
  return std::string(static_cast<const char *>(s->contents), size_t(n));
}

// utf8.import of each sample, uni.export (byte order `order`) and utf8.export of the TSS text,
// uni.import of the UTF-16 bytes back and utf8.export of that.
void RunLegs(text_test::TextTest *, int order) {
  // Results and the sample index of an earlier run are dropped first, since one test calls this
  // several times. The process is only created here: the caller fills Samples() before, and calls
  // Run() before reading Outs().
  Outs().clear();
  next_sample = 0;
  vm_test::Messages().clear();
  vm_test::AllEnded() = false;
  // Returns 1 with the next sample in src, or 0 when none is left, which sends the program to its
  // exit.
  builtin_install(text_test::kFeed, [](int) {
    if (next_sample >= Samples().size()) {
      result_lval(0);
      return BI_DONE;
    }
    const std::string &s = Samples()[next_sample++];
    put_sval(bi_arg(1), s.data(), int32_t(s.size()));
    result_lval(1);
    return BI_DONE;
  });
  // The argument numbers follow the order of the pushes before the record call: r1 to r4, then u16
  // and u8.
  builtin_install(text_test::kRecord, [](int) {
    Out o;
    o.r_in = get_lval(bi_arg(1));
    o.r16 = get_lval(bi_arg(2));
    o.r8 = get_lval(bi_arg(3));
    o.r_back = get_lval(bi_arg(4));
    o.u16 = Raw(bi_arg(5), o.r16);
    o.u8 = Raw(bi_arg(6), o.r8);
    Outs().push_back(o);
    return BI_DONE;
  });
  std::string feed = text_test::kFeed, rec = text_test::kRecord, ord = std::to_string(order);
  // Each target is pushed before its call so that MOVE can store the result. utf8.export reads
  // back, not tss, so u8 equals the sample only if all four conversions held.
  std::string text =
      "object relno=72 flags=NAMES\n"
      "symbol src STRING|EXTERN 2048\nsymbol tss STRING|TSS_STRING|EXTERN 4096\nsymbol back STRING|TSS_STRING|EXTERN 4096\n"
      "symbol u16 STRING|EXTERN 4096\nsymbol u8 STRING|EXTERN 4096\nsymbol n LONG|EXTERN\n"
      "symbol r1 LONG|EXTERN\nsymbol r2 LONG|EXTERN\nsymbol r3 LONG|EXTERN\nsymbol r4 LONG|EXTERN\n"
      "code\n  NOP\n"
      "top:\n  PUSH n\n  PUSH src\n  JSR \"" + feed + "\" 1\n  MOVE\n  PUSH n\n  TBEQ done\n"
      "  PUSH r1\n  PUSH tss\n  PUSH src\n  JSR \"utf8.import\" 2\n  MOVE\n"
      "  PUSH r2\n  PUSH u16\n  PUSH tss\n  PUSHLONG " + ord + "\n  JSR \"uni.export\" 3\n  MOVE\n"
      "  PUSH r4\n  PUSH back\n  PUSH u16\n  PUSHLONG " + ord + "\n  JSR \"uni.import\" 3\n  MOVE\n"
      "  PUSH r3\n  PUSH u8\n  PUSH back\n  JSR \"utf8.export\" 2\n  MOVE\n"
      "  PUSH r1\n  PUSH r2\n  PUSH r3\n  PUSH r4\n  PUSH u16\n  PUSH u8\n  JSR_P \"" + rec + "\" 6\n  BRA top\n"
      "done:\n  JSR_0P \"exit\"\nend\n";
  std::string error;
  // One object per byte order: a loaded object is kept by its name.
  std::string name = order == 1 ? "otsmbt0001" : "otsmbt0002";
  // A second call with the same order writes the same program text, so an object kept under that
  // name still fits.
  ASSERT_TRUE(objasm_write_file(text, vm_test::RunInst().ObjectFile(name), &error)) << error;
  ASSERT_NE(create_process(name.c_str(), 1, nullptr, nullptr), nullptr);
}

TEST_F(MultibyteTest, Utf8AndUtf16LegsAgreeWithIconvAndPythonOverRandomTexts) {
  // A fixed seed, and plain remainders instead of a library distribution, give the same texts on
  // each run.
  std::mt19937 rng(20261217);
  // One, two and three byte characters in UTF-8, each a single UTF-16 unit. No range holds a
  // newline, which separates the samples in the file, or a combining mark, which composing could
  // change.
  const std::pair<uint32_t, uint32_t> ranges[] = {{0x20, 0x7E},   {0xA0, 0xFF},   {0x391, 0x3C9},
                                                  {0x410, 0x44F}, {0x4E00, 0x4FFF}, {0x3041, 0x3096}};
  Samples().clear();
  for (int i = 0; i < 300; i++) {
    std::string s;
    // From 1 to 60 characters, never empty, so r_in must be positive; at most 180 bytes, well
    // within src.
    int n = 1 + int(rng() % 60);
    for (int k = 0; k < n; k++) {
      auto [lo, hi] = ranges[rng() % 6];
      s += Utf8(lo + rng() % (hi - lo + 1));
    }
    Samples().push_back(s);
  }
  std::string dir = vm_test::RunInst().root.file("tmp");
  std::filesystem::create_directories(dir);
  std::string joined;
  for (const std::string &s : Samples()) joined += s + "\n";
  ntv_test::WriteFile(dir + "/samples.txt", joined);
  for (int order : {1, 0}) {
    SCOPED_TRACE(order);
    RunLegs(this, order);
    Run(false, 100000);
    // Checked before the loop, which uses the same index for both lists.
    ASSERT_EQ(Outs().size(), Samples().size()) << AllMessages();
    // iconv over the whole file against our UTF-16 joined by newlines.
    std::string want = ntv_test::CommandOutput("iconv -f UTF-8 -t " + std::string(order == 1 ? "UTF-16BE" : "UTF-16LE") +
                                               " '" + dir + "/samples.txt' | od -An -v -tx1 | tr -d ' \\n'");
    std::string got;
    // The length is given because a plain C string would end at the zero byte.
    std::string newline = order == 1 ? std::string("\0\n", 2) : std::string("\n\0", 2);
    for (size_t i = 0; i < Outs().size(); i++) {
      const Out &o = Outs()[i];
      EXPECT_GT(o.r_in, 0) << i;
      EXPECT_EQ(o.u8, Samples()[i]) << "utf8 round trip of sample " << i;
      EXPECT_EQ(o.r_back, o.r_in) << i;
      got += o.u16 + newline;
    }
    EXPECT_EQ(Hex(got), want);
  }
  // Python's codec for the big-endian leg, sample by sample.
  RunLegs(this, 1);
  Run(false, 100000);
  // Each sample ends in a newline, so split leaves an empty last piece, which [:-1] drops.
  std::string script = "import sys\nfor l in open(sys.argv[1], encoding='utf-8').read().split('\\n')[:-1]:\n"
                       "  print(l.encode('utf-16-be').hex())\n";
  ntv_test::WriteFile(dir + "/u16.py", script);
  std::string want = ntv_test::CommandOutput("python3 '" + dir + "/u16.py' '" + dir + "/samples.txt'");
  std::string got;
  for (const Out &o : Outs()) got += Hex(o.u16) + "\n";
  EXPECT_EQ(got, want);
}

TEST_F(MultibyteTest, IncomingUnicodeIsComposedAsPythonNormalisesIt) {
  initialize_icuwrappers();
  ASSERT_TRUE(tss_icu_bound());
  // Decomposed sequences (a base letter and combining marks), and text already composed.
  Samples() = {"e\xcc\x81", "A\xcc\x8a" "B", "o\xcc\x88\xcc\x81", "c\xcc\xa7" "a", "plain", "\xc3\xa9t\xc3\xa9",
               "u\xcc\x88" "ber", "n\xcc\x83" "o", "\xce\xb1\xcc\x81"};
  std::string dir = vm_test::RunInst().root.file("tmp");
  std::filesystem::create_directories(dir);
  std::string joined;
  for (const std::string &s : Samples()) joined += s + "\n";
  ntv_test::WriteFile(dir + "/nfc.txt", joined);
  ntv_test::WriteFile(dir + "/nfc.py", "import sys, unicodedata\n"
                                       "for l in open(sys.argv[1], encoding='utf-8').read().split('\\n')[:-1]:\n"
                                       "  print(unicodedata.normalize('NFC', l).encode('utf-8').hex())\n");
  // Python prints the composed text as hex: e with U+0301 becomes U+00E9, the line c3a9.
  std::string want = ntv_test::CommandOutput("python3 '" + dir + "/nfc.py' '" + dir + "/nfc.txt'");
  RunLegs(this, 1);
  Run(false, 100000);
  ASSERT_EQ(Outs().size(), Samples().size()) << AllMessages();
  std::string got;
  // u8 has been through import, UTF-16 and back, so it shows the composed form as UTF-8.
  for (const Out &o : Outs()) got += Hex(o.u8) + "\n";
  EXPECT_EQ(got, want);
  // The hook alone: a text that is composed already stays as it is.
  std::vector<uint16_t> units = {0x61, 0xE9};
  unicode_normalise(units);
  EXPECT_EQ(units, (std::vector<uint16_t>{0x61, 0xE9}));
}

}  // namespace
