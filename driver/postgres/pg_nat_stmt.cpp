// The PostgreSQL statement of the native road: the printed text prepared on the session's
// connection (PQprepare, the parameters' types inferred by the server), run at each execution as
// a server-side cursor inside the session's transaction with the parameters in binary form (text
// as text, so that the server types it by what it meets), its rows fetched in binary a block at a
// time, so that memory stays bounded for any result; past the first block the next is asked as
// soon as a block comes, so that the server makes it while these rows are served.
#include <arpa/inet.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "driver/native/sql_rs_nat_stmt.h"
#include "driver/postgres/pg_int.h"

namespace {

// Rows per FETCH: the first block of an execution, then twice the last up to the most, so that a
// long result takes few FETCHes (each a savepoint's three round trips) and memory stays bounded.
constexpr int kFirstBlock = 100, kMostBlock = 1000;
enum : Oid { PG_NUMERIC = 1700, PG_BOOL = 16, PG_TEXT = 25, PG_VARCHAR = 1043 };

uint32_t Net32(const char *b) {
  uint32_t v;
  std::memcpy(&v, b, 4);
  return ntohl(v);
}

class PgNatStmt : public SQLRSNatStmt {
 public:
  PgNatStmt(PGconn *conn, PgSession *session) : conn_(conn), session_(session) {
    static unsigned long serial = 0;
    ++serial;
    name_ = "ntv_nat_" + std::to_string(serial);
    cursor_ = "ntv_natcur_" + std::to_string(serial);
  }
  ~PgNatStmt() override {
    CloseCursor();
    if (prepared_ && PQtransactionStatus(conn_) != PQTRANS_INERROR) Exec("DEALLOCATE \"" + name_ + "\"");
    PQclear(block_);
  }

  void Prepare(const char *text) override {
    CloseCursor();
    if (prepared_) Exec("DEALLOCATE \"" + name_ + "\"");
    prepared_ = false;
    text_ = text;
    // Preparing checks the text once, so that what the engine refuses fails here.
    pg_settle(conn_);
    PGresult *r = PQprepare(conn_, name_.c_str(), text, 0, nullptr);
    if (PQresultStatus(r) != PGRES_COMMAND_OK) Fail(r, "PostgreSQL prepare");
    PQclear(r);
    prepared_ = true;
  }

  void BindParameters(const std::vector<SQLParameter *> &parameters) override { parameters_ = parameters; }

  void BindColumns(const std::vector<ColumnDescriptor> &columns, const std::vector<SQLValueStore *> &stores) override {
    columns_ = &columns;
    stores_ = &stores;
  }

  void Execute() override {
    CloseCursor();
    std::vector<std::string> bytes(parameters_.size());
    std::vector<const char *> values;
    std::vector<int> lengths, formats;
    std::vector<Oid> types;
    for (size_t i = 0; i < parameters_.size(); ++i) {
      const SQLValueStore &v = *parameters_[i]->GetValueStore();
      Oid type = 0;
      int format = 1;
      Encode(v, &bytes[i], &type, &format);
      values.push_back(v.IsNull() ? nullptr : bytes[i].data());
      lengths.push_back(int(bytes[i].size()));
      formats.push_back(format);
      types.push_back(type);
    }
    Call call{this, "DECLARE \"" + cursor_ + "\" NO SCROLL CURSOR FOR " + text_, int(values.size()), types.data(),
              values.data(), lengths.data(), formats.data(), PGRES_COMMAND_OK, "PostgreSQL statement"};
    PQclear(Guarded(call));
    declared_ = true;
    declared_in_ = session_ ? session_->transactions : 0;
    row_ = 0;
    ended_ = false;
    block_rows_ = 0;
  }

  int32_t Fetch() override {
    if (!declared_) return 0;
    if (!block_ || row_ >= PQntuples(block_)) {
      if (ended_) return 0;
      if (session_ && session_->transactions != declared_in_) {
        dbs_errno = DBS_E_ILLEGAL_STATE;
        sql_nat_stmt_fail();
      }
      PQclear(block_);
      block_ = nullptr;
      pg_settle(conn_);  // this cursor's block asked ahead, or another's command
      if (ahead_.taken) {
        block_rows_ = ahead_.rows;
        block_ = ahead_.result(conn_, "PostgreSQL fetch", text_.c_str());
        if (!block_) sql_nat_stmt_fail();
      } else {
        block_rows_ = NextBlock();
        Call call{this, FetchText(block_rows_), 0, nullptr, nullptr, nullptr, nullptr, PGRES_TUPLES_OK,
                  "PostgreSQL fetch"};
        block_ = Guarded(call);
      }
      row_ = 0;
      types_.clear();
      for (int c = 0; c < PQnfields(block_); ++c) types_.push_back(PQftype(block_, c));
      if (PQntuples(block_) < block_rows_) ended_ = true;
      else if (block_rows_ > kFirstBlock) ahead_.send(conn_, FetchText(NextBlock()), NextBlock());
      if (PQntuples(block_) == 0) return 0;
    }
    Row(row_++);
    return 1;
  }

