// Field input driven by scripted key presses from the display server over a socket pair, through
// assembled programs calling data.input and get: the numeric checks (N refuses a decimal point or
// comma, G takes a negative value with decimals and refuses a lone '-' against its raised
// minimum), the fill character, the byte limit, a leave key at the first position, the automatic
// return of a full field, the 132-character field of lengths 0 and 0, a lone ',' accepted; the
// options' parsing; the draw of the field as the server receives it; the ghost marks beside a
// wide character that crosses the shown length; clicks that place the cursor; the switchable
// direction and its keyboard language; the keys the debugger's reader gets for its events.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "base/al_user.h"
#include "text/codeweave_binding.h"
#include "text/tss.h"
#include "text/tss_locale.h"
#include "text/tss_width.h"
#include "ui/ds_dispatch.h"
#include "ui/ds_field_input.h"
#include "ui/ds_input.h"
#include "ui/frm_builtins.h"
#include "ui/ds_terminal.h"
#include "ui/tests/ds_pair_fixture.h"
#include "base/debug_bits.h"
#include "vm/vm_sched.h"
#include "vm/vsh_state.h"

namespace {

std::vector<std::string> &Shown() {
  static std::vector<std::string> m;
  return m;
}

class FieldInput : public ds_pair::DsPairTest {
 protected:
  void SetUp() override {
    DsPairTest::SetUp();
    ds_terminal_install();
    ds_field_input_install();
    ds_set_field_message_hook([](const char *message, const char *) { Shown().push_back(message); });
    Shown().clear();
  }
  void TearDown() override {
    ds_set_field_message_hook(nullptr);
    DsPairTest::TearDown();
  }
  // Key presses for the group of the programs the fixture runs, written before the program runs.
  void Keys(const std::vector<uint32_t> &keys) {
    std::string bytes;
    for (uint32_t k : keys) bytes += Key(k);
    Frames(bytes);
  }
  static std::string Key(uint32_t k) {
    return ds_pair::Be({{2, 0x9AEA}, {2, 4}, {2, 4}, {4, kGroup}, {4, 0}, {4, k}, {2, 0}});
  }
  // A mouse event (1 press, 14 double press) at a column and row counted from 1.
  static std::string Click(uint32_t type, uint32_t window, uint32_t column, uint32_t row) {
    return ds_pair::Be({{2, 0x9AEA}, {2, 4}, {2, type}, {4, kGroup}, {4, window}, {2, column}, {2, row}, {4, 0}, {4, 0},
                        {2, 0}, {2, 0}});
  }
  static std::string Event(uint32_t type, std::initializer_list<std::pair<int, uint32_t>> fields) {
    std::string body = ds_pair::Be(fields);
    return ds_pair::Be({{2, 0x9AEA}, {2, 4}, {2, type}, {4, kGroup}}) + body;
  }
  // Frames for the group of the programs the fixture runs, written before the program runs.
  void Frames(const std::string &bytes) {
    // The program is created by the initial process and joins its group.
    ASSERT_NE(initial_process, nullptr);
    cur_proc = initial_process;
    vm_regs = initial_process->regs;
    initial_process->pgrp = int32_t(kGroup);
    ASSERT_EQ(write(peer_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
  }
  static constexpr uint32_t kGroup = 77;
  struct Case {
    const char *what, *options, *place;
    std::vector<uint32_t> keys;
    std::string want;  // result|text|key
    std::vector<std::string> messages;
  };
  // Each case: its keys written, data.input run on them, its recorded line and messages.
  void RunCases(const std::vector<Case> &cases) {
    for (const Case &c : cases) {
      Shown().clear();
      Keys(c.keys);
      RunTable({{"data.input", {"@out:S200", std::string("\"") + c.options + "\"", std::string("\"") + c.place + "\"",
                                "\"\"", "0", "@key"}, c.want}});
      EXPECT_EQ(Shown(), c.messages) << c.what << AllMessages();
    }
    (void)Requests();
  }
};


const uint32_t kEnter = 13;
std::vector<uint32_t> Typed(const std::string &s) {
  std::vector<uint32_t> out;
  for (unsigned char c : s) out.push_back(c);
  return out;
}
std::vector<uint32_t> WithEnter(const std::string &s) {
  std::vector<uint32_t> k = Typed(s);
  k.push_back(kEnter);
  return k;
}
std::vector<uint32_t> Then(std::vector<uint32_t> a, const std::vector<uint32_t> &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The checks at the end: a refused value keeps the input open with its message.
TEST_F(FieldInput, ValuesCheckedAtTheEnd) {
  RunCases({
      {"N refuses the point", "N", "0 0 0 10", Then(WithEnter("12.5"), {24, '1', '2', kEnter}), "1|12|13",
       {"Integer expected"}},
      {"N refuses the comma", "N", "0 0 0 10", Then(WithEnter("12,5"), {24, '7', kEnter}), "1|7|13",
       {"Integer expected"}},
      {"G takes a negative value", "G", "0 0 0 10", WithEnter("-12.75"), "1|-12.75|13", {}},
      {"G refuses a lone minus", "G", "0 0 1 10", Then(WithEnter("-"), {'3', kEnter}), "1|-3|13", {"Too short"}},
      {"G refuses a letter", "G", "0 0 0 10", Then(WithEnter("1x"), {127, kEnter}), "1|1|13", {"Digit expected"}},
      {"a lone comma", "N", "0 0 0 10", WithEnter(","), "1|,|13", {}},
      {"B refuses nothing", "B", "0 0 0 5", Then({kEnter}, WithEnter("q")), "1|q|13", {"You have to enter something"}},
      {"Y upper-cases", "Y", "0 0 0 1", WithEnter("y"), "1|Y|13", {}},
  });
}

// The keys and limits: leave keys, the automatic return, the byte and length limits, case and
// refused characters, a key above 255.
TEST_F(FieldInput, KeysAndLimits) {
  RunCases({
      {"a leave key first", "", "0 0 0 10", Typed("."), "1|.|46", {}},
      {"F types the point", "F", "0 0 0 10", WithEnter(".5"), "1|.5|13", {}},
      {"R ends a full field", "R", "0 0 0 3", Typed("abc"), "1|abc|13", {}},
      {"LIB limits the bytes", "LIB '4'", "0 0 0 10", WithEnter("abcdef"), "1|abcd|13", {}},
      {"lengths 0 and 0", "", "0 0 0 0", WithEnter(std::string(140, 'z')), "1|" + std::string(132, 'z') + "|13", {}},
      {"U upper-cases", "U", "0 0 0 5", WithEnter("ab"), "1|AB|13", {}},
      {"V refuses", "V'b'", "0 0 0 5", WithEnter("abc"), "1|ac|13", {"'b' is not allowed"}},
      {"a key above 255 ends", "", "0 0 0 5", {'a', 600}, "1|X|600", {}},
      {"LIB counts an extended character as 4 bytes", "MB LIB '10'", "0 0 0 40",
       {0x9B414243u, 0x9B414243u, 'x', 'y', 'z', kEnter}, "1|\x9B" "ABC\x9B" "ABCxy|13", {}},
  });
}

// The last event goes into an event array of the long form's size; a smaller array is a fatal
// error before the input starts.
TEST_F(FieldInput, EventArrayOfTheLastEvent) {
  const std::string arrays = "symbol ev LONG|ARRAY|EXTERN 12\nsymbol small LONG|ARRAY|EXTERN 5\n";
  Keys({'a', kEnter});
  RunTable({{"data.input", {"@out:S20", "\"\"", "\"0 0 0 5\"", "\"\"", "0", "@key", "[ev]"}, "1|a|13"}}, "", arrays);
  EXPECT_EQ(AllMessages().find("Dimensions too small"), std::string::npos) << AllMessages();
  RunTable({{"data.input", {"@out:S20", "\"\"", "\"0 0 0 5\"", "\"\"", "0", "@key", "[small]"}, "(nothing recorded)"}},
           "", arrays);
  EXPECT_NE(AllMessages().find("Dimensions too small for event structure"), std::string::npos) << AllMessages();
}

// FILL with a quoted asterisk shows asterisks in the empty positions; the key read starts once
// and ends; overwrite mode is selected at the end.
TEST_F(FieldInput, TheFieldAsTheServerSeesIt) {
  Keys({'a', 13});
  RunTable({{"!change.window", {"20"}},
            {"data.input", {"@out:S20", "\"FILL '*'\"", "\"2 3 0 4\"", "\"\"", "0", "@key"}, "1|a|13"}});
  std::vector<std::string> got = Requests();
  std::vector<std::string> want = {
      "ChangeCWindow process=P object=20 DsNtype=47 DsNmode=2",
      "ChangeCWindow process=P object=20 DsNtype=9 DsNrow=2 DsNcolumn=3",
      R"(PrintPrimitive process=P object=20 DsNdata="****")",
      "ChangeCWindow process=P object=20 DsNtype=9 DsNrow=2 DsNcolumn=3",
      "ChangeCWindow process=P object=20 DsNtype=8",
  };
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(want.size())), want);
  EXPECT_NE(std::find(got.begin(), got.end(), R"(PrintPrimitive process=P object=20 DsNdata="a***")"), got.end());
  EXPECT_EQ(got.back(), "ChangeCWindow process=P object=20 DsNtype=47 DsNmode=2");
}

// A server with the session flag 0x10 is told of the field while it is edited: the window's
// state 6 and a sub-object of one row over the shown length after the first draw, both undone
// after the last one; without the flag neither goes out (above).
TEST_F(FieldInput, SessionFlag0x10ShowsTheFieldAsASubObject) {
  int32_t saved[9] = {};
  ds_server_properties(saved, 9);
  int16_t properties[8] = {};
  for (int i = 0; i < 7; ++i) properties[i] = int16_t(saved[i + 1]);
  ds_set_server_properties_for_test(properties, saved[8] | 0x10);
  const std::vector<std::string> created = {
      "ChangeObject process=P object=20 DsNsetState=6",
      "CreateSubObject process=P object=0 DsNparent=20 DsNrow=2 DsNcolumn=3 DsNrows=1 DsNcolumns=3",
  };
  const std::vector<std::string> destroyed = {
      "DestroySubObject process=P object=0 DsNparent=20",
      "ChangeObject process=P object=20 DsNsetState=7",
  };
  struct Row {
    const char *options;
    std::vector<uint32_t> keys;
    const char *want;
  } rows[] = {
      {"LEN'3'", {'a', 13}, "1|a|13"},
      {"X LEN'3'", {}, "1|7|0"},  // no editing: created and undone at once
  };
  for (const Row &r : rows) {
    Keys(r.keys);
    RunTable({{"!change.window", {"20"}},
              {"data.input", {"@out:S20", std::string("\"") + r.options + "\"", "\"2 3 0 5\"", "\"7\"", "0", "@key"},
               r.want}});
    std::vector<std::string> got = Requests();
    auto at = std::search(got.begin(), got.end(), created.begin(), created.end());
    ASSERT_NE(at, got.end()) << r.options << ::testing::PrintToString(got);
    // After the first draw; the undoing follows the last draw and its cursor.
    EXPECT_TRUE(std::find_if(got.begin(), at, [](const std::string &l) { return l.rfind("PrintPrimitive", 0) == 0; }) != at);
    auto undo = std::search(at, got.end(), destroyed.begin(), destroyed.end());
    ASSERT_NE(undo, got.end()) << r.options << ::testing::PrintToString(got);
    EXPECT_EQ((undo - 1)->rfind("ChangeCWindow process=P object=20 DsNtype=9 DsNrow=2 DsNcolumn=3", 0), 0u) << *(undo - 1);
  }
  ds_set_server_properties_for_test(properties, saved[8]);
}

// A right-to-left field is drawn in the visual order GNU FriBidi gives a right-to-left
// paragraph, its empty positions before the text and the cursor counted from the right; the
// value keeps its logical order.
TEST_F(FieldInput, RightToLeftFieldInVisualOrder) {
  Keys({'a', 'b', 'c', '!', 13});
  RunTable({{"!change.window", {"23"}},
            {"data.input", {"@out:S20", "\"+BIDI FILL'.'\"", "\"1 2 0 6\"", "\"\"", "0", "@key"}, "1|abc!|13"}});
  std::vector<std::string> got = Requests();
  EXPECT_NE(std::find(got.begin(), got.end(), R"(PrintPrimitive process=P object=23 DsNdata="..!abc")"), got.end());
  EXPECT_NE(std::find(got.begin(), got.end(), "ChangeCWindow process=P object=23 DsNtype=9 DsNrow=1 DsNcolumn=3"),
            got.end());  // behind four characters of six, from the right
}

// get: the text shown at the position (counted from 0), edited there and stored.
TEST_F(FieldInput, GetShowsEditsAndStores) {
  Keys({24, 'n', 'e', 'w', 13});
  RunTable({{"!change.window", {"21"}},
            {"=", {"@v:S20", "\"\""}},
            {"get", {"3", "4", "\"old\"", "[v]", "\"\"", "0", "10"}, "13"},
            {"?", {"@v:S20"}, "new"}});
  std::vector<std::string> got = Requests();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], "ChangeCWindow process=P object=21 DsNtype=17 DsNattribute=1");
  EXPECT_EQ(got[1], "ChangeCWindow process=P object=21 DsNtype=9 DsNrow=2 DsNcolumn=3");
  EXPECT_EQ(got[2], R"(PrintPrimitive process=P object=21 DsNdata="old")");
}

