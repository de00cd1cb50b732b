// The company-number values, the restriction set and the specifications.
#include "sql/vt/sql_vtsc_compnr.h"

#include "sql/core/sql_trace.h"

namespace {
const char kModule[] = "VTSC\\SQLVTSCCompnrSpec";
// The process-wide set-id counter: the first set gets 1.
int32_t g_last_set_id = 0;
}  // namespace

// The values.

int32_t SQLVTSCCompnrInteger::GetValue(int32_t *constant, SQLParameter **) const {
  *constant = compnr_;
  return SQL_COMPNR_CONSTANT;
}
bool SQLVTSCCompnrInteger::GetSingleValue(const SQLVTSCCompnrValue **value) const {
  *value = this;
  return true;
}
void SQLVTSCCompnrInteger::Dump() const { SQLTrace::Instance() << "Integer: " << static_cast<int>(compnr_); }

int32_t SQLVTSCCompnrParameter::GetValue(int32_t *constant, SQLParameter **) const {
  *constant = parameter_->GetInteger();
  return SQL_COMPNR_CONSTANT;
}
bool SQLVTSCCompnrParameter::GetSingleValue(const SQLVTSCCompnrValue **value) const {
  *value = this;
  return true;
}
void SQLVTSCCompnrParameter::Dump() const {
  SQLTrace::Instance() << "Parameter: ";
  parameter_->Log();
}

int32_t SQLVTSCCompnrVariable::GetValue(int32_t *, SQLParameter **variable) const {
  *variable = parameter_;
  return SQL_COMPNR_VARIABLE;
}
bool SQLVTSCCompnrVariable::GetSingleValue(const SQLVTSCCompnrValue **value) const {
  *value = this;
  return true;
}
void SQLVTSCCompnrVariable::Dump() const {
  SQLTrace::Instance() << "Variable: ";
  parameter_->Log();
}

int32_t SQLVTSCCompnrSetRef::GetValue(int32_t *constant, SQLParameter **variable) const {
  return set_->GetValue(constant, variable);
}
bool SQLVTSCCompnrSetRef::GetSingleValue(const SQLVTSCCompnrValue **value) const { return set_->GetSingleValue(value); }
bool SQLVTSCCompnrSetRef::IsVariable() const { return set_->compnr_set_is_variable(); }
void SQLVTSCCompnrSetRef::Dump() const { SQLTrace::Instance() << "Ref: " << static_cast<int>(set_->Id()); }

// The restriction set.

SQLVTCompnrRestrictions::SQLVTCompnrRestrictions() : id_(++g_last_set_id) {}

bool SQLVTCompnrRestrictions::GetSingleValue(const SQLVTSCCompnrValue **value) {
  *value = nullptr;
  if (visiting_) return true;
  Visit visit(*this);
  for (const SQLVTSCCompnrValuePtr &v : values_) {
    const SQLVTSCCompnrValue *w = nullptr;
    if (!v->GetSingleValue(&w)) return false;
    if (!*value) *value = w;
    else if (w && w->Differs(**value)) return false;
  }
  return true;
}

bool SQLVTCompnrRestrictions::Reduce() {
  const SQLVTSCCompnrValue *single = nullptr;
  if (!GetSingleValue(&single)) return false;
  SQLVTSCCompnrValuePtr copy = single ? single->Clone() : nullptr;
  values_.clear();
  if (copy) values_.push_front(std::move(copy));
  reduced_ = true;
  return true;
}

int32_t SQLVTCompnrRestrictions::GetValue(int32_t *constant, SQLParameter **variable) {
  if (visiting_) return SQL_COMPNR_NONE;
  Visit visit(*this);
  int32_t result = SQL_COMPNR_NONE;
  for (auto it = values_.begin(); it != values_.end() && result != SQL_COMPNR_CONFLICT; ++it) {
    int32_t c = 0;
    SQLParameter *p = nullptr;
    const int32_t k = (*it)->GetValue(&c, &p);
    if (k == SQL_COMPNR_NONE) continue;
    if (k == SQL_COMPNR_CONFLICT) {
      result = SQL_COMPNR_CONFLICT;
    } else if (result == SQL_COMPNR_NONE) {
      result = k;
      *constant = c;
      *variable = p;
    } else if (k != result || (k == SQL_COMPNR_CONSTANT && c != *constant) ||
               (k == SQL_COMPNR_VARIABLE && p != *variable)) {
      result = SQL_COMPNR_CONFLICT;
    }
  }
  return result;
}

