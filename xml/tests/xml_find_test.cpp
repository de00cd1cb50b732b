// Searches: by name, by match pattern (navigation, element and attribute tests, the three
// searches, the limits of the compiled form), the enumerations and the comparison of lists.
#include <cstdlib>
#include <string>
#include <vector>

#include "xml/tests/xml_test_util.h"
#include "xml/xml_int.h"

using xml_test::Context;
using xml_test::Dump;

namespace {

// The document used by most cases.
//   r[a(id=1)[b(id=2)[b(id=3)] c] b(id=4,k=v) d[a(id=5)[b(id=6)]]]
struct Doc {
  Context ctx;
  XmlNode *root = nullptr;
  Doc() {
    const char text[] =
        "<r><a id='1'><b id='2'><b id='3'/></b><c/></a><b id='4' k='v'/><d><a id='5'><b id='6'/></a></d></r>";
    char message[XML_MESSAGE_SIZE];
    root = xmlReadBufferWith(message, text, int32_t(sizeof text - 1), ctx, nullptr);
  }
  std::string Id(XmlNode *n) const {
    if (!n) return "0";
    const char *id = xmlGetAttributeValue(n, "id");
    return id ? id : n->text;
  }
  XmlNode *ById(const char *id) { return ByIdIn(root, id); }
  static XmlNode *ByIdIn(XmlNode *n, const char *id) {
    for (; n; n = n->right) {
      if (n->kind == XML_ELEMENT) {
        const char *v = xmlGetAttributeValue(n, "id");
        if (v && std::string(v) == id) return n;
        if (XmlNode *f = ByIdIn(n->fchild, id)) return f;
      }
    }
    return nullptr;
  }
  // Ids of the nodes listed by an enumeration of the by-name or pattern form.
  std::string Listed(XmlNode *e) const {
    std::string out;
    int i = 0;
    for (XmlNode *n = e ? e->fchild : nullptr; n; n = n->right, ++i) {
      EXPECT_EQ(std::string(n->text), "e" + std::to_string(i));
      XmlNode *node = xmlNodeFromHandle(std::atoi(n->fchild->text));
      out += (out.empty() ? "" : " ") + Id(node);
    }
    return out;
  }
};

}  // namespace

TEST(XmlFind, ByName) {
  Doc d;
  ASSERT_NE(d.root, nullptr);
  EXPECT_EQ(d.Id(xmlFindFirst("b", d.root)), "2");
  EXPECT_EQ(d.Id(xmlFindFirst("r", d.root)), "r");
  EXPECT_EQ(d.Id(xmlFindFirst("none", d.root)), "0");
  XmlNode *a1 = d.ById("1");
  XmlNode *b4 = d.ById("4");
  EXPECT_EQ(d.Id(xmlFindFirstInList("b", b4, nullptr)), "4");
  EXPECT_EQ(d.Id(xmlFindFirstInList("a", nullptr, b4)), "1");
  EXPECT_EQ(d.Id(xmlFindFirstInList("a", b4, nullptr)), "5");
  EXPECT_EQ(d.Id(xmlFindFirst("c", a1)), "c");
  XmlNode bogus{};
  EXPECT_EQ(xmlFindFirst("b", &bogus), nullptr);
}

TEST(XmlFind, FirstMatchPatterns) {
  Doc d;
  XmlNode *a1 = d.ById("1"), *b3 = d.ById("3"), *b6 = d.ById("6");
  struct Case {
    const char *pattern;
    XmlNode *start;
    const char *found;
  } cases[] = {
      {"<a>", a1, "1"},
      {"<a>", d.root, "0"},  // the node alone is tested
      {"<r><a>", d.root, "1"},
      {"<a><b>", a1, "2"},  // first child b, not a deeper one
      {"<a><c>", a1, "c"},
      {"?<b>", d.root, "2"},
      {"?<b id=\"4\">", d.root, "4"},
      {"?<a>.fChild", d.root, "2"},
      {"?<a>.lChild", d.root, "c"},
      {"?<c>.left", d.root, "2"},
      {"?<c>.parent", d.root, "1"},
      {"<r>.fChild.right", d.root, "4"},
      {"^<r>", b3, "r"},
      {"^<a>", b6, "5"},
      {"^<b>", b3, "3"},  // ancestor-or-self
      {"?<k=\"v\">", d.root, "4"},
      {"?<=\"5\">", d.root, "5"},
      {"?<b k>", d.root, "4"},
      {"?<b k=>", d.root, "4"},  // a name and an equals sign: the name alone
      {"?<id=\"6\">", d.root, "6"},
      {"?<b id=\"9\">", d.root, "0"},
      {"?<b><c>", d.root, "c"},  // applied to the same search step again
      {"?<d>-<b>", d.root, "6"},
      {"<r>?<b>", d.root, "2"},
      {"junk ?<c> more", d.root, "c"},
      {"?<x y=\"a>b c\">", d.root, "0"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.pattern);
    EXPECT_EQ(d.Id(xmlFindFirstMatch(k.pattern, k.start)), k.found);
  }
  XmlNode *b4 = d.ById("4");
  EXPECT_EQ(d.Id(xmlFindFirstMatchInList("<d>", nullptr, d.root->lchild)), "d");
  EXPECT_EQ(d.Id(xmlFindFirstMatchInList("<d>", a1, b4)), "0");
}

