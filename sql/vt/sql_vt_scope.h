// The name-resolution scope: a stack of scope levels (innermost last; it grows as deep as the
// nesting asks), the column lookup through them in up to two passes with the hit record it fills,
// the table lookup, the company-number column lookup, and the forwarders to the innermost level.
// The level kinds (tables, joins, derived tables, select lists) are in sql_vt_scope_levels.h; the
// group level is the group node's. Also the where-used listener with SQLNotifyColumnUse, and the
// renumbering list of MapColumnIds.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "sql/core/sql_parameter.h"
#include "sql/core/sql_string.h"

class SQLVTSCIdentifier;
class SQLVTSCValueExpr;
class SQLVTCompnrRestrictions;
class SQLVTTable;
class SQLVTScopeLevel;
// The key of one clear-and-unref group, shared by the levels that show its columns.
class SQLVTClearUnrefKey;
using SQLVTClearUnrefKeyRef = std::shared_ptr<SQLVTClearUnrefKey>;

// The statement's where-used call-back: kind 2 with a table name, 3 with "table.column".
class SQL_WHERE_USED {
 public:
  virtual ~SQL_WHERE_USED() = default;
  virtual void Add(const SQLString &text, int32_t kind) = 0;
};

// Tells the listener (when there is one) of table.column, kind 3. The text is kept whole.
void SQLNotifyColumnUse(const SQLString &table, const SQLString &column, SQL_WHERE_USED *listener);

// What a lookup found.
struct SQLVTScopeHit {
  enum : int32_t { SINGLE = 0, COMBINED = 1 };
  int32_t kind = SINGLE;
  // The column's position in its level (a single column).
  int32_t column = 0;
  // The parts' positions and the name as looked up (a combined column).
  std::vector<int32_t> parts;
  SQLString combined_name;
  const ColumnDescriptor *descriptor = nullptr;
  // The qualifier under which the column was found (scope_result_level); none for a set
  // function's result.
  std::optional<SQLString> table_name;
  // The table node that holds the column (and its company-number restrictions), or none.
  SQLVTTable *table = nullptr;
  // The table's own name of the column (none outside base tables).
  std::optional<SQLString> underlying_name;
  // The column's nullability code as the level sees it, and the builder's shared key.
  int32_t null_spec = 0;
  SQLVTClearUnrefKeyRef shared;
  // 1 when a base-table level answered.
  int32_t from_table = 0;
  // The table's schema lists "rcd_utc" without storing it (a base-table level sets it).
  int32_t rcd_utc_not_stored = 0;
  // 0 the innermost level, -1 the next outer one, ...
  int32_t level = 0;
};

// The table name of the hit's column, or null.
const SQLString *scope_result_level(const SQLVTScopeHit &hit);

// What a table lookup found.
struct SQLVTTableInfo {
  // The table node, or none for a derived table (then its level).
  SQLVTTable *table = nullptr;
  SQLVTScopeLevel *derived = nullptr;
  int32_t first_column = 0;
  // 0 the innermost level, -1 the next outer one, ...
  int32_t level = 0;
  int32_t grouped = 0;
  int32_t fully_grouped = 0;
  int32_t null_spec = 0;
  SQLVTClearUnrefKeyRef shared;
};

// A level answers the lookups of one set of visible columns. The base answers only
// AddSetFunction (refusing); a kind that does not support an operation stops the engine.
class SQLVTScopeLevel {
 public:
  virtual ~SQLVTScopeLevel() = default;
  // Non-zero when the level knows (qualifier or null, name); two candidates throw 42I02.
  virtual bool LookupColumn(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) = 0;
  // The same inside a set function's argument.
  virtual bool LookupInAggregate(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit) = 0;
  virtual const ColumnDescriptor *GetColumnDescriptor(int32_t position) = 0;
  // A set function of `kind` (0 MIN .. 4 COUNT; a null argument: COUNT(*)) of this level's query:
  // a group level registers it and answers with the column that carries its value (descriptor and
  // position); every other level refuses with 42I21.
  virtual void AddSetFunction(int32_t kind, const std::shared_ptr<SQLVTSCValueExpr> &argument, int32_t line,
                              const ColumnDescriptor *&descriptor, int32_t &position);
  // Whether AddSetFunction registers set functions (a group level) rather than refusing them.
  virtual bool TakesSetFunctions() const { return false; }
  // The hit of the column at `position`.
  virtual void GetColumnInfoByPos(int32_t position, SQLVTScopeHit &hit);
  // The column's nullability code, and its shared key into `shared` when asked.
  virtual int32_t GetColumnNullSpec(int32_t position, SQLVTClearUnrefKeyRef *shared);
  virtual int32_t GetNumCols();
  virtual int32_t GetNumTables();
  // A lookup of combined columns only.
  virtual bool LookupCombinedColumn(const SQLString *qualifier, const SQLString &name, SQLVTScopeHit &hit);
  // The table of that correlation or table name; the table by number.
  virtual bool GetTableInfo(const SQLString &name, SQLVTTableInfo &info);
  virtual void GetTableInfoByPos(int32_t index, SQLVTTableInfo &info);
  // The table whose company-number column (qualified or not) this level shows, or null: the
  // column's name is "company_nr" with `ansi`, else "_compnr"; unqualified over two tables 42I02.
  SQLVTTable *LookupCompnrColumn(const SQLString *qualifier, bool ansi);

