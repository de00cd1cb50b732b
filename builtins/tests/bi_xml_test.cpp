// The XML node built-ins run as programs: documents built, changed and written, checked by
// xmllint and read back by Python's ElementTree; documents made by Python read and written back
// (deep nesting, 10,000 siblings, markup characters and extended characters); the four text
// forms; moves, copies and deletions; stale handles; searches; the process context element; the
// old names; the text check under -dbgxml.
#include <cstdlib>
#include <string>

#include "builtins/tests/xml_fixture.h"

namespace {

using xml_test::XmlTest;

// Exit status of a shell command.
int Shell(const std::string &command) { return std::system(command.c_str()); }

// Only exit status 0 counts as accepted, so a shell that cannot start xmllint also reads as a
// refusal. The path stands between single quotes and must not contain one itself.
bool XmllintAccepts(const std::string &path) { return Shell("xmllint --noout '" + path + "' 2>/dev/null") == 0; }

// Python's canonical form of a file (ElementTree's C14N 2.0), or "!" and the error.
std::string Canonical(const std::string &path, const std::string &out) {
  // A parse error is caught and written to the output file as text after "!", so the script still
  // ends with status 0 and the error shows up in the caller's comparison. "!python" is left for a
  // script that could not finish, for instance because the output file cannot be opened.
  std::string script =
      "import sys, xml.etree.ElementTree as ET\n"
      "try:\n"
      "  t = ET.canonicalize(from_file=sys.argv[1])\n"
      "except Exception as e:\n"
      "  t = '!' + str(e)\n"
      "open(sys.argv[2], 'w', encoding='utf-8').write(t)\n";
  std::string py = out + ".py";
  ntv_test::WriteFile(py, script);
  if (Shell("python3 '" + py + "' '" + path + "' '" + out + "'") != 0) return "!python";
  return xml_test::ReadFile(out);
}

// The texts carry the characters that need care on writing: both kinds of quotes, &, <, the
// sequence ]]> and an extended character. Type 4 makes a processing instruction, type 1 a data
// node, and a call without a type makes an element.
TEST_F(XmlTest, BuiltDocumentPassesXmllintAndElementTree) {
  std::string file = dir_.file("built.xml");
  auto lines = Lines("", R"(
    root = xmlnewnode("order")
    a = xmlsetattribute(root, "note", "a<b & \"c\" 'd'")
    a = xmlsetattribute(root, "name", "caf\xE9")
    item = xmlnewdataelement("item", "1 < 2 && 3 > 2", root)
    pi = xmlnewnode("keep going", 4, root)
    x = xmlnewnode("text ]]> end", 1, item)
    h = seq.open()" + Quoted(file) + R"(, "w")
    n = xmlwrite(h, root)
    c = seq.close(h)
    rec(n)
  )");
  ASSERT_EQ(lines.size(), 1u) << AllMessages();
  EXPECT_GT(std::stoi(lines[0]), 0);
  EXPECT_TRUE(XmllintAccepts(file)) << xml_test::ReadFile(file);
  // Canonical form sorts attributes, so name comes before note although it was set later. The
  // single byte E9 has become the UTF-8 pair C3 A9. The item's two data nodes are written next to
  // each other and read back as one text, hence "2text".
  EXPECT_EQ(Canonical(file, dir_.file("c14n")),
            "<order name=\"caf\xC3\xA9\" note=\"a&lt;b &amp; &quot;c&quot; 'd'\"><item>1 &lt; 2 &amp;&amp; 3 &gt; "
            "2text ]]&gt; end</item><?keep going?></order>");
}

// Documents of Python read with xmlread and written back with xmlwrite: xmllint accepts what was
// written and ElementTree gives it the canonical form of the original. (One Python run makes the
// documents and one compares them: a child of the test program takes long to start.)
TEST_F(XmlTest, PythonDocumentsRoundTrip) {
  // These names are also the keys of docs in make.py, the arguments of compare.py and the lines of
  // the expected result. A further document has to be added in all four places.
  const char *names[] = {"deep", "siblings", "markup"};
  // The tab in attribute t is given as &#9; because a parser turns a literal tab in an attribute
  // value into a blank. It survives the round trip only if xmlwrite writes a character reference
  // again.
  ntv_test::WriteFile(dir_.file("make.py"),
                      "import sys\n"
                      "docs = {'deep': '<a>' * 200 + 'x' + '</a>' * 200,\n"
                      "  'siblings': '<r>' + ''.join('<s n=\"%d\">%d</s>' % (i, i) for i in range(10000)) + '</r>',\n"
                      "  'markup': '<r q=\"&quot;&apos;&lt;&amp;\" t=\"a&#9;b\">&lt;&amp;&gt;\\u00e9\\u00fc\\u00df</r>'}\n"
                      "for k, v in docs.items(): open(sys.argv[1] + '/' + k + '.in', 'w', encoding='utf-8').write(v)\n");
  ASSERT_EQ(Shell("python3 '" + dir_.file("make.py") + "' '" + dir_.path() + "'"), 0);
  // Collects the quoted output paths, each with a leading blank, so that one xmllint run can check
  // them together after the loop.
  std::string outs;
  for (const char *name : names) {
    std::string in = dir_.file(std::string(name) + ".in"), out = dir_.file(std::string(name) + ".out");
    outs += " '" + out + "'";
    auto lines = Lines("msg STRING 300", R"(
      h = seq.open()" + Quoted(in) + R"(, "r")
      doc = xmlread(h, msg)
      c = seq.close(h)
      o = seq.open()" + Quoted(out) + R"(, "w")
      n = xmlwrite(o, doc)
      c = seq.close(o)
      rec(msg)
    )");
    // A successful read leaves msg empty. The single empty line also shows that the program ran as
    // far as its rec.
    EXPECT_EQ(lines, std::vector<std::string>{""}) << name << AllMessages();
  }
  EXPECT_EQ(Shell("xmllint --noout" + outs), 0);
  // A difference is printed, not raised, so it is caught by comparing the result file, which then
  // shows the first 200 characters of what was written back. A document that ElementTree cannot
  // parse ends the script with an error and fails the status check instead.
  ntv_test::WriteFile(dir_.file("compare.py"),
                      "import sys, xml.etree.ElementTree as ET\n"
                      "for k in sys.argv[2:]:\n"
                      "  a = ET.canonicalize(from_file=sys.argv[1] + '/' + k + '.in')\n"
                      "  b = ET.canonicalize(from_file=sys.argv[1] + '/' + k + '.out')\n"
                      "  print(k, 'same' if a == b else 'differs: ' + b[:200])\n");
  ASSERT_EQ(Shell("python3 '" + dir_.file("compare.py") + "' '" + dir_.path() + "' deep siblings markup > '" +
                  dir_.file("result") + "'"),
            0);
  EXPECT_EQ(xml_test::ReadFile(dir_.file("result")), "deep same\nsiblings same\nmarkup same\n");
}

TEST_F(XmlTest, ParseErrorGivesTheMessageAndNoDocument) {
  auto lines = Lines("msg STRING 200", R"(
    msg := "untouched"
    d = xmlreadfromstring("   ", msg)
    rec(d, msg)
    d = xmlreadfromstring("<a><b></a>", msg)
    rec(d, msg)
  )");
  ASSERT_EQ(lines.size(), 2u);
  // A text of blanks gives no document but is not reported as an error: msg keeps the value it had
  // before the call.
  EXPECT_EQ(lines[0], "0|untouched");
  // Searching with rfind from position 0 is a prefix test. The line number is fixed, while the
  // column and the wording after it are left open.
  EXPECT_EQ(lines[1].rfind("0|Line: 1;Col: ", 0), 0u) << lines[1];
}

// The same questions are put to an element, which has a name, and to a data node, which has none.
// The variable v is filled beforehand so that a call that finds nothing can be seen to leave it
// alone.
TEST_F(XmlTest, TextForms) {
  auto lines = Lines(R"(
      v STRING 20
      b STRING|BASED 1
      plain STRING 10
  )", R"(
    e = xmlnewnode("elem")
    a = xmlsetattribute(e, "k", "value")
    a = xmlsetattribute(e, "second", "2")
    d = xmlnewnode("some data", 1, e)
    v := "unchanged"
    r = xmlgetname(d, v)
    rec(r, v)
    t = xmlname$(d, "dflt")
    rec(t)
    t = xmlname$(e)
    n = xmlgetnamelength(e)
    m = xmlgetnamelength(d)
    rec(t, n, m)
    r = xmlallocname(plain, e)
    rec(r)
    r = xmlallocname(b, d, "fallback")
    rec(r, b)
    r = xmlallocattribute(b, e, "k")
    rec(r, b)
    t = xmlattributename$(e, 2)
    u = xmlattributename$(e, 3, "none")
    n = xmlgetattributenamelength(e, 0)
    rec(t, u, n)
    t = xmldata$(e)
    n = xmlgetdatalength(e)
    rec(t, n)
    r = xmlgetattribute(e, "missing", v)
    rec(r, v)
    n = xmlgetnumattributes(e)
    a = xmldeleteattribute(e, "k")
    m = xmlgetnumattributes(e)
    rec(n, m)
  )");
  // A missing name or attribute leaves the variable unchanged, gives the $ and alloc forms their
  // default, and gives the length forms -1. The lone "-1" is xmlallocname refusing plain, which is
  // not BASED. Attributes count from 1: number 2 is "second", number 3 falls back to "none" and
  // number 0 has length -1.
  std::vector<std::string> want = {"0|unchanged", "dflt", "elem|4|-1", "-1", "0|fallback", "0|value",
                                   "second|none|-1", "some data|9", "0|unchanged", "2|1"};
  EXPECT_EQ(lines, want) << AllMessages();
}

TEST_F(XmlTest, DataElements) {
  auto lines = Lines("v STRING 6", R"(
    e = xmlnewnode("r")
    a = xmlnewdataelement("x", "one", e)
    a = xmlnewdataelement("x", "two", e)
    r = xmlgetdataelement(e, "x", v)
    n = xmlgetdataelementlength(e, "x")
    m = xmlgetdataelementlength(e, "y")
    rec(v, n, m)
    r = xmlrewritedataelement(e, "x", "new")
    t = xmldataelement$(e, "x")
    u = xmldataelement$(e, "y", "absent")
    rec(t, u)
    r = xmlrewritedataelement(e, "y", "added")
    t = xmlstring$(e)
    rec(t)
  )");
  // Elements of the same name are read as one joined text: "one" and "two" give "onetwo", length
  // 6, which just fills v. A rewrite puts the new text into each of them, hence "newnew", and adds
  // the element when there is none, as with y.
  std::vector<std::string> want = {"onetwo|6|-1", "newnew|absent",
                                   "<?xml version=\"1.0\"?><r><x>new</x><x>new</x><y>added</y></r>"};
  EXPECT_EQ(lines, want) << AllMessages();
}

TEST_F(XmlTest, LongNamesAreCutOnlyWhereTheBufferIs) {
  std::string name(600, 'n');
  auto lines = Lines("", R"(
    e = xmlnewdataelement()" + Quoted(name) + R"(, "d")
    n = xmlgetnamelength(e)
    f = xmlnewnode()" + Quoted(name) + R"()
    m = xmlgetnamelength(f)
    a = xmlsetattribute(f, )" + Quoted(name) + R"(, "v")
    k = xmlgetattributenamelength(f, 1)
    rec(n, m, k)
  )");
  // xmlnewdataelement keeps 511 of the 600 characters, while node and attribute names set by the
  // other two calls keep them all.
  EXPECT_EQ(lines, std::vector<std::string>{"511|600|600"}) << AllMessages();
}

TEST_F(XmlTest, MovesCopiesAndDeletions) {
  auto lines = Lines("", R"(
    r = xmlnewnode("r")
    t = xmlnewnode("t", 2, r)
    a = xmlnewnode("a", 2, r)
    b = xmlnewnode("b", 2, r)
    c = xmlnewnode("c", 2, r)
    x = xmlinsert(t, a, b)
    s = xmlstring$(r)
    rec(x, s)
    x = xmlinsert(a, c)
    s = xmlstring$(r)
    rec(s)
    x = xmlappendtochilds(t, a, b)
    s = xmlstring$(r)
    rec(s)
    d = xmlduplicateandadd(t, t)
    s = xmlstring$(r)
    k = xmlgetnumchilds(r)
    rec(s, k)
    u = xmlunlink(c)
    p = xmlgetparent(c)
    k = xmlgetnumchilds(r)
    rec(p, k)
    z = xmldelete(t)
    n = xmlgetname(t, s)
    q = xmlgetfirstchild(t)
    rec(z, n, q)
    z = xmldelete(t)
    rec(z)
  )");
  // The program records seven times. Later steps work on the tree left by earlier ones, so a
  // changed step shifts the expected texts after it.
  ASSERT_EQ(lines.size(), 7u) << AllMessages();
  // The record starts with the handle xmlinsert returned, whose value is not fixed. It only has to
  // differ from 0, and the text after the first bar is compared exactly.
  EXPECT_NE(lines[0].substr(0, 2), "0|");
  const std::string decl = "<?xml version=\"1.0\"?>";
  // xmlinsert moves the run of siblings from its second to its third argument in front of the
  // first: t, a, b, c becomes a, b, t, c. Without a third argument one node moves, so next c goes
  // before a.
  EXPECT_EQ(lines[0].substr(lines[0].find('|') + 1), decl + "<r><a/><b/><t/><c/></r>");
  EXPECT_EQ(lines[1], decl + "<r><c/><a/><b/><t/></r>");
  EXPECT_EQ(lines[2], decl + "<r><c/><t><a/><b/></t></r>");
  // The copy of t includes its children and lands beside t, not inside it, which brings r to three
  // children.
  EXPECT_EQ(lines[3], decl + "<r><c/><t><a/><b/></t><t><a/><b/></t></r>|3");
  // After the unlink c has no parent, and r is down from three children to two.
  EXPECT_EQ(lines[4], "0|2");
  EXPECT_EQ(lines[5], "0|0|0");  // the deleted node's handle is refused by every built-in
  // The first delete returned 0; repeating it on the same handle returns -1.
  EXPECT_EQ(lines[6], "-1");
}

TEST_F(XmlTest, MadeUpAndStaleHandlesAreRefused) {
  auto lines = Lines("v STRING 10", R"(
    e = xmlnewnode("e")
    n = xmlgetnamelength(123456)
    m = xmlgettype(-5)
    d = xmldelete(e)
    g = xmlnewnode("g")
    k = xmlgetnamelength(e)
    rec(n, m, k)
  )");
  // Node g is made after e is deleted, so if it took over e's handle the last length would be 1,
  // not -1. For a refused handle the length calls give -1 and xmlgettype gives 0.
  EXPECT_EQ(lines, std::vector<std::string>{"-1|0|-1"}) << AllMessages();
}

TEST_F(XmlTest, Searches) {
  auto lines = Lines("k LONG", R"(
    r = xmlreadfromstring("<r><a><b/><a/></a><b><a/></b></r>", r)
    f = xmlfindfirst("b", r)
    t = xmlname$(f)
    e = xmlfindnodes(r, "a", 0, k)
    s = xmlstring$(e)
    rec(k)
    e = xmlfindnodes(r, "a", 2, k)
    j = xmlgetnumchilds(e)
    rec(t, k, j)
    e = xmlfindnodes(r, "none", 0, k)
    rec(e, k)
    e = xmlfindsetofsiblingnodes(r, "a", 0, k)
    c = xmlgetnumchilds(e)
    rec(k, c)
    m = xmlfindfirstmatch("b", r)
    rec(m)
  )");
  ASSERT_EQ(lines.size(), 5u) << AllMessages();
  // The limit 0 sets no limit, and the search goes to every depth: one a under r, one inside that
  // a and one inside b.
  EXPECT_EQ(lines[0], "3");
  // With a limit of 2 the third match is left out, both in the count k and in the children of the
  // result node.
  EXPECT_EQ(lines[1], "b|2|2");
  EXPECT_EQ(lines[2], "0|0");
  EXPECT_EQ(lines[3].substr(0, 2), "3|");
}

TEST_F(XmlTest, ProcessContextsAndCopiesToProcesses) {
  auto lines = Lines("", R"(
    me = mypid()
    a = get.process.context()
    b = get.process.context(me)
    c = get.process.context(999999)
    e = xmlnewnode("e")
    x = xmlduplicatetoprocess(999999, e)
    y = xmlduplicatetoprocess(me, e)
    s = xmlname$(y)
    rec(c, x, s)
    t = xmlname$(a)
    rec(t, a, b)
  )");
  ASSERT_EQ(lines.size(), 2u) << AllMessages();
  // No process has the number 999999: its context is -1 and a copy to it gives 0. The copy to the
  // program's own process is a usable node named e.
  EXPECT_EQ(lines[0], "-1|0|e");
  // The prefix is 15 characters, the bar included. What follows is two handles, which must be
  // equal: asking without an argument means asking for one's own process.
  EXPECT_EQ(lines[1].substr(0, 15), "processcontext|");
  std::string handles = lines[1].substr(15);
  EXPECT_EQ(handles.substr(0, handles.find('|')), handles.substr(handles.find('|') + 1));
}

TEST_F(XmlTest, OldNamesReportAndReturnOne) {
  const char *names[] = {"xml.write", "xml.read", "xml.newnode", "xml.findsetofsiblingnodes"};
  for (const char *n : names) {
    auto lines = Lines("", std::string("r = ") + n + "(1, 2)\nrec(r)\n");
    EXPECT_EQ(lines, std::vector<std::string>{"1"}) << n;
    EXPECT_TRUE(vm_test::Said("Old style XML function not supported anymore")) << n << AllMessages();
  }
}

TEST_F(XmlTest, TextCheckUnderDbgxml) {
  // Switched on before Lines, so the check applies to the program run there.
  xml_check = 1;
  auto lines = Lines("", R"(
    e = xmlnewnode("bad\x01name")
    t = xmlgettype(e)
    rec(t)
  )");
  // The bad name is only reported. The node still exists, and 2 is the type of an element.
  EXPECT_EQ(lines, std::vector<std::string>{"2"});  // the call goes on
  EXPECT_TRUE(vm_test::Said("incorrect TSS string passed as node name to vshell function xmlNewNode."))
      << AllMessages();
  // The doubled backslash keeps C++ from resolving the escape, so the program text itself contains
  // \x02. One control character is enough for the answer 0.
  lines = Lines("", "r = xmlcontainsvalidcharactersonly(\"ok\")\ns = xmlcontainsvalidcharactersonly(\"a\\x02\")\nrec(r, s)\n");
  EXPECT_EQ(lines, std::vector<std::string>{"1|0"});
}

TEST_F(XmlTest, DocumentTextIntoVariables) {
  auto lines = Lines(R"(
      small STRING|FIXED 10
      big STRING 80
      b STRING|BASED 1
  )", R"(
    e = xmlnewnode("abc")
    n = xmlwritetostring(small, e)
    m = xmlgetstringlength(e)
    rec(n, m, small)
    n = xmlwritetostring(big, e)
    rec(big)
    r = xmlallocstring(b, e)
    p = xmlgetprettystringlength(e)
    rec(r, b, p)
  )");
  ASSERT_EQ(lines.size(), 3u) << AllMessages();
  // The declaration has 21 characters and <abc/> has 6, together 27. xmlwritetostring returns this
  // full length even though small holds only the first 10 characters.
  EXPECT_EQ(lines[0], "27|27|<?xml vers");
  EXPECT_EQ(lines[1], "<?xml version=\"1.0\"?><abc/>");
  // The 30 characters compared are "0|", the 27 of the document and the bar after it. The pretty
  // length that follows is left open.
  EXPECT_EQ(lines[2].substr(0, 2 + 28), "0|<?xml version=\"1.0\"?><abc/>|");
}

// A document whose text needs more than half of the free string stack: the $ form gives "", the
// length and the alloc forms the whole text.
TEST_F(XmlTest, LargeDocumentsAndTheStringStack) {
  std::string file = dir_.file("big.xml");
  ntv_test::WriteFile(file, "<big>" + std::string(200000, 'x') + "</big>");
  auto lines = Lines("b STRING|BASED 1\nmsg STRING 200", R"(
    h = seq.open()" + Quoted(file) + R"(, "r")
    d = xmlread(h, msg)
    c = seq.close(h)
    s = xmlstring$(d)
    n = xmlgetstringlength(d)
    a = xmlallocstring(b, d)
    t = xmldata$(d, "dflt")
    rec(s, n, a, t)
  )");
  // The length is 200000 for the data, 11 for the two tags and 21 for the declaration. xmldata$
  // meets the same limit as xmlstring$, but with a default given it returns that.
  EXPECT_EQ(lines, std::vector<std::string>{"|200032|0|dflt"}) << AllMessages();
}

}  // namespace
