// Parsing: the white-space modes and xml:space, top-level processing instructions, documents one
// after the other in a stream and in a buffer, nesting limits, expat's errors and conversions.
#include <cstring>
#include <string>

#include "base/strm.h"
#include "tests/test_util.h"
#include "xml/tests/xml_test_util.h"
#include "xml/xml_int.h"

using xml_test::CheckLinks;
using xml_test::Context;
using xml_test::Dump;

namespace {

// Outcome of one parse in a form the tests can compare: the tree as text, or "(null)" when no node
// came back, and the message left by the reader.
struct Parsed {
  std::string tree;
  std::string message;
};

// The message buffer starts as "untouched", so a test that expects an empty message also proves
// that a successful read clears it. A returned tree has its links checked before it is dumped, so
// damaged neighbour or parent pointers fail the test even where the dump looks right.
Parsed ParseText(XmlContext *ctx, const std::string &text, int mode = 0) {
  char message[XML_MESSAGE_SIZE] = "untouched";
  XmlNode *first = xmlReadBufferWithMode(message, mode, text.data(), int32_t(text.size()), ctx, nullptr);
  if (first) CheckLinks(first, nullptr);
  return {first ? Dump(first) : "(null)", message};
}

// Looks at the head of each chain in the context's string table; one non-null head means that a
// string is still held. The tests call it after refused documents, to show that a failed parse
// gives back the names and texts it had already stored.
bool NoStringsLeft(XmlContext *ctx) {
  for (XmlStringCell *c : ctx->strings)
    if (c) return false;
  return true;
}

}  // namespace

