// The network DELETE and UPDATE trees: construction into one token string, the driver calls, and
// the UPDATE's domain check of its SET values.
#include "sql/net/sql_et_net_dml.h"

#include <cstring>
#include <limits>

#include "base/al_num.h"
#include "base/al_user.h"
#include "dbc/dd.h"
#include "dbc/dd_value.h"
#include "sql/core/sql_trace.h"
#include "sql/net/sql_db_instance.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rssc_value_expr.h"

namespace {

// Builds a searched DELETE or UPDATE as one token string and runs it through the agent calls. The
// constructors check that the condition runs on the table's own database instance, collect
// parameters and write the tokens; Prepare then trades the tokens for a statement id, which
// Attach, Exec and Close use. An UPDATE also prepares its SET expressions, and before each Exec
// evaluates them and tries every value in the column's program form. PutBig and PutValue make that
// form in a scratch row, which serves the check alone and is not sent.
void PutBig(unsigned char *p, uint32_t v, int n) {
  for (int i = n - 1; i >= 0; --i, v >>= 8) p[i] = uint8_t(v);
}

// One value in the program form of a scalar column at `p` (the column's size): integers and day
// or time numbers big-endian, reals as the dictionary keeps them, texts blank-padded, raw bytes
// zero-padded; NULL as blanks or zeros. A value that does not fit throws 22003 or 22001.
void PutValue(const dd_column &c, const SQLValueStore &v, unsigned char *p) {
  bool text = c.type == DD_STRING || c.type == DD_MBSTRING;
  std::memset(p, text ? ' ' : 0, c.size);
  if (v.IsNull()) return;
  switch (c.type) {
    case DD_BYTE: case DD_ENUM: case DD_SHORT: case DD_LONG: case DD_TIME: case DD_V: case DD_SET:
    case DD_DATE: case DD_UTC: {
      // A REAL loses its fraction before the range check, so 255.9 becomes 255 and still fits a
      // one-byte column, while 256.0 throws 22003.
      int64_t x = v.GetType() == SQL_TIMESTAMP ? v.GetInt64() : v.GetType() == SQL_REAL ? int64_t(v.GetReal())
                                                                                          : v.GetInteger();
      int width = dd_type_width(c.type);
      int64_t low = width == 1 ? 0 : width == 2 ? INT16_MIN : INT32_MIN;
      int64_t high = width == 1 ? 255 : width == 2 ? INT16_MAX : INT32_MAX;
      if (x < low || x > high) throw SQLException("22003");
      // The cast keeps the low bytes of a negative number: -2 in a two-byte column is stored as FF
      // FE.
      PutBig(p, uint32_t(x), width);
      return;
    }
    case DD_FLOAT: case DD_DOUBLE: {
      double d = v.GetType() == SQL_REAL ? v.GetReal() : double(v.GetInteger());
      if (c.type == DD_FLOAT)
        al_put_float(p, d);
      else
        al_put_double(p, d);
      return;
    }
    case DD_STRING: case DD_MBSTRING: case DD_RAW:
      if (v.GetLength() > c.size) throw SQLException("22001");
      std::memcpy(p, v.GetData(), v.GetLength());
      return;
    default:
      return;
  }
}

}  // namespace

SQLETNetDML::SQLETNetDML(const char *class_name, const SQLString &table, int32_t company, SQLAgentCalls &calls)
    : class_name_(class_name), table_(table), company_(company), calls_(calls) {
  instance_ = std::make_unique<SQLDBInstance>(SQLDBInstanceOf(table.c_str(), company));
}

// The id is still 0 when Prepare has not run, for example when a derived constructor throws, and
// then the client has nothing to destroy.
SQLETNetDML::~SQLETNetDML() {
  if (stmt_id_ != 0) calls_.Destroy(stmt_id_);
}

void SQLETNetDML::Stop(const char *message) const {
  SQLInternalError("ExecTree\\SQLETNetDML", __LINE__, "Unexpected message %s::%s", class_name_, message);
}

// The instance test comes first, so a refused condition adds no parameters.
void SQLETNetDML::TakeCondition(SQLRSSCSearchCond &condition, const char *text) {
  SQLOperatesOnThisDBInstanceVisitor here(*instance_);
  condition.Accept(here);
  if (!here.Flag()) throw SQLException("QP060", 0, text);
  SQLGetParametersVisitor parameters;
  condition.Accept(parameters);
  SQLAddParameters(parameters_, parameters.Parameters());
}

void SQLETNetDML::WriteHead(int32_t code) {
  tokens_.AppendToken(code);
  tokens_.AppendMemory(table_.data(), table_.size());
  tokens_.AppendBs2(int16_t(company_));
}

