// The query model of the older query processor: the query record with its tables, column
// references, select parts, ORDER BY, GROUP BY and SET lists, condition trees, expressions and
// operands, the option record of HINT, the small QP list, and the token vocabulary that numbers
// operators, operand kinds and db_view messages (the vocabulary is a wire contract with the
// drivers). Every record comes from the memory group of its statement and goes with it.
#pragma once
#include <cstdint>

struct RDS;
struct QpDbView;         // a db_view of the shell's planning (queryproc/qp_views.h)
struct QpOutCol;         // a result column of a db_view or view (queryproc/qp_views.h)
struct TdNode;  // a read group of the shell's table definitions (dbc/vdb_tabledef.h)
struct dd_table;
struct dd_column;
struct dd_domain;

// --- vocabulary ----------------------------------------------------------------------------
// Kinds: where a token may stand.
enum : uint16_t {
  QPK_NONE = 0,  // a list, expression or message item
  QPK_OPERATOR = 0x1,
  QPK_OPERAND = 0x2,
  QPK_WHERE = 0x8,
  QPK_HAVING = 0x10,
  QPK_CONDITION = QPK_OPERATOR | QPK_WHERE | QPK_HAVING,  // a comparison, in WHERE and HAVING
  QPK_WHERE_OPERATOR = QPK_OPERATOR | QPK_WHERE,
  QPK_VALUE = QPK_OPERAND | QPK_WHERE | QPK_HAVING,  // an operand in WHERE and HAVING
  QPK_WHERE_OPERAND = QPK_OPERAND | QPK_WHERE,
  QPK_HAVING_OPERAND = QPK_OPERAND | QPK_HAVING,
};
// The ids (qp_tokens.inc).
enum : int32_t {
#define QP_TOKEN(id, name, text, kind, arity) name = id,
#include "qpcore/qp_tokens.inc"
#undef QP_TOKEN
};
// The operands of a sub-expression operator: 2 or 4, 1 for a parenthesis, 0 for any other id.
constexpr int qp_token_arity(int id) {
  switch (id) {
#define QP_TOKEN(id, name, text, kind, arity) \
  case id: return arity;
#include "qpcore/qp_tokens.inc"
#undef QP_TOKEN
    default: return 0;
  }
}

// --- records ---------------------------------------------------------------------------------
struct QpQuery;
struct QpTable;
struct QpNode;
struct QpSelPart;

struct QpOperand {
  int32_t kind;
  union {
    int32_t number;  // QpLong
    const char *text;  // QpString
    void *ptr;
  } value;
};

struct QpOperandList {  // parts of QpcCombCol and QpcCombined
  QpOperandList *next;
  QpOperand *operand;
};

struct QpDoubleValue {  // QpDouble
  uint8_t digits, round;  // both 0xFF for a literal
  double value;
};

struct QpEnumValue {  // QpEnum
  const dd_domain *domain;
  int32_t value;
};

struct QpSubexprRec {  // QpSubexpr
  uint8_t op;
  QpOperand *left, *right, *third, *fourth;
  int32_t type_class;  // 1 incompatible, 2 string, 3 numeric, 4 either, 5 combined
  QpOperand *cache;    // the result of a constant expression, computed once; null until then
};

struct QpExpr {
  QpOperand *left, *right;
  int32_t op;
};

struct QpNode {
  QpNode *next;
  QpNode *continuation;
  uint16_t serial;
  uint8_t flags;  // 0x1 AND list, 0x2 OR list, 0x8 leaf
  uint8_t rank;   // cost byte of the planning
  void *child;    // leaf: its QpExpr; otherwise the head of the sub-list
};
enum : uint8_t { QPN_AND = 0x1, QPN_OR = 0x2, QPN_LEAF = 0x8, QPN_USED = 0x10, QPN_HINTED = 0x20, QPN_NOT_HINTED = 0x40 };
// QPN_USED: the planning gave the conjunct to a db_view or to the evaluation list.
// QPN_HINTED, QPN_NOT_HINTED: an index hint's walk found the node read by a hinted index, or not.

struct QpColRef {
  QpColRef *next;
  QpTable *table;
  dd_column *column;
  int16_t key;
  uint8_t mode;
  uint8_t eq;
};

struct QpHavingCol {
  QpHavingCol *next;
  QpColRef *column;
  int16_t aggregate;
};

struct QpCompnrOperRec {  // QpCompnrOper
  QpOperand *operand;
  RDS *numbers;
  int32_t kind;
  QpCompnrOperRec *next;
  QpExpr *expr;
};

