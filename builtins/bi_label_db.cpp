// The label code's database side: the mini SQL session and its call-backs, the VRC chains and
// the package VRC list over ttadv111, ttaad121 and ttadv002, and the label table queries over
// ttadv140.
#include "builtins/bi_label_db.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "base/al_bytes.h"
#include "base/al_user.h"
#include "base/debug_bits.h"
#include "base/services.h"
#include "dbc/vdb.h"
#include "dbc/vdb_actions.h"
#include "queryproc/qp.h"
#include "queryproc/qp_iface.h"
#include "sql/sql_classic.h"
#include "text/label_text.h"

namespace {

// ---- Mini SQL ------------------------------------------------------------------------------------------------
int32_t session = 0;
// Nesting count of enters. The call-backs are swapped only when it goes from 0 to 1 and put back
// only when it returns to 0, so nested queries share one swap and one transaction.
int depth = 0;
QpFunction saved[5];  // codes 1, 5, 6, 7, 8
// The position in this list is the position in saved: al_sql_leave restores saved[i] under
// kSavedCodes[i], so both must keep the order that al_sql_enter fills in.
const int kSavedCodes[5] = {SQL_FUNC_ERROR, SQL_CRT_EXTVAR, SQL_GET_EXTVAR, SQL_PUT_EXTVAR, SQL_WHERE_USED};
enum : int { SQL_HANDLE_STAR = 3 };

void not_for_al_sql(const char *name) { qp_trace_printf(0, "Function %s not implemented for AL_SQL\n", name); }
int cb_error(int, const char *) { return not_for_al_sql("FUNC_SQL_ERROR"), 0; }
int cb_star() { return not_for_al_sql("FUNC_SQL_HANDLE_STAR"), 0; }
void *cb_crt(const char *, int, void *, int, int) { return not_for_al_sql("FUNC_SQL_CRT_EXTVAR"), nullptr; }
// 0 is the classic interface's failure: no value is read from a variable that is not there.
int cb_get(void *, const void **, unsigned char *, int32_t *) { return not_for_al_sql("FUNC_SQL_GET_EXTVAR"), 0; }
void cb_where_used(int, const char *) { not_for_al_sql("FUNC_SQL_WHERE_USED"); }
int cb_update() { return not_for_al_sql("FUNC_SQL_UPDATE"), 0; }

// Brings call-backs of different signatures to the one type that sql_init_func takes. Nothing
// checks the signature any more, so each function must already have the form the engine calls for
// its code.
template <class F> QpFunction fn(F *f) { return reinterpret_cast<QpFunction>(f); }

bool integer_type(int t) { return t == 1 || t == 11 || t == 2 || t == 3 || (t >= 7 && t <= 10) || t == 12; }
// Meaningful only for types that integer_type accepts: every code other than 1, 11 and 2 gets 4
// here, the non-integer ones too.
int width_of(int t) { return t == 1 || t == 11 ? 1 : t == 2 ? 2 : 4; }

}  // namespace

// The call-backs are exchanged even when no session could be started, so each enter needs its
// leave whatever the result. Callers notice the missing session in prepare, which then fails.
void al_sql_enter() {
  if (!session) {
    // A failed start leaves 0, so the next enter tries again; a running session is kept for later
    // queries.
    int32_t id = vdb_start_session("main(al_sql)");
    session = id > 0 ? id : 0;
  }
  if (depth++ == 0) {
    // The whole set is exchanged in one step, in the order of the codes.
    saved[0] = sql_init_func(SQL_FUNC_ERROR, fn(cb_error));
    sql_init_func(SQL_HANDLE_STAR, fn(cb_star));
    saved[1] = sql_init_func(SQL_CRT_EXTVAR, fn(cb_crt));
    saved[2] = sql_init_func(SQL_GET_EXTVAR, fn(cb_get));
    saved[3] = sql_init_func(SQL_PUT_EXTVAR, fn(al_sql_put_value));
    saved[4] = sql_init_func(SQL_WHERE_USED, fn(cb_where_used));
    sql_init_func(SQL_FOR_UPDATE, fn(cb_update));
  }
}

void al_sql_leave() {
  // A leave without an enter changes nothing, and an inner leave only counts down.
  if (depth == 0 || --depth > 0) return;
  for (int i = 0; i < 5; i++) sql_init_func(kSavedCodes[i], saved[i]);
  // These two codes have no place in saved, so they go back to no call-back at all.
  sql_init_func(SQL_HANDLE_STAR, nullptr);
  sql_init_func(SQL_FOR_UPDATE, nullptr);
  // The session only reads, but each read runs in a transaction of the drivers, which holds
  // SQLite's write lock from its start and keeps a PostgreSQL session inside a transaction:
  // left open for the life of the process, it would lock every other session out of the
  // database. The last leave ends it, so the next query also sees what others committed since.
  if (session && vdb_logged_on()) {
    int error = vdb_errno;  // the caller's, not the end's
    vdb_transaction_action(TRANS_COMMIT, session);
    vdb_errno = error;
  }
}

