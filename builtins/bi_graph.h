// Directed graphs with named nodes and their breadth-first iterators (bi_graph.cpp): the graph
// library (records in the process's memory group) and the graph.* and bfiter.* built-ins, which
// hand 4GL programs ids of the process's id table (graphs kind 5, iterators kind 6). A destroyed
// graph's or iterator's id is released, so that a later use is refused.
#pragma once
#include <cstdint>

struct graph_record;
struct graph_iter;

// The library. Failures are logged (source "al_graph", keyword "graph") and answered with false
// or null.
graph_record *graph_create(int32_t mem_group);
bool graph_add_edge(graph_record *g, const char *from, const char *to);
void graph_freeze(graph_record *g);
bool graph_destroy(graph_record *g);  // false while iterators of it remain
graph_iter *graph_iter_create(graph_record *g);
bool graph_iter_add_initial(graph_iter *it, const char *name);
bool graph_iter_skip_initials(graph_iter *it);
int graph_iter_next(graph_iter *it);  // 1 a node is current, 0 the end
const char *graph_iter_current(graph_iter *it);
bool graph_iter_skip_neighbors(graph_iter *it);
int graph_iter_parent_caused_visit(graph_iter *it, const char *parent);  // 1, 0, -1 failure
void graph_iter_destroy(graph_iter *it);
graph_record *graph_iter_graph(const graph_iter *it);
bool graph_iter_initializing(const graph_iter *it);
bool graph_iter_done(const graph_iter *it);
// The current node's arrival count (0 without one).
int32_t graph_iter_arrivals(const graph_iter *it);

void bi_graph_install();
