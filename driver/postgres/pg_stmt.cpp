// The PostgreSQL layer's SQL-cursor slots: a statement prepared on the session's connection
// (PQprepare, its parameters typed by the columns), executed with binary parameters and binary
// results (PQexecPrepared; numbers in network order, text and bytes as they are), its rows
// fetched from the result, the changes counted (PQcmdTuples). An insert meeting a key that exists
// does nothing and answers "Duplicate value", so the transaction goes on; a locking select and
// every change run under a savepoint, so that a lock timeout ("Record is locked") can be retried;
// the savepoint and its release travel with the statement (one round trip unless it fails).
// A walk in the order of an index (a read kept open across the reads of one request) asks its
// rows in batches: the statement carries a LIMIT, and a batch used up runs it again from the key
// of the batch's last row, each time asking more rows. Each batch size is a statement of its own
// with the limit written in its text: the server then keeps one plan for all its executions,
// where a limit as a parameter has it plan each execution anew.
#include <arpa/inet.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "driver/dbms.h"
#include "driver/postgres/pg_int.h"

namespace {

struct Prepared : dbms_statement_state {
  PGconn *conn = nullptr;
  std::string name;
  PGresult *result = nullptr;
  int row = 0;
  // A select over a select description: its server-side cursor, declared at each execute inside
  // the session's transaction (number `declared_in` of the session's count), fetched an array at
  // a time.
  PgSession *session = nullptr;
  std::vector<Oid> types;
  std::string cursor;
  bool declared = false;
  uint64_t declared_in = 0;
  // The rows the cursor's last FETCH asked for (0 before the first of an execution) and whether
  // it gave fewer (the end); its block is `result`, served an array at a time from `row`.
  int32_t block = 0;
  bool ended = false;
  // A long read's next block, asked while the rows of the last are served.
  PgAhead ahead;
  // A walk: the rows its last execution asked for (0: not a walk), and for each bind of the
  // condition the select item of its column, whose value in the batch's last row starts the next.
  int32_t batch = 0;
  std::vector<int> condition_items;
  // A walk's text without its limit, and the batch sizes whose statements are prepared.
  std::string walk_text;
  std::vector<int32_t> walk_batches;
};

// The most rows a cursor's block holds when it grows (see fetch_rows), and the columns whose
// types an array's decoding looks up once.
constexpr int32_t kCursorMostBlock = 1000;
constexpr int kTypesKept = 64;

// The rows of a walk's first batch, and the most one asks for.
constexpr int32_t kWalkFirstBatch = 16;
constexpr int32_t kWalkMostBatch = 1024;

Prepared *prepared(dbs_statement *st) { return static_cast<Prepared *>(st->dbms); }

// The walk's statement of a batch size: the first batch's is the statement's own.
std::string batch_name(const Prepared *p, int32_t batch) {
  return batch == kWalkFirstBatch ? p->name : p->name + "_" + std::to_string(batch);
}

void drop_result(Prepared *p) {
  PQclear(p->result);
  p->result = nullptr;
  p->row = 0;
}

// One parameter in its binary form.
int encode(const dbs_bind &b, std::string *out) {
  const dbs_column *c = b.column;
  if (!b.value) return dbms_refuse(DBS_E_ILLEGAL_STATE, "PostgreSQL bind", "\nBind of column %s has no value", c->name);
  switch (c->DbTp) {
    case PG_INT2: {
      int64_t n = dbms_get_integer(c, b.value);
      uint16_t v = htons(uint16_t(int16_t(n)));
      out->assign(reinterpret_cast<const char *>(&v), 2);
      return 0;
    }
    case PG_INT4: {
      uint32_t v = htonl(uint32_t(int32_t(dbms_get_integer(c, b.value))));
      out->assign(reinterpret_cast<const char *>(&v), 4);
      return 0;
    }
    case PG_FLOAT4: {
      auto f = float(dbms_get_real(c, b.value));
      uint32_t bits;
      std::memcpy(&bits, &f, 4);
      bits = htonl(bits);
      out->assign(reinterpret_cast<const char *>(&bits), 4);
      return 0;
    }
    case PG_FLOAT8: {
      double d = dbms_get_real(c, b.value);
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      uint32_t high = htonl(uint32_t(bits >> 32)), low = htonl(uint32_t(bits));
      out->assign(reinterpret_cast<const char *>(&high), 4);
      out->append(reinterpret_cast<const char *>(&low), 4);
      return 0;
    }
    default:
      out->assign(reinterpret_cast<const char *>(b.value), size_t(c->size));
      return 0;
  }
}

// A bind of a statement over a condition tree: int8, float8, or text (bpchar when compared with or
// assigned to a text column, so that blanks at the end do not count), in binary form.
Oid query_type(const dbs_query &query, const qdb_bind &b) {
  switch (query.bind_kind(b)) {
    case qdb_value::Integer: return 20;
    case qdb_value::Real: return 701;
    default: return b.column && dbms_is_text(b.column) && !(b.flags & QDB_BIND_PATTERN) ? 1042 : 25;
  }
}
void encode_query(const dbs_query &query, const qdb_bind &b, std::string *out, bool *null) {
  qdb_value v = query.bind_value(b);
  *null = v.kind == qdb_value::Null;
  uint64_t bits = 0;
  switch (v.kind) {
    case qdb_value::Integer: bits = uint64_t(v.integer); break;
    case qdb_value::Real: std::memcpy(&bits, &v.real, 8); break;
    case qdb_value::Text: *out = v.text; return;
    default: out->clear(); return;
  }
  uint32_t high = htonl(uint32_t(bits >> 32)), low = htonl(uint32_t(bits));
  out->assign(reinterpret_cast<const char *>(&high), 4);
  out->append(reinterpret_cast<const char *>(&low), 4);
}

// One result value into its column.
int decode(const dbs_bind &out, const char *data, int length, bool null, Oid type) {
  const dbs_column *c = out.column;
  uint8_t *v = out.value;
  if (null) {
    if (dbms_is_integer(c)) return dbms_put_integer(c, v, 0);
    if (dbms_is_real(c)) {
      dbms_put_real(c, v, 0);
      return 0;
    }
    return dbms_put_bytes(c, v, nullptr, 0);
  }
  auto bad = [&] {
    return dbms_refuse(DBS_E_CORRUPT_DD, "PostgreSQL fetch", "\nColumn %s: a value of type %u and %d bytes", c->name,
                       unsigned(type), length);
  };
  switch (type) {
    case PG_INT2: {
      if (length != 2) return bad();
      uint16_t n;
      std::memcpy(&n, data, 2);
      return dbms_put_integer(c, v, int16_t(ntohs(n)));
    }
    case PG_INT4: {
      if (length != 4) return bad();
      uint32_t n;
      std::memcpy(&n, data, 4);
      return dbms_put_integer(c, v, int32_t(ntohl(n)));
    }
    case PG_FLOAT4: {
      if (length != 4) return bad();
      uint32_t bits;
      std::memcpy(&bits, data, 4);
      bits = ntohl(bits);
      float f;
      std::memcpy(&f, &bits, 4);
      dbms_put_real(c, v, f);
      return 0;
    }
    case PG_FLOAT8: {
      if (length != 8) return bad();
      uint32_t high, low;
      std::memcpy(&high, data, 4);
      std::memcpy(&low, data + 4, 4);
      uint64_t bits = uint64_t(ntohl(high)) << 32 | ntohl(low);
      double d;
      std::memcpy(&d, &bits, 8);
      dbms_put_real(c, v, d);
      return 0;
    }
    default:
      return dbms_put_bytes(c, v, data, size_t(length));
  }
}

// One value of a select over a select description into its fetch column.
int decode_fetched(qdb_fetch *f, size_t i, int row, const char *data, int length, bool null, Oid type) {
  if (null) {
    f->put_null(i, row);
    return 0;
  }
  auto bad = [&] {
    return dbms_refuse(DBS_E_CORRUPT_DD, "PostgreSQL fetch", "\nSelect item %d: a value of type %u and %d bytes",
                       int(i + 1), unsigned(type), length);
  };
  uint32_t high = 0, low = 0;
  switch (type) {
    case PG_INT2:
    case PG_INT4:
    case PG_INT8: {
      if (length != 2 && length != 4 && length != 8) return bad();
      int64_t n = 0;
      if (length == 2) {
        uint16_t v;
        std::memcpy(&v, data, 2);
        n = int16_t(ntohs(v));
      } else if (length == 4) {
        std::memcpy(&low, data, 4);
        n = int32_t(ntohl(low));
      } else {
        std::memcpy(&high, data, 4);
        std::memcpy(&low, data + 4, 4);
        n = int64_t(uint64_t(ntohl(high)) << 32 | ntohl(low));
      }
      return f->put_integer(i, row, n);
    }
    case PG_FLOAT4: {
      if (length != 4) return bad();
      std::memcpy(&low, data, 4);
      low = ntohl(low);
      float v;
      std::memcpy(&v, &low, 4);
      return f->put_real(i, row, v);
    }
    case PG_FLOAT8: {
      if (length != 8) return bad();
      std::memcpy(&high, data, 4);
      std::memcpy(&low, data + 4, 4);
      uint64_t bits = uint64_t(ntohl(high)) << 32 | ntohl(low);
      double v;
      std::memcpy(&v, &bits, 8);
      return f->put_real(i, row, v);
    }
    default:
      return f->put_bytes(i, row, data, size_t(length));
  }
}

bool is_select_cursor(const dbs_statement *st) { return st->query && st->query->fetch(); }

// Closes the cursor of the last execute while the transaction it was declared in runs.
void close_declared(Prepared *p) {
  p->ahead.drop(p->conn);
  if (!p->declared) return;
  p->declared = false;
  if (p->session && p->session->transactions == p->declared_in && PQtransactionStatus(p->conn) == PQTRANS_INTRANS) {
    std::string sql = "CLOSE \"" + p->cursor + "\"";
    PQclear(PQexec(p->conn, sql.c_str()));
  }
}

int open(int kind, dbs_statement *st) {
  PGconn *conn = pg_session_conn(dbs_stmt_session(st));
  if (!conn) return -1;
  auto *p = new (std::nothrow) Prepared;
  if (!p) return dbms_refuse(DBS_E_MEMORY, "PostgreSQL statement", "\nNo memory for a statement");
  static unsigned long serial = 0;
  p->conn = conn;
  p->name = "ntv_stmt_" + std::to_string(++serial);
  std::string text = st->text;
  if (kind == DBS_STMT_INSERT) text += " ON CONFLICT DO NOTHING";
  std::vector<Oid> types;
  if (st->query)
    for (const qdb_bind &b : st->query->query_binds()) types.push_back(query_type(*st->query, b));
  for (const std::vector<dbs_bind> *list : {&st->values, &st->condition})
    for (const dbs_bind &b : *list) types.push_back(Oid(b.column->DbTp));
  // A walk goes on from the key of the last row it gave: its condition's columns among its
  // select items. Without them it is a plain select of the whole range.
  if (kind == DBS_STMT_SELECT && (st->options & DBS_SO_WALK) && !st->query && st->values.empty()) {
    for (const dbs_bind &b : st->condition) {
      int item = -1;
      for (size_t i = 0; i < st->output.size() && item < 0; ++i)
        if (st->output[i].column == b.column) item = int(i);
      p->condition_items.push_back(item);
    }
    bool all = true;
    for (int item : p->condition_items) all = all && item >= 0;
    if (all) {
      p->walk_text = text;
      text += " LIMIT " + std::to_string(kWalkFirstBatch);
      p->walk_batches.push_back(kWalkFirstBatch);
      p->types = types;
    } else {
      p->condition_items.clear();
    }
  }
  // The select of a cursor is prepared too, so that what the engine refuses in it (a lock clause
  // beside grouping, an unknown name) fails the open.
  PGresult *r = PQprepare(conn, p->name.c_str(), text.c_str(), int(types.size()), types.data());
  if (PQresultStatus(r) != PGRES_COMMAND_OK) {
    pg_fail(conn, r, "PostgreSQL prepare", text.c_str());
    delete p;
    return -1;
  }
  PQclear(r);
  if (is_select_cursor(st)) {
    static unsigned long cursors = 0;
    p->session = pg_session_state(dbs_stmt_session(st));
    p->types = types;
    p->cursor = "ntv_cur_" + std::to_string(++cursors);
  }
  st->dbms = p;
  return 0;
}

struct Run {
  dbs_statement *st;
  Prepared *p;
  std::vector<std::string> *values;
  std::vector<bool> *nulls;
  bool guarded = false;  // a statement run under a savepoint (pg_guarded_prepared)
  const char *name = nullptr;  // the prepared statement run (null: the statement's own)
};

int run(void *context) {
  auto *run = static_cast<Run *>(context);
  pg_settle(run->p->conn);
  std::vector<const char *> values;
  std::vector<int> lengths, formats;
  for (size_t i = 0; i < run->values->size(); ++i) {
    const std::string &v = (*run->values)[i];
    values.push_back((*run->nulls)[i] ? nullptr : v.data());
    lengths.push_back(int(v.size()));
    formats.push_back(1);
  }
  if (is_select_cursor(run->st)) {
    Prepared *p = run->p;
    std::string sql = "DECLARE \"" + p->cursor + "\" NO SCROLL CURSOR FOR " + run->st->text;
    PGresult *r = PQexecParams(p->conn, sql.c_str(), int(values.size()), p->types.data(), values.data(),
                               lengths.data(), formats.data(), 1);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) return pg_fail(p->conn, r, "PostgreSQL statement", sql.c_str());
    PQclear(r);
    p->declared = true;
    p->declared_in = p->session ? p->session->transactions : 0;
    return 0;
  }
  PGresult *r = nullptr;
  const char *name = run->name ? run->name : run->p->name.c_str();
  if (run->guarded) {
    r = pg_guarded_prepared(run->p->conn, name, int(values.size()), values.data(), lengths.data(),
                            formats.data(), "PostgreSQL statement", run->st->text.c_str());
    if (!r) return -1;
  } else {
    r = PQexecPrepared(run->p->conn, name, int(values.size()), values.data(), lengths.data(), formats.data(), 1);
    ExecStatusType status = PQresultStatus(r);
    if (status != PGRES_TUPLES_OK && status != PGRES_COMMAND_OK)
      return pg_fail(run->p->conn, r, "PostgreSQL statement", run->st->text.c_str());
  }
  if (run->st->kind == DBS_STMT_SELECT) {
    run->p->result = r;
    return 0;
  }
  run->st->rows_affected = std::strtoll(PQcmdTuples(r), nullptr, 10);
  PQclear(r);
  return 0;
}

