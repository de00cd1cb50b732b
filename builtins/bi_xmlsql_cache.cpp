// XML-SQL: the shell-wide pools of parsed queries and of open cursors (LRU lists, a hash of query
// texts, sweeps by idle time, counters), the call-backs a request installs into the classic
// interface for its duration, parameter binding, fetching, and the built-ins xmlexecutesql,
// xmlinitsql, xmlrefreshsqlcache and xmlstatisticssqlcache.
#include <cctype>
#include <cstdarg>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/al_devtools.h"
#include "base/al_mem.h"
#include "base/debug_bits.h"
#include "base/services.h"
#include "builtins/bi_codec.h"
#include "builtins/bi_db.h"
#include "builtins/bi_java_vm.h"
#include "builtins/bi_xml.h"
#include "builtins/bi_xml_values.h"
#include "builtins/bi_xmlsql.h"
#include "builtins/bi_xmlsql_cache.h"
#include "builtins/builtins_seam.h"
#include "dbc/dd.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "dbc/vdb_config.h"
#include "queryproc/qp_iface.h"
#include "sql/sql_classic.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "xml/xml.h"

// One slot of the query pool. It is free (on the free list), idle (in the LRU list with its
// statement kept for reuse) or held by exactly one cursor, in which case it is busy and out of the
// LRU list. free_query and free_cursor move it between these states.
struct XSQuery {
  XSQuery *next = nullptr, *prev = nullptr;  // query LRU list
  XSQuery *free_next = nullptr;
  int64_t last_use = 0;
  std::string text;
  SqlClassicId stmt = 0;
  // Owned by the query and filled by on_symbol. The list outlives the cursors that use it, so a
  // reused query brings its variables along.
  XSHostVar *vars = nullptr;
  // busy bars free_query and reuse by another cursor. parsed is set after the first successful
  // execution and from then on stops on_symbol from adding variables.
  bool busy = false, parsed = false, in_lru = false;
};

// One slot of the cursor pool: a query in execution together with the layout its rows are written
// through. The slot's place in the pool, counted from 1, is the id a later request sends to
// continue it.
struct XSCursor {
  XSCursor *next = nullptr, *prev = nullptr;  // cursor LRU list
  XSCursor *free_next = nullptr;
  // The cursor whose current row supplies parameter values to this one; null for the cursor of a
  // main constructor.
  XSCursor *enclosing = nullptr;
  int64_t last_use = 0;
  // Rows fetched or skipped since the last execution. Fetching goes forwards only, so a request
  // for an earlier position needs a new cursor.
  int32_t position = 0;
  // A copy that survives the request, compared with the parameters of a later request. `params`
  // beside it points into the request being served.
  XmlNode *saved_params = nullptr;  // in the cache's context
  XmlNode *params = nullptr;
  XmlNode *out_parent = nullptr;
  XSQuery *query = nullptr;
  XSLayout *layout = nullptr;
  int16_t company = 0;
  bool in_lru = false, nested = false, used = false;
};

