// Keys and column lists of the dictionary: key lengths, elementary parts, key build and scatter,
// the reference mode words, the key that serves a list of columns and the reference route.
#include <algorithm>
#include <cstring>
#include <vector>

#include "dbc/dd.h"

// Expands column lists that may hold combined columns into their elementary columns, and rests key
// lengths, packed keys, key choice and route finding on that expansion. Columns are matched by
// pointer, so a list and the table it is tested against must come from the same loaded definition.
// The route search starts at the target's table and follows referrer links back towards the start
// table.
uint16_t dd_ref_mode(const char *text) {
  size_t n = text ? std::strlen(text) : 0;
  if (!n) return 0;
  auto action = [](char c) -> uint16_t {
    switch (c) {
      case 'r': return 1;
      case 'c': return 2;
      case 'n': return 3;
      case 't': return 4;
      default: return 5;
    }
  };
  // Each character has its own field: bits 0-1, 2-4 and 5-7, then 0x100 and 0x1000. "1cr01" gives
  // 2 + (2 << 2) + (1 << 5) + 0x100 + 0x1000 = 0x112a; characters missing at the end leave their
  // field 0.
  uint16_t mode = text[0] == '0' ? 1 : text[0] == '1' ? 2 : 3;
  if (n > 1) mode |= uint16_t(action(text[1]) << 2);
  if (n > 2) mode |= uint16_t(action(text[2]) << 5);
  if (n > 3 && text[3] == '0') mode |= 0x100;
  if (n > 4 && text[4] == '1') mode |= 0x1000;
  return mode;
}

namespace {

// Appends depth-first in list order. Columns outside the database are dropped even inside a
// combined one, so the result can be empty.
void parts_of(const dd_column *c, std::vector<dd_column *> &out) {
  if (c->type == DD_COMBINED) {
    for (dd_column **ch = c->u.children; ch && *ch; ch++) parts_of(*ch, out);
  } else if (!(c->flags & DDC_NOT_IN_DB)) {
    out.push_back(const_cast<dd_column *>(c));
  }
}

// A multi-language column holds a text and one extra byte per language but counts in a key with a
// single text: size 124 at depth 4 gives 124 / 4 - 1 = 30.
int part_length(const dd_column *c) {
  if (c->type == DD_COMBINED) {
    int n = 0;
    for (dd_column **ch = c->u.children; ch && *ch; ch++) n += part_length(*ch);
    return n;
  }
  if ((c->flags & DDC_MULTILANG) && c->depth) return c->size / c->depth - 1;
  return c->size;
}

}  // namespace

int dd_key_length(dd_column *const *parts) {
  int n = 0;
  for (; parts && *parts; parts++) n += part_length(*parts);
  return n;
}

int dd_table_key_length(const dd_table *t) {
  int n = 0;
  for (int i = 0; i < t->nkeys; i++) n = std::max(n, dd_key_length(t->keys[i].parts));
  return n;
}

std::vector<dd_column *> dd_column_parts(dd_column *const *list) {
  std::vector<dd_column *> out;
  for (; list && *list; list++) parts_of(*list, out);
  return out;
}

std::vector<dd_column *> dd_key1_parts(const dd_table *t) {
  dd_key *k = get_dd_key(t, 1);
  return k ? dd_column_parts(k->parts) : std::vector<dd_column *>();
}

std::vector<dd_column *> sorted_dd_columns(const dd_table *t) {
  std::vector<dd_column *> out;
  for (int i = 0; i < t->ncolumns; i++)
    if (t->columns[i].type != DD_COMBINED && !(t->columns[i].flags & DDC_NOT_IN_DB)) out.push_back(&t->columns[i]);
  std::stable_sort(out.begin(), out.end(), [](dd_column *a, dd_column *b) { return a->offset < b->offset; });
  return out;
}

