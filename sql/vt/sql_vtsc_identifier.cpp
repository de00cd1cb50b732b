// Identifiers and name parts.
#include "sql/vt/sql_vtsc_identifier.h"

#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"

namespace {

const char kModule[] = "VTSC\\SQLVTSCIdentifier";

}  // namespace

void SQLVTSCIdentifier::String::Check() const {
  if (text.empty()) throw SQLExSyntaxError("42I00", "Empty identifier", line);
  for (char c : text) {
    auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code > 0x7E)
      throw SQLExSyntaxError("42I00", "Illegal character " + std::to_string(code) + " in identifier", line);
  }
}

SQLVTSCIdentifier::SQLVTSCIdentifier(std::unique_ptr<String> part) {
  part->Check();
  line = part->line;
  text_ = sql_vt_lower(part->text);
  size_t dot = text_.find('.');
  single_ = dot == SQLString::npos ? 1 : 0;
  if (dot != SQLString::npos && dot > 0) {
    qualifier_ = text_.substr(0, dot);
    column_ = text_.substr(dot + 1);
  } else {
    column_ = text_;
  }
}

SQLVTSCIdentifier::SQLVTSCIdentifier(std::unique_ptr<String> qualifier, std::unique_ptr<String> part) {
  if (qualifier) qualifier->Check();
  part->Check();
  line = qualifier ? qualifier->line : part->line;
  column_ = sql_vt_lower(part->text);
  if (qualifier) {
    qualifier_ = sql_vt_lower(qualifier->text);
    text_ = *qualifier_ + "." + column_;
  } else {
    text_ = column_;
  }
}

SQLVTSCValueExprPtr SQLVTSCIdentifier::Clone() const {
  std::unique_ptr<SQLVTSCIdentifier> copy(new SQLVTSCIdentifier());
  copy->line = line;
  copy->text_ = text_;
  copy->qualifier_ = qualifier_;
  copy->column_ = column_;
  copy->single_ = single_;
  return copy;
}

void SQLVTSCIdentifier::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() != 0) t << "Identifier(" << text_ << ")";
}

// Resolution replaces every identifier; it comes with the name scopes, and nothing else asks an
// unresolved name for these.
SQLVTSCValueExprPtr SQLVTSCIdentifier::Cast(SQLVTSCValueExprPtr, int32_t, int32_t) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCIdentifier", "Cast");
}

SQLRSSCValueExprPtr SQLVTSCIdentifier::CreateRSValueExpr() {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCIdentifier", "CreateRSValueExpr");
}

void SQLVTSCIdentifier::AddTypes(int32_t &) { sql_vt_not_supported(kModule, __LINE__, "SQLVTSCIdentifier", "AddTypes"); }

void SQLVTSCIdentifier::MapColumnIds(int32_t, const SQLColumnIdMappingList &) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCIdentifier", "MapColumnIds");
}

SQLVTSCValueExprPtr SQLVTSCIdentifier::MapColumnNamesToIds(SQLVTSCValueExprPtr, SQLVTScope &, SQLStatementContext &,
                                                           int32_t, SQL_WHERE_USED *, int32_t) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCIdentifier", "MapColumnNamesToIds");
}
