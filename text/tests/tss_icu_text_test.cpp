// The ICU text operations in UTF-T store mode: the case and space tests, case conversion in
// place with the overflow rule, normalisation to form C (and the plain mode's pass-through),
// and the reproduction file.
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <gtest/gtest.h>
#include <string>

#include "tests/test_util.h"
#include "text/tests/text_test_util.h"
#include "text/tss_icu_text.h"
#include "text/tss_locale.h"

namespace {

// UTF-8 to TSS in UTF-T form.
std::string Tss(const std::string &utf8) {
  char out[256];
  TssConversionControl c = {uint32_t(utf8.size()), 0xFFFFFFFFu, sizeof out, TssFlagNoTerminator, 0, 0, 0};
  int32_t n = codeweave.CodeweaveUtf8ToTss(utf8.data(), out, &c);
  return n < 0 ? std::string("?") : std::string(out, size_t(n));
}

class TssIcuTextTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    text_test::BindCodeweave();
    codeweave.TssSetUtftModeHandler([] { return 1; });
  }
  void SetUp() override {
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
    TSSset_store_mode(2);
  }
};

TEST_F(TssIcuTextTest, CharacterTests) {
  struct Row {
    const char *utf8;
    int lower, upper, space;
  } rows[] = {
      {"a", 1, 0, 0}, {"A", 0, 1, 0}, {"\xc3\xa9", 1, 0, 0}, {"\xc3\x89", 0, 1, 0},
      {" ", 0, 0, 1}, {"\xe2\x80\x83", 0, 0, 1}, {"7", 0, 0, 0}, {"\xce\xa9", 0, 1, 0},
  };
  for (const Row &r : rows) {
    std::string t = Tss(r.utf8);
    EXPECT_EQ(ICUIsLower(t.c_str()), r.lower) << r.utf8;
    EXPECT_EQ(ICUIsUpper(t.c_str()), r.upper) << r.utf8;
    EXPECT_EQ(ICUIsSpace(t.c_str()), r.space) << r.utf8;
  }
}

TEST_F(TssIcuTextTest, CaseConversionInPlace) {
  std::string t = Tss("stra\xc3\x9f" "e \xc3\xa9!");
  std::string buf = t + std::string(8, '\0');
  EXPECT_EQ(ICUTssStringConvertCase(buf.data(), int(t.size()) + 1, 1), 0);
  EXPECT_EQ(std::string(buf.c_str()), Tss("STRASSE \xc3\x89!"));
  EXPECT_EQ(ICUTssStringConvertCase(buf.data(), int(std::strlen(buf.c_str())) + 1, 0), 0);
  EXPECT_EQ(std::string(buf.c_str()), Tss("strasse \xc3\xa9!"));
  EXPECT_EQ(ICUTssStringConvertCase(buf.data(), 0, 1), 0);

  // U+0149 becomes two characters, one byte longer: too long unless the rest is blanks.
  std::string n_apostrophe = Tss("\xc5\x89");
  std::string full = n_apostrophe;
  EXPECT_EQ(ICUTssStringConvertCase(full.data(), int(full.size()), 1), -1);
  EXPECT_EQ(full, n_apostrophe);  // left as it was
  std::string blank = n_apostrophe + " ";
  EXPECT_EQ(ICUTssStringConvertCase(blank.data(), int(blank.size()), 1), 0);
  EXPECT_EQ(blank, Tss("\xca\xbcN"));

  // The Kelvin sign (an extended character) becomes a plain 'k' inside a longer text: blanks
  // take the bytes given up, and the rest of the text stays where it was.
  std::string kelvin = Tss("\xe2\x84\xaa");
  std::string inside = kelvin + "XYZ";
  EXPECT_EQ(ICUTssStringConvertCase(inside.data(), int(kelvin.size()), 0), 0);
  EXPECT_EQ(inside, "k" + std::string(kelvin.size() - 1, ' ') + "XYZ");
}

// Case mappings that change the length (sharp s, ligatures, U+0149, Greek with two accents,
// dotted capital I, Armenian ech-yiwn), the final sigma, title-case digraphs and the Kelvin and
// Ohm signs, converted here and by Python's full case mapping.
TEST_F(TssIcuTextTest, CaseConversionAgreesWithPython) {
  const char *corpus[] = {"Stra\303\237e", "\xef\xac\x81nal \xef\xac\x80", "\xc5\x89", "\xce\x90",
                          "\xc4\xb0stanbul", "\xc7\xb0", "\xce\x9f\xce\x94\xce\x9f\xce\xa3 \xce\x9a\xce\x91\xce\x9b\xce\x9f\xce\xa3",
                          "\xc7\x85\xc7\x88", "\xd6\x87", "\xe1\xba\x9e", "\xe2\x84\xaa \xe2\x84\xa6",
                          "\xe1\xbe\xb3\xe1\xbe\xbc", "\xc3\xa9t\xc3\xa9 ABC xyz", "\xef\xac\x97", "\xe4\xb8\x80\xf0\x90\x90\x80"};
  std::string lines;
  for (const char *c : corpus) lines += std::string(c) + "\n";
  ntv_test::TempDir dir;
  ntv_test::WriteFile(dir.file("case.txt"), lines);
  for (int upper : {1, 0}) {
    std::string want = ntv_test::CommandOutput(
        std::string("python3 -c 'import sys; t = open(sys.argv[1], encoding=\"utf-8\").read(); sys.stdout.write(t.") +
        (upper ? "upper" : "lower") + "())' " + dir.file("case.txt"));
    ASSERT_FALSE(want.empty());
    std::string got;
    for (const char *c : corpus) {
      std::string tss = Tss(c);
      std::string buf = tss + std::string(tss.size() * 3 + 8, '\0');
      EXPECT_EQ(ICUTssStringConvertCase(buf.data(), int(buf.size()), upper), 0) << c;
      char utf8[256];
      TssConversionControl back = {uint32_t(std::strlen(buf.c_str())), 0xFFFFFFFFu, sizeof utf8, TssFlagNoTerminator,
                                   0, 0, 0};
      int32_t m = codeweave.CodeweaveTssToUtf8(buf.c_str(), utf8, &back);
      ASSERT_GE(m, 0) << c;
      got += std::string(utf8, size_t(m)) + "\n";
    }
    EXPECT_EQ(got, want) << (upper ? "upper" : "lower");
  }
}