// #input: the cursor asked (blocking), a line edited there from the keys, stored.
TEST_F(FieldInput, HashInputReadsALineAtTheCursor) {
  Keys(Then(Typed("one line"), {kEnter}));
  Serve(DsMessageType::GetCWindow, {{DsAttr::DsNrow, 4}, {DsAttr::DsNcolumn, 6}});
  RunTable({{"!change.window", {"22"}}, {"!#input", {"@line:S100"}, "one line"}});
  std::vector<std::string> got = Requests();
  ASSERT_GE(got.size(), 3u);
  EXPECT_EQ(got[0], "GetCWindow process=P object=22 DsNtype=11");
  EXPECT_EQ(got[2], "ChangeCWindow process=P object=22 DsNtype=9 DsNrow=4 DsNcolumn=6");
}

// Without a hook a refusal starts "ottstpmess" with the message and "Press <RETURN>"; the input
// takes no key while it runs and goes on after it.
TEST_F(FieldInput, TheMessageProgramRunsBeforeTheInputGoesOn) {
  ds_set_field_message_hook(nullptr);
  std::string error;
  std::string child = std::string("object relno=72 flags=NAMES\ncode\n  NOP\n  PUSHLONG 1\n  JSR \"argv$\" 1\n") +
                      "  PUSHLONG 2\n  JSR \"argv$\" 1\n  JSR_P \"" + text_test::kRecord + "\" 2\n  JSR_0P \"exit\"\nend\n";
  ASSERT_TRUE(objasm_write_file(child, vm_test::RunInst().ObjectFile("ottstpmess"), &error)) << error;
  Keys(Then(WithEnter("1.5"), {24, '4', kEnter}));
  text_test::Lines().clear();
  RunText(text_test::Program({{"data.input", {"@out:S20", "\"N\"", "\"0 0 0 5\"", "\"\"", "0", "@key"}}}));
  EXPECT_EQ(text_test::Lines(), (std::vector<std::string>{"Integer expected|Press <RETURN>", "1|4|13"}))
      << AllMessages();
}

