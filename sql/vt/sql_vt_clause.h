// The clause objects the grammar builds and the query nodes consume: the owning value-expression
// list; the select list and its items; the sort specifications and their list; the SET clauses of
// an UPDATE and their list; the parsed hint clause with its index hints. Each list owns its items.
// The select and sort lists grow as the engine's arrays do: 10 entries at first, then twice the
// capacity while it is below 10, else 1.3 times it (10, 13, 16, 20, 26, ...).
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "sql/rs/sql_rs_hints.h"
#include "sql/vt/sql_vtsc_identifier.h"
#include "sql/vt/sql_vtsc_value_expr.h"

class SQLParameter;
class SQLVTNode;

// A growable array of owned items with the engine's growth rule; `Capacity` shows it.
template <class T> class SQLVTArray {
 public:
  void Append(std::unique_ptr<T> item) {
    if (static_cast<int32_t>(items_.size()) == capacity_) {
      capacity_ = capacity_ == 0 ? 10 : capacity_ < 10 ? capacity_ * 2 : capacity_ * 13 / 10;
      items_.reserve(static_cast<size_t>(capacity_));
    }
    items_.push_back(std::move(item));
  }
  int32_t Count() const { return static_cast<int32_t>(items_.size()); }
  int32_t Capacity() const { return capacity_; }
  T *At(int32_t i) const { return items_[static_cast<size_t>(i)].get(); }

 private:
  std::vector<std::unique_ptr<T>> items_;
  int32_t capacity_ = 0;
};

class SQLVTSCValueExprList : public SQLVTObject {
 public:
  void Append(SQLVTSCValueExprPtr e) { items.push_back(std::move(e)); }
  std::list<SQLVTSCValueExprPtr> items;
};

class SQLVTSelectItem : public SQLVTObject {
 public:
  enum : uint32_t { ALL = 0, TABLE_ALL = 1, COLUMN = 2, EXPRESSION = 3, PSEUDO_COLUMN = 4 };

  // *
  SQLVTSelectItem() = default;
  // name.*
  explicit SQLVTSelectItem(std::unique_ptr<SQLVTSCIdentifier> name) : kind(TABLE_ALL), name(std::move(name)) {}
  // An expression with its result parameter and alias (each may be null).
  SQLVTSelectItem(SQLVTSCValueExprPtr expression, std::unique_ptr<SQLVTName> target, std::unique_ptr<SQLVTName> alias)
      : kind(EXPRESSION), expression(std::move(expression)), target(std::move(target)), alias(std::move(alias)) {}
  // A column name or a pseudo column.
  SQLVTSelectItem(uint32_t kind, std::unique_ptr<SQLVTSCIdentifier> name, std::unique_ptr<SQLVTName> target,
                  std::unique_ptr<SQLVTName> alias)
      : kind(kind), name(std::move(name)), target(std::move(target)), alias(std::move(alias)) {}

  // The texts move to the caller and the fields become null; none when there is none.
  std::optional<SQLString> TakeResultParameter();
  std::optional<SQLString> TakeAlias();
  SQLVTSCValueExprPtr TakeExpression() { return std::move(expression); }

  // On the current line: "VTSelectItem(", "*" / the name / the expression, ",\"<alias>\"" or
  // ",NULL", ",:<parameter>" or ",NULL", ")".
  void Dump() const;

  uint32_t kind = ALL;
  std::unique_ptr<SQLVTSCIdentifier> name;
  SQLVTSCValueExprPtr expression;
  std::unique_ptr<SQLVTName> target;
  std::unique_ptr<SQLVTName> alias;
};

class SQLVTSelectList : public SQLVTObject {
 public:
  void Append(std::unique_ptr<SQLVTSelectItem> item) { items.Append(std::move(item)); }
  // The two flag words the projection reads.
  int32_t flags = 0;
  int32_t flags2 = 0;
  SQLVTArray<SQLVTSelectItem> items;
};

class SQLVTSortSpec : public SQLVTObject {
 public:
  // A column name (plain or qualified) and the direction.
  SQLVTSortSpec(std::unique_ptr<SQLVTSCIdentifier> name, int32_t descending)
      : name(std::move(name)), descending(descending) {}
  // A column position, a language (null from the grammar) and the direction.
  SQLVTSortSpec(int32_t position, SQLVTSCValueExprPtr language, int32_t descending)
      : position(position), language(std::move(language)), descending(descending) {}
  // Resolved: a column number, the direction, the language parameter or none.
  SQLVTSortSpec(int32_t position, int32_t descending, SQLParameter *language_parameter)
      : position(position), descending(descending), language_parameter(language_parameter) {}

