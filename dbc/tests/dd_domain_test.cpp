// Package domains and enumerations: the dumps and their keywords, CLEN and range messages,
// enumeration lines, sets, constants, a user's text, and the key and route questions.
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

#include "base/al_datalang.h"
#include "base/al_expr.h"
#include "base/services.h"
#include "dbc/dd.h"
#include "dbc/tests/dd_fixture.h"
#include "text/tss_locale.h"

namespace {

using dd_test::Describe;
using dd_test::DictTest;
using ntv_test::CapturedText;
using ntv_test::LogHolds;

std::string descr(const dd_domain *d, int32_t v, char lang = '1') {
  char buf[300] = "?";
  return get_enum_descr(d, v, buf, sizeof buf, lang) ? buf : "<none>";
}

TEST_F(DictTest, DumpKeywordsAndTexts) {
  // Each D line opens a domain and the keyword lines after it fill that domain. The line starting
  // with X ends the reading, so xylost behind it is never seen and four domains remain.
  dd_test::Objects()["dxy.pd"] =
      "D\n:NAME xycode\n:TYPE s\n:CLEN 6\n:CONV u\n:ADJU r\n:LECH ABC\n:ILCH xyz\n:OFMT %6s\n:IFMT %s\n"
      ":DMER bad code\n:PLEN 7\n:RNUM 3\n"
      "D\n:NAME xyamnt\n:TYPE d\n:DIGV 9\n:DIGA 2\n:DIVA 42\n"
      "D\n:NAME xyflag\n:TYPE B\n"
      "D\n:NAME xymb\n:TYPE m\n:CLEN 12\n"
      "X stops the reading\nD\n:NAME xylost\n:TYPE l\n";
  dd_package_domains *p = load_package_domains("xy");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p->count, 4);
  // Entries hold the name without its package code: xyamnt is stored as "amnt" and sorts before
  // "code", "flag" and "mb".
  EXPECT_STREQ(p->domains[0].name, "amnt");  // sorted by name
  const dd_domain *c = find_domain_load("xycode");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->type, DD_STRING);
  EXPECT_EQ(c->clen, 6);
  EXPECT_EQ(c->word.convert, 'u');
  EXPECT_EQ(c->adjust, 'r');
  EXPECT_EQ(c->plen, 7);
  EXPECT_EQ(c->number, 3);
  const char *t[5];
  // The five texts come out in a fixed order: LECH, ILCH, OFMT, IFMT and DMER, whatever their
  // order in the dump.
  get_domain_texts(c, &t[0], &t[1], &t[2], &t[3], &t[4]);
  EXPECT_STREQ(t[0], "ABC");
  EXPECT_STREQ(t[1], "xyz");
  EXPECT_STREQ(t[2], "%6s");
  EXPECT_STREQ(t[3], "%s");
  EXPECT_STREQ(t[4], "bad code");
  const dd_domain *a = find_domain_loaded("xyamnt");
  EXPECT_EQ(a->digv, 9);
  EXPECT_EQ(a->diga, 2);
  EXPECT_EQ(a->word.value, 42);
  // The dump has no CLEN line for this domain, so the length 8 comes with type d.
  EXPECT_EQ(a->clen, 8);
  // Without an ADJU line the adjustment is 1 here.
  EXPECT_EQ(find_domain_load("xyflag")->adjust, 1);
  EXPECT_EQ(find_domain_load("xymb")->clen, 12);
  EXPECT_EQ(find_domain_load("xylost"), nullptr);
  EXPECT_EQ(find_domain_load("xynone"), nullptr);
  char full[16];
  // Puts the package code back in front of the stored name, in the caller's buffer.
  EXPECT_STREQ(domain_full_name(full, c), "xycode");
  EXPECT_EQ(dd_test::Asked().back(), "{nofdlog}F_VRDD:dxy.pd");
}