  void Break() override { CloseCursor(); }

 private:
  [[noreturn]] void Fail(PGresult *r, const char *keyword) {
    pg_fail(conn_, r, keyword, text_.c_str());
    sql_nat_stmt_fail();
  }

  void Exec(const std::string &sql) {
    pg_settle(conn_);
    PQclear(PQexec(conn_, sql.c_str()));
  }

  int NextBlock() const {
    return block_rows_ == 0 ? kFirstBlock : block_rows_ * 2 < kMostBlock ? block_rows_ * 2 : kMostBlock;
  }
  std::string FetchText(int rows) const { return "FETCH FORWARD " + std::to_string(rows) + " FROM \"" + cursor_ + "\""; }

  // One command of the cursor, under a savepoint inside a transaction, so that a failure the
  // engine answers (a zero divisor, two rows of a scalar subquery) leaves the session's
  // transaction usable. Its result, or the failure thrown.
  struct Call {
    PgNatStmt *self;
    std::string sql;
    int count;
    const Oid *types;
    const char *const *values;
    const int *lengths, *formats;
    ExecStatusType want;
    const char *keyword;
    PGresult *result = nullptr;
  };
  static int Step(void *context) {
    auto *c = static_cast<Call *>(context);
    PGresult *r = PQexecParams(c->self->conn_, c->sql.c_str(), c->count, c->types, c->values, c->lengths, c->formats, 1);
    if (PQresultStatus(r) != c->want) return pg_fail(c->self->conn_, r, c->keyword, c->self->text_.c_str());
    c->result = r;
    return 0;
  }
  PGresult *Guarded(Call &call) {
    if (pg_guarded(conn_, Step, &call) < 0) sql_nat_stmt_fail();
    return call.result;
  }

  void CloseCursor() {
    PQclear(block_);
    block_ = nullptr;
    ahead_.drop(conn_);
    if (!declared_) return;
    declared_ = false;
    if ((!session_ || session_->transactions == declared_in_) && PQtransactionStatus(conn_) == PQTRANS_INTRANS)
      Exec("CLOSE \"" + cursor_ + "\"");
  }

  static void Net(std::string *out, uint64_t bits, int bytes) {
    out->clear();
    for (int i = bytes - 1; i >= 0; --i) out->push_back(char(bits >> (8 * i)));
  }

  // One parameter: numbers in network order with their types; text as text of no given type.
  static void Encode(const SQLValueStore &v, std::string *out, Oid *type, int *format) {
    if (v.IsNull()) return;
    switch (v.GetType()) {
      case SQL_INTEGER:
      case SQL_DATE:
      case SQL_INTERVAL_DAYS:
        *type = PG_INT4;
        Net(out, uint32_t(v.GetInteger()), 4);
        return;
      case SQL_TIMESTAMP:
      case SQL_INTERVAL_SECONDS:
        *type = PG_INT8;
        Net(out, uint64_t(v.GetInt64()), 8);
        return;
      case SQL_REAL: {
        double d = v.GetReal();
        uint64_t bits;
        std::memcpy(&bits, &d, 8);
        *type = PG_FLOAT8;
        Net(out, bits, 8);
        return;
      }
      case SQL_STRING:
        *format = 0;
        out->assign(v.GetData(), v.GetLength());
        return;
      case SQL_RAW:
        *type = PG_BYTEA;
        out->assign(v.GetData(), v.GetLength());
        return;
      default: sql_nat_stmt_unbindable();
    }
  }

  // A NUMERIC in binary form: digit count, weight, sign, scale, then base-10000 digits.
  static double Numeric(const char *b, int length) {
    if (length < 8) return NAN;
    int n = int16_t(ntohs(*reinterpret_cast<const uint16_t *>(b)));
    int weight = int16_t(ntohs(*reinterpret_cast<const uint16_t *>(b + 2)));
    int sign = ntohs(*reinterpret_cast<const uint16_t *>(b + 4));
    if (sign == 0xC000 || length < 8 + 2 * n) return NAN;
    double v = 0;
    for (int i = 0; i < n; ++i) {
      uint16_t d;
      std::memcpy(&d, b + 8 + 2 * i, 2);
      v += double(ntohs(d)) * std::pow(10000.0, weight - i);
    }
    return sign == 0x4000 ? -v : v;
  }

