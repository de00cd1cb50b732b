// enum_description and text_content.
#include "sql/vt/sql_vtsc_enum_text.h"

#include <cstring>

#include "base/al_log.h"
#include "base/al_user.h"
#include "dbc/dd.h"
#include "dbc/vdb_config.h"
#include "dbcommon/compnr_map.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_services.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_text_content.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vt_table.h"
#include "sql/vt/sql_vtsc_case.h"
#include "sql/vt/sql_vtsc_column_ref.h"
#include "sql/vt/sql_vtsc_const.h"
#include "sql/vt/sql_vtsc_identifier.h"

namespace {

// The domain type of a text number (DB.TEXT).
constexpr uint8_t kTextDomain = 9;

// The identifier's whole name (the grammar gives a column reference).
SQLString NameOf(const SQLVTSCValueExpr &column) {
  // The cast is there because AsIdentifier cannot be called on a const operand. An operand that is
  // not an identifier gives an empty name, so a message built from it shows ''.
  auto *id = const_cast<SQLVTSCValueExpr &>(column).AsIdentifier();
  return id ? id->Text() : SQLString();
}

// The text of a language operand (a string constant), and its line.
SQLString LanguageText(const SQLVTSCValueExpr &language) {
  // Another kind of node yields an empty text. The callers test for a size of exactly 1, so that
  // case is refused by the same check as '' or '23'.
  auto *s = dynamic_cast<const SQLVTSCStringConst *>(&language);
  return s ? s->Text() : SQLString();
}

// What both functions look up first: the hit of the column, else 42I03.
SQLVTScopeHit LookUp(const SQLVTSCValueExpr &column, SQLVTScope &scope, int32_t flags) {
  SQLVTScopeHit hit;
  auto *id = const_cast<SQLVTSCValueExpr &>(column).AsIdentifier();
  // An operand that is not an identifier and a name the scope does not find end in the same error,
  // so callers may use the returned hit without a further test.
  if (!id || !scope.Lookup(*id, hit, (flags & 0x20) != 0))
    throw SQLExSyntaxError("42I03", "Unknown column '" + NameOf(column) + "'", column.line);
  return hit;
}

// The dictionary column of a hit from a base table's level, or null when the hit is none.
const dd_column *DictionaryColumn(const SQLVTScopeHit &hit) {
  // A derived table's level names the column under its own name.
  if (!hit.table || !hit.underlying_name || !hit.table_name || *hit.table_name != hit.table->AliasOrName())
    return nullptr;
  // The dictionary key uses the real table name and the underlying column name, not the alias:
  // column C of table T, written as X.C under alias X, is looked up as "T.C".
  SQLString full = hit.table->TableName() + "." + *hit.underlying_name;
  return get_dd_column(full.c_str());
}

// The dictionary's element count of the column.
int32_t Elements(const dd_column &c) { return (c.flags & DDC_ARRAY) && c.depth > 1 ? c.depth : 1; }

// Logging off from construction to every way out.
class LogSuppressed {
 public:
  // The destructor pairs each suppress with one resume, also when an exception leaves the scope.
  // Copying is deleted because a copy would resume a second time.
  LogSuppressed() { log_suppress(); }
  ~LogSuppressed() { log_resume(); }
  LogSuppressed(const LogSuppressed &) = delete;
  LogSuppressed &operator=(const LogSuppressed &) = delete;
};

// Tries the wanted language first and '2' second, skipping the second try when the first already
// was '2'. Null means that neither exists, which the caller must handle. Logging is off because a
// miss on the first try is an expected outcome here.
const dd_enum *Definition(const dd_domain *domain, char language) {
  LogSuppressed quiet;
  const dd_enum *e = get_enum_def(domain, language);
  if (!e && language != '2') e = get_enum_def(domain, '2');
  return e;
}

// Writes the tail shared by both functions' dumps, including the closing parenthesis of the text
// that the caller opened.
void DumpLanguage(const SQLVTSCValueExpr *language) {
  SQLTrace &t = SQLTrace::Instance();
  t << ", Language: ";
  if (language)
    language->Dump();
  else
    t << "<default>";
  t << ")";
}

// Sets the line and hands the node back, so that a generated node can be built and given its
// source line inside one argument list.
SQLVTSCValueExprPtr Lined(SQLVTSCValueExprPtr e, int32_t line) {
  e->line = line;
  return e;
}

}  // namespace

