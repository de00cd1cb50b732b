// The label built-ins run by the shell's loop: assembled programs call resolve.labels.by.lookupkey,
// resolve.labels.by.codepair, lookupkey.hash and lookupkey.unhash between two test built-ins, one
// that fills the arguments and one that reads the results, over label index files written by the
// project's index builder.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "base/al_timing.h"
#include "base/services.h"
#include "builtins/bi_labels.h"
#include "text/label_index.h"
#include "text/label_key.h"
#include "text/label_resolve.h"
#include "tools/label_build.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_args.h"
#include "vm/vm_builtins.h"
#include "vm/vm_interp.h"
#include "vm/vm_sched.h"
#include "vm/vsh_state.h"
#include "tests/test_util.h"

namespace {

using vm_test::RunInst;
using vm_test::Said;

constexpr int N = 4;

// What the filling built-in puts into the arguments of a resolve call.
struct Request {
  std::string lang = "2", pkg = "tt", version = "B40", release = "c", customer = "c4";
  int32_t flags = 0, count = N;
  std::vector<std::string> defaults = {"dflt", "the default", "x", "skipped"};
  std::vector<std::string> names;  // codes (code pairs) or keys
  std::vector<int32_t> contexts = {1, 1, 3, 1};
  std::vector<int32_t> req_h = {1, 1, 2, 1}, req_l = {20, 20, 20, 20}, lflags = {0, 0, 0, LABEL_RESOLVED};
};

// What the reading built-in found.
struct Outcome {
  int32_t rc = -99;
  std::vector<std::string> texts;
  std::vector<int32_t> heights, lengths;
};

Request &Req() {
  static Request r;
  return r;
}
Outcome &Out() {
  static Outcome o;
  return o;
}

vm_symbol *Arg(int n) { return vm_regs.s_stack_top[n - 1].sym; }

void FillStrings(vm_symbol *s, const std::vector<std::string> &values) {
  char *data = static_cast<char *>(s->contents);
  std::memset(data, ' ', size_t(s->sym_size) * N);
  for (size_t i = 0; i < values.size() && i < N; i++)
    std::memcpy(data + i * size_t(s->sym_size), values[i].data(), std::min(values[i].size(), size_t(s->sym_size)));
}
void FillLongs(vm_symbol *s, const std::vector<int32_t> &values) {
  std::memcpy(s->contents, values.data(), sizeof(int32_t) * std::min(values.size(), size_t(N)));
}

// "abs": fills the sixteen arguments of the resolve programs from Req(); the output arrays get
// markers ('#' texts, -1 heights and lengths) that show what the call wrote.
int fill(int) {
  const Request &r = Req();
  put_sval(Arg(1), r.lang.c_str(), -1);
  put_sval(Arg(2), r.pkg.c_str(), -1);
  put_sval(Arg(3), r.version.c_str(), -1);
  put_sval(Arg(4), r.release.c_str(), -1);
  put_sval(Arg(5), r.customer.c_str(), -1);
  put_lval(Arg(6), r.flags);
  put_lval(Arg(7), r.count);
  std::memset(Arg(8)->contents, '#', size_t(Arg(8)->sym_size) * N);
  FillLongs(Arg(9), {-1, -1, -1, -1});
  FillLongs(Arg(10), {-1, -1, -1, -1});
  FillStrings(Arg(11), r.defaults);
  FillLongs(Arg(12), r.req_h);
  FillLongs(Arg(13), r.req_l);
  FillLongs(Arg(14), r.lflags);
  FillStrings(Arg(15), r.names);
  FillLongs(Arg(16), r.contexts);
  return 0;
}

// "sqrt": reads the result and the three output arrays.
int read_back(int) {
  Outcome &o = Out();
  o.rc = get_lval(Arg(1));
  const char *t = static_cast<const char *>(Arg(2)->contents);
  int32_t w = Arg(2)->sym_size;
  o.texts.clear();
  for (int i = 0; i < N; i++) {
    std::string s(t + size_t(i) * size_t(w), size_t(w));
    o.texts.push_back(s.substr(0, s.find_last_not_of(' ') + 1));
  }
  auto *h = static_cast<const int32_t *>(Arg(3)->contents);
  auto *l = static_cast<const int32_t *>(Arg(4)->contents);
  o.heights.assign(h, h + N);
  o.lengths.assign(l, l + N);
  return 0;
}

std::string Key(const std::string &code, int context) {
  char k[LOOKUPKEY_SIZE];
  lookupkey_hash(code.c_str(), context, k);
  return k;
}

// The label files of package "tt": language '2' (index 2, label version 7) holds the VRC B40/c/c4,
// language 'B' (index 37, version 5) the VRC 7/1; lib/labels/tt is removed at the end.
class LabelBuiltinsTest : public vm_test::RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    builtins_labels_install();
    builtin_install("abs", fill);
    builtin_install("sqrt", read_back);
    Req() = Request{};
    Req().names = {Key("tccom.ok", 1), Key("missing", 1), Key("twoline", 3), Key("tccom.ok", 1)};
    Out() = Outcome{};
    std::string versions(40, char(0));
    versions[2] = 7, versions[37] = 5;
    std::filesystem::create_directories(Labels());
    ntv_test::WriteFile(Labels() + "/versions", versions);
    Build("2.2.7", "B40_c_c4", {{"tccom.ok", 1, "OK"}, {"twoline", 3, "one\ntwo"}});
    Build("B.37.5", "7_1", {{"tccom.ok", 1, "Okay"}});
  }
  void TearDown() override {
    std::filesystem::remove_all(Labels());
    label_services = saved_;
    lts_timing = 0;
    label_timing = false;
    timing_sample_reset_for_test();  // the label steps' samples as in a new program
    RunTest::TearDown();
  }
  static std::string Labels() { return RunInst().root.file("lib/labels/tt"); }
  static void Build(const std::string &dir, const std::string &index, const std::vector<LabelSource> &labels) {
    std::filesystem::create_directories(Labels() + "/" + dir);
    std::string error;
    ASSERT_TRUE(LabelIndexWrite(labels, Labels() + "/" + dir, index, error)) << error;
  }
  // The text of builtins/tests/programs/<program>.s, with the line `from` (when given) made `to`.
  static std::string Program(const std::string &program, const std::string &from = "", const std::string &to = "") {
    std::ifstream in(std::string(NTV_SOURCE_DIR) + "/builtins/tests/programs/" + program + ".s");
    std::stringstream text;
    text << in.rdbuf();
    std::string s = text.str();
    if (!from.empty()) {
      size_t at = s.find(from + "\n");
      EXPECT_NE(at, std::string::npos) << from;
      if (at != std::string::npos) s.replace(at, from.size(), to);
    }
    return s;
  }
  // Assembles the program text as the object `name`, runs it to its end.
  void RunText(const std::string &text, const std::string &name) {
    std::string error;
    ASSERT_TRUE(objasm_write_file(text, RunInst().ObjectFile(name), &error)) << error;
    vm_test::AllEnded() = false;  // a test may run several programs one after the other
    ASSERT_NE(create_process(name.c_str(), 1, nullptr, nullptr), nullptr);
    Run();
  }
  void RunProgram(const std::string &program, const std::string &name) { RunText(Program(program), name); }
  // The outcome when the call wrote nothing.
  static void ExpectUntouched() {
    for (int i = 0; i < N; i++) {
      EXPECT_EQ(Out().texts[size_t(i)].find_first_not_of('#'), std::string::npos) << i << ": " << Out().texts[size_t(i)];
      EXPECT_EQ(Out().heights[size_t(i)], -1);
      EXPECT_EQ(Out().lengths[size_t(i)], -1);
    }
  }

 private:
  LabelServices saved_ = label_services;
};

