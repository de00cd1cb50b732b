// The native SQL tree: value expressions, search conditions, table references with their aliases,
// query specifications and query expressions. Nodes are shared through std::shared_ptr between
// the native subqueries built from one another and never copied deeply; once built they do not
// change, except the outer-reference mark of a column reference and what the query
// specification's operations change. Every node prints itself as the DBMS's SQL through a
// `Printer` and the run's `SQLRSNatPrintContext`.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "driver/native/sql_rs_nat_print.h"
#include "sql/core/sql_parameter.h"
#include "sql/core/sql_value_store.h"
#include "sql/rsexpr/sql_rs_specs.h"

struct dbs_column;
struct dbs_dd;
class SQLSchemaServer;
class SQLRSSimplifyInfo;
class SQLRSNatQuery;
class SQLRSNatAlias;

using SQLRSNatName = std::shared_ptr<const std::string>;

// ---- Value expressions ------------------------------------------------------------------------

class SQLRSNatValueExpr {
 public:
  virtual ~SQLRSNatValueExpr() = default;
  virtual int32_t GetNumColumns() const { return 1; }
  virtual bool IsSplitOrCompressed() const { return false; }
  virtual const dbs_column *GetDDColumn() const { return nullptr; }
  virtual bool IsColumnRef() const { return false; }
  virtual bool IsArrayColumnRef() const { return false; }
  virtual bool IsMLFColumnRef() const { return false; }
  virtual bool IsMLOneLang() const { return false; }
  virtual bool IsReservedKind() const { return false; }
  virtual bool IsOuterReference() const { return false; }
  virtual bool ContainsScalarSubquery() const { return false; }
  virtual void Print(Printer &p, SQLRSNatPrintContext &c) const;
};
using SQLRSNatValueExprPtr = std::shared_ptr<SQLRSNatValueExpr>;
using SQLRSNatValueExprList = std::list<SQLRSNatValueExprPtr>;

class SQLRSNatValueExprAlias : public SQLRSNatValueExpr {
 public:
  SQLRSNatValueExprAlias() = default;
  explicit SQLRSNatValueExprAlias(SQLRSNatValueExprPtr e) : expression(std::move(e)) {}
  int32_t GetNumColumns() const override { return expression->GetNumColumns(); }
  bool IsSplitOrCompressed() const override { return expression->IsSplitOrCompressed(); }
  const dbs_column *GetDDColumn() const override { return expression->GetDDColumn(); }
  bool IsArrayColumnRef() const override { return expression->IsArrayColumnRef(); }
  bool IsMLFColumnRef() const override { return expression->IsMLFColumnRef(); }
  bool IsMLOneLang() const override { return expression->IsMLOneLang(); }
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

  SQLRSNatName name;
  SQLRSNatValueExprPtr expression;
};
using SQLRSNatSelectItem = std::shared_ptr<SQLRSNatValueExprAlias>;
using SQLRSNatSelectList = std::list<SQLRSNatSelectItem>;
using SQLRSNatSelectListPtr = std::shared_ptr<SQLRSNatSelectList>;

// A column of a table: a DD column (its DBMS name, printed quoted) or a derived table's column
// (a name of its own such as c003).
class SQLRSNatColRef : public SQLRSNatValueExpr {
 public:
  SQLRSNatColRef(const ColumnDescriptor &d, const SQLRSNatAlias *alias, const dbs_column *column);
  SQLRSNatColRef(const ColumnDescriptor &d, const SQLRSNatAlias *alias, SQLRSNatName name);
  bool IsColumnRef() const override { return true; }
  bool IsOuterReference() const override { return outer_ != 0; }
  void SetOuterReference() { outer_ = 1; }
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;
  const SQLRSNatAlias *Alias() const { return alias_; }

 private:
  const SQLRSNatAlias *alias_;
  const dbs_column *column_ = nullptr;
  SQLRSNatName name_;
  ColumnDescriptor descriptor_;
  int32_t outer_ = 0;
};

// An array column: its element columns side by side.
class SQLRSNatArrayColRef : public SQLRSNatValueExpr {
 public:
  SQLRSNatArrayColRef(const ColumnDescriptor &d, const SQLRSNatAlias *alias, const dbs_column *first);
  SQLRSNatArrayColRef(const ColumnDescriptor &d, const SQLRSNatAlias *alias, SQLRSNatName base);
  int32_t GetNumColumns() const override;
  bool IsArrayColumnRef() const override { return true; }
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;
  // The name of element i (from 1); SQLExUnsupported outside 1 .. GetNumColumns().
  std::string ElementName(int32_t i) const;
  const SQLRSNatAlias *Alias() const { return alias_; }
  const ColumnDescriptor &Descriptor() const { return descriptor_; }