struct QpCompnrRec {  // a table's company-number record
  int32_t kind;  // the set's state: 2 to evaluate, 3 evaluated
  uint16_t compnr;
  QpCompnrOperRec *conditions;
  // Planning: the evaluated set (one long column), the numbers of it that the view's driver
  // serves, and the numbers already given to a view (one bit per company 0..999); the numbers
  // of one condition as the session choice reads them.
  RDS *set;
  RDS *choice;
  int16_t count;
  uint16_t *numbers;
  uint8_t *served;
};

struct QpTable {
  QpTable *next;
  QpQuery *query;
  QpColRef *columns;
  QpHavingCol *agg_columns;
  dd_table *dd;
  const char *name;
  uint32_t flags;
  unsigned char *row_buf;
  dd_column *ref_col;
  QpCompnrRec *compnr;
  int32_t number;
  int32_t cost;  // the search rank the join order computed
  // Planning (the drivers leave these alone): the join level (the table's number while the plan
  // is built), the company number it is read for (-1 when it varies), the db_view that took it
  // and the read driver that serves it (or the marker of a company-dependent driver).
  int16_t level;
  int16_t cur_compnr;
  QpDbView *view;
  const TdNode *db_session;
};
enum : uint32_t {
  QPT_SELECTED = 0x1, QPT_COMPNR_SEL = 0x2, QPT_ALL = 0x8, QPT_MULTI_COMPNR = 0x10, QPT_HAS_COMPNR = 0x40,
  QPT_REF_TARGET = 0x80, QPT_FOR_UPDATE = 0x100,
  // Run-time states of the where-tree walk, cleared when the query is reset.
  QPT_STATE_MARK = 0x4, QPT_STATE_SET = 0x200, QPT_STATE_NEW = 0x400,
  QPT_RUN_STATES = QPT_STATE_MARK | QPT_STATE_SET | QPT_STATE_NEW,
  // The same states as the planning names them: placed in the join order, taken by a db_view,
  // being collected for the db_view in making.
  QPT_PLACED = QPT_STATE_MARK, QPT_TAKEN = QPT_STATE_SET, QPT_COLLECTING = QPT_STATE_NEW,
  // The session choice, kept between executions: session fixed, several sessions over the
  // company-number set, session depending on a run-time company number, single-driver test done.
  QPT_SESSION_FIXED = 0x800, QPT_MULTI_SESSION = 0x1000, QPT_RUNTIME_COMPNR = 0x2000, QPT_SINGLE_TESTED = 0x4000,
};

struct QpSelPart {
  QpSelPart *next;
  const char *name;
  uint32_t flags;
  void *target;  // QpColRef (column items) or QpTable (t.* items)
  int16_t type;
  int16_t length;
  const char *host_var;
  QpOutCol *out_col;  // the result column the item is read from (set by the planning)
  void *ext;          // the 4GL variable of the target (SqlSelectBind, or found by SqlExec)
};
enum : uint32_t {
  QPS_AGG = 0x07, QPS_KIND = 0x38, QPS_COLUMN = 0x08, QPS_TSTAR = 0x10, QPS_STAR = 0x18, QPS_WRITTEN = 0x40,
  QPS_OUTPUT = 0x100, QPS_GROUP = 0x200, QPS_UPDATE = 0x400, QPS_DLOCK = 0x1000, QPS_COMPNR = 0x2000,
};
enum : int { QPA_COUNT = 2, QPA_MIN = 3, QPA_MAX = 4, QPA_AVG = 5, QPA_SUM = 6, QPA_ROWS = 7 };

struct QpSetItem {
  QpSetItem *next;
  QpColRef *column;
  QpOperand *value;
};
struct QpOrderItem {
  QpOrderItem *next;
  QpSelPart *item;
  uint8_t descending;
};
struct QpGroupItem {
  QpGroupItem *next;
  QpSelPart *item;
};

struct QpListNode {
  QpListNode *next;
  void *data;
};
struct QpList {
  QpListNode *head;
  QpListNode *cursor;  // the node last returned; the list record itself before the first read
  QpListNode *previous;
  int32_t started;
  int32_t removed;
  int32_t pool;
};

struct QpIndexHint {
  QpTable *table;
  uint8_t numbers[4];
  uint8_t count;
  uint8_t direction;  // 0 none, 1 ASC, 2 DESC
};

struct QpHints {
  uint32_t mask;
  QpList *index_hints;
  int32_t buffer_rows;
  int32_t array_size;
  uint8_t array_fetch;
  uint8_t row_mode;
  const char *text;
  int32_t pool;
};
enum : uint32_t {
  QPH_INDEX = 0x1, QPH_BUFFER = 0x2, QPH_ARRAY_FETCH = 0x4, QPH_ARRAY_SIZE = 0x8, QPH_ROW_MODE = 0x10,
  QPH_TEXT = 0x20, QPH_ORDERED = 0x40, QPH_NO_HINTS = 0x80,
};
inline constexpr int QP_MAX_INDEX_HINTS = 4;
inline constexpr int QP_MAX_HINT_TEXT = 1024;

