// The graph library and the graph.* / bfiter.* built-ins. Discovery is depth first over each
// node's edges (newest first); every finished node goes to the front of the iterator's order, so
// that a node comes after every node that leads to it. It runs with its own stack: a long chain
// of nodes cannot exhaust the machine's.
#include "builtins/bi_graph.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

// Keeps a directed graph by node name and walks it through iterators that visit a node only while
// something still leads to it. Edges go in first, then the graph is frozen, an iterator is created
// and given initial nodes, and the first step ends that setup. Discovery counts in each state the
// ways its node was reached; the walk takes counts back when a node is dropped or its neighbors
// are skipped. Nodes hold one state pointer shared by all iterators, so an iterator must be made
// active before that pointer is used. The built-ins wrap these calls with process ids.
struct graph_edge;
struct graph_iter_state;

struct graph_node {
  graph_node *hash_next;
  graph_node *all_next;
  char *name;
  graph_record *graph;
  graph_edge *edges;        // newest first
  graph_iter_state *state;  // in the active iterator
};

struct graph_edge {
  graph_edge *next;
  graph_node *target;
};

struct graph_iter_state {
  graph_iter_state *next;  // in the order
  graph_node *node;
  // Ways still leading here: one for a start as initial node and one per counted edge. At 0 or
  // below the walk drops the node.
  int32_t arrivals;
  bool initial;
  // Set once the successors were released, so that a second skip does not take the same counts
  // away again.
  bool skipped;
  // 0 while the node is still on the discovery stack, then 1, 2, 3 and so on as nodes finish. The
  // order runs from the highest finish to the lowest.
  int32_t finish;
};

constexpr int kBuckets = 149;

struct graph_record {
  int32_t mem_group;
  graph_node *buckets[kBuckets];
  graph_node *nodes;
  bool frozen;
  // The iterator whose states the nodes' state pointers refer to, or null.
  graph_iter *active;
  // Node names and the record itself are not counted.
  int32_t parts;  // nodes, edges, iterators and states in use
};

struct graph_iter {
  graph_record *graph;
  graph_iter_state *order;
  // Null before the first step and again after the last; initializing tells the two apart.
  graph_iter_state *current;
  bool initializing;
  bool skip_initials;
  int32_t counter;
};

