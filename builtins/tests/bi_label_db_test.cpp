// The label code's database side: the mini SQL's put-value and its call-back swap, the VRC
// chains over derivation rows and the package VRC list over a package combination, the label
// searches over rows of ttadv140 as the range and exact statements give them, the text
// cleaning, and the statements parsed through the classic interface on fixture tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "base/al_user_int.h"
#include "builtins/bi_label_db.h"
#include "dbc/vdb_actions.h"
#include "dbc/tests/layer_fixture.h"
#include "queryproc/qp.h"
#include "queryproc/qp_iface.h"
#include "sql/sql_classic.h"

namespace {

using al_user_int::package_comb;
using al_user_int::package_comb_env;

// ---- put value --------------------------------------------------------------------------------------------
TEST(LabelMiniSql, PutValueIntoColumnVariables) {
  // The start value differs from what the first two stores expect, so a call that stores nothing
  // cannot pass.
  unsigned char byte = 0xEE;
  unsigned char big[4] = {};
  float f = 0;
  char texts[40][4];
  char small[3];
  // Each descriptor gives the address, the size of one element, the number of elements, the column
  // name and a type code. In these calls 1 goes with a byte, 2 with a 2-byte and 3 with a 4-byte
  // integer, 4 with a float, 5 with a double and 6 with text.
  ColumnVariable vb{&byte, 1, 1, "ttadv111.tdep", 1}, vl{big, 4, 1, "ttadv002.dumm", 3}, vf{&f, 4, 1, "t.f", 4},
      va{texts, 4, 40, "ttadv111.tver", 6}, vs{small, 3, 1, "t.s", 6};
  // Both integers are laid out with the highest byte first: 0x0000012A is 298, whose lowest byte
  // is 0x2A, and 0xFFF0 is -16 as a signed short.
  const unsigned char long_be[4] = {0x00, 0x01, 0x02, 0x2A}, short_be[2] = {0xFF, 0xF0};
  double d = 2.5;
  // A long's lowest byte in a 1-byte variable, as the engine's 4-byte form and as the column's.
  al_sql_put_value(&vb, long_be, 3, 4, nullptr);
  EXPECT_EQ(byte, 0x2A);
  al_sql_put_value(&vb, "\x07", 1, 1, nullptr);
  EXPECT_EQ(byte, 7);
  // Widening a short keeps its sign: -16 in two bytes becomes FF FF FF F0, still highest byte
  // first. Filling with zeros would give 65520.
  al_sql_put_value(&vl, short_be, 2, 2, nullptr);
  EXPECT_EQ(std::vector<unsigned char>(big, big + 4), (std::vector<unsigned char>{0xFF, 0xFF, 0xFF, 0xF0}));
  al_sql_put_value(&vf, &d, 5, 8, nullptr);
  EXPECT_EQ(f, 2.5f);
  // A text array in one step; a text never past the variable.
  std::string all;
  // Builds "v100" to "v139", 40 texts of exactly 4 characters, so the 160 characters match the
  // array with no terminators between elements.
  for (int i = 0; i < 40; i++) all += "v" + std::to_string(100 + i).substr(0, 3);
  al_sql_put_value(&va, all.data(), 6, int32_t(all.size()), nullptr);
  EXPECT_EQ(std::string(&texts[0][0], 160), all);
  std::memset(small, '-', sizeof small);
  char guard[8];
  std::memset(guard, 'G', sizeof guard);
  // Eight characters meet a 3-character variable: "abc" is stored, without a terminator, which is
  // why the check reads exactly three characters.
  al_sql_put_value(&vs, "abcdefgh", 6, 8, nullptr);
  EXPECT_EQ(std::string(small, 3), "abc");
  // Other forms store nothing; no descriptor does nothing.
  byte = 9;
  // Three calls that must leave the 9 alone: a double for a byte variable, a value with type code
  // 0, and a null descriptor.
  al_sql_put_value(&vb, &d, 5, 8, nullptr);
  al_sql_put_value(&vb, long_be, 0, 4, nullptr);
  al_sql_put_value(nullptr, long_be, 3, 4, nullptr);
  EXPECT_EQ(byte, 9);
}

// Does nothing when called; only its address matters, as a call-back that can be recognised after
// the swap is undone.
void marker_put(void *, const void *, int, int32_t, const int32_t *) {}

TEST(LabelMiniSql, EnterWhileNestedSwapsNothing) {
  sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<QpFunction>(marker_put));
  // sql_init_func returns the call-back it replaces, so the current one can only be read by
  // installing null for a moment and then putting the old one back.
  auto current = [] {
    QpFunction f = sql_init_func(SQL_PUT_EXTVAR, nullptr);
    sql_init_func(SQL_PUT_EXTVAR, f);
    return reinterpret_cast<void *>(f);
  };
  al_sql_enter();
  EXPECT_EQ(al_sql_depth(), 1);
  EXPECT_EQ(current(), reinterpret_cast<void *>(al_sql_put_value));
  // The second enter only raises the depth. If it saved the installed call-back again, it would
  // save al_sql_put_value itself, and the last leave could no longer bring marker_put back.
  al_sql_enter();
  EXPECT_EQ(al_sql_depth(), 2);
  al_sql_leave();
  EXPECT_EQ(current(), reinterpret_cast<void *>(al_sql_put_value));
  al_sql_leave();
  EXPECT_EQ(al_sql_depth(), 0);
  EXPECT_EQ(current(), reinterpret_cast<void *>(marker_put));
  // Takes the marker out again, since the call-back is process-wide state that would otherwise
  // reach later tests.
  sql_init_func(SQL_PUT_EXTVAR, nullptr);
  vrc_reset();
}