// A walk's batch used up: when it held as many rows as it asked for, the statement runs again
// from the key of its last row and asks for more. 1 with the next batch (perhaps empty), 0 at
// the walk's end, -1 on a failure.
int next_batch(dbs_statement *st, Prepared *p) {
  int last = PQntuples(p->result) - 1;
  if (last + 1 < p->batch) return 0;
  std::vector<std::string> values;
  std::vector<bool> nulls;
  for (int item : p->condition_items) {
    nulls.push_back(PQgetisnull(p->result, last, item));
    values.emplace_back(PQgetvalue(p->result, last, item), size_t(PQgetlength(p->result, last, item)));
  }
  int32_t batch = p->batch * 4 < kWalkMostBatch ? p->batch * 4 : kWalkMostBatch;
  drop_result(p);
  pg_settle(p->conn);
  std::string name = batch_name(p, batch);
  if (std::find(p->walk_batches.begin(), p->walk_batches.end(), batch) == p->walk_batches.end()) {
    std::string text = p->walk_text + " LIMIT " + std::to_string(batch);
    PGresult *r = PQprepare(p->conn, name.c_str(), text.c_str(), int(p->types.size()), p->types.data());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) return pg_fail(p->conn, r, "PostgreSQL prepare", text.c_str());
    PQclear(r);
    p->walk_batches.push_back(batch);
  }
  Run context{st, p, &values, &nulls};
  context.name = name.c_str();
  if (run(&context) < 0) return -1;
  p->batch = batch;
  return 1;
}

