// Writing: the declaration, escaping and the character-data check, indentation, DOCTYPE and
// processing instructions, results -1 to -4, memory buffers and streams; written documents are
// checked with xmllint and parsed back to the same tree.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/strm.h"
#include "tests/test_util.h"
#include "xml/tests/xml_test_util.h"
#include "xml/xml_int.h"

using xml_test::Context;
using xml_test::Dump;

namespace {

// Writes through a large area without stream and without converter.
std::string Write(XmlNode *first, XmlNode *last = nullptr, int indent = 0, int32_t *result = nullptr) {
  static char area[1 << 20];
  int32_t r = xmlWriteToArea(area, sizeof area, first, last, indent, nullptr);
  if (result) *result = r;
  return r < 0 ? "(" + std::to_string(r) + ")" : std::string(area, size_t(r));
}

// The example document: r with a="1", c with text t, an empty e.
XmlNode *Example(XmlContext *ctx) {
  XmlNode *r = NewElement(nullptr, ctx, "r");
  xmlSetAttribute("1", "a", r, ctx);
  xmlNewDataElement(r, "c", ctx, "t");
  NewElement(r, ctx, "e");
  return r;
}

bool XmllintAccepts(const std::string &doc) {
  ntv_test::TempDir dir;
  std::string path = dir.file("doc.xml");
  ntv_test::WriteFile(path, doc);
  std::string cmd = "xmllint --noout '" + path + "' 2>/dev/null";
  return std::system(cmd.c_str()) == 0;
}

// The document read back, in the compact form of the tests.
std::string Reparsed(const std::string &doc) {
  Context ctx;
  char message[XML_MESSAGE_SIZE];
  XmlNode *first = xmlReadBufferWith(message, doc.data(), int32_t(doc.size()), ctx, nullptr);
  if (!first) return std::string("(") + message + ")";
  return Dump(first);
}

struct ShortStream {
  const xml_stream_ops *ops;
  std::string out;
  int32_t accept;  // bytes accepted per write at most
};
const xml_stream_ops kShortOps = {
    [](XmlStream *, void *, int32_t) -> int32_t { return 0; },
    [](XmlStream *s, const void *d, int32_t n) -> int32_t {
      auto *ss = reinterpret_cast<ShortStream *>(s);
      int32_t k = std::min(n, ss->accept);
      ss->out.append(static_cast<const char *>(d), size_t(k));
      return k;
    },
    [](XmlStream *s) -> int64_t { return int64_t(reinterpret_cast<ShortStream *>(s)->out.size()); },
    [](XmlStream *, int64_t) {},
    [](XmlStream *) -> int { return 1; },
};

}  // namespace

TEST(XmlWrite, TheExampleIndentedAndOnOneLine) {
  Context ctx;
  XmlNode *r = Example(ctx);
  EXPECT_EQ(Write(r, nullptr, 1),
            "<?xml version=\"1.0\"?>\n<r\n\ta=\"1\">\n\t<c>t</c>\n\t<e/>\n</r>\n");
  EXPECT_EQ(Write(r), "<?xml version=\"1.0\"?><r a=\"1\"><c>t</c><e/></r>");
  EXPECT_EQ(std::strlen("<?xml version=\"1.0\"?>"), 21u);
}

TEST(XmlWrite, ElementForms) {
  Context ctx;
  XmlNode *e = NewElement(nullptr, ctx, "e");
  EXPECT_EQ(Write(e, e, 1), "<?xml version=\"1.0\"?>\n<e/>\n");
  xmlSetAttribute("v", "k", e, ctx);
  EXPECT_EQ(Write(e, e, 1), "<?xml version=\"1.0\"?>\n<e\n\tk=\"v\"\n/>\n");
  // Depth 20: a line feed and 20 tabs.
  XmlNode *n = NewElement(nullptr, ctx, "d0");
  XmlNode *top = n;
  for (int i = 1; i <= 20; ++i) n = NewElement(n, ctx, ("d" + std::to_string(i)).c_str());
  std::string out = Write(top, top, 1);
  EXPECT_NE(out.find("\n" + std::string(20, '\t') + "<d20/>"), std::string::npos);
  EXPECT_EQ(out.find("\n" + std::string(21, '\t')), std::string::npos);
}

