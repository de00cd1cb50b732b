// SQLVTSCIdentifier: a name as the grammar delivers it, possibly dotted, not yet bound: the whole
// name in lower case, its qualifier (the part before the first ".") and its column part, and
// whether it came as one token holding a ".". SQLVTSCIdentifier::String is one name part as
// written. Resolution replaces it by what the name denotes: a column, a combined column, a
// multi-language column's text in the statement's language, an array element, the zero timestamp
// of an rcd_utc the table does not store, or an enumeration constant.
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
  // The whole name ends in "(<digits>)" with something before the "(".
  bool IsArrayElementName() const;
  // The whole name; the identifier goes.
  static SQLString ReleaseText(std::unique_ptr<SQLVTSCIdentifier> self) { return std::move(self->text_); }

  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  void AddTypes(int32_t &) override {}
  // "Identifier(<text>)".
  void Dump() const override;
  void MapColumnIds(int32_t, const SQLColumnIdMappingList &) override {}
  // Looks the name up through the scope (flag 0x20: the set-function lookup; a column of an outer
  // query there is 42I90) and returns what replaces the identifier: a column reference (inside
  // ml_one_lang with the language parameter for an ML STRING column unless flag 0x200), a combined
  // column's pseudo-column reference (42I10 when `refuse_combined`), TimestampConst(0) for an
  // unstored rcd_utc under flag 0x100 (else 42I03), element n of an array for name(n) under flag
  // 0x008, an enumeration constant domain.keyword; else 42I03 "Unknown column '<name>'".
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