namespace {

void glog(const char *text) { Log_mesg("al_graph", __LINE__, "graph", 64, "%s", text); }

// Callers rely on AL_ZERO: links, counters and flags they do not set must start as null, 0 or
// false.
template <typename T>
T *part(graph_record *g) {
  auto *p = static_cast<T *>(al_alloc(sizeof(T), AL_BY_ID | AL_FREEABLE | AL_ZERO, g->mem_group));
  if (p) ++g->parts;
  return p;
}

void unpart(graph_record *g, void *p) {
  if (!p) return;
  al_free(p);
  --g->parts;
}

// Bytes are taken as unsigned so that characters above 127 hash alike on every platform. "ab"
// gives 97 * 31 + 98 = 3105, and 3105 % 149 = bucket 125.
unsigned bucket(const char *name) {
  unsigned h = 0;
  for (const unsigned char *c = reinterpret_cast<const unsigned char *>(name); *c; ++c) h = h * 31 + *c;
  return h % kBuckets;
}

graph_node *find_node(graph_record *g, const char *name) {
  for (graph_node *n = g->buckets[bucket(name)]; n; n = n->hash_next)
    if (std::strcmp(n->name, name) == 0) return n;
  return nullptr;
}

// Finds or creates. The new node is linked into the bucket and the node list only after its name
// was allocated, so a failure leaves no half-built node behind.
graph_node *node(graph_record *g, const char *name) {
  if (graph_node *n = find_node(g, name)) return n;
  auto *n = part<graph_node>(g);
  if (!n) return nullptr;
  size_t len = std::strlen(name);
  n->name = static_cast<char *>(al_alloc(int32_t(len + 1), AL_BY_ID | AL_FREEABLE, g->mem_group));
  if (!n->name) {
    unpart(g, n);
    return nullptr;
  }
  std::memcpy(n->name, name, len + 1);
  n->graph = g;
  unsigned b = bucket(name);
  n->hash_next = g->buckets[b];
  g->buckets[b] = n;
  n->all_next = g->nodes;
  g->nodes = n;
  return n;
}

// Makes the iterator the one whose states the nodes point at.
void activate(graph_iter *it) {
  graph_record *g = it->graph;
  if (g->active == it) return;
  // The old pointers are cleared first: a node that only the previous iterator reached would
  // otherwise look already discovered to the new one.
  if (g->active)
    for (graph_iter_state *s = g->active->order; s; s = s->next) s->node->state = nullptr;
  for (graph_iter_state *s = it->order; s; s = s->next) s->node->state = s;
  g->active = it;
}

// Discovery from a node (the iterator active).
bool discover(graph_iter *it, graph_node *start) {
  struct Frame {
    graph_node *node;
    graph_edge *edge;
  };
  std::vector<Frame> stack;
  auto enter = [&](graph_node *n) -> bool {
    graph_iter_state *st = n->state;
    if (st) {
      // An edge back to a node still on the stack is not counted; release_successors leaves out
      // the same edges by comparing finish numbers, so counts and releases match.
      if (st->finish) ++st->arrivals;  // reached again
      return true;                     // finished, or on the way (a cycle): nothing more
    }
    st = part<graph_iter_state>(it->graph);
    if (!st) return false;
    st->node = n;
    st->arrivals = 1;
    n->state = st;
    stack.push_back({n, n->edges});
    return true;
  };
  if (!enter(start)) return false;
  while (!stack.empty()) {
    Frame &f = stack.back();
    if (f.edge) {
      graph_node *t = f.edge->target;
      // Must advance before enter, whose push_back may move the stack's storage and leave f
      // dangling.
      f.edge = f.edge->next;
      if (!enter(t)) return false;
      continue;
    }
    graph_iter_state *st = f.node->state;
    // Incremented before use, so that a finished state never has 0, the mark for unfinished.
    st->finish = ++it->counter;
    st->next = it->order;
    it->order = st;
    stack.pop_back();
  }
  return true;
}

// Takes the state's contributions away from its successors that come after it in the order.
void release_successors(graph_iter_state *st) {
  for (graph_edge *e = st->node->edges; e; e = e->next) {
    graph_iter_state *t = e->target->state;
    if (t && t->finish && t->finish < st->finish) --t->arrivals;
  }
}

}  // namespace

graph_record *graph_create(int32_t mem_group) {
  auto *g = static_cast<graph_record *>(
      al_alloc(sizeof(graph_record), AL_BY_ID | AL_FREEABLE | AL_ZERO, mem_group));
  if (g) g->mem_group = mem_group;
  return g;
}

bool graph_add_edge(graph_record *g, const char *from, const char *to) {
  // Arrivals are counted from the edges at discovery and released along the same edges later, so
  // the edges must not change once iterators exist.
  if (g->frozen) {
    glog("cannot add edge to frozen graph");
    return false;
  }
  // Both nodes stay in the graph even if the edge cannot be allocated.
  graph_node *a = node(g, from), *b = node(g, to);
  auto *e = a && b ? part<graph_edge>(g) : nullptr;
  if (!e) return false;
  e->target = b;
  // Discovery follows the newest edge first and puts finished nodes in front, so siblings not
  // otherwise connected come out in the order their edges were added.
  e->next = a->edges;
  a->edges = e;
  return true;
}

void graph_freeze(graph_record *g) { g->frozen = true; }

// Refuses while iterators remain. With 3 nodes, 2 edges and one iterator holding 3 states, parts
// is 9; taking off nodes and edges leaves 4, so nothing is freed and false is returned.
bool graph_destroy(graph_record *g) {
  int32_t rest = g->parts;
  for (graph_node *n = g->nodes; n; n = n->all_next) {
    --rest;
    for (graph_edge *e = n->edges; e; e = e->next) --rest;
  }
  if (rest > 0) {
    Log_mesg("al_graph", __LINE__, "graph", 64, "graph freed while %ld part(s) still in use", long(rest));
    return false;
  }
  for (graph_node *n = g->nodes, *next; n; n = next) {
    next = n->all_next;
    for (graph_edge *e = n->edges, *en; e; e = en) {
      en = e->next;
      unpart(g, e);
    }
    al_free(n->name);
    unpart(g, n);
  }
  al_free(g);
  return true;
}