namespace {

// `max` limits only the top-level entries; children of a combined column have their own limit of
// 1024. Unlike dd_column_parts, this also visits columns outside the database.
template <class F> void each_element(dd_column *const *list, int max, F f) {
  for (int i = 0; list && list[i] && i < max; i++) {
    if (list[i]->type == DD_COMBINED) each_element(list[i]->u.children, 1024, f);
    else f(list[i]);
  }
}

}  // namespace

// Copies whole columns without gaps and returns the end of the key: columns of 4 and 2 bytes give
// key + 6. The buffer must hold the full column sizes, for a multi-language column more than
// dd_key_length counts.
unsigned char *dd_key_build(unsigned char *key, const unsigned char *row, dd_column *const *list, int max) {
  each_element(list, max, [&](dd_column *c) {
    std::memcpy(key, row + c->offset, c->size);
    key += c->size;
  });
  return key;
}

const unsigned char *dd_key_scatter(const unsigned char *key, unsigned char *row, dd_column *const *list, int max) {
  each_element(list, max, [&](dd_column *c) {
    std::memcpy(row + c->offset, key, c->size);
    key += c->size;
  });
  return key;
}

bool dd_column_in_list(const dd_column *c, dd_column *const *list) {
  for (; list && *list; list++)
    if (*list == c || ((*list)->type == DD_COMBINED && dd_column_in_list(c, (*list)->u.children))) return true;
  return false;
}

// Kinds, best first: 1 all parts of a unique key matched, 2 the same for a key with duplicates, 3
// the whole list starts a longer key, 4 only a common start, 5 none. For the list (a, b), a unique
// key (a, b, c) gives 3 and a duplicates key (a, b) gives 2, so the second is chosen.
int expand_index_column(const dd_table *t, dd_column *const *list, int *kind, int *matched, dd_key **key) {
  int k_out = 5, m_out = 0;
  dd_key *chosen = nullptr;
  if (list && list[0] && !list[1] && list[0]->type == DD_COMBINED &&
      std::strncmp(list[0]->name + 9, "_index", 6) == 0) {
    // The key number stands at position 15, after the eight-character table name, the dot and
    // "_index". An unknown number leaves kind 5 and a null key, without the fallback to key 1
    // below.
    if (dd_key *k = get_dd_key(t, std::atoi(list[0]->name + 15))) {
      chosen = k;
      k_out = k->duplicates ? 2 : 1;
      m_out = int(dd_column_parts(k->parts).size());
    }
  } else {
    std::vector<dd_column *> want = dd_column_parts(list);
    for (int i = 0; i < t->nkeys && k_out != 1; i++) {
      dd_key *k = &t->keys[i];
      std::vector<dd_column *> have = dd_column_parts(k->parts);
      size_t m = 0;
      while (m < have.size() && m < want.size() && have[m] == want[m]) m++;
      if (!m) continue;
      int kd = m == have.size() ? (k->duplicates ? 2 : 1) : m == want.size() ? 3 : 4;
      if (!chosen || kd < k_out || (kd == k_out && kd >= 3 && int(m) > m_out)) {
        chosen = k;
        k_out = kd;
        m_out = int(m);
      }
    }
    if (!chosen) {
      k_out = 5;
      m_out = 0;
      chosen = get_dd_key(t, 1);
    }
  }
  if (kind) *kind = k_out;
  if (matched) *matched = m_out;
  if (key) *key = chosen;
  return k_out;
}

// Gives 1 when a referrer with mode 2 to 4 has no key that begins like its referring column, 0
// when there is no such referrer, and -1 for another command or a referrer that cannot be
// resolved.
int ref_needs_scan(const dd_table *t, int command) {
  if (!t || (command != 21 && command != 23)) return -1;
  for (int i = 0; i < t->nrefs_to; i++) {
    const dd_referrer &r = t->refs_to[i];
    int mode = command == 21 ? dd_ref_delete_mode(r.mode) : dd_ref_update_mode(r.mode);
    if (mode < 2 || mode > 4) continue;
    dd_column *column = get_dd_column(r.name);
    const dd_table *from = column ? dd_table_of_name(r.name) : nullptr;
    if (!from) return -1;
    dd_column *list[] = {column, nullptr};
    if (expand_index_column(from, list, nullptr, nullptr, nullptr) == 5) return 1;
  }
  return 0;
}