namespace {

// The rows the engine hands over at least in one exchange for a request's select, and
// sql_get_stmt_type's kind of a select.
constexpr int32_t kRowsPerFetch = 100;
constexpr int kSelectStatement = 1;

// Both pools are sized once in xs_init_caches and not resized while in use, because the lists, the
// hash and the layouts hold plain pointers into the vectors.
struct Caches {
  bool set_up = false;
  std::vector<XSQuery> queries;
  std::vector<XSCursor> cursors;
  XSQuery *free_queries = nullptr;
  XSCursor *free_cursors = nullptr;
  // Both LRU lists are rings: the head is the latest entry and head->prev the oldest, so no tail
  // pointer is kept.
  XSQuery *query_lru = nullptr;    // head: the most recently used
  XSCursor *cursor_lru = nullptr;
  // A multimap, because the same text is parsed again into a second slot while the first one is
  // busy.
  std::unordered_multimap<std::string, XSQuery *> by_text;
  // Holds what must outlive a request, such as the saved parameter copies.
  XmlContext *context = nullptr;
  int32_t interval_cursors = 0, interval_queries = 0;
  // The clock of the caches, set when a request or a refresh starts. Every last_use is taken from
  // it, so ages are compared on one time base.
  int64_t last_cursor_sweep = 0, last_query_sweep = 0, now = 0;
  // In order: cursors newly opened for a main constructor, cursors continued, queries parsed,
  // parsed queries reused.
  int32_t counters[4] = {};
  int parse_flags = -1;  // determined on first use
  int32_t session = 0;
} caches;

// The request being served: what the call-backs see.
struct Current {
  XSQuery *query = nullptr;
  XmlNode *params = nullptr;
  XsOutput *out = nullptr;
  XSLayout *layout = nullptr;
  XsErrors *errors = nullptr;
  const XsRequest *request = nullptr;
} current;

bool traced() { return java_trace_on(); }

// The last request of the shell failed (xmlrefreshsqlcache reports and forgets it).
bool last_failed = false;

template <class T> void lru_remove(T **head, T *e) {
  if (!e->in_lru) return;
  // An entry that is its own neighbour is the last one, so the ring becomes empty. Otherwise the
  // neighbours are joined, and the head moves on if it was the entry removed.
  if (e->next == e) {
    *head = nullptr;
  } else {
    e->prev->next = e->next;
    e->next->prev = e->prev;
    if (*head == e) *head = e->next;
  }
  e->next = e->prev = nullptr;
  e->in_lru = false;
}

template <class T> void lru_push(T **head, T *e) {
  // An entry already in the ring is taken out first, so pushing it again just makes it the most
  // recent one.
  if (e->in_lru) lru_remove(head, e);
  if (!*head) {
    e->next = e->prev = e;
  } else {
    e->next = *head;
    e->prev = (*head)->prev;
    (*head)->prev->next = e;
    (*head)->prev = e;
  }
  *head = e;
  e->in_lru = true;
}

template <class T> T *lru_oldest(T *head) { return head ? head->prev : nullptr; }

void report(const char *format, ...) __attribute__((format(printf, 1, 2)));
void report(const char *format, ...) {
  // Outside a request, as in a refresh or at shell exit, there is no error list and the message is
  // dropped.
  if (!current.errors) return;
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  current.errors->add_text(text);
}

// The failure of a statement of the classic interface.
void report_sql(SqlClassicId stmt) {
  int32_t native = 0;
  const char *message = nullptr;
  // Both the number and its detail text are fetched before sql_get_error is called, so that call
  // cannot change what is reported.
  int e = vdb_errno;
  const char *detail = vdb_detail_text();
  if (stmt && sql_get_error(&native, stmt, &message) >= 0 && (e || native || (message && *message))) {
    report("vdb %d:%s; sql %d; \"%s\"", e, detail ? detail : "", int(native), message ? message : "");
  } else if (e) {
    report("vdb %d:%s", e, detail ? detail : "");
  } else {
    report("Undocumented error (can be a result of other errors)");
  }
}

void free_vars(XSHostVar *v) {
  while (v) {
    XSHostVar *n = v->next;
    delete v;
    v = n;
  }
}

int free_cursor(XSCursor *c);

// Works together with free_cursor: freeing a nested cursor walks that cursor's own layout, so a
// whole tree of nested cursors goes down from one call.
void free_layout_nested(XSLayout *l) {
  for (; l; l = l->next) {
    if (l->nested) free_cursor(l->nested), l->nested = nullptr;
    free_layout_nested(l->child);
  }
}

int free_query(XSQuery *q) {
  // A busy query still serves a cursor, so that cursor has to be freed first.
  if (q->busy) return -1;
  if (q->stmt) sql_close(q->stmt);
  // Several slots may share this text, so the entry is picked by its pointer. This has to happen
  // before the slot is reset, as the text is the key.
  auto range = caches.by_text.equal_range(q->text);
  for (auto it = range.first; it != range.second; ++it)
    if (it->second == q) {
      caches.by_text.erase(it);
      break;
    }
  free_vars(q->vars);
  lru_remove(&caches.query_lru, q);
  *q = XSQuery{};
  q->free_next = caches.free_queries;
  caches.free_queries = q;
  return 0;
}

// Ends the execution but keeps the parsed statement: the query returns to the idle list, where
// open_cursor can find it by its text. If sql_break fails, nothing has been changed yet and the
// cursor stays as it was.
int free_cursor(XSCursor *c) {
  if (c->query && c->query->stmt && sql_break(c->query->stmt) < 0) {
    report("sql_break failed");
    return -1;
  }
  if (c->query) {
    c->query->busy = false;
    c->query->last_use = caches.now;
    lru_push(&caches.query_lru, c->query);
  }
  if (c->saved_params) xmlDeleteList(caches.context, c->saved_params, c->saved_params);
  // The nested cursors hang on the layout items, so they are released before the layout that leads
  // to them.
  free_layout_nested(c->layout);
  xs_free_layout(c->layout);
  // Unlinking needs the ring pointers and in_lru, which the reset on the next line wipes.
  lru_remove(&caches.cursor_lru, c);
  *c = XSCursor{};
  c->free_next = caches.free_cursors;
  caches.free_cursors = c;
  return 0;
}

// When no slot is free, the cursor kept longest for continuation is given up. Cursors at work are
// not in the LRU list, so a request cannot lose its own cursor this way.
XSCursor *new_cursor() {
  while (!caches.free_cursors) {
    XSCursor *old = lru_oldest(caches.cursor_lru);
    if (!old || free_cursor(old) != 0) {
      report("NewCursor() failed");
      return nullptr;
    }
  }
  XSCursor *c = caches.free_cursors;
  caches.free_cursors = c->free_next;
  c->free_next = nullptr;
  c->used = true;
  return c;
}

XSQuery *new_query() {
  while (!caches.free_queries) {
    // An idle query is the cheapest to give up. If there is none, the oldest kept cursor is freed,
    // which puts its query into the idle list, and the next round of the loop takes that one.
    XSQuery *idle = lru_oldest(caches.query_lru);
    if (idle && free_query(idle) == 0) continue;
    XSCursor *old = lru_oldest(caches.cursor_lru);
    if (!old || free_cursor(old) != 0) {
      report("NewQuery() failed");
      return nullptr;
    }
  }
  XSQuery *q = caches.free_queries;
  caches.free_queries = q->free_next;
  q->free_next = nullptr;
  return q;
}

int parse_flags() {
  // The answer is kept after the first call. on_put and open_cursor compare it with
  // SQL_OLDER_PROCESSOR to tell the two query processors apart.
  if (caches.parse_flags < 0) caches.parse_flags = determine_DT_version() != 0 ? 0x120 : SQL_OLDER_PROCESSOR;
  return caches.parse_flags;
}

// ---- call-backs ----------------------------------------------------------------------------------------
int on_error(int line, const char *message) {
  report("Error on line %d: \"%s\"", line, message ? message : "");
  return 0;
}

XmlNode *param_named(XmlNode *set, const char *name) {
  for (XmlNode *e = set ? xmlGetFChild(set) : nullptr; e; e = xmlGetRSib(e)) {
    if (xmlGetType(e) != 2) continue;
    // Element names are brought to the form callers pass, without a leading colon and in lower
    // case: ":OrderNo" is found as "orderno".
    std::string n = xmlGetNameValue(e);
    if (!n.empty() && n[0] == ':') n.erase(0, 1);
    for (char &ch : n) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    if (n == name) return e;
  }
  return nullptr;
}

// Resolves a name the query processor meets to a host variable of current.query. Before the first
// successful execution an unknown name makes a new variable; afterwards it must match an existing
// one, because layouts are attached to that list.
void *on_symbol(const char *name, int kind, void *, int, int) {
  XSQuery *q = current.query;
  if (!q || !name) return nullptr;
  // A parsed query's names are matched with and without their array subscripts.
  std::string bare(name, std::strcspn(name, "("));
  for (XSHostVar *v = q->vars; v; v = v->next)
    if (v->name == name || (q->parsed && v->name == bare)) return v;
  if (q->parsed) {
    report("Can't map attribute '%s'", name);
    return nullptr;
  }
  // The older processor resolves only select targets here (kind 1): a query that locks rows
  // refuses them all.
  if (kind == 1 && q->text.find(" for update") != std::string::npos) {
    report("FOR UPDATE on %s not allowed", name);
    report("Undefined symbol %s (type %d) used in query", name, kind);
    return nullptr;
  }
  auto *v = new XSHostVar;
  v->name = name;
  if (kind == 1) {
    if (dd_column *c = get_dd_column(name)) {
      // strchr finds the first underscore, so the name counts as a company number column when
      // "_compnr" is everything from that underscore on and the dictionary type is 2.
      const char *us = std::strchr(name, '_');
      v->kind = c->type == 2 && us && std::strcmp(us, "_compnr") == 0 ? XSV_COMPNR : XSV_COLUMN;
      v->db_type = c->type;
      v->depth = c->depth > 0 ? c->depth : 1;
      v->size = c->size;
      // With an eight-character table name the dot is at index 8 and the offset 9, the start of
      // the column part. A name without a dot has offset 0.
      const char *dot = std::strchr(name, '.');
      v->offset = dot ? int(dot - name + 1) : 0;
    }
  }
  // What is not a dictionary column is taken as a parameter or an alias. Its type comes from the
  // parameter element of that name, or is 6, the code bound as a string, when the set has none.
  if (!v->kind) {
    v->kind = XSV_HOSTVAR;
    char dt[XML_DT_AREA];
    XmlNode *p = param_named(current.params, name);
    v->db_type = p ? xs_db_type_of_dt(xmlGetDt(dt, p)) : 6;
  }
  // Appended at the end, so the list keeps the order in which the names were met, which is also
  // the order of the metadata elements.
  XSHostVar **tail = &q->vars;
  while (*tail) tail = &(*tail)->next;
  *tail = v;
  return v;
}

// Values reach a query through bind_params, so a request to read one here is an error. The return
// value does not stop the engine; the reported error makes write_rows give up.
int on_get(void *variable, const void **, unsigned char *, int32_t *) {
  auto *v = static_cast<XSHostVar *>(variable);
  report("Get value of variable '%s' not allowed; use host variables", v ? v->name.c_str() : "");
  return 0;
}

void on_put(void *variable, const void *value, int type, int32_t length, const int32_t *info) {
  if (!current.out) return;
  auto *v = static_cast<XSHostVar *>(variable);
  if (info && parse_flags() != SQL_OLDER_PROCESSOR) {
    // The engine gives two words (depth, decimals 0): the digits of a floating column come from
    // its domain, as the older processor gives them.
    int32_t three[3] = {info[0], 0, 0};
    // The dictionary lookup is limited to floating columns. Everything else keeps zero for both
    // digit counts.
    const dd_column *c = v && v->kind == XSV_COLUMN && (type == DD_FLOAT || type == DD_DOUBLE)
                             ? get_dd_column(v->name.c_str())
                             : nullptr;
    if (c && c->u.domain) three[1] = c->u.domain->digv, three[2] = c->u.domain->diga;
    xs_put_value(current.out, current.layout, v, value, type, length, three);
    return;
  }
  xs_put_value(current.out, current.layout, v, value, type, length, info);
}

void on_for_update() { report("For update call in query not allowed"); }

// The call-backs of one request, the previous ones back on every path out.
class HookScope {
 public:
  // The sql_init_func calls hand back the function installed before, which the destructor puts in
  // its place again. The for-update hook has no saved predecessor and is set back to null.
  HookScope() {
    error_ = sql_init_func(SQL_FUNC_ERROR, reinterpret_cast<QpFunction>(on_error));
    crt_ = sql_init_func(SQL_CRT_EXTVAR, reinterpret_cast<QpFunction>(on_symbol));
    get_ = sql_init_func(SQL_GET_EXTVAR, reinterpret_cast<QpFunction>(on_get));
    put_ = sql_init_func(SQL_PUT_EXTVAR, reinterpret_cast<QpFunction>(on_put));
    qp_init_func(SQL_FOR_UPDATE, on_for_update);
  }
  ~HookScope() {
    sql_init_func(SQL_FUNC_ERROR, error_);
    sql_init_func(SQL_CRT_EXTVAR, crt_);
    sql_init_func(SQL_GET_EXTVAR, get_);
    sql_init_func(SQL_PUT_EXTVAR, put_);
    qp_init_func(SQL_FOR_UPDATE, nullptr);
  }
  HookScope(const HookScope &) = delete;
  HookScope &operator=(const HookScope &) = delete;

