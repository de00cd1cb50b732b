// Contexts and nodes: the memory group, interning, small cells, node blocks, the free-node list,
// the node check and handles, the list operations and the trace line.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_mem.h"
#include "xml/tests/xml_test_util.h"
#include "xml/xml_int.h"

using xml_test::CheckLinks;
using xml_test::Context;
using xml_test::Dump;

namespace {

// Kept at namespace scope because the hook is a plain function with no argument for a target. Only
// the Tracing constructor clears it, so lines stay readable after a Tracing has ended.
std::vector<std::string> trace_lines;
// Has the signature xml_trace_hook expects and formats like printf. A line of more than 255
// characters would be cut by vsnprintf, not overrun the buffer.
int CaptureTrace(int, const char *format, ...) {
  char line[256];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  trace_lines.push_back(line);
  return 0;
}

// Captures trace lines for one scope. The destructor sets the hook to null and does not restore an
// earlier one, so two of these must not be nested: the inner one would clear the outer one's lines
// and end its capture.
struct Tracing {
  Tracing() {
    trace_lines.clear();
    xml_trace_hook = CaptureTrace;
  }
  ~Tracing() { xml_trace_hook = nullptr; }
};

// Steps back from the text to the cell header that holds refs, length and hash. Valid only for a
// pointer returned by InternString or InternStringNBytes; with other text the header fields would
// be unrelated memory.
XmlStringCell *Cell(const char *interned) {
  return reinterpret_cast<XmlStringCell *>(const_cast<char *>(interned) - offsetof(XmlStringCell, text));
}

// r[a b c d] in a fresh context.
struct Four {
  Context ctx;
  XmlNode *r, *a, *b, *c, *d;
  Four() {
    r = NewElement(nullptr, ctx, "r");
    a = NewElement(r, ctx, "a");
    b = NewElement(r, ctx, "b");
    c = NewElement(r, ctx, "c");
    // A content node, unlike its three siblings: Dump prints it in quotes, and it cannot take
    // children, which the refusal cases of PlaceList rely on.
    d = NewData(r, ctx, "d");
  }
};

}  // namespace

TEST(XmlContext, GroupComesWithTheFirstNodeAndGoesWithTheContext) {
  XmlContext *c = CreateContext(0);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->group, 0u);
  XmlNode *e = NewElement(nullptr, c, "e");
  ASSERT_NE(e, nullptr);
  // Copied out now because c cannot be read after DeleteContext, while the group number is still
  // needed to look the group up.
  int32_t group = int32_t(c->group);
  EXPECT_GT(group, 0);
  EXPECT_NE(al_group_find(group), nullptr);
  // These fields hold the size of the block to be allocated next, not of the current one: the
  // first node block has 100 nodes, and the one after it 10000.
  EXPECT_EQ(c->next_node_block, 10000u);
  EXPECT_EQ(c->next_cell_block, 1000u);
  DeleteContext(c);
  EXPECT_EQ(al_group_find(group), nullptr);
  EXPECT_FALSE(xmlIsValidNode(e));  // the block is no longer known
  // A null context is accepted; the test passes if the call returns.
  DeleteContext(nullptr);
}

TEST(XmlContext, InterningSharesOneCountedCopy) {
  Context ctx;
  char *x = InternString("name", ctx);
  // Only the first 4 bytes count, so this is "name" again and must give the cell of the call
  // above, now with two references.
  char *y = InternStringNBytes("name-and-more", 4, ctx);
  ASSERT_NE(x, nullptr);
  EXPECT_EQ(x, y);
  EXPECT_EQ(Cell(x)->refs, 2);
  EXPECT_EQ(Cell(x)->length, 4u);
  uint32_t h = 0;
  // Recomputes the table's hash: start at 0, multiply by 33, add the byte, wrap at 32 bits. "name"
  // gives 4062401, whose low ten bits select bucket 193.
  for (const char *p = "name"; *p; ++p) h = h * 33 + (unsigned char)*p;
  EXPECT_EQ(Cell(x)->hash, h);
  EXPECT_EQ(ctx.get()->strings[h & 1023], Cell(x));
  // The first release takes refs from 2 to 1 and the cell stays in its bucket; the second takes it
  // to 0 and unlinks it.
  ReleaseString(x, ctx);
  EXPECT_EQ(ctx.get()->strings[h & 1023], Cell(x));
  ReleaseString(x, ctx);
  EXPECT_EQ(ctx.get()->strings[h & 1023], nullptr);
  EXPECT_EQ(InternString(nullptr, ctx), nullptr);
}

