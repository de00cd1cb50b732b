// The SQLite statement of the native road: the printed text prepared on the session's connection
// (sqlite3_prepare_v2, which prepares again by itself after a schema change), the parameters
// bound from their values at each execution, the rows stepped into the column stores.
#include <sqlite3.h>

#include <cstring>
#include <memory>

#include "driver/native/sql_rs_nat_stmt.h"
#include "driver/sqlite/sqlite_int.h"

namespace {

// Runs one SQL text on a connection it does not own and gives its rows back one Fetch at a time.
// Prepare comes first; BindParameters and BindColumns only note where values come from and go to,
// so those objects must outlive the executions and fetches that use them. Execute binds the
// current values and takes the first step, whose result waits in pending_ for the first Fetch;
// later fetches step for themselves. SQLite errors leave through Fail, which does not return.
class SqliteNatStmt : public SQLRSNatStmt {
 public:
  explicit SqliteNatStmt(sqlite3 *db) : db_(db) {}
  ~SqliteNatStmt() override { sqlite3_finalize(stmt_); }

  void Prepare(const char *text) override {
    sqlite3_finalize(stmt_);
    stmt_ = nullptr;
    text_ = text;
    int rc = sqlite3_prepare_v2(db_, text, -1, &stmt_, nullptr);
    if (rc != SQLITE_OK) Fail(rc);
  }

  // Copies the pointers, not the values: a value changed between two executions is picked up by
  // the next Execute.
  void BindParameters(const std::vector<SQLParameter *> &parameters) override { parameters_ = parameters; }

  void BindColumns(const std::vector<ColumnDescriptor> &columns, const std::vector<SQLValueStore *> &stores) override {
    // Only the addresses of the two vectors are kept, so the caller's vectors themselves must stay
    // in place until the last Fetch.
    columns_ = &columns;
    stores_ = &stores;
  }

  void Execute() override {
    // SQLite refuses to bind to a statement that is still mid-run, so the reset comes before the
    // binds; it leaves old bindings in place, hence the separate clear.
    sqlite3_reset(stmt_);
    sqlite3_clear_bindings(stmt_);
    done_ = false;
    for (size_t i = 0; i < parameters_.size(); ++i) Bind(int(i + 1), *parameters_[i]->GetValueStore());
    // Stepping here makes a statement without rows take effect, and its errors show, at Execute
    // rather than at a first Fetch.
    pending_ = Step();
  }

  int32_t Fetch() override {
    // A finished statement stays finished: stepping it again would run it anew.
    if (done_) return 0;
    // 0 can mean "no step waiting" because SQLITE_ROW (100) and SQLITE_DONE (101) are both
    // nonzero.
    int rc = pending_ ? pending_ : Step();
    pending_ = 0;
    if (rc != SQLITE_ROW) {
      done_ = true;
      return 0;
    }
    Row();
    return 1;
  }

  void Break() override {
    pending_ = 0;
    // Makes later fetches return 0 until the next Execute; without it a Fetch would start the
    // reset statement again.
    done_ = true;
    sqlite3_reset(stmt_);
  }

 private:
  [[noreturn]] void Fail(int rc) {
    // Reported before the reset, since a further call on the connection may replace its error
    // message.
    sqlite_fail(db_, rc, "SQLite native statement", text_.c_str());
    if (stmt_) sqlite3_reset(stmt_);
    sql_nat_stmt_fail();
  }

  int Step() {
    int rc = sqlite3_step(stmt_);
    if (rc != SQLITE_ROW && rc != SQLITE_DONE) Fail(rc);
    return rc;
  }

  void Bind(int index, const SQLValueStore &v) {
    int rc;
    if (v.IsNull()) {
      rc = sqlite3_bind_null(stmt_, index);
    } else {
      switch (v.GetType()) {
        case SQL_INTEGER:
        case SQL_DATE:
        case SQL_INTERVAL_DAYS: rc = sqlite3_bind_int64(stmt_, index, v.GetInteger()); break;
        case SQL_TIMESTAMP:
        case SQL_INTERVAL_SECONDS: rc = sqlite3_bind_int64(stmt_, index, v.GetInt64()); break;
        case SQL_REAL: rc = sqlite3_bind_double(stmt_, index, v.GetReal()); break;
        case SQL_STRING:
          // SQLITE_TRANSIENT has SQLite copy the bytes: later fetches still step with them, when
          // the store may already hold something else.
          rc = sqlite3_bind_text(stmt_, index, v.GetData(), int(v.GetLength()), SQLITE_TRANSIENT);
          break;
        case SQL_RAW: rc = sqlite3_bind_blob(stmt_, index, v.GetData(), int(v.GetLength()), SQLITE_TRANSIENT); break;
        default: sql_nat_stmt_unbindable();
      }
    }
    if (rc != SQLITE_OK) Fail(rc);
  }

