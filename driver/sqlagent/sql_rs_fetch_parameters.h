// SQLRSFetchParameters: the bindings of one QDB fetch (or one UPDATE or DELETE handed to the
// DBMS): parameters, outer references and computed SUBSTRING operands, each tied to a bind
// variable of the converted condition, and the tables of the query with their aliases. Prepare
// resolves them, every Exec copies the current values into the bind variables; a value that no
// longer fits its bind variable throws, and the fetch then closes its cursor, adapts every
// binding and binds again.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "driver/sqlagent/qps_records.h"
#include "sql/core/sql_parameter.h"

class SQLPrepareContext;
class SQLRSSCValueExpr;
class SQLValueStore;

// A new bind variable for a value type and length (parameters, outer references, typed constants),
// bind flags 2; null when a STRING or RAW is longer than the layer binds. Another value type
// stops the driver ("Unexpected type %d").
QPSBindVar *qps_new_bind(AlMemGroup *group, int32_t value_type, int32_t length);
// Its operand (kind 74).
QpOperand *qps_bind_operand(AlMemGroup *group, QPSBindVar *bind);

class SQLRSFetchParameters {
 public:
  struct ParamBind {
    SQLParameter *parameter;
    QPSBindVar *bind;
    int32_t kind;   // the bound value's kind at registration, later by adaptation
    int32_t bound;  // 1 after the first copy since registration or adaptation
  };
  struct OuterBind {
    int32_t level, column;
    QPSBindVar *bind;
    int32_t kind;
    SQLValueStore *store = nullptr;
  };
  struct SubstrBind {
    SQLRSSCValueExpr *string, *start, *length;  // of the converted tree, which outlives the fetch's run
    SQLValueStore *string_store = nullptr, *start_store = nullptr, *length_store = nullptr;
    QpOperand *start_operand, *length_operand;
  };

  SQLRSFetchParameters() = default;
  SQLRSFetchParameters(const SQLRSFetchParameters &) = delete;
  SQLRSFetchParameters &operator=(const SQLRSFetchParameters &) = delete;

  void AddParameter(QPSBindVar *bind, SQLParameter *parameter);
  void AddOuterReference(QPSBindVar *bind, int32_t level, int32_t column);
  void AddSubstring(SQLRSSCValueExpr *string, SQLRSSCValueExpr *start, SQLRSSCValueExpr *length,
                    QpOperand *start_operand, QpOperand *length_operand);
  void AddTable(QPSTable *table) { tables_.push_back(table); }
  void Save();
  void RollBack();
  void TakeParameters(SQLRSFetchParameters &other);
  void TakeTables(SQLRSFetchParameters &other);
  // Every binding list of the other (parameters, outer references, substrings, tables), as a
  // join or union merge needs them.
  void TakeAll(SQLRSFetchParameters &other);

  // Outer references to the enclosing rows, the tables' aliases and numbers (a 261st table has
  // none: QP999), the substring operands' stores.
  void Prepare(SQLPrepareContext &ctx);
  void Attach(int32_t session_id);
  void Detach();
  void Reset();
  // Every current value into its bind variable: parameters, outer references, substrings.
  void Bind();
  void AdaptAll();
  bool DependsOnOuterLevel(int32_t level) const;
  bool IsIndependentOfOuterLevel(int32_t level) const;
  void Dump() const;

  const std::vector<ParamBind> &Parameters() const { return parameters_; }
  const std::vector<OuterBind> &OuterReferences() const { return outer_; }
  const std::vector<SubstrBind> &Substrings() const { return substrings_; }
  const std::vector<QPSTable *> &Tables() const { return tables_; }

 private:
  void BindParameter(ParamBind &p);
  void Adapt(ParamBind &p);
  void BindOuter(OuterBind &o);
  void BindSubstring(SubstrBind &s);

  std::vector<ParamBind> parameters_;
  std::vector<OuterBind> outer_;
  std::vector<QPSTable *> tables_;
  std::vector<SubstrBind> substrings_;
  size_t saved_parameters_ = 0, saved_outer_ = 0, saved_tables_ = 0, saved_substrings_ = 0;
};