TEST(XmlContext, BucketChainsStaySortedByHashLengthAndBytes) {
  Context ctx;
  // Texts whose hashes share the low ten bits land in one chain.
  std::vector<std::string> texts;
  uint32_t want = 0;
  // The first candidate, "k0", hashes to 107 * 33 + 48 = 3579 and so fixes the bucket at 507;
  // later texts are kept only if they land there too. The bound on i ends the search if too few
  // turn up, which the assertion below reports.
  for (int i = 0; texts.size() < 6 && i < 200000; ++i) {
    std::string t = "k" + std::to_string(i);
    uint32_t h = 0;
    for (unsigned char ch : t) h = h * 33 + ch;
    if (texts.empty()) want = h & 1023;
    if ((h & 1023) == want) texts.push_back(t);
  }
  ASSERT_EQ(texts.size(), 6u);
  // Interned in the reverse of the order found, so the chain is not simply filled in the order of
  // the vector.
  for (auto it = texts.rbegin(); it != texts.rend(); ++it) ASSERT_NE(InternString(it->c_str(), ctx), nullptr);
  int n = 0;
  for (XmlStringCell *c = ctx.get()->strings[want]; c; c = c->next, ++n) {
    if (c->next) {
      bool ordered = c->hash < c->next->hash || (c->hash == c->next->hash && c->length <= c->next->length);
      EXPECT_TRUE(ordered);
    }
  }
  // Six cells in the chain show that no insertion lost one already there.
  EXPECT_EQ(n, 6);
}

TEST(XmlContext, SmallCellsHoldUpTo47Bytes) {
  Context ctx;
  // The two lengths on either side of the limit: with the terminating zero they need 48 and 49
  // bytes.
  std::string t47(47, 'x'), t48(48, 'y');
  char *s47 = InternString(t47.c_str(), ctx);
  char *s48 = InternString(t48.c_str(), ctx);
  ASSERT_TRUE(s47 && s48);
  EXPECT_STREQ(s47, t47.c_str());
  EXPECT_STREQ(s48, t48.c_str());
  ReleaseString(s47, ctx);
  EXPECT_EQ(ctx.get()->free_cells, Cell(s47));
  // The head is compared before and after, because the cell of s48 is freed by the release and
  // must not be read.
  XmlStringCell *head = ctx.get()->free_cells;
  ReleaseString(s48, ctx);
  EXPECT_EQ(ctx.get()->free_cells, head);  // freed, not listed
  EXPECT_EQ(InternString("short", ctx), s47);  // the small cell comes back
}

TEST(XmlContext, NodeBlocksOf100Then10000) {
  Context ctx;
  std::vector<XmlNode *> nodes;
  for (int i = 0; i < 101; ++i) nodes.push_back(SetContextId(nullptr, ctx));
  // Nodes of a block are handed out in address order, so the first 100 are adjacent.
  for (int i = 1; i < 100; ++i) EXPECT_EQ(nodes[i], nodes[0] + i);
  XmlNode *second = nodes[100];
  EXPECT_TRUE(second < nodes[0] || second >= nodes[0] + 100);
  // With one node of the second block in use, the free list runs from its second node to its last,
  // index 9999, which shows the block holds 10000.
  EXPECT_EQ(ctx.get()->free_head, second + 1);
  EXPECT_EQ(ctx.get()->free_tail, second + 9999);
  for (XmlNode *n : nodes) EXPECT_EQ(n->kind, 0);
}

// The free list is a queue: nodes are taken at the head and freed ones join at the tail. A pointer
// to a freed node therefore keeps meeting the freed tag for as long as possible.
TEST(XmlContext, FreedNodesAreReusedLastAndNeverWhileTracing) {
  Context ctx;
  XmlNode *a = SetContextId(nullptr, ctx);
  FreeNode(a, ctx);
  EXPECT_EQ(a->tag, XML_NODE_FREED);
  EXPECT_EQ(ctx.get()->free_tail, a);
  // The other 99 nodes of the block come first.
  for (int i = 0; i < 99; ++i) EXPECT_NE(SetContextId(nullptr, ctx), a);
  EXPECT_EQ(SetContextId(nullptr, ctx), a);

  // From here on a freed node is not put back on the list, so its tag stays XML_NODE_FREED and a
  // late access can be reported as such.
  Tracing tracing;
  XmlNode *b = SetContextId(nullptr, ctx);
  FreeNode(b, ctx);
  EXPECT_NE(ctx.get()->free_tail, b);
  // The access is refused with -1, and the trace names the function that was called with the freed
  // node.
  EXPECT_EQ(xmlGetType(b), -1);
  ASSERT_FALSE(trace_lines.empty());
  EXPECT_NE(trace_lines.back().find("action FreedNodeAccess(xmlGetType) id"), std::string::npos);
}

