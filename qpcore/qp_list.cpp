// Allocation from a statement's memory group, the QP list and the hint record.
#include <cstddef>
#include <cstring>

#include "base/al_mem.h"
#include "qpcore/qp_model.h"

// Serves a statement's records from its memory group: zeroed allocation, a singly linked list with
// one built-in cursor, and the hint record. The list supports removal of the element just read,
// which the cursor, previous and removed fields track together. Hint setters act on one shared
// current record, so qp_hints_set_current must come before them. Index numbers are first collected
// in a shared buffer, cleared with qp_hints_clear_numbers, and then copied into an entry by
// qp_hints_add_index.
void *qp_alloc(int32_t pool, int32_t size) {
  return al_alloc(size, AL_BY_ID | AL_ZERO | AL_FREEABLE, pool);
}

char *qp_strdup(int32_t pool, const char *text) {
  if (!text) return nullptr;
  size_t n = std::strlen(text);
  auto *copy = static_cast<char *>(qp_alloc(pool, int32_t(n + 1)));
  if (copy) std::memcpy(copy, text, n + 1);
  return copy;
}

// --- QP list ---------------------------------------------------------------------------------
// The cursor is the node last returned; before the first read it is the list record itself,
// seen as a node whose `next` is the head.
static QpListNode *list_as_node(QpList *list) { return reinterpret_cast<QpListNode *>(list); }
// The cast above is valid for `next` alone, and only while both fields share an offset; writing
// `next` through it changes the list's head.
static_assert(offsetof(QpList, head) == offsetof(QpListNode, next));

int qp_list_new(QpList **out, int32_t pool) {
  auto *list = qp_new<QpList>(pool);
  *out = list;
  if (!list) return -1;
  list->pool = pool;
  list->cursor = list_as_node(list);
  return 0;
}

// New elements go to the front, so adding A, B, C reads back as C, B, A.
int qp_list_add(QpList *list, void *data) {
  auto *node = qp_new<QpListNode>(list->pool);
  if (!node) return -1;
  node->data = data;
  node->next = list->head;
  list->head = node;
  return 0;
}

void *qp_list_first(QpList *list) {
  list->previous = list_as_node(list);
  list->cursor = list->head;
  list->started = 1;
  list->removed = 0;
  return list->cursor ? list->cursor->data : nullptr;
}

// The first call starts the traversal by itself. Null means the end, but also an element whose
// data is null.
void *qp_list_next(QpList *list) {
  if (!list->started) return qp_list_first(list);
  if (!list->cursor) return nullptr;
  // After a removal the cursor already stands on the element that followed the removed one.
  if (list->removed) {
    list->removed = 0;
  } else {
    list->previous = list->cursor;
    list->cursor = list->cursor->next;
  }
  return list->cursor ? list->cursor->data : nullptr;
}

int qp_list_remove_first(QpList *list) {
  // Refused before the first read, at the end, and twice without a read between, since then no
  // element is current.
  if (!list->started || list->removed || !list->cursor || list->cursor == list_as_node(list)) return -1;
  QpListNode *gone = list->cursor;
  // For the first element `previous` is the list record, so this moves the head. With C, B, A and
  // C just read, the cursor then stands on B, and the removed mark makes the next read return B
  // instead of skipping to A.
  list->previous->next = gone->next;
  list->cursor = gone->next;
  list->removed = 1;
  // The node alone is freed; its data stays with the caller.
  al_free(gone);
  return 0;
}

void qp_list_free(QpList *list) {
  if (!list) return;
  for (QpListNode *n = list->head; n;) {
    QpListNode *next = n->next;
    al_free(n);
    n = next;
  }
  al_free(list);
}

// --- hint record -------------------------------------------------------------------------------
namespace {
// Shared by all the setters below, which do nothing or return -1 while it is null.
QpHints *current_hints;
int hint_numbers[QP_MAX_INDEX_HINTS];  // as written; checked against the keys before an entry is made
// Stays as it is after qp_hints_add_index, so without a clear the next entry would receive the
// same numbers again.
int hint_count;
}  // namespace

QpHints *qp_hints_new(int32_t pool) {
  auto *h = qp_new<QpHints>(pool);
  if (h) h->pool = pool;
  return h;
}
void qp_hints_set_current(QpHints *hints) { current_hints = hints; }
QpHints *qp_hints_current() { return current_hints; }

void qp_hints_set_buffer(int32_t n) {
  if (!current_hints) return;
  current_hints->buffer_rows = n;
  // The mask bit tells a value that was set, even 0, from one never given.
  current_hints->mask |= QPH_BUFFER;
}
void qp_hints_set_array_fetch(int on) {
  if (!current_hints) return;
  current_hints->array_fetch = uint8_t(on != 0);
  current_hints->mask |= QPH_ARRAY_FETCH;
}
void qp_hints_set_array_size(int32_t n) {
  if (!current_hints) return;
  current_hints->array_size = n;
  current_hints->mask |= QPH_ARRAY_SIZE;
}
void qp_hints_set_row_mode(int mode) {
  if (!current_hints) return;
  current_hints->row_mode = uint8_t(mode);
  current_hints->mask |= QPH_ROW_MODE;
}
int qp_hints_set_text(const char *text) {
  if (!current_hints) return -1;
  char *copy = qp_strdup(current_hints->pool, text);
  if (!copy) return -1;
  current_hints->text = copy;
  current_hints->mask |= QPH_TEXT;
  return 0;
}
void qp_hints_set_ordered() {
  if (current_hints) current_hints->mask |= QPH_ORDERED;
}
void qp_hints_set_no_hints() {
  if (current_hints) current_hints->mask |= QPH_NO_HINTS;
}

void qp_hints_clear_numbers() { hint_count = 0; }
int qp_hints_buffer_number(int number) {
  if (hint_count >= QP_MAX_INDEX_HINTS) return -1;
  hint_numbers[hint_count++] = number;
  return 0;
}
int qp_hints_buffered_count() { return hint_count; }
int qp_hints_buffered(int i) { return i >= 0 && i < hint_count ? hint_numbers[i] : 0; }

int qp_hints_add_index(QpTable *table, int direction) {
  QpHints *h = current_hints;
  if (!h) return -1;
  if (!h->index_hints && qp_list_new(&h->index_hints, h->pool) < 0) return -1;
  auto *e = qp_new<QpIndexHint>(h->pool);
  if (!e) return -1;
  e->table = table;
  // The copy fits because buffering stops at QP_MAX_INDEX_HINTS, the size of `numbers`. The cast
  // keeps one byte (300 would become 44), so the numbers must be checked beforehand.
  for (int i = 0; i < hint_count; ++i) e->numbers[i] = uint8_t(hint_numbers[i]);
  e->count = uint8_t(hint_count);
  e->direction = uint8_t(direction);
  if (qp_list_add(h->index_hints, e) < 0) {
    al_free(e);
    return -1;
  }
  h->mask |= QPH_INDEX;
  return 0;
}

void qp_hints_free(QpHints *hints) {
  if (!hints) return;
  if (hints->index_hints) {
    // qp_list_free releases nodes but not their data, so the entries have to go first, while the
    // nodes still lead to them.
    for (QpListNode *n = hints->index_hints->head; n; n = n->next) al_free(n->data);
    qp_list_free(hints->index_hints);
  }
  if (hints->text) al_free(const_cast<char *>(hints->text));
  // Keeps later setter calls from writing into the freed record.
  if (current_hints == hints) current_hints = nullptr;
  al_free(hints);
}