int al_sql_depth() { return depth; }
int32_t al_sql_session() { return session; }

void al_sql_put_value(void *descriptor, const void *value, int type, int32_t length, const int32_t *) {
  auto *d = static_cast<ColumnVariable *>(descriptor);
  if (!d || !d->address || !value) return;
  auto *dst = static_cast<unsigned char *>(d->address);
  const auto *src = static_cast<const unsigned char *>(value);
  // Room in bytes over all elements, where an element count of 0 means 1: the tver target with
  // size 4 and 40 elements takes up to 160 bytes.
  int32_t room = int32_t(d->size) * (d->elements ? d->elements : 1);
  if (type == 6 || type == 14 || type == 15 || type == 17) {
    int32_t n = length < room ? length : room;  // never past the variable
    // A value shorter than the variable leaves the remaining bytes as they were, so a caller that
    // needs blanks there must fill them in beforehand, as sql_derivation does.
    if (n > 0) std::memcpy(dst, src, size_t(n));
    return;
  }
  int elements = d->elements ? d->elements : 1;
  if (integer_type(type)) {
    int from = width_of(type);
    // A number meant for a variable of another kind is dropped without an error, and the variable
    // keeps its old content.
    if (!integer_type(d->type)) return;
    int to = width_of(d->type);
    // Stops at the variable's last element or where the value has no complete element left, so 7
    // bytes of a two-byte type fill at most 3 elements.
    for (int i = 0; i < elements && (i + 1) * from <= length; i++) {
      uint32_t v = al_get_be(src + i * from, from);
      // One- and two-byte values are sign-extended before they are written in the target's width:
      // the bytes FF FE of type 2 become FFFFFFFE, still -2 in a four-byte variable.
      if (from == 1) v = uint32_t(int32_t(int8_t(v)));
      if (from == 2) v = uint32_t(int32_t(int16_t(v)));
      al_put_be(dst + i * to, to, v);
    }
    return;
  }
  // Floating-point values are copied in the machine's own byte order, unlike the big-endian
  // integers above, and converted when one side is a float and the other a double.
  if ((type == 4 || type == 5) && (d->type == 4 || d->type == 5)) {
    int from = type == 4 ? 4 : 8, to = d->type == 4 ? 4 : 8;
    for (int i = 0; i < elements && (i + 1) * from <= length; i++) {
      double x;
      if (from == 4) {
        float f;
        // Copied rather than read through a float pointer, because the source bytes need not be
        // aligned for a float.
        std::memcpy(&f, src + i * 4, 4);
        x = f;
      } else {
        std::memcpy(&x, src + i * 8, 8);
      }
      if (to == 4) {
        float f = float(x);
        std::memcpy(dst + i * 4, &f, 4);
      } else {
        std::memcpy(dst + i * 8, &x, 8);
      }
    }
  }
}