TEST(XmlContext, SetContextIdRefusesAContentParent) {
  Context ctx;
  XmlNode *d = NewData(nullptr, ctx, "text");
  // The refusal has to come before any linking: the parent must still have no child afterwards.
  EXPECT_EQ(SetContextId(d, ctx), nullptr);
  EXPECT_EQ(d->fchild, nullptr);
  EXPECT_EQ(NewElement(d, ctx, "x"), nullptr);
  EXPECT_EQ(NewElement(nullptr, ctx, nullptr), nullptr);
}

TEST(XmlNodeCheck, RefusesFreedForgedAndForeignPointers) {
  Context ctx;
  XmlNode *e = NewElement(nullptr, ctx, "e");
  EXPECT_TRUE(xmlIsValidNode(e));
  EXPECT_FALSE(xmlIsValidNode(nullptr));
  EXPECT_FALSE(xmlIsValidNode(reinterpret_cast<char *>(e) + 2));  // misaligned
  // A free node of the block, with the live tag word written where a node 4 bytes on would keep
  // its tag: aligned, inside the pool, tag 50100, but not at a node boundary.
  XmlNode *spare = ctx.get()->free_tail;
  auto *forged = reinterpret_cast<XmlNode *>(reinterpret_cast<char *>(spare) - 4);
  uint16_t live = XML_NODE_LIVE;
  std::memcpy(reinterpret_cast<char *>(forged) + offsetof(XmlNode, tag), &live, sizeof live);
  // Reading the tag back proves that a check of the tag alone would accept this pointer, so the
  // refusal below must come from the node boundary test.
  uint16_t read_back = 0;
  std::memcpy(&read_back, reinterpret_cast<char *>(forged) + offsetof(XmlNode, tag), sizeof read_back);
  EXPECT_EQ(read_back, XML_NODE_LIVE);
  EXPECT_FALSE(xmlIsValidNode(forged));
  // Carries the live tag but lies in no node block, so the tag must not be enough here either.
  XmlNode stack_node{};
  stack_node.tag = XML_NODE_LIVE;
  EXPECT_FALSE(xmlIsValidNode(&stack_node));
  {
    Tracing tracing;
    EXPECT_EQ(xmlGetParent(&stack_node), nullptr);
    ASSERT_EQ(trace_lines.size(), 1u);
    EXPECT_NE(trace_lines[0].find("action InvalidNodeAccess(xmlGetParent) id"), std::string::npos);
    // No context can be taken from a refused node, so the line shows -1 in its place.
    EXPECT_NE(trace_lines[0].find("context   -1"), std::string::npos);
  }
}

// The block found last is tried first: a pointer into a block whose context went, and a parent
// of another context, are refused even right after their block was found.
TEST(XmlNodeCheck, TheBlockFoundLastDoesNotOutliveItsContext) {
  Context other;
  XmlNode *kept = NewElement(nullptr, other, "kept");
  XmlContext *gone = CreateContext(0);
  XmlNode *e = NewElement(nullptr, gone, "e");
  // Besides checking e, this makes its block the one found last, which is the state the following
  // calls depend on.
  ASSERT_TRUE(xmlIsValidNode(e));
  // The parent is a live node, so only the comparison of contexts can refuse it. The next line
  // checks that no child was linked before the refusal.
  EXPECT_EQ(xmlNewElement(other, "c", e), nullptr);  // the parent's context is not the one given
  EXPECT_EQ(xmlGetFChild(e), nullptr);
  // Finds the block of e once more just before its context is deleted, so a remembered block that
  // was not dropped would make the next check accept e.
  ASSERT_NE(xmlNewElement(gone, "c", e), nullptr);
  DeleteContext(gone);
  EXPECT_FALSE(xmlIsValidNode(e));
  EXPECT_TRUE(xmlIsValidNode(kept));
}

