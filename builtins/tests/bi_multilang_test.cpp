// The multi-language text built-ins in a multi-language environment of three data languages and
// outside one: the parts, their languages and marks, the fatal errors of unknown languages.
#include <string>

#include "base/al_datalang.h"
#include "builtins/bi_multilang.h"
#include "builtins/tests/text_fixture.h"
#include "vm/vm_mlsym.h"

namespace {

using text_test::Call;

// A multi-language value as "text/mark,mark,mark"; any other as the fixture shows it.
int ShowMarks(int argc) {
  // The arguments are read straight from the stack top, and the call adds one line to Lines() with
  // "|" between values, the form that RunTable compares.
  std::string line;
  for (int i = 0; i < argc; ++i) {
    vm_symbol *s = vm_regs.s_stack_top[i].sym;
    std::string shown = text_test::Shown(s);
    // Only multi-language values have marks to show, so numbers and plain strings keep the
    // fixture's form.
    if (mlsym_is_ml(s)) {
      shown += "/";
      for (int k = 0; k < mlsym_language_count(); k++)
        shown += (k ? "," : "") + std::to_string(mlsym_language_status(s, k));
    }
    line += (i ? "|" : "") + shown;
  }
  text_test::Lines().push_back(line);
  return BI_DONE;
}

class MultilangTest : public text_test::TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    bi_multilang_install();
    // Both hooks are set after the base set-up and before a test declares its variables.
    vm_builtins.store_current_language = ml_store_current_language;
    vm_text.ml_environment = [] { return mlsym_env_active(); };  // the 8-byte headers of the variables
  }
  void TearDown() override {
    // The language index, table and environment are global, so they are cleared here to keep them
    // from the next test.
    al_data_lang_set_index(0);
    al_data_langs_reset_for_test();
    mlsym_env_reset_for_test();
    TextTest::TearDown();
  }
  void Languages(const char *text) {
    // The old table goes before parsing, so the new list replaces it; the environment is reset
    // last, once the table is in place.
    al_data_langs_reset_for_test();
    al_parse_data_langs(text);
    mlsym_env_reset_for_test();
  }
};

TEST_F(MultilangTest, PartsLanguagesAndMarksOfThreeDataLanguages) {
  Languages("eng:b\nnld:a\ndeu:a\n");
  ASSERT_TRUE(mlsym_env_active());
  // Takes the place of the fixture's recorder, so the expected values below carry marks.
  builtin_install(text_test::kRecord, ShowMarks);
  // In these rows a mark is 64 plus a language's index (eng 0, nld 1, deu 2), and 127 stands where
  // there is no part. The rows depend on their order: t gets its nld part first, shown as
  // 127,65,127, and keeps it when eng is added, giving 64,65,127.
  RunTable({
      {"!ml_set_one_lang", {"@t:T12", "\"hallo\"", "\"nld\""}, "t:/127,65,127"},
      {"!ml_set_one_lang", {"@t:T12", "\"hello\"", "\"ENG\""}, "t:hello/64,65,127"},
      {"ml_one_lang", {"[t]", "\"nld\""}, "t:hallo/127,127,127"},
      {"ml_one_lang", {"[t]"}, "t:hello/127,127,127"},
      {"ml_lang_of", {"[t]", "\"nld\""}, "nld"},
      {"ml_lang_of", {"[t]", "\"deu\""}, "und"},
      {"ml_check_in_lang", {"[t]", "\"nld\""}, "1"},
      {"ml_check_in_lang", {"[t]", "\"deu\""}, "0"},
      {"ml_check_in_lang", {"\"plain\"", "\"eng\""}, "0"},
      {"ml_all_langs", {"\"x\"", "\"\""}, "t:x/64,65,66"},
      {"ml_all_langs", {"\"x\"", "\"deu\""}, "t:x/66,66,66"},
      {"ml_all_langs", {"\"x\""}, "t:x/64,64,64"},
  });
  // Cleared so that the searches below see only the messages of the next run.
  vm_test::Messages().clear();
  RunTable({{"ml_one_lang", {"\"x\"", "\"und\""}, "(nothing recorded)"}}, "otstxt0002");  // a loaded object is kept by name
  EXPECT_NE(AllMessages().find("ml_one_lang: language 'und' is not available"), std::string::npos) << AllMessages();
  // The longer wording belongs to calls outside such an environment, so it must be absent here.
  EXPECT_EQ(AllMessages().find("not a multi-language environment"), std::string::npos);
}

TEST_F(MultilangTest, OutsideAMultiLanguageEnvironmentThePlainText) {
  Languages("");
  ASSERT_FALSE(mlsym_env_active());
  // The fixture's own recorder is in use here, so values show without marks.
  RunTable({
      {"ml_one_lang", {"\"abc\""}, "abc"},
      {"ml_all_langs", {"\"abc\""}, "abc"},
      {"ml_check_in_lang", {"\"abc\""}, "0"},
      {"!ml_set_one_lang", {"@s:S8", "\"abc\""}, "abc"},
  });
  // Naming a language is fatal here even for eng; the call ends before anything is recorded.
  RunTable({{"ml_one_lang", {"\"abc\"", "\"eng\""}, "(nothing recorded)"}}, "otstxt0002");
  EXPECT_NE(AllMessages().find("ml_one_lang: language 'eng' is not available: not a multi-language environment"),
            std::string::npos)
      << AllMessages();
}

}  // namespace
