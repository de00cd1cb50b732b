// The node operations whose names begin with xml: creating, reading and changing nodes and their
// attributes, gathered text, the typed-value attributes "dt" and "ct", and moving and copying runs
// of nodes. Every node argument passes the node check first.
#include <cstring>

#include "base/al_mem.h"
#include "xml/xml_int.h"

namespace {

// strncpy into a caller's area: exactly size bytes, the text and zero bytes after it; a text of
// size bytes or more is cut so that the last byte is always a zero.
int CopyOut(const char *text, char *area, int size) {
  // A missing text is the one failure reported here. A null area or a size of zero or less writes
  // nothing and still returns 0, as does a cut text, so callers can't tell truncation from the
  // result.
  if (!text) return -1;
  if (area && size > 0) {
    std::strncpy(area, text, size_t(size));
    area[size - 1] = 0;
  }
  return 0;
}

// A text cut to size - 1 bytes and a zero byte.
void CutCopy(const char *text, char *area, int size) {
  // Unlike CopyOut, this leaves the bytes after the terminator as they were, so a large area costs
  // no padding.
  if (!area || size <= 0) return;
  size_t n = std::strlen(text);
  if (n > size_t(size - 1)) n = size_t(size - 1);
  std::memcpy(area, text, n);
  area[n] = 0;
}

// Gathers the texts of a subtree into [*pos, end): a blank before each text unless the position
// is still at `start`. False once the area is full (its last byte then holds a zero).
bool Gather(const XmlNode *node, char *start, char **pos, char *end, bool subtree_of_node) {
  // Walks depth-first in document order: content nodes add their own text, parent nodes only what
  // lies beneath them. With subtree_of_node set, the right siblings of the starting node are left
  // out; nested calls pass false because the whole child list belongs to the result.
  for (const XmlNode *n = node; n; n = n->right) {
    if (XmlIsContentKind(n)) {
      const char *t = n->text ? n->text : "";
      if (*pos != start) {
        // The position stays below end, so this case means that only the last byte is left, and
        // that byte belongs to the terminator rather than to a blank.
        if (*pos + 1 >= end) { end[-1] = 0; return false; }
        *(*pos)++ = ' ';
      }
      // room counts the terminator too, so a text of exactly room bytes does not fit. With room 4,
      // "abcd" is cut to "abc" plus the zero, while "abc" fits whole.
      size_t len = std::strlen(t), room = size_t(end - *pos);
      if (len >= room) {
        std::memcpy(*pos, t, room - 1);
        end[-1] = 0;
        *pos = end - 1;
        return false;
      }
      std::memcpy(*pos, t, len);
      *pos += len;
      **pos = 0;
    } else if (XmlIsParentKind(n) && n->fchild) {
      // A full area has to stop the outer levels too; otherwise a later sibling would carry on
      // writing after a cut text.
      if (!Gather(n->fchild, start, pos, end, false)) return false;
    }
    if (subtree_of_node) break;
  }
  return true;
}

// Adds up text bytes plus one blank before each text but the first, without the terminator. The
// flag is shared by reference through the recursion, so that the first text is recognised at
// whatever depth it lies. Children "ab" and "cde" give 2 + 1 + 3 = 6.
size_t GatheredLength(const XmlNode *node, bool *first, bool subtree_of_node) {
  size_t total = 0;
  for (const XmlNode *n = node; n; n = n->right) {
    if (XmlIsContentKind(n)) {
      if (!*first) ++total;
      *first = false;
      total += n->text ? std::strlen(n->text) : 0;
    } else if (XmlIsParentKind(n) && n->fchild) {
      total += GatheredLength(n->fchild, first, false);
    }
    if (subtree_of_node) break;
  }
  return total;
}

// Compares names exactly, including case, and yields null for a null name. It reads the attribute
// list without looking at the kind, so callers check for a parent kind first: only element and DTD
// nodes have attributes.
XmlAttribute *FindAttribute(const XmlNode *node, const char *name) {
  if (!name) return nullptr;
  for (XmlAttribute *a = node->attributes; a; a = a->next)
    if (std::strcmp(a->name, name) == 0) return a;
  return nullptr;
}

// Guards every change to an existing node in this group of functions: interned strings and
// attribute blocks come from a context, so a node must be changed through the context that owns
// it. A null context never matches.
bool SameContext(XmlContext *context, const XmlNode *node) { return context && XmlNodeContext(node) == context; }

}  // namespace

