// Ordered list with cursor: insertion in before-function order, cursor moves, find, delete and
// unlink; and the two operations on the process's timer list.
#include "base/al_list.h"

#include "base/al_mem.h"

// Keeps a doubly linked list in the order of the caller's before-function and walks it with a
// single cursor stored in the list. link_in_order does the placing both for al_list_insert and for
// al_timer_list_resort. Since finding, inserting and deleting all move that cursor, a walk must
// expect it elsewhere after such a call.
AlList *al_timer_list = nullptr;

namespace {

// Links a node in front of the first node that `before` puts it ahead of, else at the tail.
void link_in_order(AlList *list, AlListNode *node) {
  // Nodes are passed while before returns zero. With a before that tests "less than", a new 20 put
  // into 10, 20, 30 lands behind the old 20.
  AlListNode *at = list->head;
  while (at && !list->before(node->data, at->data)) at = at->next;
  node->next = at;
  node->prev = at ? at->prev : list->tail;
  if (node->prev) node->prev->next = node;
  else list->head = node;
  if (at) at->prev = node;
  else list->tail = node;
  list->count++;
  list->cursor = node;
}

}  // namespace

AlList *al_list_create(AlListBefore before, AlListMatch match, AlListRelease release) {
  auto *list = static_cast<AlList *>(al_alloc(sizeof(AlList), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  if (!list) return nullptr;
  list->before = before;
  list->match = match;
  list->release = release;
  return list;
}

void al_list_destroy(AlList *list) {
  if (!list) return;
  for (AlListNode *n = list->head; n;) {
    AlListNode *next = n->next;
    al_list_free_node(n, list->release);
    n = next;
  }
  al_free(list);
}

AlListNode *al_list_insert(AlList *list, void *data) {
  auto *node = static_cast<AlListNode *>(al_alloc(sizeof(AlListNode), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  if (!node) return nullptr;
  node->data = data;
  link_in_order(list, node);
  return node;
}

void al_list_find(AlList *list, void *key) {
  AlListNode *n = list->head;
  while (n && !list->match(key, n->data)) n = n->next;
  // Null when nothing matched, which al_list_valid reports as 0.
  list->cursor = n;
}

void al_list_first(AlList *list) { list->cursor = list->head; }
void al_list_next(AlList *list) {
  if (list->cursor) list->cursor = list->cursor->next;
}
void al_list_prev(AlList *list) {
  if (list->cursor) list->cursor = list->cursor->prev;
}
int al_list_valid(AlList *list) { return list->cursor ? 1 : 0; }
void *al_list_data(AlList *list) { return list->cursor ? list->cursor->data : nullptr; }

void al_list_delete_current(AlList *list) {
  AlListNode *node = list->cursor;
  if (!node) return;
  // Unlinking comes first, so the release function already sees a list without this node.
  al_list_unlink(list, node);  // moves the cursor to the node that followed
  al_list_free_node(node, list->release);
}

void al_list_unlink(AlList *list, AlListNode *node) {
  if (node->prev) node->prev->next = node->next;
  else list->head = node->next;
  if (node->next) node->next->prev = node->prev;
  else list->tail = node->prev;
  // Must come before the node's links are cleared, or the cursor would lose its way to the next
  // node.
  if (list->cursor == node) list->cursor = node->next;
  node->prev = node->next = nullptr;
  list->count--;
}

void al_list_free_node(AlListNode *node, AlListRelease release) {
  if (release) release(node->data);
  al_free(node);
}

void al_timer_list_resort() {
  AlList *list = al_timer_list;
  if (!list || list->count <= 1 || !list->cursor) return;
  AlListNode *node = list->cursor;
  // The same node is linked in again, so nothing is allocated and pointers to it stay good. The
  // cursor leaves it here and returns to it in link_in_order.
  al_list_unlink(list, node);
  link_in_order(list, node);
}

int32_t al_timer_list_count() { return al_timer_list ? al_timer_list->count : 0; }