// Mode 0 splits data at line feeds and drops the pieces holding only blanks, mode 1 keeps data as
// it stands, and mode 2 folds each run of white space into one blank and trims the ends. Character
// references and CDATA join the text around them, while comments and the DOCTYPE leave no node.
TEST(XmlParse, WhiteSpaceModes) {
  struct Case {
    int mode;
    const char *text;
    const char *tree;
  } cases[] = {
      {0, "<r>one\ntwo</r>", "r['one' 'two']"},
      {1, "<r>one\ntwo</r>", "r['one\ntwo']"},
      {2, "<r>one\ntwo</r>", "r['one two']"},
      {0, "<r>\n  <c/>\n</r>", "r[c]"},
      {1, "<r>\n  <c/>\n</r>", "r['\n  ' c '\n']"},
      {2, "<r>\n  <c/>\n</r>", "r[c]"},
      {2, "<r>   two    words   </r>", "r['two words']"},
      {0, "<r>a<![CDATA[<b>]]>c</r>", "r['a<b>c']"},
      {0, "<r>&lt;&amp;&#65;</r>", "r['<&A']"},
      {0, "<!DOCTYPE r [<!ELEMENT r ANY>]><!-- c --><r a='1' b=\"2\"/>", "r(a=1,b=2)"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    Context ctx;
    Parsed p = ParseText(ctx, k.text, k.mode);
    EXPECT_EQ(p.tree, k.tree);
    EXPECT_EQ(p.message, "");
  }
}

TEST(XmlParse, XmlSpaceSwitchesTheModeInsideItsElement) {
  // Read in mode 1, the attribute folds the text of n and, by inheritance, of i: " c  d " becomes
  // "c d". After </n> the outer mode is back, so " g  h " keeps its blanks.
  const char *doc = "<r> a  b <n xml:space='default'> c  d <i> e  f </i></n> g  h </r>";
  {
    Context ctx;
    EXPECT_EQ(ParseText(ctx, doc, 1).tree,
              "r[' a  b ' n(xml:space=default)['c d' i['e f']] ' g  h ']");
  }
  {
    Context ctx;
    // The reverse nesting: preserve inside default inside mode 2. " x  y " survives, and " z " is
    // trimmed again once both elements have closed.
    EXPECT_EQ(ParseText(ctx, "<r><n xml:space='default'><p xml:space='preserve'> x  y </p></n> z </r>", 2).tree,
              "r[n(xml:space=default)[p(xml:space=preserve)[' x  y ']] 'z']");
  }
  {
    Context ctx;  // mode 0: an ordinary attribute
    EXPECT_EQ(ParseText(ctx, "<r xml:space='preserve'> a  b </r>", 0).tree, "r(xml:space=preserve)[' a  b ']");
  }
}

TEST(XmlParse, TopLevelProcessingInstructions) {
  Context ctx;
  Parsed p = ParseText(ctx, "<?xml version='1.0'?>\n<?first a b?>\n<r/>\n<!-- x -->\n<?last?>\n");
  // The XML declaration and the comment make no nodes. An instruction's text is target, blank,
  // data, and the blank stays when there is no data, so the dump shows "last " between its
  // question marks.
  EXPECT_EQ(p.tree, "?first a b? r ?last ?");
  EXPECT_EQ(p.message, "");
}

TEST(XmlParse, LongTextsGrowTheTextBuffer) {
  Context ctx;
  std::string text(50000, 'x');
  // The single y marks a position: pieces joined in the wrong order could still give the right
  // length, but not this text.
  text[20000] = 'y';
  Parsed p = ParseText(ctx, "<r>" + text + "</r>");
  EXPECT_EQ(p.tree, "r['" + text + "']");
}

TEST(XmlParse, NestingOf254LevelsParsesAnd255Fails) {
  auto nested = [](int levels) {
    std::string s;
    for (int i = 0; i < levels; ++i) s += "<e>";
    for (int i = 0; i < levels; ++i) s += "</e>";
    return s;
  };
  {
    Context ctx;
    Parsed p = ParseText(ctx, nested(254));
    EXPECT_EQ(p.message, "");
    EXPECT_NE(p.tree, "(null)");
  }
  {
    Context ctx;
    Parsed p = ParseText(ctx, nested(255));
    EXPECT_EQ(p.tree, "(null)");
    EXPECT_EQ(p.message, "No more stack entries available");
    // The elements opened before the limit was hit must have released their names.
    EXPECT_TRUE(NoStringsLeft(ctx));
  }
}

// Lines count from 1 and columns from 0. In "<r a='1' a='2'/>" the second a is at offset 9, hence
// Col 9; "<r><a></a>" is 10 bytes long and ends too early at Col 10.
TEST(XmlParse, ExpatErrorsCarryLineAndColumn) {
  struct Case {
    const char *text;
    const char *message;
  } cases[] = {
      {"<r><a></a>", "Line: 1;Col: 10; no element found"},
      {"<r>\n  \xff</r>", "Line: 2;Col: 2; not well-formed (invalid token)"},
      {"<r>\xc3\x28</r>", "Line: 1;Col: 3; not well-formed (invalid token)"},
      {"<r></s>", "Line: 1;Col: 5; mismatched tag"},
      {"<r/><s/>", "Line: 1;Col: 4; junk after document element"},
      {"<r/>text", "Line: 1;Col: 4; junk after document element"},
      {"", "Line: 1;Col: 0; no element found"},
      {"<r>&undefined;</r>", "Line: 1;Col: 3; undefined entity"},
      {"<r a='1' a='2'/>", "Line: 1;Col: 9; duplicate attribute"},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.text);
    Context ctx;
    Parsed p = ParseText(ctx, k.text);
    EXPECT_EQ(p.tree, "(null)");
    EXPECT_EQ(p.message, k.message);
    EXPECT_TRUE(NoStringsLeft(ctx));
  }
}

// Expat's codes 20 (unclosed CDATA section) and 30 (malformed XML declaration) get a message with
// the bare number and no position. The misplaced declaration is code 17, so it still has its text,
// line and column.
TEST(XmlParse, ErrorCodesBeyond19AreUnknown) {
  Context ctx;
  EXPECT_EQ(ParseText(ctx, "<r><![CDATA[x").message, "unknown parser error message 20");
  EXPECT_EQ(ParseText(ctx, "<?xml version='1.0' standalone='maybe'?><r/>").message,
            "unknown parser error message 30");
  EXPECT_EQ(ParseText(ctx, "<r><?xml version='1.0'?></r>").message,
            "Line: 1;Col: 3; XML or text declaration not at start of entity");
}

