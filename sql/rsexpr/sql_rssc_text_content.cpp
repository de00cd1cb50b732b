// The text contents and the pass-through function (sql/rsexpr/sql_rssc_text_content.h).
#include "sql/rsexpr/sql_rssc_text_content.h"

#include <utility>

#include "sql/core/sql_exception.h"
#include "sql/core/sql_parameter.h"
#include "sql/core/sql_services.h"
#include "sql/core/sql_token_string.h"
#include "sql/core/sql_trace.h"
#include "sql/rsexpr/sql_clone_context.h"

namespace {

// Reads stored multi-line texts by number and language, and carries functions unknown to the
// engine by name into the token stream. For a text, Prepare must come first to fetch the operand
// stores; Evaluate then passes the number, the language letter, the company from the virtual
// ReadCompany and the session from SetAttach to sql_text_read, together with result_. The
// parameter-driven variant overrides the company lookup, the dump hooks and Clone, and inherits
// the rest. The pass-through function has no store and throws when evaluated. The helper here adds
// an operand's estimate to running totals.
void AddPair(double &c, double &n, SQLRSSCValueExpr &e) {
  double c1, n1;
  e.Estimate(c1, n1);
  c += c1;
  n += n1;
}

}  // namespace

SQLRSSCTextContent::SQLRSSCTextContent(SQLRSSCValueExprPtr number, SQLRSSCValueExprPtr language, int32_t company)
    : number_(std::move(number)), language_(std::move(language)), company_(company) {}

void SQLRSSCTextContent::Estimate(double &subquery_cost, double &nodes) {
  // The outputs are set before AddPair adds to them. With two operands of cost 0 and one node each
  // the result is cost 100 and 3 nodes.
  subquery_cost = 100.0;
  nodes = 1.0;
  AddPair(subquery_cost, nodes, *number_);
  AddPair(subquery_cost, nodes, *language_);
}

void SQLRSSCTextContent::Accept(SQLVisitor &visitor) {
  number_->Accept(visitor);
  language_->Accept(visitor);
  visitor.Visit(this);
}

void SQLRSSCTextContent::GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) {
  number_->GetColumnRefs(depth, mode, list);
  language_->GetColumnRefs(depth, mode, list);
}

ColumnDescriptor SQLRSSCTextContent::GetColumnDescriptor() {
  // Nullable whatever the operands say; their descriptors are not consulted.
  return ColumnDescriptor(SQL_STRING, "", -1, 1, ColumnDescriptor::VARIABLE, ColumnDescriptor::NULLABLE, 1);
}

SQLLogicValue SQLRSSCTextContent::ValueOnNullifiedCols(int32_t depth, const SQLColumnIntervalList &intervals) {
  SQLLogicValue v = number_->ValueOnNullifiedCols(depth, intervals);
  // A number that is surely NULL decides the result alone, just as Evaluate then skips the
  // language.
  if (v == SQL_TRUE) return v;
  return SQLNullStateOr(v, language_->ValueOnNullifiedCols(depth, intervals));
}

void SQLRSSCTextContent::Optimize() {
  number_->Optimize();
  language_->Optimize();
}

// Evaluate reads both stored pointers without a null test, so it relies on this call having been
// made.
SQLValueStore *SQLRSSCTextContent::Prepare(SQLPrepareContext &ctx) {
  number_store_ = number_->Prepare(ctx);
  language_store_ = language_->Prepare(ctx);
  return &result_;
}

void SQLRSSCTextContent::Evaluate() {
  number_->Evaluate();
  if (number_store_->IsNull()) return result_.SetNull();
  language_->Evaluate();
  if (language_store_->IsNull()) return result_.SetNull();
  // Only the first byte counts: 'EN' reads as 'E'. An empty language becomes a blank, and its data
  // is not touched.
  char language = language_store_->GetLength() > 0 ? language_store_->GetData()[0] : ' ';
  // The virtual ReadCompany lets this one Evaluate serve the derived class too. attach_ is 0 until
  // SetAttach is called.
  sql_text_read(ReadCompany(), number_store_->GetInteger(), language, attach_, result_);
}