// A failed load is remembered for the package, so the second call returns null without asking the
// reader again; Asked() therefore holds one request after two calls.
TEST_F(DictTest, MissingDumpIsRecordedOnce) {
  EXPECT_EQ(load_package_domains("zz"), nullptr);
  EXPECT_EQ(load_package_domains("zz"), nullptr);
  EXPECT_EQ(dd_test::Asked().size(), 1u);
  // One letter is no package code.
  EXPECT_EQ(load_package_domains("z"), nullptr);
  EXPECT_EQ(find_domain_load("zzany"), nullptr);
  // The ".pd.new" dump in new-dictionary mode.
  dd_test::Objects()["dzz.pd.new"] = "D\n:NAME zzany\n:TYPE l\n";
  // The mode change makes the dictionary look again in spite of the recorded failure, now under
  // the ".new" name.
  set_dd_mode(3);
  EXPECT_NE(find_domain_load("zzany"), nullptr);
  EXPECT_EQ(dd_test::Asked().back(), "{nofdlog}F_VRDD:dzz.pd.new");
  set_dd_mode(1);
  // Only the ".new" object exists, so back in mode 1 the domain is missing again; what mode 3
  // loaded is not carried over.
  EXPECT_EQ(find_domain_load("zzany"), nullptr);
}

TEST_F(DictTest, ClenAndRangeMessages) {
  // The first domain has a length of zero and the second a range whose quote and bracket are never
  // closed. Each draws its own message.
  dd_test::Objects()["dxy.pd"] = "D\n:NAME xyzero\n:TYPE s\n:CLEN 0\nD\n:NAME xyrang\n:TYPE s\n:CLEN 4\n:RANG $$ in \"[ab\"\n";
  // A value set beforehand shows that reporting a bad range leaves the caller's error number as it
  // was.
  vdb_errno = 7;
  load_package_domains("xy");
  EXPECT_TRUE(LogHolds("WARNING: invalid string len for xyzero (CLEN): 0")) << CapturedText();
  EXPECT_TRUE(LogHolds("domain: xyrang, range expression: $$ in \"[ab\", error")) << CapturedText();
  EXPECT_EQ(vdb_errno, 7);  // restored after the message
  EXPECT_NE(find_domain_load("xyzero"), nullptr);  // both domains are kept
  EXPECT_NE(find_domain_load("xyrang"), nullptr);
}

// In UTF-T store mode a multibyte domain must hold PLEN characters of (n + 1) x 4 bytes each.
TEST_F(DictTest, ClenOfMultibyteDomainsInUtftMode) {
  // PLEN 3 needs 3 x (0 + 1) x 4 = 12 bytes, so a CLEN of 11 is one too few and 12 just fits. The
  // two domains give PLEN and CLEN in opposite order, so the check cannot depend on which line
  // comes first.
  const char *dump = "D\n:NAME %sshort\n:TYPE m\n:PLEN 3\n:CLEN 11\nD\n:NAME %sfits\n:TYPE m\n:CLEN 12\n:PLEN 3\n";
  char text[200];
  std::snprintf(text, sizeof text, dump, "xy", "xy");
  dd_test::Objects()["dxy.pd"] = text;
  std::snprintf(text, sizeof text, dump, "xz", "xz");
  dd_test::Objects()["dxz.pd"] = text;
  // The store mode is global and is consulted while a dump loads. Two packages with the same
  // domains let one load in each mode, and the old mode is put back before the checks.
  int saved = TSSset_store_mode(1);
  load_package_domains("xz");
  TSSset_store_mode(2);  // no tss_mbstore file: n is 0, four bytes a character
  load_package_domains("xy");
  TSSset_store_mode(saved);
  EXPECT_TRUE(LogHolds("WARNING: invalid string len for xyshort (CLEN): 11")) << CapturedText();
  EXPECT_FALSE(LogHolds("for xyfits")) << CapturedText();
  EXPECT_FALSE(LogHolds("for xzshort")) << CapturedText();  // single-byte store: no check
  EXPECT_NE(find_domain_load("xyshort"), nullptr);          // kept all the same
}