// ---- VRC chains --------------------------------------------------------------------------------------------
std::map<std::string, std::vector<std::string>> &Derivations() {
  // Keys and list entries share one form: 4 characters of version, 2 of release and 4 of customer,
  // padded with blanks. A list starts with the VRC itself and goes on with its ancestors, nearest
  // first.
  static std::map<std::string, std::vector<std::string>> d;  // VRC (10 characters) to its list
  return d;
}
int queries = 0;
bool Derive(const char *, const char *v, const char *r, const char *c, VrcDerivation *out) {
  // Counted before the lookup, so a query that finds no row counts as well.
  queries++;
  auto it = Derivations().find(std::string(v, 4) + std::string(r, 2) + std::string(c, 4));
  if (it == Derivations().end()) return false;
  // Blanks fill the entries the list does not reach. This has to come before tdep is set, because
  // it overwrites that field too.
  std::memset(out, ' ', sizeof *out);
  // Copying stops at the size of the arrays while tdep still reports the list's own count, up to
  // 255. A list of 60 therefore gives a tdep of 60, and the reader has to limit it.
  size_t n = std::min<size_t>(it->second.size(), VRC_MAX_DEPTH);
  out->tdep = uint8_t(it->second.size() > 255 ? 255 : it->second.size());
  for (size_t i = 0; i < n; i++) {
    std::memcpy(out->tver[i], it->second[i].data(), 4);
    std::memcpy(out->trel[i], it->second[i].data() + 4, 2);
    std::memcpy(out->tcus[i], it->second[i].data() + 6, 4);
  }
  return true;
}
// One row per package: package code, version, release, customer, with the last three padded to 4,
// 2 and 4 characters.
std::vector<std::vector<std::string>> combination_rows;
bool combination_ok = true;
// Hands over the rows even when it reports failure; a test that wants none clears them itself.
bool Combination(const char *, std::vector<std::vector<std::string>> *rows) {
  *rows = combination_rows;
  return combination_ok;
}
// Gives the installation's own VRC, used where the package combination supplies no entry.
bool Current(std::string *v, std::string *r, std::string *c) {
  *v = "B40 ", *r = "c ", *c = "c4  ";
  return true;
}