// -dbgdata traces the field at its start and its value at its end.
TEST_F(FieldInput, DataTraceOfTheField) {
  uint32_t saved = debug_level;
  debug_level |= DBG_DATA;
  Keys(WithEnter("7"));
  RunTable({{"data.input", {"@out:S20", "\"N\"", "\"1 2 0 5\"", "\"\"", "0", "@key"}, "1|7|13"}});
  debug_level = saved;
  const std::string &trace = vm_test::Trace();
  EXPECT_NE(trace.find("** data.input (pid "), std::string::npos) << trace;
  EXPECT_NE(trace.find(", line 1, col 2):\n\toptions  'N'\n\toinp     ''\n\tminl     0\n\tmaxl     5\n"),
            std::string::npos) << trace;
  EXPECT_NE(trace.find("\tdinp     '7'\n\tnchars   1\n\toutlen   1\n"), std::string::npos) << trace;
}

TEST(FieldOptions, ParsedOnceWithTheirWarnings) {
  DsFieldOptions o = ds_parse_field_options("nGfill'#'len'5'lib\"7\"T'ab'L'x' D DFORMAT min max +abidi");
  EXPECT_EQ(o.flags & (DS_FI_INTEGER | DS_FI_NUMERIC), DS_FI_INTEGER | DS_FI_NUMERIC);
  EXPECT_EQ(o.flags & 0x700000u, 0u);
  EXPECT_EQ(o.fill, '#');
  EXPECT_EQ(o.shown, 5);
  EXPECT_EQ(o.max_bytes, 7);
  EXPECT_EQ(o.allowed, U"ab");
  EXPECT_EQ(o.leave, U"x.");
  EXPECT_EQ(o.warnings,
            "Warning: old option ignored: D\nWarning: old option ignored: DFORMAT\n"
            "Warning: old option ignored: MIN\nWarning: old option ignored: MAX\n");
  EXPECT_EQ(ds_parse_field_options("F").leave, U"");
  EXPECT_EQ(ds_parse_field_options("E T'1'").allowed, U"1eE");
  EXPECT_EQ(ds_parse_field_options("V'\\''").refused, U"'");
  EXPECT_EQ(ds_parse_field_options("+bidi").flags & DS_FI_BIDI, DS_FI_BIDI);
}