namespace {
int FailingConverter(char *out, const char *input, int) { 
  // A negative result is how a converter reports failure; otherwise it returns the length without
  // the final zero.
  if (std::strcmp(input, "bad") == 0) return -1;
  std::strcpy(out, input);
  return int(std::strlen(input));
}
int Upper(char *out, const char *in, int cap) {
  int n = 0;
  // The test n + 1 < cap keeps one byte for the zero: with cap 4, "abcdef" gives "ABC" and 3.
  for (; in[n] && n + 1 < cap; ++n) out[n] = char(in[n] >= 'a' && in[n] <= 'z' ? in[n] - 32 : in[n]);
  out[n] = 0;
  return n;
}
}  // namespace

TEST(XmlParse, EveryTextGoesThroughTheConverter) {
  Context ctx;
  char message[XML_MESSAGE_SIZE];
  const char doc[] = "<r a='v'><?p d?>t</r>";
  XmlNode *r = xmlReadBufferWith(message, doc, int32_t(sizeof doc - 1), ctx, Upper);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(Dump(r), "R(A=V)[?P D? 'T']");
  // The read leaves its converter in this global, which is why the test clears it at the end,
  // before other tests run.
  EXPECT_EQ(xml_text_converter, Upper);
  // The word the converter refuses stands in turn as element name, attribute name, attribute value
  // and data.
  for (const char *bad : {"<bad/>", "<r bad='1'/>", "<r a='bad'/>", "<r>bad</r>"}) {
    SCOPED_TRACE(bad);
    Context c2;
    std::string text = bad;
    EXPECT_EQ(xmlReadBufferWith(message, text.data(), int32_t(text.size()), c2, FailingConverter), nullptr);
    EXPECT_STREQ(message, "Conversion to LOCAL failed");
    EXPECT_TRUE(NoStringsLeft(c2));
  }
  xml_text_converter = nullptr;
}

TEST(XmlParse, AProcessingInstructionLongerThanTheAreaIsRefused) {
  Context ctx;
  std::string doc = "<r><?p " + std::string(10240, 'x') + "?></r>";
  Parsed p = ParseText(ctx, doc);
  EXPECT_EQ(p.tree, "(null)");
  // ParseText passes no converter, yet a text too long for the area ends with the same message as
  // a failed conversion.
  EXPECT_EQ(p.message, "Conversion to LOCAL failed");
  std::string fits = "<r><?p " + std::string(10236, 'x') + "?></r>";  // "p " + data + zero = 10239
  EXPECT_NE(ParseText(ctx, fits).tree, "(null)");
}

// A second XML declaration after the root ends the first document instead of raising an error. The
// instruction before it still belongs to the first.
TEST(XmlParse, ABufferWithTwoDocumentsYieldsTheFirst) {
  Context ctx;
  Parsed p = ParseText(ctx, "<?xml version=\"1.0\"?><a>1</a><?after?>\n<?xml version=\"1.0\"?><b>2</b>");
  EXPECT_EQ(p.tree, "a['1'] ?after ?");
  EXPECT_EQ(p.message, "");
}