// Replaces the three query hooks with the functions above, so the chain code runs without a
// database. The hooks and the chains built from them are global, hence the reset both before and
// after each test.
class Vrc : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = vrc_queries;
    vrc_queries = VrcQueries{Derive, Combination, Current};
    vrc_reset();
    Derivations().clear();
    queries = 0;
  }
  void TearDown() override {
    vrc_queries = saved_;
    vrc_reset();
    package_comb_env = false;
  }
  // Walks from a node up to its last ancestor and writes each as text/depth. Depth counts the
  // nodes from there to the end, so it falls to 1 at the oldest: "B40 c c4/3", "B40 c/2", "B40
  // b/1".
  static std::vector<std::string> Chain(VrcNode *n) {
    std::vector<std::string> out;
    for (; n; n = n->parent) out.push_back(vrc_text(n) + "/" + std::to_string(n->depth));
    return out;
  }
  VrcQueries saved_;
};

TEST_F(Vrc, ChainsSharingAnAncestorEndAtOneNode) {
  Derivations()["B40 c c4  "] = {"B40 c c4  ", "B40 c     ", "B40 b     "};
  Derivations()["B40 c c5  "] = {"B40 c c5  ", "B40 c     ", "B40 b     "};
  VrcPackage *p = vrc_package_entry("tt");
  VrcNode *a = vrc_chain(p, "B40 ", "c ", "c4  ");
  VrcNode *b = vrc_chain(p, "B40 ", "c ", "c5  ");
  EXPECT_EQ(Chain(a), (std::vector<std::string>{"B40 c c4/3", "B40 c/2", "B40 b/1"}));
  EXPECT_EQ(Chain(b), (std::vector<std::string>{"B40 c c5/3", "B40 c/2", "B40 b/1"}));
  // Compares addresses, not texts: both chains must run into the very same "B40 c" node.
  EXPECT_EQ(a->parent, b->parent);
  // The first chain makes three nodes and the second adds only its own "B40 c c5", giving 4
  // instead of 6.
  EXPECT_EQ(p->nodes.size(), 4u);
  // Known VRCs are not asked again.
  EXPECT_EQ(vrc_chain(p, "B40 ", "c ", "    "), a->parent);  // an ancestor is known by itself
  int asked = queries;
  EXPECT_EQ(vrc_chain(p, "B40 ", "c ", "c4  "), a);
  EXPECT_EQ(queries, asked);
  // The node just looked up stands at the back of the vector, although the c5 node was built after
  // it.
  EXPECT_EQ(p->nodes.back(), a);
}

TEST_F(Vrc, OneNodeChains) {
  Derivations()["7   1     "] = {"7   1     "};
  std::vector<std::string> many;
  // Entries run from "X10001    " to "X15901    ", each 10 characters long, so Derive can cut them
  // at fixed offsets.
  for (int i = 0; i < 60; i++) many.push_back("X" + std::to_string(100 + i) + "01    ");
  Derivations()["X10001    "] = many;  // a damaged row: more entries than the arrays hold
  VrcPackage *p = vrc_package_entry("tl");
  EXPECT_EQ(Chain(vrc_chain(p, "7   ", "1 ", "    ")), (std::vector<std::string>{"7   1/1"}));
  // Without a derivation row the VRC still gets a node of its own with depth 1, not a null chain.
  EXPECT_EQ(Chain(vrc_chain(p, "9   ", "9 ", "    ")), (std::vector<std::string>{"9   9/1"}));  // no row
  EXPECT_EQ(Chain(vrc_chain(p, "X100", "01", "    ")).size(), size_t(VRC_MAX_DEPTH));
}

TEST_F(Vrc, VrcTexts) {
  // The three parts are padded with blanks and have no terminators, so the text must come from
  // their fixed widths: "B40 ", "c " and "c4  " are joined and the trailing blanks dropped.
  VrcNode n{nullptr, 1, {'B', '4', '0', ' '}, {'c', ' '}, {'c', '4', ' ', ' '}};
  EXPECT_EQ(vrc_text(&n), "B40 c c4");
  std::memcpy(n.customer, "    ", 4);
  EXPECT_EQ(vrc_text(&n), "B40 c");
}