TEST(XmlFind, InvalidPatterns) {
  Doc d;
  for (const char *bad : {"", "abc", "<b x=\"1\"=>", "<b x=\"1\"y>", "<=b>", "<= \"b\">"}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(xmlFindFirstMatch(bad, d.root), nullptr);
    XmlNode *e = xmlFindMatch(bad, d.ctx, d.root);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Dump(e), "Enumeration(TYPE=InMemory XmlNodes)");
  }
  EXPECT_EQ(xmlFindFirstMatch("<b k=\"v", d.ById("4")), d.ById("4"));  // the end closes the quote
}

TEST(XmlFind, LimitsOfTheCompiledPattern) {
  Context ctx;
  XmlNode *e = xmlNewElement(ctx, std::string(259, 'n').c_str(), nullptr);
  xmlSetAttribute(std::string(1023, 'v').c_str(), std::string(1023, 'k').c_str(), e, ctx);
  std::string ok = "<" + std::string(259, 'n') + ">";
  EXPECT_EQ(xmlFindFirstMatch(ok.c_str(), e), e);
  std::string too_long = "<" + std::string(260, 'n') + ">";
  EXPECT_EQ(xmlFindFirstMatch(too_long.c_str(), e), nullptr);
  std::string item_ok = "<" + std::string(259, 'n') + " " + std::string(1023, 'k') + ">";
  EXPECT_EQ(xmlFindFirstMatch(item_ok.c_str(), e), e);
  std::string item_long = "<" + std::string(1024, 'k') + "=\"x\">";
  EXPECT_EQ(xmlFindFirstMatch(item_long.c_str(), e), nullptr);
  std::string value_long = "<=\"" + std::string(1024, 'v') + "\">";
  EXPECT_EQ(xmlFindFirstMatch(value_long.c_str(), e), nullptr);
  // 64 steps: a test and 63 "left" steps over a list of 70 siblings; one step more is too many.
  XmlNode *holder = xmlNewElement(ctx, "h", nullptr), *last = nullptr;
  for (int i = 0; i < 70; ++i) last = xmlNewElement(ctx, "s", holder);
  std::string p64 = "<s>";
  for (int i = 0; i < 63; ++i) p64 += ".left";
  EXPECT_NE(xmlFindFirstMatch(p64.c_str(), last), nullptr);
  EXPECT_EQ(xmlFindFirstMatch((p64 + ".left").c_str(), last), nullptr);
  EXPECT_EQ(Dump(xmlFindMatch((p64 + ".left").c_str(), ctx, last)), "Enumeration(TYPE=InMemory XmlNodes)");
  // Attribute tests: 64 fit, 65 do not.
  XmlNode *t = xmlNewElement(ctx, "t", nullptr);
  xmlSetAttribute("1", "a", t, ctx);
  std::string tests64 = "<t", tests65;
  for (int i = 0; i < 64; ++i) tests64 += " a";
  tests65 = tests64 + " a>";
  tests64 += ">";
  EXPECT_EQ(xmlFindFirstMatch(tests64.c_str(), t), t);
  EXPECT_EQ(xmlFindFirstMatch(tests65.c_str(), t), nullptr);
  // Steps: 64 node tests with the implied fChild steps between them are 127 steps: too many,
  // while 32 tests make 63 steps.
  XmlNode *chain = xmlNewElement(ctx, "x", nullptr), *n = chain;
  for (int i = 0; i < 40; ++i) n = xmlNewElement(ctx, "x", n);
  std::string x32, x33;
  for (int i = 0; i < 32; ++i) x32 += "<x>";
  x33 = x32 + "<x>";
  EXPECT_NE(xmlFindFirstMatch(x32.c_str(), chain), nullptr);
  EXPECT_EQ(xmlFindFirstMatch(x33.c_str(), chain), nullptr);
}