// The bytes of a TSS text as the peer's transcript shows them (each byte a Latin-1 character).
std::string AsShown(const std::string &tss) {
  std::string out;
  for (unsigned char b : tss) {
    if (b < 0x80) {
      out.push_back(char(b));
    } else {
      out.push_back(char(0xC0 | (b >> 6)));
      out.push_back(char(0x80 | (b & 0x3F)));
    }
  }
  return out;
}

// Wide characters: the UTF-T store, where an ideograph takes two columns; the marks of the
// user's settings.
class WideFieldInput : public FieldInput {
 protected:
  void SetUp() override {
    FieldInput::SetUp();
    codeweave.TssSetUtftModeHandler([] { return 1; });
    TSSset_store_mode(2);
    char out[16];
    TssConversionControl c = {3, 0xFFFFFFFFu, sizeof out - 1, TssFlagNoTerminator, 0, 0, 0};
    int32_t n = codeweave.CodeweaveUtf8ToTss("\xe4\xb8\x80", out, &c);
    ASSERT_EQ(n, 4);
    wide_ = std::string(out, 4);
    ASSERT_EQ(TSSmbswidth(wide_.c_str(), -1), 2);
    wide_key_ = uint32_t(TSSmbs2wc(wide_.data()));
    saved_marks_[0] = al_user_env().ghoststart;
    saved_marks_[1] = al_user_env().ghostend;
    al_user_env().ghoststart = '<';
    al_user_env().ghostend = '>';
  }
  void TearDown() override {
    al_user_env().ghoststart = saved_marks_[0];
    al_user_env().ghostend = saved_marks_[1];
    TSSset_store_mode(1);
    codeweave.TssSetUtftModeHandler([] { return 0; });
    FieldInput::TearDown();
  }
  std::string wide_;
  uint32_t wide_key_ = 0;
  char saved_marks_[2] = {};
};

