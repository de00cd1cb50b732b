// SQLVTSCIdentifier: a name as the grammar delivers it, possibly dotted, not yet bound: the whole
// name in lower case, its qualifier (the part before the first ".") and its column part, and
// whether it came as one token holding a ".". SQLVTSCIdentifier::String is one name part as
// written. For now the identifier is built, checked, compared, copied and dumped; its resolution
// and typing come with the name scopes.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>

#include "sql/core/sql_string.h"
#include "sql/vt/sql_vtsc_value_expr.h"

class SQLVTSCIdentifier : public SQLVTSCValueExpr {
 public:
  class String : public SQLVTObject {
   public:
    explicit String(SQLString text) : text(std::move(text)) {}
    // 42I00 "Empty identifier", or "Illegal character <code> in identifier" for the first
    // character outside 0x20..0x7E, at the part's line.
    void Check() const;
    SQLString text;
  };

  // From one token: checked; the qualifier is what stands before a first "." that is not the first
  // character. The line is the part's.
  explicit SQLVTSCIdentifier(std::unique_ptr<String> part);
  // From a qualifier (or null) and a column part, each checked; the line is the qualifier's, else
  // the part's.
  SQLVTSCIdentifier(std::unique_ptr<String> qualifier, std::unique_ptr<String> part);
  using SQLVTSCValueExpr::IsEqualTo;

  const SQLString &Text() const { return text_; }
  // Null when the name has none.
  const SQLString *Qualifier() const { return qualifier_ ? &*qualifier_ : nullptr; }
  const SQLString &ColumnPart() const { return column_; }
  int32_t SingleToken() const { return single_; }

  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  void AddTypes(int32_t &mask) override;
  // "Identifier(<text>)".
  void Dump() const override;
  void MapColumnIds(int32_t level, const SQLColumnIdMappingList &mapping) override;
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                          int32_t flags, SQL_WHERE_USED *listener, int32_t refuse_combined) override;
  bool IsIdentifier() const override { return true; }
  SQLVTSCIdentifier *AsIdentifier() override { return this; }
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  // The texts, byte for byte.
  bool IsEqualTo(const SQLVTSCIdentifier &other) const override { return text_ == other.text_; }

 private:
  SQLVTSCIdentifier() = default;

  SQLString text_;
  std::optional<SQLString> qualifier_;
  SQLString column_;
  int32_t single_ = 1;
};

// A name part.
using SQLVTName = SQLVTSCIdentifier::String;
