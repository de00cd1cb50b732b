// LIKE patterns: escapes, '%' and '_' over plain and extended characters, the refused escape, and
// agreement with SQLite's case-sensitive LIKE ... ESCAPE on generated patterns and texts.
#include <gtest/gtest.h>
#include <random>
#include <sqlite3.h>
#include <string>
#include <vector>

#include "base/al_expr.h"
#include "base/al_like.h"
#include "base/al_regex.h"

namespace {

// Installed as the message hook while the table runs, so that the patterns refused on purpose
// print nothing.
int Quiet(const char *) { return 0; }

// 1 match, 0 none, -61/-50 the compile error.
int Like(const std::string &pattern, const std::string &text, char escape = '!', size_t room = 256) {
  // The compiler is told that the buffer ends at room. The extra byte behind that limit stays
  // zero.
  std::vector<char> buf(room + 1, 0);
  // The error code is a global, so it is cleared before each compilation. It is returned negated
  // to keep it apart from the match results 0 and 1.
  expr_err = 0;
  if (!yy_expr_compile_low_level_ansi_like_pattern(buf.data(), buf.data() + room, pattern.c_str(), escape))
    return -expr_err;
  return yy_expr_match(buf.data(), text.c_str());
}

TEST(Like, Table) {
  yy_message_hook = Quiet;
  // These four bytes form one extended character. "_" must take them all at once, and "__" must
  // fail because no second character is left.
  const std::string e = "\x9b\x81\x82\x83";
  struct Case {
    std::string pattern, text;
    int want;
  } cases[] = {
      {"%", "", 1}, {"%", "abc", 1}, {"_", "", 0}, {"_", "a", 1}, {"_", e, 1}, {"__", e, 0}, {"a_c", "a" + e + "c", 1},
      {"abc", "abc", 1}, {"abc", "xabc", 0}, {"abc", "abcx", 0}, {"a%c", "abbbc", 1}, {"a%c", "abcb", 0},
      {"!%", "%", 1}, {"!%", "a", 0}, {"a!_b", "a_b", 1}, {"a!_b", "axb", 0}, {"!!", "!", 1},
      {"!a", "a", -61}, {"a!", "a", -61}, {"ABC", "abc", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(Like(c.pattern, c.text), c.want) << c.pattern << " ~ " << c.text;
  EXPECT_EQ(Like("%x", "%x", '%'), -61);  // '%' as escape: "%x" is refused
  EXPECT_EQ(Like("%%", "%", '%'), 1);
  // The text has six characters, but its compiled form does not fit in 8 bytes. This gives the
  // error for lack of room, not the one for a bad escape.
  EXPECT_EQ(Like("abcdef", "abcdef", '!', 8), -50);
  yy_message_hook = nullptr;
}

TEST(Like, AgreesWithSqlite) {
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
  // SQLite's LIKE ignores the case of ASCII letters by default, while Like treats "ABC" and "abc"
  // as different. The generated strings mix 'a' and 'B', so the setting matters.
  ASSERT_EQ(sqlite3_exec(db, "PRAGMA case_sensitive_like=ON", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_stmt *st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT ?1 LIKE ?2 ESCAPE ?3", -1, &st, nullptr), SQLITE_OK);
  // With a fixed seed the same 3000 cases come up on each run. The numbers are reduced with %
  // because the standard's distributions may differ between libraries.
  std::mt19937 rng(61);
  auto pick = [&](int n) { return int(rng() % unsigned(n)); };
  int checked = 0;
  for (int i = 0; i < 3000; ++i) {
    const char escape = "!_"[pick(8) == 0];
    std::string pattern, text;
    int n = pick(7);
    for (int k = 0; k < n; ++k) {
      // Of six equally likely results, one gives an escaped special character, one '%', one '_'
      // and three a letter. With '!' as escape, a '!' thus appears only in a valid escape.
      int r = pick(6);
      if (r == 0) pattern += std::string(1, escape) + "%_!"[pick(3)];
      else if (r == 1) pattern += '%';
      else if (r == 2) pattern += '_';
      else pattern += "aBa"[pick(3)];
    }
    if (escape == '_') {
      std::string p;  // with '_' as escape, every '_' must introduce an escaped character
      // Doubling each '_' keeps the pattern valid. For example "_%" becomes "__%", a literal
      // underscore followed by a wildcard.
      for (char c : pattern) p += c == '_' ? "__" : std::string(1, c);
      pattern = p;
    }
    int m = pick(8);
    for (int k = 0; k < m; ++k) text += "aBab%_!"[pick(7)];
    int mine = Like(pattern, text, escape);
    // The generator makes only valid patterns, so a negative result means that one was wrongly
    // refused.
    ASSERT_GE(mine, 0) << pattern;
    // SQLite does not accept new bindings on a statement that has been stepped until it is reset.
    sqlite3_reset(st);
    // The SQL has the text on the left of LIKE, so it is bound before the pattern, the reverse of
    // the argument order of Like.
    sqlite3_bind_text(st, 1, text.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, pattern.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 3, &escape, 1, SQLITE_TRANSIENT);
    ASSERT_EQ(sqlite3_step(st), SQLITE_ROW) << sqlite3_errmsg(db);
    EXPECT_EQ(mine, sqlite3_column_int(st, 0)) << "'" << text << "' LIKE '" << pattern << "' ESCAPE '" << escape << "'";
    ++checked;
  }
  EXPECT_EQ(checked, 3000);
  sqlite3_finalize(st);
  sqlite3_close(db);
}

}  // namespace