// ---- statements of the mini SQL ------------------------------------------------------------------------------
namespace {

// A statement parsed once on the session with its select targets bound.
struct Statement {
  // 0 while the statement is not parsed; prepare sets it once and later calls reuse it.
  SqlClassicId handle = 0;
  bool tried = false;
};

// names[i] is bound to targets[i], so both lists need the same order, and the names must be those
// after the ':' in the statement's select list. The targets are written at each fetch, so they
// must outlive the statement; here they are file-level variables.
bool prepare(Statement &s, const std::string &text, std::vector<ColumnVariable> &targets,
             const std::vector<const char *> &names) {
  if (s.handle) return true;
  if (!session) return false;
  // sql_parse gets a writable copy ended by a zero byte, not the constant text itself.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back(0);
  s.handle = sql_parse(buffer.data(), session, AL_SQL_PARSE_FLAGS);
  if (!s.handle) return false;
  for (size_t i = 0; i < names.size(); i++)
    if (sql_select_bind(s.handle, names[i], &targets[i]) != 0) {
      // A statement with only some of its targets bound is not kept; with the handle back at 0 the
      // next call parses and binds from the start.
      sql_close(s.handle);
      s.handle = 0;
      return false;
    }
  return true;
}

// The length is passed explicitly, so the text needs no terminating zero; the fixed-width VRC
// fields have none.
bool bind_text(SqlClassicId h, const char *name, const char *text, int32_t length) {
  return sql_bind_input(text, h, name, 6, length) == 0;
}
bool bind_long(SqlClassicId h, const char *name, int32_t v) { return sql_bind_input(&v, h, name, 3, 4) == 0; }

std::string text_of(const char *p, size_t n) { return std::string(p, n); }
int byte_of(const unsigned char &b) { return b; }

// --- ttadv111 ---
struct {
  unsigned char tdep;
  char tver[40][4], trel[40][2], tcus[40][4];
} v111;
// Each array target receives all its elements in one fetch: tver, trel and tcus hold up to 40 VRCs
// side by side, with tdep telling how many count.
std::vector<ColumnVariable> targets111 = {{&v111.tdep, 1, 1, "ttadv111.tdep", 1},
                                          {v111.tver, 4, 40, "ttadv111.tver", 6},
                                          {v111.trel, 2, 40, "ttadv111.trel", 6},
                                          {v111.tcus, 4, 40, "ttadv111.tcus", 6}};
Statement derivation_stmt;

// --- ttaad121 and ttadv002 ---
struct {
  char cpac[2], vers[4], rele[2], cust[4];
} v121;
std::vector<ColumnVariable> targets121 = {{v121.cpac, 2, 1, "ttaad121.cpac", 6},
                                          {v121.vers, 4, 1, "ttaad121.vers", 6},
                                          {v121.rele, 2, 1, "ttaad121.rele", 6},
                                          {v121.cust, 4, 1, "ttaad121.cust", 6}};
struct {
  char vers[4], rele[2], cust[4];
} v002;
std::vector<ColumnVariable> targets002 = {{v002.vers, 4, 1, "ttadv002.vers", 6},
                                          {v002.rele, 2, 1, "ttadv002.rele", 6},
                                          {v002.cust, 4, 1, "ttadv002.cust", 6}};
Statement combination_stmt, current_stmt;

// Enters and leaves the mini SQL itself, since vrc_chain may call it from outside any query. The
// row arrives in the shared v111 and is copied to out only on success, so out stays untouched on
// failure.
bool sql_derivation(const char *package, const char *version, const char *release, const char *customer,
                    VrcDerivation *out) {
  al_sql_enter();
  bool ok = prepare(derivation_stmt, kVrcDerivationText, targets111, {"tdep", "tver", "trel", "tcus"});
  SqlClassicId h = derivation_stmt.handle;
  ok = ok && bind_text(h, "cpac", package, 2) && bind_text(h, "vers", version, 4) && bind_text(h, "rele", release, 2) &&
       bind_text(h, "cust", customer, 4);
  // Cleared before the execution, so that texts shorter than their fields end in blanks and
  // nothing of the previous row remains.
  std::memset(&v111, ' ', sizeof v111);
  v111.tdep = 0;
  ok = ok && sql_exec(h, 0) == 0;
  ok = ok && sql_fetch(h) == 0;
  // Ends the execution on failure as well, and before the leave commits, so the parsed statement
  // can be executed again.
  if (h) sql_break(h);
  al_sql_leave();
  if (!ok) return false;
  out->tdep = v111.tdep;
  std::memcpy(out->tver, v111.tver, sizeof out->tver);
  std::memcpy(out->trel, v111.trel, sizeof out->trel);
  std::memcpy(out->tcus, v111.tcus, sizeof out->tcus);
  return true;
}

// Needs the caller to hold al_sql_enter, as build_list does: without it there may be no session
// and the call-back that fills v121 is not in place. A query without rows still returns true; only
// a failed preparation, binding or execution gives false.
bool sql_combination(const char *pacc, std::vector<std::vector<std::string>> *rows) {
  Statement &s = combination_stmt;
  bool ok = prepare(s, kVrcCombinationText, targets121, {"cpac", "vers", "rele", "cust"});
  ok = ok && bind_text(s.handle, "pacc", pacc, int32_t(std::strlen(pacc))) && sql_exec(s.handle, 0) == 0;
  // Each fetch overwrites v121, so the row is copied into strings before the next one is read.
  while (ok && sql_fetch(s.handle) == 0)
    rows->push_back({text_of(v121.cpac, 2), text_of(v121.vers, 4), text_of(v121.rele, 2), text_of(v121.cust, 4)});
  if (s.handle) sql_break(s.handle);
  return ok;
}

// Like sql_combination it relies on the caller's al_sql_enter. One row is enough; when there is
// none the result is false and the three strings are left alone.
bool sql_current(std::string *version, std::string *release, std::string *customer) {
  Statement &s = current_stmt;
  bool ok = prepare(s, kVrcCurrentText, targets002, {"vers", "rele", "cust"});
  ok = ok && sql_exec(s.handle, 0) == 0 && sql_fetch(s.handle) == 0;
  if (s.handle) sql_break(s.handle);
  if (!ok) return false;
  *version = text_of(v002.vers, 4), *release = text_of(v002.rele, 2), *customer = text_of(v002.cust, 4);
  return true;
}

// --- ttadv140 ---
struct {
  // One row of ttadv140, shared by the exact and both range statements: a fetch on any of them
  // overwrites it.
  char clan[1], cpac[2];
  unsigned char cont;
  char clab[17];
  unsigned char lhgt, leng;
  char vers[4], rele[2], cust[4], desc[280];
  unsigned char expi;
} v140;
std::vector<ColumnVariable> targets140 = {
    {v140.clan, 1, 1, "ttadv140.clan", 6},  {v140.cpac, 2, 1, "ttadv140.cpac", 6},
    {&v140.cont, 1, 1, "ttadv140.zc_cont", 11}, {v140.clab, 17, 1, "ttadv140.clab", 6},
    {&v140.lhgt, 1, 1, "ttadv140.lhgt", 1}, {&v140.leng, 1, 1, "ttadv140.leng", 1},
    {v140.vers, 4, 1, "ttadv140.vers", 6},  {v140.rele, 2, 1, "ttadv140.rele", 6},
    {v140.cust, 4, 1, "ttadv140.cust", 6},  {v140.desc, 280, 1, "ttadv140.desc", 14},
    {&v140.expi, 1, 1, "ttadv140.expi", 11}};
// In the order of targets140, which prepare pairs with it by index. The names are the bind names
// of the statement texts, so the column zc_cont appears as cont.
const std::vector<const char *> kNames140 = {"clan", "cpac", "cont", "clab", "lhgt", "leng",
                                             "vers", "rele", "cust", "desc", "expi"};
Statement exact_stmt, range_stmt[2];  // range: 0 descending, 1 ascending

bool label_statements_prepare() {
  bool ok = prepare(exact_stmt, kLabelExactText, targets140, kNames140);
  // The call stands before "&& ok" so that it runs even when an earlier statement failed.
  ok = prepare(range_stmt[0], label_range_text(false), targets140, kNames140) && ok;
  ok = prepare(range_stmt[1], label_range_text(true), targets140, kNames140) && ok;
  return ok;
}

// Binds the four key parts that the exact and the range statements have in common; the range
// statements need their four bounds bound in addition.
bool bind_key(SqlClassicId h, const LabelRequest &r, const char *code, int context) {
  return bind_text(h, "clan", r.language, 1) && bind_text(h, "cpac", r.package, 2) && bind_long(h, "cont", context) &&
         bind_text(h, "clab", code, int32_t(std::strlen(code)));
}

// The returned function copies each row out of the shared v140, so a LabelRow stays valid after
// the next fetch. It holds only the handle: it must be used before sql_break and inside the
// al_sql_enter that put the call-backs in place.
LabelRows fetch_rows(SqlClassicId h) {
  return [h](LabelRow *row) {
    if (sql_fetch(h) != 0) return false;
    row->lhgt = byte_of(v140.lhgt), row->leng = byte_of(v140.leng);
    row->vers = text_of(v140.vers, 4), row->rele = text_of(v140.rele, 2), row->cust = text_of(v140.cust, 4);
    row->desc = text_of(v140.desc, sizeof v140.desc);
    row->expi = byte_of(v140.expi);
    return true;
  };
}

// ---- VRC chains ---------------------------------------------------------------------------------------------
std::vector<std::unique_ptr<VrcPackage>> packages;  // most recently used last
// Owns the nodes. An inner vector gets its size once and never grows, so the pointers kept in
// VrcPackage::nodes and in VrcNode::parent stay valid when further blocks are added.
std::vector<std::vector<VrcNode>> blocks;
bool list_built = false;
std::vector<std::string> built_list;
bool have_built_list = false;

// Compares at the fixed widths 4, 2 and 4, so the arguments must be padded with blanks to these
// lengths.
bool same(const VrcNode *n, const char *v, const char *r, const char *c) {
  return std::memcmp(n->version, v, 4) == 0 && std::memcmp(n->release, r, 2) == 0 && std::memcmp(n->customer, c, 4) == 0;
}
// Looks a node up without moving it to the end, unlike vrc_chain, so checking for ancestors does
// not disturb the order of use.
VrcNode *held(VrcPackage *p, const char *v, const char *r, const char *c) {
  for (size_t i = p->nodes.size(); i-- > 0;)
    if (same(p->nodes[i], v, r, c)) return p->nodes[i];
  return nullptr;
}

// Cuts or blank-fills to exactly n characters: "7.6" at width 4 becomes "7.6" and one blank.
std::string padded(const std::string &s, size_t n) {
  std::string out = s.substr(0, n);
  out.resize(n, ' ');
  return out;
}

// The package code followed by ':' and the text of each node from n to the chain's end.
std::string chain_entry(const char *package, const VrcNode *n) {
  std::string out(package, 2);
  for (; n; n = n->parent) out += ":" + vrc_text(n);
  return out;
}

// Makes one entry for each row of the package combination, then adds tt and tl with the
// installation's current VRC if the rows did not bring them.
void build_list() {
  std::vector<std::string> list;
  bool tt = false, tl = false;
  // Held over the whole build: sql_combination and sql_current need it, and the enter and leave in
  // sql_derivation then only nest, so no commit comes between the queries.
  al_sql_enter();
  std::vector<std::vector<std::string>> rows;
  bool ok = vrc_queries.combination(al_package_comb(), &rows);
  for (const auto &row : rows) {
    std::string cpac = padded(row[0], 2), v = padded(row[1], 4), r = padded(row[2], 2), c = padded(row[3], 4);
    VrcNode *n = vrc_chain(vrc_package_entry(cpac.c_str()), v.c_str(), r.c_str(), c.c_str());
    list.push_back(chain_entry(cpac.c_str(), n));
    tt |= cpac == "tt", tl |= cpac == "tl";
  }
  if (!ok || !tt || !tl) {
    std::string v, r, c;
    if (vrc_queries.current(&v, &r, &c)) {
      v = padded(v, 4), r = padded(r, 2), c = padded(c, 4);
      for (const char *code : {"tt", "tl"}) {
        if ((code[1] == 't' && tt) || (code[1] == 'l' && tl)) continue;
        VrcNode *n = vrc_chain(vrc_package_entry(code), v.c_str(), r.c_str(), c.c_str());
        list.push_back(chain_entry(code, n));
      }
    }
  }
  al_sql_leave();
  built_list = std::move(list);
  // Set even when the list is empty; from then on package_vrc_text answers from this list only and
  // not from the user environment.
  have_built_list = true;
}

// Copies the chain out as plain values, the VRC itself first and its ancestors after it.
// chain_position relies on this order: a lower index is a nearer VRC.
std::vector<LabelVrc> service_chain(const char *package, const LabelVrc &vrc) {
  std::string v = padded(vrc.version, 4), r = padded(vrc.release, 2), c = padded(vrc.customer, 4);
  std::vector<LabelVrc> out;
  for (VrcNode *n = vrc_chain(vrc_package_entry(package), v.c_str(), r.c_str(), c.c_str()); n; n = n->parent)
    out.push_back({std::string(n->version, 4), std::string(n->release, 2), std::string(n->customer, 4)});
  return out;
}

// ---- label searches ---------------------------------------------------------------------------------------
struct Group {
  int height = 0, length = 0, width = 0;
  std::string text;
};
// The rules of one round, used by run_round: accept decides whether a usable group replaces the
// best so far, stop ends the round at a row, and skip passes over a row without weighing its
// group.
struct Round {
  int kind;  // 0 descending, 1 ascending
  bool (*accept)(const LabelBest &, const Group &);
  bool (*stop)(const LabelBest &, const LabelRow &);
  bool (*skip)(const LabelBest &, const LabelRow &);
};
bool never(const LabelBest &, const LabelRow &) { return false; }
// In the order of the bounds in label_search_by_size. The first takes the widest variant that
// fits; the second the shortest, the wider one at equal length; the third the lowest, the wider
// one at equal height; the fourth the first group with a width. In the second, after a best length
// of 12 a row of length 14 is skipped, and at height 3 it ends the round, since only longer ones
// follow.
const Round kRounds[4] = {
    {0, [](const LabelBest &b, const Group &g) { return b.width < g.width; }, never, never},
    {1, [](const LabelBest &b, const Group &g) { return g.length < b.length || b.width <= g.width; },
     [](const LabelBest &b, const LabelRow &r) { return r.lhgt == 3 && b.length < r.leng; },
     [](const LabelBest &b, const LabelRow &r) { return b.length < r.leng; }},
    {1, [](const LabelBest &b, const Group &g) { return g.height < b.height || b.width <= g.width; },
     [](const LabelBest &b, const LabelRow &r) { return b.height < r.lhgt; }, never},
    {1, [](const LabelBest &, const Group &) { return true; },
     [](const LabelBest &b, const LabelRow &) { return b.width != 0; }, never},
};

// The position of a row's VRC in the chain before `limit`, or -1.
int chain_position(const std::vector<LabelVrc> &chain, const LabelRow &row, int limit) {
  // limit is the position already found, so only a strictly nearer VRC can match. Both sides are
  // padded, so missing trailing blanks make no difference.
  for (int i = 0; i < limit && i < int(chain.size()); i++)
    if (padded(chain[size_t(i)].version, 4) == padded(row.vers, 4) && padded(chain[size_t(i)].release, 2) == padded(row.rele, 2) &&
        padded(chain[size_t(i)].customer, 4) == padded(row.cust, 4))
      return i;
  return -1;
}

int group_width(int height, int length, const std::string &text) {
  // A single line counts with its stored length, not its measured text; from height 2 on the width
  // comes from text_extent over at most length bytes.
  if (height == 1) return length;
  int32_t lines = 0, width = 0;
  int32_t n = int32_t(text.size()) < length ? int32_t(text.size()) : length;
  text_extent(text.data(), n, &lines, &width);
  return width;
}

// Expects rows of equal height and length to follow one another, as the order by of the range
// statements gives them. Such a run forms one group, from which one VRC's text is weighed.
void run_round(const Round &round, const std::vector<LabelVrc> &chain, LabelRows rows, LabelBest *best) {
  LabelRow row;
  if (!rows(&row)) return;
  for (;;) {
    Group g;
    g.height = row.lhgt, g.length = row.leng;
    // Shrinks with every match. With a chain of 3 and rows at positions 2 and then 0, limit goes
    // from 3 to 2 to 0, and the second row's text is the one kept.
    int limit = int(chain.size()), expi = 0;
    bool found = false, more = true;
    // The rows of the group: the nearest VRC of the chain wins.
    for (;;) {
      int i = chain_position(chain, row, limit);
      if (i >= 0) limit = i, g.text = row.desc, expi = row.expi, found = true;
      if (limit == 0) break;  // the own VRC: nothing nearer can come
      if (!(more = rows(&row))) break;
      // The row just read already belongs to the next group; it stays in row and is handled below,
      // not lost.
      if (row.lhgt != g.height || row.leng != g.length) break;
    }
    // The nearest VRC decides alone: if its expi is not 2 the group yields nothing, even when a
    // farther VRC has a row with 2.
    if (found && expi == 2) {
      g.text = label_text_clean(g.text);
      g.width = group_width(g.height, g.length, g.text);
      if (round.accept(*best, g)) best->text = g.text, best->height = g.height, best->length = g.length, best->width = g.width;
    }
    // Moves on to the first row of a group worth weighing. The rest of the current group has to be
    // passed here, because the loop above ends early once the own VRC is found.
    while (more) {
      if (round.stop(*best, row)) return;
      if ((row.lhgt == g.height && row.leng == g.length) || round.skip(*best, row)) {
        more = rows(&row);
        continue;
      }
      break;
    }
    if (!more) return;
  }
}

}  // namespace

