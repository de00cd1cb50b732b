// Fixture of the XML built-ins' tests: programs written one call a line,
//   x = fn(arg, ...)      the result into the variable x
//   fn(arg, ...)          a procedure call
//   rec(arg, ...)         records the values as one line ("times.on")
//   x := arg              assignment
//   mypid()               the running process's id
// where an argument is a string literal in double quotes (assembler escapes), a number (with '.'
// a double, a leading '-' allowed) or a variable. Variables are declared by `Vars` ("name KIND
// [size]" lines of the assembler's symbol directive, EXTERN added); undeclared names on the left
// of '=' become LONGs (strings of 4000 for a function whose name ends in '$').
#pragma once
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "builtins/bi_files.h"
#include "builtins/bi_xml.h"
#include "builtins/bi_xml_values.h"
#include "builtins/builtins_seam.h"
#include "builtins/tests/core_fixture.h"
#include "tests/test_util.h"
#include "vm/vsh_state.h"

namespace xml_test {

inline std::string Trim(std::string s) {
  size_t a = s.find_first_not_of(" \t"), b = s.find_last_not_of(" \t");
  return a == std::string::npos ? "" : s.substr(a, b - a + 1);
}

// Splits "a, "x,y", b" at top-level commas.
inline std::vector<std::string> SplitArgs(const std::string &s) {
  std::vector<std::string> out;
  std::string cur;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (quoted && c == '\\' && i + 1 < s.size()) {
      cur += c;
      cur += s[++i];
      continue;
    }
    if (c == '"') quoted = !quoted;
    if (c == ',' && !quoted) {
      out.push_back(Trim(cur));
      cur.clear();
      continue;
    }
    cur += c;
  }
  if (!Trim(cur).empty()) out.push_back(Trim(cur));
  return out;
}

inline std::string PushArg(const std::string &a) {
  if (a[0] == '"') return "  PUSHS " + a + "\n";
  bool number = (a[0] >= '0' && a[0] <= '9') || (a[0] == '-' && a.size() > 1);
  if (number && a.find('.') != std::string::npos) return "  PUSHFP " + a + "\n";
  if (number && a[0] == '-') return "  PUSHNEGL " + a.substr(1) + "\n";
  if (number) return "  PUSHLONG " + a + "\n";
  return "  PUSH " + a + "\n";
}

// The assembler text of a program (see the file's comment).
inline std::string Compile(const std::string &vars, const std::string &lines) {
  std::set<std::string> declared;
  std::string symbols;
  std::istringstream v(vars);
  for (std::string l; std::getline(v, l);) {
    l = Trim(l);
    if (l.empty()) continue;
    std::istringstream w(l);
    std::string name, kind, rest;
    w >> name >> kind;
    std::getline(w, rest);
    declared.insert(name);
    symbols += "symbol " + name + " " + kind + "|EXTERN" + rest + "\n";
  }
  std::string code;
  std::istringstream in(lines);
  for (std::string l; std::getline(in, l);) {
    l = Trim(l);
    if (l.empty() || l[0] == '#') continue;
    size_t assign = l.find(":=");
    if (assign != std::string::npos && l.find('"') > assign) {
      std::string left = Trim(l.substr(0, assign));
      if (!declared.count(left)) symbols += "symbol " + left + " LONG|EXTERN\n", declared.insert(left);
      code += "  PUSH " + left + "\n" + PushArg(Trim(l.substr(assign + 2))) + "  MOVE\n";
      continue;
    }
    std::string target;
    size_t eq = l.find('=');
    size_t paren = l.find('(');
    if (eq != std::string::npos && eq < paren) {
      target = Trim(l.substr(0, eq));
      l = Trim(l.substr(eq + 1));
      paren = l.find('(');
    }
    std::string fn = Trim(l.substr(0, paren));
    if (!target.empty() && !declared.count(target)) {
      // A text result goes into a string.
      symbols += "symbol " + target + (fn.back() == '$' ? " STRING|EXTERN 4000\n" : " LONG|EXTERN\n");
      declared.insert(target);
    }
    std::vector<std::string> args = SplitArgs(l.substr(paren + 1, l.rfind(')') - paren - 1));
    if (fn == "rec") fn = core_test::kRecord;
    if (fn == "mypid") fn = "times.lines";
    if (!target.empty()) code += "  PUSH " + target + "\n";
    for (const std::string &a : args) code += PushArg(a);
    std::string n = std::to_string(args.size());
    if (target.empty())
      code += args.empty() ? "  JSR_0P \"" + fn + "\"\n" : "  JSR_P \"" + fn + "\" " + n + "\n";
    else
      code += (args.empty() ? "  JSR_0 \"" + fn + "\"\n" : "  JSR \"" + fn + "\" " + n + "\n") + "  MOVE\n";
  }
  return "object relno=72 flags=NAMES\n" + symbols + "code\n  NOP\n" + code + "  JSR_0P \"exit\"\nend\n";
}

inline std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class XmlTest : public core_test::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    builtins_files_install();
    bi_xml_log_install();
    bi_xml_install();
    bi_xml_values_install();
    vm_builtins.xml_log_add_message = xml_log_add_message;
    saved_check_ = xml_check;
    builtin_install("times.lines", [](int) {
      result_lval(cur_proc ? cur_proc->pid : 0);
      return BI_DONE;
    });
  }
  void TearDown() override {
    xml_check = saved_check_;
    sio_reset_for_test();
    CoreTest::TearDown();
  }
  // Runs a program; the recorded lines.
  // A name of the caller's own (e.g. one that XML requests accept) is fresh for each program.
  std::vector<std::string> Lines(const std::string &vars, const std::string &lines, const char *prefix = nullptr) {
    text_test::Lines().clear();
    vm_test::Messages().clear();
    vm_test::AllEnded() = false;
    static int own = 0;
    char name[16];
    if (prefix) std::snprintf(name, sizeof name, "%s%04d", prefix, ++own % 10000);
    RunText(Compile(vars, lines), prefix ? name : NextName());
    return text_test::Lines();
  }
  // A program's own string: "\"...\"" with the assembler's escapes of the text.
  static std::string Quoted(const std::string &text) {
    std::string out = "\"";
    for (unsigned char c : text) {
      if (c == '"' || c == '\\') {
        out += '\\';
        out += char(c);
      } else if (c < 0x20 || c >= 0x7F) {
        char b[8];
        std::snprintf(b, sizeof b, "\\x%02X", c);
        out += b;
      } else {
        out += char(c);
      }
    }
    return out + "\"";
  }
  ntv_test::TempDir dir_;

 private:
  int32_t saved_check_ = 0;
};

}  // namespace xml_test
