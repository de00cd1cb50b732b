// Searches over node trees: by element name, by match pattern (navigation steps and element tests
// compiled into a work area), the enumerations that list what was found by node handle, and the
// structural comparison of two node lists.
#include <algorithm>
#include <cstring>

#include "base/al_esc.h"
#include "base/al_log.h"
#include "xml/xml_int.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Compiled patterns
// ---------------------------------------------------------------------------------------------

enum StepKind : uint32_t {
  STEP_RIGHT = 2,
  STEP_LEFT = 3,
  STEP_FCHILD = 4,
  STEP_LCHILD = 5,
  STEP_PARENT = 6,
  STEP_TEST = 65,
  STEP_SEARCH_DEPTH = 199,     // ?  depth first, node before subtree
  STEP_SEARCH_SIBLINGS = 200,  // -  sibling list before the subtrees
  STEP_SEARCH_UP = 201,        // ^  the node and its ancestors
};
constexpr uint32_t kNodeTest = 64, kSearch = 128;

struct AttributeTest {
  AttributeTest *next;
  const char *name;   // null: any attribute
  const char *value;  // null: any value
};

struct Step {
  uint32_t kind;
  const char *name;  // null: any element
  AttributeTest *tests;
  Step *next;
};

constexpr int kPool = 2048, kSteps = 64, kTests = 64;
constexpr size_t kNameArea = 260, kItemArea = 1024;

struct WorkArea {
  char pool[kPool];
  int pool_used;
  Step steps[kSteps];
  int step_count;
  AttributeTest tests[kTests];
  int test_count;
};

// Copies n bytes into the string pool; null when they do not fit.
const char *PoolCopy(WorkArea *w, const char *s, size_t n) {
  if (size_t(kPool - w->pool_used) < n + 1) return nullptr;
  char *p = w->pool + w->pool_used;
  std::memcpy(p, s, n);
  p[n] = 0;
  w->pool_used += int(n + 1);
  return p;
}

Step *AddStep(WorkArea *w, uint32_t kind, Step **tail) {
  if (w->step_count >= kSteps) return nullptr;
  Step *s = &w->steps[w->step_count++];
  *s = Step{kind, nullptr, nullptr, nullptr};
  *tail = s;
  return s;
}

}  // namespace

// Adds one attribute test to a step: 0, or -1 when the tests or the pool are exhausted or an item
// is too long for its area.
static int AddAttributeTest(WorkArea *w, Step *step, const char *name, size_t name_len, const char *value,
                            size_t value_len) {
  if ((name && name_len >= kItemArea) || (value && value_len >= kItemArea)) return -1;
  if (w->test_count >= kTests) return -1;
  AttributeTest *t = &w->tests[w->test_count++];
  *t = AttributeTest{nullptr, nullptr, nullptr};
  if (name && !(t->name = PoolCopy(w, name, name_len))) return -1;
  if (value && !(t->value = PoolCopy(w, value, value_len))) return -1;
  AttributeTest **tail = &step->tests;
  while (*tail) tail = &(*tail)->next;
  *tail = t;
  return 0;
}

// Parses an element test after its "<" into the step: the text after the test, or null when the
// test is invalid. The test's name (or its absence) replaces the step's name.
static const char *ParseElementTest(WorkArea *w, const char *p, Step *step) {
  bool first = true;
  bool named = false;
  const char *name = nullptr;
  size_t name_len = 0;
  for (;;) {
    while (*p == ' ') ++p;
    if (*p == '>') {
      ++p;
      break;
    }
    if (!*p) break;
    if (*p == '=') {
      // A value without a name: some attribute must have it.
      ++p;
      if (*p != '"') return nullptr;
      const char *v = ++p;
      while (*p && *p != '"') ++p;
      size_t vlen = size_t(p - v);
      if (*p == '"') ++p;
      if (*p && *p != ' ' && *p != '>') return nullptr;
      if (AddAttributeTest(w, step, nullptr, 0, v, vlen) < 0) return nullptr;
      first = false;
      continue;
    }
    const char *item = p;
    while (*p && *p != ' ' && *p != '=' && *p != '>') ++p;
    size_t len = size_t(p - item);
    if (*p == '=') {
      ++p;
      if (*p == '"') {
        const char *v = ++p;
        while (*p && *p != '"') ++p;
        size_t vlen = size_t(p - v);
        if (*p == '"') ++p;
        if (*p == '=') return nullptr;
        if (*p && *p != ' ' && *p != '>') return nullptr;
        if (AddAttributeTest(w, step, item, len, v, vlen) < 0) return nullptr;
      } else {
        // A name and an equals sign without a quoted value: the name alone.
        if (AddAttributeTest(w, step, item, len, nullptr, 0) < 0) return nullptr;
      }
    } else if (first) {
      if (len >= kNameArea) return nullptr;
      name = item;
      name_len = len;
      named = true;
    } else {
      if (AddAttributeTest(w, step, item, len, nullptr, 0) < 0) return nullptr;
    }
    first = false;
  }
  step->name = nullptr;
  if (named && !(step->name = PoolCopy(w, name, name_len))) return nullptr;
  return p;
}