void SQLRSSCTextContent::Reset() {
  number_->Reset();
  language_->Reset();
}

void SQLRSSCTextContent::createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) {
  tokens.AppendToken(SQLNWTVETextContent);
  number_->createTokenString(tokens, level, outer_refs);
  language_->createTokenString(tokens, level, outer_refs);
  tokens.AppendBs4(company_);
}

SQLRSSCValueExprPtr SQLRSSCTextContent::CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth,
                                                            const intList &columns,
                                                            const pSQLParameterList &parameters) {
  // The operands are written back because the rewrite may return another node in place of the one
  // moved in.
  number_ = SQLRSSCCRefs2ParameterRefs(std::move(number_), depth, columns, parameters);
  language_ = SQLRSSCCRefs2ParameterRefs(std::move(language_), depth, columns, parameters);
  return self;
}

// The two dump hooks write without testing the trace flags; Dump tests them before calling.
void SQLRSSCTextContent::DumpHead() const { SQLTrace::Instance() << "TextContent("; }
void SQLRSSCTextContent::DumpCompany() const { SQLTrace::Instance() << int(company_); }

void SQLRSSCTextContent::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  DumpHead();
  t.Indent();
  number_->Dump();
  t << ", ";
  language_->Dump();
  t << ", ";
  DumpCompany();
  t.Unindent();
  t << ")";
}

// Session and stores are not carried over: the copy needs its own SetAttach and Prepare before it
// is evaluated.
SQLRSSCValueExprPtr SQLRSSCTextContent::Clone(SQLCloneContext *ctx) const {
  SQLRSSCValueExprPtr number = number_->Clone(ctx);
  SQLRSSCValueExprPtr language = language_->Clone(ctx);
  return std::make_unique<SQLRSSCTextContent>(std::move(number), std::move(language), company_);
}

// The base receives 0 because Evaluate asks the overridden ReadCompany instead of the stored
// number. The parameter is not owned and must outlive this node, which reads it in Evaluate, Dump
// and Clone.
SQLRSSCCompnrVariableTextContent::SQLRSSCCompnrVariableTextContent(SQLRSSCValueExprPtr number,
                                                                   SQLRSSCValueExprPtr language,
                                                                   SQLParameter *company)
    : SQLRSSCTextContent(std::move(number), std::move(language), 0), parameter_(company) {}

namespace {
// The text table's company of a logical company, as a 16-bit number.
int32_t TextCompany(int32_t logical) { return int16_t(sql_physical_compnr(kSQLTextTable, logical)); }
}  // namespace

// The parameter is read and mapped at each evaluation, so a new value takes effect without
// rebuilding the tree.
int32_t SQLRSSCCompnrVariableTextContent::ReadCompany() const { return TextCompany(parameter_->GetInteger()); }

void SQLRSSCCompnrVariableTextContent::DumpHead() const { SQLTrace::Instance() << "CompnrVariableTextContent("; }
void SQLRSSCCompnrVariableTextContent::DumpCompany() const { parameter_->Log(); }

SQLRSSCValueExprPtr SQLRSSCCompnrVariableTextContent::Clone(SQLCloneContext *ctx) const {
  SQLRSSCValueExprPtr number = CloneNumber(ctx);
  SQLRSSCValueExprPtr language = CloneLanguage(ctx);
  // When the context fixes the parameter, the copy is a plain text content and later changes of
  // the parameter no longer reach it. The company is mapped here because the base class uses its
  // stored number as it is. Otherwise the copy shares the same parameter.
  if (SQLCloneFixes(ctx, parameter_))
    return std::make_unique<SQLRSSCTextContent>(std::move(number), std::move(language),
                                                TextCompany(parameter_->GetInteger()));
  return std::make_unique<SQLRSSCCompnrVariableTextContent>(std::move(number), std::move(language), parameter_);
}