TEST_F(DictTest, EnumerationLines) {
  const std::string ext = "\x9B\x41\x42\x43";  // one extended character
  // An enumeration line is a three-digit value, the keyword, then one description per language,
  // parted by "~". The digits after the "e" of the type name the languages, here 1 and 2. Trailing
  // blanks are dropped, and a backslash makes a following "~" or backslash part of the text.
  dd_test::Objects()["dxy.pd"] = "D\n:NAME xykind\n:TYPE e12\n:BENU 4\n"
                                 ":001open  ~Open  ~Offen\n"
                                 ":002a\\~b\\\\c~Tilde \\~ and \\\\~Zwei\n"
                                 ":003abcdefghijklm" + ext + "~x" + ext + "y~\n"
                                 ":004long" + std::string(20, 'k') + "~" + std::string(300, 'd') + "\n"
                                 "D\n:NAME xyshort\n:TYPE e1\n:BENU 3\n:001one~One\n";
  ASSERT_NE(load_package_domains("xy"), nullptr);
  const dd_domain *d = find_domain_load("xykind");
  ASSERT_NE(d, nullptr);
  dd_enum *e1 = get_enum_def(d, '1'), *e2 = get_enum_def(d, '2');
  ASSERT_TRUE(e1 && e2);
  EXPECT_EQ(e1->count, 4);
  EXPECT_STREQ(e1->entries[0].keyword, "open");
  EXPECT_STREQ(e1->entries[0].descr, "Open");
  EXPECT_STREQ(e2->entries[0].descr, "Offen");
  // EXPECT_EQ on two char pointers compares addresses, so this proves that the languages share one
  // string and not merely equal texts.
  EXPECT_EQ(e1->entries[0].keyword, e2->entries[0].keyword);  // one keyword for every language
  EXPECT_STREQ(e1->entries[1].keyword, "a~b\\c");
  EXPECT_STREQ(e1->entries[1].descr, "Tilde ~ and \\");
  // Thirteen letters and four bytes would make 17. The whole character is dropped, since cutting
  // at 16 would leave part of it behind.
  EXPECT_STREQ(e1->entries[2].keyword, "abcdefghijklm");  // the character would pass 16 bytes
  EXPECT_EQ(std::string(e1->entries[2].descr), "x" + ext + "y");
  // "long" and twenty letters make 24 bytes, cut to 16; the description of 300 is cut to 256.
  EXPECT_EQ(std::strlen(e1->entries[3].keyword), 16u);
  EXPECT_EQ(std::strlen(e1->entries[3].descr), 256u);
  // The recorded maximum is 255 although the longest description kept has 256 bytes.
  EXPECT_EQ(e1->max_descr, 255);
  // An empty description is an empty string, not a null pointer.
  EXPECT_STREQ(e2->entries[2].descr, "");
  EXPECT_EQ(get_enum_def(d, '3'), nullptr);
  EXPECT_TRUE(LogHolds("Language 3 error in domain 'xykind'")) << CapturedText();
  // Fewer lines than the count: what is there is kept.
  EXPECT_EQ(get_enum_def(find_domain_load("xyshort"), '1')->count, 1);
  EXPECT_EQ(descr(d, 2, '2'), "Zwei");
  EXPECT_EQ(descr(d, 9), "<none>");
  EXPECT_EQ(get_enum_value(d, "open"), 1);
  // An unknown keyword gives 0, so a caller cannot tell it from an entry whose value is 0.
  EXPECT_EQ(get_enum_value(d, "shut"), 0);
  int32_t lo = 0, hi = 0;
  get_enum_range(d, &lo, &hi);
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 4);
}

