// Contexts, nodes and interned strings: node blocks cut into fixed-size nodes with a FIFO free
// list, the string table of each context, the node check and the trace line.
// The list operations on which every tree change rests are in xml_list.cpp.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/al_mem.h"
#include "xml/xml_int.h"

XmlTraceHook xml_trace_hook = nullptr;

namespace {

constexpr uint32_t kGroupChunk = 131072;
constexpr uint32_t kFirstNodeBlock = 100, kNodeBlock = 10000;
constexpr uint32_t kFirstCellBlock = 100, kCellBlock = 1000;
// A small cell holds the header and a text of up to XML_SMALL_CELL_TEXT bytes with its zero.
constexpr size_t kSmallCell =
    (offsetof(XmlStringCell, text) + XML_SMALL_CELL_TEXT + 1 + alignof(XmlStringCell) - 1) /
    alignof(XmlStringCell) * alignof(XmlStringCell);

// Every node block ever made and still owned by a live context, sorted by address. The check
// finds the block of a pointer here, so it never reads memory that is not a node.
struct NodeBlock {
  char *start;
  char *end;
  XmlContext *context;
};
std::vector<NodeBlock> &Blocks() {
  static std::vector<NodeBlock> blocks;
  return blocks;
}

// The node pool bounds: every node block ever made lies between them; they only grow.
uintptr_t pool_low = UINTPTR_MAX, pool_high = 0;

// The block found last: a tree is built and read mostly inside one block, so most checks end
// here. Every change of the block list clears it (its entries move).
const NodeBlock *last_block = nullptr;

const NodeBlock *FindBlock(const void *p) {
  const char *c = static_cast<const char *>(p);
  if (last_block && c >= last_block->start && c < last_block->end) return last_block;
  auto &blocks = Blocks();
  auto it = std::upper_bound(blocks.begin(), blocks.end(), c,
                             [](const char *a, const NodeBlock &b) { return a < b.start; });
  if (it == blocks.begin()) return nullptr;
  --it;
  if (c >= it->end) return nullptr;
  last_block = &*it;
  return last_block;
}

// 0 not a node position, 1 a node position; the node's tag decides whether it is live.
const XmlNode *NodeAt(const void *p, const NodeBlock **block) {
  uintptr_t a = uintptr_t(p);
  if (!p || (a & 3) || a < pool_low || a >= pool_high) return nullptr;
  const NodeBlock *b = FindBlock(p);
  if (!b || (size_t((const char *)p - b->start) % sizeof(XmlNode)) != 0) return nullptr;
  if (block) *block = b;
  return static_cast<const XmlNode *>(p);
}

bool EnsureGroup(XmlContext *c) {
  if (c->group) return true;
  int32_t g = al_group_create(kGroupChunk, 0);
  if (g <= 0) return false;
  c->group = uint32_t(g);
  c->next_node_block = kFirstNodeBlock;
  c->next_cell_block = kFirstCellBlock;
  XmlTrace(c, "SetContextId", nullptr);
  return true;
}

uint32_t Hash(const unsigned char *s, size_t n) {
  uint32_t h = 0;
  for (size_t i = 0; i < n; ++i) h = h * 33 + s[i];
  return h;
}

// Orders cells by hash, then length, then bytes (unsigned).
int CompareKey(const XmlStringCell *cell, uint32_t hash, uint32_t length, const char *text) {
  if (cell->hash != hash) return cell->hash < hash ? -1 : 1;
  if (cell->length != length) return cell->length < length ? -1 : 1;
  return std::memcmp(cell->text, text, length);
}

XmlStringCell *TakeSmallCell(XmlContext *c) {
  if (!c->free_cells) {
    uint32_t n = c->next_cell_block;
    char *block = static_cast<char *>(al_alloc(int32_t(n * kSmallCell), AL_BY_ID | AL_ZERO, int32_t(c->group)));
    if (!block) return nullptr;
    c->next_cell_block = kCellBlock;
    for (uint32_t i = n - 1; i >= 1; --i) {
      auto *cell = reinterpret_cast<XmlStringCell *>(block + i * kSmallCell);
      cell->next = c->free_cells;
      c->free_cells = cell;
    }
    return reinterpret_cast<XmlStringCell *>(block);
  }
  XmlStringCell *cell = c->free_cells;
  c->free_cells = cell->next;
  return cell;
}

XmlStringCell *CellOf(const char *interned) {
  return reinterpret_cast<XmlStringCell *>(const_cast<char *>(interned) - offsetof(XmlStringCell, text));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The node check and the trace line
// ---------------------------------------------------------------------------------------------

int xmlIsValidNode(const void *pointer) {
  const XmlNode *n = NodeAt(pointer, nullptr);
  return n && n->tag == XML_NODE_LIVE;
}

bool XmlCheckNode(const XmlNode *node, const char *label) {
  const NodeBlock *block = nullptr;
  const XmlNode *n = NodeAt(node, &block);
  if (n && n->tag == XML_NODE_LIVE) return true;
  if (xml_trace_hook) {
    char action[48];
    bool freed = n && n->tag == XML_NODE_FREED;
    std::snprintf(action, sizeof action, "%s(%s)", freed ? "FreedNodeAccess" : "InvalidNodeAccess", label);
    xmlReportNodeAction(block ? block->context : nullptr, action, node);
  }
  return false;
}

XmlContext *XmlNodeContext(const XmlNode *node) {
  const NodeBlock *block = nullptr;
  return NodeAt(node, &block) ? block->context : nullptr;
}

void xmlReportNodeAction(XmlContext *context, const char *action, const XmlNode *node) {
  if (!xml_trace_hook) return;
  xml_trace_hook(0, "action %s id %8x context %4d\n", action, unsigned(uintptr_t(node)),
                 context ? int(context->group) : -1);
}

// ---------------------------------------------------------------------------------------------
// Contexts
// ---------------------------------------------------------------------------------------------

XmlContext *CreateContext(int32_t group) {
  int32_t flags = AL_FREEABLE | AL_ZERO | (group ? AL_BY_ID : AL_DEFAULT);
  auto *c = static_cast<XmlContext *>(al_alloc(int32_t(sizeof(XmlContext)), flags, group));
  if (!c) return nullptr;
  XmlTrace(nullptr, "CreateContext", nullptr);
  return c;
}

void DeleteContext(XmlContext *context) {
  if (!context) return;
  XmlTrace(context, "DeleteContext", nullptr);
  auto &blocks = Blocks();
  last_block = nullptr;
  for (auto it = blocks.begin(); it != blocks.end();) {
    if (it->context != context) {
      ++it;
      continue;
    }
    for (char *p = it->start; p < it->end; p += sizeof(XmlNode)) XmlHandleRelease(reinterpret_cast<XmlNode *>(p));
    it = blocks.erase(it);
  }
  if (context->group) al_group_delete(int32_t(context->group));
  al_free(context);
}

// ---------------------------------------------------------------------------------------------
// Nodes
// ---------------------------------------------------------------------------------------------

XmlNode *SetContextId(XmlNode *parent, XmlContext *context) {
  XmlNode *node = nullptr;
  if (context->free_head) {
    node = context->free_head;
    context->free_head = node->right;
    if (!context->free_head) context->free_tail = nullptr;
    else __builtin_prefetch(context->free_head, 1);  // the next node made is read and written
    node->right = nullptr;
  } else {
    if (!EnsureGroup(context)) return nullptr;
    uint32_t n = context->next_node_block;
    size_t bytes = size_t(n) * sizeof(XmlNode);
    auto *block = static_cast<XmlNode *>(al_alloc(int32_t(bytes), AL_BY_ID | AL_ZERO, int32_t(context->group)));
    if (!block) return nullptr;
    NodeBlock b{reinterpret_cast<char *>(block), reinterpret_cast<char *>(block) + bytes, context};
    auto &blocks = Blocks();
    last_block = nullptr;
    blocks.insert(std::upper_bound(blocks.begin(), blocks.end(), b,
                                   [](const NodeBlock &x, const NodeBlock &y) { return x.start < y.start; }),
                  b);
    pool_low = std::min(pool_low, uintptr_t(b.start));
    pool_high = std::max(pool_high, uintptr_t(b.end));
    node = block;
    if (n > 1) {
      context->free_head = block + 1;
      context->free_tail = block + n - 1;
      for (uint32_t i = 1; i + 1 < n; ++i) block[i].right = &block[i + 1];
    }
    context->next_node_block = kNodeBlock;
  }
  node->tag = XML_NODE_LIVE;
  if (parent) {
    if (!XmlIsParentKind(parent)) {
      FreeNode(node, context);
      return nullptr;
    }
    node->parent = parent;
    node->left = parent->lchild;
    if (parent->lchild) parent->lchild->right = node;
    else parent->fchild = node;
    parent->lchild = node;
  }
  return node;
}

void FreeNode(XmlNode *node, XmlContext *context) {
  XmlHandleRelease(node);
  std::memset(node, 0, sizeof *node);
  node->tag = XML_NODE_FREED;
  // While tracing, a freed node is never reused, so that every later use of it is reported.
  if (xml_trace_hook) return;
  if (context->free_tail) context->free_tail->right = node;
  else context->free_head = node;
  context->free_tail = node;
}

namespace {

XmlNode *MakeNode(XmlNode *parent, XmlContext *context, uint16_t kind, char *text, const char *label) {
  if (!text) {
    XmlTrace(context, label, nullptr);
    return nullptr;
  }
  // One block search for the check and the parent's context; the report comes from the check.
  const NodeBlock *block = nullptr;
  const XmlNode *live = parent ? NodeAt(parent, &block) : nullptr;
  if (parent && (!live || live->tag != XML_NODE_LIVE || block->context != context)) {
    if (!live || live->tag != XML_NODE_LIVE) XmlCheckNode(parent, label);
    ReleaseString(text, context);
    XmlTrace(context, label, nullptr);
    return nullptr;
  }
  XmlNode *node = SetContextId(parent, context);
  if (!node) {
    ReleaseString(text, context);
    XmlTrace(context, label, nullptr);
    return nullptr;
  }
  node->kind = kind;
  node->text = text;
  XmlTrace(context, label, node);
  return node;
}

}  // namespace

XmlNode *NewElement(XmlNode *parent, XmlContext *context, const char *name) {
  return MakeNode(parent, context, XML_ELEMENT, InternString(name, context), "NewElement");
}
XmlNode *NewDTD(XmlNode *parent, XmlContext *context, const char *name) {
  return MakeNode(parent, context, XML_DTD, InternString(name, context), "NewDTD");
}
XmlNode *NewData(XmlNode *parent, XmlContext *context, const char *text) {
  return MakeNode(parent, context, XML_DATA, InternString(text, context), "NewData");
}
XmlNode *NewPI(XmlNode *parent, XmlContext *context, const char *text) {
  return MakeNode(parent, context, XML_PI, InternString(text, context), "NewPI");
}
XmlNode *NewDataNBytes(XmlNode *parent, XmlContext *context, const char *text, int32_t length) {
  return MakeNode(parent, context, XML_DATA, InternStringNBytes(text, length, context), "NewDataNBytes");
}

// ---------------------------------------------------------------------------------------------
// Interned strings
// ---------------------------------------------------------------------------------------------

char *InternStringNBytes(const char *text, int32_t length, XmlContext *context) {
  if (!text || length < 0 || !context || !EnsureGroup(context)) return nullptr;
  uint32_t len = uint32_t(length);
  uint32_t h = Hash(reinterpret_cast<const unsigned char *>(text), len);
  XmlStringCell **link = &context->strings[h & (XML_STRING_BUCKETS - 1)];
  while (*link) {
    int cmp = CompareKey(*link, h, len, text);
    if (cmp == 0) {
      ++(*link)->refs;
      return (*link)->text;
    }
    if (cmp > 0) break;
    link = &(*link)->next;
  }
  XmlStringCell *cell;
  if (len <= XML_SMALL_CELL_TEXT) {
    cell = TakeSmallCell(context);
  } else {
    size_t bytes = offsetof(XmlStringCell, text) + size_t(len) + 1;
    if (bytes > size_t(INT32_MAX)) return nullptr;
    cell = static_cast<XmlStringCell *>(al_alloc(int32_t(bytes), AL_BY_ID | AL_FREEABLE, int32_t(context->group)));
  }
  if (!cell) return nullptr;
  cell->refs = 1;
  cell->length = len;
  cell->hash = h;
  std::memcpy(cell->text, text, len);
  cell->text[len] = 0;
  cell->next = *link;
  *link = cell;
  return cell->text;
}

char *InternString(const char *text, XmlContext *context) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  if (n > size_t(INT32_MAX)) return nullptr;
  return InternStringNBytes(text, int32_t(n), context);
}

void ReleaseString(const char *interned, XmlContext *context) {
  if (!interned || !context) return;
  XmlStringCell *cell = CellOf(interned);
  if (--cell->refs > 0) return;
  for (XmlStringCell **link = &context->strings[cell->hash & (XML_STRING_BUCKETS - 1)]; *link;
       link = &(*link)->next) {
    if (*link == cell) {
      *link = cell->next;
      break;
    }
  }
  // Only cells cut from small-cell blocks go back on the small-cell list.
  if (cell->length <= XML_SMALL_CELL_TEXT) {
    cell->next = context->free_cells;
    context->free_cells = cell;
  } else {
    al_free(cell);
  }
}