namespace {

// A stream over a string; positions are byte counts unless `binary` is false.
struct TextStream {
  // Must stay the first member: the object is handed over as an XmlStream by a cast, and its
  // operations are reached through this pointer.
  const xml_stream_ops *ops;
  std::string data;
  size_t at = 0;
  bool binary = true;
  int seeks = 0;
};
TextStream *Ts(XmlStream *s) { return reinterpret_cast<TextStream *>(s); }
// The entries are positional: read, write, tell, seek, is_binary.
const xml_stream_ops kTextOps = {
    [](XmlStream *s, void *area, int32_t n) -> int32_t {
      // A read near the end returns what is left, and 0 at the end. The subtraction is unsigned,
      // so the position must not pass the size.
      size_t k = std::min(size_t(n), Ts(s)->data.size() - Ts(s)->at);
      std::memcpy(area, Ts(s)->data.data() + Ts(s)->at, k);
      Ts(s)->at += k;
      return int32_t(k);
    },
    [](XmlStream *, const void *, int32_t n) -> int32_t { return n; },
    [](XmlStream *s) -> int64_t { return int64_t(Ts(s)->at); },
    [](XmlStream *s, int64_t p) {
      ++Ts(s)->seeks;
      Ts(s)->at = size_t(p);
    },
    [](XmlStream *s) -> int { return Ts(s)->binary; },
};

std::string TwoDocuments() {
  std::string big(6000, 'z');  // the first document spans two pieces
  return "<?xml version=\"1.0\"?>\n<a>" + big + "</a>\n<?xml version=\"1.0\"?>\n<b/>\n";
}

}  // namespace

TEST(XmlParse, AStreamWithTwoDocumentsIsReadOneAfterTheOther) {
  for (bool binary : {true, false}) {
    SCOPED_TRACE(binary);
    TextStream ts{&kTextOps, TwoDocuments()};
    ts.binary = binary;
    auto *s = reinterpret_cast<XmlStream *>(&ts);
    Context ctx;
    char message[XML_MESSAGE_SIZE];
    XmlNode *a = xmlReadStreamWith(message, s, ctx, nullptr);
    ASSERT_NE(a, nullptr) << message;
    EXPECT_STREQ(a->text, "a");
    // The reader takes the stream in pieces and may read past the first document, so it has to set
    // the position back to the next declaration. Here that is offset 6030: 22 bytes of declaration
    // line, 6007 of element and a line feed.
    EXPECT_EQ(ts.data.compare(ts.at, 5, "<?xml"), 0);
    XmlNode *b = xmlReadStreamWith(message, s, ctx, nullptr);
    ASSERT_NE(b, nullptr) << message;
    EXPECT_EQ(Dump(b), "b");
    // An exhausted stream gives the same error as an empty buffer, which is how a caller's loop
    // meets the end.
    EXPECT_EQ(xmlReadStreamWith(message, s, ctx, nullptr), nullptr);
    EXPECT_STREQ(message, "Line: 1;Col: 0; no element found");
  }
}

TEST(XmlParse, StrmStreamsFromMemoryAndFile) {
  std::string docs = TwoDocuments();
  STRM *m = smemopen(docs.data(), int32_t(docs.size()), "r");
  ASSERT_NE(m, nullptr);
  Context ctx;
  char message[XML_MESSAGE_SIZE];
  XmlNode *a = xmlReadStrmWith(message, m, ctx, nullptr);
  ASSERT_NE(a, nullptr) << message;
  XmlNode *b = xmlReadStrmWithMode(message, 1, m, ctx, nullptr);
  ASSERT_NE(b, nullptr) << message;
  EXPECT_EQ(Dump(b), "b");
  sclose(m);

  ntv_test::TempDir dir;
  ntv_test::WriteFile(dir.file("two.xml"), docs);
  STRM *f = sopen(dir.file("two.xml").c_str(), 4096, "rb");
  ASSERT_NE(f, nullptr);
  EXPECT_NE(xmlReadStrmWith(message, f, ctx, nullptr), nullptr) << message;
  // The search starts at 10 to skip the declaration at offset 0. The file is opened in binary so
  // that its position can be compared with an offset in the string.
  EXPECT_EQ(stell(f), int64_t(docs.find("<?xml", 10)));
  XmlNode *b2 = xmlReadStrmWith(message, f, ctx, nullptr);
  ASSERT_NE(b2, nullptr) << message;
  EXPECT_EQ(Dump(b2), "b");
  sclose(f);
}