 private:
  QpFunction error_, crt_, get_, put_;
};

// ---- binding, executing, fetching ----------------------------------------------------------------------
std::string element_text(XmlNode *e) {
  int n = xmlGetDataLength(e);
  // The buffer starts zero-filled with at least one byte, so an element without readable data
  // gives an empty string.
  std::string s(size_t(n > 0 ? n : 0) + 1, '\0');
  xmlGetData(int(s.size()), s.data(), e);
  s.resize(std::strlen(s.c_str()));
  return s;
}

XSLayout *item_named(XSLayout *list, const std::string &name) {
  for (XSLayout *i = list; i; i = i->next) {
    // Alias and reference items are not matched themselves, but the search still goes down into
    // their children before moving on to the next sibling.
    if (i->name == name && !(i->flags & (XSL_ALIAS | XSL_REFERENCE))) return i;
    if (XSLayout *f = item_named(i->child, name)) return f;
  }
  return nullptr;
}

// The value of a nested constructor's parameter: by `dd` (table.column) from the current row of an
// enclosing cursor, else from the outermost cursor's parameter set.
std::string nested_value(XSCursor *enclosing, XmlNode *e, const std::string &name) {
  if (const char *dd = xmlGetAttributeValue(e, "dd")) {
    std::string d(dd, strnlen(dd, 18));
    size_t dot = d.find('.');
    std::string table = d.substr(0, dot), column = dot == std::string::npos ? d : d.substr(dot + 1);
    if (traced())
      java_debug_log("XML-SQL: Data to be bound retrieved from data field, table is %s, column is %s\n", table.c_str(),
                     column.c_str());
    // Goes from the nearest enclosing cursor outwards. A cursor is passed over when its layout has
    // no item for the table, when no element has been made for the current row, or when that
    // element lacks the column.
    for (XSCursor *c = enclosing; c; c = c->enclosing) {
      XSLayout *item = item_named(c->layout, table);
      if (!item || !item->out) continue;
      for (XmlNode *x = xmlGetFChild(item->out); x; x = xmlGetRSib(x))
        if (xmlGetType(x) == 2 && column == xmlGetNameValue(x)) return element_text(x);
    }
    // With a `dd` attribute the parameter set is not consulted: a field found in no row gives an
    // empty value.
    return "";
  }
  XSCursor *top = enclosing;
  while (top && top->enclosing) top = top->enclosing;
  XmlNode *p = top ? param_named(top->params, name.c_str()) : nullptr;
  return p ? element_text(p) : "";
}

// 0, -1 when a bind fails, -2 for an unknown dt.
int bind_params(XSQuery *q, XmlNode *set, XSCursor *enclosing = nullptr) {
  for (XmlNode *e = set ? xmlGetFChild(set) : nullptr; e; e = xmlGetRSib(e)) {
    if (xmlGetType(e) != 2) continue;
    std::string name = xmlGetNameValue(e);
    if (name.size() > size_t(XS_NAME_MAX)) name.resize(XS_NAME_MAX);
    if (!name.empty() && name[0] == ':') name.erase(0, 1);
    for (char &ch : name) ch = char(std::tolower(static_cast<unsigned char>(ch)));
    char dt[XML_DT_AREA];
    int xt = xmlGetDt(dt, e);
    if (xt == 0) return -2;
    // A parameter without a `dt` attribute is a string, whatever type xmlGetDt reported for the
    // element.
    if (!xmlGetAttributeValue(e, "dt")) xt = XT_STRING;
    int db = xs_db_type_of_dt(xt);
    // A nested cursor takes its values from the rows or parameters of the cursors around it, the
    // main cursor from the element's own text.
    std::string text = enclosing ? nested_value(enclosing, e, name) : element_text(e);
    // The limits given by `setTo` apply to empty values only; a text that is present wins. Any
    // value other than "min" is treated as the upper limit.
    const char *set_to = text.empty() ? xmlGetAttributeValue(e, "setTo") : nullptr;
    bool low = set_to && std::strcmp(set_to, "min") == 0;
    int r;
    if (db == 6) {
      const char *dd = xmlGetAttributeValue(e, "dd");
      const dd_column *col = dd ? get_dd_column(std::string(dd, strnlen(dd, 18)).c_str()) : nullptr;
      bool string_col = col && (col->type == 6 || col->type == 14);
      // The bound is a run of the lowest or highest byte over the column's full size: for a string
      // column of size 9, nine bytes of 0x01 or 0xFF. Without a known string column the run is 128
      // bytes.
      if (set_to) text.assign(string_col && col->size > 0 ? size_t(col->size) : 128, low ? '\x01' : '\xff');
      if (text.size() > 2047) text.resize(2047);
      // Real values are aligned the way the dictionary column stores them, so that comparisons
      // match. The limit strings are left alone, since they already fill the column.
      if (!set_to && string_col) text = xs_align_text(text, col->u.domain ? col->u.domain->adjust : 0, col->size);
      r = sql_bind_input(text.c_str(), q->stmt, name.c_str(), 6, int32_t(text.size()));
      if (traced()) java_debug_log("XML-SQL: Bound string variable %s to: %s\n", name.c_str(), text.c_str());
    } else if (db == 4 || db == 5) {
      double d = 0;
      // Both floating types are bound as an eight-byte double. They differ in the size of the
      // limit, and "min" is the negated maximum.
      if (set_to) d = (db == 4 ? 9.999999999999e31 : 9.999999999999e75) * (low ? -1 : 1);
      else if (!text.empty()) d = std::strtod(text.c_str(), nullptr);
      r = sql_bind_input(&d, q->stmt, name.c_str(), 5, 8);
      if (traced()) java_debug_log("XML-SQL: Bound double variable %s to: %f\n", name.c_str(), d);
    } else if (db == 15) {
      if (text.size() > 2047) text.resize(2047);
      std::vector<unsigned char> bytes(text.size() + 4);
      int32_t n = 0;
      unsigned char *data = nullptr;
      if (!text.empty() && xml_base64_decode(text.c_str(), &data, &n)) {
        bytes.assign(data, data + n);
        al_free(data);
      } else {
        bytes.clear();
      }
      r = sql_bind_input(bytes.data(), q->stmt, name.c_str(), 6, int32_t(bytes.size()));
      if (traced()) java_debug_log("XML-SQL: Bound binbase64 (VDB_RAW) variable %s to: %s\n", name.c_str(), text.c_str());
    } else {
      int32_t n = 0;
      // The limits follow the declared dt, not the 32-bit variable they travel in: ui1 gives 0 or
      // 255, i2 gives -32768 or 32767.
      if (set_to) {
        switch (xt) {
          case XT_I1: n = low ? -128 : 127; break;
          case XT_UI1: n = low ? 0 : 255; break;
          case XT_I2: n = low ? -32768 : 32767; break;
          case XT_UI2: n = low ? 0 : 65535; break;
          case XT_I4: case XT_I8: n = low ? INT32_MIN : INT32_MAX; break;
          case XT_DATE: n = low ? 1 : 3652059; break;
          case XT_UI4: case XT_UI8: case XT_BOOLEAN: n = low ? 0 : int32_t(0xFFFFFFFFu); break;
          default: n = low ? 0 : INT32_MAX; break;
        }
      } else if (!text.empty()) {
        // Dates and times are converted to the number the database compares with, a day number or
        // seconds. Any other text is read as a decimal number up to its first foreign character.
        if (xt == XT_DATE || xt == XT_DATETIME || xt == XT_DATETIME_TZ || xt == XT_TIME || xt == XT_TIME_TZ)
          n = int32_t(xml_read_time_text(text.c_str(), xt));
        else
          n = int32_t(std::strtoll(text.c_str(), nullptr, 10));
      }
      r = sql_bind_input(&n, q->stmt, name.c_str(), 3, 4);
      if (traced()) java_debug_log("XML-SQL: Bound long variable %s to: %d\n", name.c_str(), int(n));
    }
    if (r < 0) return -1;
  }
  return 0;
}

int execute_cursor(XSCursor *c, XmlNode *params, int16_t company) {
  // Set before sql_exec because names may still be resolved during execution, and on_symbol looks
  // them up in current.query and current.params.
  current.query = c->query;
  current.params = params;
  c->params = params;
  int b = bind_params(c->query, params, c->enclosing);
  if (b != 0) {
    report("Error: in setting parameters (%d)", b);
    return -1;
  }
  if (sql_exec(c->query->stmt, company) < 0) {
    report_sql(c->query->stmt);
    return -1;
  }
  c->query->parsed = true;
  c->position = 0;
  // The saved copy belongs to the previous execution. Dropping it makes keep_cursor take a fresh
  // copy of the set that is now bound.
  if (c->saved_params) xmlDeleteList(caches.context, c->saved_params, c->saved_params);
  c->saved_params = nullptr;
  return 0;
}

XSCursor *open_cursor(int16_t company, XmlNode *params, const std::string &text, XSCursor *enclosing) {
  XSQuery *q = nullptr;
  auto range = caches.by_text.equal_range(text);
  for (auto it = range.first; it != range.second; ++it)
    if (!it->second->busy) {
      q = it->second;
      // Taken out of the idle list at once: new_cursor below may evict entries, and this query is
      // not marked busy yet.
      lru_remove(&caches.query_lru, q);
      ++caches.counters[3];
      break;
    }
  if (!q) {
    if (!(q = new_query())) return nullptr;
    if (!caches.session) caches.session = db_shared_session();
    // The parser gets its own writable, NUL-terminated copy, so the text used as the key of the
    // hash stays as it is.
    std::vector<char> buffer(text.begin(), text.end());
    buffer.push_back(0);
    // Must precede sql_parse, whose on_symbol call-backs add the host variables to this query.
    current.query = q;
    q->stmt = sql_parse(buffer.data(), caches.session, parse_flags());
    if (q->stmt <= 0) {
      report_sql(0);
      // A failed parse leaves no statement to close. With 0 here free_query skips sql_close and
      // just returns the slot and the variables collected so far.
      q->stmt = 0;
      free_query(q);
      return nullptr;
    }
    // The engine hands rows over in batches of the resource rds_full (5 by default); a result
    // document takes many rows at a time, so a select asks for at least kRowsPerFetch each time.
    if (parse_flags() != SQL_OLDER_PROCESSOR && rds_full_resource < kRowsPerFetch &&
        sql_get_stmt_type(q->stmt) == kSelectStatement)
      sql_set_buffer_size(q->stmt, kRowsPerFetch);
    // Entered into the hash after a successful parse, so texts that failed are parsed anew next
    // time.
    q->text = text;
    caches.by_text.emplace(text, q);
    ++caches.counters[2];
  }
  XSCursor *c = new_cursor();
  if (!c) {
    // The parse was good even though no cursor slot could be had, so the query is kept as an idle
    // one.
    q->last_use = caches.now;
    lru_push(&caches.query_lru, q);
    return nullptr;
  }
  c->company = company;
  c->enclosing = enclosing;
  c->query = q;
  q->busy = true;
  if (execute_cursor(c, params, company) != 0) {
    // Freeing the cursor also clears the query's busy mark and returns the parsed query to the
    // idle list.
    free_cursor(c);
    return nullptr;
  }
  return c;
}

bool same_params(XmlNode *saved, XmlNode *request) {
  if (!saved && !request) return true;
  if (!saved || !request) return false;
  return xmlListCmp(saved, request, saved, request) == 0;
}

// Continues the cursor named by *number or opens a new one. *number keeps its value when the
// cursor is continued and becomes 0 when it is new or could not be made, which is how
// xs_execute_sql tells the cases apart.
XSCursor *get_cursor(const XSConstructor &ctor, XmlNode *params, int16_t company, int32_t position, int32_t *number,
                     bool top) {
  int32_t n = *number;
  if (n >= 1 && n <= int32_t(caches.cursors.size())) {
    XSCursor *c = &caches.cursors[size_t(n - 1)];
    // A slot may have been reused since its id was given out, so the number alone proves nothing:
    // company, query text and parameters must agree too. A cursor at position 50 can serve a
    // request for position 60, but not one for 40.
    if (c->query && c->in_lru && c->company == company && c->query->text == ctor.query && c->position <= position &&
        same_params(c->saved_params, params)) {
      // While it works the cursor is out of the LRU list, so new_cursor and new_query cannot
      // reclaim it.
      lru_remove(&caches.cursor_lru, c);
      c->params = params;
      ++caches.counters[1];
      return c;
    }
  }
  *number = 0;
  ++caches.counters[0];
  XSCursor *c = open_cursor(company, params, ctor.query, nullptr);
  if (!c) return nullptr;
  XsErrors *errors = current.errors;
  // Built after the query has been opened, because the layout is matched with the host variables
  // found by then.
  c->layout = xs_build_layout(ctor.layout, top, c->query->vars, errors);
  if (!c->layout) {
    free_cursor(c);
    return nullptr;
  }
  return c;
}

void keep_cursor(XSCursor *c, XmlNode *params) {
  lru_push(&caches.cursor_lru, c);
  c->last_use = caches.now;
  if (!c->saved_params && params) {
    // The request's nodes belong to the caller and may be gone by the next call, so a detached
    // copy is made in the caches' own context.
    XmlNode *copy = xmlDuplicateDetached(caches.context, params, params);
    c->saved_params = copy;
  }
}

bool end_of_set() { return vdb_errno == 110 || vdb_errno == 111; }

// Skips n rows: false after the failure.
bool skip_rows(XSCursor *c, XsOutput *out, int32_t n) {
  // The flag is lowered on both ways out, because write_rows continues with the same output state.
  out->skipping = true;
  for (int32_t i = 0; i < n; ++i) {
    if (sql_fetch(c->query->stmt) < 0) {
      out->skipping = false;
      if (end_of_set()) report("End Of Set encountered before cursor start location found");
      else report_sql(c->query->stmt);
      return false;
    }
    ++c->position;
  }
  out->skipping = false;
  return true;
}

bool has_reference(XSLayout *l) {
  for (; l; l = l->next)
    if ((l->flags & XSL_REFERENCE) || has_reference(l->child)) return true;
  return false;
}

int32_t write_rows(XSCursor *c, XsOutput *out, int32_t n, bool *exhausted, int depth = 1);

// The nested constructors of the current row of `c`, depth first through its layout: every row of
// each goes into the element made for the reference's parent.
bool run_nested(XSCursor *c, XSLayout *list, XsOutput *out, int depth) {
  for (XSLayout *i = list; i; i = i->next) {
    if (!(i->flags & XSL_REFERENCE)) {
      if (!run_nested(c, i->child, out, depth)) return false;
      continue;
    }
    // The constructor is looked up in the request at hand, so a continued cursor relies on the new
    // request carrying its nested constructors as well.
    const XSConstructor *ctor = current.request ? current.request->find(i->href.c_str()) : nullptr;
    if (!ctor) {
      report("Can't find constructor with href '%s'", i->href.c_str());
      return false;
    }
    if (depth > XS_NESTING_LIMIT) {
      report("Exceed nesting limit of %d", XS_NESTING_LIMIT);
      return false;
    }
    // Opening, executing and writing the nested cursor overwrite these fields of `current`. They
    // are put back on success and failure alike, since the outer cursor goes on fetching with
    // them.
    XSLayout *saved_layout = current.layout;
    XSQuery *saved_query = current.query;
    XmlNode *saved_params = current.params;
    XsOutput *saved_out = current.out;
    bool ok = true;
    // The nested cursor is opened for the first outer row that reaches it and kept on the layout
    // item. Later rows just bind the new values and execute it again, which saves a lookup or
    // parse per row.
    if (!i->nested) {
      XSCursor *n = open_cursor(c->company, ctor->parameters, ctor->query, c);
      if ((ok = n != nullptr)) {
        n->layout = xs_build_layout(ctor->layout, false, n->query->vars, current.errors);
        if (!(ok = n->layout != nullptr)) free_cursor(n);
        else i->nested = n, c->nested = true;
      }
    } else {
      ok = execute_cursor(i->nested, ctor->parameters, c->company) == 0;
    }
    if (ok) {
      // The nested rows are written through a copy whose row_parent is the element of this item.
      // Of the copy only the association counter is taken over, so that numbering runs on across
      // nested rows.
      XsOutput sub = *out;
      sub.row_parent = i->out;
      bool exhausted = false;
      ok = write_rows(i->nested, &sub, 99999999, &exhausted, depth + 1) >= 0;
      out->association = sub.association;
    }
    current.layout = saved_layout;
    current.query = saved_query;
    current.params = saved_params;
    current.out = saved_out;
    if (!ok) return false;
  }
  return true;
}

// Writes at most n rows: their number, -1 after a failure; `exhausted` at the end of the set.
int32_t write_rows(XSCursor *c, XsOutput *out, int32_t n, bool *exhausted, int depth) {
  int32_t written = 0;
  current.layout = c->layout;
  current.out = out;
  *exhausted = false;
  while (written < n) {
    // The call-backs report failures but do not end a fetch, so the error list is checked before
    // every row and once more after the last.
    if (current.errors->any()) return -1;
    // Raised before the fetch because values arrive through on_put while sql_fetch runs, and the
    // first of them makes the row's elements.
    out->new_tuple = true;
    if (sql_fetch(c->query->stmt) < 0) {
      if (end_of_set()) {
        *exhausted = true;
        break;
      }
      report_sql(c->query->stmt);
      return -1;
    }
    // A row whose values were all empty still gets its elements.
    if (out->new_tuple && !xs_new_tuple(out, c->layout)) return -1;
    // Runs after the fetch, since nested parameters may be read from the elements just written for
    // this row.
    if (has_reference(c->layout) && !run_nested(c, c->layout, out, depth)) return -1;
    current.layout = c->layout;
    current.query = c->query;
    ++c->position;
    ++written;
  }
  return current.errors->any() ? -1 : written;
}

// The select-list expression whose alias is `alias` ("expr:alias" in the query's select list), a
// bare column name prefixed with the first table of the from-list; empty when none matches.
std::string aliased_column(const std::string &query, const std::string &alias) {
  size_t from = query.find(" from ");
  // 7 is the length of "select ". The test keeps from - 7 from going below zero in the unsigned
  // arithmetic that follows.
  if (from == std::string::npos || from < 7 || query.compare(0, 7, "select ") != 0) return "";
  std::string list = query.substr(7, from - 7);
  std::string first_table = query.substr(from + 6, query.find_first_of(" ,", from + 6) - (from + 6));
  // Goes through the select list comma by comma. For "select qty:b from abcde001" and the alias
  // "b" the item is "qty:b" and the result "abcde001.qty".
  for (size_t a = 0; a <= list.size();) {
    size_t b = list.find(',', a);
    if (b == std::string::npos) b = list.size();
    std::string item = list.substr(a, b - a);
    a = b + 1;
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    size_t colon = item.rfind(':');
    if (colon == std::string::npos || item.substr(colon + 1) != alias) continue;
    std::string expr = item.substr(0, colon);
    while (!expr.empty() && expr.back() == ' ') expr.pop_back();
    // An eight-character table name, a dot and a column take at least ten characters, so anything
    // shorter is a bare column and gets the table in front.
    if (expr.size() < 10 && !first_table.empty()) expr = first_table + "." + expr;
    return expr;
  }
  return "";
}

// The dictionary's type, size and depth of a host variable for the metadata, and the array index
// of a subscripted name (0 without one); false when it names no column.
bool metadata_column(const XSQuery &q, const XSHostVar &v, int *type, int *size, int *depth, int *index) {
  *type = v.db_type, *size = v.size, *depth = v.depth, *index = 0;
  // Variables resolved as columns in on_symbol already carry their dictionary data. Only the
  // others need the alias or the subscript worked out.
  if (v.kind != XSV_HOSTVAR) return true;
  std::string name = v.name;
  if (name.find('(') == std::string::npos) {
    if (traced()) java_debug_log("XML-SQL: Got an alias (%s) for a field symbol, trying to resolve it\n", name.c_str());
    std::string column = aliased_column(q.text, name);
    if (column.empty()) return false;
    if (traced()) java_debug_log("XML-SQL: resolved field alias %s (it refers to field %s)\n", name.c_str(), column.c_str());
    name = column;
  }
  if (const dd_column *c = get_dd_column(name.c_str())) {
    *type = c->type, *size = c->size, *depth = c->depth > 0 ? c->depth : 1;
    return true;
  }
  // A subscripted name describes one element of an array column: for "(3)" on a column of size 40
  // and depth 4 the result is size 10, depth 1, index 3. A depth below 1 counts as 1, which also
  // keeps the division valid.
  size_t open = name.find('(');
  if (open == std::string::npos) return false;
  if (traced()) java_debug_log("XML-SQL: column %s possibly refers to an array field\n", name.c_str());
  const dd_column *c = get_dd_column(name.substr(0, open).c_str());
  if (!c) return false;
  int d = c->depth > 0 ? c->depth : 1;
  *type = c->type, *size = c->size / d, *depth = 1, *index = std::atoi(name.c_str() + open + 1);
  if (traced())
    java_debug_log("XML-SQL: got info for column %s, adjusted size,depth from %d,%d to %d,%d\n", name.c_str(),
                   int(c->size), d, *size, 1);
  return true;
}

// The groups of a cursor's layout and the elements of its host variables below `parent`; the
// nested cursors of its references are made (not fetched) and described in their place.
bool describe_cursor(XsOutput *out, XSCursor *c, XmlNode *parent, bool nested) {
  // Works in two passes. The first makes a group per layout item and remembers it here; the second
  // puts an element for each host variable into the group of its item, or into the first group
  // when its item has none.
  std::unordered_map<XSLayout *, XmlNode *> groups;
  XmlNode *first = nullptr;
  bool ok = true;
  // A lambda has no name of its own to call, so it receives itself as the first argument in order
  // to recurse.
  auto visit = [&](auto &self, XSLayout *list, XmlNode *into, bool inner) -> void {
    for (XSLayout *i = list; i && ok; i = i->next) {
      if (i->flags & XSL_ALIAS) {
        if (traced()) java_debug_log("XML-SQL: skipped layout info for an alias.\n");
        continue;
      }
      if (i->flags & XSL_REFERENCE) {
        const XSConstructor *ctor = current.request ? current.request->find(i->href.c_str()) : nullptr;
        if (!ctor) {
          report("Can't find constructor with href '%s'", i->href.c_str());
          ok = false;
          return;
        }
        // The host variables of a nested query are known only once it is opened. The cursor stays
        // on the item, so run_nested finds it there and executes it again with the values of a
        // real row.
        if (!i->nested) {
          XSQuery *saved_query = current.query;
          XmlNode *saved_params = current.params;
          XSCursor *n = open_cursor(c->company, ctor->parameters, ctor->query, c);
          if (n && !(n->layout = xs_build_layout(ctor->layout, false, n->query->vars, current.errors))) {
            free_cursor(n);
            n = nullptr;
          }
          current.query = saved_query;
          current.params = saved_params;
          if (!n) {
            report("Error in xsBindNestedCursors");
            ok = false;
            return;
          }
          i->nested = n;
          c->nested = true;
        }
        ok = describe_cursor(out, i->nested, into, true);
        continue;
      }
      XmlNode *g = xmlNewElement(out->context, "group", into);
      if (!g) continue;
      if (!first) first = g;
      xmlSetAttribute(i->name.c_str(), "name", g, out->context);
      if (inner) xmlSetAttribute("ZeroOrMore", "occurs", g, out->context);
      if (i->flags & XSL_ASSOCIATION) xmlSetAttribute("association", "relation", g, out->context);
      groups[i] = g;
      self(self, i->child, g, true);
    }
  };
  visit(visit, c->layout, parent, nested);
  if (!ok) return false;
  for (XSHostVar *v = c->query->vars; v; v = v->next) {
    if (v->kind != XSV_COLUMN && v->kind != XSV_HOSTVAR) continue;
    XSLayout *item = v->item;
    auto it = item ? groups.find(item) : groups.end();
    XmlNode *g = it != groups.end() ? it->second : first;
    if (!g) continue;
    XmlNode *e = xmlNewElement(out->context, "element", g);
    if (!e) {
      report("Error in xsAddMetaDataForCursor");
      return false;
    }
    int type = 0, size = 0, depth = 1, index = 0;
    bool known = metadata_column(*c->query, *v, &type, &size, &depth, &index);
    // The metadata shows the bare name: a subscript is cut off at its bracket, and for a column
    // the table part is dropped by means of the offset found in on_symbol.
    std::string name = v->kind == XSV_HOSTVAR ? v->name.substr(0, v->name.find('('))
                                              : v->name.substr(size_t(v->offset) <= v->name.size() ? v->offset : 0);
    xmlSetAttribute(name.c_str(), "name", e, out->context);
    int xt = xs_metadata_type(known ? type : v->db_type);
    xmlSetAttribute(xs_metadata_type_name(xt), "type", e, out->context);
    // A length is given for strings and raw bytes alone. For arrays it is the length of one
    // element: size 40 with depth 4 gives 10.
    if ((xt == XT_STRING || xt == XT_BASE64) && size > 0)
      xmlSetAttribute(std::to_string(depth > 1 ? size / depth : size).c_str(), "length", e, out->context);
    if (depth > 1) xmlSetAttribute(std::to_string(depth).c_str(), "dims", e, out->context);
    if (index > 0) xmlSetAttribute(std::to_string(index).c_str(), "arrayIndex", e, out->context);
  }
  return true;
}

void add_metadata(XsOutput *out, XSCursor *c) {
  XmlNode *meta = xmlNewElement(out->context, "metadata", out->dataset);
  if (!meta || !describe_cursor(out, c, meta, false)) {
    // A general message is added only if the cause was not reported already. Either way the error
    // list is filled, and write_rows stops before its first row.
    if (!current.errors->any()) report("Error in xsAddMetaDataForCursor");
  }
}

void set_attribute_number(XmlNode *n, const char *name, int32_t value, XmlContext *ctx) {
  xmlSetAttribute(std::to_string(value).c_str(), name, n, ctx);
}

}  // namespace

