// The list operations under every tree change: delete, remove, detach and copy a run of
// siblings, place a run relative to a reference node, and the test that a reference lies outside
// a run and its subtrees.
#include "base/al_mem.h"
#include "xml/xml_int.h"

// Edits sibling lists held together by left and right links, with the parent's fchild and lchild
// naming the two ends. DetachList, CopyList and PlaceList read a null first as the start of the
// list that holds last. PlaceList gets its run through a callback shaped like DetachListFn or
// CopyList, which yields an unlinked run with parents already set, and then splices it in at the
// reference. RemoveList detaches before it deletes, since DeleteList leaves neighbouring links
// alone.
XmlNode *XmlFirstOfList(XmlNode *node) {
  if (!node) return nullptr;
  if (node->parent) return node->parent->fchild;
  while (node->left) node = node->left;
  return node;
}

namespace {

void FreeAttributes(XmlNode *node) {
  for (XmlAttribute *a = node->attributes, *next; a; a = next) {
    next = a->next;
    al_free(a->name);
    al_free(a->value);
    al_free(a);
  }
  node->attributes = nullptr;
}

}  // namespace

// Frees the run and its subtrees; a null last means up to the end of the list. The caller must
// have detached the run or own the whole list, and after receives the node that followed the run.
void DeleteList(XmlNode *first, XmlNode *last, XmlNode **after, XmlContext *context) {
  XmlNode *n = first, *next = nullptr;
  while (n) {
    // FreeNode zeroes the node, so its right link is read first.
    next = n->right;
    if (XmlIsParentKind(n)) {
      FreeAttributes(n);
      if (n->fchild) DeleteList(n->fchild, nullptr, nullptr, context);
    }
    ReleaseString(n->text, context);
    XmlTrace(context, "DeleteList", n);
    bool was_last = n == last;
    FreeNode(n, context);
    if (was_last) break;
    n = next;
  }
  if (after) *after = next;
}

// Needs at least one end, and first must not come after last. With A B C D under P, detaching B to
// C joins A and D; detaching A to D sets both ends of P to null.
int DetachList(XmlNode *first, XmlNode *last, XmlNode *new_parent, XmlNode **out_first, XmlNode **out_last) {
  if (!first) first = XmlFirstOfList(last);
  if (!last) {
    last = first;
    while (last->right) last = last->right;
  }
  XmlNode *parent = first->parent;
  if (first->left) first->left->right = last->right;
  else if (parent) parent->fchild = last->right;
  if (last->right) last->right->left = first->left;
  else if (parent) parent->lchild = first->left;
  first->left = nullptr;
  last->right = nullptr;
  for (XmlNode *n = first; n; n = n->right) n->parent = new_parent;
  if (out_first) *out_first = first;
  if (out_last) *out_last = last;
  return 1;
}

int DetachListFn(XmlNode *first, XmlNode *last, XmlNode *parent, XmlNode **out_first, XmlNode **out_last,
                 XmlContext *) {
  return DetachList(first, last, parent, out_first, out_last);
}

int RemoveList(XmlNode *first, XmlNode *last, XmlContext *context) {
  if (!first && !last) return -1;
  XmlNode *f, *l;
  DetachList(first, last, nullptr, &f, &l);
  DeleteList(f, l, nullptr, context);
  return 0;
}

namespace {

int CopyAttributes(const XmlNode *from, XmlNode *to, XmlContext *context) {
  XmlAttribute **tail = &to->attributes;
  for (const XmlAttribute *a = from->attributes; a; a = a->next) {
    auto *copy = static_cast<XmlAttribute *>(
        al_alloc(int32_t(sizeof(XmlAttribute)), AL_BY_ID | AL_FREEABLE | AL_ZERO, int32_t(context->group)));
    if (!copy) return -1;
    copy->name = al_strdup_in(int32_t(context->group), a->name, AL_BY_ID | AL_FREEABLE | AL_ZERO);
    copy->value = al_strdup_in(int32_t(context->group), a->value, AL_BY_ID | AL_FREEABLE | AL_ZERO);
    *tail = copy;
    tail = &copy->next;
    // The cell is linked before this test, so the caller's DeleteList also frees a half-made copy.
    if (!copy->name || !copy->value) return -1;
  }
  return 0;
}

XmlNode *CopyOne(const XmlNode *src, XmlContext *context) {
  switch (src->kind) {
    case XML_ELEMENT: return NewElement(nullptr, context, src->text);
    case XML_DTD: return NewDTD(nullptr, context, src->text);
    case XML_DATA: return NewData(nullptr, context, src->text);
    case XML_PI: return NewPI(nullptr, context, src->text);
    default: return nullptr;
  }
}

}  // namespace