// A handle is a positive number that stands for a node and can travel as decimal text, as the
// enumerations use it. The lookup takes no context, so it must itself notice that a node or its
// whole context has gone.
TEST(XmlHandle, HandlesCarryAGenerationAndDieWithTheirNode) {
  XmlContext *c = CreateContext(0);
  XmlNode *e = NewElement(nullptr, c, "e");
  XmlNode *f = NewElement(e, c, "f");
  int32_t he = xmlNodeHandle(e), hf = xmlNodeHandle(f);
  EXPECT_GT(he, 0);
  EXPECT_NE(he, hf);
  EXPECT_EQ(xmlNodeHandle(e), he);  // stable
  EXPECT_EQ(xmlNodeFromHandle(he), e);
  EXPECT_EQ(xmlNodeFromHandle(hf), f);
  char text[16];
  std::snprintf(text, sizeof text, "%d", he);
  EXPECT_EQ(xmlNodeFromHandle(std::atoi(text)), e);
  EXPECT_EQ(xmlNodeFromHandle(he + 1), nullptr);  // wrong generation
  EXPECT_EQ(xmlNodeFromHandle(0), nullptr);
  EXPECT_EQ(xmlNodeFromHandle(-5), nullptr);
  EXPECT_EQ(xmlNodeFromHandle(0x7fffff00), nullptr);
  // Removing the node frees it, and its handle must stop resolving at once, before the slot is
  // used again.
  RemoveList(f, f, c);
  EXPECT_EQ(xmlNodeFromHandle(hf), nullptr);
  // The slot comes back with a new generation: the old handle stays dead.
  XmlNode *g = NewElement(e, c, "g");
  int32_t hg = xmlNodeHandle(g);
  EXPECT_NE(hg, hf);
  EXPECT_EQ(xmlNodeFromHandle(hf), nullptr);
  DeleteContext(c);
  EXPECT_EQ(xmlNodeFromHandle(he), nullptr);
  EXPECT_EQ(xmlNodeFromHandle(hg), nullptr);
}

TEST(XmlList, DeleteListFreesTheRunAndTellsWhatFollows) {
  Four t;
  XmlNode *after = nullptr;
  // Callers unlink first: cut b..c out by hand, then delete them.
  t.a->right = t.d;
  t.d->left = t.a;
  // Clearing the outer links of the run makes c the end of its list, which is why nothing is
  // reported as following it.
  t.b->left = nullptr;
  t.c->right = nullptr;
  // A child inside the run, so the deletion has a subtree to go through.
  NewData(t.b, t.ctx, "inner");
  DeleteList(t.b, t.c, &after, t.ctx);
  EXPECT_EQ(after, nullptr);
  // The tags can still be read because a freed node remains in its context's block until the
  // context is deleted.
  EXPECT_EQ(t.b->tag, XML_NODE_FREED);
  EXPECT_EQ(t.c->tag, XML_NODE_FREED);
  EXPECT_EQ(Dump(t.r), "r[a 'd']");
}

TEST(XmlList, RemoveListForms) {
  {
    Four t;
    EXPECT_EQ(RemoveList(nullptr, t.b, t.ctx), 0);  // from the start of the list
    EXPECT_EQ(Dump(t.r), "r[c 'd']");
    CheckLinks(t.r, nullptr);
  }
  {
    Four t;
    EXPECT_EQ(RemoveList(t.c, nullptr, t.ctx), 0);  // to the end
    EXPECT_EQ(Dump(t.r), "r[a b]");
    CheckLinks(t.r, nullptr);
  }
  {
    Four t;
    EXPECT_EQ(RemoveList(t.b, t.c, t.ctx), 0);
    EXPECT_EQ(Dump(t.r), "r[a 'd']");
    CheckLinks(t.r, nullptr);
    // With both ends null no list is named, so the call fails with -1.
    EXPECT_EQ(RemoveList(nullptr, nullptr, t.ctx), -1);
  }
}

TEST(XmlList, DetachListMendsTheOldList) {
  Four t;
  XmlNode *f = nullptr, *l = nullptr;
  // The third argument is the new parent, here none. The run comes back through f and l with its
  // outer links cut, and r must now start at c.
  EXPECT_EQ(DetachList(t.a, t.b, nullptr, &f, &l), 1);
  EXPECT_EQ(f, t.a);
  EXPECT_EQ(l, t.b);
  EXPECT_EQ(Dump(t.r), "r[c 'd']");
  EXPECT_EQ(Dump(t.a), "a b");
  CheckLinks(t.r, nullptr);
  CheckLinks(t.a, nullptr);
  // A null last means up to the end of the list, and the run's parent becomes a. Taking the last
  // node moves the end of r back to c.
  EXPECT_EQ(DetachList(t.d, nullptr, t.a, &f, &l), 1);
  EXPECT_EQ(t.d->parent, t.a);
  EXPECT_EQ(Dump(t.r), "r[c]");
}

