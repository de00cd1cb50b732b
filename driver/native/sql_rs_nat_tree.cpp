// Printing and the kind tests of the native SQL tree.
#include "driver/native/sql_rs_nat_tree.h"

#include <cmath>
#include <cstdio>
#include <unordered_set>

#include "base/al_datalang.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_mlf.h"
#include "driver/dbs_server.h"
#include "driver/dbs_stmt.h"
#include "driver/native/sql_rs_nat_factory.h"
#include "driver/sqlagent/qdb_column_id.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "sql/rs/sql_rs_simplify.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/core/sql_value_store.h"

namespace {

void Quoted(Printer &p, const char *name) {
  std::string out;
  dbs_sql_name(&out, name);
  p.Print(out);
}

void Column(Printer &p, SQLRSNatPrintContext &c, const SQLRSNatAlias *alias, const dbs_column *column) {
  alias->Print(p, c);
  p.Print(".");
  Quoted(p, dbs_column_db_name(column));
}

// No dictionary column counts as a chain of length 0.
int32_t Chain(const dbs_column *first) { return first ? qdb_chain_length(first) : 0; }

std::string Decimal(int64_t n) { return std::to_string(n); }

template <class List>
void Joined(Printer &p, SQLRSNatPrintContext &c, const List &list, const char *separator) {
  bool first = true;
  for (const auto &e : list) {
    if (!first) p.Print(separator);
    first = false;
    e->Print(p, c);
  }
}

}  // namespace

// ---- The print context ------------------------------------------------------------------------

int32_t SQLRSNatPrintContext::AliasNumber(const SQLRSNatAlias *alias) {
  // A number is given at an alias's first appearance and found again by address afterwards, so all
  // references to one table agree. The select list is printed before the FROM list, so usually a
  // column reference, not the table, draws the number.
  auto [at, added] = aliases_.emplace(alias, next_);
  if (added) ++next_;
  return at->second;
}

const SQLRSNatFactory &SQLRSNatPrintContext::Factory() const {
  // Text that differs between DBMSs cannot be printed without a factory, so its absence is an
  // internal error here, while PrintTextPart falls back to the bare column.
  if (!factory_) SQLInternalError("RowSource\\SQLRSNatStatement", __LINE__, "No native factory");
  return *factory_;
}

bool SQLRSNatPrintContext::NoCrossJoin() const { return caps_ && caps_->no_cross_join; }

void SQLRSNatPrintContext::PrintTextPart(Printer &p, const std::string &column, int32_t size) const {
  if (factory_) factory_->PrintTextPart(p, column, size);
  else p.Print(column);
}

// ---- Value expressions ------------------------------------------------------------------------

void SQLRSNatValueExpr::Print(Printer &, SQLRSNatPrintContext &) const {}

void SQLRSNatValueExprAlias::Print(Printer &p, SQLRSNatPrintContext &c) const {
  expression->Print(p, c);
  // Items get a name once their query is nested as a derived table; until then they print without
  // AS.
  if (name) {
    p.Print(" AS ");
    p.Print(*name);
  }
}

// A reference has either a dictionary column or, for a column of a derived table, a name; Print
// relies on one of the two being set.
SQLRSNatColRef::SQLRSNatColRef(const ColumnDescriptor &d, const SQLRSNatAlias *alias, const dbs_column *column)
    : alias_(alias), column_(column), descriptor_(d) {}
SQLRSNatColRef::SQLRSNatColRef(const ColumnDescriptor &d, const SQLRSNatAlias *alias, SQLRSNatName name)
    : alias_(alias), name_(std::move(name)), descriptor_(d) {}

