// The node operations: creation, getters, gathered text, attributes, "dt" and "ct", setters,
// moves and copies in every position form, and the refusals that keep trees sound.
#include <cstring>
#include <string>

#include "xml/tests/xml_test_util.h"
#include "xml/xml_int.h"

using xml_test::CheckLinks;
using xml_test::Context;
using xml_test::Dump;

namespace {

// Tests the node operations on small trees that each test builds in a Context of its own. Most
// results are compared as Dump text: brackets hold children, quotes mark data, parentheses hold
// attributes, and ! and ? mark nodes of type 3 and 4. A refused operation is checked by its return
// value, and often by a second Dump that must show the old tree. This helper turns gathered text
// into a string, or "(fail)"; its size must not exceed the 256 bytes of the area.
std::string Data(XmlNode *n, int size = 256) {
  char area[256];
  if (xmlGetData(size, area, n) != 0) return "(fail)";
  return area;
}

}  // namespace

TEST(XmlApi, CreationAndTypes) {
  Context ctx;
  XmlNode *r = xmlNewElement(ctx, "r", nullptr);
  XmlNode *kinds[] = {xmlNewNode(r, ctx, "d", 1), xmlNewNode(r, ctx, "e", 2), xmlNewNode(r, ctx, "t", 3),
                      xmlNewNode(r, ctx, "p q", 4)};
  // Types run from 1 to 4 in the order of the array; the two calls below try the numbers just
  // outside that range and must get null.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(xmlGetType(kinds[i]), i + 1);
  EXPECT_EQ(xmlNewNode(r, ctx, "x", 5), nullptr);
  EXPECT_EQ(xmlNewNode(r, ctx, "x", 0), nullptr);
  EXPECT_EQ(xmlNewData(ctx, "z", kinds[0]), nullptr);  // a data node has no children
  // The count limits the text: 3 of the 6 characters are taken.
  XmlNode *n = xmlNewDataNBytes(ctx, "abcdef", 3, r);
  EXPECT_STREQ(n->text, "abc");
  XmlNode *de = xmlNewDataElementNBytes(r, "de", ctx, "xyz", 2);
  // The refused nodes x and z must not appear here; a refusal leaves the parent's list as it was.
  EXPECT_EQ(Dump(r), "r['d' e !t ?p q? 'abc' de['xy']]");
  EXPECT_EQ(xmlGetType(de), 2);
  // A zero-filled node that no context made must be recognised as foreign: it has no type and
  // cannot be a parent.
  XmlNode bogus{};
  EXPECT_EQ(xmlGetType(&bogus), -1);
  EXPECT_EQ(xmlNewElement(ctx, "x", &bogus), nullptr);
  CheckLinks(r, nullptr);
}

TEST(XmlApi, NavigationAndCounts) {
  Context ctx;
  XmlNode *r = xmlNewElement(ctx, "r", nullptr);
  XmlNode *a = xmlNewElement(ctx, "a", r), *b = xmlNewData(ctx, "b", r), *c = xmlNewElement(ctx, "c", r);
  EXPECT_EQ(xmlGetParent(b), r);
  EXPECT_EQ(xmlGetFChild(r), a);
  EXPECT_EQ(xmlGetLChild(r), c);
  EXPECT_EQ(xmlGetFChild(b), nullptr);
  EXPECT_EQ(xmlGetRSib(a), b);
  EXPECT_EQ(xmlGetLSib(c), b);
  EXPECT_EQ(xmlGetNumChilds(r), 3);
  EXPECT_EQ(xmlGetNumChilds(b), 0);
  // A node does not count itself: b has a on its left and c on its right.
  EXPECT_EQ(xmlGetNumSib(b), 2);
  EXPECT_EQ(xmlGetRNumSib(a), 2);
  EXPECT_EQ(xmlGetNumLSib(a), 0);
  EXPECT_EQ(xmlGetNumLSib(c), 2);
  EXPECT_STREQ(xmlGetNameValue(a), "a");
  // A data node has a text but no name.
  EXPECT_EQ(xmlGetNameValue(b), nullptr);
  // Queries on a foreign node give a neutral answer, 0 or null.
  XmlNode bogus{};
  EXPECT_EQ(xmlGetNumSib(&bogus), 0);
  EXPECT_EQ(xmlGetParent(&bogus), nullptr);
}