VrcQueries vrc_queries = {sql_derivation, sql_combination, sql_current};

// In the select list the name before ':' is the column and the one after it the bind name given to
// prepare; in the where part ":cpac" and the others are inputs filled by bind_text.
const char *const kVrcDerivationText =
    "select tdep:tdep, tver:tver, trel:trel, tcus:tcus from ttadv111 where ttadv111._index1 = {:cpac, :vers, :rele, "
    ":cust} ";
const char *const kVrcCombinationText =
    "select cpac:cpac, vers:vers, rele:rele, cust:cust from ttaad121 where ttaad121.pacc = :pacc ";
const char *const kVrcCurrentText = "select vers:vers, rele:rele, cust:cust from ttadv002 as set with 1 rows ";
const char *const kLabelExactText =
    "select clan:clan, cpac:cpac, zc_cont:cont, clab:clab, lhgt:lhgt, leng:leng, vers:vers, rele:rele, cust:cust, "
    "ttadv140.desc:desc, expi:expi from ttadv140 where ttadv140._index4 = {:clan, :cpac, :cont, :clab} ";

// The bounds are pairs of height and length after the four key parts. The direction matters to
// kRounds: the first round expects descending rows, the others ascending ones.
std::string label_range_text(bool ascending) {
  return std::string(
             "select clan:clan, cpac:cpac, zc_cont:cont, clab:clab, lhgt:lhgt, leng:leng, vers:vers, rele:rele, "
             "cust:cust, ttadv140.desc:desc, expi:expi from ttadv140 where ttadv140._index4 inrange {:clan, :cpac, "
             ":cont, :clab, :minh, :minl} and {:clan, :cpac, :cont, :clab, :maxh, :maxl} order by ttadv140._index4 ") +
         (ascending ? "asc" : "desc");
}