// A wide character crossing the end of the shown length leaves one column: the mark at the end
// while the cursor stands on the first shown character, at the start when the cursor stands on
// the wide character and the part moves to show it whole; the final draw starts the text again.
TEST_F(WideFieldInput, GhostMarksBesideAWideCharacter) {
  uint32_t saved = debug_level;
  debug_level |= DBG_DATA;
  Keys({'a', 'b', 'c', wide_key_, 516, 12, 12, 12, kEnter});
  RunTable({{"!change.window", {"20"}},
            {"data.input", {"@out:S20", "\"MB LEN'4' FILL'.'\"", "\"0 0 0 10\"", "\"\"", "0", "@key"},
             "1|abc" + wide_ + "|13"}});
  debug_level = saved;
  std::vector<std::string> got = Requests();
  auto shown = [&](const std::string &text) {
    return std::find(got.begin(), got.end(), "PrintPrimitive process=P object=20 DsNdata=\"" + AsShown(text) + "\"") !=
           got.end();
  };
  EXPECT_TRUE(shown("c" + wide_ + ".")) << "typed: the part moves, no mark";
  EXPECT_TRUE(shown("abc>")) << "the cursor on the first character: the mark at the end";
  EXPECT_TRUE(shown("<c" + wide_)) << "the cursor on the wide character: the mark at the start";
  // The cursor behind the mark and "c".
  EXPECT_NE(std::find(got.begin(), got.end(), "ChangeCWindow process=P object=20 DsNtype=9 DsNrow=0 DsNcolumn=2"),
            got.end());
  EXPECT_NE(vm_test::Trace().find("\tghost    at end of string\n"), std::string::npos) << vm_test::Trace();
}

// A click on the field's line within its shown length places the cursor on the clicked
// character, or behind the text; another mouse event in the field's window counts as Enter (the
// input ends with result 4 and the old value); a click in another window is dropped.
TEST_F(FieldInput, ClicksPlaceTheCursorOrEndTheInput) {
  struct Row {
    const char *what;
    std::string frames;
    std::string want;
  } rows[] = {
      // The field at row 2, column 3 (from 0): its first character at column 4 and row 3 (from 1).
      {"on the second character", Key('a') + Key('b') + Key('c') + Click(1, 20, 5, 3) + Key('X') + Key(kEnter),
       "1|aXc|13"},
      {"behind the text", Key('a') + Key('b') + Key(516) + Click(1, 20, 9, 3) + Key('c') + Key(kEnter), "1|abc|13"},
      {"on another line", Key('a') + Click(1, 20, 4, 5), "4|old|13"},
      {"a double press", Key('a') + Click(14, 20, 4, 3), "4|old|13"},
      {"in another window", Key('a') + Click(1, 99, 4, 3) + Key('z') + Key(kEnter), "1|az|13"},
  };
  for (const Row &r : rows) {
    Frames(r.frames);
    RunTable({{"!change.window", {"20"}},
              {"data.input", {"@out:S20", "\"\"", "\"2 3 0 6\"", "\"old\"", "0", "@key"}, r.want}});
    (void)Requests();
    EXPECT_FALSE(HasFailure()) << r.what;
  }
}