 private:
  const SQLRSNatAlias *alias_;
  const dbs_column *first_ = nullptr;
  SQLRSNatName base_;
  ColumnDescriptor descriptor_;
};

// A column stored in several DBMS columns (split into parts, or packed): its parts side by side.
class SQLRSNatSplitOrCompressedColRef : public SQLRSNatValueExpr {
 public:
  SQLRSNatSplitOrCompressedColRef(const ColumnDescriptor &d, const SQLRSNatAlias *alias, const dbs_column *first);
  int32_t GetNumColumns() const override;
  bool IsSplitOrCompressed() const override { return true; }
  const dbs_column *GetDDColumn() const override { return first_; }
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

 private:
  const SQLRSNatAlias *alias_;
  const dbs_column *first_;
  ColumnDescriptor descriptor_;
};

// A multi-language column: per data language its translation indicator and its parts, language 0
// from the table's row, the others from the shadow rows the table joins ("s_<code>_<alias>"); of a
// derived table its columns "<base>_trin_<code>" and "<base>_<code>[_<part>]".
class SQLRSNatMLFColRef : public SQLRSNatValueExpr {
 public:
  SQLRSNatMLFColRef(const ColumnDescriptor &d, const SQLRSNatAlias *alias, const uint64_t *mask,
                    const dbs_column *column, SQLRSNatName base = nullptr);
  int32_t GetNumColumns() const override;
  bool IsMLFColumnRef() const override { return true; }
  const dbs_column *GetDDColumn() const override { return column_; }
  void Print(Printer &p, SQLRSNatPrintContext &c) const override { PrintLanguages(p, c, nullptr); }
  // Every language, each with " AS <item>_<code>" when `item` is given.
  void PrintLanguages(Printer &p, SQLRSNatPrintContext &c, const std::string *item) const;
  // Language i alone.
  void PrintLanguage(Printer &p, SQLRSNatPrintContext &c, int32_t i, const std::string *item) const;
  const SQLRSNatAlias *Alias() const { return alias_; }
  const uint64_t *Mask() const { return mask_; }

 private:
  const SQLRSNatAlias *alias_;
  const uint64_t *mask_;
  const dbs_column *column_;
  SQLRSNatName base_;
  ColumnDescriptor descriptor_;
};

class SQLRSNatMLOneLang : public SQLRSNatValueExpr {
 public:
  SQLRSNatMLOneLang(std::shared_ptr<SQLRSNatMLFColRef> e, int32_t language)
      : expression_(std::move(e)), language_(language) {}
  int32_t GetNumColumns() const override;
  bool IsMLOneLang() const override { return true; }
  const dbs_column *GetDDColumn() const override { return expression_->GetDDColumn(); }
  void Print(Printer &p, SQLRSNatPrintContext &c) const override {
    expression_->PrintLanguage(p, c, language_, nullptr);
  }

 private:
  std::shared_ptr<SQLRSNatMLFColRef> expression_;
  int32_t language_;
};

// Arithmetic and concatenation. A division or remainder prints in the layer's form, over REAL,
// failing the statement with 22012 for a zero divisor.
class SQLRSNatBinaryExpr : public SQLRSNatValueExpr {
 public:
  enum : int32_t { ADD = 0, SUBTRACT = 1, MULTIPLY = 2, DIVIDE = 3, CONCATENATE = 4, MODULO = 5 };
  SQLRSNatBinaryExpr(SQLRSNatValueExprPtr l, SQLRSNatValueExprPtr r, int32_t op)
      : left(std::move(l)), right(std::move(r)), op(op) {}
  bool ContainsScalarSubquery() const override {
    return left->ContainsScalarSubquery() || right->ContainsScalarSubquery();
  }
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

  SQLRSNatValueExprPtr left, right;
  int32_t op;
};

// A function of the DBMS by name over its arguments.
class SQLRSNatPTFunc : public SQLRSNatValueExpr {
 public:
  SQLRSNatPTFunc(std::string name, SQLRSNatValueExprList arguments)
      : name_(std::move(name)), arguments_(std::move(arguments)) {}
  bool ContainsScalarSubquery() const override;
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

