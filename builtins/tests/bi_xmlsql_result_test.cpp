// XML-SQL result documents without a database: layout trees from layout elements (aliases,
// associations, references, reuse, made items), the rows they give, values by database type,
// arrays, the metadata type names, and the removal of written rows. Documents are checked by
// xmllint.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "builtins/bi_xml_values.h"
#include "builtins/bi_xmlsql.h"
#include "xml/xml.h"

namespace {

// Checks how a layout tree is built from XML layout elements and how database values are then
// written through it as rows of a result document. Documents are parsed from literal text into
// their own context, and layouts come from their root elements. Host variables are linked into a
// list and bound to layout items during the build; each value put afterwards finds its place
// through that binding. Trees are compared as indented text and results as serialized XML, some
// also passed through xmllint. The later tests call the value, alignment and type-mapping
// functions directly, without a layout.
struct Doc {
  XmlContext *ctx = CreateContext(0);
  XmlNode *root = nullptr;
  explicit Doc(const std::string &text) {
    char message[XML_MESSAGE_SIZE] = "";
    // The converter is global, so it is cleared before each parse; a setting left by other code in
    // the process could otherwise change the texts compared here.
    xml_text_converter = nullptr;
    root = xmlParseBuffer(message, 1, text.data(), int32_t(text.size()), ctx);
    EXPECT_TRUE(root) << message;
  }
  ~Doc() {
    // The nodes go before the context they were parsed into. A failed parse leaves root null, and
    // then only the context is deleted.
    if (root) xmlDeleteList(ctx, nullptr, root);
    DeleteContext(ctx);
  }
  XmlNode *find(const char *name) { return xmlFindFirst(name, root); }
  std::string text(XmlNode *n) {
    std::vector<char> area(1 << 16);
    int32_t len = xmlWriteToArea(area.data(), uint32_t(area.size()), n, n, 0, nullptr);
    std::string t = len > 0 ? std::string(area.data(), size_t(len)) : "";
    const std::string decl = "<?xml version=\"1.0\"?>";
    // The expected texts carry no XML declaration, so one at the start is cut off. A write that
    // returns zero or less gives an empty string, which fails the comparison.
    return t.compare(0, decl.size(), decl) == 0 ? t.substr(decl.size()) : t;
  }
};

// xmllint's verdict on a document: empty when well-formed.
std::string Lint(const std::string &doc) {
  // Must be a writable array, because mkstemp replaces the X's in place with the name it chose.
  char path[] = "/tmp/xsresultXXXXXX";
  int fd = mkstemp(path);
  if (fd < 0) return "no temp file";
  FILE *f = fdopen(fd, "w");
  std::fputs(doc.c_str(), f);
  // Flushes the text and also closes fd, so that xmllint reads the complete document.
  std::fclose(f);
  // With --noout a good document prints nothing, and complaints on standard error are merged into
  // the output. If xmllint is not installed, the shell's own message arrives the same way and
  // fails the expectation.
  std::string cmd = std::string("xmllint --noout ") + path + " 2>&1";
  std::string out;
  if (FILE *p = popen(cmd.c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    pclose(p);
  }
  std::remove(path);
  return out;
}

// Gives one line per item, indented two blanks per depth: name, "/", the flags as a decimal sum,
// and "#" with the href if there is one. In the expected texts an alias adds 16 to a plain 8,
// giving 24, and a constructor adds 32, giving 40.
std::string Shape(XSLayout *root) {
  std::string s;
  xs_layout_walk(root, [](XSLayout *i, int depth, void *arg) {
    auto *out = static_cast<std::string *>(arg);
    *out += std::string(size_t(depth) * 2, ' ') + i->name + "/" + std::to_string(i->flags) +
            (i->href.empty() ? "" : "#" + i->href) + "\n";
  }, &s);
  return s;
}

// Returns a pointer into the vector, so callers reserve enough room first; a reallocation would
// leave the earlier pointers dangling.
XSHostVar *Var(std::vector<XSHostVar> *store, const char *name, int kind, int type) {
  XSHostVar v;
  v.name = name;
  v.kind = kind;
  v.db_type = type;
  const char *dot = std::strchr(name, '.');
  // For a column the offset is where the name after the dot starts: "b.col" has its dot at 1, so
  // the offset is 2. Other kinds keep 0, even "a._compnr" with its dot.
  v.offset = dot && kind == XSV_COLUMN ? int(dot - name + 1) : 0;
  store->push_back(v);
  return &store->back();
}

TEST(XsLayout, TreesAndTheirFailures) {
  struct Case {
    const char *layout;
    bool top;
    const char *shape;  // or the failure
  } cases[] = {
      {"<a><b><c/></b><al type='alias'/><n type='constructor' href='#in'/><s relation='association'/></a>", true,
       "a/136\n  b/8\n    c/8\n  al/24\n  n/40#in\n  s/138\n"},
      {"<a><b/><b/><b type='alias'/></a>", true, "a/136\n  b/8\n  b/24\n"},
      {"<a relation='association'/>", true, "Association relation not allowed in top-level"},
      {"<a relation='association'/>", false, "a/138\n"},
      {"<a><s relation='association'><x/></s></a>", true, "Child tags are not permitted for association relation"},
      {"<a><n type='constructor'/></a>", true, "Missing href attribute in constructor-tag"},
      {"<a><n type='constructor' href='in'/></a>", true, "href attribute (in) not correct"},
  };
  for (const Case &c : cases) {
    Doc d(c.layout);
    XsErrors errors{d.ctx};
    XSLayout *root = xs_build_layout(d.root, c.top, nullptr, &errors);
    // A case either yields a tree, compared by shape, or null with exactly one error text; the
    // same field of the table holds whichever is expected.
    if (root) EXPECT_EQ(Shape(root), c.shape) << c.layout;
    else EXPECT_EQ(errors.texts(), std::vector<std::string>{c.shape}) << c.layout;
    xs_free_layout(root);
    errors.clear();
  }
}

TEST(XsLayout, HostVariablesFindOrMakeTheirItems) {
  Doc d("<a><b/><x type='alias'/></a>");
  std::vector<XSHostVar> vars;
  vars.reserve(8);
  XSHostVar *ab = Var(&vars, "b.col", XSV_COLUMN, 6), *aa = Var(&vars, "a.n", XSV_COLUMN, 3),
            *other = Var(&vars, "zz.q", XSV_COLUMN, 6), *x = Var(&vars, "x", XSV_HOSTVAR, 6),
            *y = Var(&vars, "y", XSV_HOSTVAR, 6), *c = Var(&vars, "a._compnr", XSV_COMPNR, 2);
  // Linked only after the last variable is stored, since the list uses the addresses of the
  // vector's elements.
  for (size_t i = 0; i + 1 < vars.size(); ++i) vars[i].next = &vars[i + 1];
  XsErrors errors{d.ctx};
  XSLayout *root = xs_build_layout(d.root, true, &vars[0], &errors);
  ASSERT_TRUE(root);
  // Items made for unmatched variables carry an extra 1 in their flags: zz is 9 and y, made as an
  // alias, 25. They stand before the layout's own children, the latest made first.
  EXPECT_EQ(Shape(root), "a/136\n  y/25\n  zz/9\n  b/8\n  x/24\n");
  EXPECT_EQ(ab->item->name, "b");
  EXPECT_EQ(aa->item, root);
  EXPECT_EQ(other->item->name, "zz");
  EXPECT_EQ(x->item->flags & XSL_ALIAS, XSL_ALIAS);
  EXPECT_EQ(y->item->name, "y");
  // The company number variable gets no item, so the value put for it below appears nowhere in the
  // document.
  EXPECT_EQ(c->item, nullptr);

  // Two rows: every value in its element, an empty row still a tuple, documents well-formed.
  Doc out("<dataset><request/></dataset>");
  XsOutput o{out.root, out.ctx, 0, false, true, &errors};
  const unsigned char n42[4] = {0, 0, 0, 42}, zero[4] = {};
  xs_put_value(&o, root, aa, n42, 3, 4, nullptr);
  xs_put_value(&o, root, ab, "text  ", 6, 6, nullptr);
  xs_put_value(&o, root, x, "alias ", 6, 6, nullptr);
  xs_put_value(&o, root, c, "\0\1", 2, 2, nullptr);
  // Set once per row: the first value put opens the tuple, and the next one joins it without the
  // flag being reset here.
  o.new_tuple = true;
  xs_put_value(&o, root, aa, zero, 3, 4, nullptr);
  xs_put_value(&o, root, ab, "      ", 6, 6, nullptr);
  std::string doc = out.text(out.root);
  // Every layout element appears in each row, with or without a value, as y and zz show. The
  // number 0 and the all-blank text add no n or col element in the second row.
  EXPECT_EQ(doc,
            "<dataset><request/>"
            "<tuple><old><a><y/><zz/><b><col>text</col></b><x>alias</x><n>42</n></a></old></tuple>"
            "<tuple><old><a><y/><zz/><b/><x/></a></old></tuple></dataset>");
  EXPECT_EQ(Lint(doc), "");
  EXPECT_FALSE(errors.any());
  // After a failure the written rows go, the request stays.
  xs_remove_tuples(out.root, out.ctx);
  EXPECT_EQ(out.text(out.root), "<dataset><request/></dataset>");
  xs_free_layout(root);
}

TEST(XsLayout, AssociationsArraysAndIllegalTypes) {
  Doc d("<a><s relation='association'/></a>");
  std::vector<XSHostVar> vars;
  vars.reserve(4);
  XSHostVar *s = Var(&vars, "s.v", XSV_COLUMN, 6), *arr = Var(&vars, "a.arr", XSV_COLUMN, 2);
  s->next = arr;
  XsErrors errors{d.ctx};
  XSLayout *root = xs_build_layout(d.root, true, s, &errors);
  ASSERT_TRUE(root);
  Doc out("<dataset/>");
  XsOutput o{out.root, out.ctx, 0, false, true, &errors};
  const int32_t info[3] = {3, 0, 0};
  // Three big-endian two-byte numbers: 7, 0 and -2. The zero is left out but the others keep their
  // index, so the elements are e0 and e2.
  const unsigned char shorts[6] = {0, 7, 0, 0, 0xFF, 0xFE};
  for (int row = 0; row < 2; ++row) {
    o.new_tuple = true;
    xs_put_value(&o, root, s, "v", 6, 1, nullptr);
    xs_put_value(&o, root, arr, shorts, 2, 6, info);
  }
  std::string doc = out.text(out.root);
  // An associated item is written as a tuple of its own with an id, and its place in the owner
  // holds only a reference to it. The ids run on across rows, 1 and then 2.
  EXPECT_EQ(doc,
            "<dataset><tuple><old><a><s href=\"#1\"/><arr><e0>7</e0><e2>-2</e2></arr></a></old></tuple>"
            "<tuple id=\"1\"><s><v>v</v></s></tuple>"
            "<tuple><old><a><s href=\"#2\"/><arr><e0>7</e0><e2>-2</e2></arr></a></old></tuple>"
            "<tuple id=\"2\"><s><v>v</v></s></tuple></dataset>");
  EXPECT_EQ(Lint(doc), "");
  xs_put_value(&o, root, s, "v", 13, 1, nullptr);
  EXPECT_EQ(errors.texts(), std::vector<std::string>{"Illegal type 13 in xmlExecuteSql for name 's.v'"});
  errors.clear();
  xs_free_layout(root);
}

TEST(XsValues, TextsByDatabaseType) {
  struct Case {
    int type;
    std::vector<unsigned char> bytes;
    int decimals;
    const char *text;  // null: nothing written
  } cases[] = {
      {1, {200}, 6, "200"},         {11, {0}, 6, nullptr},          {2, {0x80, 0x00}, 6, "-32768"},
      {3, {0xFF, 0xFF, 0xFF, 0xFF}, 6, "-1"}, {9, {0, 0, 1, 0}, 6, "256"},  {12, {0, 0, 0, 0}, 6, nullptr},
      {6, {'a', ' ', 'b', ' ', ' '}, 6, "a b"}, {14, {' ', ' '}, 6, nullptr}, {0, {1}, 6, nullptr},
      {15, {0xFF, 0x00, 0x41}, 6, "/wBB"},
  };
  for (const Case &c : cases) {
    std::string text, error;
    // The return value tells whether there is a text at all: zero dates, blank strings and type 0
    // give false. Integer bytes are read high byte first, so 0x80 0x00 is -32768.
    bool wrote = xs_value_text(c.type, c.bytes.data(), int32_t(c.bytes.size()), c.decimals, &text, &error);
    EXPECT_EQ(wrote, c.text != nullptr) << c.type;
    if (c.text) EXPECT_EQ(text, c.text) << c.type;
  }
  std::string text, error;
  double d = 2.5;
  float f = -1.25f;
  // Floating-point values are passed in the machine's own byte order, unlike the integers, and the
  // decimals argument sets the digits after the point.
  EXPECT_TRUE(xs_value_text(5, reinterpret_cast<const unsigned char *>(&d), 8, 2, &text, &error));
  EXPECT_EQ(text, "2.50");
  EXPECT_TRUE(xs_value_text(4, reinterpret_cast<const unsigned char *>(&f), 4, 6, &text, &error));
  EXPECT_EQ(text, "-1.250000");
  // Day 1 is 0001-01-01; time 86400 is the second day of 1970 (UTC).
  const unsigned char day1[4] = {0, 0, 0, 1}, t[4] = {0, 1, 0x51, 0x80};
  EXPECT_TRUE(xs_value_text(7, day1, 4, 6, &text, &error));
  EXPECT_EQ(text, "0001-01-01");
  EXPECT_TRUE(xs_value_text(8, t, 4, 6, &text, &error));
  EXPECT_EQ(text, "1970-01-02T00:00:00");
  // An unknown type also returns false, but with an error text.
  EXPECT_FALSE(xs_value_text(16, day1, 4, 6, &text, &error));
  EXPECT_FALSE(error.empty());
}

// Leading blanks are dropped before aligning, and no trailing ones are added. Centring "ab" in 7
// puts (7 - 2) / 2 = 2 blanks in front. A text longer than the column is kept whole, and adjust 0
// changes nothing.
TEST(XsValues, StringParametersAlignInTheirColumn) {
  struct Case {
    const char *text;
    int adjust, size;
    const char *out;
  } cases[] = {
      {"  ab", 'l', 8, "ab"},     {"  ab", 'm', 8, "   ab"},   {"ab", 'm', 7, "  ab"},
      {" ab", 'r', 6, "    ab"},  {"abcdefgh", 'r', 6, "abcdefgh"}, {"  ab", 0, 8, "  ab"},
      {"   ", 'm', 4, "  "},
  };
  for (const Case &c : cases) EXPECT_EQ(xs_align_text(c.text, c.adjust, c.size), c.out) << c.text << " " << char(c.adjust);
}

TEST(XsValues, TypeMappings) {
  const int db[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
  const char *names[] = {"null", "ui1", "i2", "i4", "r4", "r8", "string", "date", "datetime",
                         "i4", "i4", "ui1", "i4", "null", "string", "binbase64", "null"};
  // The two arrays run in parallel, so a type added to one needs its name at the same index in the
  // other.
  for (size_t i = 0; i < sizeof db / sizeof db[0]; ++i)
    EXPECT_STREQ(xs_metadata_type_name(xs_metadata_type(db[i])), names[i]) << db[i];
  struct Dt {
    int xml;
    int db;
  } dts[] = {{XT_NONE, 6}, {XT_STRING, 6}, {XT_NODE, 6}, {XT_I1, 1}, {XT_UI1, 1}, {XT_UI2, 2}, {XT_UI8, 3},
             {XT_BOOLEAN, 3}, {XT_R4, 4}, {XT_FIXED, 5}, {XT_DATE, 7}, {XT_TIME_TZ, 8}, {XT_BASE64, 15}};
  // Several XML types share one database type, so this mapping cannot be inverted: both XT_UI8 and
  // XT_BOOLEAN give 3.
  for (const Dt &d : dts) EXPECT_EQ(xs_db_type_of_dt(d.xml), d.db) << d.xml;
  EXPECT_STREQ(xs_metadata_type_name(21), "vms.exec.dll");
}

}  // namespace