graph_iter *graph_iter_create(graph_record *g) {
  if (!g->frozen) {
    glog("can only create iterator for a frozen graph");
    return nullptr;
  }
  auto *it = part<graph_iter>(g);
  if (!it) return nullptr;
  it->graph = g;
  it->initializing = true;
  return it;
}

bool graph_iter_add_initial(graph_iter *it, const char *name) {
  if (!it->initializing) {
    glog("initial node can only be added while iterator is initializing");
    return false;
  }
  graph_node *n = node(it->graph, name);  // a frozen graph still takes an isolated node here
  if (!n) return false;
  // Discovery tells new nodes from known ones by their state pointer, which must therefore belong
  // to this iterator.
  activate(it);
  if (!discover(it, n)) return false;
  // The arrival from being a start belongs to no edge, so releases cannot take it away: an initial
  // node is dropped from the walk only by skip_initials.
  n->state->initial = true;
  return true;
}

bool graph_iter_skip_initials(graph_iter *it) {
  if (!it->initializing) {
    glog("initial nodes can only be skipped while iterator is initializing");
    return false;
  }
  it->skip_initials = true;
  return true;
}

// Returns 1 with current set, or 0 at the end and on further calls. One forward pass is enough,
// because releases only touch states later in the order.
int graph_iter_next(graph_iter *it) {
  activate(it);
  graph_iter_state *c;
  if (it->initializing) {
    it->initializing = false;
    c = it->order;
  } else {
    if (!it->current) return 0;
    c = it->current->next;
  }
  for (; c; c = c->next) {
    // Passed over without a release, so the successors of a skipped initial node are still
    // visited.
    if (c->initial && it->skip_initials) continue;
    if (c->arrivals <= 0) {
      // A dropped node no longer leads anywhere, so the drop spreads. In the example a, b, c, d,
      // skipping the neighbors of a brings b and c to 0; dropping them takes both arrivals from d,
      // and the walk ends.
      release_successors(c);
      continue;
    }
    it->current = c;
    return 1;
  }
  it->current = nullptr;
  return 0;
}

const char *graph_iter_current(graph_iter *it) {
  if (it->initializing) {
    glog("no current node: iterator is not running");
    return nullptr;
  }
  if (!it->current) {
    glog("no current node: iteration already ended");
    return nullptr;
  }
  return it->current->node->name;
}

// Acts on the current node's successors, which stay in the walk if another way leads to them:
// skipping at b alone leaves d one arrival through c.
bool graph_iter_skip_neighbors(graph_iter *it) {
  if (it->initializing) {
    glog("cannot skip neighbors: iterator is not running");
    return false;
  }
  if (!it->current) {
    glog("cannot skip neighbors: iteration already ended");
    return false;
  }
  activate(it);
  if (!it->current->skipped) {
    it->current->skipped = true;
    release_successors(it->current);
  }
  return true;
}

// Returns -1 on an error, else 1 if the parent was reached, was neither dropped nor skipped, and
// stands before the current node in the order. A higher finish means an earlier place.
int graph_iter_parent_caused_visit(graph_iter *it, const char *parent) {
  if (it->initializing) {
    glog("cannot determine whether parent caused visit: iterator is not running");
    return -1;
  }
  graph_node *n = node(it->graph, parent);
  if (!n) return -1;
  if (n->graph != it->graph) {
    glog("parent node must be part of the iterator's graph");
    return -1;
  }
  activate(it);
  if (!it->current) return 0;
  graph_iter_state *s = n->state;
  return s && !s->skipped && s->arrivals >= 1 && s->finish > it->current->finish ? 1 : 0;
}

void graph_iter_destroy(graph_iter *it) {
  graph_record *g = it->graph;
  // The nodes' pointers must go before the states are freed. If another iterator is active, they
  // refer to its states and are left alone.
  if (g->active == it) {
    for (graph_iter_state *s = it->order; s; s = s->next) s->node->state = nullptr;
    g->active = nullptr;
  }
  for (graph_iter_state *s = it->order, *n; s; s = n) {
    n = s->next;
    unpart(g, s);
  }
  unpart(g, it);
}