  std::unique_ptr<SQLVTSCIdentifier> name;
  int32_t position = 0;
  SQLVTSCValueExprPtr language;
  int32_t descending = 0;
  SQLParameter *language_parameter = nullptr;  // the statement's
};

class SQLVTSortSpecList : public SQLVTObject {
 public:
  void Append(std::unique_ptr<SQLVTSortSpec> spec) { items.Append(std::move(spec)); }
  SQLVTArray<SQLVTSortSpec> items;
  // 0 none, 1 WITH RETRY, 2 WITH RETRY REPEAT LAST ROW.
  int32_t retry_mode = 0;
};

// SET column = value. Resolution turns the column's name into its position in the updated table
// (a combined column of one part: that part's) and drops the name: 42I03 for an unknown column,
// 42I63 for a combined column of more parts, QP060 for rcd_utc ("Unknown column 'rcd_utc'" when
// the table stores none and flag 0x100 is clear, else "Update on column 'rcd_utc' is not
// allowed"), each at the name's line. The value is not resolved here.
class SQLVTSetClause : public SQLVTObject {
 public:
  SQLVTSetClause(SQLVTSCValueExprPtr value, std::unique_ptr<SQLVTSCIdentifier> column)
      : column(std::move(column)), value(std::move(value)) {}
  void MapColumnNamesToIds(SQLVTScope &scope, int32_t flags);
  // "SetClause(<name or column number>,<value>)", no line end.
  void Dump() const;
  std::unique_ptr<SQLVTSCIdentifier> column;
  SQLVTSCValueExprPtr value;
  int32_t column_number = 0;
};

class SQLVTSetClauseList : public SQLVTObject {
 public:
  void Append(std::unique_ptr<SQLVTSetClause> clause) { items.push_back(std::move(clause)); }
  // Each clause in order; the first that fails ends it.
  void MapColumnNamesToIds(SQLVTScope &scope, int32_t flags);
  // "SetClauseList(", a line per clause (each after the first followed by ","), ")".
  void Dump() const;
  // After resolution, over the updated table's columns: no array target but ML STRING (42I64
  // "Array column '<name>' used in SET clause" at the clause's line); each value cast to its
  // column's type (implicitly, so a narrower type that evaluation widens stays).
  void CheckArrays(SQLVTNode &table) const;
  void CheckTypes(SQLVTNode &table);
  std::list<std::unique_ptr<SQLVTSetClause>> items;
};

// The index numbers of one index hint, at most four, each the unsigned low byte as written, and
// the ordering (0 none, 1 ASC, 2 DESC).
struct SQLVTIndexNumbers {
  enum : int32_t { MAX = 4 };
  // False for a fifth number, which is not kept (the four stay).
  bool Add(uint8_t number) {
    if (count >= MAX) return false;
    numbers[count++] = number;
    return true;
  }
  int32_t count = 0;
  uint8_t numbers[MAX] = {};
  int32_t ordering = 0;
};

// The index hint of one table (its name or alias).
struct SQLVTIndexHint {
  std::unique_ptr<SQLVTSCIdentifier> table;
  SQLVTIndexNumbers index;
};
using SQLVTIndexHintList = std::list<SQLVTIndexHint>;

// The parsed hint clause: the hints record, which moves to the query's node, and the index hints,
// which the FROM clause hands to its tables.
class SQLVTHints : public SQLVTObject {
 public:
  SQLVTHints() : hints_(std::make_unique<SQLHints>()) {}

  void AddIndexHint(std::unique_ptr<SQLVTSCIdentifier> table, const SQLVTIndexNumbers &numbers, int32_t ordering) {
    SQLVTIndexHint hint{std::move(table), numbers};
    hint.index.ordering = ordering;
    index_hints_.push_back(std::move(hint));
  }
  SQLVTIndexHintList &IndexHints() { return index_hints_; }
  // Null once taken.
  SQLHints *Hints() const { return hints_.get(); }
  std::unique_ptr<SQLHints> TakeHints() { return std::move(hints_); }

 private:
  SQLVTIndexHintList index_hints_;
  std::unique_ptr<SQLHints> hints_;
};