// Both built-ins find the same labels: a label of the index, a missing one (its default, measured),
// a two-line label, and one flagged as resolved (untouched).
TEST_F(LabelBuiltinsTest, ByLookupKeyAndByCodePair) {
  int n = 0;
  for (const char *program : {"labels_key", "labels_pair"}) {
    if (std::string(program) == "labels_pair") Req().names = {"tccom.ok", "missing", "twoline", "tccom.ok"};
    RunProgram(program, "otslab000" + std::to_string(++n));
    SCOPED_TRACE(program);
    EXPECT_EQ(Out().rc, 0);
    ASSERT_EQ(Out().texts.size(), size_t(N));
    EXPECT_EQ(Out().texts[0], "OK");
    EXPECT_EQ(Out().texts[1], "the default");
    EXPECT_EQ(Out().heights[1], 1);
    EXPECT_EQ(Out().lengths[1], 11);
    EXPECT_EQ(Out().texts[2], "one\ntwo");
    EXPECT_EQ(Out().heights[2], 2);
    EXPECT_EQ(Out().texts[3], std::string(20, '#'));
    EXPECT_EQ(Out().heights[3], -1);
    EXPECT_EQ(Out().lengths[3], -1);
  }
}

// Language 'B' is index 37: its label directory is "B.37.5", found through byte 37 of versions.
TEST_F(LabelBuiltinsTest, LanguageBUsesItsIndexAndVersionByte) {
  Req().lang = "B", Req().version = "7", Req().release = "1", Req().customer = "";
  RunProgram("labels_key", "otslab0010");
  EXPECT_EQ(Out().rc, 0);
  EXPECT_EQ(Out().texts[0], "Okay");
  EXPECT_EQ(Out().texts[2], "x");  // not in that index: the default
}

