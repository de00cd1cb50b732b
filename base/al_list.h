// Ordered list with cursor: a doubly linked list of opaque items kept in the order of a caller's
// before-function, with one cursor for walking, finding and deleting. The timers keep their due
// order in one.
#pragma once
#include <cstdint>

using AlListBefore = int (*)(void *new_data, void *node_data);  // nonzero: new item goes in front
using AlListMatch = int (*)(void *key, void *node_data);        // nonzero on a match
using AlListRelease = void (*)(void *data);

struct AlListNode {
  void *data;
  AlListNode *prev;
  AlListNode *next;
};

struct AlList {
  int32_t count;
  AlListBefore before;
  AlListMatch match;
  AlListRelease release;  // may be null
  AlListNode *head;
  AlListNode *tail;
  AlListNode *cursor;
};

AlList *al_list_create(AlListBefore before, AlListMatch match, AlListRelease release);
void al_list_destroy(AlList *list);
// Inserts the data in order; the cursor stands on the new node. The node, or null without memory.
AlListNode *al_list_insert(AlList *list, void *data);
void al_list_find(AlList *list, void *key);
void al_list_first(AlList *list);
void al_list_next(AlList *list);
void al_list_prev(AlList *list);
int al_list_valid(AlList *list);
void *al_list_data(AlList *list);
void al_list_delete_current(AlList *list);
// Takes a node out without freeing it; a cursor on it moves to the node that followed.
void al_list_unlink(AlList *list, AlListNode *node);
void al_list_free_node(AlListNode *node, AlListRelease release);

// The process's timer list, owned by the input multiplexer; null until timers exist.
extern AlList *al_timer_list;
// Puts the timer at the cursor back in order after its due time changed.
void al_timer_list_resort();
int32_t al_timer_list_count();