TEST(XmlList, CopyListCopiesTextsAttributesAndSubtreesIntoAnotherContext) {
  Four t;
  xmlSetAttribute("1", "x", t.b, t.ctx);
  xmlSetAttribute("2", "y", t.b, t.ctx);
  NewPI(NewElement(t.b, t.ctx, "inner"), t.ctx, "p q");
  Context other;
  XmlNode *holder = NewElement(nullptr, other, "holder");
  XmlNode *f = nullptr, *l = nullptr;
  // The copies get holder as their parent, but holder's own child pointers are left to the caller,
  // who sets them from f and l below.
  EXPECT_EQ(CopyList(t.b, t.d, holder, &f, &l, other), 1);
  holder->fchild = f;
  holder->lchild = l;
  EXPECT_EQ(Dump(holder), "holder[b(x=1,y=2)[inner[?p q?]] c 'd']");
  CheckLinks(holder, nullptr);
  // Each context has its own string table, so equal names have different addresses across
  // contexts. Within one context the same text gives the same pointer, as the next line checks.
  EXPECT_NE(f->text, t.b->text);  // interned anew in the other context
  EXPECT_EQ(f->text, InternString("b", other));
  EXPECT_EQ(CopyList(nullptr, nullptr, nullptr, &f, &l, other), 0);
}

TEST(XmlList, PlaceListInEachPosition) {
  struct Case {
    int position;
    bool use_reference;  // the reference is c, else none
    const char *moved_tree;  // r after moving a..b
    const char *list;        // the list from the run's first node when detached
  } cases[] = {
      {XML_BEFORE, true, "r[a b c[x] 'd']", ""},
      {XML_AFTER, true, "r[c[x] a b 'd']", ""},
      {XML_END_OF_LIST, true, "r[c[x] 'd' a b]", ""},
      {XML_DETACHED, false, "r[c[x] 'd']", "a b"},
      {XML_FIRST_CHILDREN, true, "r[c[a b x] 'd']", ""},
      {XML_LAST_CHILDREN, true, "r[c[x a b] 'd']", ""},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.position);
    Four t;
    // Gives c a child of its own, so that placing the run first, c[a b x], differs from placing it
    // last, c[x a b].
    NewElement(t.c, t.ctx, "x");
    // The function argument decides between moving and copying; the return value is the first node
    // placed. A move stays in its context and passes null for it, while the CopyList case below
    // passes the context for the new nodes.
    XmlNode *placed = PlaceList(t.a, t.b, k.position, DetachListFn, k.use_reference ? t.c : nullptr, nullptr);
    EXPECT_EQ(placed, t.a);
    EXPECT_EQ(Dump(t.r), k.moved_tree);
    CheckLinks(t.r, nullptr);
    if (k.position == XML_DETACHED) {
      EXPECT_EQ(Dump(t.a), k.list);
      CheckLinks(t.a, nullptr);
    }
  }
  // Position 1 before a first child, 2 after a last child: the parent's ends are mended.
  {
    Four t;
    // Moves c before a, giving r[c a b d]; the second move takes a from the middle to behind d.
    // Each changes one end of r's list, so fchild and lchild must follow.
    PlaceList(t.c, t.c, XML_BEFORE, DetachListFn, t.a, nullptr);
    EXPECT_EQ(Dump(t.r), "r[c a b 'd']");
    PlaceList(t.a, t.a, XML_AFTER, DetachListFn, t.d, nullptr);
    EXPECT_EQ(Dump(t.r), "r[c b 'd' a]");
    CheckLinks(t.r, nullptr);
  }
  // Copies: the run stays, the copy is placed.
  {
    Four t;
    // A null first means from the start of the list, so the run is a and b.
    XmlNode *copy = PlaceList(nullptr, t.b, XML_LAST_CHILDREN, CopyList, t.c, t.ctx);
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy, t.a);
    EXPECT_EQ(Dump(t.r), "r[a b c[a b] 'd']");
    CheckLinks(t.r, nullptr);
  }
  // Refusals change nothing.
  {
    Four t;
    // In turn: a reference with a detached run, children for a content node, a position that needs
    // a reference without one, and two unknown positions. Each must be refused before the run is
    // detached, or the final dump would miss a.
    EXPECT_EQ(PlaceList(t.a, t.a, XML_DETACHED, DetachListFn, t.c, nullptr), nullptr);
    EXPECT_EQ(PlaceList(t.a, t.a, XML_FIRST_CHILDREN, DetachListFn, t.d, nullptr), nullptr);
    EXPECT_EQ(PlaceList(t.a, t.a, XML_BEFORE, DetachListFn, nullptr, nullptr), nullptr);
    EXPECT_EQ(PlaceList(t.a, t.a, 7, DetachListFn, t.c, nullptr), nullptr);
    EXPECT_EQ(PlaceList(t.a, t.a, 0, DetachListFn, t.c, nullptr), nullptr);
    EXPECT_EQ(Dump(t.r), "r[a b c 'd']");
  }
}