void SQLRSNatColRef::Print(Printer &p, SQLRSNatPrintContext &c) const {
  // A record of a split text is one operand of the concatenation that joins the records again.
  if (column_ && (column_->flags & DBS_COL_SPLIT) &&
      (column_->type == DBS_T_STRING || column_->type == DBS_T_MBSTRING)) {
    // Printed into a buffer first, because the factory receives the finished column text together
    // with its size and decides what to put around it.
    StringPrinter part;
    Column(part, c, alias_, column_);
    return c.PrintTextPart(p, part.Text(), column_->DbSz);
  }
  if (column_) return Column(p, c, alias_, column_);
  alias_->Print(p, c);
  p.Print(".");
  p.Print(*name_);
}

SQLRSNatArrayColRef::SQLRSNatArrayColRef(const ColumnDescriptor &d, const SQLRSNatAlias *alias, const dbs_column *first)
    : alias_(alias), first_(first), descriptor_(d) {}
SQLRSNatArrayColRef::SQLRSNatArrayColRef(const ColumnDescriptor &d, const SQLRSNatAlias *alias, SQLRSNatName base)
    : alias_(alias), base_(std::move(base)), descriptor_(d) {}

// A derived array has no dictionary chain to count, so the depth of its descriptor stands in.
int32_t SQLRSNatArrayColRef::GetNumColumns() const { return first_ ? Chain(first_) : descriptor_.depth; }

void SQLRSNatArrayColRef::Print(Printer &p, SQLRSNatPrintContext &c) const {
  for (int32_t i = 1; i <= GetNumColumns(); ++i) {
    if (i > 1) p.Print(",");
    alias_->Print(p, c);
    p.Print(".");
    p.Print(ElementName(i));
  }
}

std::string SQLRSNatArrayColRef::ElementName(int32_t i) const {
  // Elements count from 1. The exception makes a push decline the expression rather than name a
  // column that does not exist.
  if (i < 1 || i > GetNumColumns())
    throw SQLExUnsupported("Index " + Decimal(i) + " out of range for column " +
                           (first_ ? std::string(first_->name) : *base_));
  // Base c002 gives c002_1, c002_2 and so on, the same names sql_nat_print_select_item gives the
  // inner columns with AS; the two have to change together.
  if (!first_) return *base_ + "_" + Decimal(i);
  std::string out;
  // Element i is the record i - 1 places after the first, so the records of an array must be
  // adjacent.
  dbs_sql_name(&out, dbs_column_db_name(first_ + (i - 1)));
  return out;
}

SQLRSNatSplitOrCompressedColRef::SQLRSNatSplitOrCompressedColRef(const ColumnDescriptor &d, const SQLRSNatAlias *alias,
                                                                 const dbs_column *first)
    : alias_(alias), first_(first), descriptor_(d) {}

// One select item, but as many result columns as the chain has records; PushSort counts positions
// with this.
int32_t SQLRSNatSplitOrCompressedColRef::GetNumColumns() const { return Chain(first_); }

void SQLRSNatSplitOrCompressedColRef::Print(Printer &p, SQLRSNatPrintContext &c) const {
  for (int32_t i = 0; i < Chain(first_); ++i) {
    if (i > 0) p.Print(",");
    Column(p, c, alias_, first_ + i);
  }
}

SQLRSNatMLFColRef::SQLRSNatMLFColRef(const ColumnDescriptor &d, const SQLRSNatAlias *alias, const uint64_t *mask,
                                     const dbs_column *column, SQLRSNatName base)
    : alias_(alias), mask_(mask), column_(column), base_(std::move(base)), descriptor_(d) {}