void SQLETNetDML::WriteCondition(SQLRSSCSearchCond *condition) {
  if (condition)
    condition->createTokenString(tokens_, 0, outer_refs_);
  else
    tokens_.AppendToken(SQLNWTNull);
}

// The tree is registered once; a repeated Prepare keeps the id and only prepares the SET values
// again.
void SQLETNetDML::Prepare(SQLPrepareContext &ctx) {
  if (stmt_id_ == 0) stmt_id_ = calls_.Prepare(ctx.Mode(), tokens_);
  PrepareValues(ctx);
}

// BeforeExec must come first: when it throws, nothing has been bound or sent for this execution.
int32_t SQLETNetDML::Exec() {
  BeforeExec();
  calls_.BindParams(stmt_id_, parameters_);
  return calls_.Exec(stmt_id_);
}

void SQLETNetDML::DumpColumnDescriptors() {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << class_name_ << "(";
  t.Indent();
  t.EndLine();
  SQLTraceTokenString(tokens_);
  t.Unindent();
  t << ")";
}

SQLETNetDelete::SQLETNetDelete(const SQLString &table, int32_t company, SQLRSSCSearchCondPtr condition,
                               SQLAgentCalls &calls)
    : SQLETNetDML("SQLETNetDelete", table, company, calls) {
  schema_ = SQLSchema::Lookup(table);
  WriteHead(SQLNWTETDelete);
  if (condition) TakeCondition(*condition, "Search condition and delete are handled by different database drivers");
  WriteCondition(condition.get());
}

SQLETNetUpdate::SQLETNetUpdate(const SQLString &table, int32_t company, intList columns, SQLRSSCValueExprList values,
                               SQLRSSCSearchCondPtr condition, SQLAgentCalls &calls)
    : SQLETNetDML("SQLETNetUpdate", table, company, calls), columns_(std::move(columns)), values_(std::move(values)) {
  // The condition's parameters are collected ahead of those of the SET values, although the tokens
  // hold the values first. This does no harm, because BindParams writes each parameter's id beside
  // its value.
  if (condition) TakeCondition(*condition, "Search condition and update are handled by different database drivers");
  for (SQLRSSCValueExprPtr &v : values_) {
    SQLGetParametersVisitor parameters;
    v->Accept(parameters);
    SQLAddParameters(parameters_, parameters.Parameters());
  }
  schema_ = SQLSchema::Lookup(table);
  WriteHead(SQLNWTETUpdate);
  size_t n = std::min(columns_.size(), values_.size());
  tokens_.AppendCount(n);
  for (size_t i = 0; i < n; ++i) {
    tokens_.AppendBs4(columns_[i]);
    values_[i]->createTokenString(tokens_, 0, outer_refs_);
  }
  WriteCondition(condition.get());
}

// Leaves stores_[i] as the result store of values_[i]; BeforeExec relies on this pairing, so
// Prepare has to run before Exec.
void SQLETNetUpdate::PrepareValues(SQLPrepareContext &ctx) {
  stores_.clear();
  for (SQLRSSCValueExprPtr &v : values_) stores_.push_back(v->Prepare(ctx));
}

void SQLETNetUpdate::BeforeExec() {
  for (size_t i = 0; i < values_.size() && i < columns_.size(); ++i) {
    values_[i]->Evaluate();
    CheckDomain(columns_[i], *stores_[i]);
  }
}

void SQLETNetUpdate::CheckDomain(int32_t column, const SQLValueStore &value) const {
  const dd_column *c = schema_->GetDDColumn(column);
  const SQLString &name = schema_->GetColumnDescriptor(column).name;
  // Arrays and multi-language columns go to the driver, which checks them itself.
  if (c->depth > 1 || (c->flags & DDC_MULTILANG) || value.GetType() == SQL_ARRAY) return;
  // dd_check_value gets the start of a row, so the buffer runs from there to the end of this
  // column: offset 12 and size 4 need 16 bytes. The bytes before the column stay zero.
  std::vector<unsigned char> row(size_t(c->offset) + c->size);
  try {
    PutValue(*c, value, row.data() + c->offset);
  } catch (const SQLException &e) {
    // The SQLSTATE and native code of the refusal are kept; only the text changes, to name the
    // column.
    throw SQLException(e.SqlState(), e.Native(), "Value cannot be assigned to column " + name);
  }
  if (al_user_env().domaincheck != 0 && dd_check_value(c, row.data()) != 0)
    throw SQLException("23000", 205, "Domain contraint on column " + name + " violated");
}