// Returns 0 for a node in the run or at any depth below it, else 1. Here y lies two levels under b
// and so counts as inside a..b.
TEST(XmlList, IsOutsideList) {
  Four t;
  XmlNode *deep = NewElement(NewElement(t.b, t.ctx, "x"), t.ctx, "y");
  EXPECT_EQ(IsOutsideList(t.a, t.b, deep), 0);
  EXPECT_EQ(IsOutsideList(t.a, t.b, t.b), 0);
  EXPECT_EQ(IsOutsideList(t.a, t.b, t.c), 1);
  EXPECT_EQ(IsOutsideList(t.a, t.b, t.r), 1);  // the run's own parent
  EXPECT_EQ(IsOutsideList(t.a, nullptr, t.d), 0);
  EXPECT_EQ(IsOutsideList(t.a, t.b, nullptr), 1);
  EXPECT_EQ(IsOutsideList(nullptr, t.b, deep), 0);  // a null first starts the list
}

TEST(XmlTrace, LinesOfCreationAndDeletion) {
  Tracing tracing;
  XmlContext *c = CreateContext(0);
  XmlNode *e = NewElement(nullptr, c, "e");
  char expected[128];
  // Must be an ASSERT: the lines below index the first three entries.
  ASSERT_GE(trace_lines.size(), 3u);
  // A new context has no group yet and is traced as -1; the group appears from SetContextId on,
  // since it comes with the first node.
  EXPECT_EQ(trace_lines[0], "action CreateContext id        0 context   -1\n");
  std::snprintf(expected, sizeof expected, "action SetContextId id        0 context %4d\n", int(c->group));
  EXPECT_EQ(trace_lines[1], expected);
  // The id is the low 32 bits of the node's address in hex, so the expected line is built from e
  // at run time.
  std::snprintf(expected, sizeof expected, "action NewElement id %8x context %4d\n", unsigned(uintptr_t(e)),
                int(c->group));
  EXPECT_EQ(trace_lines[2], expected);
  // There is no separate line for the removal: the last one written is that of DeleteList.
  RemoveList(e, e, c);
  std::snprintf(expected, sizeof expected, "action DeleteList id %8x context %4d\n", unsigned(uintptr_t(e)),
                int(c->group));
  EXPECT_EQ(trace_lines.back(), expected);
  int32_t group = int32_t(c->group);
  DeleteContext(c);
  std::snprintf(expected, sizeof expected, "action DeleteContext id        0 context %4d\n", group);
  EXPECT_EQ(trace_lines.back(), expected);
}

TEST(XmlTrace, LongLabelsAreCutTo47Characters) {
  Tracing tracing;
  XmlNode bogus{};
  XmlCheckNode(&bogus, "aVeryLongOperationLabelThatDoesNotFitTheArea");
  ASSERT_EQ(trace_lines.size(), 1u);
  // The action starts after the 7 characters of "action " and ends before " id ". In full it would
  // have 18 + 44 + 1 = 63 characters, so the cut at 47 leaves 29 of the label and drops the
  // closing bracket.
  std::string action = trace_lines[0].substr(7, trace_lines[0].find(" id ") - 7);
  EXPECT_EQ(action.size(), 47u);
  EXPECT_EQ(action.rfind("InvalidNodeAccess(aVeryLong", 0), 0u);
}