TEST_F(TssIcuTextTest, Normalisation) {
  std::string composed = Tss("caf\xc3\xa9");
  std::string text = composed;
  EXPECT_EQ(TssUniNormalize(text.data(), int(text.size()), int(text.size()), nullptr), int(text.size()));
  EXPECT_EQ(text, composed);

  std::string decomposed = Tss("cafe\xcc\x81");
  std::string buf = decomposed + std::string(4, '\0');
  int needed = 0;
  int n = TssUniNormalize(buf.data(), int(decomposed.size()), int(buf.size()), &needed);
  EXPECT_EQ(std::string(buf.data(), size_t(n)), composed);

  // Too small a buffer: -2 with the bytes needed, the text untouched.
  std::string accent = Tss("a\xcc\x8a" "bc");
  std::string small = accent;
  int r = TssUniNormalize(small.data(), int(small.size()), 3, &needed);
  EXPECT_EQ(r, -2);
  EXPECT_GT(needed, 3);
  EXPECT_EQ(small, accent);

  TSSset_store_mode(1);
  EXPECT_EQ(TssUniNormalize(buf.data(), 9, 9, nullptr), 9);
  EXPECT_EQ(TssUniNormalize(buf.data(), 0, 9, nullptr), 0);
}

TEST_F(TssIcuTextTest, NormalisationAgreesWithPython) {
  // Decomposed letters, marks in non-canonical order, Hangul jamo, singletons and text already
  // composed, each normalised here and by Python's unicodedata.
  const char *corpus[] = {"cafe\xcc\x81", "a\xcc\x8a", "o\xcc\x88\xcc\x81", "a\xcc\x81\xcc\xa3",
                          "a\xcc\xa3\xcc\x81", "q\xcc\x87\xcc\xa3", "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8",
                          "\xe2\x84\xab", "\xe2\x84\xa6x", "e\xcc\x82\xcc\xa3 und A\xcc\x8a", "plain text",
                          "\xc3\xa9t\xc3\xa9", "\xe0\xa4\x95\xe0\xa4\xbc", "s\xcc\xa3\xcc\x87",
                          "\xef\xac\x80", "U\xcc\x88\xcc\200ber"};
  std::string lines;
  for (const char *c : corpus) lines += std::string(c) + "\n";
  std::string path = ::testing::TempDir() + "/nfc_corpus.txt";
  {
    std::FILE *f = std::fopen(path.c_str(), "w");
    ASSERT_TRUE(f);
    std::fputs(lines.c_str(), f);
    std::fclose(f);
  }
  std::string want = ntv_test::CommandOutput(
      "python3 -c 'import sys,unicodedata; sys.stdout.write(unicodedata.normalize(\"NFC\", open(sys.argv[1], "
      "encoding=\"utf-8\").read()))' " + path);
  std::string got;
  for (const char *c : corpus) {
    std::string buf = Tss(c) + std::string(16, '\0');
    int len = int(std::strlen(buf.c_str()));
    int n = TssUniNormalize(buf.data(), len, int(buf.size()), nullptr);
    ASSERT_GE(n, 0) << c;
    char utf8[256];
    TssConversionControl back = {uint32_t(n), 0xFFFFFFFFu, sizeof utf8, TssFlagNoTerminator, 0, 0, 0};
    int32_t m = codeweave.CodeweaveTssToUtf8(buf.data(), utf8, &back);
    ASSERT_GE(m, 0) << c;
    got += std::string(utf8, size_t(m)) + "\n";
  }
  EXPECT_EQ(got, want);
}

TEST_F(TssIcuTextTest, ReproductionFile) {
  ntv_test::TempDir dir;
  setenv("TSS_ICU_NORM_DIR", dir.path().c_str(), 1);
  mode_t old_mask = umask(0);  // the file is the owner's alone whatever the mask
  tss_norm_minidump("mbicu", "TssUniNormalize: Normalizing failed", "a\x9b", 2, 236);
  umask(old_mask);
  unsetenv("TSS_ICU_NORM_DIR");
  DIR *d = opendir(dir.path().c_str());
  std::string name;
  while (dirent *e = readdir(d))
    if (std::strncmp(e->d_name, "nrm", 3) == 0) name = e->d_name;
  closedir(d);
  ASSERT_FALSE(name.empty());
  struct stat st {};
  ASSERT_EQ(stat(dir.file(name).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  std::string text = ntv_test::ReadFile(dir.file(name));
  EXPECT_NE(text.find("Error during TssUniNormalize (file mbicu line 236) because of: 'TssUniNormalize: Normalizing failed'\n */\n"),
            std::string::npos);
  EXPECT_NE(text.find("UCHAR\t*src_base= \"\\x61\\x9b\";\n"), std::string::npos);
  EXPECT_NE(text.find("calloc(sizeof(UCHAR), 3);\n\t int ret_len = 0;\n\t memcpy(src, src_base, 2);\n\t ret_len = TssUniNormalize(src, 2);\n}\n"),
            std::string::npos);
}

}  // namespace