int exec(dbs_statement *st, int *) {
  Prepared *p = prepared(st);
  drop_result(p);
  close_declared(p);
  std::vector<std::string> values;
  std::vector<bool> nulls;
  if (st->query)
    for (const qdb_bind &b : st->query->query_binds()) {
      values.emplace_back();
      bool null = false;
      encode_query(*st->query, b, &values.back(), &null);
      nulls.push_back(null);
    }
  for (const std::vector<dbs_bind> *list : {&st->values, &st->condition})
    for (const dbs_bind &b : *list) {
      values.emplace_back();
      if (encode(b, &values.back()) < 0) return -1;
    }
  nulls.resize(values.size(), false);
  p->block = 0;
  p->ended = false;
  p->batch = p->condition_items.empty() ? 0 : kWalkFirstBatch;
  Run context{st, p, &values, &nulls};
  // A cursor's DECLARE runs under a savepoint of its own; any other statement sends the savepoint
  // with it.
  bool guarded = st->kind != DBS_STMT_SELECT || (st->options & (DBS_SO_LOCK | DBS_SO_SHARED));
  context.guarded = guarded && !is_select_cursor(st);
  int rc = guarded && !context.guarded ? pg_guarded(p->conn, run, &context) : run(&context);
  if (rc < 0) {
    drop_result(p);
    return -1;
  }
  if (st->kind == DBS_STMT_INSERT && st->rows_affected == 0) {
    dbs_errno = 100;  // "Duplicate value": the key (or another unique index) exists
    return -1;
  }
  return 0;
}