// Returns 1 for a copy, 0 when there is nothing to copy and -1 after a failure; the out pointers
// are written only on success.
int CopyList(XmlNode *first, XmlNode *last, XmlNode *parent, XmlNode **out_first, XmlNode **out_last,
             XmlContext *context) {
  if (!first) first = XmlFirstOfList(last);
  if (!first) return 0;
  XmlNode *copy_first = nullptr, *copy_last = nullptr;
  for (XmlNode *src = first; src; src = src->right) {
    XmlNode *copy = CopyOne(src, context);
    bool ok = copy != nullptr;
    if (copy) {
      copy->parent = parent;
      copy->left = copy_last;
      if (copy_last) copy_last->right = copy;
      else copy_first = copy;
      copy_last = copy;
      if (XmlIsParentKind(src)) {
        ok = CopyAttributes(src, copy, context) == 0;
        // A failed inner call has deleted its own copies and left copy->fchild null, so the
        // clean-up below frees nothing twice.
        if (ok && src->fchild) ok = CopyList(src->fchild, nullptr, copy, &copy->fchild, &copy->lchild, context) == 1;
      }
    }
    if (!ok) {
      // The copies are not linked anywhere else; their own links run from copy_first.
      if (copy_first) DeleteList(copy_first, nullptr, nullptr, context);
      return -1;
    }
    if (src == last) break;
  }
  if (out_first) *out_first = copy_first;
  if (out_last) *out_last = copy_last;
  return 1;
}

// Arguments are checked before the callback runs, so a refused position leaves the tree as it was.
// When the callback moves nodes, the reference must lie outside the run, which IsOutsideList
// tests.
XmlNode *PlaceList(XmlNode *first, XmlNode *last, int position, XmlListFn callback, XmlNode *reference,
                   XmlContext *context) {
  if (!first) first = XmlFirstOfList(last);
  if (!first || !callback) return nullptr;
  XmlNode *parent;
  switch (position) {
    case XML_BEFORE:
    case XML_AFTER:
    case XML_END_OF_LIST:
      if (!reference) return nullptr;
      parent = reference->parent;
      break;
    case XML_DETACHED:
      if (reference) return nullptr;
      parent = nullptr;
      break;
    case XML_FIRST_CHILDREN:
    case XML_LAST_CHILDREN:
      if (!reference || !XmlIsParentKind(reference)) return nullptr;
      parent = reference;
      break;
    default:
      return nullptr;
  }
  XmlNode *f = nullptr, *l = nullptr;
  if (callback(first, last, parent, &f, &l, context) < 1 || !f) return nullptr;

  // The reference's links are read after the callback has run, because detaching may have changed
  // them. Moving B before C in A B C first makes C.left A, and the splice then restores A B C.
  auto link_before = [&](XmlNode *ref) {
    f->left = ref->left;
    if (ref->left) ref->left->right = f;
    else if (parent) parent->fchild = f;
    l->right = ref;
    ref->left = l;
  };
  auto link_after = [&](XmlNode *ref) {
    l->right = ref->right;
    if (ref->right) ref->right->left = l;
    else if (parent) parent->lchild = l;
    f->left = ref;
    ref->right = f;
  };
  switch (position) {
    case XML_BEFORE: link_before(reference); break;
    case XML_AFTER: link_after(reference); break;
    case XML_END_OF_LIST: {
      XmlNode *end = parent ? parent->lchild : reference;
      if (!end) {
        parent->fchild = f;
        parent->lchild = l;
        break;
      }
      while (!parent && end->right) end = end->right;
      link_after(end);
      break;
    }
    case XML_DETACHED: break;
    case XML_FIRST_CHILDREN:
      if (reference->fchild) link_before(reference->fchild);
      else reference->fchild = f, reference->lchild = l;
      break;
    case XML_LAST_CHILDREN:
      if (reference->lchild) link_after(reference->lchild);
      else reference->fchild = f, reference->lchild = l;
      break;
  }
  return f;
}

// Climbs from the reference to its root and compares each ancestor with the run. For a reference
// two levels below C and a run B to C, the third step meets C and gives 0.
int IsOutsideList(XmlNode *first, XmlNode *last, XmlNode *reference) {
  if (!first) first = XmlFirstOfList(last);
  if (!first || !reference) return 1;
  for (XmlNode *a = reference; a; a = a->parent) {
    for (XmlNode *n = first; n; n = n->right) {
      if (n == a) return 0;
      if (n == last) break;
    }
  }
  return 1;
}