// +ABIDI in a right-to-left locale: 812 turns the field's direction (the typing direction
// follows), 810 the typing direction while the field runs right to left; the display's keyboard
// follows each and is reset at the end. Outside such a field the keys beep.
TEST_F(FieldInput, SwitchableDirectionAndItsKeyboard) {
  TssLocale *locale = TSScurrent_locale();
  uint32_t saved_flags = locale->flags;
  int32_t saved_bidi = al_user_env().bidi;
  locale->flags |= TSS_LOCALE_BIDI;
  al_user_env().bidi = 0;
  const std::string keyboard = "ChangeServer process=P object=0 DsNtype=11 DsNdisplay=0 DsNkeyboardLang=";
  const std::string beep = "ChangeCWindow process=P object=20 DsNtype=10";
  struct Row {
    const char *what, *options, *old;
    std::vector<uint32_t> keys;
    std::string want;
    std::vector<std::string> languages;  // the keyboard requests in order
    int beeps;
  } rows[] = {
      {"switched twice", "+ABIDI", "", {'a', 'b', 812, 810, 810, 812, kEnter}, "1|ab|13", {"0", "1", "0", "1", "0", "0"}, 0},
      {"an old value beyond ASCII starts right to left", "+ABIDI", "\xe9", {kEnter}, "1|\xe9|13", {"1", "0"}, 0},
      {"810 beeps left to right", "+ABIDI", "", {810, 'x', kEnter}, "1|x|13", {"0", "0"}, 1},
      {"not switchable", "", "", {810, 811, 812, 'y', kEnter}, "1|y|13", {}, 3},
  };
  for (const Row &r : rows) {
    Keys(r.keys);
    RunTable({{"!change.window", {"20"}},
              {"data.input", {"@out:S20", std::string("\"") + r.options + "\"", "\"0 0 0 6\"",
                              std::string("\"") + r.old + "\"", "0", "@key"}, r.want}});
    std::vector<std::string> languages;
    int beeps = 0;
    for (const std::string &l : Requests()) {
      if (l.rfind(keyboard, 0) == 0) languages.push_back(l.substr(keyboard.size()));
      beeps += l == beep;
    }
    EXPECT_EQ(languages, r.languages) << r.what;
    EXPECT_EQ(beeps, r.beeps) << r.what;
  }
  // Right to left the text is drawn behind its empty positions.
  Keys({'a', 'b', 812, kEnter});
  RunTable({{"!change.window", {"20"}},
            {"data.input", {"@out:S20", "\"+ABIDI FILL'.'\"", "\"0 0 0 6\"", "\"\"", "0", "@key"}, "1|ab|13"}});
  std::vector<std::string> got = Requests();
  EXPECT_NE(std::find(got.begin(), got.end(), R"(PrintPrimitive process=P object=20 DsNdata="....ab")"), got.end());
  locale->flags = saved_flags;
  al_user_env().bidi = saved_bidi;
}

// The blocking reader of a process with a debugger record ends on a resized window (65433) and
// on a process event, with the key of its reason: 1027 a closed window (14 and 6), 65434 and
// 65435 the two split buttons; a process without one reads on.
int DebuggerReader(int) {
  static int record;
  void *saved = cur_proc->dbg_state;
  cur_proc->dbg_state = &record;
  std::string text;
  int32_t key = ds_input(cur_proc->window, &text, "", 0, 0, 0, 5, 5, "");
  cur_proc->dbg_state = saved;
  result_lval(key);
  return BI_DONE;
}

TEST_F(FieldInput, TheDebuggersReaderEndsOnItsEvents) {
  builtin_install(text_test::kFeed, DebuggerReader);
  auto select = [](uint32_t reason) { return Event(17, {{4, 20}, {2, reason}, {2, 0}, {2, 0}}); };
  struct Row {
    std::string frames;
    std::string want;
  } rows[] = {
      {Key('a') + Event(6, {{4, 20}, {2, 0}, {2, 0}, {2, 80}, {2, 24}}), "65433"},
      {select(14), "1027"},
      {select(6), "1027"},
      {select(15), "65434"},
      {select(16), "65435"},
      {Key('q') + Key(kEnter), "13"},
  };
  for (const Row &r : rows) {
    Frames(r.frames);
    RunTable({{"!change.window", {"20"}}, {text_test::kFeed, {}, r.want}});
    (void)Requests();
  }
}

// The forms runtime restarts a running input whose value its checks refused: the field drawn
// again with its cursor, the key read started again, overwrite mode, and the next call goes on
// with the text as it was (here: to its end, then a '3').
struct ResumeRun {
  static inline std::string first, second;
  static inline bool retry_set = false;
  static inline std::function<std::vector<std::string>()> requests;
  static inline std::vector<std::string> before;
};
// Steps of one input until it ends: the key, the result in *result when asked for.
int StepToEnd(const char *options, std::string *text, int *result = nullptr) {
  int32_t key = 0;
  for (;;) {
    int r = ds_data_input(cur_proc->window, options, 0, 2, 0, 5, 5, "", text, &key);
    if (r == 2) {
      vm_regs.vm_flags |= VM_DS_RETRY;
      continue;
    }
    if (result) *result = r;
    if (r != 3) return key;
    ds_input_wait(-1);
    DsReadInput();
  }
}
int ResumedInput(int) {
  std::string text;
  int32_t key = StepToEnd("", &text);
  ResumeRun::first = text + "|" + std::to_string(key);
  ResumeRun::before = ResumeRun::requests();
  ds_data_input_resume();
  ResumeRun::retry_set = vm_regs.vm_flags & VM_DS_RETRY;
  key = StepToEnd("", &text);
  ResumeRun::second = text + "|" + std::to_string(key);
  result_lval(key);
  return BI_DONE;
}