 private:
  std::string name_;
  SQLRSNatValueExprList arguments_;
};

class SQLRSNatSFCCountStar : public SQLRSNatValueExpr {
 public:
  void Print(Printer &p, SQLRSNatPrintContext &) const override { p.Print("COUNT(*)"); }
};

class SQLRSNatScalarSubquery : public SQLRSNatValueExpr {
 public:
  explicit SQLRSNatScalarSubquery(std::shared_ptr<SQLRSNatQuery> q) : query_(std::move(q)) {}
  bool ContainsScalarSubquery() const override { return true; }
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

 private:
  std::shared_ptr<SQLRSNatQuery> query_;
};

class SQLRSNatIntConst : public SQLRSNatValueExpr {
 public:
  explicit SQLRSNatIntConst(int32_t v) : value_(v) {}
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

 private:
  int32_t value_;
};

// A real constant; NaN and the infinities have no SQL text and are refused (SQLExUnsupported).
class SQLRSNatRealConst : public SQLRSNatValueExpr {
 public:
  explicit SQLRSNatRealConst(double v);
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

 private:
  double value_;
};

// A value bound at execution: prints the layer's marker and joins the context's parameter list.
// It stands for a parameter of the SQL statement, a constant the statement does not print inline
// (its value kept here), or a column of an enclosing query level (level, column).
class SQLRSNatParameter : public SQLRSNatValueExpr {
 public:
  // A parameter of the statement.
  explicit SQLRSNatParameter(SQLParameter *statement) : statement(statement) {}
  // A constant.
  explicit SQLRSNatParameter(const SQLValueStore &constant) : value(constant) {}
  // A column of an enclosing level (-1 the nearest).
  SQLRSNatParameter(int32_t level, int32_t column, const ColumnDescriptor &d)
      : level(level), column(column), descriptor(d) {}
  // A node of the tests: a statement parameter known by its number only.
  explicit SQLRSNatParameter(int32_t id) : id_(id) {}
  int32_t Id() const { return id_; }
  bool IsStatementParameter() const { return statement != nullptr; }
  bool IsConstant() const { return !statement && column < 0; }
  bool IsOuterReference() const override { return !statement && column >= 0; }
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

  SQLParameter *statement = nullptr;
  int32_t level = 0;
  int32_t column = -1;
  SQLValueStore value;
  ColumnDescriptor descriptor;
  // A text compared with a fixed text column of this length: its value is blank-padded to it
  // when bound, as the column's values are stored (0: bound as it is).
  int32_t pad_to = 0;

 private:
  int32_t id_ = -1;
};
using SQLRSNatParameterRef = SQLRSNatParameter;

// A string constant printed inline: printable ASCII only, quotes doubled (anything else is bound).
class SQLRSNatStringLiteral : public SQLRSNatValueExpr {
 public:
  SQLRSNatStringLiteral(const char *text, uint32_t n) : text_(text, n) {}
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

 private:
  std::string text_;
};

// ---- Search conditions ------------------------------------------------------------------------

class SQLRSNatSearchCond {
 public:
  virtual ~SQLRSNatSearchCond() = default;
  virtual bool ContainsScalarSubquery() const { return false; }
  virtual void Print(Printer &, SQLRSNatPrintContext &) const {}
};
using SQLRSNatSearchCondPtr = std::shared_ptr<SQLRSNatSearchCond>;
using SQLRSNatSearchCondList = std::list<SQLRSNatSearchCondPtr>;

// Operands joined by " AND ", without parentheses.
class SQLRSNatAnd : public SQLRSNatSearchCond {
 public:
  explicit SQLRSNatAnd(SQLRSNatSearchCondList operands) : operands_(std::move(operands)) {}
  bool ContainsScalarSubquery() const override;
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

 private:
  SQLRSNatSearchCondList operands_;
};

// Operands joined by " OR " in parentheses.
class SQLRSNatOr : public SQLRSNatSearchCond {
 public:
  explicit SQLRSNatOr(SQLRSNatSearchCondList operands) : operands_(std::move(operands)) {}
  bool ContainsScalarSubquery() const override;
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

 private:
  SQLRSNatSearchCondList operands_;
};

// Two rows compared element by element: "=" all pairs equal, "<>" any differs (in parentheses
// when there are two or more), the orders lexicographically.
class SQLRSNatComparison : public SQLRSNatSearchCond {
 public:
  enum : int32_t { EQ = 0, NE = 1, LT = 2, GT = 3, LE = 4, GE = 5 };
  bool ContainsScalarSubquery() const override;
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