TEST(XmlApi, GatheredText) {
  Context ctx;
  XmlNode *r = xmlNewElement(ctx, "r", nullptr);
  xmlNewData(ctx, "a", r);
  xmlNewData(ctx, "b", xmlNewElement(ctx, "i", r));
  xmlNewNode(r, ctx, "p x", 4);
  // The pieces "a", "b" and "p x" come from different depths and are joined by one blank each: 1 +
  // 1 + 1 + 1 + 3 = 7 characters.
  EXPECT_EQ(Data(r), "a b p x");
  EXPECT_EQ(xmlGetDataLength(r), 7);
  // The size includes the terminator, so 4 leaves room for three characters, and 3 cuts right
  // after the blank.
  EXPECT_EQ(Data(r, 4), "a b");
  EXPECT_EQ(Data(r, 3), "a ");
  EXPECT_EQ(Data(xmlGetFChild(r)), "a");
  EXPECT_EQ(Data(xmlGetLChild(r)), "p x");
  EXPECT_EQ(xmlGetDataLength(xmlGetLChild(r)), 3);

  XmlNode *p = xmlNewElement(ctx, "p", nullptr);
  xmlNewDataElement(p, "n", ctx, "1");
  xmlNewDataElement(p, "m", ctx, "skip");
  xmlNewDataElement(p, "n", ctx, "2");
  char area[16];
  EXPECT_EQ(xmlGetDataElement(area, sizeof area, p, "n"), 0);
  // Unlike the gathered text above, the texts of the two n elements are joined without a blank,
  // and m is passed over.
  EXPECT_STREQ(area, "12");
  // One more than the two characters of "12", so an area of this length also holds the terminator;
  // xmlGetDataLength above gave the bare 7.
  EXPECT_EQ(xmlGetDataElementLength(p, "n"), 3);
  EXPECT_EQ(xmlGetDataElement(area, sizeof area, p, "none"), -1);
  // The area held "12" before; a failed search must empty it rather than leave the old text.
  EXPECT_STREQ(area, "");
  EXPECT_EQ(xmlGetDataElementLength(p, "none"), -1);
  EXPECT_EQ(xmlGetDataElement(area, sizeof area, nullptr, "n"), -1);
  EXPECT_EQ(xmlGetDataElementLength(xmlNewElement(ctx, "empty", nullptr), "n"), -1);
}

TEST(XmlApi, CopiesIntoCallerAreasAreAlwaysTerminated) {
  Context ctx;
  XmlNode *e = xmlNewElement(ctx, "element", nullptr);
  xmlSetAttribute("value", "name", e, ctx);
  char area[8];
  std::memset(area, 'z', sizeof area);
  EXPECT_EQ(xmlCopyNameValue(e, area, 4), 0);
  // With size 4, three characters and the terminator are stored. The fifth byte must still be the
  // z of the memset, which shows that nothing was written past the size.
  EXPECT_EQ(std::string(area, 5), std::string("ele\0z", 5));
  // Exact fit: seven characters and the terminator.
  EXPECT_EQ(xmlCopyNameValue(e, area, 8), 0);
  EXPECT_STREQ(area, "element");
  EXPECT_EQ(xmlCopyAttributeValue(e, "name", area, 3), 0);
  EXPECT_STREQ(area, "va");
  // Attributes are numbered from 1 here, so 2 is past the end of this element's single attribute.
  EXPECT_EQ(xmlCopyAttributeNameValue(e, 1, area, 8), 0);
  EXPECT_EQ(std::string(area, 8), std::string("name\0\0\0\0", 8));  // zero-padded as strncpy
  EXPECT_EQ(xmlCopyAttributeValue(e, "none", area, 8), -1);
  EXPECT_EQ(xmlCopyAttributeNameValue(e, 2, area, 8), -1);
  EXPECT_EQ(xmlCopyNameValue(xmlNewData(ctx, "d", nullptr), area, 8), -1);
}