 protected:
  // The stop of an operation the level kind does not support.
  [[noreturn]] void NotSupported(const char *operation) const;
  // The class as the stop names it.
  virtual const char *ClassName() const { return "SQLVTScopeLevel"; }
};

class SQLVTScope {
 public:
  void Push(std::unique_ptr<SQLVTScopeLevel> level) { levels_.push_back(std::move(level)); }
  std::unique_ptr<SQLVTScopeLevel> Pop();
  int32_t Count() const { return static_cast<int32_t>(levels_.size()); }

  // Pass 1 with the identifier's qualifier and column part; pass 2, when pass 1 found nothing and
  // the identifier is one token with a ".", with the whole name and no qualifier. Each pass asks the
  // levels from the innermost out and stops at the first that knows the name, whose offset goes to
  // the hit. A level's syntax error comes again at the identifier's line.
  bool Lookup(const SQLVTSCIdentifier &identifier, SQLVTScopeHit &hit, bool in_set_function);
  // The descriptor of the column at `position` of the level `level` (0 innermost, -1 ...).
  const ColumnDescriptor *GetColumnDescriptorAt(int32_t level, int32_t position);
  // The innermost level, or null.
  SQLVTScopeLevel *Innermost() const { return levels_.empty() ? nullptr : levels_.back().get(); }
  // The level `level` (0 innermost, -1 ...), or null.
  SQLVTScopeLevel *At(int32_t level) const;

  // The first level from the innermost out that knows a table of that name; its offset goes to
  // the info.
  bool LookupTable(const SQLString &name, SQLVTTableInfo &info);
  // The table whose company-number column the first level that shows one answers, with that
  // level's offset; null when none does.
  SQLVTTable *LookupCompnrColumn(const SQLString *qualifier, bool ansi, int32_t &level);
  // The company-number restriction set of the table of that name, innermost level first; `outer`
  // is set when an enclosing level answered. Null when no level knows the name.
  SQLVTCompnrRestrictions *FindCompnrSet(const SQLString &name, bool ansi, int32_t &outer);
  // Forwarders to the innermost level.
  void GetColumnInfoByPos(int32_t position, SQLVTScopeHit &hit) { Innermost()->GetColumnInfoByPos(position, hit); }
  int32_t GetColumnNullSpec(int32_t position, SQLVTClearUnrefKeyRef *shared) {
    return Innermost()->GetColumnNullSpec(position, shared);
  }
  int32_t GetNumCols() { return Innermost()->GetNumCols(); }
  int32_t GetNumTables() { return Innermost()->GetNumTables(); }
  void GetTableInfoByPos(int32_t index, SQLVTTableInfo &info) { Innermost()->GetTableInfoByPos(index, info); }
  bool HasNoTables() { return Innermost()->GetNumTables() <= 0; }

 private:
  std::vector<std::unique_ptr<SQLVTScopeLevel>> levels_;
};

// The renumbering of MapColumnIds: ranges {first, last, delta} tried in order.
class SQLColumnIdMappingList {
 public:
  void AddRange(int32_t first, int32_t last, int32_t delta) { ranges_.push_back({first, last, delta}); }
  // The position the first range that holds it gives, else the position itself.
  int32_t Map(int32_t position) const;

 private:
  struct Range {
    int32_t first, last, delta;
  };
  std::vector<Range> ranges_;
};
