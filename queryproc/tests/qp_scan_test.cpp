// The scanner: tokens and their texts, the lines it counts and the errors it reports.
#include <string>
#include <vector>

#include "queryproc/tests/qp_fixture.h"

namespace {

using qp_test::Errors;

// The two vectors run in parallel: lines[i] is the scanner's line number just after tokens[i] was
// read, the end token included.
struct Scanned {
  std::vector<std::string> tokens;  // "id text"
  std::vector<int> lines;
};

// Takes one text through start, tokens and end, keeping the token with id 0 as the last entry. The
// bound of 100 ends the loop even if the scanner never returns 0. Errors are not in the result:
// they gather in Errors(), which a caller clears between scans.
Scanned Scan(const std::string &text) {
  Scanned out;
  qp_scan_start(text.c_str());
  for (int i = 0; i < 100; ++i) {
    int id = qp_scan_token();
    out.tokens.push_back(std::to_string(id) + " " + qp_scan_current()->text);
    out.lines.push_back(qp_scan_line());
    if (id == 0) break;
  }
  qp_scan_end();
  return out;
}

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Errors().clear();
    qp_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(qp_test::CollectError));
  }
  void TearDown() override { qp_init_func(SQL_FUNC_ERROR, nullptr); }
};

// An error need not end the scan: ": x" reports the lone colon and still gives x as a word, and
// "1e100" gives the number 0 beside its message.
TEST_F(ScanTest, TokensAndErrors) {
  struct Case {
    std::string text;
    std::vector<std::string> tokens;
    std::vector<std::string> errors;
  } cases[] = {
      {"SELECT T.* From t", {"273 select", "319 t.*", "276 from", "315 t", "0 END-OF-FILE"}, {}},
      {"a.b.c :1 :Name", {"315 a.b.c", "314 :1", "314 :name", "0 END-OF-FILE"}, {}},
      {": x", {"315 x", "0 END-OF-FILE"}, {"Host variable expected after ':'"}},
      {"1e5 1.5E-2 .5 . 12", {"317 1e5", "317 1.5E-2", "317 .5", "315 .", "318 12", "0 END-OF-FILE"}, {}},
      {"1e", {"0 END-OF-FILE"}, {"Digit(s) expected in exponent"}},
      {"1e100", {"318 0", "0 END-OF-FILE"}, {"Exponent too large"}},
      {"'it''s' \"a\"\"b\"", {"316 it's", "316 a\"b", "0 END-OF-FILE"}, {}},
      {"a = 'abc", {"315 a", "284 =", "0 END-OF-FILE"}, {"Expected ' at end of string"}},
      {"a != b !x", {"315 a", "285 <>", "315 b", "315 x", "0 END-OF-FILE"}, {"Syntax error: 'x' not expected"}},
      {"# a #>= #< <> <= >=", {"315 a", "296 #>=", "298 #<", "285 <>", "299 <=", "295 >=", "0 END-OF-FILE"}, {}},
      {"? | a comment\nb", {"315 ?", "315 b", "0 END-OF-FILE"}, {}},
      {"date.to.num DATE.NUM current_date", {"311 date.to.num", "310 date.num", "321 current_date", "0 END-OF-FILE"}, {}},
  };
  for (const Case &c : cases) {
    Errors().clear();
    EXPECT_EQ(Scan(c.text).tokens, c.tokens) << c.text;
    EXPECT_EQ(Errors(), c.errors) << c.text;
  }
}

TEST_F(ScanTest, ContinuationMarkDoesNotCountALine) {
  Scanned s = Scan("a\n^b\nc");
  ASSERT_EQ(s.tokens, (std::vector<std::string>{"315 a", "315 b", "315 c", "0 END-OF-FILE"}));
  EXPECT_EQ(s.lines, (std::vector<int>{1, 1, 2, 2}));
}

// A word of the buffer's size is refused with a message, the one before it is kept whole.
TEST_F(ScanTest, LongWordsAreRefusedWithinTheBuffer) {
  std::string fits(QP_TOKEN_BUFFER - 1, 'w'), too_long(QP_TOKEN_BUFFER, 'w');
  Scanned s = Scan(fits + " " + too_long + " z");
  // The refused word leaves no token at all, and scanning resumes behind it with z.
  ASSERT_EQ(s.tokens.size(), 3u);
  EXPECT_EQ(s.tokens[0], "315 " + fits);
  EXPECT_EQ(s.tokens[1], "315 z");
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Token too long (more than 1023 characters)"}));
  Errors().clear();
  // A quoted string of that length is refused too, with a single message.
  Scan("'" + too_long + "'");
  EXPECT_EQ(Errors().size(), 1u);
}

// A lead byte 0x9B takes three bytes after it unseen, but never more than the text holds.
TEST_F(ScanTest, LeadByteNearTheEndStaysInsideTheText) {
  // The three bytes after 0x9B are quote, b, quote, so the closing quote is swallowed and the
  // string counts as unterminated.
  Scanned s = Scan("'a\x9b'b'");
  EXPECT_EQ(s.tokens, (std::vector<std::string>{"0 END-OF-FILE"}));
  EXPECT_EQ(Errors(), (std::vector<std::string>{"Expected ' at end of string"}));
  Errors().clear();
  // Here the three bytes are 1, 2 and 3; the quote after them closes the string, and all of them
  // stay in its text.
  s = Scan(std::string("'a\x9b\x01\x02\x03' x"));
  EXPECT_EQ(s.tokens[0], std::string("316 a\x9b\x01\x02\x03"));
  EXPECT_EQ(s.tokens[1], "315 x");
}

}  // namespace