TEST(XmlWrite, EscapingAndTheCharacterDataCheck) {
  Context ctx;
  XmlNode *r = xmlNewDataElement(nullptr, "r", ctx, "a&b<c>d\"e'f\tg");
  xmlSetAttribute("<\"&'>", "v", r, ctx);
  EXPECT_EQ(Write(r), "<?xml version=\"1.0\"?><r v=\"&lt;&quot;&amp;&apos;&gt;\">"
                      "a&amp;b&lt;c&gt;d&quot;e&apos;f\tg</r>");
  // A reader would turn a carriage return into a line feed, and a tab or line feed of an
  // attribute value into a blank: they go out as character references.
  XmlNode *ws = xmlNewDataElement(nullptr, "w", ctx, "a\tb\nc\rd");
  xmlSetAttribute("a\tb\nc\rd", "v", ws, ctx);
  EXPECT_EQ(Write(ws), "<?xml version=\"1.0\"?><w v=\"a&#9;b&#10;c&#13;d\">a\tb\nc&#13;d</w>");
  EXPECT_EQ(Reparsed(Write(ws)), "w(v=a\tb\nc\rd)['a\tb' 'c\rd']");  // mode 0 splits at the line feed
  struct Case {
    const char *text;
    const char *kept;
  } bad[] = {
      {"ok\x01rest", "ok"},
      {"ok\xff", "ok"},
      {"ok\xed\xa0\x80", "ok"},       // a surrogate
      {"ok\xef\xbf\xbe", "ok"},       // U+FFFE
      {"ok\xc0\xaf", "ok"},           // overlong
      {"ok\xe2\x82", "ok"},           // cut short
      {"\xc3\xa9\xf0\x9f\x98\x80\x1f", "\xc3\xa9\xf0\x9f\x98\x80"},
  };
  for (const Case &k : bad) {
    SCOPED_TRACE(k.text);
    Context c2;
    XmlNode *e = xmlNewDataElement(nullptr, "e", c2, k.text);
    char area[256];
    int32_t res = xmlWriteToArea(area, sizeof area, e, e, 0, nullptr);
    EXPECT_EQ(res, -4);
    EXPECT_EQ(std::string(area, std::strlen("<?xml version=\"1.0\"?><e>") + std::strlen(k.kept)),
              std::string("<?xml version=\"1.0\"?><e>") + k.kept);
  }
  size_t valid = 0;
  EXPECT_TRUE(IsXmlCharData("\t\n\r \xf4\x8f\xbf\xbf", 8, &valid));
  EXPECT_FALSE(IsXmlCharData("\xf4\x90\x80\x80", 4, &valid));  // beyond U+10FFFF
}

TEST(XmlWrite, TopLevelDataIsEscapedAndChecked) {
  Context ctx;
  XmlNode *d = NewData(nullptr, ctx, "a<b");
  EXPECT_EQ(Write(d), "<?xml version=\"1.0\"?>a&lt;b");
  XmlNode *bad = NewData(nullptr, ctx, "x\x02");
  int32_t r = 0;
  Write(bad, bad, 0, &r);
  EXPECT_EQ(r, -4);
}

TEST(XmlWrite, DoctypeForms) {
  struct Case {
    const char *url;
    const char *pub;
    const char *out;
  } cases[] = {
      {"r.dtd", nullptr, "<!DOCTYPE r SYSTEM \"r.dtd\">"},
      {"r.dtd", "-//X//DTD R//EN", "<!DOCTYPE r PUBLIC \"-//X//DTD R//EN\" \"r.dtd\">"},
      {nullptr, "-//X//EN", "<!DOCTYPE r>"},
      {"a\"b.dtd", nullptr, "<!DOCTYPE r SYSTEM 'a\"b.dtd'>"},
      {"r.dtd", "it's", "<!DOCTYPE r PUBLIC \"it's\" \"r.dtd\">"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.out);
    Context ctx;
    XmlNode *dtd = NewDTD(nullptr, ctx, "r");
    if (k.url) xmlSetAttribute(k.url, "NAMEURL", dtd, ctx);
    if (k.pub) xmlSetAttribute(k.pub, "NAMEPUBLICID", dtd, ctx);
    XmlNode *r = NewElement(nullptr, ctx, "r");
    dtd->right = r;
    r->left = dtd;
    std::string out = Write(dtd);
    EXPECT_EQ(out, std::string("<?xml version=\"1.0\"?>") + k.out + "<r/>");
    EXPECT_TRUE(XmllintAccepts(out));
  }
  // Identifiers that no literal can hold are refused.
  for (auto [url, pub] : {std::pair<const char *, const char *>{"a\"b'c", nullptr}, {"u", "bad<id>"},
                          {"ctl\x01", nullptr}}) {
    Context ctx;
    XmlNode *dtd = NewDTD(nullptr, ctx, "r");
    xmlSetAttribute(url, "NAMEURL", dtd, ctx);
    if (pub) xmlSetAttribute(pub, "NAMEPUBLICID", dtd, ctx);
    int32_t r = 0;
    Write(dtd, dtd, 0, &r);
    EXPECT_EQ(r, -4) << url;
  }
  // An internal subset: data children are written as markup.
  Context ctx;
  XmlNode *dtd = NewDTD(nullptr, ctx, "r");
  NewData(dtd, ctx, "<!ELEMENT r ANY>");
  EXPECT_EQ(Write(dtd), "<?xml version=\"1.0\"?><!DOCTYPE r [<!ELEMENT r ANY>]>");
  EXPECT_EQ(Write(dtd, dtd, 1), "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n\t<!ELEMENT r ANY>\n]>\n");
}