// "?" for the language takes the user's ('2' by default); "?" for the version takes the VRC of the
// package VRC list; the chain's parent index serves when the own VRC has none.
TEST_F(LabelBuiltinsTest, QuestionMarksAndTheVersionChain) {
  label_services.package_vrc_text = [](const char *package) -> const char * {
    return std::strcmp(package, "tt") == 0 ? "B41 c c4" : nullptr;
  };
  label_services.vrc_chain = [](const char *, const LabelVrc &own) {
    return std::vector<LabelVrc>{own, LabelVrc{"B40 ", "c ", "c4  "}};
  };
  Req().lang = "?", Req().version = "?";
  RunProgram("labels_key", "otslab0020");
  EXPECT_EQ(Out().rc, 0);
  EXPECT_EQ(Out().texts[0], "OK");  // B41_c_c4.idx does not exist: its parent's index

  Req().pkg = "zz";  // not in the list: every label its default, -1
  RunProgram("labels_key", "otslab0021");
  EXPECT_EQ(Out().rc, -1);
  EXPECT_EQ(Out().texts[0], "dflt");
  EXPECT_EQ(Out().texts[3], std::string(20, '#'));
}

// The refused calls write nothing: an array shorter than the count, fewer arguments than the mode
// needs, an output element shorter than the default element, request flags 3 (the index files
// without keys). Count 0 is served and writes nothing either.
TEST_F(LabelBuiltinsTest, RefusedCallsAndCountZero) {
  // The output array of 8 bytes an element, shorter than the 12-byte defaults.
  const std::string narrow = Program("labels_key", "symbol texts STRING|ARRAY|EXTERN 20 4",
                                     "symbol texts STRING|ARRAY|EXTERN 8 4");
  struct Case {
    const char *what;
    std::string program;
    int32_t flags, count, rc;
  } cases[] = {
      {"array dimension below the count", Program("labels_key"), 0, N + 1, -1},
      {"no key array with flags 0", Program("labels_nokeys"), 0, N, -1},
      {"output shorter than the default", narrow, 2, N, -1},
      {"flags 3: index files without keys", Program("labels_nokeys"), 3, N, -1},
      {"count 0", Program("labels_key"), 0, 0, 0},
  };
  int n = 30;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Req().flags = c.flags, Req().count = c.count;
    RunText(c.program, "otslab00" + std::to_string(n++));
    EXPECT_EQ(Out().rc, c.rc);
    ExpectUntouched();
  }
}

// Flags 2 needs no key array: every label gets its default, measured; the resolved one is skipped.
TEST_F(LabelBuiltinsTest, DefaultsOnlyWithoutKeys) {
  Req().flags = 2;
  Req().defaults = {"ab\ncde   ", "", "x", "skipped"};
  RunProgram("labels_nokeys", "otslab0040");
  EXPECT_EQ(Out().rc, 0);
  EXPECT_EQ(Out().texts[0], "ab\ncde");
  EXPECT_EQ(Out().heights[0], 2);
  EXPECT_EQ(Out().lengths[0], 3);
  EXPECT_EQ(Out().texts[1], "");
  EXPECT_EQ(Out().texts[3], std::string(20, '#'));
}

// A LONG array where a string array belongs is the argument layer's fatal error.
TEST_F(LabelBuiltinsTest, WrongArrayTypeIsFatal) {
  builtin_install("abs", [](int) { return 0; });
  RunText(Program("labels_key", "symbol defaults STRING|ARRAY|EXTERN 12 4", "symbol defaults LONG|ARRAY|EXTERN 4"),
          "otslab0050");
  EXPECT_TRUE(Said("Type mismatch"));
  EXPECT_EQ(Out().rc, -99);  // the process ended before reading back
}