void SQLRSNatMLFColRef::PrintLanguage(Printer &p, SQLRSNatPrintContext &c, int32_t i, const std::string *item) const {
  // Language 0 lives in the table itself. Another language is read from its shadow only if its bit
  // is set: mask 5 (binary 101) reads language 2 from there and language 1 from the main table.
  // The table prints its joins from the same mask, so no alias is used that was not joined.
  bool shadow = i > 0 && mask_ && (*mask_ >> i & 1);
  std::string code = al_data_lang_name(i);
  int32_t parts = Chain(column_);
  for (int32_t j = 0; j < parts; ++j) {
    if (j > 0) p.Print(",");
    // The part number is added only when there are two or more parts: with language code X, a
    // single part ends in _X and two parts in _X_1 and _X_2.
    std::string suffix = "_" + code + (parts >= 2 ? "_" + Decimal(j + 1) : "");
    if (base_) {
      alias_->Print(p, c);
      p.Print("." + *base_ + suffix);
    } else {
      const dbs_column *r = column_ + j;
      // This alias is derived from the table's alias text, as are the joins printed by
      // SQLRSNatTableName, so both must start from the same text.
      if (shadow) p.Print(" " + dbs_mlf_alias(i, alias_->Text(c).c_str()));
      else alias_->Print(p, c);
      p.Print(".");
      Quoted(p, dbs_column_db_name(shadow && r->mlf_shadow ? r->mlf_shadow : r));
    }
    // Uses the same suffix as the reference through base_ above, so an outer level finds the
    // column under the name given here.
    if (item) p.Print(" AS " + *item + suffix);
  }
}

// Each language has its parts and one indicator column: 2 parts in 3 languages make 9 columns.
int32_t SQLRSNatMLFColRef::GetNumColumns() const { return (Chain(column_) + 1) * descriptor_.depth; }

void SQLRSNatMLFColRef::PrintLanguages(Printer &p, SQLRSNatPrintContext &c, const std::string *item) const {
  for (int32_t i = 0; i < descriptor_.depth; ++i) {
    if (i > 0) p.Print(",");
    // The column the value links to (its translation indicator), then the parts.
    std::string code = al_data_lang_name(i);
    if (base_) {
      alias_->Print(p, c);
      p.Print("." + *base_ + "_trin_" + code);
    } else {
      bool shadow = i > 0 && mask_ && (*mask_ >> i & 1);
      // Without an indicator column of its own the value's first column takes that place, so the
      // count of columns per language stays the same.
      const dbs_column *link = column_->mlf_trin ? column_->mlf_trin : column_;
      if (shadow) p.Print(" " + dbs_mlf_alias(i, alias_->Text(c).c_str()));
      else alias_->Print(p, c);
      p.Print(".");
      Quoted(p, dbs_column_db_name(shadow && link->mlf_shadow ? link->mlf_shadow : link));
    }
    if (item) p.Print(" AS " + *item + "_trin_" + code);
    p.Print(",");
    PrintLanguage(p, c, i, item);
  }
}

int32_t SQLRSNatMLOneLang::GetNumColumns() const {
  // Undoes the count of the full value: 9 columns in 3 languages leave 9/3 - 1 = 2 parts, the
  // indicator not being counted.
  int32_t languages = al_data_lang_count();
  return languages > 0 ? expression_->GetNumColumns() / languages - 1 : 1;
}

void SQLRSNatBinaryExpr::Print(Printer &p, SQLRSNatPrintContext &c) const {
  // Division and modulo are left to the factory, as their text depends on the DBMS. The "/" in the
  // table below only keeps the later entry at the index of its operator.
  if (op == DIVIDE || op == MODULO) return c.Factory().PrintDivide(p, c, *left, *right, op == MODULO);
  static const char *const kText[] = {"+", "-", "*", "/", "||"};
  // Parentheses on every operation keep the grouping of the tree, whatever the precedence of the
  // operators in it.
  p.Print("(");
  left->Print(p, c);
  if (op >= 0 && op <= CONCATENATE) p.Print(kText[op]);
  right->Print(p, c);
  p.Print(")");
}

bool SQLRSNatPTFunc::ContainsScalarSubquery() const {
  for (const auto &a : arguments_)
    if (a->ContainsScalarSubquery()) return true;
  return false;
}

void SQLRSNatPTFunc::Print(Printer &p, SQLRSNatPrintContext &c) const {
  p.Print(name_ + "(");
  Joined(p, c, arguments_, ",");
  p.Print(")");
}