TEST(XmlWrite, ProcessingInstructions) {
  Context ctx;
  XmlNode *pi = NewPI(nullptr, ctx, "target some data");
  std::string out = Write(pi);
  EXPECT_EQ(out, "<?xml version=\"1.0\"?><?target some data?>");
  // Nothing is written between the text and "?>": the text reads back as it was.
  EXPECT_EQ(Reparsed(out + "<r/>"), "?target some data? r");
  XmlNode *bare = NewPI(nullptr, ctx, "target");
  EXPECT_EQ(Write(bare), "<?xml version=\"1.0\"?><?target?>");
  // A reader takes an instruction's text literally: markup characters are written as they are,
  // so the text reads back unchanged; a "?>" inside would end it early and is refused.
  Context c2;
  XmlNode *style = NewPI(nullptr, c2, "xml-stylesheet href=\"a.xsl?x=1&y=2\" type='text/xsl' <> ");
  XmlNode *r = NewElement(nullptr, c2, "r");
  style->right = r;
  r->left = style;
  out = Write(style);
  EXPECT_EQ(out, "<?xml version=\"1.0\"?><?xml-stylesheet href=\"a.xsl?x=1&y=2\" type='text/xsl' <> ?><r/>");
  EXPECT_TRUE(XmllintAccepts(out)) << out;
  EXPECT_EQ(Reparsed(out), "?xml-stylesheet href=\"a.xsl?x=1&y=2\" type='text/xsl' <> ? r");
  for (const char *bad : {"p a?>b", "p \x01", "p ?>"}) {
    SCOPED_TRACE(bad);
    XmlNode *pi = NewPI(nullptr, c2, bad);
    int32_t result = 0;
    Write(pi, pi, 0, &result);
    EXPECT_EQ(result, -4);
  }
  char area[64];
  XmlNode *cut = NewPI(nullptr, c2, "p a?>b");
  EXPECT_EQ(xmlWriteToArea(area, sizeof area, cut, cut, 0, nullptr), -4);
  EXPECT_EQ(std::string(area, 26), "<?xml version=\"1.0\"?><?p a");
}

TEST(XmlWrite, Results) {
  Context ctx;
  XmlNode *r = Example(ctx);
  char small[30];
  EXPECT_EQ(xmlWriteToArea(small, sizeof small, nullptr, nullptr, 0, nullptr), -1);
  XmlNode bogus{};
  EXPECT_EQ(xmlWriteToArea(small, sizeof small, &bogus, nullptr, 0, nullptr), -1);
  EXPECT_EQ(xmlWriteToArea(small, 20, r, r, 0, nullptr), -2);
  EXPECT_EQ(xmlWriteToArea(small, sizeof small, r, r, 0, nullptr), -3);
  EXPECT_EQ(std::string(small, sizeof small), "<?xml version=\"1.0\"?><r a=\"1\">");
  auto failing = [](char *, const char *, int) { return -1; };
  EXPECT_EQ(xmlWriteToArea(small, sizeof small, r, r, 0, failing), -3);
  // A short write to the stream drops the stream.
  ShortStream s{&kShortOps, "", 10};
  EXPECT_EQ(xmlWriteBuffered(reinterpret_cast<XmlStream *>(&s), r, r, 0, nullptr), -3);
  EXPECT_EQ(s.out, "<?xml vers");
  // A null first starts at the list's beginning; the count is the bytes handed on.
  ShortStream all{&kShortOps, "", INT32_MAX};
  XmlNode *e = xmlGetLChild(r);
  int32_t n = xmlWriteBuffered(reinterpret_cast<XmlStream *>(&all), nullptr, e, 0, nullptr);
  EXPECT_EQ(all.out, "<?xml version=\"1.0\"?><c>t</c><e/>");
  EXPECT_EQ(n, int32_t(all.out.size()));
}

