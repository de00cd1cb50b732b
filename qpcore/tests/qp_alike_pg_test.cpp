// ALIKE patterns against PostgreSQL: every pair of a word list and a pattern list (wildcards,
// escapes of the wildcards and of the escape character, default and own escape characters)
// matches exactly where the test run's cluster says `word LIKE pattern ESCAPE escape` holds.
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "qpcore/tests/qp_eval_fixture.h"
#include "tests/pg_cluster.h"
#include "tests/test_util.h"

namespace {

using qp_eval_test::EvalTest;

// Runs each word against each pattern through eval_expression, asks PostgreSQL the same in one
// query, and compares the two sets of matching index pairs. Both sides number words and patterns
// by their place in the two lists, so a pair means the same in each set.
struct Pattern {
  const char *text;
  const char *escape;
};

const std::vector<std::string> kWords = {"",     "a",   "ab",    "abc", "abcabc", "ba",   "a%",  "a_b",
                                         "a\\b", "a!b", "%",     "_",   "50%",   "5050", "aXc", "abc ",
                                         " abc", "AbC", "a%b%c", "!%",  "\\",    "a\\"};
// No pattern ends in an unpaired escape character, which PostgreSQL can reject with an error that
// would stop the whole query.
const std::vector<Pattern> kPatterns = {
    {"a%", "\\"},    {"%a", "\\"},     {"%b%", "\\"},   {"a_c", "\\"},   {"_", "\\"},      {"", "\\"},
    {"%", "\\"},     {"a\\%", "\\"},   {"a\\_b", "\\"}, {"a\\\\b", "\\"}, {"%\\%", "\\"},  {"5_%", "\\"},
    {"a%c", "\\"},   {"a%b%c", "\\"},  {"__", "\\"},    {"%abc", "\\"},  {"abc", "\\"},   {"a!%", "!"},
    {"a!_b", "!"},   {"a!!b", "!"},    {"!%%", "!"},    {"%!!", "!"},    {"a\\b", "!"},   {"a\\%", "!"},
    {"AbC", "\\"},   {"%_%", "\\"},    {"\\\\", "\\"},  {"a\\\\", "\\"},
};

// A text as an SQL literal.
std::string Literal(const std::string &text) {
  std::string out = "'";
  // Only the quote is doubled. Backslashes stay as they are, which relies on the server's
  // standard_conforming_strings being on, its default.
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

TEST_F(EvalTest, AlikeAgreesWithPostgresLikeEscape) {
  std::string why;
  std::string host = ntv_test::PgClusterHost(&why);
  // Without a cluster the test fails rather than being skipped.
  ASSERT_FALSE(host.empty()) << why;

  std::set<std::pair<size_t, size_t>> ours;
  for (size_t w = 0; w < kWords.size(); ++w)
    for (size_t p = 0; p < kPatterns.size(); ++p) {
      QpOperand *pattern = Sub(QP_ALIKE, Str(kPatterns[p].text), Str(kPatterns[p].escape));
      QpNode *leaf = Leaf(QP_ALIKE, Str(kWords[w].c_str()), pattern);
      int r = eval_expression(cx_, leaf);
      ASSERT_GE(r, 0) << kWords[w] << " ALIKE " << kPatterns[p].text << Errors();
      // 0 means the condition holds; a positive result is a plain mismatch, and a negative one has
      // already stopped the test as an error.
      if (r == 0) ours.insert({w, p});
    }

  std::string sql = "SELECT w.i, p.j FROM (VALUES ";
  // Sends the index along with the text, so the answer holds just numbers and needs no unquoting
  // of words with blanks or backslashes.
  for (size_t w = 0; w < kWords.size(); ++w) sql += (w ? ", (" : "(") + std::to_string(w) + ", " + Literal(kWords[w]) + ")";
  sql += ") AS w(i, t), (VALUES ";
  for (size_t p = 0; p < kPatterns.size(); ++p)
    sql += (p ? ", (" : "(") + std::to_string(p) + ", " + Literal(kPatterns[p].text) + ", " + Literal(kPatterns[p].escape) + ")";
  sql += ") AS p(j, pat, esc) WHERE w.t LIKE p.pat ESCAPE p.esc ORDER BY 1, 2;\n";
  ntv_test::TempDir dir;
  ntv_test::WriteFile(dir.file("alike.sql"), sql);
  // -A and -t leave bare rows such as 3|0, the word abc matching a%. Errors are merged into the
  // output, so they show up in the failure messages below.
  std::string out = ntv_test::CommandOutput("psql -X -q -A -t -v ON_ERROR_STOP=1 -h '" + host + "' -f '" +
                                            dir.file("alike.sql") + "' 2>&1");
  std::set<std::pair<size_t, size_t>> theirs;
  for (const std::string &line : ntv_test::SplitLines(out)) {
    if (line.empty()) continue;
    size_t bar = line.find('|');
    // A line without a bar is no result row, most likely a message from psql.
    ASSERT_NE(bar, std::string::npos) << out;
    theirs.insert({std::stoul(line.substr(0, bar)), std::stoul(line.substr(bar + 1))});
  }
  // Guards against a query that returned little or nothing.
  ASSERT_GT(theirs.size(), 20u) << out;
  // Both directions are checked, so a missing match and a surplus one are each named with their
  // word and pattern.
  for (const auto &[w, p] : theirs)
    EXPECT_TRUE(ours.count({w, p})) << "'" << kWords[w] << "' LIKE '" << kPatterns[p].text << "' holds for PostgreSQL only";
  for (const auto &[w, p] : ours)
    EXPECT_TRUE(theirs.count({w, p})) << "'" << kWords[w] << "' ALIKE '" << kPatterns[p].text << "' holds here only";
}

}  // namespace