void SQLRSNatScalarSubquery::Print(Printer &p, SQLRSNatPrintContext &c) const {
  p.Print("(");
  query_->Print(p, c);
  p.Print(")");
}

void SQLRSNatIntConst::Print(Printer &p, SQLRSNatPrintContext &) const {
  // Just enough for the longest value, -2147483648, and its terminator.
  char text[12];
  std::snprintf(text, sizeof text, "%d", value_);
  if (value_ < 0) p.Print(" ");
  p.Print(text);
}

SQLRSNatRealConst::SQLRSNatRealConst(double v) : value_(v) {
  // Refused at construction, so a push meets SQLExUnsupported while it converts and the value
  // never reaches the statement text.
  if (!std::isfinite(v)) throw SQLExUnsupported(std::isnan(v) ? "NaN has no SQL constant" : "Infinity has no SQL constant");
}

void SQLRSNatRealConst::Print(Printer &p, SQLRSNatPrintContext &) const {
  char text[40];
  // 16 significant digits print 0.1 as 0.1 and not as 0.10000000000000001. The sign test below
  // uses signbit because -0.0 prints as -0 although it is not less than zero.
  std::snprintf(text, sizeof text, "%.16g", value_);
  // A blank before a negative value, so that its minus never follows another ("--" opens a comment).
  if (std::signbit(value_)) p.Print(" ");
  p.Print(text);
}

void SQLRSNatParameter::Print(Printer &p, SQLRSNatPrintContext &c) const {
  // The parameter is registered while its marker is printed, so the context's list follows the
  // order of the markers, which is the order they are bound in.
  int32_t place = c.AddParameter(this);
  c.Factory().PrintParameter(p, place);
}

void SQLRSNatStringLiteral::Print(Printer &p, SQLRSNatPrintContext &) const {
  std::string out = "'";
  for (char ch : text_) {
    out += ch;
    // A quote inside the text is doubled: it's becomes 'it''s'.
    if (ch == '\'') out += ch;
  }
  out += "'";
  p.Print(out);
}

void SQLRSNatNot::Print(Printer &p, SQLRSNatPrintContext &c) const {
  p.Print("NOT (");
  operand_->Print(p, c);
  p.Print(")");
}

bool SQLRSNatBetween::ContainsScalarSubquery() const {
  return value_->ContainsScalarSubquery() || low_->ContainsScalarSubquery() || high_->ContainsScalarSubquery();
}

void SQLRSNatBetween::Print(Printer &p, SQLRSNatPrintContext &c) const {
  p.Print("(");
  value_->Print(p, c);
  p.Print(" BETWEEN ");
  low_->Print(p, c);
  p.Print(" AND ");
  high_->Print(p, c);
  p.Print(")");
}

bool SQLRSNatInSet::ContainsScalarSubquery() const {
  if (value_->ContainsScalarSubquery()) return true;
  for (const auto &m : members_)
    if (m->ContainsScalarSubquery()) return true;
  return false;
}

void SQLRSNatInSet::Print(Printer &p, SQLRSNatPrintContext &c) const {
  value_->Print(p, c);
  p.Print(" IN (");
  Joined(p, c, members_, ",");
  p.Print(")");
}

void SQLRSNatLike::Print(Printer &p, SQLRSNatPrintContext &c) const {
  value_->Print(p, c);
  p.Print(" LIKE ");
  pattern_->Print(p, c);
  // An explicit escape expression takes precedence; otherwise tail_ is appended exactly as it is.
  if (escape_) {
    p.Print(" ESCAPE ");
    escape_->Print(p, c);
  } else {
    p.Print(tail_);
  }
}

// ---- Search conditions ------------------------------------------------------------------------

bool SQLRSNatAnd::ContainsScalarSubquery() const {
  for (const auto &o : operands_)
    if (o->ContainsScalarSubquery()) return true;
  return false;
}
// Needs no parentheses: AND binds tighter than OR, an OR below it brings its own, and NOT puts its
// operand in parentheses.
void SQLRSNatAnd::Print(Printer &p, SQLRSNatPrintContext &c) const { Joined(p, c, operands_, " AND "); }