  // The row into the stores; an array column takes one result column per element.
  void Row() {
    // Counts result columns, not stores: depths 1, 3, 1 read columns 0, 1 to 3, and 4.
    int c = 0;
    for (size_t i = 0; i < stores_->size(); ++i) {
      const ColumnDescriptor &d = (*columns_)[i];
      SQLValueStore &s = *(*stores_)[i];
      if (d.depth <= 1) {
        Column(c++, d, s);
        continue;
      }
      s.SetArray(uint32_t(d.depth));
      for (int32_t j = 0; j < d.depth; ++j) Column(c++, d, s.Element(uint32_t(j)));
    }
  }

  void Column(int c, const ColumnDescriptor &d, SQLValueStore &s) {
    int n = sqlite3_column_count(stmt_);
    {
      if (c >= n || sqlite3_column_type(stmt_, c) == SQLITE_NULL) {
        s.SetType(d.type);
        s.SetNull();
        return;
      }
      switch (d.type) {
        case SQL_INTEGER: {
          sqlite3_int64 v = sqlite3_column_int64(stmt_, c);
          // 2147483648 fails here instead of wrapping to a negative number in the cast.
          if (v < INT32_MIN || v > INT32_MAX) sql_nat_stmt_out_of_range();
          s.SetInteger(int32_t(v));
          break;
        }
        case SQL_DATE: s.SetDate(int32_t(sqlite3_column_int64(stmt_, c))); break;
        case SQL_INTERVAL_DAYS: s.SetIntervalDays(int32_t(sqlite3_column_int64(stmt_, c))); break;
        case SQL_TIMESTAMP: s.SetTimestamp(sqlite3_column_int64(stmt_, c)); break;
        case SQL_INTERVAL_SECONDS: s.SetIntervalSeconds(sqlite3_column_int64(stmt_, c)); break;
        case SQL_REAL: s.SetReal(sqlite3_column_double(stmt_, c)); break;
        case SQL_RAW: {
          const void *b = sqlite3_column_blob(stmt_, c);
          // SQLite gives a null pointer for a blob of no bytes, which is a value of length 0 and
          // not a null.
          s.SetRaw(b ? b : "", uint32_t(sqlite3_column_bytes(stmt_, c)));
          break;
        }
        default: {
          const auto *t = reinterpret_cast<const char *>(sqlite3_column_text(stmt_, c));
          // Asked after sqlite3_column_text, which may convert the value: the length is then that
          // of the converted text.
          uint32_t len = uint32_t(sqlite3_column_bytes(stmt_, c));
          // For a fixed column of length 10, a 3-byte text gets 7 blanks below.
          s.SetString(t ? t : "", len);
          // Fixed text arrives as stored, blank-padded; a computed one is padded as the engine does.
          if (d.lengthKind == ColumnDescriptor::FIXED && d.length > 0 && len < uint32_t(d.length) && !d.multiByte)
            s.AppendBlanks(uint32_t(d.length) - len);
          break;
        }
      }
    }
  }

  sqlite3 *db_;
  sqlite3_stmt *stmt_ = nullptr;
  std::string text_;
  std::vector<SQLParameter *> parameters_;
  const std::vector<ColumnDescriptor> *columns_ = nullptr;
  const std::vector<SQLValueStore *> *stores_ = nullptr;
  int pending_ = 0;
  bool done_ = false;
};

}  // namespace

// The result must be destroyed before the session's connection closes, as its destructor finalizes
// a statement of that connection.
std::unique_ptr<SQLRSNatStmt> sqlite_nat_stmt_create(dbs_session *session) {
  sqlite3 *db = sqlite_session_db(session);
  if (!db) sql_nat_stmt_fail();
  return std::make_unique<SqliteNatStmt>(db);
}