TEST_F(DictTest, SetsAndOrder) {
  Describe(R"(domain xyset p langs=1
  enum 1 red "Red"
  enum 2 green "Green"
  enum 3 blue "Blue"
domain xymess e langs=1
  enum 5 five "Five"
  enum 2 two "Two"
  enum 9 nine "Nine"
  enum 1 one "One")");
  const dd_domain *s = find_domain_load("xyset");
  ASSERT_NE(s, nullptr);
  // In a set the entry number is a bit position: entry 3 stands for 1 << 2 = 4.
  EXPECT_EQ(get_enum_value(s, "blue"), 4);
  EXPECT_EQ(descr(s, 1 | 4), "Red/Blue");
  // The empty set has a description, the empty text, and counts as found.
  EXPECT_EQ(descr(s, 0), "");
  EXPECT_EQ(descr(s, 8), "<none>");  // a bit no entry defines
  // With no buffer the call only answers whether the value has a description.
  EXPECT_EQ(get_enum_descr(s, 2, nullptr, 0, '1'), 1);
  int32_t lo = 0, hi = 0;
  get_enum_range(s, &lo, &hi);
  EXPECT_EQ(lo, 1);
  // The upper bound of a set is all its bits together: 1 + 2 + 4 = 7.
  EXPECT_EQ(hi, 7);
  // Values out of order are still found, and the dump says so once.
  const dd_domain *m = find_domain_load("xymess");
  for (auto [v, text] : {std::pair{5, "Five"}, {2, "Two"}, {9, "Nine"}, {1, "One"}}) EXPECT_EQ(descr(m, v), text);
  EXPECT_TRUE(LogHolds("values of domain xymess are not in ascending order")) << CapturedText();
  get_enum_range(m, &lo, &hi);
  // The bounds are the smallest and largest values, 1 and 9, not those of the first and last
  // entries, which are 5 and 1.
  EXPECT_EQ(lo, 1);
  EXPECT_EQ(hi, 9);
}

TEST_F(DictTest, EnumConstants) {
  Describe(R"(domain xykind e langs=1
  enum 1 open "Open"
  enum 2 a.b "Dotted"
domain xykind.x e langs=1
  enum 3 y "Why"
domain xynum l)");
  load_package_domains("xy");
  int32_t v = 0;
  EXPECT_EQ(resolve_enum_constant(&v, "xykind.open"), find_domain_loaded("xykind"));
  EXPECT_EQ(v, 1);
  // The name is cut at its last dot first: domain xykind.x with keyword y. If that gives no
  // domain, as for xykind.a, the next dot to the left is tried, which leaves the keyword "a.b".
  EXPECT_EQ(resolve_enum_constant(&v, "xykind.x.y"), find_domain_loaded("xykind.x"));
  EXPECT_EQ(v, 3);
  EXPECT_EQ(resolve_enum_constant(&v, "xykind.a.b"), find_domain_loaded("xykind"));  // the cut moves left
  EXPECT_EQ(v, 2);
  EXPECT_EQ(resolve_enum_constant(&v, "xykind.shut"), nullptr);
  // A domain without an enumeration has no constants, whatever the keyword.
  EXPECT_EQ(resolve_enum_constant(&v, "xynum.one"), nullptr);
  // Without a place for the value only the domain is looked up; the keyword is not checked, as no
  // entry is called "anything".
  EXPECT_EQ(resolve_enum_constant(nullptr, "xykind.anything"), find_domain_loaded("xykind"));
  EXPECT_EQ(resolve_enum_constant(&v, "nodots"), nullptr);
}