TEST(XmlApi, Attributes) {
  Context ctx;
  XmlNode *e = xmlNewElement(ctx, "e", nullptr);
  EXPECT_EQ(xmlSetAttribute("1", "x", e, ctx), 0);
  EXPECT_EQ(xmlSetAttribute("2", "y", e, ctx), 0);
  EXPECT_EQ(xmlSetAttribute("3", "x", e, ctx), 0);  // replaces
  // The replaced x keeps its place before y.
  EXPECT_EQ(Dump(e), "e(x=3,y=2)");
  EXPECT_EQ(xmlGetNumAttributes(e), 2);
  // Index 0 and index 1 both give the first attribute, so a loop from 0 would see it twice.
  EXPECT_STREQ(xmlGetAttributeNameValue(0, e), "x");
  EXPECT_STREQ(xmlGetAttributeNameValue(1, e), "x");
  EXPECT_STREQ(xmlGetAttributeNameValue(2, e), "y");
  EXPECT_EQ(xmlGetAttributeNameValue(3, e), nullptr);
  EXPECT_STREQ(xmlGetAttributeValue(e, "y"), "2");
  EXPECT_EQ(xmlGetAttributeValue(e, "z"), nullptr);
  EXPECT_EQ(xmlDeleteAttribute(ctx, e, "x"), 0);
  // Deleting an absent attribute counts as success; -1 is kept for a node that cannot have
  // attributes, as with d below.
  EXPECT_EQ(xmlDeleteAttribute(ctx, e, "absent"), 0);
  EXPECT_EQ(Dump(e), "e(y=2)");
  XmlNode *d = xmlNewData(ctx, "d", nullptr);
  EXPECT_EQ(xmlSetAttribute("1", "x", d, ctx), -1);
  EXPECT_EQ(xmlDeleteAttribute(ctx, d, "x"), -1);
  EXPECT_EQ(xmlGetNumAttributes(d), 0);
}

TEST(XmlApi, TypedValueCodes) {
  // The order matters: the expected code is the index plus one, from 1 for string to 20 for
  // xml.node.
  const char *values[] = {"string", "i1",   "ui1",      "i2",          "ui2",  "i4",   "ui4",
                          "i8",     "ui8",  "r4",       "r8",          "boolean", "dateTime",
                          "dateTime.tz", "date", "time", "time.tz", "fixed", "bin.base64", "xml.node"};
  Context ctx;
  XmlNode *e = xmlNewElement(ctx, "e", nullptr);
  char area[XML_DT_AREA];
  // A missing dt gives the same code as "string"; the area tells the two apart, as it holds a
  // message instead of the type name.
  EXPECT_EQ(xmlGetDt(area, e), 1);
  EXPECT_STREQ(area, "XML attribute 'dt=' not specified");
  for (int i = 0; i < 20; ++i) {
    xmlSetAttribute(values[i], "dt", e, ctx);
    EXPECT_EQ(xmlGetDt(area, e), i + 1) << values[i];
    EXPECT_STREQ(area, values[i]);
  }
  // "int" is a second name for i4 and shares its code 6. Otherwise the match is exact: another
  // case, a trailing blank or an empty value gives 0.
  for (auto [v, code] : {std::pair<const char *, int>{"int", 6}, {"I4", 0}, {"i4 ", 0}, {"", 0}}) {
    xmlSetAttribute(v, "dt", e, ctx);
    EXPECT_EQ(xmlGetDt(area, e), code) << v;
  }
  std::string longer(300, 'v');
  xmlSetAttribute(longer.c_str(), "dt", e, ctx);
  EXPECT_EQ(xmlGetDt(area, e), 0);
  // The 300 characters are cut to 255 in the caller's area, and the value stays unknown.
  EXPECT_EQ(std::strlen(area), 255u);
  EXPECT_EQ(xmlGetDt(area, xmlNewData(ctx, "d", nullptr)), 0);
  EXPECT_STREQ(area, "Invalid XML node");

  EXPECT_EQ(xmlGetCt(e), 0);
  xmlSetAttribute("array", "ct", e, ctx);
  EXPECT_EQ(xmlGetCt(e), 1);
  xmlSetAttribute("elements", "ct", e, ctx);
  EXPECT_EQ(xmlGetCt(e), 2);
  // The ct match also respects case, so "Array" gives the same 0 as a missing attribute.
  xmlSetAttribute("Array", "ct", e, ctx);
  EXPECT_EQ(xmlGetCt(e), 0);
}