// Measures this node and what lies beneath it, not its siblings. The caller sets *first to true
// before the first call and may carry it over several calls, so that the blanks between their
// texts are counted.
size_t XmlGatheredLength(const XmlNode *node, bool *first) { return GatheredLength(node, first, true); }

// Returns the stored value itself, not a copy. xmlSetAttribute and xmlDeleteAttribute free that
// block, so the pointer must not be kept across a change to the attribute.
const char *XmlLookupAttribute(const XmlNode *node, const char *name) {
  const XmlAttribute *a = FindAttribute(node, name);
  return a ? a->value : nullptr;
}

// ---------------------------------------------------------------------------------------------
// Creating nodes
// ---------------------------------------------------------------------------------------------

XmlNode *xmlNewNode(XmlNode *parent, XmlContext *context, const char *text, int type) {
  // The parent may be null, but a non-null one has to pass the node check. The type numbers are
  // the ones xmlGetType returns, so a node's type can be passed back here to make another of its
  // kind.
  if (!XmlCheckOptional(parent, "xmlNewNode") || !context) return nullptr;
  switch (type) {
    case 1: return NewData(parent, context, text);
    case 2: return NewElement(parent, context, text);
    case 3: return NewDTD(parent, context, text);
    case 4: return NewPI(parent, context, text);
    default: return nullptr;
  }
}

XmlNode *xmlNewElement(XmlContext *context, const char *name, XmlNode *parent) {
  if (!XmlCheckOptional(parent, "xmlNewElement") || !context) return nullptr;
  return NewElement(parent, context, name);
}

XmlNode *xmlNewData(XmlContext *context, const char *text, XmlNode *parent) {
  if (!XmlCheckOptional(parent, "xmlNewData") || !context) return nullptr;
  return NewData(parent, context, text);
}

XmlNode *xmlNewDataNBytes(XmlContext *context, const char *text, int32_t length, XmlNode *parent) {
  if (!XmlCheckOptional(parent, "xmlNewDataNBytes") || !context) return nullptr;
  return NewDataNBytes(parent, context, text, length);
}

namespace {

// A negative length means that text is zero-terminated; otherwise exactly that count is handed on.
// The result is the element, not the data node within it.
XmlNode *NewDataElement(XmlNode *parent, const char *name, XmlContext *context, const char *text,
                        int32_t length, const char *label) {
  if (!XmlCheckOptional(parent, label) || !context) return nullptr;
  XmlNode *e = NewElement(parent, context, name);
  if (!e) return nullptr;
  XmlNode *d = length < 0 ? NewData(e, context, text) : NewDataNBytes(e, context, text, length);
  if (!d) {
    // The element is already linked under the parent at this point, so it is taken out again; a
    // failed call must not leave an empty element in the tree.
    RemoveList(e, e, context);
    return nullptr;
  }
  return e;
}

}  // namespace

XmlNode *xmlNewDataElement(XmlNode *parent, const char *name, XmlContext *context, const char *text) {
  return NewDataElement(parent, name, context, text, -1, "xmlNewDataElement");
}

XmlNode *xmlNewDataElementNBytes(XmlNode *parent, const char *name, XmlContext *context, const char *text,
                                 int32_t length) {
  // Refused here because NewDataElement reads a negative length as "zero-terminated" and would
  // then read on past the caller's bytes.
  if (length < 0) return nullptr;
  return NewDataElement(parent, name, context, text, length, "xmlNewDataElementNBytes");
}

