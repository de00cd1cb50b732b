// Multi-language values (three data languages) and the development-tools version: the statuses
// of the check in slot order, the merge of one language's description, and the release flags.
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "base/al_devtools.h"
#include "base/al_log.h"
#include "base/al_mlv.h"
#include "base/al_path.h"
#include "base/al_datalang.h"
#include "tests/test_util.h"
#include "tests/captured_log.h"

namespace {

// Builds multi-language values as raw bytes and compares what the value functions report or write,
// byte for byte. The fixture points the process at a temporary directory whose language file fixes
// which languages exist and in what order, so the slot numbers used in its tests depend on that
// file. The last test drives the release flags, first by tag strings and then through package
// definitions under a directory of its own. Flags, directory and environment belong to the
// process, so the steps of that test build on each other and cannot be reordered freely.
constexpr int W = 4;

// The description needs at least W bytes before its end, because Value copies by index and not by
// string length. That is also how a text with a NUL in front of blanks can be given.
struct Slot {
  const char *desc;
  int status;
};

// Lays the slots end to end, W description bytes and then one status byte, so slot n starts at n *
// (W + 1). With W = 4, three slots take 15 bytes. The low six bits of the status hold a language
// number: 0x41 names language 1 and 0x7F holds 63.
std::vector<unsigned char> Value(std::initializer_list<Slot> slots) {
  std::vector<unsigned char> v;
  for (const Slot &s : slots) {
    for (int i = 0; i < W; i++) v.push_back((unsigned char)s.desc[i]);
    v.push_back((unsigned char)s.status);
  }
  return v;
}

class MlvTest : public ::testing::Test {
 protected:
  // Runs once for the suite, before its first test, since the language table has to be in place
  // when a value is checked.
  static void SetUpTestSuite() {
    root_ = new ntv_test::TempDir();
    std::string lib = root_->file("lib");
    mkdir(lib.c_str(), 0755);
    // The tests rely on exactly three data languages coming out of these lines, with eng as slot
    // 0, deu as 1 and fra as 2. The comment line and the ita line add no slot.
    ntv_test::WriteFile(lib + "/data_langs", "eng:b\n# comment\ndeu:a\nfra:a\nita:+\n");
    al_set_vse_dir(root_->path().c_str());
  }
  static void TearDownTestSuite() { delete root_; }
  static ntv_test::TempDir *root_;
};
ntv_test::TempDir *MlvTest::root_;

TEST_F(MlvTest, StatusesInSlotOrder) {
  // The calls below pass a width but no slot count, so the values must have as many slots as the
  // table has languages. Going on with another count would make the results meaningless, hence
  // ASSERT.
  ASSERT_EQ(al_data_lang_count(), 3);
  struct Case {
    std::vector<unsigned char> value;
    int und_allowed, strict;
  } cases[] = {
      {Value({{"Text", 0x40}, {"Text", 0x40}, {"Text", 0x40}}), 0, 0},
      {Value({{"Text", 0x40}, {"Tekst", 0x41}, {"Text", 0x40}}), 0, 0},
      {Value({{"Text", 0x40}, {"Txt2", 0x40}, {"Text", 0x40}}), 2, 2},
      {Value({{"Text", 0x40}, {"Text", 0xC0}, {"Text", 0x40}}), 3, 3},
      {Value({{"Text", 0xC0}, {"Text", 0x40}, {"Text", 0x40}}), 4, 4},
      {Value({{"Text", 0x40}, {"    ", 0x41}, {"Text", 0x40}}), 5, 5},
      {Value({{"    ", 0x40}, {"    ", 0x40}, {"    ", 0x40}}), 6, 6},
      {Value({{"abc ", 0x7F}, {"abc ", 0x7F}, {"abc ", 0x7F}}), 0, 7},
      {Value({{"    ", 0x7F}, {"    ", 0x7F}, {"    ", 0x7F}}), 0, 0},
      {Value({{"    ", 0x7F}, {"\0   ", 0x7F}, {"    ", 0x7F}}), 2, 2},  // compared as C strncmp
      {Value({{"Text", 0x40}, {"Text", 0x00}, {"Text", 0x40}}), 8, 8},
      {Value({{"Text", 0x40}, {"Text", 0x45}, {"Text", 0x40}}), 9, 9},
      {Value({{"Text", 0x40}, {"Text", 0x42}, {"Text", 0x40}}), 1, 1},
  };
  int row = 0;
  for (Case &c : cases) {
    // Both checks see the same bytes. They differ only in row 7, where a non-blank text carries
    // 0x7F: the first check accepts it and the strict one reports 7.
    EXPECT_EQ(mlvbuf_has_error_und(c.value.data(), W), c.und_allowed) << "row " << row;
    EXPECT_EQ(mlvbuf_has_error_strict(c.value.data(), W), c.strict) << "row " << row;
    row++;
  }
  EXPECT_STREQ(mlv_status_text(0), "no error in mlv");
  EXPECT_STREQ(mlv_status_text(6), "empty description implies language indicator \"und\"");
  // The statuses in the table above end at 9; a number beyond them still gets a text, not a null
  // pointer.
  EXPECT_STREQ(mlv_status_text(10), "missing a case label for input argument MLVStatus");
}

TEST_F(MlvTest, SlotHelpers) {
  auto v = Value({{"Text", 0x40}, {"abc ", 0x7F}, {"    ", 0x7F}});
  EXPECT_EQ(mlvbuf_slot_plain(v.data(), W, 0), 1);
  EXPECT_EQ(mlvbuf_slot_plain(v.data(), W, 1), 0);
  EXPECT_EQ(mlvbuf_slot_plain(v.data(), W, 2), 1);
  // The return value is the language the slot had before, 63 out of 0x7F, and not the one just
  // stored.
  EXPECT_EQ(mlvbuf_set_slot_lang(v.data(), W, 1, 2), 63);
  EXPECT_EQ(v[(W + 1) + W], 0x42);  // slot 1's status byte
  // Blanks up to a NUL count as empty, so the x behind the NUL is not looked at. A width of zero
  // is empty whatever the text.
  EXPECT_EQ(mlvbuf_desc_empty((const unsigned char *)"  \0x", W), 1);
  EXPECT_EQ(mlvbuf_desc_empty((const unsigned char *)"x", 0), 1);
  // 63 is replaced by the second argument, while a real language number such as 1 passes through.
  EXPECT_EQ(mlv_lang_or(63, 2), 2);
  EXPECT_EQ(mlv_lang_or(1, 2), 1);
}

TEST_F(MlvTest, MergeOfOneLanguage) {
  auto old_value = Value({{"Old0", 0x40}, {"Old1", 0x41}, {"Old0", 0x40}});
  auto new_value = Value({{"Base", 0x40}, {"Eins", 0x41}, {"Drei", 0x7F}});
  std::vector<unsigned char> dest(old_value.size());
  mlvbuf_set_language(W, old_value.data(), new_value.data(), dest.data(), 1);
  // Slot 2 kept old content to be checked; it falls back, so the base slot replaces it.
  EXPECT_EQ(dest, Value({{"Base", 0x40}, {"Eins", 0x41}, {"Base", 0x40}}));
  EXPECT_EQ(mlvbuf_result_lang(W, 2), 0);

  auto own = Value({{"Old0", 0x40}, {"Old1", 0x41}, {"Old2", 0x42}});
  // Here slot 2 has a text of its own language, so the new base text does not replace it. It keeps
  // Old2, and its status goes from 0x42 to 0xC2, which is the same language with the top bit
  // added.
  mlvbuf_set_language(W, own.data(), new_value.data(), dest.data(), 1);
  EXPECT_EQ(dest, Value({{"Base", 0x40}, {"Eins", 0x41}, {"Old2", 0xC2}}));

  auto und_base = Value({{"    ", 0x7F}, {"Eins", 0x41}, {"Drei", 0x7F}});
  // With a blank base slot under 0x7F there is no base text to fall back on, so slot 2 takes both
  // text and indicator from slot 1, the language being set.
  mlvbuf_set_language(W, old_value.data(), und_base.data(), dest.data(), 1);
  EXPECT_EQ(dest, Value({{"    ", 0x7F}, {"Eins", 0x41}, {"Eins", 0x41}}));

  // A marked slot of the language itself is stored under its own indicator; new stays as it was.
  auto marked = Value({{"Base", 0x40}, {"Neu ", 0x7F}, {"Base", 0x40}});
  auto marked_copy = marked;
  auto value = old_value;
  // The first buffer is changed in place: it starts as the old value here and as the new one in
  // the mlvbuf_merge_old call below. Both directions must end in the same bytes.
  mlvbuf_merge_new(value.data(), marked.data(), 1, W);
  EXPECT_EQ(value, Value({{"Base", 0x40}, {"Neu ", 0x41}, {"Base", 0x40}}));
  EXPECT_EQ(marked, marked_copy);

  value = marked;
  mlvbuf_merge_old(value.data(), old_value.data(), 1, W);
  EXPECT_EQ(value, Value({{"Base", 0x40}, {"Neu ", 0x41}, {"Base", 0x40}}));
}

// A reference to the shared list of captured messages, so it shows what the log receives without
// being fetched again.
std::vector<std::string> &messages = ntv_test::CapturedMessages();

TEST(DevTools, ReleaseFlags) {
  dt_set_flags(DT_TAG_73);
  EXPECT_TRUE(dt_at_least_71());
  EXPECT_TRUE(dt_at_least_73());
  EXPECT_FALSE(dt_at_least_76());
  // The flags still describe DT_07.3 from the first call, which is why the release 73 check stays
  // true afterwards.
  dt_set_flags("DT_06.90");  // the older line leaves the flags alone
  EXPECT_TRUE(dt_at_least_73());
  EXPECT_FALSE(dt_at_least_76());
  dt_set_flags("DT_07.2");
  EXPECT_TRUE(dt_at_least_71());
  EXPECT_FALSE(dt_at_least_73());
  dt_set_flags("");
  EXPECT_TRUE(dt_at_least_76());

  ntv_test::TempDir root;
  al_set_vse_dir(root.path().c_str());
  // Without this, a value inherited from the caller's environment could let the lookup succeed and
  // hide the failure expected next.
  unsetenv("PACKAGE_COMB");
  ntv_test::CaptureLog();
  EXPECT_EQ(determine_DT_version(), 0);
  ASSERT_FALSE(messages.empty());  // the name resolution may report first
  EXPECT_EQ(messages.back(), "Failed to determine Development Tools version (could not explode 'F_OBJ:odtversion')");
  ntv_test::StopCapturingLog();
  // The package definitions put the tools object under its release's directory.
  setenv("PACKAGE_COMB", "dt", 1);
  mkdir(root.file("lib").c_str(), 0755);
  // The file name joins the release text with dt, the name given in PACKAGE_COMB, so the two must
  // agree. Its first line names the object directory, and the rest comes from installing tools of
  // release DT_07.30.
  ntv_test::WriteFile(root.file(std::string("lib/fd") + al_release_text() + ".dt"),
                      "o:" + root.file("obj") + "\n" + ntv_test::InstallTools(root.path(), "DT_07.30"));
  EXPECT_EQ(determine_DT_version(), 1);
  EXPECT_STREQ(dt_release_tag(), "DT_07.30");
  EXPECT_TRUE(dt_at_least_73());
  EXPECT_FALSE(dt_at_least_76());
  setenv("PACKAGE_COMB", "Install", 1);
  // Lowers the flags first, so that the release 76 check can turn true only through the following
  // call.
  dt_set_flags("DT_07.10");
  EXPECT_EQ(determine_DT_version(), 1);
  EXPECT_TRUE(dt_at_least_76());
  unsetenv("PACKAGE_COMB");
}

}  // namespace
