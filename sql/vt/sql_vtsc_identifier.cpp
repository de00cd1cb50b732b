// Identifiers and name parts.
#include "sql/vt/sql_vtsc_identifier.h"

#include <climits>

#include "dbc/dd.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_trace.h"
#include "sql/vt/sql_statement_context.h"
#include "sql/vt/sql_vt_scope.h"
#include "sql/vt/sql_vtsc_column_ref.h"
#include "sql/vt/sql_vtsc_const.h"
#include "sql/vt/sql_vtsc_function.h"
#include "sql/vt/sql_vtsc_parameter_ref.h"
#include "sql/vt/sql_vtsc_substr.h"

namespace {

// Turns a name from the statement into the node it stands for. The constructors check each part,
// lower-case it and split off the qualifier, so that lookup and comparison work on ready text.
// MapColumnNamesToIds then asks the scope first; a name the scope does not find is tried as an
// array element, where the flags allow it, and last as an enumeration constant. The identifier is
// consumed on the way and its line passes to the replacement, which is why Cast and
// CreateRSValueExpr only refuse.
const char kModule[] = "VTSC\\SQLVTSCIdentifier";

}  // namespace

void SQLVTSCIdentifier::String::Check() const {
  if (text.empty()) throw SQLExSyntaxError("42I00", "Empty identifier", line);
  for (char c : text) {
    // Plain char may be signed; going through unsigned char makes a byte such as 0xE9 appear as
    // 233 in the message instead of as a negative number.
    auto code = static_cast<unsigned char>(c);
    if (code < 0x20 || code > 0x7E)
      throw SQLExSyntaxError("42I00", "Illegal character " + std::to_string(code) + " in identifier", line);
  }
}

SQLVTSCIdentifier::SQLVTSCIdentifier(std::unique_ptr<String> part) {
  part->Check();
  line = part->line;
  text_ = sql_vt_lower(part->text);
  // "t.a" splits into "t" and "a", and "a.b.c" into "a" and "b.c", since only the first dot
  // counts. ".a" gets no qualifier and keeps ".a" as its column part, but single_ is still 0
  // because the token holds a dot.
  size_t dot = text_.find('.');
  single_ = dot == SQLString::npos ? 1 : 0;
  if (dot != SQLString::npos && dot > 0) {
    qualifier_ = text_.substr(0, dot);
    column_ = text_.substr(dot + 1);
  } else {
    column_ = text_;
  }
}

// single_ keeps its initial 1 here, even when text_ is joined with a dot from two parts. The
// qualifier is checked first, so its error wins when both parts are bad.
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
  // The default constructor is private, so make_unique cannot reach it. Copying the fields skips
  // the checks and the lower-casing, which the source has already been through.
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

bool SQLVTSCIdentifier::IsArrayElementName() const {
  size_t n = text_.size();
  if (n < 4 || text_[n - 1] != ')') return false;
  size_t open = text_.find_last_of('(');
  // At least one digit must stand between the parentheses: "a(1)" has n = 4 and open = 1, and 3 >
  // 3 is false, so it passes; "ab()" has open = 2, and 4 > 3 refuses it.
  if (open == SQLString::npos || open == 0 || open + 2 > n - 1) return false;
  for (size_t i = open + 1; i < n - 1; ++i)
    if (text_[i] < '0' || text_[i] > '9') return false;
  return true;
}

// Resolution replaces every identifier before typing and the row sources; nothing asks an
// unresolved name for these.
SQLVTSCValueExprPtr SQLVTSCIdentifier::Cast(SQLVTSCValueExprPtr, int32_t, int32_t) {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCIdentifier", "Cast");
}

SQLRSSCValueExprPtr SQLVTSCIdentifier::CreateRSValueExpr() {
  sql_vt_not_supported(kModule, __LINE__, "SQLVTSCIdentifier", "CreateRSValueExpr");
}

namespace {

// A column of the hit: its reference, inside ml_one_lang of the language parameter for an ML STRING
// column unless flag 0x200 takes it whole; the listener hears of it.
SQLVTSCValueExprPtr ColumnOf(const SQLVTScopeHit &hit, const ColumnDescriptor &descriptor, int32_t position,
                             int32_t line, SQLStatementContext &ctx, int32_t flags, SQL_WHERE_USED *listener) {
  SQLVTSCValueExprPtr e = std::make_unique<SQLVTSCColumnRef>(descriptor, hit.level, position);
  e->line = line;
  if (descriptor.type == SQL_ML_STRING && !(flags & 0x200)) {
    ctx.MarkLanguageUsed();
    auto lang = std::make_unique<SQLVTSCParameterRef>(ctx.LanguageParameter());
    lang->line = line;
    e = std::make_unique<SQLVTSCMLOneLang>(std::move(e), std::move(lang), &ctx);
    e->line = line;
  }
  // The listener is told the column's own name, not the text the statement used, and only when the
  // hit yields a table.
  if (const SQLString *table = scope_result_level(hit)) SQLNotifyColumnUse(*table, descriptor.name, listener);
  return e;
}

}  // namespace