// ---- caches ---------------------------------------------------------------------------------------------
int xs_init_caches() {
  if (caches.set_up) return 0;
  int32_t nc = xml_numCursors < 1 ? 1000 : xml_numCursors;
  int32_t nq = xml_numQueries < 1 ? 1000 : xml_numQueries;
  // Each cursor holds a query of its own, so cursor slots beyond the number of queries could not
  // be used.
  if (nc > nq) nc = nq;
  int32_t ic = xml_intervalCursors < 1 ? 3600 : xml_intervalCursors;
  int32_t iq = xml_intervalQueries < 1 ? 1800 : xml_intervalQueries;
  if (vsh_debug_flags & DBG_RES) {
    std::fprintf(stderr, "Setting resource xml_numCursors to %d\n", int(nc));
    std::fprintf(stderr, "Setting resource xml_numQueries to %d\n", int(nq));
    std::fprintf(stderr, "Setting resource xml_intervalCursors to %d\n", int(ic));
    std::fprintf(stderr, "Setting resource xml_intervalQueries to %d\n", int(iq));
  }
  caches.set_up = true;
  caches.context = CreateContext(0);
  if (!caches.context) {
    // Taken back so that a later call tries again instead of working without a context.
    caches.set_up = false;
    return -2;
  }
  caches.queries.assign(size_t(nq), XSQuery{});
  caches.cursors.assign(size_t(nc), XSCursor{});
  caches.free_queries = nullptr;
  caches.free_cursors = nullptr;
  // Filled from the back, so the free list starts with slot 0 and slots are handed out in
  // ascending order.
  for (size_t i = caches.queries.size(); i-- > 0;) {
    caches.queries[i].free_next = caches.free_queries;
    caches.free_queries = &caches.queries[i];
  }
  for (size_t i = caches.cursors.size(); i-- > 0;) {
    caches.cursors[i].free_next = caches.free_cursors;
    caches.free_cursors = &caches.cursors[i];
  }
  caches.interval_cursors = ic;
  caches.interval_queries = iq;
  caches.last_cursor_sweep = caches.last_query_sweep = caches.now = int64_t(std::time(nullptr));
  return 0;
}

