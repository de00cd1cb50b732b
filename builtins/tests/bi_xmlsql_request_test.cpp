// XML-SQL requests as read from documents: the failures of a request and what a good one yields
// (query texts normalised, layouts, parameter sets, cursor attributes), and the object gate.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "builtins/bi_xmlsql.h"
#include "xml/xml.h"

namespace {

// Owns one parsed document for the length of a test: the constructor makes the context and parses
// into it, the destructor frees both. Nodes handed out by root() and find() are borrowed, and a
// request read from the document points at these same nodes, so the XsDoc must outlive both.
class XsDoc {
 public:
  explicit XsDoc(const std::string &text) {
    ctx_ = CreateContext(0);
    char message[XML_MESSAGE_SIZE] = "";
    // This is a global, so it is cleared before every parse to keep a converter set earlier in the
    // process from affecting the test's text.
    xml_text_converter = nullptr;
    root_ = xmlParseBuffer(message, 1, text.data(), int32_t(text.size()), ctx_);
    // A constructor can't use ASSERT_TRUE, so after a failed parse the test runs on with a null
    // root, which the destructor allows for.
    EXPECT_TRUE(root_) << message << "\n" << text;
  }
  ~XsDoc() {
    // The nodes are deleted through the context, so they have to go before it does.
    if (root_) xmlDeleteList(ctx_, nullptr, root_);
    DeleteContext(ctx_);
  }
  XmlContext *ctx() { return ctx_; }
  XmlNode *root() { return root_; }
  // The first element of that name, depth first.
  XmlNode *find(const char *name) { return xmlFindFirst(name, root_); }