  // The row into the stores; an array column takes one result column per element.
  void Row(int row) {
    int c = 0;
    for (size_t i = 0; i < stores_->size(); ++i) {
      const ColumnDescriptor &d = (*columns_)[i];
      SQLValueStore &s = *(*stores_)[i];
      if (d.depth <= 1) {
        Column(row, c++, d, s);
        continue;
      }
      s.SetArray(uint32_t(d.depth));
      for (int32_t j = 0; j < d.depth; ++j) Column(row, c++, d, s.Element(uint32_t(j)));
    }
  }

  void Column(int row, int c, const ColumnDescriptor &d, SQLValueStore &s) {
    int n = int(types_.size());
    {
      if (c >= n || PQgetisnull(block_, row, c)) {
        s.SetType(d.type);
        s.SetNull();
        return;
      }
      const char *b = PQgetvalue(block_, row, c);
      int length = PQgetlength(block_, row, c);
      Oid type = types_[size_t(c)];
      double number = 0;
      bool numeric = true;
      int64_t integer = 0;
      bool exact = true;
      switch (type) {
        case PG_INT2: if (length == 2) integer = int16_t(ntohs(*reinterpret_cast<const uint16_t *>(b))); break;
        case PG_INT4: if (length == 4) integer = int32_t(Net32(b)); break;
        case PG_INT8: if (length == 8) integer = int64_t(uint64_t(Net32(b)) << 32 | Net32(b + 4)); break;
        case PG_BOOL: integer = length == 1 && b[0]; break;
        case PG_FLOAT4: {
          uint32_t bits = Net32(b);
          float f;
          std::memcpy(&f, &bits, 4);
          number = f;
          exact = false;
          break;
        }
        case PG_FLOAT8: {
          uint64_t bits = uint64_t(Net32(b)) << 32 | Net32(b + 4);
          std::memcpy(&number, &bits, 8);
          exact = false;
          break;
        }
        case PG_NUMERIC:
          number = Numeric(b, length);
          exact = false;
          break;
        default: numeric = false;
      }
      if (exact) number = double(integer);
      switch (d.type) {
        case SQL_INTEGER:
        case SQL_DATE:
        case SQL_INTERVAL_DAYS: {
          if (!numeric) sql_nat_stmt_unbindable();
          int64_t v = exact ? integer : int64_t(number);
          if (v < INT32_MIN || v > INT32_MAX || (!exact && std::isnan(number))) sql_nat_stmt_out_of_range();
          if (d.type == SQL_INTEGER) s.SetInteger(int32_t(v));
          else if (d.type == SQL_DATE) s.SetDate(int32_t(v));
          else s.SetIntervalDays(int32_t(v));
          break;
        }
        case SQL_TIMESTAMP:
        case SQL_INTERVAL_SECONDS: {
          if (!numeric) sql_nat_stmt_unbindable();
          int64_t v = exact ? integer : int64_t(number);
          if (d.type == SQL_TIMESTAMP) s.SetTimestamp(v);
          else s.SetIntervalSeconds(v);
          break;
        }
        case SQL_REAL:
          if (!numeric) sql_nat_stmt_unbindable();
          s.SetReal(number);
          break;
        case SQL_RAW: s.SetRaw(b, uint32_t(length)); break;
        default:
          s.SetString(b, uint32_t(length));
          if (d.lengthKind == ColumnDescriptor::FIXED && d.length > 0 && uint32_t(length) < uint32_t(d.length) &&
              !d.multiByte)
            s.AppendBlanks(uint32_t(d.length - length));
          break;
      }
    }
  }

  PGconn *conn_;
  PgSession *session_;
  std::string name_, cursor_, text_;
  bool prepared_ = false, declared_ = false, ended_ = false;
  uint64_t declared_in_ = 0;
  PGresult *block_ = nullptr;
  std::vector<Oid> types_;  // of the block's columns
  int row_ = 0;
  int block_rows_ = 0;  // asked by the last FETCH of this execution (0 before the first)
  PgAhead ahead_;  // the next block, asked while this one is served
  std::vector<SQLParameter *> parameters_;
  const std::vector<ColumnDescriptor> *columns_ = nullptr;
  const std::vector<SQLValueStore *> *stores_ = nullptr;
};

}  // namespace

std::unique_ptr<SQLRSNatStmt> pg_nat_stmt_create(dbs_session *session) {
  PGconn *conn = pg_session_conn(session);
  if (!conn) sql_nat_stmt_fail();
  return std::make_unique<PgNatStmt>(conn, pg_session_state(session));
}