bool xs_caches_set_up() { return caches.set_up; }

void xs_sweep_caches() {
  if (!caches.set_up) return;
  // The interval serves twice: as the least time between two sweeps and as the idle time after
  // which an entry goes.
  if (caches.now - caches.last_cursor_sweep > caches.interval_cursors) {
    caches.last_cursor_sweep = caches.now;
    // The ring is ordered by last use, so the loop can stop at the first entry that is young
    // enough. A query released here gets the current time as its last use and therefore survives
    // the query sweep below.
    for (XSCursor *c; (c = lru_oldest(caches.cursor_lru)) && caches.now - c->last_use > caches.interval_cursors;)
      if (free_cursor(c) != 0) break;
  }
  if (caches.now - caches.last_query_sweep > caches.interval_queries) {
    caches.last_query_sweep = caches.now;
    for (XSQuery *q; (q = lru_oldest(caches.query_lru)) && caches.now - q->last_use > caches.interval_queries;)
      if (free_query(q) != 0) break;
  }
}

void xmlsql_release_caches() {
  if (!caches.set_up) return;
  while (XSCursor *c = caches.cursor_lru) {
    if (free_cursor(c) != 0) {
      // A cursor that could not be freed would stay at the head and keep the loop going forever,
      // so it is at least unlinked.
      lru_remove(&caches.cursor_lru, c);
    }
  }
  // Catches the cursors outside the LRU list, such as nested ones or those just unlinked.
  for (XSCursor &c : caches.cursors)
    if (c.query) free_cursor(&c);
  while (XSQuery *q = caches.query_lru) free_query(q);
  for (XSQuery &q : caches.queries)
    if (q.stmt || q.vars) {
      // No cursor is served any more at this point, so the busy mark is dropped to let free_query
      // do its work.
      q.busy = false;
      free_query(&q);
    }
  caches.by_text.clear();
  caches.queries.clear();
  caches.cursors.clear();
  caches.free_queries = nullptr;
  caches.free_cursors = nullptr;
  // Deleted after the cursors, because free_cursor deletes their saved parameters from this
  // context. The reset that follows lets a later request set the caches up again.
  if (caches.context) DeleteContext(caches.context);
  caches = Caches{};
  last_failed = false;
}