bool SQLRSNatOr::ContainsScalarSubquery() const {
  for (const auto &o : operands_)
    if (o->ContainsScalarSubquery()) return true;
  return false;
}
void SQLRSNatOr::Print(Printer &p, SQLRSNatPrintContext &c) const {
  p.Print("(");
  Joined(p, c, operands_, " OR ");
  p.Print(")");
}

bool SQLRSNatComparison::ContainsScalarSubquery() const {
  for (const auto *row : {&left, &right})
    for (const auto &e : *row)
      if (e->ContainsScalarSubquery()) return true;
  return false;
}

void SQLRSNatComparison::Print(Printer &p, SQLRSNatPrintContext &c) const {
  if (op == EQ || op == NE) {
    // Rows are compared pair by pair: (a,b)=(c,d) prints a=c AND b=d, and with <> it prints (a<>c
    // OR b<>d). If either side is empty, nothing is printed.
    if (left.empty() || right.empty()) return;
    // Two or more "<>" pairs are one OR: in parentheses, so that an AND around keeps its meaning.
    bool grouped = op == NE && left.size() > 1 && right.size() > 1;
    if (grouped) p.Print("(");
    bool first = true;
    for (auto l = left.begin(), r = right.begin(); l != left.end() && r != right.end(); ++l, ++r) {
      if (!first) p.Print(op == EQ ? " AND " : " OR ");
      first = false;
      (*l)->Print(p, c);
      p.Print(op == EQ ? "=" : "<>");
      (*r)->Print(p, c);
    }
    if (grouped) p.Print(")");
    return;
  }
  for (auto l = left.begin(), r = right.begin(); l != left.end() && r != right.end(); ++l, ++r) {
    // An ordering of rows is decided by the first pair that differs. (a,b)<=(c,d) prints (a<c OR
    // a=c AND (b<=d)): every pair but the last is compared strictly, and the "or equal" belongs to
    // the last one alone.
    bool more = std::next(l) != left.end() && std::next(r) != right.end();
    p.Print("(");
    (*l)->Print(p, c);
    switch (op) {
      case LT: p.Print("<"); break;
      case GT: p.Print(">"); break;
      case LE: p.Print(more ? "<" : "<="); break;
      default: p.Print(more ? ">" : ">="); break;
    }
    (*r)->Print(p, c);
    if (more) {
      // Both operands are printed a second time for the equality, so a parameter in them is
      // registered once for each of its markers.
      p.Print(" OR ");
      (*l)->Print(p, c);
      p.Print("=");
      (*r)->Print(p, c);
      p.Print(" AND ");
    }
  }
  // Closes the parenthesis opened for each pair, which balances only if both rows have the same
  // length.
  for (size_t i = 0; i < left.size(); ++i) p.Print(")");
}

void SQLRSNatIsNull::Print(Printer &p, SQLRSNatPrintContext &c) const {
  operand_->Print(p, c);
  p.Print(" is null");
}

void SQLRSNatExistsSubquery::Print(Printer &p, SQLRSNatPrintContext &c) const {
  p.Print("EXISTS(");
  query_->Print(p, c);
  p.Print(")");
}

// ---- Aliases and tables -----------------------------------------------------------------------

std::string SQLRSNatAlias::Text(SQLRSNatPrintContext &c) const {
  char number[20];
  // Asking for the text also assigns the number if this alias has not been printed yet in this
  // context.
  std::snprintf(number, sizeof number, "%d", c.AliasNumber(this));
  return std::string(prefix_) + number;
}

void SQLRSNatAlias::Print(Printer &p, SQLRSNatPrintContext &c) const { p.Print(Text(c)); }