bool vrc_derivation_query(const char *package, const char *version, const char *release, const char *customer,
                          VrcDerivation *out) {
  return vrc_queries.derivation(package, version, release, customer, out);
}

// Finds the entry by its two characters or creates an empty one, and makes it the most recently
// used. The entries are held by unique_ptr, so the pointer stays valid when the vector is
// reordered or grows.
VrcPackage *vrc_package_entry(const char *package) {
  for (size_t i = packages.size(); i-- > 0;)
    if (std::memcmp(packages[i]->code, package, 2) == 0) {
      std::rotate(packages.begin() + long(i), packages.begin() + long(i) + 1, packages.end());
      return packages.back().get();
    }
  auto p = std::make_unique<VrcPackage>();
  std::memcpy(p->code, package, 2);
  packages.push_back(std::move(p));
  return packages.back().get();
}

// Returns the held node or builds the chain from the derivation row, sharing ancestors the package
// already has. Without a row the result is a single node without a parent, which is kept too, so
// the query is not repeated.
VrcNode *vrc_chain(VrcPackage *p, const char *v, const char *r, const char *c) {
  for (size_t i = p->nodes.size(); i-- > 0;)
    if (same(p->nodes[i], v, r, c)) {
      VrcNode *n = p->nodes[i];
      p->nodes.erase(p->nodes.begin() + long(i));
      p->nodes.push_back(n);
      return n;
    }
  VrcDerivation d{};
  int k = 1;
  VrcNode *ancestor = nullptr;
  if (vrc_queries.derivation(p->code, v, r, c, &d)) {
    int tdep = d.tdep < 1 ? 1 : d.tdep > VRC_MAX_DEPTH ? VRC_MAX_DEPTH : d.tdep;  // the arrays hold 40
    k = tdep;
    // Searches for the nearest ancestor already held; only the nodes before it are new. With tdep
    // 4 and the entry at 2 held, k becomes 2 and the new nodes are 0 and 1.
    for (int j = 1; j < tdep; j++)
      if ((ancestor = held(p, d.tver[j], d.trel[j], d.tcus[j]))) {
        k = j;
        break;
      }
  }
  blocks.emplace_back(size_t(k));
  std::vector<VrcNode> &block = blocks.back();
  for (int j = 0; j < k; j++) {
    VrcNode &n = block[size_t(j)];
    // Node 0 takes the VRC asked for, not entry 0 of the row, so the next lookup with the same
    // values finds it.
    const char *vv = j ? d.tver[j] : v, *rr = j ? d.trel[j] : r, *cc = j ? d.tcus[j] : c;
    std::memcpy(n.version, vv, 4), std::memcpy(n.release, rr, 2), std::memcpy(n.customer, cc, 4);
    n.parent = j + 1 < k ? &block[size_t(j + 1)] : ancestor;
    // The number of nodes from here to the chain's end. With k 2 and an ancestor of depth 2, node
    // 1 gets 3 and node 0 gets 4.
    n.depth = uint8_t(k - j + (ancestor ? ancestor->depth : 0));
  }
  // Farthest ancestor first, so the VRC asked for ends up as the most recently used.
  for (int j = k - 1; j >= 0; j--) p->nodes.push_back(&block[size_t(j)]);
  return &block[0];
}