TEST(XmlApi, SettersKeepTextsInTheirOwnContext) {
  Context ctx, other;
  XmlNode *e = xmlNewElement(ctx, "old", nullptr);
  XmlNode *d = xmlNewData(ctx, "text", e);
  EXPECT_EQ(xmlSetName(ctx, e, "new"), 0);
  EXPECT_EQ(xmlSetData(ctx, d, "changed"), 0);
  EXPECT_EQ(Dump(e), "new['changed']");
  // Names belong to elements and texts to data nodes; the swapped calls fail, and so does a null
  // name.
  EXPECT_EQ(xmlSetName(ctx, d, "x"), -1);
  EXPECT_EQ(xmlSetData(ctx, e, "x"), -1);
  EXPECT_EQ(xmlSetName(ctx, e, nullptr), -1);
  // Another context's strings would be released into the wrong table later: refused.
  EXPECT_EQ(xmlSetName(other, e, "x"), -1);
  EXPECT_EQ(xmlSetAttribute("v", "k", e, other), -1);
  EXPECT_EQ(xmlNewElement(other, "child", e), nullptr);
  EXPECT_EQ(xmlDeleteList(other, d, d), -1);
  // None of the refused calls may have changed the tree, the name or the attributes.
  EXPECT_EQ(Dump(e), "new['changed']");
}

TEST(XmlApi, DeleteList) {
  Context ctx;
  XmlNode *r = xmlNewElement(ctx, "r", nullptr);
  XmlNode *a = xmlNewElement(ctx, "a", r), *b = xmlNewElement(ctx, "b", r);
  xmlNewElement(ctx, "c", r);
  EXPECT_EQ(xmlDeleteList(ctx, nullptr, nullptr), -1);
  // The last node comes before the first in the argument list. A null first means the start of the
  // list, so a and b both go.
  EXPECT_EQ(xmlDeleteList(ctx, b, nullptr), 0);
  EXPECT_EQ(Dump(r), "r[c]");
  EXPECT_EQ(xmlDeleteList(ctx, a, a), -1);  // already freed
  EXPECT_EQ(xmlGetType(a), -1);
}

// A run given the wrong way round, or with its ends in two lists, would be unlinked from the
// wrong places and leave a parent pointing at freed nodes: refused, nothing changes.
TEST(XmlApi, DeleteListRefusesARunWhoseEndsDoNotFollowEachOther) {
  Context ctx;
  XmlNode *r = xmlNewElement(ctx, "r", nullptr);
  XmlNode *a = xmlNewElement(ctx, "a", r), *b = xmlNewElement(ctx, "b", r);
  XmlNode *c = xmlNewElement(ctx, "c", r);
  XmlNode *s = xmlNewElement(ctx, "s", nullptr);
  XmlNode *x = xmlNewElement(ctx, "x", s);
  EXPECT_EQ(xmlDeleteList(ctx, a, c), -1);  // last before first
  EXPECT_EQ(xmlDeleteList(ctx, x, a), -1);  // last in another list
  EXPECT_EQ(Dump(r), "r[a b c]");
  EXPECT_EQ(Dump(s), "s[x]");
  CheckLinks(r, nullptr);
  CheckLinks(s, nullptr);
  // The same argument order with the ends the right way round: c is last and b is first. Its
  // success shows that the order caused the first refusal.
  EXPECT_EQ(xmlDeleteList(ctx, c, b), 0);
  EXPECT_EQ(Dump(r), "r[a]");
  CheckLinks(r, nullptr);
}

