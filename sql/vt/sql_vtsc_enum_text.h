// The two functions that read the data dictionary: enum_description(column, language), which
// resolution replaces by a simple CASE over the column with one WHEN per value of its enumeration
// domain, and text_content(column, language), which stays and reads the text of the column's text
// number from the text table of the column's company. Both are STRING; the language, when written,
// is a string constant of one character.
#pragma once
#include <cstdint>

#include "sql/vt/sql_vtsc_value_expr.h"

class SQLVTTable;

class SQLVTSCEnumDescription : public SQLVTSCValueExpr {
 public:
  // `column`: an unresolved identifier; `language` a string constant or null.
  SQLVTSCEnumDescription(SQLVTSCValueExprPtr column, SQLVTSCValueExprPtr language)
      : column_(std::move(column)), language_(std::move(language)) {}
  using SQLVTSCValueExpr::IsEqualTo;

  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t, int32_t) override { return self; }
  // Stops: resolution always replaces the function.
  SQLVTSCValueExprPtr Clone() const override;
  SQLRSSCValueExprPtr CreateRSValueExpr() override { return nullptr; }
  void AddTypes(int32_t &mask) override { mask |= SQL_STRING; }
  // "EnumDescription(" column ", Language: " language or "<default>" ")".
  void Dump() const override;
  void MapColumnIds(int32_t, const SQLColumnIdMappingList &) override;
  // The simple CASE that replaces it: one WHEN per value of the column's enumeration in the language
  // (the current one when none is written; "2" when the domain has no definition in it), no ELSE;
  // without a definition in either, a CASE that always yields NULL. 42I03, 42I10, 42I86, 42I50,
  // 42T28.
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                          int32_t flags, SQL_WHERE_USED *listener, int32_t refuse_combined) override;
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  bool IsEqualTo(const SQLVTSCEnumDescription &other) const override;

 private:
  SQLVTSCValueExprPtr column_;
  SQLVTSCValueExprPtr language_;
};

class SQLVTSCTextContent : public SQLVTSCValueExpr {
 public:
  SQLVTSCTextContent(SQLVTSCValueExprPtr column, SQLVTSCValueExprPtr language)
      : column_(std::move(column)), language_(std::move(language)) {}
  using SQLVTSCValueExpr::IsEqualTo;

  // The text number cast to INTEGER (implicit); itself.
  SQLVTSCValueExprPtr Cast(SQLVTSCValueExprPtr self, int32_t type, int32_t implicit) override;
  // A deep copy (the table node and the statement shared).
  SQLVTSCValueExprPtr Clone() const override;
  // The text of the table's company: a constant company mapped through the text table's company
  // map, else the company-number parameter. Without a language written, the process's current
  // language at this moment, and the statement becomes language-dependent.
  SQLRSSCValueExprPtr CreateRSValueExpr() override;
  void AddTypes(int32_t &mask) override { mask |= SQL_STRING; }
  // "TextContent(" column or text number ", Language: " language or "<default>" ")".
  void Dump() const override;
  void MapColumnIds(int32_t, const SQLColumnIdMappingList &) override;
  // The column checked against the dictionary (42I03, 42I10, 42T29, 42I50, 42T28, 42I87) and
  // resolved as the text number; itself.
  SQLVTSCValueExprPtr MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope, SQLStatementContext &ctx,
                                          int32_t flags, SQL_WHERE_USED *listener, int32_t refuse_combined) override;
  bool IsEqual(const SQLVTSCValueExpr &other) const override { return other.IsEqualTo(*this); }
  bool IsEqualTo(const SQLVTSCTextContent &other) const override;
  // The text number must be INTEGER (42T29).
  void CheckTypes() override;
  // The text number a plain value (42I87).
  void CheckArrays() override;

 private:
  SQLVTSCValueExprPtr column_;
  SQLVTSCValueExprPtr language_;
  SQLVTSCValueExprPtr number_;
  SQLVTTable *table_ = nullptr;
  SQLStatementContext *ctx_ = nullptr;
};