// ---- enum_description -----------------------------------------------------------------------

SQLVTSCValueExprPtr SQLVTSCEnumDescription::Clone() const {
  // Only an unresolved node could be asked for a copy, since MapColumnNamesToIds puts a CASE in
  // its place.
  sql_vt_not_supported("VTSC\\SQLVTSCEnumDescription", __LINE__, "SQLVTSCEnumDescription", "Clone");
}

void SQLVTSCEnumDescription::MapColumnIds(int32_t, const SQLColumnIdMappingList &) {
  sql_vt_not_supported("VTSC\\SQLVTSCEnumDescription", __LINE__, "SQLVTSCEnumDescription", "MapColumnIds");
}

void SQLVTSCEnumDescription::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  // With tracing off nothing is written, and the operands are not visited either.
  if (t.Flags() == 0) return;
  t << "EnumDescription(";
  t.Indent();
  column_->Dump();
  t.Unindent();
  DumpLanguage(language_.get());
}

bool SQLVTSCEnumDescription::IsEqualTo(const SQLVTSCEnumDescription &other) const {
  // The operands are compared through vt_operands_equal because language_ may be null on either
  // side.
  return vt_operands_equal(column_.get(), other.column_.get()) &&
         vt_operands_equal(language_.get(), other.language_.get());
}

SQLVTSCValueExprPtr SQLVTSCEnumDescription::MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                                                SQLStatementContext &, int32_t flags,
                                                                SQL_WHERE_USED *listener, int32_t) {
  // The lookup comes before the language check, so an unknown column is reported ahead of a wrong
  // language.
  const SQLVTScopeHit hit = LookUp(*column_, scope, flags);
  const SQLString name = NameOf(*column_);
  // The default holds only when no language operand was written. The language is used during
  // resolution itself, and the texts found with it become constants in the CASE.
  char language = al_user_language();
  if (language_) {
    const SQLString text = LanguageText(*language_);
    if (text.size() != 1)
      throw SQLExSyntaxError(
          "42I86", "The length of the language specification in an enum_description function must be exactly 1",
          language_->line);
    language = text[0];
  }
  // Tested before the dictionary is asked, so a combined column gets its own error and not the
  // general one about a column of a table.
  if (hit.kind == SQLVTScopeHit::COMBINED)
    throw SQLExSyntaxError("42I10", "Combined column '" + name + "' used in enum_description function",
                           column_->line);
  const dd_column *c = DictionaryColumn(hit);
  if (!c)
    throw SQLExSyntaxError("42I86",
                           "The first operand of the enum_description function must identify a column of a table name",
                           column_->line);
  // Elements gives 1 for a column without the array flag, so only a real array of two or more
  // elements is refused.
  if (Elements(*c) > 1) throw SQLExSyntaxError("42I50", "Invalid use of array value in enum_description function", line);
  if (c->u.domain == nullptr || c->u.domain->type != DD_ENUM)
    throw SQLExSyntaxError("42T28",
                           "Type conflict on enum_description function. The first operand should identify a table "
                           "column of type DB.ENUM",
                           line);
  // The use is reported only after the checks on column and language have passed, so a refused
  // column is not reported to the listener.
  SQLNotifyColumnUse(*scope_result_level(hit), hit.descriptor->name, listener);
  const dd_enum *definition = Definition(c->u.domain, language);

  auto clauses = std::make_unique<SQLVTSCCaseWhenClauseList>();
  SQLVTSCValueExprPtr operand;
  SQLVTSCValueExprPtr else_result;
  if (definition) {
    // The reference is built straight from the hit's level and column. column_ itself is never
    // resolved and goes away with this node.
    operand = Lined(std::make_unique<SQLVTSCColumnRef>(*hit.descriptor, hit.level, hit.column), line);
    // Each entry becomes one WHEN in the order of the definition. Entries 1 "Open" and 2 "Closed"
    // give CASE c WHEN 1 THEN 'Open' WHEN 2 THEN 'Closed' END, and a stored 3 matches no WHEN and
    // yields NULL. An entry without a description gives an empty string, not NULL.
    for (int i = 0; i < definition->count; ++i) {
      const dd_enum_entry &e = definition->entries[i];
      const char *text = e.descr ? e.descr : "";
      clauses->Append(std::make_unique<SQLVTSCCaseWhenClause>(
          Lined(std::make_unique<SQLVTSCIntegerConst>(e.value), line),
          Lined(std::make_unique<SQLVTSCStringConst>(text, static_cast<int32_t>(std::strlen(text))), line)));
    }
  } else {
    // No definition was found, so the CASE compares 1 with 1 and its only WHEN, which has no
    // result expression, is taken for every row.
    operand = Lined(std::make_unique<SQLVTSCIntegerConst>(1), line);
    clauses->Append(std::make_unique<SQLVTSCCaseWhenClause>(Lined(std::make_unique<SQLVTSCIntegerConst>(1), line),
                                                            SQLVTSCValueExprPtr()));
    // This branch is never reached at run time, because the WHEN above always matches; it puts a
    // string constant among the results of the CASE.
    else_result = Lined(std::make_unique<SQLVTSCStringConst>(" ", 1), line);
  }
  auto result = std::make_unique<SQLVTSCSimpleCase>(std::move(operand), std::move(clauses), std::move(else_result));
  result->line = line;
  // self owns this object, so the reset destroys it. Everything taken from members, such as line,
  // must be read before this point.
  self.reset();
  return result;
}

