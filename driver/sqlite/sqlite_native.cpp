// The SQLite dialect of the native road: "?" markers, a division and remainder through the
// functions the layer registers at open (over REAL, failing on a zero divisor as the shell's
// evaluation does; SQLite's own "/" gives an integer of two integers and null for 0), NULLs
// placed by the shell's order, a UNION on the right side as a table of its own.
#include "driver/native/sql_rs_nat_convert.h"
#include "driver/native/sql_rs_nat_factory.h"
#include "driver/native/sql_rs_nat_stmt.h"
#include "driver/dbms.h"
#include "driver/sqlite/sqlite_int.h"

std::unique_ptr<SQLRSNatStmt> sqlite_nat_stmt_create(dbs_session *session);

namespace {

class SqliteNatFactory : public SQLRSNatFactory {
 public:
  void CreateTimestampConst(SQLRSNatValueExprPtr &out, const void *, int64_t value) const override {
    out = std::make_shared<SQLRSNatIntConst>(int32_t(value));
  }
  void PrintParameter(Printer &p, int32_t) const override { p.Print("?"); }
  std::unique_ptr<SQLRSNatStmt> CreateStmt(dbs_session *session) const override {
    return sqlite_nat_stmt_create(session);
  }
  void PrintDivide(Printer &p, SQLRSNatPrintContext &c, const SQLRSNatValueExpr &left, const SQLRSNatValueExpr &right,
                   bool remainder) const override {
    p.Print(remainder ? "ntv_remainder(" : "ntv_divide(");
    left.Print(p, c);
    p.Print(",");
    right.Print(p, c);
    p.Print(")");
  }
  const char *NullsOrder(bool descending) const override { return descending ? " NULLS FIRST" : " NULLS LAST"; }
  void PrintNestedUnion(Printer &p, SQLRSNatPrintContext &c, const SQLRSNatQuery &query) const override {
    p.Print("SELECT * FROM (");
    query.Print(p, c);
    p.Print(")");
  }
};

const SqliteNatFactory kFactory;

void dummy_table_name(int32_t, char *buffer) {
  std::snprintf(buffer, 256, "%s", SQLRSNatFactory::OneRowTable());
}

}  // namespace

void sqlite_native_install(dbms_operations *server) {
  server->native_factory = &kFactory;
  server->slots.dummy_table_name = dummy_table_name;
  server->caps.union_mixed_raw_lengths = 1;
  sql_nat_install();
}