TEST(XmlApi, MoveAndCopyInEveryPositionForm) {
  // The run a..b of r[a b c[x] d] placed relative to c (none for position 4).
  struct Case {
    const char *name;
    XmlNode *(*move)(XmlNode *, XmlNode *, XmlNode *);
    XmlNode *(*copy)(XmlContext *, XmlNode *, XmlNode *, XmlNode *);
    const char *moved;
    const char *copied;
  } cases[] = {
      {"before", xmlMoveListBefore, xmlDuplicateBefore, "r[a b c[x] d]", "r[a b a b c[x] d]"},
      {"after", xmlMoveListAfter, xmlDuplicateAfter, "r[c[x] a b d]", "r[a b c[x] a b d]"},
      {"end", xmlMoveListToEnd, xmlDuplicateToEnd, "r[c[x] d a b]", "r[a b c[x] d a b]"},
      {"first", xmlMoveListFirstChild, xmlDuplicateFirstChild, "r[c[a b x] d]", "r[a b c[a b x] d]"},
      {"last", xmlMoveListLastChild, xmlDuplicateLastChild, "r[c[x a b] d]", "r[a b c[x a b] d]"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.name);
    for (bool copy : {false, true}) {
      // A fresh tree for each round, since the move or copy of the round before has changed its
      // own.
      Context ctx;
      XmlNode *r = xmlNewElement(ctx, "r", nullptr);
      XmlNode *a = xmlNewElement(ctx, "a", r), *b = xmlNewElement(ctx, "b", r);
      XmlNode *c = xmlNewElement(ctx, "c", r);
      xmlNewElement(ctx, "x", c);
      xmlNewElement(ctx, "d", r);
      // The argument orders differ: a copy takes last, first, target, while a move takes last,
      // target, first. Swapping them compiles, as the three have the same type.
      XmlNode *placed = copy ? k.copy(ctx, b, a, c) : k.move(b, c, a);
      ASSERT_NE(placed, nullptr);
      // The result is the first node of the placed run: a itself after a move, a new node after a
      // copy.
      EXPECT_EQ(copy ? placed != a : placed == a, true);
      EXPECT_EQ(Dump(r), copy ? k.copied : k.moved);
      CheckLinks(r, nullptr);
    }
  }
  // Position 4, and the generic forms with their position argument.
  Context ctx;
  XmlNode *r = xmlNewElement(ctx, "r", nullptr);
  XmlNode *a = xmlNewElement(ctx, "a", r), *b = xmlNewElement(ctx, "b", r);
  XmlNode *copy = xmlDuplicateDetached(ctx, b, a);
  ASSERT_NE(copy, nullptr);
  // The detached copy is a list of two nodes without a parent, and r keeps its own a and b.
  EXPECT_EQ(Dump(copy), "a b");
  EXPECT_EQ(copy->parent, nullptr);
  EXPECT_EQ(xmlMoveListDetached(a, a), a);
  EXPECT_EQ(Dump(r), "r[b]");
  EXPECT_EQ(xmlMoveList(nullptr, b, XML_FIRST_CHILDREN, a), a);
  EXPECT_EQ(Dump(r), "r[b[a]]");
  EXPECT_NE(xmlDuplicate(ctx, nullptr, XML_AFTER, b, b), nullptr);
  EXPECT_EQ(Dump(r), "r[b[a] b[a]]");
  // 9 is no position, so the move is refused.
  EXPECT_EQ(xmlMoveList(nullptr, b, 9, a), nullptr);
  EXPECT_EQ(xmlDuplicateDetached(ctx, nullptr, nullptr), nullptr);
}