void xs_statistics(int32_t out[4]) { std::memcpy(out, caches.counters, sizeof caches.counters); }
void xs_set_now(int64_t now) { caches.now = now; }
void xs_set_parse_flags(int flags) { caches.parse_flags = flags; }
int32_t xs_cursor_pool_size() { return int32_t(caches.cursors.size()); }
int32_t xs_query_pool_size() { return int32_t(caches.queries.size()); }

// ---- the request ---------------------------------------------------------------------------------------
int xs_execute_sql(XmlNode *request, int16_t company, XmlContext *context, XsErrors *errors) {
  if (!request) return -1;
  if (!caches.set_up && xs_init_caches() != 0) return -1;
  errors->clear();
  errors->context = context;
  // The later of the two times counts, so a time set ahead through xs_set_now holds and the cache
  // clock does not run backwards here.
  caches.now = caches.now > int64_t(std::time(nullptr)) ? caches.now : int64_t(std::time(nullptr));
  XsOutput out;
  out.context = context;
  out.errors = errors;
  Current saved = current;
  current = Current{};
  current.errors = errors;
  current.out = &out;
  bool failed = false;
  {
    // Declared before the request, so it is destroyed after it: the call-backs stay installed
    // until the request's own data has been released.
    HookScope hooks;
    XsRequest r;
    if (xs_read_request(request, caches.context, &r, errors) != 0) {
      failed = true;
    } else {
      out.dataset = r.dataset;
      current.request = &r;
      XSConstructor *ctor = r.main();
      XsCursorAttrs a = r.attrs;
      bool bad_index = false;
      XmlNode *params = xs_parameter_set(*ctor, a.parameter_index, errors, &bad_index);
      int32_t number = a.id;
      XSCursor *c = bad_index ? nullptr : get_cursor(*ctor, params, company, a.position, &number, true);
      // get_cursor leaves 0 for a new cursor. A continued one keeps its id, which the request
      // already carries.
      bool started_new = c && number == 0;
      if (!c) {
        failed = true;
      } else {
        c->out_parent = out.dataset;
        if (ctor->metadata) add_metadata(&out, c);
        if (traced()) {
          java_debug_log("XML-SQL: Query to execute is: %s\n", ctor->query.c_str());
          java_debug_log("XML-SQL: Query executed in company: %d\n", int(company));
        }
        int32_t rows_left = a.num_rows;
        int32_t index = a.parameter_index;
        // A new cursor starts at 0 and skips the whole way, a continued one just the difference:
        // from position 50 to 60 it skips 10 rows.
        int32_t skip = a.position - c->position;
        bool exhausted = false;
        current.query = c->query;
        current.params = params;
        for (;;) {
          if (skip > 0 && !skip_rows(c, &out, skip)) {
            failed = true;
            break;
          }
          int32_t n = write_rows(c, &out, rows_left, &exhausted);
          if (traced()) java_debug_log("XML-SQL: Retrieved %d number of rows\n", int(n < 0 ? 0 : n));
          if (n < 0) {
            failed = true;
            break;
          }
          rows_left -= n;
          // Goes on to the next parameter set only while rows are still wanted and the current set
          // is used up. With 10 rows asked and 4 found in the first set, the second set may give
          // 6.
          if (rows_left <= 0 || !exhausted || !ctor->parameterlist) break;
          XmlNode *next = params ? xmlGetRSib(params) : nullptr;
          while (next && xmlGetType(next) != 2) next = xmlGetRSib(next);
          if (!next) break;
          params = next;
          ++index;
          current.params = params;
          if (execute_cursor(c, params, company) != 0) {
            failed = true;
            break;
          }
          // The requested position refers to the set the request started with; the following sets
          // are read from their first row.
          skip = 0;
          exhausted = false;
        }
        // Rows may remain, so the cursor element is given the id, position and parameter index
        // with which the next request can carry on.
        if (!exhausted && !failed && !errors->any()) {
          if (r.cursor) {
            if (started_new) set_attribute_number(r.cursor, "id", int32_t(c - caches.cursors.data()) + 1, context);
            set_attribute_number(r.cursor, "position", c->position, context);
            if (ctor->parameterlist) set_attribute_number(r.cursor, "parameterIndex", index, context);
          }
          // Nested cursors depend on a row of the outer one and are opened again when the next
          // request needs them. Freeing them returns their slots and their queries to the pools.
          free_layout_nested(c->layout);
          keep_cursor(c, params);
        } else {
          if (r.cursor) {
            // The set is finished or has failed. Without these attributes the same cursor element
            // starts from the beginning when it is sent again.
            xmlDeleteAttribute(context, r.cursor, "id");
            xmlDeleteAttribute(context, r.cursor, "position");
            xmlDeleteAttribute(context, r.cursor, "parameterIndex");
          }
          free_cursor(c);
        }
      }
    }
  }
  current = saved;
  if (failed || errors->any()) {
    // If the request could not be read there is no dataset yet, and the request's parent takes its
    // place.
    xs_remove_tuples(out.dataset ? out.dataset : xmlGetParent(request), context);
    if (!errors->any()) errors->add("Undocumented error (can be a result of other errors)");
    XmlNode *e = errors->element;
    // The element moves into the caller's document. It is detached from `errors` first, so that a
    // later clear() does not free it there.
    errors->element = nullptr;
    xmlMoveListAfter(e, request, e);
    return -1;
  }
  return 0;
}