TEST_F(Vrc, APackageCombinationWithoutTlGainsItFromTheInstallation) {
  Derivations()["B40 c c4  "] = {"B40 c c4  ", "B40 c     "};
  Derivations()["6.1 a     "] = {"6.1 a     ", "6.0 a     "};
  // The combination names tt and xx but not tl, and Derive ignores the package, so both get the
  // 6.1 a chain while tl has to come from Current.
  combination_rows = {{"tt", "6.1 ", "a ", "    "}, {"xx", "6.1 ", "a ", "    "}};
  combination_ok = true;
  package_comb_env = true;
  std::snprintf(package_comb, sizeof package_comb, "%s", "comb0001");
  const char *tt = package_vrc_text("tt");
  // Stops the test here on null, since the string comparison below needs a real text.
  ASSERT_TRUE(tt);
  // The list joins the chain's texts with colons, the package's own VRC first and its ancestors
  // after it.
  EXPECT_STREQ(tt, "6.1 a:6.0 a");
  ASSERT_TRUE(package_vrc_text("tl"));
  EXPECT_STREQ(package_vrc_text("tl"), "B40 c c4:B40 c");
  EXPECT_STREQ(package_vrc_text("xx"), "6.1 a:6.0 a");
  // A package that is neither in the combination nor added from the installation has no list, and
  // null says so.
  EXPECT_EQ(package_vrc_text("zz"), nullptr);
}

TEST_F(Vrc, AFailedCombinationQueryLeavesTheInstallationsEntries) {
  combination_rows.clear();
  combination_ok = false;
  package_comb_env = true;
  // No derivations are set in this test, so the installation's VRC forms a chain of one and the
  // list has no colon.
  EXPECT_STREQ(package_vrc_text("tt"), "B40 c c4");
  EXPECT_STREQ(package_vrc_text("tl"), "B40 c c4");
}

// ---- label searches ------------------------------------------------------------------------------------------
const std::vector<LabelVrc> kChain = {{"B40 ", "c ", "c4  "}, {"B40 ", "c ", "    "}};
// The customer flag picks which VRC of kChain the row belongs to: the first, c4, or its parent
// with a blank customer. The default expi of 2 marks a row the searches may use; the cases with 0
// and 1 expect it to be refused.
LabelRow R(int h, int l, const char *text, bool customer = false, int expi = 2) {
  return {h, l, "B40 ", "c ", customer ? "c4  " : "    ", text, expi};
}

// The rows as the range statements give them: within the bounds, by (height, length) in the
// statement's direction, rows of one variant in the order given.
std::function<LabelRows(int, int, int, int, int)> Source(std::vector<LabelRow> rows, std::vector<std::string> *rounds) {
  // The rows are copied into the closure, but rounds is kept as a pointer, so the caller's vector
  // must outlive the source.
  return [rows, rounds](int kind, int minh, int minl, int maxh, int maxl) -> LabelRows {
    std::vector<LabelRow> out;
    for (const LabelRow &r : rows)
      if (r.lhgt >= minh && r.lhgt <= maxh && r.leng >= minl && r.leng <= maxl) out.push_back(r);
    // The sort has to be stable: rows of equal height and length keep the order of the case, which
    // is what lets the cases put a standard row before or after the customer row.
    std::stable_sort(out.begin(), out.end(), [kind](const LabelRow &a, const LabelRow &b) {
      // Kind 0 gives the largest first, so of lengths 10 and 20 the 20 comes first; other kinds
      // give the smallest first.
      return kind ? std::tie(a.lhgt, a.leng) < std::tie(b.lhgt, b.leng) : std::tie(b.lhgt, b.leng) < std::tie(a.lhgt, a.leng);
    });
    rounds->push_back(std::to_string(minh) + "-" + std::to_string(maxh) + "/" + std::to_string(minl) + "-" +
                      std::to_string(maxl));
    // The position is shared through a pointer, so copies of the returned function go on from the
    // same row.
    auto at = std::make_shared<size_t>(0);
    return [out, at](LabelRow *row) {
      if (*at >= out.size()) return false;
      *row = out[(*at)++];
      return true;
    };
  };
}