std::string vrc_text(const VrcNode *n) {
  std::string s = std::string(n->version, 4) + std::string(n->release, 2) + std::string(n->customer, 4);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

const char *package_vrc_text(const char *package) {
  if (!list_built) {
    // Set before the build, so the list is tried once only, whether or not a package combination
    // was given.
    list_built = true;
    if (al_package_comb_given()) build_list();
  }
  if (have_built_list) {
    // Compares only the two package characters and skips the ':' after them. The result points
    // into built_list and holds until vrc_reset.
    for (const std::string &e : built_list)
      if (e.size() >= 3 && std::memcmp(e.data(), package, 2) == 0) return e.c_str() + 3;
    return nullptr;
  }
  const AlUserEnv &env = al_user_env();
  for (int i = 0; i < env.n_vrc_path && env.vrc_path; i++) {
    const char *e = env.vrc_path[i];
    if (e && std::strlen(e) >= 3 && std::memcmp(e, package, 2) == 0) return e + 3;
  }
  return nullptr;
}

// Node and package pointers handed out earlier, and texts taken from the built list, are invalid
// afterwards. The statement handles are zeroed together with the session, because they were parsed
// on it; the next query starts a new session and parses again.
void vrc_reset() {
  packages.clear();
  blocks.clear();
  list_built = have_built_list = false;
  built_list.clear();
  for (Statement *s : {&derivation_stmt, &combination_stmt, &current_stmt, &exact_stmt, &range_stmt[0], &range_stmt[1]})
    *s = Statement{};
  session = 0;
}

std::string label_text_clean(const std::string &text) {
  std::string out;
  // Reads from left to right, pairs first: "a%%b%c" becomes "a%b", a line feed and "c", and "%%%"
  // gives one '%' and a line feed.
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] != '%') {
      out += text[i];
    } else if (i + 1 < text.size() && text[i + 1] == '%') {
      out += '%';
      i++;
    } else {
      out += '\n';
    }
  }
  while (!out.empty() && out.back() == ' ') out.pop_back();
  return out;
}