// -dbgltstime: the label steps are timing samples; "lookup.labels.in.idx" counts the labels it
// handles, "OpenIndexFile" the index files it tries. The first process is timed too: its end
// reports every sample, and the next report starts again from zero, one sample number higher.
TEST_F(LabelBuiltinsTest, LabelStepsAreTimedWithDbgltstime) {
  label_services.vrc_chain = [](const char *, const LabelVrc &own) {
    return std::vector<LabelVrc>{own, LabelVrc{"B40 ", "c ", "c4  "}};
  };
  Req().version = "B41";
  static std::string report;
  report.clear();
  {
    ntv_test::Saved saved_line(vsh_log_line);
    vsh_log_line = [](const char *text) { report += text; };
    vm_start_timing_reset_for_test();
    timing_sample_reset_for_test();
    lts_timing = 1;
    RunProgram("labels_key", "otslab0060");
    lts_timing = 0;
  }
  EXPECT_EQ(Out().texts[0], "OK");
  auto line = [&](const std::string &name) {
    size_t at = report.find(std::string(25 - name.size(), ' ') + name + ": sample   0: ");
    return at == std::string::npos ? std::string() : report.substr(at, report.find('\n', at) - at);
  };
  EXPECT_NE(line("resolve_labels").find("(  1 intervals,   0 events)"), std::string::npos) << report;
  EXPECT_NE(line("lookup.labels.in.idx").find("(  1 intervals,   3 events)"), std::string::npos) << report;
  EXPECT_NE(line("OpenIndexFile").find("(  1 intervals,   2 events)"), std::string::npos) << report;
  EXPECT_NE(line("FindLabelHeaderItems").find("(  3 intervals,"), std::string::npos) << report;
  EXPECT_NE(line("read_labels_from_dump").find("(  1 intervals,   2 events)"), std::string::npos) << report;
  EXPECT_NE(line("create_process").find("(  1 intervals,   0 events)"), std::string::npos) << report;
  EXPECT_NE(timing_sample_text().find("resolve_labels: sample   1: 0.000000000 s (  0 intervals,   0 events)"),
            std::string::npos);
}

// lookupkey.hash and lookupkey.unhash give the code and the context back.
TEST_F(LabelBuiltinsTest, LookupKeyHashAndUnhash) {
  struct Case {
    const char *code;
    int32_t context;
    const char *back;
  } cases[] = {{"tccom.ok", 1, "tccom.ok"}, {"a", 0, "a"}, {"ABCDEFGHIJKLMNOPQRST", 255, "ABCDEFGHIJKLMNOPQ"}};
  static const Case *current;
  builtin_install("abs", [](int) {
    put_sval(Arg(1), current->code, -1);
    put_lval(Arg(2), current->context);
    return 0;
  });
  static int32_t rc, rc2, context2;
  static std::string key, code2;
  builtin_install("sqrt", [](int) {
    rc = get_lval(Arg(1)), rc2 = get_lval(Arg(2));
    const char *t;
    int32_t n;
    get_sval(&t, Arg(3), &n, 1);
    key.assign(t);
    get_sval(&t, Arg(4), &n, 1);
    code2.assign(t);
    context2 = get_lval(Arg(5));
    return 0;
  });
  int n = 70;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.code);
    current = &c;
    rc = rc2 = context2 = -99;
    RunProgram("lookupkey", "otslab00" + std::to_string(n++));
    EXPECT_EQ(rc, 0);
    EXPECT_EQ(rc2, 0);
    std::string trimmed = key.substr(0, key.find_last_not_of(' ') + 1);
    EXPECT_EQ(trimmed, Key(c.code, c.context));
    EXPECT_EQ(code2.substr(0, code2.find_last_not_of(' ') + 1), c.back);
    EXPECT_EQ(context2, c.context);
  }
}

}  // namespace

namespace {

// The module's installation gives handlers only to names the owner column gives "builtins":
// with a cleared registry, every name it installs is one of them (the four label built-ins so
// far; the rest of the module's names keep the stand-by handler until they are written).
TEST(BuiltinsModule, InstallsOnlyItsOwnNames) {
  std::vector<builtin_handler> saved(BUILTIN_COUNT);
  for (int i = 0; i < BUILTIN_COUNT; ++i) saved[i] = std::exchange(builtin_table[i].function, nullptr);
  builtins_labels_install();
  std::vector<std::string> installed;
  for (int i = 0; i < BUILTIN_COUNT; ++i) {
    if (!builtin_table[i].function) continue;
    installed.push_back(builtin_table[i].name);
    EXPECT_STREQ(builtin_owner(&builtin_table[i]), "builtins") << builtin_table[i].name;
  }
  for (int i = 0; i < BUILTIN_COUNT; ++i) builtin_table[i].function = saved[i];
  EXPECT_EQ(installed, (std::vector<std::string>{"resolve.labels.by.lookupkey", "resolve.labels.by.codepair",
                                                 "lookupkey.hash", "lookupkey.unhash"}));
}

}  // namespace