TEST(LabelSearch, BySizeCases) {
  struct Case {
    const char *what;
    std::vector<LabelRow> rows;
    int H, L, flags;
    bool found;
    int height, length;
    const char *text;
    size_t rounds;
  } cases[] = {
      {"round A takes the widest that fits", {R(1, 20, "twenty"), R(1, 30, "thirty")}, 1, 25, 0, true, 1, 20, "twenty", 1},
      {"too long without bit 0", {R(1, 40, "forty")}, 1, 25, 0, false, 0, 0, "", 1},
      {"round B with bit 0", {R(1, 40, "forty")}, 1, 25, LABEL_LONGER, true, 1, 40, "forty", 2},
      {"round C with bit 1 stops at height 3", {R(2, 20, "two%lines"), R(3, 20, "three%lines%here")}, 1, 25,
       LABEL_HIGHER, true, 2, 20, "two\nlines", 2},
      {"the customer row beats the standard one", {R(1, 20, "customer", true), R(1, 20, "standard")}, 1, 25, 0, true,
       1, 20, "customer", 1},
      {"a standard row first does not keep its place", {R(1, 20, "standard"), R(1, 20, "customer", true)}, 1, 25, 0,
       true, 1, 20, "customer", 1},
      {"an expired own row hides the parent's", {R(1, 20, "mine", true, 1), R(1, 20, "standard")}, 1, 25, 0, false, 0,
       0, "", 1},
      {"a row of another VRC is not used", {{1, 20, "B39 ", "c ", "    ", "other", 2}}, 1, 25, 0, false, 0, 0, "", 1},
      {"round D with both bits", {R(2, 40, "both")}, 1, 25, LABEL_LONGER | LABEL_HIGHER, true, 2, 40, "both", 4},
  };
  // The round count shows how far each search went: one query when no flag widens it, two when one
  // flag does, and four for a label that is both too long and too high.
  for (const Case &c : cases) {
    std::vector<std::string> rounds;
    LabelBest best;
    EXPECT_EQ(label_search_by_size(kChain, c.H, c.L, c.flags, Source(c.rows, &rounds), &best), c.found) << c.what;
    EXPECT_EQ(rounds.size(), c.rounds) << c.what;
    // On a failed search the expected height, length and text are only fillers and are not
    // compared.
    if (c.found) {
      EXPECT_EQ(best.height, c.height) << c.what;
      EXPECT_EQ(best.length, c.length) << c.what;
      EXPECT_EQ(best.text, c.text) << c.what;
    }
  }
}

TEST(LabelSearch, Exact) {
  // Delivers the rows as given, without filter or sort, so the search itself has to check length,
  // VRC and expiry.
  auto rows = [](std::vector<LabelRow> v) {
    auto at = std::make_shared<size_t>(0);
    return LabelRows([v, at](LabelRow *row) {
      if (*at >= v.size()) return false;
      *row = v[(*at)++];
      return true;
    });
  };
  LabelBest best;
  // The customer row wins although it comes second, so the search cannot stop at the first row
  // that fits.
  EXPECT_TRUE(label_search_exact(kChain, 1, 25, 0, rows({R(1, 10, "std"), R(1, 12, "cus", true)}), &best));
  EXPECT_EQ(best.text, "cus");
  EXPECT_FALSE(label_search_exact(kChain, 1, 25, 0, rows({R(1, 40, "long")}), &best));
  EXPECT_TRUE(label_search_exact(kChain, 1, 25, LABEL_LONGER, rows({R(1, 40, "long")}), &best));
  // The expired customer row hides the standard one, although that row is valid and fits.
  EXPECT_FALSE(label_search_exact(kChain, 1, 25, 0, rows({R(1, 10, "old", true, 0), R(1, 10, "std")}), &best));
}

TEST(LabelSearch, TextCleaning) {
  // A single percent sign becomes a line break, a doubled one a literal percent sign, and trailing
  // blanks go.
  EXPECT_EQ(label_text_clean("first%second%%   "), "first\nsecond%");
  // Pairs are taken from the left: the first two signs give "%", and the one left over gives the
  // line break.
  EXPECT_EQ(label_text_clean("%%%"), "%\n");
  EXPECT_EQ(label_text_clean("plain"), "plain");
}