// Compiles a pattern: the first step, or null for an invalid pattern.
static Step *CompilePattern(const char *text, WorkArea *w) {
  w->pool_used = 0;
  w->step_count = 0;
  w->test_count = 0;
  if (!text || !*text) return nullptr;
  static const struct {
    const char *word;
    uint32_t kind;
  } kWords[] = {{"right", STEP_RIGHT}, {"left", STEP_LEFT}, {"fChild", STEP_FCHILD},
                {"lChild", STEP_LCHILD}, {"parent", STEP_PARENT}};
  Step *first = nullptr;
  Step **tail = &first;
  Step *last = nullptr;
  const char *p = text;
  while (*p) {
    if (*p == '.') {
      ++p;
      continue;
    }
    bool word = false;
    for (const auto &k : kWords) {
      size_t n = std::strlen(k.word);
      if (std::strncmp(p, k.word, n) == 0 && (p[n] == '.' || p[n] == '<' || p[n] == 0)) {
        if (!(last = AddStep(w, k.kind, tail))) return nullptr;
        tail = &last->next;
        p += n;
        word = true;
        break;
      }
    }
    if (word) continue;
    uint32_t search = *p == '?'   ? uint32_t(STEP_SEARCH_DEPTH)
                      : *p == '-' ? uint32_t(STEP_SEARCH_SIBLINGS)
                      : *p == '^' ? uint32_t(STEP_SEARCH_UP)
                                  : 0u;
    if (search || *p == '<') {
      Step *target;
      if (*p == '<' && last && (last->kind & kSearch)) {
        // The test of a search step: its first one, or one applied to the same step again.
        target = last;
      } else {
        if (last && (last->kind & kNodeTest)) {
          if (!(last = AddStep(w, STEP_FCHILD, tail))) return nullptr;
          tail = &last->next;
        }
        if (!(last = AddStep(w, search ? search : STEP_TEST, tail))) return nullptr;
        tail = &last->next;
        target = last;
      }
      ++p;
      if (!search && !(p = ParseElementTest(w, p, target))) return nullptr;
      continue;
    }
    ++p;  // any other character is ignored
  }
  return first;
}

namespace {

// 0 match, 1 no match.
int MatchElementTest(const Step *step, const XmlNode *node) {
  if (!XmlIsParentKind(node)) return 1;
  if (step->name && std::strcmp(step->name, node->text) != 0) return 1;
  for (const AttributeTest *t = step->tests; t; t = t->next) {
    if (t->name) {
      const XmlAttribute *a = node->attributes;
      while (a && std::strcmp(a->name, t->name) != 0) a = a->next;
      if (!a || (t->value && std::strcmp(a->value, t->value) != 0)) return 1;
    } else {
      const XmlAttribute *a = node->attributes;
      while (a && !(t->value && std::strcmp(a->value, t->value) == 0)) a = a->next;
      if (!a) return 1;
    }
  }
  return 0;
}

// Enumeration entries: "e<n>" elements, each with one data child holding a node handle.
bool AddEntry(XmlNode *parent, XmlContext *context, int index, XmlNode *node, char *name_area) {
  char handle[16];
  name_area[0] = 'e';
  al_itoa(index, name_area + 1);
  al_itoa(xmlNodeHandle(node), handle);
  return xmlNewDataElement(parent, name_area, context, handle) != nullptr;
}

char pattern_names[32], name_names[32], set_names[32];

// Steps multiply the nodes a search visits: each '^' or '?' can take every node again. Every
// node a step looks at, and every result, costs one unit of a budget of eight units per node of
// the searched lists (at least 250,000); a search that runs out is given up (reported once,
// keeping what it found so far) instead of running for hours. One search step over any
// document stays well inside it.
constexpr int64_t kMinBudget = 250000;

struct Collect {
  XmlNode *enumeration;  // null: stop at the first result
  XmlContext *context;
  int count;
  bool failed;
  int64_t budget = kMinBudget;
  int64_t visits_left = kMinBudget;