TEST_F(FieldInput, ResumeGoesOnWithTheTextAsItWas) {
  builtin_install(text_test::kFeed, ResumedInput);
  ResumeRun::requests = [this] { return Requests(); };
  Keys({'1', '2', kEnter, 517, '3', kEnter});
  RunTable({{"!change.window", {"20"}}, {text_test::kFeed, {}, "13"}});
  EXPECT_EQ(ResumeRun::first, "12|13");
  EXPECT_TRUE(ResumeRun::retry_set);
  EXPECT_EQ(ResumeRun::second, "123|13");
  // What the restart sent, before the second input's keys.
  std::vector<std::string> got = Requests();
  const std::vector<std::string> want = {
      "ChangeCWindow process=P object=20 DsNtype=9 DsNrow=0 DsNcolumn=2",
      R"(PrintPrimitive process=P object=20 DsNdata="12...")",
      "ChangeCWindow process=P object=20 DsNtype=9 DsNrow=0 DsNcolumn=2",
      "ChangeCWindow process=P object=20 DsNtype=8",
      "ChangeObject process=P object=20 DsNsetState=11",
      "ChangeCWindow process=P object=20 DsNtype=47 DsNmode=2",
  };
  ASSERT_GE(got.size(), want.size());
  EXPECT_EQ(std::vector<std::string>(got.begin(), got.begin() + long(want.size())), want);
  EXPECT_EQ(got.back(), "ChangeCWindow process=P object=20 DsNtype=47 DsNmode=2");
}

// Inside the debugger (VM flag 0x200) a process reads the group of its debugger context: events
// for that group are kept although no process has it as its own group, the reader takes them
// alone, and the process's own group keeps its events for later; outside the debugger the same
// process reads its own group again.
struct DebuggerGroupRun {
  static inline std::string frames;
  static inline int peer = -1;
  static inline int kept_own = -1, kept_debugger = -1, own_after = -1;
  static inline bool woken_by_own = true;
};
int DebuggerGroupReader(int) {
  static int record;
  using R = DebuggerGroupRun;
  void *saved = cur_proc->dbg_state;
  cur_proc->dbg_state = &record;
  EXPECT_EQ(write(R::peer, R::frames.data(), R::frames.size()), ssize_t(R::frames.size()));
  DsReadInput();
  R::kept_own = pgrp_pending_events(cur_proc);  // flag clear: the own group
  vm_regs.vm_flags |= 0x200;
  R::kept_debugger = pgrp_pending_events(cur_proc);
  std::string text;
  int32_t key = ds_input(cur_proc->window, &text, "", 0, 0, 0, 5, 5, "");
  // Waiting for an event in the debugger, the own group's event does not let it go on.
  uint32_t flags = vm_regs.vm_flags;
  vm_regs.vm_flags |= VM_DS_RETRY | VM_AWAIT_EVENT;
  R::woken_by_own = ds_process_can_go_on(cur_proc);
  vm_regs.vm_flags = flags & ~0x200u;
  R::own_after = pgrp_pending_events(cur_proc);
  cur_proc->dbg_state = saved;
  std::string answer = text + "|" + std::to_string(key);
  result_sval(answer.c_str(), int32_t(answer.size()));
  return BI_DONE;
}

TEST_F(FieldInput, InsideTheDebuggerEventsComeFromItsGroup) {
  constexpr uint32_t kDebuggerGroup = 88;
  auto saved_group_of = vm_ui.group_of;
  auto saved_debugged = vm_debugger.debugged_pgrp;
  vm_ui.group_of = frm_group_of;
  vm_debugger.debugged_pgrp = [](proc_header *p) { return p->dbg_state ? int32_t(kDebuggerGroup) : 0; };
  auto key_for = [](uint32_t group, uint32_t k) {
    return ds_pair::Be({{2, 0x9AEA}, {2, 4}, {2, 4}, {4, group}, {4, 0}, {4, k}, {2, 0}});
  };
  using R = DebuggerGroupRun;
  R::peer = peer_;
  R::frames = key_for(kDebuggerGroup, 'x') + key_for(kGroup, 'a') + key_for(kDebuggerGroup, 'y') +
              key_for(kDebuggerGroup, kEnter);
  builtin_install(text_test::kFeed, DebuggerGroupReader);
  Frames("");
  RunTable({{"!change.window", {"20"}}, {text_test::kFeed, {}, "xy|13"}});
  (void)Requests();
  EXPECT_EQ(R::kept_own, 1);
  EXPECT_EQ(R::kept_debugger, 3);
  EXPECT_FALSE(R::woken_by_own);
  EXPECT_EQ(R::own_after, 1);
  vm_ui.group_of = saved_group_of;
  vm_debugger.debugged_pgrp = saved_debugged;
}