bool SQLVTCompnrRestrictions::compnr_set_is_variable() {
  if (visiting_) return false;
  Visit visit(*this);
  for (const SQLVTSCCompnrValuePtr &v : values_)
    if (v->IsVariable()) return true;
  return false;
}

void SQLVTCompnrRestrictions::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "Id: " << static_cast<int>(id_) << " Restrictions: [";
  bool first = true;
  for (const SQLVTSCCompnrValuePtr &v : values_) {
    if (!first) t << ",";
    first = false;
    v->Dump();
  }
  t << "]";
}

// The specifications.

SQLVTSCCompnrSpec::SQLVTSCCompnrSpec(std::unique_ptr<SQLVTSCIdentifier> column, SQLParameter *parameter)
    : column_(std::move(column)), parameter_(parameter) {}
SQLVTSCCompnrSpec::SQLVTSCCompnrSpec(std::unique_ptr<SQLVTSCIdentifier> column, int32_t compnr)
    : column_(std::move(column)), compnr_(compnr) {}
SQLVTSCCompnrSpec::SQLVTSCCompnrSpec(std::unique_ptr<SQLVTSCIdentifier> column,
                                     std::unique_ptr<SQLVTSCIdentifier> join_column)
    : column_(std::move(column)), join_column_(std::move(join_column)) {}
SQLVTSCCompnrSpec::SQLVTSCCompnrSpec(std::unique_ptr<SQLVTSCIdentifier> column, std::unique_ptr<SQLVTCompnrList> list)
    : column_(std::move(column)), list_(std::move(list)) {}

bool SQLVTSCCompnrSpec::GetCompnr(int32_t *compnr) const {
  if (compnr_ < 0) return false;
  *compnr = compnr_;
  return true;
}
bool SQLVTSCCompnrSpec::GetParameter(SQLParameter **parameter) const {
  if (!parameter_) return false;
  *parameter = parameter_;
  return true;
}
bool SQLVTSCCompnrSpec::GetJoinName(SQLVTSCIdentifier **join_column) const {
  if (!join_column_) return false;
  *join_column = join_column_.get();
  return true;
}

std::unique_ptr<SQLParameter> SQLVTSCCompnrSpec::TakeCompnrList(std::unique_ptr<SQLVTCompnrList> &list) {
  if (!list_) return nullptr;
  auto parameter = std::make_unique<SQLParameter>();
  parameter->Describe(SQL_INTEGER, 0, 1);
  parameter_ = parameter.get();
  list = std::move(list_);
  return parameter;
}

void SQLVTSCCompnrSpec::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "CompnrSpec(";
  t.EndLine();
  t.Indent();
  if (column_) {
    t << "CompnrName: " << column_->Text();
    t.EndLine();
  }
  if (parameter_) {
    t << "ParameterId: " << static_cast<unsigned>(parameter_->GetId());
  } else if (join_column_) {
    t << "CompnrName: " << join_column_->Text();
  } else if (list_) {
    t << "CompnrList: ";
    bool first = true;
    for (int32_t n : *list_) {
      if (!first) t << ",";
      first = false;
      t << static_cast<int>(n);
    }
  } else {
    t << "Compnr: " << static_cast<int>(compnr_);
  }
  t.EndLine();
  t.Unindent();
  t << ")";
  t.EndLine();
}

void SQLVTSCCompnrSpec::MapColumnIds(int32_t, const SQLColumnIdMappingList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCCompnrSpec", "MapColumnIds");
}
void SQLVTSCCompnrSpec::MapColumnNamesToIds(SQLVTScope &, SQLStatementContext &, int32_t, SQL_WHERE_USED *) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCCompnrSpec", "MapColumnNamesToIds");
}
SQLVTSCSearchCondPtr SQLVTSCCompnrSpec::CheckCompnrSpecs(SQLVTSCSearchCondPtr self, SQLVTSCSearchCondArray &array) {
  array.push_back(std::move(self));
  return nullptr;
}