void SQLRSTextOfLines(const std::vector<std::string> &lines, SQLValueStore &result) {
  if (lines.empty()) {
    // The type is set first so that the NULL is a NULL of string type.
    result.SetType(SQL_STRING);
    return result.SetNull();
  }
  std::string text;
  // Lines are joined without a separator, and blanks at the end of an inner line stay: 'ab  ' and
  // 'c  ' give 'ab  c'.
  for (const std::string &l : lines) text += l;
  size_t end = text.find_last_not_of(' ');
  // With nothing but blanks the search returns npos and the result is an empty string, not NULL;
  // only an empty list of lines gives NULL.
  text.resize(end == std::string::npos ? 0 : end + 1);
  result.SetString(text.data(), uint32_t(text.size()));
}

SQLRSSCPTFunc::SQLRSSCPTFunc(const std::string &name, SQLRSSCValueExprList arguments)
    : name_(name), arguments_(std::move(arguments)) {}

void SQLRSSCPTFunc::Estimate(double &subquery_cost, double &nodes) {
  subquery_cost = 0.0;
  nodes = 1.0;
  for (auto &a : arguments_) AddPair(subquery_cost, nodes, *a);
}

void SQLRSSCPTFunc::Accept(SQLVisitor &visitor) {
  for (auto &a : arguments_) a->Accept(visitor);
  visitor.Visit(this);
}

void SQLRSSCPTFunc::GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) {
  for (auto &a : arguments_) a->GetColumnRefs(depth, mode, list);
}

// The same descriptor for each function, independent of its name and arguments.
ColumnDescriptor SQLRSSCPTFunc::GetColumnDescriptor() {
  return ColumnDescriptor(SQL_STRING, "", 1234, 1, ColumnDescriptor::VARIABLE, ColumnDescriptor::NULLABLE, 1);
}

void SQLRSSCPTFunc::Optimize() {
  for (auto &a : arguments_) a->Optimize();
}

// Throws before any argument is evaluated. Since Prepare returns a null store, a caller has no
// result to read either.
void SQLRSSCPTFunc::Evaluate() {
  throw SQLException("ab123", 333, "Cannot evaluate pass-through function '" + SQLString(name_.c_str()) + "'");
}

void SQLRSSCPTFunc::Reset() {
  for (auto &a : arguments_) a->Reset();
}

void SQLRSSCPTFunc::createTokenString(SQLTokenString &tokens, int32_t level, pSQLOuterCRef2ParamList &outer_refs) {
  tokens.AppendToken(SQLNWTVEPTFunc);
  // The extra byte is the terminating zero: a name of three letters is written as four bytes.
  tokens.AppendMemory(name_.c_str(), name_.size() + 1);
  // The count precedes the arguments because nothing marks where they end.
  tokens.AppendBs4(int32_t(arguments_.size()));
  for (auto &a : arguments_) a->createTokenString(tokens, level, outer_refs);
}

SQLRSSCValueExprPtr SQLRSSCPTFunc::CRefs2ParameterRefs(SQLRSSCValueExprPtr self, int32_t depth, const intList &columns,
                                                       const pSQLParameterList &parameters) {
  // Iterates by reference so that each rewritten argument lands back in the list.
  for (auto &a : arguments_) a = SQLRSSCCRefs2ParameterRefs(std::move(a), depth, columns, parameters);
  return self;
}

void SQLRSSCPTFunc::Dump() const {
  SQLTrace &t = SQLTrace::Instance();
  if (t.Flags() == 0) return;
  t << "PTFunc(";
  t.Indent();
  t << name_.c_str() << "(";
  for (size_t i = 0; i < arguments_.size(); ++i) {
    // The comma goes before each argument but the first.
    if (i) t << ",";
    arguments_[i]->Dump();
  }
  t << ")";
  t.Unindent();
  t << ")";
}

// The arguments are cloned one by one in their order, so the copy shares no nodes with this tree.
SQLRSSCValueExprPtr SQLRSSCPTFunc::Clone(SQLCloneContext *ctx) const {
  SQLRSSCValueExprList copy;
  for (const auto &a : arguments_) copy.push_back(a->Clone(ctx));
  return std::make_unique<SQLRSSCPTFunc>(name_, std::move(copy));
}