// A server of kind 2 that edits fields itself gets the whole field in one FieldInput with the
// keys typed before, answers the text and the key, and the input ends with result 10.
TEST_F(FieldInput, TheServersOwnFieldInput) {
  ds_close_server();
  close(peer_);
  peer_ = ds_pair::ConnectOverSocketPair(2);
  ASSERT_GE(peer_, 0);
  const int16_t announced[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  ds_set_server_properties_for_test(announced, 0);
  Keys({'4', '2'});
  std::string body = ds_pair::Be({{2, uint32_t(DsAttr::DsNoinp)}}) + std::string("421", 4) +
                     ds_pair::Be({{2, uint32_t(DsAttr::DsNreturnValue)}, {4, 13}});
  ServeBody(DsMessageType::FieldInput, 2, body);
  RunTable({{"!change.window", {"20"}},
            {"data.input", {"@out:S20", "\"N\"", "\"1 2 0 5\"", "\"7\"", "0", "@key"}, "10|421|13"}});
  std::vector<std::string> got = Requests();
  EXPECT_NE(std::find(got.begin(), got.end(),
                      "FieldInput process=P object=20 DsNrow=1 DsNcolumn=2 DsNdata=\"<0><0><0>4<0><0><0>2\" "
                      "DsNoinp=\"7\" DsNminl=0 DsNmaxl=5 DsNmaxbytes=5 DsNoptions=\"N\""),
            got.end())
      << ::testing::PrintToString(got);
  // Nothing of the shell's own editor went out.
  for (const std::string &l : got) EXPECT_EQ(l.find("ChangeCWindow"), std::string::npos) << l;
  const int16_t none[8] = {};
  ds_set_server_properties_for_test(none, 0);
}

// A server that edits fields itself gets an empty FieldInput on the restart, and the next call
// waits for its answer without sending the field again.
struct ServerResumeRun {
  static inline int peer = -1;
  static inline uint32_t flags = 0;
  static inline std::string first, second;
};
int ServerResumedInput(int) {
  using R = ServerResumeRun;
  std::string text;
  int result = 0;
  int32_t key = StepToEnd("N", &text, &result);
  R::first = std::to_string(result) + "|" + text + "|" + std::to_string(key);
  ds_data_input_resume();
  R::flags = vm_regs.vm_flags & (VM_DS_RETRY | VM_DS_RESTART);
  std::string body = ds_pair::Be({{2, uint32_t(DsAttr::DsNoinp)}}) + std::string("99", 3) +
                     ds_pair::Be({{2, uint32_t(DsAttr::DsNreturnValue)}, {4, 13}});
  std::string reply = ds_pair::Be({{2, 0x9AEA}, {2, 3}, {2, uint32_t(DsMessageType::FieldInput)},
                                   {4, uint32_t(ds_request_pid())}, {4, 0}, {4, 2}}) + body;
  EXPECT_EQ(write(R::peer, reply.data(), reply.size()), ssize_t(reply.size()));
  key = StepToEnd("N", &text, &result);
  R::second = std::to_string(result) + "|" + text + "|" + std::to_string(key);
  result_lval(key);
  return BI_DONE;
}

TEST_F(FieldInput, TheServersOwnFieldInputRestarted) {
  ds_close_server();
  close(peer_);
  peer_ = ds_pair::ConnectOverSocketPair(2);
  ASSERT_GE(peer_, 0);
  const int16_t announced[8] = {0, 0, 0, 0, 0, 0, 0, 1};
  ds_set_server_properties_for_test(announced, 0);
  using R = ServerResumeRun;
  R::peer = peer_;
  builtin_install(text_test::kFeed, ServerResumedInput);
  std::string body = ds_pair::Be({{2, uint32_t(DsAttr::DsNoinp)}}) + std::string("421", 4) +
                     ds_pair::Be({{2, uint32_t(DsAttr::DsNreturnValue)}, {4, 13}});
  ServeBody(DsMessageType::FieldInput, 2, body);
  Frames("");
  RunTable({{"!change.window", {"20"}}, {text_test::kFeed, {}, "13"}});
  EXPECT_EQ(R::first, "10|421|13");
  EXPECT_EQ(R::flags, uint32_t(VM_DS_RETRY | VM_DS_RESTART));
  EXPECT_EQ(R::second, "10|99|13");
  std::vector<std::string> inputs;
  for (const std::string &l : Requests())
    if (l.rfind("FieldInput", 0) == 0) inputs.push_back(l);
  const std::vector<std::string> want = {
      "FieldInput process=P object=20 DsNrow=0 DsNcolumn=2 DsNdata=\"\" DsNoinp=\"\" DsNminl=0 DsNmaxl=5 "
      "DsNmaxbytes=5 DsNoptions=\"N\"",
      "FieldInput process=P object=20 DsNrow=255 DsNcolumn=255 DsNdata=\"\" DsNoinp=\"\" DsNminl=0 DsNmaxl=0 "
      "DsNmaxbytes=0 DsNoptions=\"\"",
  };
  EXPECT_EQ(inputs, want);
  const int16_t none[8] = {};
  ds_set_server_properties_for_test(none, 0);
}

}  // namespace