namespace {

struct RouteSearch {
  const dd_column *wanted;
  int max_depth;
  std::vector<dd_reference *> path;

  // Depth-first from `s` through its referrer links to a link made by the wanted column.
  bool walk(const dd_table *s, int depth) {
    for (int i = 0; i < s->nrefs_to; i++) {
      dd_reference *link = dd_referrer_link(s, i);
      if (!link || std::find(path.begin(), path.end(), link) != path.end()) continue;
      path.push_back(link);
      if (link->column == wanted) return true;
      // The depth test comes after the push, so a path can hold max_depth + 1 links: with 0, only
      // direct referrers are tried.
      if (depth < max_depth && link->table && walk(link->table, depth + 1)) return true;
      path.pop_back();
    }
    return false;
  }
};

const dd_table *table_of(const dd_column *c) {
  char name[9];
  return get_dd_table(dd_table_name(name, c->name));
}

// The candidates of a wanted column, in the order they are tried.
std::vector<const dd_column *> candidates(const dd_column *c, const dd_table *own) {
  std::vector<const dd_column *> out;
  const dd_table *t = c ? table_of(c) : own;
  if (!t) return out;
  // The column's own reference comes first, then combined references that contain it, then the
  // other referring columns of the table.
  if (c && (c->flags & DDC_REFERS)) out.push_back(c);
  if (c && (c->flags & DDC_REF_CHILD))
    for (int i = 0; i < t->ncolumns; i++) {
      const dd_column *p = &t->columns[i];
      if (p->type == DD_COMBINED && (p->flags & DDC_REFERS) && dd_column_in_list(c, p->u.children) &&
          std::find(out.begin(), out.end(), p) == out.end())
        out.push_back(p);
    }
  for (int i = 0; i < t->ncolumns; i++) {
    const dd_column *p = &t->columns[i];
    if ((p->flags & DDC_REFERS) && std::find(out.begin(), out.end(), p) == out.end()) out.push_back(p);
  }
  return out;
}

}  // namespace

// Writes the links from the target back to the start and returns their number, or -1, when `route`
// may already be partly filled. Pass columns are taken last to first, each leg starting at the
// table the previous one reached.
int find_reference_route(const dd_table *start, const dd_column *target, dd_column *const *pass,
                         dd_reference **route, int route_capacity, int shortest, int max_depth) {
  std::vector<const dd_column *> list;
  for (; pass && *pass; pass++) list.push_back(*pass);
  if (list.empty() || std::strncmp(list[0]->name, start->name, 8) != 0) list.insert(list.begin(), start->primary);
  const dd_table *s = target ? table_of(target) : nullptr;
  if (!s) return -1;
  int total = 0;
  for (size_t step = list.size(); step-- > 0;) {
    const dd_column *w = list[step];
    std::vector<dd_reference *> best;
    bool found = false;
    for (const dd_column *cand : candidates(w, start)) {
      RouteSearch rs{cand, max_depth, {}};
      if (!rs.walk(s, 0)) continue;
      // Only a strictly shorter path replaces an earlier one. Each candidate contributes one path,
      // the first that the depth-first walk finds.
      if (!found || rs.path.size() < best.size()) best = rs.path;
      found = true;
      if (!shortest || best.size() == 1) break;
    }
    if (!found) return -1;
    for (dd_reference *r : best) {
      if (total >= route_capacity) return -1;
      route[total++] = r;
    }
    s = w ? table_of(w) : start;
    if (!s) s = start;
  }
  return total;
}