  int32_t op = EQ;
  SQLRSNatValueExprList left, right;
};

class SQLRSNatIsNull : public SQLRSNatSearchCond {
 public:
  explicit SQLRSNatIsNull(SQLRSNatValueExprPtr e) : operand_(std::move(e)) {}
  bool ContainsScalarSubquery() const override { return operand_->ContainsScalarSubquery(); }
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

 private:
  SQLRSNatValueExprPtr operand_;
};

class SQLRSNatNot : public SQLRSNatSearchCond {
 public:
  explicit SQLRSNatNot(SQLRSNatSearchCondPtr c) : operand_(std::move(c)) {}
  bool ContainsScalarSubquery() const override { return operand_->ContainsScalarSubquery(); }
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

 private:
  SQLRSNatSearchCondPtr operand_;
};

// value BETWEEN low AND high, one value each.
class SQLRSNatBetween : public SQLRSNatSearchCond {
 public:
  SQLRSNatBetween(SQLRSNatValueExprPtr v, SQLRSNatValueExprPtr l, SQLRSNatValueExprPtr h)
      : value_(std::move(v)), low_(std::move(l)), high_(std::move(h)) {}
  bool ContainsScalarSubquery() const override;
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

 private:
  SQLRSNatValueExprPtr value_, low_, high_;
};

// value IN (members).
class SQLRSNatInSet : public SQLRSNatSearchCond {
 public:
  SQLRSNatInSet(SQLRSNatValueExprPtr v, SQLRSNatValueExprList m) : value_(std::move(v)), members_(std::move(m)) {}
  bool ContainsScalarSubquery() const override;
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

 private:
  SQLRSNatValueExprPtr value_;
  SQLRSNatValueExprList members_;
};

// value LIKE pattern, with " ESCAPE " and the escape when there is one, else the layer's words
// for "no escape character" (`tail`).
class SQLRSNatLike : public SQLRSNatSearchCond {
 public:
  SQLRSNatLike(SQLRSNatValueExprPtr v, SQLRSNatValueExprPtr p, SQLRSNatValueExprPtr e, const char *tail)
      : value_(std::move(v)), pattern_(std::move(p)), escape_(std::move(e)), tail_(tail) {}
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

 private:
  SQLRSNatValueExprPtr value_, pattern_, escape_;
  const char *tail_;
};

class SQLRSNatExistsSubquery : public SQLRSNatSearchCond {
 public:
  explicit SQLRSNatExistsSubquery(std::shared_ptr<SQLRSNatQuery> q) : query_(std::move(q)) {}
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

 private:
  std::shared_ptr<SQLRSNatQuery> query_;
};

// ---- Aliases and tables -----------------------------------------------------------------------

// "a<n>", the number given by the print context.
class SQLRSNatAlias {
 public:
  virtual ~SQLRSNatAlias() = default;
  virtual void Print(Printer &p, SQLRSNatPrintContext &c) const;
  std::string Text(SQLRSNatPrintContext &c) const;

 protected:
  char prefix_[4] = "a";
};
// "t<n>".
class SQLRSNatTableNameAlias : public SQLRSNatAlias {
 public:
  SQLRSNatTableNameAlias() { prefix_[0] = 't'; }
};

class SQLRSNatTable {
 public:
  virtual ~SQLRSNatTable() = default;
  // Before anything is pushed: what the statement reads of the table.
  virtual void SimplifyTree(SQLRSSimplifyInfo &info) = 0;
  virtual void Print(Printer &, SQLRSNatPrintContext &) const {}
};
using SQLRSNatTablePtr = std::shared_ptr<SQLRSNatTable>;
using SQLRSNatTableList = std::list<SQLRSNatTablePtr>;

// A stored table, with the shadow rows of the data languages its mask names (language 0 never:
// its values are the table's own). Without a DD: a name the layer gives (printed as it is).
class SQLRSNatTableName : public SQLRSNatTable {
 public:
  SQLRSNatTableName();
  // The languages of the shadow joins: those the statement reads of its multi-language columns.
  void SimplifyTree(SQLRSSimplifyInfo &info) override;
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

  std::string name;                         // the DBMS name (quoted) or the layer's text
  std::shared_ptr<SQLSchemaServer> schema;  // keeps the definition alive
  const dbs_dd *dd = nullptr;               // the table's definition when it has a shadow table
  uint64_t language_mask;
  SQLRSNatTableNameAlias alias;
};