SQLRSNatTableName::SQLRSNatTableName() {
  int n = al_data_lang_count();
  // All languages are on at first: 3 languages give mask 7. From 64 on the mask is written out,
  // since shifting a 64-bit value by 64 is undefined; below 1 only language 0 is left.
  language_mask = n >= 64 ? ~uint64_t(0) : n < 1 ? uint64_t(1) : (uint64_t(1) << n) - 1;
}

void SQLRSNatTableName::Print(Printer &p, SQLRSNatPrintContext &c) const {
  p.Print(name + " ");
  std::string a = alias.Text(c);
  p.Print(a);
  // Bit 0 is cleared because language 0 needs no join: mask 7 asks for the joins of languages 1
  // and 2.
  if (dd) p.Print(dbs_mlf_language_joins(dd, a.c_str(), language_mask & ~uint64_t(1)));
}

void SQLRSNatTableName::SimplifyTree(SQLRSSimplifyInfo &info) {
  if (!dd || !schema) return;
  // Starts empty, so a table whose multi-language columns are not used loses all its language
  // joins. Otherwise the masks of the columns are combined: 2 and 4 give 6.
  uint64_t mask = 0;
  for (int32_t i = 0; i < schema->GetColumnCount(); ++i) {
    if (schema->GetColumnDescriptor(i).type != SQL_ML_STRING) continue;
    // Usage is looked up by schema position, which fits only while the select list is still the
    // table's own column list.
    if (const LanguageUsage *u = info.Usage().Find(i)) mask |= u->mask;
  }
  language_mask = mask;
}

void SQLRSNatJoinedTable::SimplifyTree(SQLRSSimplifyInfo &) {
  // Simplification applies to a plain table before it is combined with others; reaching a join is
  // an internal error.
  SQLInternalError("RowSource\\SQLRSNatStatement", 251, "SQLRSNatJoinedTable::SimplifyTree called");
}

void SQLRSNatDerivedTable::SimplifyTree(SQLRSSimplifyInfo &) {
  SQLInternalError("RowSource\\SQLRSNatStatement", 256, "SQLRSNatDerivedTable::SimplifyTree called");
}

void SQLRSNatJoinedTable::Print(Printer &p, SQLRSNatPrintContext &c) const {
  bool plain = c.NoCrossJoin();
  p.Print("(");
  left->Print(p, c);
  switch (type) {
    // An inner join without a condition is a CROSS JOIN, or, for a DBMS that has none, an INNER
    // JOIN with the ON 1=1 printed below.
    case INNER: p.Print(condition || plain ? " INNER JOIN " : " CROSS JOIN "); break;
    case LEFT: p.Print(" LEFT JOIN "); break;
    case RIGHT: p.Print(" RIGHT JOIN "); break;
    case FULL: p.Print(" FULL JOIN "); break;
    default: break;
  }
  right->Print(p, c);
  if (condition) {
    p.Print(" ON ");
    condition->Print(p, c);
  } else if (plain) {
    p.Print(" ON 1=1");
  }
  // The parentheses keep a nested join together as one operand of the join around it.
  p.Print(")");
}

void SQLRSNatDerivedTable::Print(Printer &p, SQLRSNatPrintContext &c) const {
  p.Print("(");
  query->Print(p, c);
  p.Print(") ");
  alias.Print(p, c);
}

// ---- Queries ----------------------------------------------------------------------------------

void sql_nat_print_select_item(Printer &p, SQLRSNatPrintContext &c, const SQLRSNatValueExprAlias &item) {
  int32_t n = item.GetNumColumns();
  // A single column can carry its AS directly. An item of several columns needs a separate name on
  // each, which the branches below supply.
  if (n == 1) return item.Print(p, c);
  const SQLRSNatValueExpr &e = *item.expression;
  if (e.IsArrayColumnRef()) {
    const auto &a = static_cast<const SQLRSNatArrayColRef &>(e);
    for (int32_t i = 1; i <= n; ++i) {
      if (i > 1) p.Print(",");
      a.Alias()->Print(p, c);
      p.Print("." + a.ElementName(i));
      if (item.name) p.Print(" AS " + *item.name + "_" + Decimal(i));
    }
  } else if (e.IsMLFColumnRef()) {
    static_cast<const SQLRSNatMLFColRef &>(e).PrintLanguages(p, c, item.name.get());
  } else {
    // Split and compressed columns keep their dictionary names, and DerivedColumn refers to them
    // by those.
    e.Print(p, c);
  }
}