// Returns -1 when the parent or its context is not accepted, and -2 when name or text is null or
// when a node or string could not be made.
int xmlRewriteDataElement(XmlNode *parent, const char *text, const char *name, XmlContext *context) {
  if (!parent || !XmlCheckNode(parent, "xmlRewriteDataElement") || !SameContext(context, parent)) return -1;
  if (!name || !text) return -2;
  bool found = false;
  for (XmlNode *c = parent->fchild; c; c = c->right) {
    if (c->kind != XML_ELEMENT || std::strcmp(c->text, name) != 0) continue;
    found = true;
    if (!c->fchild) return NewData(c, context, text) ? 0 : -2;
    XmlNode *data = nullptr;
    // The first data child is kept and reused; the others are removed below.
    for (XmlNode *k = c->fchild; k; k = k->right)
      if (k->kind == XML_DATA) {
        data = k;
        break;
      }
    if (data) {
      // The new string is interned before the old one is released. On failure the node keeps its
      // text, and a text argument that points at the node's own string stays readable while it is
      // interned.
      char *t = InternString(text, context);
      if (!t) return -2;
      ReleaseString(data->text, context);
      data->text = t;
    }
    for (XmlNode *k = c->fchild, *next; k; k = next) {
      // The right link is read before the node is removed, since k can't be relied on afterwards.
      next = k->right;
      if (k != data) RemoveList(k, k, context);
    }
    // Without a data child the loop above has emptied the element, so the new node becomes its
    // only child.
    if (!data && !NewData(c, context, text)) return -2;
  }
  if (!found && !xmlNewDataElement(parent, name, context, text)) return -2;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Reading nodes
// ---------------------------------------------------------------------------------------------

int xmlGetType(XmlNode *node) {
  if (!XmlCheckNode(node, "xmlGetType")) return -1;
  switch (node->kind) {
    case XML_DATA: return 1;
    case XML_ELEMENT: return 2;
    case XML_DTD: return 3;
    case XML_PI: return 4;
    default: return -1;
  }
}

char *xmlGetNameValue(XmlNode *node) {
  // Content nodes are refused with null, since their text is data and not a name. The pointer
  // returned is the interned string, which other nodes may share, so callers must neither change
  // nor free it.
  if (!XmlCheckNode(node, "xmlGetNameValue") || !XmlIsParentKind(node)) return nullptr;
  return node->text;
}

int xmlCopyNameValue(XmlNode *node, char *area, int size) {
  if (!XmlCheckNode(node, "xmlCopyNameValue") || !XmlIsParentKind(node)) return -1;
  return CopyOut(node->text, area, size);
}

int xmlGetData(int size, char *area, XmlNode *node) {
  if (!XmlCheckNode(node, "xmlGetData")) return -1;
  // No usable area counts as success with nothing written. A text cut to fit also returns 0;
  // xmlGetDataLength gives the size to compare with.
  if (!area || size <= 0) return 0;
  area[0] = 0;
  if (XmlIsContentKind(node)) {
    CutCopy(node->text ? node->text : "", area, size);
  } else if (XmlIsParentKind(node) && node->fchild) {
    char *pos = area;
    // Starts at the children with subtree_of_node false, so the whole child list is gathered. The
    // result is ignored because Gather leaves a terminated text even when the area is full.
    Gather(node->fchild, area, &pos, area + size, false);
  }
  return 0;
}

// The length excludes the terminating zero, so an area for xmlGetData needs one byte more.
int xmlGetDataLength(XmlNode *node) {
  if (!XmlCheckNode(node, "xmlGetDataLength")) return -1;
  if (XmlIsContentKind(node)) return node->text ? int(std::strlen(node->text)) : 0;
  bool first = true;
  return XmlIsParentKind(node) && node->fchild ? int(GatheredLength(node->fchild, &first, false)) : 0;
}

int xmlGetDataElement(char *area, int size, XmlNode *parent, const char *name) {
  // Cleared before the checks, so that the caller finds an empty text even when -1 is returned.
  if (area && size > 0) area[0] = 0;
  if (!parent || !XmlCheckNode(parent, "xmlGetDataElement") || !name) return -1;
  bool found = false;
  char *pos = area;
  for (XmlNode *c = XmlIsParentKind(parent) ? parent->fchild : nullptr; c; c = c->right) {
    if (c->kind != XML_ELEMENT || std::strcmp(c->text, name) != 0) continue;
    found = true;
    // Without an area the loop only looks for a matching element, so the call can serve as an
    // existence test. A full area ends the loop, yet the result is still 0 because a match was
    // found.
    if (area && size > 0 && c->fchild && !Gather(c->fchild, pos, &pos, area + size, false)) break;
  }
  return found ? 0 : -1;
}

int xmlGetDataElementLength(XmlNode *parent, const char *name) {
  if (!parent || !XmlCheckNode(parent, "xmlGetDataElementLength") || !name) return -1;
  if (!XmlIsParentKind(parent) || !parent->fchild) return -1;
  bool found = false, first = true;
  size_t total = 0;
  for (XmlNode *c = parent->fchild; c; c = c->right) {
    if (c->kind != XML_ELEMENT || std::strcmp(c->text, name) != 0) continue;
    found = true;
    if (c->fchild) total += GatheredLength(c->fchild, &first, false);
  }
  // 0 and -1 differ: 0 means that a matching element exists without any text, -1 that there is
  // none.
  return found ? int(total) : -1;
}

// For these five link getters null has two meanings: the node was refused, or it has no such
// neighbour. Callers that must tell them apart have to check the node themselves.
XmlNode *xmlGetParent(XmlNode *node) { return XmlCheckNode(node, "xmlGetParent") ? node->parent : nullptr; }
XmlNode *xmlGetFChild(XmlNode *node) {
  return XmlCheckNode(node, "xmlGetFChild") && XmlIsParentKind(node) ? node->fchild : nullptr;
}
XmlNode *xmlGetLChild(XmlNode *node) {
  return XmlCheckNode(node, "xmlGetLChild") && XmlIsParentKind(node) ? node->lchild : nullptr;
}
XmlNode *xmlGetRSib(XmlNode *node) { return XmlCheckNode(node, "xmlGetRSib") ? node->right : nullptr; }
XmlNode *xmlGetLSib(XmlNode *node) { return XmlCheckNode(node, "xmlGetLSib") ? node->left : nullptr; }

int xmlGetNumAttributes(XmlNode *node) {
  // A refused node and a content node both give 0, the same as an element without attributes.
  if (!XmlCheckNode(node, "xmlGetNumAttributes") || !XmlIsParentKind(node)) return 0;
  int n = 0;
  for (XmlAttribute *a = node->attributes; a; a = a->next) ++n;
  return n;
}

int xmlGetNumChilds(XmlNode *node) {
  if (!XmlCheckNode(node, "xmlGetNumChilds") || !XmlIsParentKind(node)) return 0;
  int n = 0;
  for (XmlNode *c = node->fchild; c; c = c->right) ++n;
  return n;
}

namespace {
// Starts from the neighbour, so the node itself is not counted; CountLeft does the same. For the
// middle one of three siblings each gives 1, and xmlGetNumSib gives 2.
int CountRight(const XmlNode *n) {
  int k = 0;
  for (n = n->right; n; n = n->right) ++k;
  return k;
}
int CountLeft(const XmlNode *n) {
  int k = 0;
  for (n = n->left; n; n = n->left) ++k;
  return k;
}
}  // namespace

int xmlGetNumSib(XmlNode *node) {
  return XmlCheckNode(node, "xmlGetNumSib") ? CountLeft(node) + CountRight(node) : 0;
}
int xmlGetRNumSib(XmlNode *node) { return XmlCheckNode(node, "xmlGetRNumSib") ? CountRight(node) : 0; }
int xmlGetNumLSib(XmlNode *node) { return XmlCheckNode(node, "xmlGetNumLSib") ? CountLeft(node) : 0; }

char *xmlGetAttributeValue(XmlNode *node, const char *name) {
  if (!XmlCheckNode(node, "xmlGetAttributeValue") || !XmlIsParentKind(node)) return nullptr;
  XmlAttribute *a = FindAttribute(node, name);
  return a ? a->value : nullptr;
}

int xmlCopyAttributeValue(XmlNode *node, const char *name, char *area, int size) {
  if (!XmlCheckNode(node, "xmlCopyAttributeValue") || !XmlIsParentKind(node)) return -1;
  XmlAttribute *a = FindAttribute(node, name);
  // -1 stands for a missing attribute, a refused node or a content node. A value that was cut to
  // fit still gives 0.
  return a ? CopyOut(a->value, area, size) : -1;
}

namespace {
// Positions count from 1: the loop starts at 2, so index 1 takes no step and index 3 takes two. An
// index past the end runs off the list and gives null.
XmlAttribute *AttributeAt(XmlNode *node, int index) {
  XmlAttribute *a = node->attributes;
  for (int i = 2; a && i <= index; ++i) a = a->next;
  return a;
}
}  // namespace

char *xmlGetAttributeNameValue(int index, XmlNode *node) {
  if (!XmlCheckNode(node, "xmlGetAttributeNameValue") || !XmlIsParentKind(node)) return nullptr;
  XmlAttribute *a = AttributeAt(node, index);
  return a ? a->name : nullptr;
}

int xmlCopyAttributeNameValue(XmlNode *node, int index, char *area, int size) {
  if (!XmlCheckNode(node, "xmlCopyAttributeNameValue") || !XmlIsParentKind(node)) return -1;
  XmlAttribute *a = AttributeAt(node, index);
  return a ? CopyOut(a->name, area, size) : -1;
}

int xmlGetDt(char *area, XmlNode *node) {
  static const char *const kTypes[] = {"string", "i1",       "ui1",         "i2",    "ui2",
                                       "i4",     "ui4",      "i8",          "ui8",   "r4",
                                       "r8",     "boolean",  "dateTime",    "dateTime.tz",
                                       "date",   "time",     "time.tz",     "fixed", "bin.base64",
                                       "xml.node"};
  // The position in the table is part of the interface, because the result is the index plus one:
  // "string" gives 1 and "boolean" gives 12. Reordering entries would change the codes callers
  // see, and a change in their number must also reach the loop bound below.
  static_assert(sizeof kTypes / sizeof kTypes[0] == 20);
  // The area is written without a null test and must hold XML_DT_AREA bytes, since CopyOut below
  // fills that whole length with zero bytes after the value.
  area[0] = 0;
  if (!XmlCheckNode(node, "xmlGetDt") || !XmlIsParentKind(node)) {
    std::strcpy(area, "Invalid XML node");
    return 0;
  }
  XmlAttribute *a = FindAttribute(node, "dt");
  if (!a) {
    std::strcpy(area, "XML attribute 'dt=' not specified");
    // A node without the attribute gets the same code as "string"; only the message in the area
    // tells the two apart.
    return 1;
  }
  CopyOut(a->value, area, XML_DT_AREA);
  // "int" is a second spelling of "i4", which sits at index 5 and so also gives 6.
  if (std::strcmp(a->value, "int") == 0) return 6;
  for (int i = 0; i < 20; ++i)
    if (std::strcmp(a->value, kTypes[i]) == 0) return i + 1;
  // An unknown type gives 0 like a refused node, but here the area holds the attribute's value
  // instead of the message.
  return 0;
}

int xmlGetCt(XmlNode *node) {
  if (!XmlCheckNode(node, "xmlGetCt") || !XmlIsParentKind(node)) return 0;
  XmlAttribute *a = FindAttribute(node, "ct");
  // 0 covers a refused node, a missing attribute and an unrecognised value alike.
  if (!a) return 0;
  if (std::strcmp(a->value, "array") == 0) return 1;
  if (std::strcmp(a->value, "elements") == 0) return 2;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Changing nodes
// ---------------------------------------------------------------------------------------------

namespace {
int SetText(XmlContext *context, XmlNode *node, const char *text, bool want_parent, const char *label) {
  if (!XmlCheckNode(node, label) || !SameContext(context, node)) return -1;
  // Names belong to parent kinds and data to content kinds, although both live in the same text
  // field; want_parent says which of the two the caller means to set.
  if (want_parent ? !XmlIsParentKind(node) : !XmlIsContentKind(node)) return -1;
  // Interning comes first so that a failure leaves the node unchanged, and so that text may be the
  // node's present string without being released too early.
  char *t = InternString(text, context);
  if (!t) return -1;
  ReleaseString(node->text, context);
  node->text = t;
  return 0;
}
}  // namespace

int xmlSetName(XmlContext *context, XmlNode *node, const char *name) {
  return SetText(context, node, name, true, "xmlSetName");
}

int xmlSetData(XmlContext *context, XmlNode *node, const char *text) {
  return SetText(context, node, text, false, "xmlSetData");
}

int xmlSetAttribute(const char *value, const char *name, XmlNode *node, XmlContext *context) {
  if (!XmlCheckNode(node, "xmlSetAttribute") || !XmlIsParentKind(node) || !SameContext(context, node)) return -1;
  if (!name || !value) return -1;
  // The group is 0 until the context has its first node. The check above has shown that this node
  // belongs to the context, so the group exists by now.
  int32_t g = int32_t(context->group);
  // The copy is made before anything is freed or linked. Thus a failure leaves the old value in
  // place, and value may even point at the attribute's current value, which is freed below.
  char *v = al_strdup_in(g, value, AL_BY_ID | AL_FREEABLE | AL_ZERO);
  if (!v) return -1;
  if (XmlAttribute *a = FindAttribute(node, name)) {
    al_free(a->value);
    a->value = v;
    return 0;
  }
  auto *a = static_cast<XmlAttribute *>(al_alloc(int32_t(sizeof(XmlAttribute)), AL_BY_ID | AL_FREEABLE | AL_ZERO, g));
  char *n = a ? al_strdup_in(g, name, AL_BY_ID | AL_FREEABLE | AL_ZERO) : nullptr;
  // n is null when either the record or its name could not be allocated, so this one test covers
  // both, and nothing has been linked to the node yet.
  if (!n) {
    al_free(a);
    al_free(v);
    return -1;
  }
  a->name = n;
  a->value = v;
  // New attributes go to the end, which keeps the positions used by AttributeAt stable; replacing
  // a value above doesn't move the attribute either.
  XmlAttribute **tail = &node->attributes;
  while (*tail) tail = &(*tail)->next;
  *tail = a;
  return 0;
}

int xmlDeleteAttribute(XmlContext *context, XmlNode *node, const char *name) {
  if (!XmlCheckNode(node, "xmlDeleteAttribute") || !XmlIsParentKind(node) || !SameContext(context, node)) return -1;
  // Deleting by a null name, or a name the node doesn't have, counts as success.
  if (!name) return 0;
  // link points at the pointer that leads to the current attribute, either the node's head or the
  // previous record's next, so removing the first one needs no special case.
  for (XmlAttribute **link = &node->attributes; *link; link = &(*link)->next) {
    XmlAttribute *a = *link;
    if (std::strcmp(a->name, name) != 0) continue;
    *link = a->next;
    al_free(a->name);
    al_free(a->value);
    al_free(a);
    // Leaving at once is required: link's target has moved on, and the record a is gone.
    break;
  }
  return 0;
}

namespace {

// The run and the reference of a move, copy or deletion: all live, and `last` reached from `first`
// along right siblings, so that the run is unlinked from one place only.
bool CheckRun(XmlNode *first, XmlNode *last, XmlNode *reference, const char *label) {
  // One end of the run may be null, but not both; the list operations are given the null end as it
  // is.
  if (!first && !last) return false;
  if (!XmlCheckOptional(first, label) || !XmlCheckOptional(last, label) || !XmlCheckOptional(reference, label))
    return false;
  // Also refuses a run given back to front: from first, the walk to the right ends at null without
  // meeting last. A run of one node is accepted at once, as first equals last.
  if (first && last) {
    XmlNode *n = first;
    while (n && n != last) n = n->right;
    if (!n) return false;
  }
  return true;
}

}  // namespace

int xmlDeleteList(XmlContext *context, XmlNode *last, XmlNode *first) {
  if (!CheckRun(first, last, nullptr, "xmlDeleteList")) return -1;
  // Either end may be null, so the context is taken from whichever is there. RemoveList must work
  // with the context that owns the nodes.
  if (!SameContext(context, first ? first : last)) return -1;
  return RemoveList(first, last, context) == 0 ? 0 : -1;
}

XmlNode *xmlMoveList(XmlNode *last, XmlNode *reference, int position, XmlNode *first) {
  if (!CheckRun(first, last, reference, "xmlMoveList*")) return nullptr;
  // The reference fixes where the run will go, so it can't be part of the run that is about to be
  // unlinked.
  if (!IsOutsideList(first, last, reference)) return nullptr;
  // Nodes keep the strings of the context that made them, so they stay in its trees.
  if (reference && XmlNodeContext(reference) != XmlNodeContext(first ? first : last)) return nullptr;
  // The null context fits a move: DetachList takes none, as it only relinks nodes, whereas
  // CopyList needs one to create them.
  return PlaceList(first, last, position, DetachListFn, reference, nullptr);
}

// In this family last comes first and first comes last, with the reference between them. All three
// have the same type, so swapped arguments compile without complaint.
XmlNode *xmlMoveListBefore(XmlNode *last, XmlNode *reference, XmlNode *first) {
  return xmlMoveList(last, reference, XML_BEFORE, first);
}
XmlNode *xmlMoveListAfter(XmlNode *last, XmlNode *reference, XmlNode *first) {
  return xmlMoveList(last, reference, XML_AFTER, first);
}
XmlNode *xmlMoveListToEnd(XmlNode *last, XmlNode *reference, XmlNode *first) {
  return xmlMoveList(last, reference, XML_END_OF_LIST, first);
}
XmlNode *xmlMoveListDetached(XmlNode *last, XmlNode *first) {
  // A detached run has no target, so the null reference also skips the context comparison in
  // xmlMoveList.
  return xmlMoveList(last, nullptr, XML_DETACHED, first);
}
XmlNode *xmlMoveListFirstChild(XmlNode *last, XmlNode *reference, XmlNode *first) {
  return xmlMoveList(last, reference, XML_FIRST_CHILDREN, first);
}
XmlNode *xmlMoveListLastChild(XmlNode *last, XmlNode *reference, XmlNode *first) {
  return xmlMoveList(last, reference, XML_LAST_CHILDREN, first);
}

XmlNode *xmlDuplicate(XmlContext *context, XmlNode *last, int position, XmlNode *first, XmlNode *reference) {
  if (!context || !CheckRun(first, last, reference, "xmlDuplicate*")) return nullptr;
  // The copies are made in the given context, so the place they go to must belong to it too. The
  // source stays where it is, which is why xmlMoveList's test of the reference against the run
  // isn't repeated here.
  if (reference && XmlNodeContext(reference) != context) return nullptr;
  return PlaceList(first, last, position, CopyList, reference, context);
}

// Here the reference comes last, after first, unlike in the xmlMoveList functions, where it stands
// between last and first.
XmlNode *xmlDuplicateBefore(XmlContext *context, XmlNode *last, XmlNode *first, XmlNode *reference) {
  return xmlDuplicate(context, last, XML_BEFORE, first, reference);
}
XmlNode *xmlDuplicateAfter(XmlContext *context, XmlNode *last, XmlNode *first, XmlNode *reference) {
  return xmlDuplicate(context, last, XML_AFTER, first, reference);
}
XmlNode *xmlDuplicateToEnd(XmlContext *context, XmlNode *last, XmlNode *first, XmlNode *reference) {
  return xmlDuplicate(context, last, XML_END_OF_LIST, first, reference);
}
XmlNode *xmlDuplicateDetached(XmlContext *context, XmlNode *last, XmlNode *first) {
  return xmlDuplicate(context, last, XML_DETACHED, first, nullptr);
}
XmlNode *xmlDuplicateFirstChild(XmlContext *context, XmlNode *last, XmlNode *first, XmlNode *reference) {
  return xmlDuplicate(context, last, XML_FIRST_CHILDREN, first, reference);
}
XmlNode *xmlDuplicateLastChild(XmlContext *context, XmlNode *last, XmlNode *first, XmlNode *reference) {
  return xmlDuplicate(context, last, XML_LAST_CHILDREN, first, reference);
}
