// Company numbers in the WHERE clause: the specifications the grammar builds for `_compnr = n`,
// `_compnr = ?`, `_compnr IN (...)` and the company-number joins, which leave the condition
// through CheckCompnrSpecs and never run as conditions; the values they become; and the
// restriction set of a table node that collects those values.
//
// A value is a constant, a statement parameter read when asked, a parameter a join sets per row
// (variable), or a reference to another table's set. The sets of two joined tables point at each
// other: every walk over a set marks it visited for its duration (a guard clears the mark on every
// way out), and a set met again while visited holds no company number and is not variable.
//
// Company numbers reach the driver as the physical table a fetch names, never as a condition: a
// specification converts to no run-time condition.
#pragma once
#include <cstdint>
#include <list>
#include <memory>

#include "sql/core/sql_parameter.h"
#include "sql/vt/sql_vtsc_identifier.h"
#include "sql/vt/sql_vtsc_search_cond.h"

class SQLVTCompnrRestrictions;
class SQLVTSCCompnrInteger;
class SQLVTSCCompnrParameter;
class SQLVTSCCompnrVariable;

// The company numbers of `_compnr IN (...)`, in the order written.
using SQLVTCompnrList = std::list<int32_t>;

// The kinds GetValue answers.
enum : int32_t { SQL_COMPNR_CONFLICT = -1, SQL_COMPNR_CONSTANT = 0, SQL_COMPNR_NONE = 1, SQL_COMPNR_VARIABLE = 2 };

class SQLVTSCCompnrValue {
 public:
  SQLVTSCCompnrValue() = default;
  SQLVTSCCompnrValue(const SQLVTSCCompnrValue &) = delete;
  SQLVTSCCompnrValue &operator=(const SQLVTSCCompnrValue &) = delete;
  virtual ~SQLVTSCCompnrValue() = default;

  // SQL_COMPNR_CONSTANT with `*constant`, SQL_COMPNR_VARIABLE with `*variable`, or (through a
  // set reference) SQL_COMPNR_NONE or SQL_COMPNR_CONFLICT.
  virtual int32_t GetValue(int32_t *constant, SQLParameter **variable) const = 0;
  // Whether two values stand for different company numbers: values of different classes always
  // do; a set reference never does.
  virtual bool Differs(const SQLVTSCCompnrValue &other) const = 0;
  virtual bool DiffersFromInteger(const SQLVTSCCompnrInteger &) const { return true; }
  virtual bool DiffersFromParameter(const SQLVTSCCompnrParameter &) const { return true; }
  virtual bool DiffersFromVariable(const SQLVTSCCompnrVariable &) const { return true; }
  // False when the value (a referenced set) holds two different ones; else true with the one
  // value, or none.
  virtual bool GetSingleValue(const SQLVTSCCompnrValue **value) const = 0;
  virtual bool IsVariable() const { return false; }
  // Null for a set reference.
  virtual std::unique_ptr<SQLVTSCCompnrValue> Clone() const = 0;
  // On the SQL trace, inside the caller's line.
  virtual void Dump() const = 0;
};
using SQLVTSCCompnrValuePtr = std::unique_ptr<SQLVTSCCompnrValue>;

class SQLVTSCCompnrInteger : public SQLVTSCCompnrValue {
 public:
  explicit SQLVTSCCompnrInteger(int32_t compnr) : compnr_(compnr) {}
  int32_t Compnr() const { return compnr_; }
  int32_t GetValue(int32_t *constant, SQLParameter **) const override;
  bool Differs(const SQLVTSCCompnrValue &other) const override { return other.DiffersFromInteger(*this); }
  bool DiffersFromInteger(const SQLVTSCCompnrInteger &v) const override { return v.compnr_ != compnr_; }
  bool GetSingleValue(const SQLVTSCCompnrValue **value) const override;
  SQLVTSCCompnrValuePtr Clone() const override { return std::make_unique<SQLVTSCCompnrInteger>(compnr_); }
  // "Integer: <number>".
  void Dump() const override;

 private:
  int32_t compnr_;
};