graph_record *graph_iter_graph(const graph_iter *it) { return it->graph; }
bool graph_iter_initializing(const graph_iter *it) { return it->initializing; }
// Also true before the first step, when there is no current node yet.
bool graph_iter_done(const graph_iter *it) { return it->initializing || !it->current; }
int32_t graph_iter_arrivals(const graph_iter *it) { return it->current ? it->current->arrivals : 0; }

// ---- the built-ins ------------------------------------------------------------------------

namespace {

// Ids are looked up under the kind they were registered with; the casts from the returned pointer
// depend on it.
constexpr int kGraphKind = 5, kIterKind = 6;

// Returns null after reporting an unknown id, so callers still have to test the result.
graph_record *graph_arg(int i, const char *fn) {
  int32_t id = get_lval(bi_arg(i));
  auto *g = static_cast<graph_record *>(proc_id_to_ptr(kGraphKind, uint32_t(id)));
  if (!g) vm_fatal("%s: graph %d not found", fn, id);
  return g;
}

// With report false an unknown id is passed over quietly, which lets the state queries answer for
// iterators already destroyed.
graph_iter *iter_arg(int i, const char *fn, bool report = true) {
  int32_t id = get_lval(bi_arg(i));
  auto *it = static_cast<graph_iter *>(proc_id_to_ptr(kIterKind, uint32_t(id)));
  if (!it && report) vm_fatal("%s: iterator %d not found", fn, id);
  return it;
}

// Copies the argument up to its first NUL; an argument that cannot be read becomes an empty
// string.
std::string text(int i) {
  const char *t;
  int32_t n;
  if (get_sval(&t, bi_arg(i), &n, 0) != 0) return "";
  return std::string(t, strnlen(t, size_t(n)));
}

int g_create(int) {
  graph_record *g = cur_proc ? graph_create(cur_proc->mem_group) : nullptr;
  result_lval(g ? int32_t(proc_ptr_to_id(kGraphKind, g)) : 0);
  return BI_DONE;
}

int g_add_edge(int argc) {
  if (bi_too_few(argc, 3, 0)) return BI_DONE;
  graph_record *g = graph_arg(1, "graph.add.directed.edge");
  if (!g) return BI_DONE;
  // The temporary strings live until the call returns; that is long enough, as node copies the
  // names it keeps.
  if (!graph_add_edge(g, text(2).c_str(), text(3).c_str()))
    vm_fatal("graph.add.directed.edge: could not add edge");
  return BI_DONE;
}

int g_freeze(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  if (graph_record *g = graph_arg(1, "graph.freeze")) graph_freeze(g);
  return BI_DONE;
}

int g_destroy(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  int32_t id = get_lval(bi_arg(1));
  graph_record *g = graph_arg(1, "graph.destroy");
  if (!g) return BI_DONE;
  if (!graph_destroy(g)) {
    vm_fatal("graph.destroy: DestroyGraph failed for graph %d", id);
    return BI_DONE;
  }
  // The id is released only after the destroy succeeded, so a refused graph stays reachable. The
  // caller's variable is then set to 0.
  proc_id_release(kGraphKind, uint32_t(id));
  put_lval(bi_arg(1), 0);
  return BI_DONE;
}

int i_create(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  graph_record *g = graph_arg(1, "bfiter.create");
  if (!g) {
    result_lval(0);
    return BI_DONE;
  }
  graph_iter *it = graph_iter_create(g);
  if (!it) {
    vm_fatal("bfiter.create: could not create iterator");
    result_lval(0);
    return BI_DONE;
  }
  result_lval(int32_t(proc_ptr_to_id(kIterKind, it)));
  return BI_DONE;
}

int i_add_initial(int argc) {
  if (bi_too_few(argc, 2)) return BI_DONE;
  graph_iter *it = iter_arg(1, "bfiter.add.initial");
  if (it && !graph_iter_add_initial(it, text(2).c_str()))
    vm_fatal("bfiter.add.initial: could not add initial node");
  return BI_DONE;
}

int i_skip_initials(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  graph_iter *it = iter_arg(1, "bfiter.skip.initials");
  if (it && !graph_iter_skip_initials(it)) vm_fatal("bfiter.skip.initials: cannot not skip initials");
  return BI_DONE;
}

int i_to_next(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  graph_iter *it = iter_arg(1, "bfiter.to.next");
  result_lval(it ? graph_iter_next(it) : 0);
  return BI_DONE;
}

int i_get_current(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  graph_iter *it = iter_arg(1, "bfiter.get.current");
  const char *name = it ? graph_iter_current(it) : nullptr;
  // Reports only for a known iterator; iter_arg has already reported an unknown one.
  if (it && !name) vm_fatal("bfiter.get.current: could not get current node name");
  result_sval(name ? name : "", -1);
  return BI_DONE;
}

int i_skip_neighbors(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  graph_iter *it = iter_arg(1, "bfiter.skip.neighbors");
  if (it && !graph_iter_skip_neighbors(it)) vm_fatal("bfiter.skip.neighbors: could not skip neighbors");
  return BI_DONE;
}

int i_parent_caused_visit(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  graph_iter *it = iter_arg(1, "bfiter.parent.caused.visit");
  int r = it ? graph_iter_parent_caused_visit(it, text(2).c_str()) : 0;
  // An error's -1 becomes 0, so scripts see just 1 or 0.
  result_lval(r > 0 ? 1 : 0);
  return BI_DONE;
}

int i_destroy(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  int32_t id = get_lval(bi_arg(1));
  graph_iter *it = iter_arg(1, "bfiter.destroy");
  if (!it) return BI_DONE;
  // The optional second argument names the graph the iterator must belong to; a mismatch ends the
  // call before anything is freed.
  if (argc >= 2) {
    int32_t gid = get_lval(bi_arg(2));
    graph_record *g = graph_arg(2, "bfiter.destroy");
    if (!g) return BI_DONE;
    if (graph_iter_graph(it) != g) {
      int32_t own = int32_t(proc_ptr_to_id(kGraphKind, graph_iter_graph(it)));
      vm_fatal("bfiter.destroy: iterator %d should be based on graph %d instead of %d", id, own, gid);
      return BI_DONE;
    }
  }
  graph_iter_destroy(it);
  proc_id_release(kIterKind, uint32_t(id));
  put_lval(bi_arg(1), 0);
  return BI_DONE;
}

int i_is_initializing(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  graph_iter *it = iter_arg(1, "", false);
  result_lval(it && graph_iter_initializing(it) ? 1 : 0);
  return BI_DONE;
}

int i_is_running(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  graph_iter *it = iter_arg(1, "", false);
  // Means that the first step was taken, so it stays 1 after the walk has ended.
  result_lval(it && !graph_iter_initializing(it) ? 1 : 0);
  return BI_DONE;
}

int i_is_done(int argc) {
  if (bi_too_few(argc, 1, 1)) return BI_DONE;
  graph_iter *it = iter_arg(1, "", false);
  // An unknown iterator counts as done, so a loop that runs until done ends on a bad id.
  result_lval(!it || graph_iter_done(it) ? 1 : 0);
  return BI_DONE;
}

constexpr bi_row GRAPH_ROWS[] = {
    {"graph.create", g_create},
    {"graph.add.directed.edge", g_add_edge},
    {"graph.freeze", g_freeze},
    {"graph.destroy", g_destroy},
    {"bfiter.create", i_create},
    {"bfiter.add.initial", i_add_initial},
    {"bfiter.skip.initials", i_skip_initials},
    {"bfiter.to.next", i_to_next},
    {"bfiter.get.current", i_get_current},
    {"bfiter.skip.neighbors", i_skip_neighbors},
    {"bfiter.parent.caused.visit", i_parent_caused_visit},
    {"bfiter.destroy", i_destroy},
    {"bfiter.is.initializing", i_is_initializing},
    {"bfiter.is.running", i_is_running},
    {"bfiter.is.done", i_is_done},
};

}  // namespace

void bi_graph_install() { bi_install("builtins", GRAPH_ROWS); }
