// The REFERS TO predicate: rows of one table joined to the rows their reference columns point to.
// It names the referencing row (columns of one table, or constants), optionally the reference
// column the row stands for (FROM table.column), optionally a path of intermediate references, the
// referenced table (or table.column) and what to do with a reference that points to no row. It
// never runs as a condition: the node that owns the WHERE clause takes every REFERS TO predicate
// out with CheckRefers (only top-level conjuncts may hold one) and the FROM clause turns them into
// joins along the references. Resolution and the checks leave it as it is.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/vt/sql_vtsc_identifier.h"
#include "sql/vt/sql_vtsc_row_value.h"
#include "sql/vt/sql_vtsc_search_cond.h"

// The steps of a reference path, each a qualified name table.column; owns them.
class pSQLVTSCIdentifierDelArray : public SQLVTObject {
 public:
  void Append(std::unique_ptr<SQLVTSCIdentifier> step) { steps_.push_back(std::move(step)); }
  int32_t Count() const { return static_cast<int32_t>(steps_.size()); }
  SQLVTSCIdentifier *At(int32_t i) const { return steps_[static_cast<size_t>(i)].get(); }

 private:
  std::vector<std::unique_ptr<SQLVTSCIdentifier>> steps_;
};

// The unref modes and their names: "None", "Skip", "Clear", "ClearUnref", "SetUnref", "Auto" (an
// absent UNREF clause).
enum : int32_t {
  SQL_UNREF_NONE = 0,
  SQL_UNREF_SKIP = 1,
  SQL_UNREF_CLEAR = 2,
  SQL_UNREF_CLEAR_UNREF = 3,
  SQL_UNREF_SET_UNREF = 4,
  SQL_UNREF_AUTO = 5
};
const char *sql_unref_mode_name(int32_t mode);

class SQLVTSCRefers : public SQLVTSCSearchCond {
 public:
  // The parts by meaning, as the grammar passes them: the referencing row, the referenced table,
  // the path or null, the unref mode, the reference column or null. The line is the caller's to
  // set (the row's).
  SQLVTSCRefers(SQLVTSCRowValueConstrPtr from, std::unique_ptr<SQLVTSCIdentifier> to,
                std::unique_ptr<pSQLVTSCIdentifierDelArray> path, int32_t unref_mode,
                std::unique_ptr<SQLVTSCIdentifier> from_foreign_key);

  SQLVTSCRowValueConstr *From() const { return from_.get(); }
  // The referencing row, leaving none (the FROM clause resolves it).
  SQLVTSCRowValueConstrPtr TakeFrom() { return std::move(from_); }
  // Null when absent.
  SQLVTSCIdentifier *FromForeignKey() const { return from_foreign_key_.get(); }
  pSQLVTSCIdentifierDelArray *Path() const { return path_.get(); }
  SQLVTSCIdentifier *To() const { return to_.get(); }
  int32_t UnrefMode() const { return unref_mode_; }

  // Null: a REFERS TO predicate has no run-time form.
  SQLRSSCSearchCondPtr CreateRSSearchCond() override { return nullptr; }
  // "Refers(", one level deeper "from: ", "fromForeignKey: " when present, "to: ", "path: " with the
  // steps' names separated by ", " when present, "unrefMode: " and the mode's name; ")".
  void Dump() const override;
  // The FROM clause resolves the predicate's names.
  void MapColumnIds(int32_t, const SQLColumnIdMappingList &) override {}
  void MapColumnNamesToIds(SQLVTScope &, SQLStatementContext &, int32_t, SQL_WHERE_USED *) override {}
  SQLVTSCSearchCondPtr CheckCompnrSpecs(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &) override { return self; }
  // Moves itself into the array; nothing remains.
  SQLVTSCSearchCondPtr CheckRefers(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array) override;
  void CheckArrays() override {}
  void CheckTypes() override {}

 private:
  SQLVTSCRowValueConstrPtr from_;
  std::unique_ptr<SQLVTSCIdentifier> from_foreign_key_;
  std::unique_ptr<pSQLVTSCIdentifierDelArray> path_;
  std::unique_ptr<SQLVTSCIdentifier> to_;
  int32_t unref_mode_;
};