void SQLRSNatQuerySpec::Print(Printer &p, SQLRSNatPrintContext &c) const {
  p.Print(distinct ? "SELECT DISTINCT " : "SELECT ");
  bool first = true;
  for (const auto &item : *select) {
    if (!first) p.Print(",");
    first = false;
    sql_nat_print_select_item(p, c, *item);
  }
  p.Print(" FROM ");
  Joined(p, c, *from, ",");
  if (where) {
    p.Print(" WHERE ");
    where->Print(p, c);
  }
  // An empty list is a grouping without columns: the clause is left out and the set functions run
  // over all rows as one group.
  if (group_by && !group_by->empty()) {
    p.Print(" GROUP BY ");
    Joined(p, c, *group_by, ",");
  }
  if (having) {
    p.Print(" HAVING ");
    having->Print(p, c);
  }
}

void SQLRSNatQuerySpec::ProjectColumns(const std::vector<int32_t> &keep) {
  // Builds a new list and leaves the old one unchanged for whoever still holds it; the items
  // themselves are shared.
  auto list = std::make_shared<SQLRSNatSelectList>();
  size_t k = 0;
  for (const auto &item : *select)
    if (k < keep.size() && keep[k++]) list->push_back(item);
  select = std::move(list);
}

void SQLRSNatQuerySpec::SetColumnNames(const std::vector<SQLRSNatName> &names) {
  size_t k = 0;
  // Names are set on the items themselves, so each list that shares an item sees the name. Items
  // beyond the end of names keep what they had.
  for (const auto &item : *select)
    if (k < names.size()) item->name = names[k++];
}

void SQLRSNatQuerySpec::AddCondition(SQLRSNatSearchCondPtr cond) {
  // In a grouped query the select items are values of a group, so a condition on them belongs in
  // HAVING. The test is for the list's presence: an empty one still means grouping.
  SQLRSNatSearchCondPtr &target = group_by ? having : where;
  if (!target) {
    target = std::move(cond);
    return;
  }
  // The earlier condition stays first and the new one is added with AND, so repeated filters
  // narrow the rows further.
  target = std::make_shared<SQLRSNatAnd>(SQLRSNatSearchCondList{target, std::move(cond)});
}

bool SQLRSNatQuerySpec::ColumnsAreLocalColumnRefs(const std::vector<int32_t> &positions) const {
  std::unordered_set<int32_t> marked(positions.begin(), positions.end());
  int32_t k = 0;
  for (const auto &item : *select) {
    // The counter advances for every item, marked or not; a position named twice is checked once.
    if (marked.count(k++)) {
      const SQLRSNatValueExpr &e = *item->expression;
      // A column of an enclosing query is refused as well: it is constant within this one and does
      // not group its rows.
      if (!e.IsColumnRef() || e.IsOuterReference()) return false;
    }
  }
  return true;
}

void SQLRSNatQueryExpr::Print(Printer &p, SQLRSNatPrintContext &c) const {
  // The left side needs no parentheses, since a chain of unions is evaluated from left to right
  // anyway.
  left->Print(p, c);
  if (kind == 0) p.Print(" UNION ");
  else if (kind == 1) p.Print(" UNION ALL ");
  // A UNION on the right keeps its own grouping: (a UNION (b UNION c)) is not ((a UNION b) UNION c)
  // once ALL and DISTINCT mix.
  if (right->IsQueryExpr()) c.Factory().PrintNestedUnion(p, c, *right);
  else right->Print(p, c);
}