bool label_search_by_size(const std::vector<LabelVrc> &chain, int H, int L, int flags,
                          const std::function<LabelRows(int, int, int, int, int)> &rows, LabelBest *best) {
  // Round 0 covers sizes up to H and L, the next ones longer, higher, and both, up to height 3 and
  // length 70. For H 1 and L 10 that is lengths 1 to 10, then 11 to 70, then heights 2 to 3 with
  // each of these length ranges.
  struct Bounds {
    int minh, minl, maxh, maxl, best_h, best_l;
  } const bounds[4] = {{1, 1, H, L, 0, 0}, {1, L + 1, H, 70, 0, 70}, {H + 1, 1, 3, L, 3, 0}, {H + 1, L + 1, 3, 70, 3, 70}};
  bool longer = flags & LABEL_LONGER, higher = flags & LABEL_HIGHER;
  for (int k = 0; k < 4; k++) {
    if ((k == 1 && !longer) || (k == 2 && !higher) || (k == 3 && !(longer && higher))) continue;
    const Bounds &b = bounds[k];
    *best = LabelBest{};
    // The largest size of the round serves as the start value, so the first usable group passes
    // accept and no row is skipped or stops the round before a best exists.
    best->height = b.best_h, best->length = b.best_l;
    run_round(kRounds[k], chain, rows(kRounds[k].kind, b.minh, b.minl, b.maxh, b.maxl), best);
    // A width other than 0 is the sign that a variant was taken; the first round with one wins and
    // the later ones are not queried.
    if (best->width != 0) return true;
  }
  return false;
}