SQLVTSCValueExprPtr SQLVTSCIdentifier::MapColumnNamesToIds(SQLVTSCValueExprPtr self, SQLVTScope &scope,
                                                           SQLStatementContext &ctx, int32_t flags,
                                                           SQL_WHERE_USED *listener, int32_t refuse_combined) {
  SQLVTScopeHit hit;
  SQLVTSCValueExprPtr result;
  if (scope.Lookup(*this, hit, (flags & 0x20) != 0)) {
    // A negative level marks a column of an enclosing query.
    if ((flags & 0x20) && hit.level < 0)
      throw SQLExSyntaxError("42I90", "Outer column reference '" + text_ + "' used in set function specification",
                             line);
    if (hit.kind == SQLVTScopeHit::SINGLE) {
      const ColumnDescriptor &d = *hit.descriptor;
      if (hit.from_table && hit.rcd_utc_not_stored && d.name == "rcd_utc") {
        if (!(flags & 0x100)) throw SQLExSyntaxError("42I03", "Unknown column '" + text_ + "'", line);
        // The constant takes the place of a column that has no stored value; the use is still
        // reported, as for a real column.
        result = std::make_unique<SQLVTSCTimestampConst>(0);
        if (const SQLString *table = scope_result_level(hit)) SQLNotifyColumnUse(*table, d.name, listener);
      } else {
        result = ColumnOf(hit, d, hit.column, line, ctx, flags, listener);
      }
    } else {
      if (refuse_combined)
        throw SQLExSyntaxError("42I10", "Combined column '" + text_ + "' used in expression", line);
      // Each part goes through ColumnOf, so ML STRING parts get their language wrapper and every
      // part is reported by itself, before the combined name is reported as well.
      SQLVTSCValueExprPtrList parts;
      for (int32_t position : hit.parts) {
        const ColumnDescriptor *d = scope.GetColumnDescriptorAt(hit.level, position);
        if (!d) SQLInternalError(kModule, __LINE__, "No column %d at level %d", position, hit.level);
        parts.push_back(ColumnOf(hit, *d, position, line, ctx, flags, listener));
      }
      if (const SQLString *table = scope_result_level(hit))
        SQLNotifyColumnUse(*table, hit.combined_name, listener);
      result = std::make_unique<SQLVTSCPseudoColumnRef>(hit.combined_name, std::move(parts));
    }
  } else if ((flags & 0x008) && IsArrayElementName()) {
    size_t open = text_.find_last_of('('), close = text_.find_last_of(')');
    int32_t n = 0;
    // Saturates instead of overflowing: up to 214748363 the next step gives at most 2147483639,
    // and anything larger becomes INT32_MAX and stays there through the remaining digits.
    for (size_t i = open + 1; i < close; ++i) n = n > 214748363 ? INT32_MAX : n * 10 + (text_[i] - '0');
    const SQLString &whole = text_;
    // The column part (or the whole name) without "(n)".
    size_t cut = open - (whole.size() - column_.size());
    // open counts from the start of text_, so the length of the qualifier and its dot is taken
    // off: for "t.a(3)" it is 3 - (6 - 4) = 1, leaving "a". For "t.(3)" the cut is 0 and the
    // constructor below refuses the empty name.
    auto name = std::make_unique<String>(column_.substr(0, cut));
    name->line = line;
    std::unique_ptr<String> qualifier;
    if (qualifier_) {
      qualifier = std::make_unique<String>(*qualifier_);
      qualifier->line = line;
    }
    auto array = std::make_unique<SQLVTSCIdentifier>(std::move(qualifier), std::move(name));
    auto index = std::make_unique<SQLVTSCIntegerConst>(n);
    index->line = line;
    SQLVTSCValueExprPtr e = std::make_unique<SQLVTSCIndexing>(std::move(array), std::move(index));
    e->line = line;
    // The new array name is itself unbound, so the whole indexing node is sent through resolution
    // again with the same flags.
    result = SQLVTSCSend(std::move(e), &SQLVTSCValueExpr::MapColumnNamesToIds, scope, ctx, flags, listener,
                         refuse_combined);
  } else {
    int32_t value = 0;
    // The whole text is tried, qualifier included; this is the last chance before the name counts
    // as unknown.
    if (!resolve_enum_constant(&value, text_.c_str()))
      throw SQLExSyntaxError("42I03", "Unknown column '" + text_ + "'", line);
    result = std::make_unique<SQLVTSCIntegerConst>(value);
  }
  // For the timestamp, the combined column and the enumeration constant this is the only place
  // where the line is set.
  result->line = line;
  // self owns this object, so no member may be touched after this; result is a local and survives.
  self.reset();
  return result;
}
