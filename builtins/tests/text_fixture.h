// Fixture of the text, number, date, argument and time built-ins' tests: the shell's loop of
// vm_test::RunTest with these families installed, and programs assembled from a table of calls.
// Each row calls one built-in with constant arguments (and output variables) and hands the result
// and the outputs to a recording built-in; the test compares the recorded lines with the rows.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "base/al_user.h"
#include "builtins/bi_dates.h"
#include "builtins/bi_format.h"
#include "builtins/bi_math.h"
#include "builtins/bi_strings.h"
#include "builtins/bi_time.h"
#include "builtins/builtins_install.h"
#include "text/tests/codeweave_env.h"
#include "text/tss_locale.h"
#include "tools/objasm.h"
#include "vm/tests/vm_run_env.h"
#include "vm/vm_args.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_builtins.h"
#include "vm/vm_interp.h"
#include "vm/vm_mlsym.h"

namespace text_test {

// The conversion library of the build, for the display widths of TSS text: registered by each
// file that includes the fixture, for its own tests.
static const testing::Environment *kCodeweave = ntv_test::AddCodeweaveEnvironment();

// The recording built-in and the feeding one (names of the registry that these tests do not use).
inline constexpr const char *kRecord = "get.debug.cpu.opts";
inline constexpr const char *kFeed = "set.debug.cpu.opts";

inline std::vector<std::string> &Lines() {
  static std::vector<std::string> l;
  return l;
}

// A value as the recorder shows it: a long in decimal, a double by %.15g, a text as it is (up to
// its zero byte or size) with "t:" in front of a TSS string.
inline std::string Shown(vm_symbol *s) {
  char buf[64];
  if (s->flags & SYM_LONG) {
    std::snprintf(buf, sizeof buf, "%d", get_lval(s));
    return buf;
  }
  if (s->flags & SYM_DOUBLE) {
    std::snprintf(buf, sizeof buf, "%.15g", get_dval(s));
    return buf;
  }
  const char *t;
  int32_t n;
  if (get_sval(&t, s, &n, 0) != 0) return "?";
  int32_t m = 0;
  while (m < n && t[m]) ++m;
  return std::string((s->flags & SYM_TSS_STRING) ? "t:" : "") + std::string(t, size_t(m));
}

inline int Record(int argc) {
  std::string line;
  for (int i = 0; i < argc; ++i) line += (i ? "|" : "") + Shown(vm_regs.s_stack_top[i].sym);
  Lines().push_back(line);
  return BI_DONE;
}

// One row: a built-in, its arguments and what the recorder should see. Arguments: "text" in
// double quotes (assembler escapes), a number (with '.' or 'e' a double), "@name" an output
// variable (LONG), "@name:S20" a string of 20, "@name:D" a double; a name in brackets, "[x]",
// pushes the variable x itself. A name starting with '!' is called as a procedure (no result);
// "=" assigns its second argument to its first; "?" records its variables. The recorded line: the result, then the output
// variables, joined by '|'.
struct Call {
  std::string fn;
  std::vector<std::string> args;
  std::string want = "";
};

struct Variable {
  std::string name, kind;
};

inline Variable ParseVar(const std::string &a) {
  std::string body = a.substr(1);
  size_t colon = body.find(':');
  if (colon == std::string::npos) return {body, "L"};
  return {body.substr(0, colon), body.substr(colon + 1)};
}

inline std::string Push(const std::string &a) {
  if (a.empty()) return "  PUSHS \"\"\n";
  if (a[0] == '"') return "  PUSHS " + a + "\n";
  if (a[0] == '@') return "  PUSH " + ParseVar(a).name + "\n";
  if (a[0] == '[') return "  PUSH " + a.substr(1, a.size() - 2) + "\n";
  if (a.find_first_of(".eE") != std::string::npos && a.find_first_of("0123456789") != std::string::npos)
    return "  PUSHFP " + a + "\n";
  if (a[0] == '-') return "  PUSHNEGL " + a.substr(1) + "\n";
  return "  PUSHLONG " + a + "\n";
}

// The program of a table: every output variable declared once (EXTERN, so that the names are
// global), the calls in order, then exit.
inline std::string Program(const std::vector<Call> &calls, const std::string &extra_symbols = "",
                           const std::string &recorder = kRecord) {
  std::set<std::string> declared;
  std::string symbols, code;
  auto declare = [&](const Variable &v) {
    if (!declared.insert(v.name).second) return;
    if (v.kind == "L") symbols += "symbol " + v.name + " LONG|EXTERN\n";
    else if (v.kind == "D") symbols += "symbol " + v.name + " DOUBLE|EXTERN\n";
    else if (v.kind[0] == 'T') symbols += "symbol " + v.name + " STRING|TSS_STRING|EXTERN " + v.kind.substr(1) + "\n";
    else symbols += "symbol " + v.name + " STRING|EXTERN " + v.kind.substr(1) + "\n";
  };
  for (const Call &c : calls) {
    std::vector<std::string> outs;
    for (const std::string &a : c.args)
      if (!a.empty() && a[0] == '@') {
        declare(ParseVar(a));
        outs.push_back(ParseVar(a).name);
      }
    if (c.fn == "=") {
      code += Push(c.args[0]) + Push(c.args[1]) + "  MOVE\n";
      continue;
    }
    if (c.fn == "?") {
      for (const std::string &o : outs) code += "  PUSH " + o + "\n";
      code += "  JSR_P \"" + recorder + "\" " + std::to_string(outs.size()) + "\n";
      continue;
    }
    bool procedure = c.fn[0] == '!';
    std::string name = procedure ? c.fn.substr(1) : c.fn;
    for (const std::string &a : c.args) code += Push(a);
    std::string n = std::to_string(c.args.size());
    if (procedure)
      code += c.args.empty() ? "  JSR_0P \"" + name + "\"\n" : "  JSR_P \"" + name + "\" " + n + "\n";
    else
      code += c.args.empty() ? "  JSR_0 \"" + name + "\"\n" : "  JSR \"" + name + "\" " + n + "\n";
    for (const std::string &o : outs) code += "  PUSH " + o + "\n";
    size_t recorded = outs.size() + (procedure ? 0 : 1);
    if (recorded) code += "  JSR_P \"" + recorder + "\" " + std::to_string(recorded) + "\n";
  }
  return "object relno=72 flags=NAMES\n" + symbols + extra_symbols + "code\n  NOP\n" + code +
         "  JSR_0P \"exit\"\nend\n";
}

class TextTest : public vm_test::RunTest {
 protected:
  void SetUp() override {
    RunTest::SetUp();
    saved_seams_.save();
    vm_text.multibyte_store = [] { return true; };  // TSS_STRING symbols stay TSS_STRING
    TSSset_store_mode(1);
    TSSset_default_locale();
    builtins_text_install();
    builtin_install(kRecord, Record);
    Lines().clear();
  }
  void TearDown() override {
    saved_seams_.restore();
    RunTest::TearDown();
  }
  // Assembles the text as object `name`, runs it to its end. Without a name each program gets
  // one of its own: the shell keeps a loaded object by its name and file time, so a second
  // program written under one name within a second would run the first.
  void RunText(const std::string &text, const std::string &name = "", int passes = 1000) {
    std::string object = name;
    if (object.empty()) {
      static int programs = 0;
      char fresh[16];
      std::snprintf(fresh, sizeof fresh, "otsrun%04d", ++programs % 10000);
      object = fresh;
    }
    std::string error;
    ASSERT_TRUE(objasm_write_file(text, vm_test::RunInst().ObjectFile(object), &error)) << error << "\n" << text;
    ASSERT_NE(create_process(object.c_str(), 1, nullptr, nullptr), nullptr);
    Run(false, passes);
  }
  // Runs a table and compares each row's recorded line.
  void RunTable(const std::vector<Call> &calls, const std::string &name = "",
                const std::string &extra_symbols = "") {
    Lines().clear();
    vm_test::Messages().clear();
    vm_test::AllEnded() = false;
    RunText(Program(calls, extra_symbols, recorder_), name);
    size_t k = 0;
    for (const Call &c : calls) {
      if (c.fn == "=") continue;
      bool recorded = c.fn[0] != '!';
      for (const std::string &a : c.args) recorded |= !a.empty() && a[0] == '@';
      if (!recorded) continue;
      std::string got = k < Lines().size() ? Lines()[k] : "(nothing recorded)";
      std::string args;
      for (const std::string &a : c.args) args += " " + a;
      EXPECT_EQ(got, c.want) << c.fn << args;
      ++k;
    }
  }
  std::string recorder_ = kRecord;  // the name the programs record through
  static std::string AllMessages() {
    std::string all;
    for (const std::string &m : vm_test::Messages()) all += m + "\n";
    return all;
  }