bool label_search_exact(const std::vector<LabelVrc> &chain, int H, int L, int flags, LabelRows rows, LabelBest *best) {
  LabelRow row, chosen;
  int limit = int(chain.size());
  bool found = false;
  // limit is tested first, so no further row is fetched once the own VRC is found, and none at all
  // for an empty chain.
  while (limit > 0 && rows(&row)) {
    int i = chain_position(chain, row, limit);
    if (i >= 0) limit = i, chosen = row, found = true;
  }
  // As in the search by size, the nearest VRC's row decides. If it is not usable or is too large
  // for the flags, the search fails without falling back to a farther VRC.
  if (!found || chosen.expi != 2) return false;
  if (chosen.leng > L && !(flags & LABEL_LONGER)) return false;
  if (chosen.lhgt > H && !(flags & LABEL_HIGHER)) return false;
  best->text = label_text_clean(chosen.desc);
  best->height = chosen.lhgt, best->length = chosen.leng;
  best->width = group_width(chosen.lhgt, chosen.leng, best->text);
  return true;
}

void label_store(LabelRequest &r, int i, const LabelBest &best) {
  // The texts of the request lie one after another, each out_length bytes wide and without a
  // terminating zero.
  char *out = r.texts + size_t(i) * size_t(r.out_length);
  int32_t n = int32_t(best.text.size()) < r.out_length ? int32_t(best.text.size()) : r.out_length;
  // Bits 3 and 4 of the flags: 0 stores the whole text padded with blanks, 1 to 3 stores only that
  // line of it. A flag value of 16 gives 2.
  int m = (r.label_flags ? r.label_flags[i] >> 3 : 0) & 3;
  if (m == 0) {
    if (n > 0) std::memcpy(out, best.text.data(), size_t(n));
    if (r.out_length > n) std::memset(out + n, ' ', size_t(r.out_length - n));
    if (r.heights) r.heights[i] = best.height;
    if (r.lengths) r.lengths[i] = best.length;
  } else {
    int32_t width = 0;
    text_line_extract(best.text.data(), n, m, out, r.out_length, best.height, &width);
    // A single extracted line is reported with height 1 and its own width, not with the size of
    // the variant.
    if (r.heights) r.heights[i] = 1;
    if (r.lengths) r.lengths[i] = width;
  }
  if ((vsh_debug_flags & DBG_LTS) && n > 0 && r.out_length > 0 && static_cast<unsigned char>(out[0]) != 0x9B) out[0] = 'B';
}

bool db_label(const LabelRequest &request, const std::vector<LabelVrc> &chain, int i, const char *code, int context) {
  LabelRequest &r = const_cast<LabelRequest &>(request);  // the outputs of entry i
  al_sql_enter();
  bool found = false;
  if (label_statements_prepare()) {
    // Without arrays in the request the wanted size is height 1 and length 0.
    int H = r.req_heights ? r.req_heights[i] : 1, L = r.req_lengths ? r.req_lengths[i] : 0;
    int flags = r.label_flags ? r.label_flags[i] : 0;
    LabelBest best;
    // Only these two contexts choose among sizes; the others take the row found by key and check
    // its size afterwards.
    if (context == 1 || context == 10) {
      bool executed[2] = {false, false};
      // Called once for each round that is run. Rounds 1 to 3 share the ascending statement, so
      // its previous execution has to be ended before new bounds are bound.
      auto rows = [&](int kind, int minh, int minl, int maxh, int maxl) -> LabelRows {
        SqlClassicId h = range_stmt[kind].handle;
        if (executed[kind]) sql_break(h);  // the previous round's rows
        executed[kind] = true;
        bool ok = bind_key(h, r, code, context) && bind_long(h, "minh", minh) && bind_long(h, "minl", minl) &&
                  bind_long(h, "maxh", maxh) && bind_long(h, "maxl", maxl) && sql_exec(h, 0) == 0;
        // A failed binding or execution looks like a round without rows, so the search goes on
        // with the next round.
        if (!ok) return [](LabelRow *) { return false; };
        return fetch_rows(h);
      };
      found = label_search_by_size(chain, H, L, flags, rows, &best);
      // Ends what is still open before al_sql_leave commits; a statement that no round used is
      // left alone.
      for (int k = 0; k < 2; k++)
        if (executed[k]) sql_break(range_stmt[k].handle);
    } else {
      SqlClassicId h = exact_stmt.handle;
      bool ok = bind_key(h, r, code, context) && sql_exec(h, 0) == 0;
      found = ok && label_search_exact(chain, H, L, flags, fetch_rows(h), &best);
      sql_break(h);
    }
    if (found) label_store(r, i, best);
  }
  al_sql_leave();
  return found;
}

// Until this has run, label_services does not lead to the functions here; a later call simply sets
// the same three pointers again.
void label_db_install() {
  label_services.package_vrc_text = package_vrc_text;
  label_services.vrc_chain = service_chain;
  label_services.db_label = db_label;
}