TEST(XmlFind, CollectingMatchesListsEveryResult) {
  Doc d;
  XmlNode *e = xmlFindMatch("?<b>", d.ctx, d.root);
  EXPECT_EQ(d.Listed(e), "2 3 4 6");
  e = xmlFindMatch("-<b>", d.ctx, d.root->fchild);
  EXPECT_EQ(d.Listed(e), "2 3");  // the node alone, then the lists below it
  e = xmlFindMatchInList(d.ctx, nullptr, d.root->fchild, "-<b>");
  EXPECT_EQ(d.Listed(e), "4 2 3 6");  // each sibling list before the lists below it
  // A node reached twice is listed twice: a step after a match runs over the rest of the match's
  // sibling list, so b2 and c both lead to a1, b4 and d both to r.
  e = xmlFindMatch("?<b>.parent", d.ctx, d.root);
  EXPECT_EQ(d.Listed(e), "1 1 2 r r 5");
  e = xmlFindMatchInList(d.ctx, nullptr, d.root->fchild, "<a>");
  EXPECT_EQ(d.Listed(e), "1");
  XmlNode bogus{};
  EXPECT_EQ(xmlFindMatch("?<b>", d.ctx, &bogus), nullptr);
}

TEST(XmlFind, EnumerationByName) {
  Doc d;
  int count = -1;
  XmlNode *e = xmlFindNodes("b", &count, d.ctx, d.root, 2);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(std::string(e->text), "Enumeration");
  EXPECT_STREQ(xmlGetAttributeValue(e, "TYPE"), "InMemory XmlNodes");
  EXPECT_EQ(d.Listed(e), "2 3");
  e = xmlFindNodes("b", &count, d.ctx, d.root, 0);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(d.Listed(e), "2 3 4 6");
  EXPECT_EQ(xmlFindNodes("none", &count, d.ctx, d.root, 0), nullptr);
  EXPECT_EQ(count, 0);
  // Only the node's own subtree is searched.
  EXPECT_EQ(xmlFindNodes("b", &count, d.ctx, d.ById("4"), 0) != nullptr, true);
  EXPECT_EQ(count, 1);
}

TEST(XmlFind, EnumerationBySiblingSets) {
  Doc d;
  int count = 0;
  XmlNode *e = xmlFindSetOfSiblingNodes("b", &count, d.ctx, d.root->fchild, 0);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(count, 4);
  // Handles replaced by ids for the comparison.
  std::string shape;
  for (XmlNode *set = e->fchild; set; set = set->right) {
    XmlNode *inner = set->fchild;
    shape += std::string(set->text) + ":" + xmlGetAttributeValue(inner, "TYPE") + "=";
    for (XmlNode *x = inner->fchild; x; x = x->right)
      shape += std::string(x->text) + "/" + d.Id(xmlNodeFromHandle(std::atoi(x->fchild->text))) + " ";
  }
  EXPECT_EQ(shape, "e0:InMemory XmlNodeId=e0/4 e1:InMemory XmlNodeId=e0/2 e2:InMemory XmlNodeId=e0/3 "
                   "e2:InMemory XmlNodeId=e0/6 ");
  EXPECT_STREQ(xmlGetAttributeValue(e, "TYPE"), "Enumeration");
  e = xmlFindSetOfSiblingNodes("b", &count, d.ctx, d.root->fchild, 2);
  EXPECT_EQ(count, 2);
}

TEST(XmlFind, ListComparison) {
  Doc d;
  XmlNode *copy = xmlDuplicateDetached(d.ctx, d.root, d.root);
  Context other;
  XmlNode *elsewhere = xmlDuplicateDetached(other, d.root, d.root);
  EXPECT_EQ(xmlListCmp(d.root, copy, d.root, copy), 0);
  EXPECT_EQ(xmlListCmp(nullptr, nullptr, d.root, elsewhere), 0);
  xmlSetAttribute("changed", "id", d.Doc::ByIdIn(copy, "6"), d.ctx);
  EXPECT_EQ(xmlListCmp(d.root, copy, d.root, copy), 1);
  EXPECT_EQ(xmlListCmp(nullptr, nullptr, nullptr, copy), -1);
  XmlNode bogus{};
  EXPECT_EQ(xmlListCmp(&bogus, copy, nullptr, nullptr), -1);
  // Runs must end together.
  XmlNode *a1 = d.ById("1");
  XmlNode *a1c = d.Doc::ByIdIn(elsewhere, "1");
  EXPECT_EQ(xmlListCmp(a1, a1c, a1, a1c), 0);
  EXPECT_EQ(xmlListCmp(a1->right, a1c, a1, a1c), 1);
}

// Found by the pattern fuzzer: each '^' searches every ancestor again, so the nodes visited
// grow as the depth to the power of the steps. Such a search is given up, not run for hours.
TEST(XmlFind, SearchThatVisitsTooManyNodesIsGivenUp) {
  Doc d;
  const char pattern[] = "?^\x22`\xd8\x8di^^^^^^^^^^^\xff\xff\xff\xffght";
  xmlFindFirstMatch(pattern, d.root);
  XmlNode *e = xmlFindMatch(pattern, d.ctx, d.root);
  ASSERT_NE(e, nullptr);
  EXPECT_STREQ(e->text, "Enumeration");
}