 private:
  vm_test::SavedSeams saved_seams_;
};

// Multi-language strings: three data languages (eng, ger, fre), the current one eng. The feeding
// built-in fills a multi-language variable (argument 1) from a text of one part per language
// separated by '|' (argument 2), each part's status its language index; kShowLanguages records a
// multi-language string as "<text bytes>:<text>/<status>,..." over the languages.
inline constexpr const char *kShowLanguages = "cpu.is.debug";

inline int FeedLanguages(int) {
  vm_symbol *s = vm_regs.s_stack_top[0].sym;
  const char *t;
  int32_t n;
  if (!mlsym_is_ml(s) || get_sval(&t, vm_regs.s_stack_top[1].sym, &n, 0) != 0) return BI_DONE;
  std::string parts(t, size_t(n));
  int width = s->sym_size - MLSYM_HEADER, count = mlsym_language_count();
  if (width < 0) return BI_DONE;
  std::vector<unsigned char> buffer(size_t(width + 1) * size_t(count), 0);
  for (int k = 0; k < count; ++k) {
    size_t bar = parts.find('|');
    std::string part = parts.substr(0, bar);
    parts = bar == std::string::npos ? "" : parts.substr(bar + 1);
    std::memcpy(buffer.data() + size_t(k) * size_t(width + 1), part.data(), std::min(part.size(), size_t(width)));
    buffer[size_t(k) * size_t(width + 1) + size_t(width)] = static_cast<unsigned char>(k);
  }
  mlsym_fill_from_mlvbuf(buffer.data(), width, s);
  return BI_DONE;
}

inline int ShowLanguages(int) {
  vm_symbol *s = vm_regs.s_stack_top[0].sym;
  if (!mlsym_is_ml(s)) {
    Lines().push_back("(not multi-language) " + Shown(s));
    return BI_DONE;
  }
  int width = s->sym_size - MLSYM_HEADER;
  std::string line = std::to_string(width) + ":";
  for (int k = 0; k < mlsym_language_count(); ++k) {
    const auto *t = static_cast<const char *>(mlsym_value_address(s, k));
    int m = 0;
    while (m < width && t[m]) ++m;
    line += (k ? "," : "") + std::string(t, size_t(m)) + "/" + std::to_string(mlsym_language_status(s, k));
  }
  Lines().push_back(line);
  return BI_DONE;
}

class MlTextTest : public TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    al_parse_data_langs("eng:b\nger:a\nfre:a\n");
    al_data_lang_set_index(0);
    mlsym_env_reset_for_test();
    builtin_install(kFeed, FeedLanguages);
    builtin_install(kShowLanguages, ShowLanguages);
  }
  void TearDown() override {
    al_parse_data_langs("");
    mlsym_env_reset_for_test();
    TextTest::TearDown();
  }
};

}  // namespace text_test
