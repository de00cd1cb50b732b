// The argument built-ins run by the shell's loop: a 4GL function without parameters called with
// five arguments (a variable, a constant, a string, a long array and a double) reads their
// count, types and values by position and writes into those the caller passed as variables.
#include "base/al_datalang.h"
#include "builtins/tests/text_fixture.h"

namespace {

using text_test::Lines;

class ArgumentsTest : public text_test::TextTest {};

// "rec" stands for the recording built-in.
std::string Body(const std::vector<std::string> &steps) {
  std::string code;
  for (const std::string &s : steps) code += "  " + s + "\n";
  return code;
}

TEST_F(ArgumentsTest, AFunctionReadsAndWritesItsArgumentsByPosition) {
  std::string rec = std::string("JSR_P \"") + text_test::kRecord + "\" 1";
  std::vector<std::string> steps = {"JSR_0 \"get.argc\"", rec};
  for (int n = 0; n <= 6; ++n) {
    steps.push_back("PUSHLONG " + std::to_string(n));
    steps.push_back("JSR \"get.arg.type\" 1");
    steps.push_back(rec);
  }
  for (const char *s : {"PUSHLONG 1", "JSR \"get.long.arg\" 1", "", "PUSHLONG 2", "JSR \"get.long.arg\" 1", "",
                        "PUSHLONG 6", "JSR \"get.long.arg\" 1", "", "PUSHLONG 0", "JSR \"get.long.arg\" 1", "",
                        "PUSHLONG 3", "JSR \"get.string.arg\" 1", "", "PUSHLONG 9", "JSR \"get.string.arg\" 1", "",
                        "PUSHLONG 5", "JSR \"get.double.arg\" 1", "", "PUSHLONG 7", "JSR \"get.double.arg\" 1", "",
                        "PUSHLONG 1", "PUSHLONG 77", "JSR \"put.long.arg\" 2", "",
                        "PUSHLONG 2", "PUSHLONG 77", "JSR \"put.long.arg\" 2", "",  // a constant: a temporary
                        "PUSHLONG 6", "PUSHLONG 77", "JSR \"put.long.arg\" 2", "",
                        "PUSHLONG 3", "PUSHS \"new\"", "JSR \"put.string.arg\" 2", "",
                        "PUSHLONG 5", "PUSHFP 1.25", "JSR \"put.double.arg\" 2", "",
                        "PUSHLONG 2", "PUSHFP 1.25", "JSR \"put.double.arg\" 2", ""})
    steps.push_back(*s ? s : rec);
  std::string text =
      "object relno=72 flags=NAMES\n"
      "symbol x LONG|EXTERN\nsymbol s STRING|EXTERN 8\nsymbol arr LONG|ARRAY|EXTERN 3\nsymbol d DOUBLE|EXTERN\n"
            "function f entry=fn\n"
      "code\n  NOP\n"
      "  PUSH x\n  PUSHLONG 11\n  MOVE\n  PUSH s\n  PUSHS \"hello\"\n  MOVE\n  PUSH d\n  PUSHFP 2.5\n  MOVE\n"
      "  PUSH x\n  PUSHLONG 5\n  PUSH s\n  PUSH arr\n  PUSH d\n  S_JSR_P 5 f\n"
      "  PUSH x\n  PUSH s\n  PUSH d\n  JSR_P \"" + std::string(text_test::kRecord) + "\" 3\n"
      "  JSR_0P \"exit\"\n"
      "fn:\n  SUB_TEXT link f\n" + Body(steps) + "  RET\n"
      "link:\n  SUB_LINK args= locals=\n"
      "end\n";
  RunText(text);
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "5",                                     // get.argc
                         "-1", "3", "3", "6", "3", "5", "-1",     // types of 0 .. 6 (the array as its element)
                         "11", "5", "0", "0",                     // long args 1, 2, 6, 0
                         "hello", "",                             // string args 3, 9
                         "2.5", "0",                              // double args 5, 7
                         "0", "-1", "-1", "0", "0", "-1",         // the puts
                         "77|new|1.25",                           // what the caller sees
                     }))
      << AllMessages();
}

}  // namespace

namespace {

// With three data languages a multi-language array argument is the fatal error of the layer.
class MlArgumentsTest : public text_test::MlTextTest {};

TEST_F(MlArgumentsTest, AMultiLanguageArrayIsRefused) {
  std::string rec = text_test::kRecord;
  std::string text =
      "object relno=72 flags=NAMES\n"
      "symbol ta STRING|TSS_STRING|ARRAY|EXTERN 8 2\n"
      "function f entry=fn\n"
      "code\n  NOP\n"
      "  PUSH ta\n  S_JSR_P 1 f\n  JSR_0P \"exit\"\n"
      "fn:\n  SUB_TEXT link f\n"
      "  PUSHLONG 1\n  JSR \"get.string.arg\" 1\n  JSR_P \"" + rec + "\" 1\n"
      "  RET\n"
      "link:\n  SUB_LINK args= locals=\n"
      "end\n";
  RunText(text);
  EXPECT_TRUE(Lines().empty()) << AllMessages();
  EXPECT_TRUE(vm_test::Said("4:vis_get_string_arg: illegal flag: ARRAY")) << AllMessages();
}

// get.string.arg of a multi-language argument is a multi-language string of the argument's size
// with every language's text and status: shown as it comes and as a variable receives it.
TEST_F(MlArgumentsTest, AMultiLanguageArgumentKeepsEveryLanguage) {
  std::string feed = text_test::kFeed, show = text_test::kShowLanguages, rec = text_test::kRecord;
  std::string text =
      "object relno=72 flags=NAMES\n"
      "symbol t STRING|TSS_STRING|EXTERN 14\nsymbol v STRING|TSS_STRING|EXTERN 14\n"  // texts of 6 bytes
      "function f entry=fn\n"
      "code\n  NOP\n"
      "  PUSH t\n  PUSHS \"one|zwei|trois\"\n  JSR_P \"" + feed + "\" 2\n"
      "  PUSH t\n  S_JSR_P 1 f\n"
      "  PUSH v\n  JSR_P \"" + show + "\" 1\n"
      "  JSR_0P \"exit\"\n"
      "fn:\n  SUB_TEXT link f\n"
      "  PUSHLONG 1\n  JSR \"get.string.arg\" 1\n  JSR_P \"" + show + "\" 1\n"
      "  PUSHLONG 1\n  JSR \"get.string.arg\" 1\n  JSR_P \"" + rec + "\" 1\n"
      "  PUSH v\n  PUSHLONG 1\n  JSR \"get.string.arg\" 1\n  MOVE\n"
      "  RET\n"
      "link:\n  SUB_LINK args= locals=\n"
      "end\n";
  RunText(text);
  EXPECT_EQ(Lines(), (std::vector<std::string>{"6:one/0,zwei/1,trois/2", "t:one", "6:one/0,zwei/1,trois/2"}))
      << AllMessages();
}

}  // namespace