TEST(LabelSearch, StoreWholeAndOneLine) {
  char texts[10];
  int32_t heights[1] = {}, lengths[1] = {}, flags[1] = {0};
  LabelRequest r;
  r.count = 1, r.out_length = 10, r.texts = texts, r.heights = heights, r.lengths = lengths, r.label_flags = flags;
  LabelBest best{"one\ntwo", 2, 3, 3};
  // With flags 0 the whole text is stored: 7 characters, line break included, then 3 blanks up to
  // out_length, with no terminator.
  label_store(r, 0, best);
  EXPECT_EQ(std::string(texts, 10), std::string("one\ntwo   "));
  EXPECT_EQ(heights[0], 2);
  EXPECT_EQ(lengths[0], 3);
  flags[0] = 2 << 3;  // line 2
  label_store(r, 0, best);
  EXPECT_EQ(std::string(texts, 10), "two       ");
  EXPECT_EQ(heights[0], 1);
  EXPECT_EQ(lengths[0], 3);
}

// ---- the statements on fixture tables ---------------------------------------------------------------------
const char kLabelDict[] =
    "domain ttlan s clen=1\n"
    "domain ttpac s clen=2\n"
    "domain ttbyt b\n"
    "domain ttlab s clen=17\n"
    "domain ttver s clen=4\n"
    "domain ttrel s clen=2\n"
    "domain ttcus s clen=4\n"
    "domain ttdsc s clen=280\n"
    "domain ttpcc s clen=8\n"
    "domain ttnum l\n"
    "table ttadv140\n"
    "  column clan domain=ttlan\n  column cpac domain=ttpac\n  column zc_cont domain=ttbyt\n"
    "  column clab domain=ttlab\n  column lhgt domain=ttbyt\n  column leng domain=ttbyt\n"
    "  column vers domain=ttver\n  column rele domain=ttrel\n  column cust domain=ttcus\n"
    "  column desc domain=ttdsc\n  column expi domain=ttbyt\n"
    "  column Refcntd domain=ttnum\n  column Refcntu domain=ttnum\n"
    "  key 1 parts=clan,cpac,zc_cont,clab,lhgt,leng,vers,rele,cust\n"
    "  key 4 parts=clan,cpac,zc_cont,clab,lhgt,leng dup\n"
    "table ttadv111\n"
    "  column cpac domain=ttpac\n  column vers domain=ttver\n  column rele domain=ttrel\n"
    "  column cust domain=ttcus\n  column tdep domain=ttbyt\n  column tver domain=ttver depth=40\n"
    "  column trel domain=ttrel depth=40\n  column tcus domain=ttcus depth=40\n"
    "  column Refcntd domain=ttnum\n  column Refcntu domain=ttnum\n"
    "  key 1 parts=cpac,vers,rele,cust\n"
    "table ttaad121\n"
    "  column pacc domain=ttpcc\n  column cpac domain=ttpac\n  column vers domain=ttver\n"
    "  column rele domain=ttrel\n  column cust domain=ttcus\n"
    "  column Refcntd domain=ttnum\n  column Refcntu domain=ttnum\n"
    "  key 1 parts=pacc,cpac\n"
    "table ttadv002\n"
    "  column vers domain=ttver\n  column rele domain=ttrel\n  column cust domain=ttcus\n"
    "  column Refcntd domain=ttnum\n  column Refcntu domain=ttnum\n"
    "  key 1 parts=vers\n";

class LabelStatements : public layer_test::LayerTest {
 protected:
  void SetUp() override {
    LayerTest::SetUp();
    dd_test::Describe(kLabelDict);
    Tabledef("*::sqlite\n");
    queryproc_install_services();  // the views' messages, as the shell's wiring installs them
    ASSERT_EQ(vdb_logon("tester"), 0);
  }
  // Undoes the set-up in reverse: the VRC data goes first, then the logon, and the layer beneath
  // comes last.
  void TearDown() override {
    vrc_reset();
    vdb_logoff();
    LayerTest::TearDown();
  }
};