TEST(XmlApi, AMoveUnderItsOwnDescendantIsRefused) {
  Context ctx;
  XmlNode *r = xmlNewElement(ctx, "r", nullptr);
  XmlNode *a = xmlNewElement(ctx, "a", r);
  XmlNode *deep = xmlNewElement(ctx, "deep", xmlNewElement(ctx, "i", a));
  // Position 4 is refused too when the target lies inside the run, although a detached run needs
  // no target. The second call uses the moved node itself as the target.
  for (int position = 1; position <= 6; ++position) {
    EXPECT_EQ(xmlMoveList(a, deep, position, a), nullptr) << position;
    EXPECT_EQ(xmlMoveList(nullptr, a, position, a), nullptr) << position;
  }
  EXPECT_EQ(xmlMoveList(a, deep, XML_LAST_CHILDREN, nullptr), nullptr);  // first from the list's start
  EXPECT_EQ(Dump(r), "r[a[i[deep]]]");
  // A copy under its own descendant is fine: the copy is made first.
  EXPECT_NE(xmlDuplicateLastChild(ctx, a, a, deep), nullptr);
  // The copied a holds the deep of before the copy, still without children, so the copying ends
  // after one level.
  EXPECT_EQ(Dump(r), "r[a[i[deep[a[i[deep]]]]]]");
  // A run whose ends are not in one list, or a move into another context, is refused.
  XmlNode *b = xmlNewElement(ctx, "b", r);
  // The ends a and deep are in different lists, so they enclose no run.
  EXPECT_EQ(xmlMoveList(deep, b, XML_AFTER, a), nullptr);
  Context other;
  XmlNode *o = xmlNewElement(other, "o", nullptr);
  EXPECT_EQ(xmlMoveListLastChild(b, o, b), nullptr);
  EXPECT_EQ(xmlDuplicateLastChild(ctx, b, b, o), nullptr);
  // A copy may cross contexts if it is made with the context of its target; the same copy made
  // with ctx was refused just above.
  XmlNode *in_other = xmlDuplicateLastChild(other, b, b, o);
  ASSERT_NE(in_other, nullptr);
  EXPECT_EQ(Dump(o), "o[b]");
}

TEST(XmlApi, RewriteDataElement) {
  {
    Context ctx;
    XmlNode *p = xmlNewElement(ctx, "p", nullptr);
    xmlNewElement(ctx, "n", p);
    xmlNewDataElement(p, "n", ctx, "old");
    EXPECT_EQ(xmlRewriteDataElement(p, "new", "n", ctx), 0);
    // The first n is empty and takes the text; the n after it keeps "old".
    EXPECT_EQ(Dump(p), "p[n['new'] n['old']]");
  }
  {
    Context ctx;
    XmlNode *p = xmlNewElement(ctx, "p", nullptr);
    XmlNode *first = xmlNewDataElement(p, "n", ctx, "one");
    xmlNewElement(ctx, "extra", first);
    xmlNewData(ctx, "more", first);
    XmlNode *second = xmlNewElement(ctx, "n", p);
    xmlNewElement(ctx, "only", second);
    EXPECT_EQ(xmlRewriteDataElement(p, "new", "n", ctx), 0);
    // Neither n is empty here, so both are rewritten: their old children, elements as well as
    // data, give way to a single data node.
    EXPECT_EQ(Dump(p), "p[n['new'] n['new']]");
    CheckLinks(p, nullptr);
  }
  {
    Context ctx;
    XmlNode *p = xmlNewElement(ctx, "p", nullptr);
    EXPECT_EQ(xmlRewriteDataElement(p, "v", "n", ctx), 0);
    // Without an n to rewrite, one is created under p.
    EXPECT_EQ(Dump(p), "p[n['v']]");
    EXPECT_EQ(xmlRewriteDataElement(nullptr, "v", "n", ctx), -1);
  }
}