struct Fetch {
  Prepared *p;
  qdb_fetch *f;
  dbs_statement *st;
};

std::string fetch_text(const Prepared *p, int32_t block) {
  return "FETCH FORWARD " + std::to_string(block) + " FROM \"" + p->cursor + "\"";
}

// A FETCH's answer of p->block rows asked as p->result (a failure reported).
int take_block(Fetch *x, PGresult *r) {
  Prepared *p = x->p;
  if (PQresultStatus(r) != PGRES_TUPLES_OK) return pg_fail(p->conn, r, "PostgreSQL fetch", x->st->text.c_str());
  int columns = PQnfields(r);
  if (columns != int(x->f->columns.size())) {
    PQclear(r);
    return dbms_refuse(DBS_E_CORRUPT_DD, "PostgreSQL fetch", "\n%d columns fetched for %d select items", columns,
                       int(x->f->columns.size()));
  }
  p->result = r;
  p->row = 0;
  p->ended = PQntuples(r) < p->block;
  return 0;
}

// The cursor's next block of p->block rows into p->result.
int fetch_step(void *context) {
  auto *x = static_cast<Fetch *>(context);
  Prepared *p = x->p;
  pg_settle(p->conn);
  std::string sql = fetch_text(p, p->block);
  return take_block(x, PQexecParams(p->conn, sql.c_str(), 0, nullptr, nullptr, nullptr, nullptr, 1));
}