TEST_F(DictTest, ValueOfAUsersText) {
  Describe(R"(domain xykind e langs=1
  enum 1 a "Openings"
  enum 2 b "Open"
  enum 3 c "Closed today"
  enum 4 d "Half open"
domain xyset p langs=1
  enum 1 r "Red"
  enum 2 g "Green"
  enum 3 b "Blue")");
  const dd_domain *d = find_domain_load("xykind");
  struct Case {
    // Each byte of allowed is one permitted value, and an empty string permits them all.
    const char *allowed, *text;
    int32_t value;
  } cases[] = {
      {"", "Open", 2},          // an exact text wins over an earlier prefix
      {"", "Ope", 1},           // else the first that begins with it
      {"", "open", 2},          // the second round ignores case
      {"", "today", 3},         // a word inside a description
      {"", "OPEN", 2},
      {"\x01\x03\x04", "Open", 1},  // only allowed values count
      {"\x03\x04", "open", 4},  // after a blank, any case
      {"", "nothing", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(dd_enum_of_text(d, c.allowed, c.text, '1'), c.value) << c.text;
  // Each part between slashes is matched by itself and the bits are joined: "Re" gives Red, 1, and
  // "Bl" gives Blue, 4, so the result is 5.
  EXPECT_EQ(dd_enum_of_text(find_domain_load("xyset"), "", "Re/Bl", '1'), 5);
  EXPECT_EQ(dd_enum_of_text(find_domain_load("xyset"), "", "x", '1'), 0);
}

TEST_F(DictTest, KeyServingAListOfColumns) {
  Describe(R"(domain xycd s clen=4
table xyidx100
  column aa domain=xycd
  column bb domain=xycd
  column cc domain=xycd
  key 1 parts=aa,bb
  key 2 parts=aa dup
  key 3 parts=bb,cc,aa)");
  dd_table *t = get_dd_table("xyidx100");
  ASSERT_NE(t, nullptr) << CapturedText();
  dd_column *a = find_dd_column(t, "aa"), *b = find_dd_column(t, "bb"), *c = find_dd_column(t, "cc");
  struct Case {
    std::vector<dd_column *> list;
    // The kind tells how well a key serves the list: 1 a whole unique key, 2 a whole key with
    // duplicates, 3 the beginning of a key, 4 a beginning followed by columns that do not fit, 5
    // no match. For b, c, c the first two fit key 3 (bb, cc, aa) and the third does not, hence
    // kind 4 with 2 matched. A combined column such as _index3 counts as its parts, so 3 are
    // matched.
    int kind, matched, key;
  } cases[] = {
      {{a}, 2, 1, 2},
      {{a, b}, 1, 2, 1},
      {{b}, 3, 1, 3},
      {{b, c, c}, 4, 2, 3},
      {{c}, 5, 0, 1},
      {{find_dd_column(t, "_index3")}, 1, 3, 3},
      {{find_dd_column(t, "_index2")}, 2, 1, 2},
  };
  for (Case &x : cases) {
    // The list ends at a null pointer, added here to keep the table of cases short.
    x.list.push_back(nullptr);
    // Starting at -1 shows that the 0 for column cc was really written.
    int kind = 0, matched = -1;
    dd_key *key = nullptr;
    EXPECT_EQ(expand_index_column(t, x.list.data(), &kind, &matched, &key), x.kind);
    EXPECT_EQ(kind, x.kind);
    EXPECT_EQ(matched, x.matched);
    // A key comes back even when nothing matches; for column cc it is key 1.
    ASSERT_NE(key, nullptr);
    EXPECT_EQ(key->number, x.key);
  }
}

// A delete or key change must scan a referencing table when a cascading, nullifying or tested
// reference has no key of that table beginning with its columns; counted ('r') and inactive
// ('x') modes never need it.
TEST_F(DictTest, ReferencesThatNeedAScan) {
  Describe(R"(domain xycd s clen=4
table xyscn100
  column code domain=xycd
  key 1 parts=code
  referrer xyscn110.rk 1cn
  referrer xyscn120.rn 1rt
  referrer xyscn130.rc 1xr
table xyscn110
  column line domain=xycd
  column rk domain=xycd ref=xyscn100.code mode=1cn
  key 1 parts=line
  key 2 parts=rk,line
table xyscn120
  column line domain=xycd
  column rn domain=xycd ref=xyscn100.code mode=1rt
  key 1 parts=line
table xyscn130
  column line domain=xycd
  column rc domain=xycd ref=xyscn100.code mode=1xr
  key 1 parts=line
table xyscn200
  column code domain=xycd
  key 1 parts=code
  referrer xyscn999.rx 1cc)");
  const dd_table *t = get_dd_table("xyscn100");
  ASSERT_NE(t, nullptr) << CapturedText();
  // Operation 21 is the delete and 23 the update. In a mode such as 1rt the first letter applies
  // to the update and the second to the delete, so xyscn120 is counted on update and tested on
  // delete.
  EXPECT_EQ(ref_needs_scan(t, 21), 1) << "110 is served by its key 2, 120 tested on delete has no key";
  EXPECT_EQ(ref_needs_scan(t, 23), 0) << "110 is served, 120 and 130 are counted or take no action on update";
  // Another operation is refused with -1, which a caller must keep apart from the answers 0 and 1.
  EXPECT_EQ(ref_needs_scan(t, 22), -1);
  EXPECT_EQ(ref_needs_scan(nullptr, 21), -1);
  EXPECT_EQ(ref_needs_scan(get_dd_table("xyscn200"), 21), -1) << "the referencing table has no dictionary entry";
  EXPECT_EQ(ref_needs_scan(get_dd_table("xyscn110"), 23), 0) << "nothing refers to it";
}

TEST_F(DictTest, ReferenceRoutes) {
  // ttrta100 <- ttrtb100.ra ; ttrtb100 <- ttrtc100.rb ; ttrtc100 also refers to ttrta100 directly.
  Describe(R"(domain xycd s clen=4
table xyrta100
  column code domain=xycd
  key 1 parts=code
  referrer xyrtb100.ra 1tt00
  referrer xyrtc100.rx 1tt00
table xyrtb100
  column code domain=xycd
  column ra domain=xycd ref=xyrta100.code mode=1tt00
  key 1 parts=code
  referrer xyrtc100.rb 1tt00
table xyrtc100
  column code domain=xycd
  column rb domain=xycd ref=xyrtb100.code mode=1tt00
  column rx domain=xycd ref=xyrta100.code mode=1tt00
  key 1 parts=code)");
  dd_table *a = get_dd_table("xyrta100"), *b = get_dd_table("xyrtb100"), *c = get_dd_table("xyrtc100");
  ASSERT_TRUE(a && b && c);
  dd_reference *route[8];
  // From c to a's code through the listed column rb: c.rb -> b, b.ra -> a.
  dd_column *pass[] = {find_dd_column(c, "rb"), nullptr};
  // The columns in pass are the only ones the route may leave c by, so the shorter way through rx
  // is not taken. The result is the number of references put into route.
  int n = find_reference_route(c, find_dd_column(a, "code"), pass, route, 8, 0, 3);
  ASSERT_EQ(n, 2);
  // The route is stored from the target backwards, the reverse of the walk from c through b to a.
  EXPECT_STREQ(route[0]->from, "xyrtb100.ra");  // nearest to a first
  EXPECT_STREQ(route[1]->from, "xyrtc100.rb");
  // Without a list: the start table's referencing columns; the shortest is the direct one.
  n = find_reference_route(c, find_dd_column(a, "code"), nullptr, route, 8, 1, 3);
  ASSERT_EQ(n, 1);
  EXPECT_STREQ(route[0]->from, "xyrtc100.rx");
  // References are followed only from the referring table to the one referred to, and a refers to
  // nothing.
  EXPECT_EQ(find_reference_route(a, find_dd_column(c, "code"), nullptr, route, 8, 0, 3), -1);
  // This route has two references and the array room for one: the call fails and does not return a
  // shortened route.
  EXPECT_EQ(find_reference_route(c, find_dd_column(a, "code"), pass, route, 1, 0, 3), -1);  // no room
}

}  // namespace