// ---- text_content ---------------------------------------------------------------------------

SQLVTSCValueExprPtr SQLVTSCTextContent::Cast(SQLVTSCValueExprPtr self, int32_t, int32_t) {
  // The requested type is ignored, because the function itself stays a string and only its text
  // number needs a type. The cast may return another node, so the result is stored back. Before
  // resolution there is no number and nothing happens.
  if (number_) number_ = SQLVTSCSend(std::move(number_), &SQLVTSCValueExpr::Cast, SQL_INTEGER, 1);
  return self;
}

SQLVTSCValueExprPtr SQLVTSCTextContent::Clone() const {
  // Either column_ or number_ is set, depending on whether the node has been resolved, so both are
  // copied only when present. The constructor takes just column and language; the resolved state
  // has to be carried over by hand below, or the copy could not create its row-source form.
  auto copy = std::make_unique<SQLVTSCTextContent>(column_ ? column_->Clone() : nullptr,
                                                   language_ ? language_->Clone() : nullptr);
  if (number_) copy->number_ = number_->Clone();
  copy->table_ = table_;
  copy->ctx_ = ctx_;
  copy->line = line;
  return copy;
}

void SQLVTSCTextContent::MapColumnIds(int32_t, const SQLColumnIdMappingList &) {
  sql_vt_not_supported("VTSC\\SQLVTSCTextContent", __LINE__, "SQLVTSCTextContent", "MapColumnIds");
}

void SQLVTSCTextContent::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "TextContent(";
  t.Indent();
  // Before resolution the column is shown, afterwards the text number that took its place.
  if (column_)
    column_->Dump();
  else if (number_)
    number_->Dump();
  t.Unindent();
  DumpLanguage(language_.get());
}

bool SQLVTSCTextContent::IsEqualTo(const SQLVTSCTextContent &other) const {
  // number_ is compared as well, since column_ is null on both sides once two nodes are resolved
  // and would no longer tell them apart.
  return vt_operands_equal(column_.get(), other.column_.get()) &&
         vt_operands_equal(language_.get(), other.language_.get()) &&
         vt_operands_equal(number_.get(), other.number_.get());
}