 private:
  XmlContext *ctx_ = nullptr;
  XmlNode *root_ = nullptr;
};

// Supplies the dataset element that reading a request requires; the first case of Failures leaves
// it out on purpose.
std::string Request(const std::string &inner) { return "<dataset><request>" + inner + "</request></dataset>"; }

// Each document must give -1 and exactly one message, as the whole list of texts is compared. A
// missing language and one in the wrong case ('vesksql') give the same message, so the match is
// case-sensitive. In the href case the main constructor is good, and the error comes from the
// constructor inside the layout, which has no language.
TEST(XsRequest, Failures) {
  struct Case {
    std::string doc;
    const char *message;
  } cases[] = {
      {"<request><constructor language='VeskSQL'><query>select * from t</query></constructor></request>",
       "Can't locate dataset-tag"},
      {Request("<constructor><query>select * from t</query></constructor>"), "Language VeskSQL not specified"},
      {Request("<constructor language='vesksql'><query>select * from t</query></constructor>"),
       "Language VeskSQL not specified"},
      {Request("<constructor language='VeskSQL'/>"), "constructor-tag is empty"},
      {Request("<constructor language='VeskSQL'><layout><t/></layout></constructor>"), "query-tag not specified"},
      {Request("<constructor language='VeskSQL'><query>select 1</query></constructor>"),
       "Can't locate ' from ' in query 'select 1'"},
      {Request("<constructor language='VeskSQL'><query>select a.b from a</query><layout><a>"
               "<x type='constructor' href='#n'/><constructor id='n'/></a></layout></constructor>"),
       "Language VeskSQL not specified"},
      {Request("<nothing/>"), "Can't locate constructor-tag"},
  };
  for (const Case &c : cases) {
    XsDoc d(c.doc);
    // Declared after the document because it is built on its context; destruction runs in reverse,
    // so the context is still there when the errors go.
    XsErrors errors{d.ctx()};
    XsRequest r;
    EXPECT_EQ(xs_read_request(d.find("request"), d.ctx(), &r, &errors), -1) << c.doc;
    EXPECT_EQ(errors.texts(), std::vector<std::string>{c.message}) << c.doc;
    errors.clear();
  }
}

// Outside quotes, letters are lowered and each run of white space becomes one space: the newline
// and tab before FROM turn into a single blank. Blanks at the ends shrink to one but are not
// trimmed. A doubled quote leaves the S of 'It''S' protected, and an unclosed quote protects
// everything up to the end.
TEST(XsRequest, NormalisesOutsideQuotesOnly) {
  struct Case {
    const char *in, *out;
  } cases[] = {
      {"SELECT  A.B\n\tFROM   A", "select a.b from a"},
      {"select * from t where t.n = 'A  B' and t.m = \"X\tY\"", "select * from t where t.n = 'A  B' and t.m = \"X\tY\""},
      {"  select 'It''S' ", " select 'It''S' "},
      {"select 'unclosed  TEXT", "select 'unclosed  TEXT"},
  };
  for (const Case &c : cases) EXPECT_EQ(xs_normalise_query(c.in), c.out) << c.in;
}

// The pieces "SELECT a.b", "FROM" and "A" sit in different nodes and are joined with a space
// between them; without it the text would run together and hold no ' from '. Over-long values are
// cut without an error: the id from 300 to 255 characters, the second query from 5028 (27 + 5000 +
// 1) to XS_QUERY_MAX.
TEST(XsRequest, QueryTextJoinsDataAndIsCut) {
  std::string long_text(5000, 'x');
  XsDoc d(Request("<constructor language='VeskSQL' id='" + std::string(300, 'i') +
                  "'><query>SELECT a.b<y/>FROM<x>A</x></query><layout><a/></layout></constructor>"));
  XsErrors errors{d.ctx()};
  XsRequest r;
  ASSERT_EQ(xs_read_request(d.find("request"), d.ctx(), &r, &errors), 0);
  EXPECT_EQ(r.main()->query, "select a.b from a");
  EXPECT_EQ(r.main()->id.size(), 255u);
  XsDoc big(Request("<constructor language='VeskSQL'><query>select * from t where x = '" + long_text +
                    "'</query></constructor>"));
  XsRequest rb;
  ASSERT_EQ(xs_read_request(big.find("request"), big.ctx(), &rb, &errors), 0);
  EXPECT_EQ(rb.main()->query.size(), size_t(XS_QUERY_MAX));
  // The same errors object served both reads, so this covers the cut query as well.
  EXPECT_FALSE(errors.any());
}

// Without a layout element, one is made up whose top node is named after the first table, t1 here.
// With an explicit layout, nested constructors are read too, at any depth shown here.
TEST(XsRequest, MadeUpLayoutAndNestedConstructors) {
  XsDoc d(Request("<constructor language='VeskSQL'><query>select t1.a, t2.b from t1 , t2</query><metadata/>"
                  "<parameters><a>1</a></parameters><parameterlist><p/></parameterlist>"
                  "<constructor language='VeskSQL' id='ignored'><query>select * from z</query></constructor>"
                  "</constructor>"));
  XsErrors errors{d.ctx()};
  XsRequest r;
  ASSERT_EQ(xs_read_request(d.find("request"), d.ctx(), &r, &errors), 0);
  ASSERT_EQ(r.constructors.size(), 1u);  // no explicit layout: nested ones are not read
  XSConstructor *c = r.main();
  EXPECT_TRUE(c->made_up_layout);
  EXPECT_STREQ(xmlGetNameValue(c->layout), "t1");
  EXPECT_TRUE(c->metadata);
  EXPECT_EQ(c->parameters, d.find("parameters"));
  EXPECT_EQ(c->parameterlist, nullptr);  // parameters win

  // Only 'in' is referred to by a layout, yet 'deep' is read as well, because its parent 'in' has
  // an explicit layout of its own.
  XsDoc n(Request("<constructor language='VeskSQL'><query>select a.x from a</query><layout><a>"
                  "<b type='constructor' href='#in'/></a></layout>"
                  "<constructor language='VeskSQL' id='in'><query>select b.y from b</query>"
                  "<layout><b/></layout><constructor language='VeskSQL' id='deep'><query>select c.z from c</query>"
                  "</constructor></constructor><cursor numRows='7' position='3' id='2'/></constructor>"));
  XsRequest rn;
  ASSERT_EQ(xs_read_request(n.find("request"), n.ctx(), &rn, &errors), 0);
  // Must stop the test on a mismatch, since the elements are indexed below. The order is outer
  // before inner: main, 'in', 'deep'.
  ASSERT_EQ(rn.constructors.size(), 3u);
  EXPECT_FALSE(rn.main()->made_up_layout);
  EXPECT_STREQ(xmlGetNameValue(rn.main()->layout), "a");
  EXPECT_EQ(rn.find("in"), rn.constructors[1]);
  EXPECT_EQ(rn.find("deep"), rn.constructors[2]);
  EXPECT_EQ(rn.find("none"), nullptr);
  EXPECT_EQ(rn.cursor, n.find("cursor"));
  EXPECT_EQ(rn.attrs.num_rows, 7);
  EXPECT_EQ(rn.attrs.position, 3);
  EXPECT_EQ(rn.attrs.id, 2);
}

// An attribute that is missing, negative, not a number or too large for 32 bits (99999999999)
// falls back to its default without affecting the others: in the third case id and parameterIndex
// are still taken. For numRows zero also means the default of 5000, so 1 is the smallest count
// kept.
TEST(XsRequest, CursorAttributesDefault) {
  struct Case {
    const char *cursor;
    XsCursorAttrs want;
  } cases[] = {
      {"<cursor/>", {5000, 0, 0, 0}},
      {"<cursor numRows='0' position='-4' id='-1' parameterIndex='-2'/>", {5000, 0, 0, 0}},
      {"<cursor numRows='x' position='99999999999' id='12' parameterIndex='3'/>", {5000, 0, 12, 3}},
      {"<cursor numRows='1' position='0'/>", {1, 0, 0, 0}},
  };
  for (const Case &c : cases) {
    XsDoc d(c.cursor);
    XsCursorAttrs a = xs_cursor_attrs(d.root());
    EXPECT_EQ(a.num_rows, c.want.num_rows) << c.cursor;
    EXPECT_EQ(a.position, c.want.position) << c.cursor;
    EXPECT_EQ(a.id, c.want.id) << c.cursor;
    EXPECT_EQ(a.parameter_index, c.want.parameter_index) << c.cursor;
  }
  // A request without a cursor can pass null and gets the default row count.
  EXPECT_EQ(xs_cursor_attrs(nullptr).num_rows, 5000);
}

// Sets are counted from 0 and by element, so the blanks between s0 and s1 don't shift the index.
// With two sets, index 2 is the first one out of range.
TEST(XsRequest, ParameterSets) {
  XsDoc d(Request("<constructor language='VeskSQL'><query>select * from t</query>"
                  "<parameterlist> <s0/> <s1/> </parameterlist></constructor>"));
  XsErrors errors{d.ctx()};
  XsRequest r;
  ASSERT_EQ(xs_read_request(d.find("request"), d.ctx(), &r, &errors), 0);
  // Starts as true so that the check after the first call proves that success resets the flag.
  bool failed = true;
  EXPECT_EQ(xs_parameter_set(*r.main(), 0, &errors, &failed), d.find("s0"));
  EXPECT_FALSE(failed);
  EXPECT_EQ(xs_parameter_set(*r.main(), 1, &errors, &failed), d.find("s1"));
  EXPECT_EQ(xs_parameter_set(*r.main(), 2, &errors, &failed), nullptr);
  EXPECT_TRUE(failed);
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"ParameterIndex out of parameterList"});
  errors.clear();
}

// The samples fit one rule: at least three characters, the second a small t and the third a small
// t or m, with the first one free. So "otm" passes, while "txt" fails on its second character and
// "ttx" on its third. A null name is refused like an empty one.
TEST(XsRequest, ObjectGate) {
  for (const char *ok : {"ttmxyz", "otm", "xtt123", "ott"}) EXPECT_TRUE(xs_object_allowed(ok)) << ok;
  for (const char *no : {"", "t", "tt", "txt", "Ttx", "tTt", "ttx", "tmt"}) EXPECT_FALSE(xs_object_allowed(no)) << no;
  EXPECT_FALSE(xs_object_allowed(nullptr));
}

}  // namespace