// The company number the statement parameter holds when asked; the statement owns the parameter.
class SQLVTSCCompnrParameter : public SQLVTSCCompnrValue {
 public:
  explicit SQLVTSCCompnrParameter(SQLParameter *parameter) : parameter_(parameter) {}
  SQLParameter *Parameter() const { return parameter_; }
  int32_t GetValue(int32_t *constant, SQLParameter **) const override;
  bool Differs(const SQLVTSCCompnrValue &other) const override { return other.DiffersFromParameter(*this); }
  bool DiffersFromParameter(const SQLVTSCCompnrParameter &v) const override { return v.parameter_ != parameter_; }
  bool GetSingleValue(const SQLVTSCCompnrValue **value) const override;
  SQLVTSCCompnrValuePtr Clone() const override { return std::make_unique<SQLVTSCCompnrParameter>(parameter_); }
  // "Parameter: " and the parameter's trace.
  void Dump() const override;

 private:
  SQLParameter *parameter_;
};

// A company number known only while rows are fetched: a join sets the parameter per row of its
// other side.
class SQLVTSCCompnrVariable : public SQLVTSCCompnrValue {
 public:
  explicit SQLVTSCCompnrVariable(SQLParameter *parameter) : parameter_(parameter) {}
  SQLParameter *Parameter() const { return parameter_; }
  int32_t GetValue(int32_t *, SQLParameter **variable) const override;
  bool Differs(const SQLVTSCCompnrValue &other) const override { return other.DiffersFromVariable(*this); }
  bool DiffersFromVariable(const SQLVTSCCompnrVariable &v) const override { return v.parameter_ != parameter_; }
  bool GetSingleValue(const SQLVTSCCompnrValue **value) const override;
  bool IsVariable() const override { return true; }
  SQLVTSCCompnrValuePtr Clone() const override { return std::make_unique<SQLVTSCCompnrVariable>(parameter_); }
  // "Variable: " and the parameter's trace.
  void Dump() const override;

 private:
  SQLParameter *parameter_;
};

// Whatever company number the referenced set holds; the set is not owned.
class SQLVTSCCompnrSetRef : public SQLVTSCCompnrValue {
 public:
  explicit SQLVTSCCompnrSetRef(SQLVTCompnrRestrictions *set) : set_(set) {}
  SQLVTCompnrRestrictions *Set() const { return set_; }
  int32_t GetValue(int32_t *constant, SQLParameter **variable) const override;
  bool Differs(const SQLVTSCCompnrValue &) const override { return false; }
  bool GetSingleValue(const SQLVTSCCompnrValue **value) const override;
  bool IsVariable() const override;
  SQLVTSCCompnrValuePtr Clone() const override { return nullptr; }
  // "Ref: <the set's id>".
  void Dump() const override;

 private:
  SQLVTCompnrRestrictions *set_;
};

// The company-number restriction set of one table node: the values in the order added, which it
// owns. Ids count from 1 over the process and serve only the dumps.
class SQLVTCompnrRestrictions {
 public:
  SQLVTCompnrRestrictions();
  SQLVTCompnrRestrictions(const SQLVTCompnrRestrictions &) = delete;
  SQLVTCompnrRestrictions &operator=(const SQLVTCompnrRestrictions &) = delete;

  int32_t Id() const { return id_; }
  bool IsReduced() const { return reduced_; }
  bool IsRestricted() const { return !values_.empty(); }
  const std::list<SQLVTSCCompnrValuePtr> &Values() const { return values_; }

  void AddInteger(int32_t compnr) { values_.push_back(std::make_unique<SQLVTSCCompnrInteger>(compnr)); }
  void AddParameter(SQLParameter *parameter) { values_.push_back(std::make_unique<SQLVTSCCompnrParameter>(parameter)); }
  void AddVariable(SQLParameter *parameter) { values_.push_back(std::make_unique<SQLVTSCCompnrVariable>(parameter)); }
  void AddSetRef(SQLVTCompnrRestrictions *set) { values_.push_back(std::make_unique<SQLVTSCCompnrSetRef>(set)); }