// The same under a savepoint sent with it and its release in one pipeline (bare outside a
// transaction), so that a block that fails, such as one a driver running as a child reads before
// the program asks for it, leaves the transaction to the program.
int fetch_in_pipeline(Fetch *x) {
  Prepared *p = x->p;
  bool sent = false;
  if (!pg_guarded_send(p->conn, fetch_text(p, p->block).c_str(), &sent)) return fetch_step(x);
  PGresult *r = pg_guarded_result(p->conn, pg_guarded_take(p->conn, sent), "PostgreSQL fetch", x->st->text.c_str());
  return r ? take_block(x, r) : -1;
}

// An array of rows of a select over a select description from its cursor. The cursor is read in
// blocks (FETCH n), each served an array at a time: a block is the array, or, for a read with the
// layer's own array size that locks nothing, twice the last block up to the most arrays in
// kCursorMostBlock rows, so that a long result takes few FETCHes while the rows held at once stay
// bounded, never the whole result. A locking read fetches (and so locks) an array at a time.
// Past its first block such a read asks its next block as soon as it has one, so that the server
// makes those rows while these are served; the rows held are then at most two blocks.
int fetch_rows(Prepared *p, dbs_statement *st, qdb_fetch *f) {
  f->rows = 0;
  if (!p->declared || !p->session || p->session->transactions != p->declared_in)
    return dbms_refuse(DBS_E_ILLEGAL_STATE, "PostgreSQL fetch",
                       "\nCursor of a select fetched after the transaction it ran in ended");
  if (!p->result || p->row >= PQntuples(p->result)) {
    drop_result(p);
    if (p->ended) {
      dbs_errno = 110;  // "End of file reached"
      return -1;
    }
    bool locks = st->options & (DBS_SO_LOCK | DBS_SO_SHARED);
    int32_t array = f->array_size > 0 ? f->array_size : 1;
    bool grows = !locks && array == dbs_server->caps.array_size_default && array < kCursorMostBlock;
    int32_t most = grows ? kCursorMostBlock / array * array : array;
    Fetch context{p, f, st};
    pg_settle(p->conn);  // this cursor's block asked ahead, or another's command
    int rc = 0;
    if (p->ahead.taken) {
      p->block = p->ahead.rows;
      PGresult *r = p->ahead.result(p->conn, "PostgreSQL fetch", st->text.c_str());
      rc = r ? take_block(&context, r) : -1;
    } else {
      p->block = p->block == 0 ? array : p->block * 2 < most ? p->block * 2 : most;
      rc = locks ? pg_guarded(p->conn, fetch_step, &context) : fetch_in_pipeline(&context);
    }
    if (rc < 0) {
      drop_result(p);
      return -1;
    }
    if (grows && !p->ended && p->block > array) {
      int32_t next = p->block * 2 < most ? p->block * 2 : most;
      p->ahead.send(p->conn, fetch_text(p, next), next);
    }
  }
  PGresult *r = p->result;
  int columns = PQnfields(r), rows = PQntuples(r) - p->row;
  if (rows > f->array_size) rows = f->array_size;
  Oid types[kTypesKept];
  for (int c = 0; c < columns && c < kTypesKept; ++c) types[c] = PQftype(r, c);
  for (int i = 0; i < rows; ++i, ++p->row) {
    for (int c = 0; c < columns; ++c)
      if (decode_fetched(f, size_t(c), i, PQgetvalue(r, p->row, c), PQgetlength(r, p->row, c),
                         PQgetisnull(r, p->row, c), c < kTypesKept ? types[c] : PQftype(r, c)) < 0)
        return -1;
    f->rows = i + 1;
  }
  if (f->rows == 0) {
    dbs_errno = 110;  // "End of file reached"
    return -1;
  }
  return 0;
}

