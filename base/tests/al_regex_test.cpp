// Regular expressions: compile errors with their messages, a table of matches with position and
// length, groups and back-references, extended characters, the limits of the matcher, and
// agreement with grep -E on generated patterns without groups.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <random>
#include <string>
#include <vector>

#include "base/al_devtools.h"
#include "base/al_expr.h"
#include "base/al_regex.h"
#include "tests/test_util.h"

namespace {

using ntv_test::SplitLines;
using ntv_test::TempDir;
using ntv_test::WriteFile;

std::vector<std::string> g_messages;
int Capture(const char *m) {
  g_messages.push_back(m);
  return 0;
}

class Regex : public ::testing::Test {
 protected:
  void SetUp() override {
    yy_message_hook = Capture;
    g_messages.clear();
    dt_set_flags("DT_07.60");
  }
  void TearDown() override { yy_message_hook = nullptr; }
  // Compiles into a zeroed buffer; "" when it fails.
  std::string Compile(const std::string &pattern, size_t room = 4096) {
    buf_.assign(room + 1, 0);
    expr_err = 0;
    char *end = yy_expr_compile_low_level(pattern.c_str(), buf_.data(), buf_.data() + room);
    return end ? std::string(buf_.data(), end) : std::string();
  }
  // -1 no match, else position * 1000 + length.
  int Match(const std::string &pattern, const std::string &subject) {
    if (Compile(pattern).empty()) return -2;
    if (!yy_expr_match(buf_.data(), subject.c_str())) return -1;
    return int(yy_match_start - subject.c_str()) * 1000 + int(yy_match_end - yy_match_start);
  }
  std::vector<char> buf_;
};

TEST_F(Regex, CompileErrors) {
  struct Case {
    const char *pattern;
    int err;
    const char *text;
  } cases[] = {
      {"", 41, "NUL (\\0) character"},
      {"\nabc", 41, "NUL (\\0) character"},
      {"a)", 42, "non-matching ')'"},
      {"((a))", 42, "non-matching ')'"},
      {"(a)(b)(c)(d)(e)(f)(g)(h)(i)(j)", 43, "number of '(' larger than 9"},
      {"a{1,2,3}", 44, "{n,m} too much comma's"},
      {"a{1,,}", 44, "{n,m} too much comma's"},
      {"a{3,2}", 46, "{n,m} range error n > m"},
      {"a{256}", 11, "Overflow in {n,m}"},
      {"a{1,300}", 11, "Overflow in {n,m}"},
      {"a{2", 11, "Overflow in {n,m}"},
      {"a{x}", 16, "Non-digit in {n,m}"},
      {"a{}", 16, "Non-digit in {n,m}"},
      {"a{1,x}", 16, "Non-digit in {n,m}"},
      {"(a)\\2", 25, "\\<nr> not found"},
      {"\\1(a)", 25, "\\<nr> not found"},
      {"a\\", 36, "Newline error"},
      {"[abc", 49, "\\0 or \\n in bracket RE"},
      {"[a\nb]", 49, "\\0 or \\n in bracket RE"},
      {"[z-a]", 60, "Range error in bracket (start>end)"},
  };
  for (const Case &c : cases) {
    g_messages.clear();
    EXPECT_EQ(Compile(c.pattern), "") << c.pattern;
    EXPECT_EQ(expr_err, c.err) << c.pattern;
    ASSERT_EQ(g_messages.size(), 1u) << c.pattern;
    EXPECT_EQ(g_messages[0], "Regular expression error nr " + std::to_string(c.err) + " (" + c.text + ") in '" +
                                 c.pattern + "'\n");
  }
  g_messages.clear();
  EXPECT_EQ(Compile("abcdef", 8), "");
  EXPECT_EQ(expr_err, 50);
  EXPECT_EQ(g_messages, std::vector<std::string>{"Regular expression error nr 50 (Buffer overflow) in 'abcdef'\n"});
  EXPECT_EQ(Compile("[ab]", 20), "");  // a byte class needs 33 bytes
  EXPECT_EQ(expr_err, 50);
  // An empty pattern reuses what the buffer already holds.
  std::vector<char> out(64, 0);
  char *end = yy_expr_compile_low_level("ab", out.data(), out.data() + 64);
  EXPECT_EQ(yy_expr_compile_low_level("", out.data(), out.data() + 64), out.data());
  EXPECT_NE(end, nullptr);
  EXPECT_TRUE(yy_expr_match(out.data(), "xab"));
}

TEST_F(Regex, ReversedRangeBeforeRelease76) {
  dt_set_flags("DT_07.10");
  EXPECT_EQ(Match("[z-a]", "m"), -1);
  EXPECT_EQ(Match("x[z-a]", "xa"), 2);
  EXPECT_TRUE(g_messages.empty());
  std::string ext = "\x9b\x81\x82\x83";
  g_messages.clear();
  EXPECT_EQ(Match("[z-a" + ext + "]", "z"), 1);  // the wide form warns and goes on
  EXPECT_EQ(expr_err, 60);
  ASSERT_EQ(g_messages.size(), 1u);
  EXPECT_EQ(g_messages[0].substr(0, 40), "Regular expression warning nr 60 (Range ");
}

TEST_F(Regex, Matches) {
  const std::string e1 = "\x9b\x81\x82\x83", e2 = "\x9b\x81\x82\x84";
  struct Case {
    std::string pattern, subject;
    int want;  // position * 1000 + length, -1 no match
  } cases[] = {
      {"^ab", "xxab", -1}, {"^ab", "abx", 2}, {"ab$", "abab", 2002}, {"ab$", "abx", -1},
      {"a*", "bbb", 0}, {"a*", "aab", 2}, {"ba*", "xbaaa", 1004}, {".", "", -1}, {"x.z", "xyz", 3},
      {"(ab)*", "ab*", 3}, {"(a)(b)\\2", "xabb", 1003}, {"(a*)b\\1", "aabaa", 5}, {"(a)\\1*", "aaab", 3},
      {"a{3}", "aa", -1}, {"a{3}", "aaaa", 3}, {"a{2,}", "aaaaa", 5}, {"a{1,2}b", "aaab", 1003},
      {"a{0,}", "", 0}, {"[]a]", "]", 1}, {"[a-]", "-", 1}, {"[^ab]", "abc", 2001}, {"[a-c]*", "abcd", 3},
      {"[^ab]", e1, 4}, {"[ab]", e1, -1}, {"[" + e1 + "]", "a" + e1, 1004},
      {"[" + e1 + "-" + e2 + "]", e2, 4}, {"[^" + e1 + "]", e1 + "b", 4001},
      {".", e1, 4}, {"a.b", "a" + e1 + "b", 6}, {e1 + "*x", e1 + e1 + "x", 9},
      {"a\\.b", "a.b", 3}, {"a\\.b", "axb", -1}, {"a\\nb", "a\nb", 3}, {"[\\]]", "]", 1},
      {"x*{2}", "x*{2}", 2003}, {"({2}a)", "x{2}a", 1004}, {"^*a", "*a", 2}, {"a$b", "a$b", 3},
      {"ab\nignored", "ab", 2},
  };
  for (const Case &c : cases) EXPECT_EQ(Match(c.pattern, c.subject), c.want) << c.pattern << " ~ " << c.subject;
  EXPECT_TRUE(g_messages.empty());
  // An interval with an open end allows up to 20000 repetitions beyond the least.
  EXPECT_EQ(Match("^a{1,}$", std::string(20001, 'a')), 20001);
  EXPECT_EQ(Match("^a{1,}$", std::string(20002, 'a')), -1);
}

TEST_F(Regex, MatchLimits) {
  // Many closures over a long subject: without back-references each rest is tried once from each
  // position, so the answer is exact and quick, match or none.
  std::string pattern;
  for (int i = 0; i < 12; ++i) pattern += "a*";
  EXPECT_EQ(Match(pattern + "b", std::string(60, 'a')), -1);
  EXPECT_EQ(Match(pattern + "b", std::string(1000, 'a')), -1);
  EXPECT_EQ(Match("a*a*a*xy", std::string(140, 'a') + "xzxy"), 142002);  // found at "xy"
  EXPECT_EQ(Match("(a*)(a*)a*a*a*a*a*a*b", std::string(200, 'a') + "b"), 201);
  EXPECT_TRUE(g_messages.empty());
  // With a back-reference the search stays bounded by the step limit.
  EXPECT_EQ(Match("(a*)a*a*a*a*a*a*a*a*a*a*a*\\1b", std::string(60, 'a')), -1);
  EXPECT_EQ(expr_err, -1);
  EXPECT_EQ(g_messages, std::vector<std::string>{"Regular expression too complex to match: no match assumed"});
  // Thousands of nested closures: refused before the matcher's own stack could run out.
  pattern.clear();
  for (int i = 0; i < 6000; ++i) pattern += "a*";
  g_messages.clear();
  buf_.assign(20000, 0);
  ASSERT_NE(yy_expr_compile_low_level(pattern.c_str(), buf_.data(), buf_.data() + buf_.size()), nullptr);
  EXPECT_EQ(yy_expr_match(buf_.data(), "aaa"), 0);
  EXPECT_EQ(expr_err, -1);
  EXPECT_EQ(g_messages.size(), 1u);
  // Several closures active at once on a long subject keep more positions than the subject has bytes.
  EXPECT_EQ(Match("a*a*a*a*b", std::string(3000, 'a') + "b"), 3001);
}

// Random patterns in the common part of both dialects: letters, '.', classes, '*', intervals,
// escaped specials, '^' first and '$' last; no groups.
std::string RandomPattern(std::mt19937 &rng) {
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  std::string p = pick(4) == 0 ? "^" : "";
  int items = 1 + pick(4);
  for (int i = 0; i < items; ++i) {
    switch (pick(6)) {
      case 0: p += '.'; break;
      case 1: {
        std::string cls = pick(3) == 0 ? "[^" : "[";
        int n = 1 + pick(3);
        for (int k = 0; k < n; ++k) cls += pick(4) == 0 ? std::string("a-b") : std::string(1, "abc"[pick(3)]);
        p += cls + "]";
        break;
      }
      case 2: p += "\\."; break;
      default: p += "abc"[pick(3)]; break;
    }
    switch (pick(5)) {
      case 0: p += '*'; break;
      case 1: {
        int n = pick(3), m = n + pick(3);
        p += "{" + std::to_string(n) + (pick(3) == 0 ? ",}" : pick(2) ? "}" : "," + std::to_string(m) + "}");
        break;
      }
      default: break;
    }
  }
  if (pick(4) == 0) p += '$';
  return p;
}

TEST_F(Regex, AgreesWithGrep) {
  std::mt19937 rng(11);
  std::vector<std::string> subjects{""};
  for (int i = 0; i < 60; ++i) {
    std::string s;
    int n = int(rng() % 7);
    for (int k = 0; k < n; ++k) s += "abc.x"[rng() % 5];
    subjects.push_back(s);
  }
  std::vector<std::string> patterns;
  for (int i = 0; i < 300; ++i) patterns.push_back(RandomPattern(rng));
  TempDir dir;
  std::string subj_file = dir.path() + "/subjects", pat_file = dir.path() + "/patterns";
  std::string text;
  for (const std::string &s : subjects) text += s + "\n";
  WriteFile(subj_file, text);
  text.clear();
  for (const std::string &p : patterns) text += p + "\n";
  WriteFile(pat_file, text);
  // One shell for all patterns: a line "#" before the matching lines ("number:text") of each.
  std::string cmd = "cd '" + dir.path() + "' && while IFS= read -r p; do echo '#'; LC_ALL=C grep -E -n -e \"$p\" "
                    "subjects; done < patterns";
  FILE *f = popen(cmd.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string out;
  char chunk[4096];
  size_t got;
  while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) out.append(chunk, got);
  pclose(f);
  std::vector<std::string> lines;
  for (const std::string &l : SplitLines(out)) {
    if (l == "#") lines.emplace_back();
    else if (!lines.empty()) lines.back() += l.substr(0, l.find(':')) + " ";
  }
  ASSERT_EQ(lines.size(), patterns.size());
  for (size_t i = 0; i < patterns.size(); ++i) {
    ASSERT_FALSE(Compile(patterns[i]).empty()) << patterns[i];
    std::string mine;
    for (size_t k = 0; k < subjects.size(); ++k)
      if (yy_expr_match(buf_.data(), subjects[k].c_str())) mine += std::to_string(k + 1) + " ";
    EXPECT_EQ(mine, lines[i]) << "pattern " << patterns[i];
  }
}

}  // namespace