// ---- built-ins -----------------------------------------------------------------------------------------
namespace {

XsErrors process_errors;

int bi_xmlexecutesql(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  proc_header *p = cur_proc;
  const char *object = vm_regs.cur_object ? vm_regs.cur_object->name : nullptr;
  if (!xs_object_allowed(object)) return result_lval(-13), BI_DONE;
  XmlNode *request = bi_xml_node_arg(1);
  int16_t company = int16_t(get_lval(bi_arg(2)));
  if (!request) return result_lval(-1), BI_DONE;
  if (ensure_db_session(p) != 0) return result_lval(-1), BI_DONE;
  XmlContext *ctx = bi_xml_context(p);
  // Forgets any earlier element before xs_execute_sql calls clear(), which would otherwise free
  // it.
  process_errors.element = nullptr;
  int r = xs_execute_sql(request, company, ctx, &process_errors);
  last_failed = r != 0;
  result_lval(r);
  return BI_DONE;
}

int bi_xmlinitsql(int argc) {
  if (bi_too_few(argc, 4, -2)) return BI_DONE;
  // Sizes can be set only before the caches exist, so this has to run ahead of the first
  // xmlexecutesql; afterwards it returns -1 and changes nothing.
  if (caches.set_up) return result_lval(-1), BI_DONE;
  xml_numCursors = get_lval(bi_arg(1));
  xml_numQueries = get_lval(bi_arg(2));
  xml_intervalCursors = get_lval(bi_arg(3));
  xml_intervalQueries = get_lval(bi_arg(4));
  if (vsh_debug_flags & DBG_RES) std::fputs("Overriding default cache sizes from 3GL\n", stderr);
  result_lval(xs_init_caches() == 0 ? 0 : -2);
  return BI_DONE;
}

// Drops entries that have been idle too long and reports once whether the last xmlexecutesql
// failed: the flag is cleared here, so a second call gives 0.
int bi_xmlrefreshsqlcache(int) {
  caches.now = int64_t(std::time(nullptr));
  ensure_db_session(cur_proc);
  xs_sweep_caches();
  bool had = last_failed;
  last_failed = false;
  result_lval(had ? -1 : 0);
  return BI_DONE;
}

int bi_xmlstatisticssqlcache(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  void *contents = nullptr;
  int32_t sizes[4] = {};
  vm_symbol *a = bi_arg(1);
  // Anything but a one-dimensional LONG array is refused quietly.
  if (!a || !(a->flags & SYM_ARRAY) || !(a->flags & SYM_LONG) || a->ndims != 1) return result_lval(-1), BI_DONE;
  if (check_array_dims(a, 1, &contents, SYM_LONG, sizes) != 0 || !contents) return result_lval(-1), BI_DONE;
  auto *values = static_cast<int32_t *>(contents);
  // A shorter array receives the first counters that fit; entries beyond the fourth are left as
  // they were.
  for (int i = 0; i < 4 && i < sizes[0]; ++i) values[i] = caches.counters[i];
  result_lval(0);
  return BI_DONE;
}

const bi_row kRows[] = {
    {"xmlexecutesql", bi_xmlexecutesql},
    {"xmlinitsql", bi_xmlinitsql},
    {"xmlrefreshsqlcache", bi_xmlrefreshsqlcache},
    {"xmlstatisticssqlcache", bi_xmlstatisticssqlcache},
};

}  // namespace

void bi_xmlsql_install() { bi_install("builtins", kRows); }

void xmlsql_cache_release() { xmlsql_release_caches(); }