  // False (and the search given up) when the budget is spent.
  bool Spend() {
    if (--visits_left >= 0) return true;
    if (!failed)
      Log_mesg("xmlfind", __LINE__, "xmlFindMatch", LOG_WARNING,
               "Search pattern takes more than %lld steps; search given up\n", (long long)budget);
    failed = true;
    return false;
  }
};

int64_t CountNodes(const XmlNode *first, const XmlNode *last) {
  int64_t n = 0;
  for (const XmlNode *x = first; x; x = x->right) {
    ++n;
    if (XmlIsParentKind(x) && x->fchild) n += CountNodes(x->fchild, nullptr);
    if (x == last) break;
  }
  return n;
}

void SetBudget(Collect *c, const XmlNode *first, const XmlNode *last) {
  c->budget = std::max(kMinBudget, 8 * CountNodes(first, last));
  c->visits_left = c->budget;
}

XmlNode *EvaluateSteps(XmlNode *node, XmlNode *end, const Step *step, Collect *c);

// Continues from `node` with the next step; true when the evaluation is over (first found).
bool Continue(XmlNode *node, const Step *step, Collect *c, XmlNode **found) {
  XmlNode *r = EvaluateSteps(node, nullptr, step->next, c);
  if (r && !c->enumeration) {
    *found = r;
    return true;
  }
  return c->failed;
}

bool SearchDepth(XmlNode *node, XmlNode *end, const Step *step, Collect *c, XmlNode **found) {
  for (XmlNode *n = node; n; n = n->right) {
    if (!c->Spend()) return true;
    if (XmlIsParentKind(n)) {
      if (MatchElementTest(step, n) == 0 && Continue(n, step, c, found)) return true;
      if (n->fchild && SearchDepth(n->fchild, nullptr, step, c, found)) return true;
    }
    if (n == end) break;
  }
  return false;
}

bool SearchSiblings(XmlNode *node, XmlNode *end, const Step *step, Collect *c, XmlNode **found) {
  for (XmlNode *n = node; n; n = n->right) {
    if (!c->Spend()) return true;
    if (MatchElementTest(step, n) == 0 && Continue(n, step, c, found)) return true;
    if (n == end) break;
  }
  for (XmlNode *n = node; n; n = n->right) {
    if (XmlIsParentKind(n) && n->fchild && SearchSiblings(n->fchild, nullptr, step, c, found)) return true;
    if (n == end) break;
  }
  return false;
}

XmlNode *EvaluateSteps(XmlNode *node, XmlNode *end, const Step *step, Collect *c) {
  if (!node || c->failed || !c->Spend()) return nullptr;
  if (!step) {
    if (!c->enumeration) return node;
    if (!AddEntry(c->enumeration, c->context, c->count, node, pattern_names)) c->failed = true;
    else ++c->count;
    return nullptr;
  }
  XmlNode *found = nullptr;
  switch (step->kind) {
    case STEP_RIGHT:
    case STEP_LEFT:
    case STEP_LCHILD:
    case STEP_PARENT:
      for (XmlNode *n = node; n; n = n->right) {
        XmlNode *to = step->kind == STEP_RIGHT  ? n->right
                      : step->kind == STEP_LEFT ? n->left
                      : step->kind == STEP_PARENT ? n->parent
                      : XmlIsParentKind(n) ? n->lchild : nullptr;
        if (to && Continue(to, step, c, &found)) return found;
        if (n == end) break;
      }
      return nullptr;
    case STEP_FCHILD:
      if (XmlIsParentKind(node) && node->fchild) Continue(node->fchild, step, c, &found);
      return found;
    case STEP_TEST:
      for (XmlNode *n = node; n; n = n->right) {
        if (MatchElementTest(step, n) == 0 && Continue(n, step, c, &found)) return found;
        if (n == end) break;
      }
      return nullptr;
    case STEP_SEARCH_DEPTH:
      SearchDepth(node, end, step, c, &found);
      return found;
    case STEP_SEARCH_SIBLINGS:
      SearchSiblings(node, end, step, c, &found);
      return found;
    case STEP_SEARCH_UP:
      for (XmlNode *n = node; n && c->Spend(); n = n->parent)
        if (MatchElementTest(step, n) == 0 && Continue(n, step, c, &found)) return found;
      return nullptr;
    default:
      return nullptr;
  }
}

// The root of an enumeration: "Enumeration" with its "TYPE".
XmlNode *NewEnumeration(XmlNode *parent, XmlContext *context, const char *type) {
  XmlNode *e = NewElement(parent, context, "Enumeration");
  if (e && xmlSetAttribute(type, "TYPE", e, context) != 0) {
    RemoveList(e, e, context);
    return nullptr;
  }
  return e;
}

XmlNode *FindElement(XmlNode *first, XmlNode *last, const char *name) {
  for (XmlNode *n = first; n; n = n->right) {
    if (XmlIsParentKind(n)) {
      if (std::strcmp(n->text, name) == 0) return n;
      if (n->fchild)
        if (XmlNode *r = FindElement(n->fchild, nullptr, name)) return r;
    }
    if (n == last) break;
  }
  return nullptr;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Searches
// ---------------------------------------------------------------------------------------------

XmlNode *xmlFindElement(XmlNode *first, XmlNode *last, const char *name) {
  return name ? FindElement(first, last, name) : nullptr;
}

XmlNode *xmlFindFirst(const char *name, XmlNode *node) {
  if (!XmlCheckNode(node, "xmlFindFirst")) return nullptr;
  return xmlFindElement(node, node, name);
}

XmlNode *xmlFindFirstInList(const char *name, XmlNode *first, XmlNode *last) {
  if ((!first && !last) || !XmlCheckOptional(first, "xmlFindFirstInList") ||
      !XmlCheckOptional(last, "xmlFindFirstInList"))
    return nullptr;
  if (!first) first = XmlFirstOfList(last);
  return xmlFindElement(first, last, name);
}

namespace {

XmlNode *FirstMatch(const char *pattern, XmlNode *first, XmlNode *last) {
  WorkArea w;
  const Step *steps = CompilePattern(pattern, &w);
  if (!steps) return nullptr;
  Collect c{nullptr, nullptr, 0, false};
  SetBudget(&c, first, last);
  return EvaluateSteps(first, last, steps, &c);
}

XmlNode *AllMatches(const char *pattern, XmlContext *context, XmlNode *first, XmlNode *last) {
  XmlNode *e = NewEnumeration(nullptr, context, "InMemory XmlNodes");
  if (!e) return nullptr;
  WorkArea w;
  const Step *steps = CompilePattern(pattern, &w);
  if (steps) {
    Collect c{e, context, 0, false};
    SetBudget(&c, first, last);
    EvaluateSteps(first, last, steps, &c);
  }
  return e;
}

}  // namespace

XmlNode *xmlFindFirstMatch(const char *pattern, XmlNode *node) {
  if (!XmlCheckNode(node, "xmlFindFirstMatch")) return nullptr;
  return FirstMatch(pattern, node, node);
}

XmlNode *xmlFindFirstMatchInList(const char *pattern, XmlNode *first, XmlNode *last) {
  if ((!first && !last) || !XmlCheckOptional(first, "xmlFindFirstMatchInList") ||
      !XmlCheckOptional(last, "xmlFindFirstMatchInList"))
    return nullptr;
  if (!first) first = XmlFirstOfList(last);
  return FirstMatch(pattern, first, last);
}

XmlNode *xmlFindMatch(const char *pattern, XmlContext *context, XmlNode *node) {
  if (!XmlCheckNode(node, "xmlFindMatch") || !context) return nullptr;
  return AllMatches(pattern, context, node, node);
}

XmlNode *xmlFindMatchInList(XmlContext *context, XmlNode *last, XmlNode *first, const char *pattern) {
  if ((!first && !last) || !context || !XmlCheckOptional(first, "xmlFindMatchInList") ||
      !XmlCheckOptional(last, "xmlFindMatchInList"))
    return nullptr;
  if (!first) first = XmlFirstOfList(last);
  return AllMatches(pattern, context, first, last);
}

namespace {

// Lists the elements named `name` in the subtree of `node` (node first); false on lack of memory.
bool ListNamed(XmlNode *node, bool whole_list, const char *name, XmlNode *e, XmlContext *context, int *count,
               int maximum) {
  for (XmlNode *n = node; n; n = n->right) {
    if (maximum && *count >= maximum) return true;
    if (n->kind == XML_ELEMENT && std::strcmp(n->text, name) == 0) {
      if (!AddEntry(e, context, *count, n, name_names)) return false;
      ++*count;
    }
    if (XmlIsParentKind(n) && n->fchild && !ListNamed(n->fchild, true, name, e, context, count, maximum))
      return false;
    if (!whole_list) break;
  }
  return true;
}

// Lists the matches of one sibling list as a set e<level>, then the child lists below it.
bool ListSets(XmlNode *node, int level, const char *name, XmlNode *root, XmlContext *context, int *count,
              int maximum) {
  XmlNode *set = nullptr;
  int in_list = 0;
  for (XmlNode *n = node; n; n = n->right) {
    if (maximum && *count >= maximum) return true;
    if (n->kind != XML_ELEMENT || std::strcmp(n->text, name) != 0) continue;
    if (!set) {
      char level_name[32];
      level_name[0] = 'e';
      al_itoa(level, level_name + 1);
      XmlNode *holder = NewElement(root, context, level_name);
      if (!holder || !(set = NewEnumeration(holder, context, "InMemory XmlNodeId"))) return false;
    }
    if (!AddEntry(set, context, in_list, n, set_names)) return false;
    ++in_list;
    ++*count;
  }
  for (XmlNode *n = node; n; n = n->right) {
    if (maximum && *count >= maximum) return true;
    if (XmlIsParentKind(n) && n->fchild && !ListSets(n->fchild, level + 1, name, root, context, count, maximum))
      return false;
  }
  return true;
}

XmlNode *Enumerate(const char *name, int *count, XmlContext *context, XmlNode *node, int maximum, bool sets) {
  if (count) *count = 0;
  if (!name || !context) return nullptr;
  XmlNode *e = NewEnumeration(nullptr, context, sets ? "Enumeration" : "InMemory XmlNodes");
  if (!e) return nullptr;
  int found = 0;
  bool ok = sets ? ListSets(node, 0, name, e, context, &found, maximum)
                 : ListNamed(node, false, name, e, context, &found, maximum);
  if (!ok || found == 0) {
    RemoveList(e, e, context);
    return nullptr;
  }
  if (count) *count = found;
  return e;
}

}  // namespace

XmlNode *xmlFindNodes(const char *name, int *count, XmlContext *context, XmlNode *node, int maximum) {
  if (!XmlCheckNode(node, "xmlFindNodes")) {
    if (count) *count = 0;
    return nullptr;
  }
  return Enumerate(name, count, context, node, maximum, false);
}

XmlNode *xmlFindSetOfSiblingNodes(const char *name, int *count, XmlContext *context, XmlNode *node, int maximum) {
  if (!XmlCheckNode(node, "xmlFindSetOfSiblingNodes")) {
    if (count) *count = 0;
    return nullptr;
  }
  return Enumerate(name, count, context, node, maximum, true);
}

// ---------------------------------------------------------------------------------------------
// Comparison of node lists
// ---------------------------------------------------------------------------------------------

namespace {

constexpr int kCompareLevels = 99999;

bool SameAttributes(const XmlNode *a, const XmlNode *b) {
  const XmlAttribute *x = a->attributes, *y = b->attributes;
  for (; x && y; x = x->next, y = y->next)
    if (std::strcmp(x->name, y->name) != 0 || std::strcmp(x->value, y->value) != 0) return false;
  return !x && !y;
}

bool SameLists(const XmlNode *a, const XmlNode *a_last, const XmlNode *b, const XmlNode *b_last, int level);

bool SameNode(const XmlNode *a, const XmlNode *b, int level) {
  if (a->kind != b->kind) return false;
  if (std::strcmp(a->text ? a->text : "", b->text ? b->text : "") != 0) return false;
  if (!XmlIsParentKind(a)) return true;
  if (!SameAttributes(a, b)) return false;
  if (!a->fchild || !b->fchild) return !a->fchild && !b->fchild;
  return level >= kCompareLevels || SameLists(a->fchild, nullptr, b->fchild, nullptr, level + 1);
}

bool SameLists(const XmlNode *a, const XmlNode *a_last, const XmlNode *b, const XmlNode *b_last, int level) {
  for (;;) {
    if (!a || !b) return !a && !b;
    if (!SameNode(a, b, level)) return false;
    bool a_end = a_last ? a == a_last : !a->right;
    bool b_end = b_last ? b == b_last : !b->right;
    if (a_end || b_end) return a_end && b_end;
    a = a->right;
    b = b->right;
  }
}

}  // namespace

int xmlListCmp(XmlNode *last1, XmlNode *last2, XmlNode *first1, XmlNode *first2) {
  if ((!first1 && !last1) || (!first2 && !last2)) return -1;
  if (!XmlCheckOptional(first1, "xmlListCmp") || !XmlCheckOptional(first2, "xmlListCmp") ||
      !XmlCheckOptional(last1, "xmlListCmp") || !XmlCheckOptional(last2, "xmlListCmp"))
    return -1;
  if (!first1) first1 = XmlFirstOfList(last1);
  if (!first2) first2 = XmlFirstOfList(last2);
  return SameLists(first1, last1, first2, last2, 1) ? 0 : 1;
}