TEST_F(LabelStatements, ParseInOlderProcessorMode) {
  al_sql_enter();
  ASSERT_GT(al_sql_session(), 0);
  // EXPECT rather than ASSERT inside the loop lets one statement fail and still parses the others;
  // the text is printed to tell which it was.
  for (const std::string &text : {std::string(kLabelExactText), label_range_text(false), label_range_text(true),
                                  std::string(kVrcDerivationText), std::string(kVrcCombinationText),
                                  std::string(kVrcCurrentText)}) {
    // The parser gets a writable copy with its own terminator, not the constant text.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    SqlClassicId h = sql_parse(buffer.data(), al_sql_session(), AL_SQL_PARSE_FLAGS);
    EXPECT_GT(h, 0) << text;
    if (h) sql_close(h);
  }
  al_sql_leave();
}

// The names the label code binds are the statements' own.
TEST_F(LabelStatements, TargetsAndInputsBindByName) {
  al_sql_enter();
  std::string text = label_range_text(true);
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  SqlClassicId h = sql_parse(buffer.data(), al_sql_session(), AL_SQL_PARSE_FLAGS);
  ASSERT_GT(h, 0);
  // One buffer serves all the targets because the statement is only bound here and never executed.
  // It has the 280 characters of desc, the widest column.
  char scratch[280];
  ColumnVariable v{scratch, sizeof scratch, 1, "ttadv140.desc", 6};
  for (const char *name : {"clan", "cpac", "cont", "clab", "lhgt", "leng", "vers", "rele", "cust", "desc", "expi"})
    EXPECT_EQ(sql_select_bind(h, name, &v), 0) << name;
  int32_t n = 1;
  // Text inputs are bound with their actual length, so "title" passes 5 and not the 17 characters
  // of the clab column.
  EXPECT_EQ(sql_bind_input("e", h, "clan", 6, 1), 0);
  EXPECT_EQ(sql_bind_input("tt", h, "cpac", 6, 2), 0);
  EXPECT_EQ(sql_bind_input("title", h, "clab", 6, 5), 0);
  for (const char *name : {"cont", "minh", "minl", "maxh", "maxl"}) EXPECT_EQ(sql_bind_input(&n, h, name, 3, 4), 0) << name;
  sql_close(h);
  al_sql_leave();
}

// The session's reads run in transactions of the drivers; the last leave ends them, so another
// session may write at once (SQLite's write lock), before and after the label tables exist.
TEST_F(LabelStatements, AQueryLeavesNoTransactionOpen) {
  VrcDerivation d{};
  EXPECT_FALSE(vrc_derivation_query("sa", "B40 ", "c ", "    ", &d));  // no table yet
  // The depth must return to 0 even when the query fails for want of the table; otherwise its
  // reads would still be open below.
  EXPECT_EQ(al_sql_depth(), 0);
  int32_t other = vdb_start_session("other");
  ASSERT_GT(other, 0);
  vdb_table *h = nullptr;
  ASSERT_EQ(vdb_open(nullptr, &h, "ttadv111", 0, 0, other), 0);
  int32_t none = 0;
  EXPECT_EQ(vdb_table_action(&none, 0, h, TBL_CREATE_TABLE), 0) << vdb_errno;
  // Creating the table and committing it needs the write lock, so this fails if the query before
  // left a transaction open.
  ASSERT_EQ(vdb_transaction_action(TRANS_COMMIT, other), 0) << vdb_errno;
  EXPECT_FALSE(vrc_derivation_query("sa", "B40 ", "c ", "    ", &d));  // an empty table
  unsigned char *row = vdb_row_buffer(h, 0);
  ASSERT_TRUE(row);
  // The insert repeats the check after a query that did reach an existing table, where a read
  // transaction left open would block the other session's write or commit.
  EXPECT_EQ(vdb_row_action(h, 0, 0, DB_INSERT), 0) << vdb_errno;
  EXPECT_EQ(vdb_transaction_action(TRANS_COMMIT, other), 0) << vdb_errno;
  vdb_close(h);
}

}  // namespace