int fetch(dbs_statement *st) {
  Prepared *p = prepared(st);
  if (qdb_fetch *f = st->query ? st->query->fetch() : nullptr) return fetch_rows(p, st, f);
  if (p->batch && p->result && p->row >= PQntuples(p->result) && next_batch(st, p) < 0) return -1;
  if (!p->result || p->row >= PQntuples(p->result)) {
    dbs_errno = 110;  // "End of file reached"
    return -1;
  }
  int row = p->row++;
  if (st->skipping) return 0;
  for (size_t i = 0; i < st->output.size(); i++) {
    int column = int(i);
    if (decode(st->output[i], PQgetvalue(p->result, row, column), PQgetlength(p->result, row, column),
               PQgetisnull(p->result, row, column), PQftype(p->result, column)) < 0)
      return -1;
  }
  return 0;
}

int break_cursor(dbs_statement *st) {
  drop_result(prepared(st));
  close_declared(prepared(st));
  return 0;
}

int close(dbs_statement *st) {
  Prepared *p = prepared(st);
  if (!p) return 0;
  drop_result(p);
  close_declared(p);
  pg_settle(p->conn);
  // A statement that cannot be given back now (an aborted transaction) goes with its connection.
  if (PQtransactionStatus(p->conn) != PQTRANS_INERROR) {
    std::string sql = "DEALLOCATE \"" + p->name + "\"";
    PQclear(PQexec(p->conn, sql.c_str()));
    for (int32_t batch : p->walk_batches)
      if (batch != kWalkFirstBatch) {
        sql = "DEALLOCATE \"" + batch_name(p, batch) + "\"";
        PQclear(PQexec(p->conn, sql.c_str()));
      }
  }
  delete p;
  st->dbms = nullptr;
  return 0;
}

}  // namespace

void pg_stmt_install(dbms_operations *server) {
  server->slots.open_sql_cursor = open;
  server->slots.exec_sql_cursor = exec;
  server->slots.fetch_sql_cursor = fetch;
  server->slots.break_sql_cursor = break_cursor;
  server->slots.close_sql_cursor = close;
}