// A host variable of a statement.
struct QpHostVar {
  QpHostVar *next;
  const char *name;  // without its colon
  void *ext;         // external-variable handle
  QpOperand value;
  uint8_t flags;  // 4 bound by SqlBind, 2 owns a text copy, 1 changed
  uint8_t type;   // 2 string, 3 number, 0 or 4 not yet typed
};

// One saved ORDER BY value of a retry-point query.
struct QpRetryValue {
  QpRetryValue *next;
  QpSelPart *item;
  QpOperand *value;
  int32_t capacity;  // bytes of the text buffer filled at a save, 0 before the first
};
struct QpRetry {
  QpNode *cond;  // the generated condition AND-ed with the WHERE
  QpRetryValue *values;
  int32_t count;
};

struct QpQuery {
  QpQuery *parent;
  QpQuery *next;
  QpSelPart *select_list;
  QpTable *tables;
  int32_t table_count;
  QpSetItem *set_list;
  QpNode *where;
  QpNode *having;
  QpGroupItem *group_by;
  QpOrderItem *order_by;
  QpOperand *set_rows;
  void *result;
  QpRetry *retry;
  QpHints *hints;
  uint32_t flags;
};
enum : uint32_t {
  QPQ_FOR_UPDATE = 0x4, QPQ_GROUPED = 0x8, QPQ_ORDERED = 0x10, QPQ_PREPARED = 0x20, QPQ_NEGATED = 0x40,
  QPQ_FOUND_HERE = 0x80, QPQ_FOUND_OUTER = 0x100, QPQ_RETRY = 0x200, QPQ_REPEAT_LAST = 0x400,
  QPQ_OWN_VIEW = 0x800,  // a subquery evaluated by views of its own
  QPQ_SELECT = 0x1000, QPQ_DELETE = 0x2000, QPQ_UPDATE = 0x4000, QPQ_KIND = 0x7000,
};

// --- allocation ------------------------------------------------------------------------------
// Zero-filled records and text copies from a memory group; null when the allocation fails.
void *qp_alloc(int32_t pool, int32_t size);
template <class T> T *qp_new(int32_t pool) { return static_cast<T *>(qp_alloc(pool, int32_t(sizeof(T)))); }
char *qp_strdup(int32_t pool, const char *text);

inline void qp_mark_for_update(QpTable *table) { table->flags |= QPT_FOR_UPDATE; }

// Sets the continuation of every leaf: where evaluation goes on when the leaf is true (its next
// sibling in an AND list, else `end`); sub-lists are linked with their own end.
void qp_link_cond_tree(QpNode *list, QpNode *end);

// --- vocabulary ------------------------------------------------------------------------------
// The table holds qp_tokens.inc from the start; the call is kept for the callers that set up.
void qp_token_names_init();
void qp_token_register(int id, const char *name, uint16_t kind);
const char *qp_token_name(int id);
uint16_t qp_token_kind(int id);
bool qp_token_in_where(int id);
bool qp_token_in_having(int id);
// "Illegal condition at %s:%d\n" on standard error; processing goes on.
void qp_illegal_condition(const char *source, int line);

// --- QP list ---------------------------------------------------------------------------------
int qp_list_new(QpList **out, int32_t pool);
int qp_list_add(QpList *list, void *data);
void *qp_list_first(QpList *list);
void *qp_list_next(QpList *list);
int qp_list_remove_first(QpList *list);
void qp_list_free(QpList *list);

// --- hint record -------------------------------------------------------------------------------
QpHints *qp_hints_new(int32_t pool);
// The record the setters act on (null: none).
void qp_hints_set_current(QpHints *hints);
QpHints *qp_hints_current();
void qp_hints_set_buffer(int32_t n);
void qp_hints_set_array_fetch(int on);
void qp_hints_set_array_size(int32_t n);
void qp_hints_set_row_mode(int mode);
int qp_hints_set_text(const char *text);
void qp_hints_set_ordered();
void qp_hints_set_no_hints();
// The index numbers buffered for the next index hint.
void qp_hints_clear_numbers();
int qp_hints_buffer_number(int number);  // -1 when the buffer is full
int qp_hints_buffered_count();
int qp_hints_buffered(int i);
int qp_hints_add_index(QpTable *table, int direction);
void qp_hints_free(QpHints *hints);
inline bool qp_hints_is_set(uint32_t mask, uint32_t bit) { return (mask & bit) != 0; }
inline void qp_hints_set_bit(uint32_t *mask, uint32_t bit) { *mask |= bit; }
inline bool qp_hints_any(uint32_t mask) { return (mask & (QPH_INDEX | QPH_ROW_MODE | QPH_TEXT | QPH_ORDERED)) != 0; }
