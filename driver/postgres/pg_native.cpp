// The PostgreSQL dialect of the native road: "$<n>" markers by the parameter's place, a division
// over DOUBLE PRECISION (PostgreSQL fails a zero divisor with 22012 itself, but divides two
// integers as integers), the remainder over NUMERIC of the values cut to integers, NULLs in the
// engine's own order (the shell's), a UNION on the right side
// in parentheses.
#include "driver/native/sql_rs_nat_convert.h"
#include "driver/native/sql_rs_nat_factory.h"
#include "driver/native/sql_rs_nat_stmt.h"
#include "driver/dbms.h"
#include "driver/postgres/pg_int.h"

std::unique_ptr<SQLRSNatStmt> pg_nat_stmt_create(dbs_session *session);

namespace {

class PgNatFactory : public SQLRSNatFactory {
 public:
  void CreateTimestampConst(SQLRSNatValueExprPtr &out, const void *, int64_t value) const override {
    out = std::make_shared<SQLRSNatIntConst>(int32_t(value));
  }
  void PrintParameter(Printer &p, int32_t place) const override { p.Print(std::string(1, '$').append(std::to_string(place))); }
  // PostgreSQL's LIKE escapes with a backslash unless told otherwise.
  const char *LikeWithoutEscape() const override { return " ESCAPE ''"; }
  // char(n) becomes text without its trailing blanks in ||: each record padded to its width
  // again, so that the joined text keeps the blanks inside it.
  void PrintTextPart(Printer &p, const std::string &column, int32_t size) const override {
    p.Print("rpad(" + column + "," + std::to_string(size) + ")");
  }
  // Two rows of a scalar subquery fail with 21000, as the shell's do.
  bool ScalarSubqueries() const override { return true; }
  std::unique_ptr<SQLRSNatStmt> CreateStmt(dbs_session *session) const override { return pg_nat_stmt_create(session); }
  void PrintDivide(Printer &p, SQLRSNatPrintContext &c, const SQLRSNatValueExpr &left, const SQLRSNatValueExpr &right,
                   bool remainder) const override {
    if (!remainder) {
      p.Print("(CAST(");
      left.Print(p, c);
      p.Print(" AS DOUBLE PRECISION)/");
      right.Print(p, c);
      p.Print(")");
      return;
    }
    // The shell's remainder: of the values cut to integers, exactly, with the dividend's sign.
    p.Print("MOD(TRUNC(CAST(");
    left.Print(p, c);
    p.Print(" AS NUMERIC)),TRUNC(CAST(");
    right.Print(p, c);
    p.Print(" AS NUMERIC)))");
  }
  const char *NullsOrder(bool) const override { return ""; }
  void PrintNestedUnion(Printer &p, SQLRSNatPrintContext &c, const SQLRSNatQuery &query) const override {
    p.Print("(");
    query.Print(p, c);
    p.Print(")");
  }
};

const PgNatFactory kFactory;

void dummy_table_name(int32_t, char *buffer) {
  std::snprintf(buffer, 256, "%s", SQLRSNatFactory::OneRowTable());
}

}  // namespace

void pg_native_install(dbms_operations *server) {
  server->native_factory = &kFactory;
  server->slots.dummy_table_name = dummy_table_name;
  server->caps.union_mixed_raw_lengths = 1;
  sql_nat_install();
}