SQLVTSCValueExprPtr SQLVTSCTextContent::MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                                            SQLStatementContext &ctx, int32_t flags,
                                                            SQL_WHERE_USED *listener, int32_t) {
  if (!column_) return self;  // resolved before
  const SQLVTScopeHit hit = LookUp(*column_, scope, flags);
  if (hit.kind == SQLVTScopeHit::COMBINED)
    throw SQLExSyntaxError("42I10", "Combined column '" + NameOf(*column_) + "' used in text_content function",
                           column_->line);
  // The dictionary is consulted while column_ is still an identifier; after the move into number_
  // its name could no longer be looked up here.
  const dd_column *c = DictionaryColumn(hit);
  if (!c)
    throw SQLExSyntaxError("42T29",
                           "The first operand of the text_content function must identify a column of a table name",
                           line);
  if (Elements(*c) > 1) throw SQLExSyntaxError("42I50", "Invalid use of array value in text_content function", line);
  if (c->u.domain == nullptr || c->u.domain->type != kTextDomain)
    throw SQLExSyntaxError("42T28",
                           "Type conflict on text_content function. The first operand should identify a table "
                           "column of type DB.TEXT",
                           line);
  // Reports the column to the listener once. The resolution of the same column further down gets a
  // null listener, so that the use is not reported a second time.
  SQLNotifyColumnUse(*scope_result_level(hit), hit.descriptor->name, listener);
  // The table is kept because CreateRSValueExpr asks it for the company whose texts are to be
  // read.
  table_ = hit.table;
  // A missing language is accepted here and is filled in only when the row source is created.
  if (language_ && LanguageText(*language_).size() != 1)
    throw SQLExSyntaxError("42I87",
                           "The length of the language specification in a text_content function must be exactly 1",
                           language_->line);
  // Moving column_ out leaves it null, which is the mark of a resolved node: a second call returns
  // at once. The language and dictionary checks must therefore stand before this line.
  number_ = SQLVTSCSend(std::move(column_), &SQLVTSCValueExpr::MapColumnNamesToIds, scope, ctx, flags, nullptr, 0);
  ctx_ = &ctx;
  return self;
}

void SQLVTSCTextContent::CheckTypes() {
  // Without a text number the node is not resolved yet and there is nothing to check.
  if (!number_) return;
  number_->CheckTypes();
  if (language_) language_->CheckTypes();
  // The mask may hold several types; it is enough that INTEGER is one of them.
  if (!(number_->GetTypes() & SQL_INTEGER))
    throw SQLExSyntaxError(
        "42T29", "Type conflict on text_content function. The first operand should identify a table column of type DB.TEXT",
        line);
}

void SQLVTSCTextContent::CheckArrays() {
  if (!number_) return;
  number_->CheckArrays();
  // A depth of 1 stands for a plain value. The operand checks itself first, so an error inside it
  // is reported before this one.
  if (number_->GetArrayDepth() != 1)
    throw SQLExSyntaxError("42I87", "Invalid use of array value in text_content function", line);
  if (language_) language_->CheckArrays();
}

SQLRSSCValueExprPtr SQLVTSCTextContent::CreateRSValueExpr() {
  // Both members are set by MapColumnNamesToIds, so resolution has to come before this call.
  if (!number_ || !table_) SQLInternalError("VTSC\\SQLVTSCTextContent", __LINE__, "text_content not resolved");
  int32_t constant = 0;
  SQLParameter *variable = nullptr;
  // Fills constant and returns true when the company is known now; otherwise variable is the
  // parameter that supplies it at run time.
  const bool fixed = table_->GetCompnr(constant, variable);
  SQLRSSCValueExprPtr text = number_->CreateRSValueExpr();
  SQLRSSCValueExprPtr language;
  if (language_) {
    language = language_->CreateRSValueExpr();
  } else {
    // The language is read now and fixed in the row source as a constant. Marking the statement
    // records that dependence; without the mark nothing would show that the row source holds only
    // for this language.
    const char current = al_user_language();
    language = std::make_unique<SQLRSSCStringConst>(&current, 1);
    if (ctx_) ctx_->MarkLanguageUsed();
  }
  // With a varying company no mapping can be done here, so the parameter itself goes to the
  // run-time object.
  if (!fixed) return std::make_unique<SQLRSSCCompnrVariableTextContent>(std::move(text), std::move(language), variable);
  // The text table's own company map, as the copy for one company of a varying one reads it.
  const int32_t physical = static_cast<int16_t>(map_compnr(constant, find_compnr_spec(kSQLTextTable)));
  return std::make_unique<SQLRSSCTextContent>(std::move(text), std::move(language), physical);
}
