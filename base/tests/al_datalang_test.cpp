// Data languages: the two lists of data_langs with their counts and lookups, the reserved code
// "und", and the files that end the process (bad line, 'und', duplicates, no or two bases).
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <string>

#include "base/al_datalang.h"
#include "base/al_log.h"
#include "base/al_log_setup.h"
#include "base/al_path.h"
#include "base/tests/al_settings_fixture.h"
#include "tests/test_util.h"

namespace {

// First, while nothing has been parsed in this process yet.
TEST(DataLang, ReadFromTheInstallation) {
  ntv_test::TempDir root;
  mkdir(root.file("lib").c_str(), 0755);
  ntv_test::WriteFile(root.file("lib/data_langs"), "nld:b\neng:a\n");
  setenv("VSE", root.path().c_str(), 1);
  al_set_vse_dir(root.path().c_str());
  int rc = ntv_test::RunInChild(
      [](void *) {
        al_data_langs_reset_for_test();  // not the lists another case parsed in this program
        al_read_data_langs();
        return al_data_lang_count() * 10 + al_data_lang_index();
      },
      nullptr);
  EXPECT_EQ(rc, 20);
}

TEST(DataLang, ListsCountsAndLookups) {
  al_parse_data_langs("eng:b\n# comment\n  deu:a\nfra:+\n");
  EXPECT_EQ(al_data_lang_count(), 2);
  EXPECT_EQ(al_data_lang_total(), 3);
  EXPECT_STREQ(al_data_lang_name(0), "eng");
  EXPECT_STREQ(al_data_lang_name(2), "fra");
  EXPECT_STREQ(al_data_lang_name(63), "und");
  EXPECT_STREQ(al_data_lang_name(3), "<erroneous language index>");
  EXPECT_STREQ(al_data_lang_name(-1), "<erroneous language index>");
  EXPECT_EQ(al_data_lang_by_name("fra"), -1);  // only the first list is searched
  EXPECT_EQ(al_data_lang_by_name("DEU"), 1);
  EXPECT_EQ(al_data_lang_by_name("UnD"), 63);
  EXPECT_EQ(al_data_lang_index(), -1);  // the set-up makes it 0
  EXPECT_EQ(al_data_lang_select("Deu"), 0);
  EXPECT_EQ(al_data_lang_index(), 1);
  EXPECT_STREQ(al_data_lang_current()->code, "deu");
  EXPECT_EQ(al_data_lang_select("fra"), 1);

  int i = 0;
  const AlDataLang *entry = nullptr;
  char status = 0;
  std::string seen;
  while (al_data_lang_next(&entry, &status, &i) == 1) seen += std::string(entry->code) + status;
  EXPECT_EQ(seen, "engbdeuafra+");
  EXPECT_EQ(i, 3);

  al_parse_data_langs("ENG:b\nxyz:q\n");  // an unknown status is only reported
  EXPECT_STREQ(al_data_lang_name(0), "eng");
  EXPECT_EQ(al_data_lang_total(), 1);

  al_parse_data_langs("");
  EXPECT_EQ(al_data_lang_count(), -1);
  EXPECT_EQ(al_data_lang_index(), -1);
  i = 0;
  EXPECT_EQ(al_data_lang_next(nullptr, nullptr, &i), -1);
}

TEST(DataLangDeathTest, BadFilesEndTheProcess) {
  log_set_progname("dltest", 0, 1, 1);
  settings_test::CaptureMessages();
  struct Case {
    const char *text, *message;
  } cases[] = {
      {"eng:b\nengl\n", "Invalid line in data_langs (format=lll:s) line# 2:[eng:b"},
      {"eng:b\nund:a\n", "Data Language 'und' not allowed"},
      {"eng:b\nEng:a\n", "duplicate data language [eng]"},
      {"deu:a\n", "no base data language defined"},
      {"eng:b\ndeu:b\n", "Multiple base data languages defined in data_langs"},
  };
  for (const Case &c : cases) {
    EXPECT_DEATH(
        {
          log_set_message_hook([](const char *m) { std::fprintf(stderr, "%s\n", m); });
          al_parse_data_langs(c.text);
        },
        ::testing::HasSubstr(c.message))
        << c.text;
  }
  std::string many = "l00:b\n";
  for (int i = 1; i < 64; i++) many += "l" + std::to_string(10 + i) + ":a\n";
  EXPECT_DEATH(al_parse_data_langs(many.c_str()), "");
}

}  // namespace