  // True with the one value all values agree on (none for an empty set, or one whose references
  // lead only back into sets being walked); false when two differ.
  bool GetSingleValue(const SQLVTSCCompnrValue **value);
  // Replaces the values by a copy of the single one (none when there is none) and marks the set
  // reduced; false, and the set unchanged, when there is no single value.
  bool Reduce();
  // SQL_COMPNR_NONE, SQL_COMPNR_CONSTANT with `*constant` (two parameters agree when they hold the
  // same number now), SQL_COMPNR_VARIABLE with `*variable`, or SQL_COMPNR_CONFLICT.
  int32_t GetValue(int32_t *constant, SQLParameter **variable);
  // Whether a value varies per row, also through references.
  bool compnr_set_is_variable();
  // "Id: <id> Restrictions: [<value>,<value>]" inside the caller's line.
  void Dump() const;

 private:
  // Marks the set visited while it lives.
  class Visit {
   public:
    explicit Visit(SQLVTCompnrRestrictions &set) : set_(set) { set_.visiting_ = true; }
    Visit(const Visit &) = delete;
    Visit &operator=(const Visit &) = delete;
    ~Visit() { set_.visiting_ = false; }

   private:
    SQLVTCompnrRestrictions &set_;
  };

  std::list<SQLVTSCCompnrValuePtr> values_;
  int32_t id_;
  bool visiting_ = false;
  bool reduced_ = false;
};

// A company-number specification: the company-number column as written (its qualifier names the
// table) and exactly one of a parameter (the statement's), a company number (0-999), the
// company-number column of a second table, or a list of company numbers. The specification owns
// the list until TakeCompnrList hands it over, and frees one never taken.
class SQLVTSCCompnrSpec : public SQLVTSCSearchCond {
 public:
  SQLVTSCCompnrSpec(std::unique_ptr<SQLVTSCIdentifier> column, SQLParameter *parameter);
  SQLVTSCCompnrSpec(std::unique_ptr<SQLVTSCIdentifier> column, int32_t compnr);
  SQLVTSCCompnrSpec(std::unique_ptr<SQLVTSCIdentifier> column, std::unique_ptr<SQLVTSCIdentifier> join_column);
  SQLVTSCCompnrSpec(std::unique_ptr<SQLVTSCIdentifier> column, std::unique_ptr<SQLVTCompnrList> list);

  const SQLVTSCIdentifier *Column() const { return column_.get(); }
  // Each: whether the form is the specification's, with its value.
  bool GetCompnr(int32_t *compnr) const;
  bool GetParameter(SQLParameter **parameter) const;
  bool GetJoinName(SQLVTSCIdentifier **join_column) const;
  const SQLVTCompnrList *CompnrList() const { return list_.get(); }
  // The list form becomes a specification on a new INTEGER parameter: the list goes to `list`,
  // the parameter to the caller, who owns both. Any other form: null, nothing changed.
  std::unique_ptr<SQLParameter> TakeCompnrList(std::unique_ptr<SQLVTCompnrList> &list);

  // Null: a specification adds nothing to the run-time filter.
  SQLRSSCSearchCondPtr CreateRSSearchCond() override { return nullptr; }
  // "CompnrSpec(", one level deeper "CompnrName: <column>" and one line of the form
  // ("ParameterId: ", "CompnrName: " of the join column, "CompnrList: 1,2,3" or "Compnr: "), ")".
  void Dump() const override;
  // Stops: the users take specifications out of a condition before they resolve it.
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  void MapColumnNamesToIds(SQLVTScope &scope, SQLStatementContext &ctx, int32_t flags,
                           SQL_WHERE_USED *listener) override;
  // Moves itself into the array; nothing remains.
  SQLVTSCSearchCondPtr CheckCompnrSpecs(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array) override;
  SQLVTSCSearchCondPtr CheckRefers(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &) override { return self; }
  void CheckArrays() override {}
  void CheckTypes() override {}

 private:
  std::unique_ptr<SQLVTSCIdentifier> column_;
  SQLParameter *parameter_ = nullptr;
  int32_t compnr_ = -1;
  std::unique_ptr<SQLVTSCIdentifier> join_column_;
  std::unique_ptr<SQLVTCompnrList> list_;
};

// The join form of one of the grammar's two join productions; it behaves as its base.
class SQLVTSCCompnrJoinSpec : public SQLVTSCCompnrSpec {
 public:
  SQLVTSCCompnrJoinSpec(std::unique_ptr<SQLVTSCIdentifier> column, std::unique_ptr<SQLVTSCIdentifier> join_column)
      : SQLVTSCCompnrSpec(std::move(column), std::move(join_column)) {}
};
