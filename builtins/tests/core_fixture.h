// Fixture of the memory, symbol, predefined-variable, graph, sorting and client-host built-ins'
// tests: the text fixture's loop and tables with these families installed. The programs record
// through "times.on" (the families own the text fixture's recorder names), which shows a text
// with bytes outside the printable range as "x:" and the hex of its whole storage and an array as
// "[v,v,...]"; "times.off" records the address of a variable's storage (to see that it stayed).
#pragma once
#include <cstdio>
#include <string>

#include "base/al_log.h"
#include "base/al_res.h"
#include "builtins/builtins_install.h"
#include "builtins/tests/text_fixture.h"
#include "tests/test_util.h"

namespace core_test {

inline constexpr const char *kRecord = "times.on";
inline constexpr const char *kAddress = "times.off";
inline constexpr const char *kFill = "times.total";  // (variable, hex text): the bytes into its storage

inline std::string Shown(vm_symbol *s) {
  char buf[64];
  if ((s->flags & SYM_ARRAY) && !(s->flags & SYM_STRING) && s->contents) {
    std::string out = "[";
    int32_t n = s->sym_size;
    for (int32_t i = 0; i < n; ++i) {
      if (s->flags & SYM_LONG)
        std::snprintf(buf, sizeof buf, "%d", static_cast<int32_t *>(s->contents)[i]);
      else
        std::snprintf(buf, sizeof buf, "%.15g", static_cast<double *>(s->contents)[i]);
      out += (i ? "," : "") + std::string(buf);
    }
    return out + "]";
  }
  if ((s->flags & SYM_STRING) && s->contents && !(s->flags & SYM_EXPR)) {
    const auto *t = static_cast<const unsigned char *>(s->contents);
    int32_t n = sym_data_size(s), end = 0;
    bool binary = false;
    while (end < n && t[end]) ++end;
    for (int32_t i = 0; i < end; ++i) binary |= t[i] < 0x20 || t[i] >= 0x7F;
    for (int32_t i = end; i < n; ++i) binary |= t[i] != 0;  // bytes after a zero
    if (binary) {
      std::string out = "x:";
      for (int32_t i = 0; i < n; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", t[i]);
        out += buf;
      }
      return out;
    }
  }
  return text_test::Shown(s);
}

inline int Record(int argc) {
  std::string line;
  for (int i = 0; i < argc; ++i) line += (i ? "|" : "") + Shown(vm_regs.s_stack_top[i].sym);
  text_test::Lines().push_back(line);
  return BI_DONE;
}

inline int RecordAddress(int argc) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%p", argc ? vm_regs.s_stack_top[0].sym->contents : nullptr);
  text_test::Lines().push_back(buf);
  return BI_DONE;
}

inline int Fill(int argc) {
  if (argc < 2) return BI_DONE;
  vm_symbol *v = bi_arg(1), *hex = bi_arg(2);
  std::string h = text_test::Shown(hex);
  auto *d = static_cast<unsigned char *>(v->contents);
  int32_t room = d ? sym_data_size(v) : 0;
  for (size_t i = 0; i + 1 < h.size() && int32_t(i / 2) < room; i += 2)
    d[i / 2] = uint8_t(std::stoi(h.substr(i, 2), nullptr, 16));
  return BI_DONE;
}

// Little-endian hex of 32-bit words (a LONG array's storage).
inline std::string Words(std::initializer_list<int32_t> words) {
  std::string out;
  char b[12];
  for (int32_t w : words) {
    uint32_t u = uint32_t(w);
    std::snprintf(b, sizeof b, "%02x%02x%02x%02x", u & 0xFF, (u >> 8) & 0xFF, (u >> 16) & 0xFF, u >> 24);
    out += b;
  }
  return out;
}

// A resource as a resource file of the installation sets it (a name of no set is kept as text;
// the file's reader wants a program name).
inline void SetResource(const ntv_test::TempDir &dir, const char *name, const std::string &value) {
  ntv_test::Saved<const char *(*)()> program(log_services.program_name, [] { return "ntvtest"; });
  ntv_test::WriteFile(dir.file("resources"), std::string(name) + ": " + value + "\n");
  ASSERT_GT(al_load_resfile_all(("@" + dir.file("resources")).c_str()), 0);
}

class CoreTest : public text_test::TextTest {
 protected:
  // A new object name for each program (a name once loaded stays in the shell's object cache).
  static std::string NextName() {
    static int n = 0;
    char b[16];
    std::snprintf(b, sizeof b, "otscor%04d", ++n % 10000);
    return b;
  }
  void SetUp() override {
    TextTest::SetUp();
    builtins_core_install();
    builtin_install(kRecord, Record);
    builtin_install(kAddress, RecordAddress);
    builtin_install(kFill, Fill);
    recorder_ = kRecord;
  }
  // Runs the program of a table and gives every recorded line (rows' wants are not looked at).
  std::vector<std::string> RunLines(const std::vector<text_test::Call> &calls,
                                    const std::string &extras = "") {
    text_test::Lines().clear();
    vm_test::Messages().clear();
    vm_test::AllEnded() = false;
    RunText(text_test::Program(calls, extras, kRecord), NextName());
    return text_test::Lines();
  }
  // Runs a table whose rows each record one line (their want) or none (an empty want; "!times.on"
  // records its arguments as a procedure) and compares the lines in order.
  void RunRows(const std::vector<text_test::Call> &calls, const std::string &extras = "") {
    std::vector<std::string> want;
    for (const text_test::Call &c : calls)
      if (!c.want.empty()) want.push_back(c.want);
    EXPECT_EQ(RunLines(calls, extras), want) << AllMessages();
  }
  // Runs a program expected to end with a fatal error: true when a message holds the text.
  bool EndsWith(const std::vector<text_test::Call> &calls, const std::string &text,
                const std::string &extras = "") {
    vm_test::Messages().clear();
    vm_test::AllEnded() = false;
    RunText(text_test::Program(calls, extras, kRecord), NextName());
    return vm_test::Said(text);
  }
  // A table of misuses: each case's calls, then a recording call on `never` that must not be
  // reached; every case must end the process with its text and record nothing.
  struct Misuse {
    std::vector<text_test::Call> calls;
    const char *said;
  };
  void ExpectEachEnds(const std::vector<Misuse> &cases, const std::string &extras, const std::string &never) {
    for (const Misuse &c : cases) {
      std::vector<text_test::Call> calls = c.calls;
      calls.push_back({"!times.on", {never}});
      text_test::Lines().clear();
      EXPECT_TRUE(EndsWith(calls, c.said, extras)) << c.said << "\n" << AllMessages();
      EXPECT_TRUE(vm_test::AllEnded()) << c.said;
      EXPECT_TRUE(text_test::Lines().empty()) << c.said;
    }
  }
};

}  // namespace core_test