TEST(XmlWrite, MemoryBufferCountsEveryByteOffered) {
  Context ctx;
  XmlNode *r = NewElement(nullptr, ctx, "r");
  xmlNewDataElement(r, "t", ctx, std::string(65, 'x').c_str());
  std::string full = Write(r);
  ASSERT_EQ(full.size(), 100u);
  char area[10];
  EXPECT_EQ(xmlWriteToMemory(area, sizeof area, r, r, 0), 100);
  EXPECT_EQ(std::string(area, 10), full.substr(0, 10));
  // Without a stream the declaration itself does not fit the area: -2 (an area that holds the
  // declaration but not the document gives -3, see Results).
  EXPECT_EQ(xmlWriteToArea(area, sizeof area, r, r, 0, nullptr), -2);

  char buf[8];
  XmlMemBuffer m;
  xmlMemBufferInit(&m, buf, sizeof buf);
  auto *s = reinterpret_cast<XmlStream *>(&m);
  EXPECT_EQ(m.ops->write(s, "abcdef", 6), 6);
  EXPECT_EQ(m.ops->write(s, "ghijkl", 6), 6);
  EXPECT_EQ(m.ops->tell(s), 12);
  EXPECT_EQ(std::string(buf, 8), "abcdefgh");
  m.ops->seek(s, 2);
  char got[16];
  EXPECT_EQ(m.ops->read(s, got, 16), 6);
  EXPECT_EQ(std::string(got, 6), "cdefgh");
  EXPECT_EQ(m.ops->tell(s), 8);
  m.ops->seek(s, 100);
  EXPECT_EQ(m.ops->tell(s), 8);
  EXPECT_TRUE(m.ops->is_binary(s));
}

TEST(XmlWrite, LargeDocumentsThroughAStrmFile) {
  Context ctx;
  XmlNode *r = NewElement(nullptr, ctx, "r");
  std::string big(40000, 'b');  // one piece larger than the buffer
  for (int i = 0; i < 50; ++i) xmlNewDataElement(r, "i", ctx, std::to_string(i).c_str());
  xmlNewDataElement(r, "big", ctx, big.c_str());
  ntv_test::TempDir dir;
  std::string path = dir.file("out.xml");
  STRM *f = sopen(path.c_str(), 4096, "wb");
  ASSERT_NE(f, nullptr);
  int32_t n = xmlWriteStrmWith(f, nullptr, 1, r, r);
  sclose(f);
  std::string doc = ntv_test::ReadFile(path);
  EXPECT_EQ(n, int32_t(doc.size()));
  EXPECT_TRUE(XmllintAccepts(doc));
  EXPECT_EQ(Reparsed(doc), Dump(r));
}

TEST(XmlWrite, WrittenDocumentsAreWellFormedAndParseBack) {
  Context ctx;
  std::vector<XmlNode *> docs;
  docs.push_back(Example(ctx));
  {
    XmlNode *pi = NewPI(nullptr, ctx, "style ");
    XmlNode *r = NewElement(nullptr, ctx, "root");
    xmlSetAttribute("a<b & \"c\" 'd'", "q", r, ctx);
    XmlNode *m = xmlNewDataElement(r, "mixed", ctx, "text & <more>");
    NewElement(m, ctx, "empty");
    NewData(m, ctx, "tail \xc3\xa9");
    NewPI(r, ctx, "inner ");
    pi->right = r;
    r->left = pi;
    docs.push_back(pi);
  }
  for (XmlNode *d : docs) {
    for (int indent : {0, 1}) {
      SCOPED_TRACE(indent);
      std::string out = Write(d, nullptr, indent);
      EXPECT_TRUE(XmllintAccepts(out)) << out;
      EXPECT_EQ(Reparsed(out), Dump(d)) << out;
    }
  }
}

