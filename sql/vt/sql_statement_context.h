// SQLStatementContext: the one record of a statement that the parse fills and preparation and
// execution read (the statement-cache entry's parse result): the statement type, the prepared-set
// size, the parameters (named ones by the exact bytes of their names, the array of company-number
// parameters without duplicate ids, the implicit DATE, TIMESTAMP and rcd_utc parameters, the
// counted company-number parameter), the table nodes, the select targets and select-star tables,
// and the language parameter with the flag that the statement depends on the language. The
// context owns every parameter it makes; the table nodes belong to the tree.
#pragma once
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "sql/core/sql_parameter.h"
#include "sql/core/sql_set_size.h"
#include "sql/core/sql_string.h"

class SQLVTTable;
class SQLRetrySpecList;
class SQLVTRetryFilter;

struct SQLSelectStarTable {
  int32_t number;
  SQLString name;
  int32_t for_update;
};

// The select targets in order; the names live as long as the list.
class SQLSelectTargetList {
 public:
  void Append(std::optional<SQLString> name, int32_t generated);
  int32_t Count() const { return static_cast<int32_t>(targets_.size()); }
  const SQLSelectTarget &At(int32_t i) const { return targets_[static_cast<size_t>(i)]; }
  // A line per target while tracing: "[<i>] " and the target's trace form.
  void Dump() const;

 private:
  std::vector<SQLSelectTarget> targets_;
  std::list<SQLString> names_;
};

class SQLStatementContext {
 public:
  enum : int32_t { SELECT = 0, UPDATE = 1, DELETE = 2 };

  SQLStatementContext() = default;
  SQLStatementContext(const SQLStatementContext &) = delete;
  SQLStatementContext &operator=(const SQLStatementContext &) = delete;

  int32_t type = SELECT;
  // The AS_BEFORE_SET ... WITH n ROWS record.
  SQLSetSize set_size;
  void SetPreparedSetCount(int32_t count);
  void SetPreparedSetParameter(SQLParameter *parameter);

  // The parameter of a host variable: the one already made under the same bytes, else a new one
  // remembered under the name. Without a name always a new one.
  SQLParameter *NamedParameter(const SQLString &name);
  SQLParameter *NewParameter();
  const std::vector<std::pair<SQLString, SQLParameter *>> &NamedParameters() const { return named_; }
  // The statement's parameters as the text gives them (a host variable once, at its first use),
  // with their names (none for a question mark): the slots a caller binds.
  struct DescribedParameter {
    std::optional<SQLString> name;
    SQLParameter *parameter;
  };
  const std::vector<DescribedParameter> &DescribedParameters() const { return described_; }
  void AddDescribed(const std::optional<SQLString> &name, SQLParameter *parameter);

  // Made on first use, the same one after: DATE (CURRENT_DATE, DATE_NUM()), TIMESTAMP
  // (CURRENT_TIMESTAMP), and a second TIMESTAMP (the update time of rcd_utc).
  SQLParameter *ImplicitDateParameter() { return Implicit(date_, SQL_DATE); }
  SQLParameter *ImplicitTimestampParameter() { return Implicit(timestamp_, SQL_TIMESTAMP); }
  SQLParameter *RcdUtcParameter() { return Implicit(rcd_utc_, SQL_TIMESTAMP); }
  // The same when made, else null.
  SQLParameter *MadeDateParameter() const { return date_; }
  SQLParameter *MadeTimestampParameter() const { return timestamp_; }
  SQLParameter *MadeRcdUtcParameter() const { return rcd_utc_; }

  // The company-number parameter (INTEGER) with its count of uses: Use adds one (making it on
  // first use), Release takes one off, Current answers it while the count is above 0, else null.
  SQLParameter *UseCompnrParameter();
  void ReleaseCompnrParameter();
  SQLParameter *CurrentCompnrParameter() const { return compnr_uses_ > 0 ? compnr_ : nullptr; }
  int32_t CompnrUses() const { return compnr_uses_; }

  // The statement's parameter array (company-number comparisons with a host variable or ?).
  const std::vector<SQLParameter *> &Parameters() const { return parameters_; }
  // Appends unless a parameter of the same id is in the array already.
  void AddParameter(SQLParameter *parameter);

  // The table nodes in the order of the text.
  std::vector<SQLVTTable *> tables;

  // Null until the first is added.
  std::shared_ptr<SQLSelectTargetList> select_targets;
  std::shared_ptr<std::list<SQLSelectStarTable>> select_star_tables;

  // A query's RETRY clause: its mode (0 none), the retry keys the sort node derives from the ORDER
  // BY columns (null until then), and the retry filter node the projection builds (not owned:
  // it sits in the tree).
  int32_t retry_mode = 0;
  std::shared_ptr<SQLRetrySpecList> retry_keys;
  SQLVTRetryFilter *retry_filter = nullptr;

  // The user's data-language index, made on first use (INTEGER), and whether the statement uses it.
  SQLParameter *LanguageParameter();
  void MarkLanguageUsed() { language_dependent_ = 1; }
  void ClearLanguageUsed() { language_dependent_ = 0; }
  int32_t LanguageDependent() const { return language_dependent_; }

 private:
  SQLParameter *Make(int32_t type);
  SQLParameter *Implicit(SQLParameter *&slot, int32_t type) { return slot ? slot : (slot = Make(type)); }

  std::vector<std::unique_ptr<SQLParameter>> owned_;
  std::vector<std::pair<SQLString, SQLParameter *>> named_;
  std::vector<SQLParameter *> parameters_;
  std::vector<DescribedParameter> described_;
  SQLParameter *date_ = nullptr;
  SQLParameter *timestamp_ = nullptr;
  SQLParameter *rcd_utc_ = nullptr;
  SQLParameter *compnr_ = nullptr;
  int32_t compnr_uses_ = 0;
  SQLParameter *language_ = nullptr;
  int32_t language_dependent_ = 0;
};

// The helpers the grammar and the nodes call, by their names.
// The company-number parameter, one use more.
SQLParameter *get_compnr_parameter(SQLStatementContext &ctx);
SQLParameter *GetRcdUtcParameter(SQLStatementContext &ctx);
void sql_add_statement_parameter(SQLStatementContext &ctx, SQLParameter *parameter);
// The host variable's parameter, or a new one without a name.
SQLParameter *sql_named_parameter(SQLStatementContext &ctx, const std::optional<SQLString> &name);
void sql_drop_last_table_node(SQLStatementContext &ctx);
void AddSelectTarget(SQLStatementContext &ctx, std::optional<SQLString> name, int32_t generated);
void ResetSelectTargets(SQLStatementContext &ctx);
void AddSelectStarTable(SQLStatementContext &ctx, int32_t number, const SQLString &name, int32_t for_update);
bool IsSelectStarTable(const SQLStatementContext &ctx, int32_t number);
void ResetSelectStarTables(SQLStatementContext &ctx);
// In ANSI parse mode every table or none is restricted by company number: the first restricted
// table and the first unrestricted one, when both exist, throw 42I89 "The company_nr column of
// '<R>' is restricted, while the company_nr column of '<N>' is not restricted, which is not allowed
// in ANSI parse mode" (each by its correlation name, else its name) at R's line.
void sql_check_ansi_restrictions(const SQLStatementContext &ctx);