class SQLRSNatJoinedTable : public SQLRSNatTable {
 public:
  enum : int32_t { INNER = 0, LEFT = 1, RIGHT = 2, FULL = 3 };
  void SimplifyTree(SQLRSSimplifyInfo &) override;  // stops: joins come after simplification
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

  int32_t type = INNER;
  SQLRSNatTablePtr left, right;
  SQLRSNatSearchCondPtr condition;
};

// A query as a table: "(" query ") a<n>".
class SQLRSNatDerivedTable : public SQLRSNatTable {
 public:
  void SimplifyTree(SQLRSSimplifyInfo &) override;  // stops: derived tables come after it too
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

  std::shared_ptr<SQLRSNatQuery> query;
  SQLRSNatAlias alias;
};

// ---- Queries ----------------------------------------------------------------------------------

class SQLRSNatQuery {
 public:
  virtual ~SQLRSNatQuery() = default;
  virtual bool IsQueryExpr() const { return false; }
  virtual bool IsQuerySpec() const { return false; }
  virtual bool IsDistinct() const = 0;
  virtual bool HasGroupBy() const { return false; }
  virtual bool IsScalarAggregate() const { return false; }
  virtual bool ColumnsAreLocalColumnRefs(const std::vector<int32_t> &) const { return false; }
  virtual bool SetSelectList(SQLRSNatSelectListPtr) { return false; }
  virtual void ProjectColumns(const std::vector<int32_t> &) {}
  virtual void SetColumnNames(const std::vector<SQLRSNatName> &names) = 0;
  virtual void AddCondition(SQLRSNatSearchCondPtr) {}
  virtual bool SetSelectAndGroupLists(std::unique_ptr<SQLRSNatValueExprList>, SQLRSNatSelectListPtr) {
    return false;
  }
  virtual void Print(Printer &, SQLRSNatPrintContext &) const {}
};
using SQLRSNatQueryPtr = std::shared_ptr<SQLRSNatQuery>;

class SQLRSNatQuerySpec : public SQLRSNatQuery {
 public:
  bool IsQuerySpec() const override { return true; }
  bool IsDistinct() const override { return distinct != 0; }
  bool HasGroupBy() const override { return group_by != nullptr; }
  bool IsScalarAggregate() const override { return group_by && group_by->empty(); }
  bool ColumnsAreLocalColumnRefs(const std::vector<int32_t> &positions) const override;
  bool SetSelectList(SQLRSNatSelectListPtr list) override {
    select = std::move(list);
    return true;
  }
  void ProjectColumns(const std::vector<int32_t> &keep) override;
  void SetColumnNames(const std::vector<SQLRSNatName> &names) override;
  void AddCondition(SQLRSNatSearchCondPtr c) override;
  bool SetSelectAndGroupLists(std::unique_ptr<SQLRSNatValueExprList> group, SQLRSNatSelectListPtr list) override {
    group_by = std::move(group);
    select = std::move(list);
    return true;
  }
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

  int32_t distinct = 0;
  SQLRSNatSelectListPtr select;
  std::unique_ptr<SQLRSNatTableList> from;
  SQLRSNatSearchCondPtr where;
  std::unique_ptr<SQLRSNatValueExprList> group_by;  // null: not grouped
  SQLRSNatSearchCondPtr having;
};

class SQLRSNatQueryExpr : public SQLRSNatQuery {
 public:
  SQLRSNatQueryExpr(int32_t kind, SQLRSNatQueryPtr l, SQLRSNatQueryPtr r)
      : kind(kind), left(std::move(l)), right(std::move(r)) {}
  bool IsQueryExpr() const override { return true; }
  bool IsDistinct() const override { return left->IsDistinct() || right->IsDistinct(); }
  void ProjectColumns(const std::vector<int32_t> &keep) override {
    left->ProjectColumns(keep);
    right->ProjectColumns(keep);
  }
  void SetColumnNames(const std::vector<SQLRSNatName> &names) override {
    left->SetColumnNames(names);
    right->SetColumnNames(names);
  }
  void Print(Printer &p, SQLRSNatPrintContext &c) const override;

  int32_t kind;  // 0 UNION, 1 UNION ALL
  SQLRSNatQueryPtr left, right;
};

// The select item's expression, printed as a select list prints it (several columns each named).
void sql_nat_print_select_item(Printer &p, SQLRSNatPrintContext &c, const SQLRSNatValueExprAlias &item);