// One document with every form the writer has: instructions before and after the root, a DOCTYPE
// with both identifiers and an internal subset, attribute values with markup characters, white
// space and non-ASCII text, mixed content, 20 levels of nesting. Each way of writing it gives a
// document that xmllint accepts and that reads back to the same tree (the reader makes no DTD
// nodes, so the DOCTYPE is left out of the comparison).
TEST(XmlWrite, EveryFormIsAcceptedByXmllintAndReadsBackToTheSameTree) {
  Context ctx;
  XmlNode *pi = NewPI(nullptr, ctx, "first href=\"a.xsl?x=1&y=2\" <> ");
  XmlNode *dtd = NewDTD(nullptr, ctx, "r");
  xmlSetAttribute("-//Example//DTD R 1.0//EN", "NAMEPUBLICID", dtd, ctx);
  xmlSetAttribute("http://example.com/r's.dtd", "NAMEURL", dtd, ctx);
  NewData(dtd, ctx, "<!ELEMENT r ANY>");
  XmlNode *r = NewElement(nullptr, ctx, "r");
  XmlNode *after = NewPI(nullptr, ctx, "last ");
  for (XmlNode *n : {dtd, r, after}) {
    XmlNode *prev = n == dtd ? pi : n == r ? dtd : r;
    prev->right = n;
    n->left = prev;
  }
  xmlSetAttribute("a<b & \"c\" 'd' >", "q", r, ctx);
  xmlSetAttribute("tab\there\nline\rreturn  two blanks", "ws", r, ctx);
  xmlSetAttribute("\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80", "u", r, ctx);
  XmlNode *m = xmlNewDataElement(r, "m", ctx, "text & <more> ]]> \r end\t!");
  NewElement(m, ctx, "empty");
  NewData(m, ctx, "tail");
  NewPI(r, ctx, "inner data ");
  XmlNode *deep = r;
  for (int i = 1; i <= 20; ++i) deep = NewElement(deep, ctx, ("d" + std::to_string(i)).c_str());
  xmlSetAttribute("1", "at", deep, ctx);
  NewData(deep, ctx, "deep");
  xmlNewDataElement(r, "\xc3\xa9l\xc3\xa9ment", ctx, "caf\xc3\xa9");

  // The tree read back equals the written one: the instruction before the DOCTYPE, then the
  // run from the root to the end.
  auto reads_back = [&](const std::string &doc, XmlTextConverter read_as, XmlNode *tree_pi, XmlNode *tree_r) {
    Context back;
    char message[XML_MESSAGE_SIZE];
    XmlNode *first = xmlReadBufferWith(message, doc.data(), int32_t(doc.size()), back, read_as);
    if (!first) return std::string("(") + message + ")";
    if (xmlListCmp(first, tree_pi, first, tree_pi) != 0) return std::string("differs before the root");
    if (xmlListCmp(nullptr, nullptr, first->right, tree_r) != 0) return "differs: " + Dump(first);
    return std::string("same");
  };
  std::string one_line, indented;
  for (int indent : {0, 1}) {
    SCOPED_TRACE(indent);
    std::string out = Write(pi, nullptr, indent);
    ASSERT_EQ(out.rfind("<?xml version=\"1.0\"?>", 0), 0u);
    EXPECT_TRUE(XmllintAccepts(out)) << out;
    EXPECT_EQ(reads_back(out, nullptr, pi, r), "same") << out;
    (indent ? indented : one_line) = out;
  }
  EXPECT_NE(indented.find("\n" + std::string(20, '\t') + "<d20"), std::string::npos);

  // Through TSS: read as TSS, written by the TSS writers to a file and to memory, the same bytes.
  Context tss;
  char message[XML_MESSAGE_SIZE];
  XmlNode *t_pi = xmlTssReadBuffer(message, one_line.data(), int32_t(one_line.size()), tss);
  ASSERT_NE(t_pi, nullptr) << message;
  XmlNode *t_r = t_pi->right;
  ntv_test::TempDir dir;
  std::string path = dir.file("tss.xml");
  STRM *f = sopen(path.c_str(), 4096, "wb");
  ASSERT_NE(f, nullptr);
  int32_t n = xmlTssWriteStrm(f, t_pi, nullptr, 1);
  sclose(f);
  std::string doc = ntv_test::ReadFile(path);
  EXPECT_EQ(n, int32_t(doc.size()));
  EXPECT_TRUE(XmllintAccepts(doc)) << doc;
  std::vector<char> area(doc.size());
  EXPECT_EQ(xmlTssWriteMemory(area.data(), uint32_t(area.size()), t_pi, nullptr, 1), n);
  EXPECT_EQ(std::string(area.data(), area.size()), doc);
  // The TSS document has no DOCTYPE: it was read from text.
  XmlNode *no_dtd = pi->right;
  pi->right = r;
  r->left = pi;
  EXPECT_EQ(doc, Write(pi, nullptr, 1));
  pi->right = no_dtd;
  r->left = no_dtd;
  f = sopen(path.c_str(), 4096, "rb");
  ASSERT_NE(f, nullptr);
  Context again;
  XmlNode *t2 = xmlTssReadStrm(message, f, again);
  sclose(f);
  ASSERT_NE(t2, nullptr) << message;
  EXPECT_EQ(xmlListCmp(nullptr, nullptr, t2, t_pi), 0);
  EXPECT_EQ(reads_back(doc, xmlUtf8ToCodeweaveer, t_pi, t_r), "same");
}
