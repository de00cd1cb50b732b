/*
 * Reads a multi-line text by running one prepared row-source tree again and again with new
 * parameter values. The installed lookup leads to Read on the single instance, which builds the
 * tree when the company changes, attaches it when the session changes, then executes it and joins
 * the fetched lines. The tree points at number_ and language_, and text_ points into the tree, so
 * these must change together. Each execution ends with Break, while the attachment stays until
 * Close.
 */
#include "driver/sqlagent/sql_text_table.h"

#include <cstring>
#include <string>

#include "driver/sqlagent/sql_rs_qdb_fetch.h"
#include "driver/sqlagent/sql_schema_server.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_services.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rs_specs.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"

namespace {

// Unlike GetColumnIndex, which stops the driver, a missing column here is an exception the caller
// can handle.
int32_t ColumnOf(const SQLSchemaServer &schema, const char *name) {
  for (int32_t i = 0; i < schema.GetColumnCount(); ++i)
    if (schema.GetColumnDescriptor(i).name == name) return i;
  throw SQLException("QP511", 511, std::string("The text table has no column ") + name);
}

SQLRSSCValueExprList One(SQLRSSCValueExprPtr e) {
  SQLRSSCValueExprList l;
  l.push_back(std::move(e));
  return l;
}

}  // namespace

// The instance is never deleted, so no destructor touches the tree at process exit.
SQLTextTable &SQLTextTable::Instance() {
  static auto *table = new SQLTextTable;
  return *table;
}

SQLTextTable::SQLTextTable() {
  number_.Describe(SQL_INTEGER, 0, 1);
  language_.Describe(SQL_STRING, 1, 1);
}

// The rows of the text number and language in line order, their text the only column.
void SQLTextTable::Build(int32_t company) {
  // Resetting first, and storing the new tree only after Prepare, means that a throw in between
  // leaves no tree and company -1; the next Read builds again.
  Reset();
  std::unique_ptr<SQLRSQDBFetch> fetch = SQLRSQDBFetch::CreateForTextTable(company);
  const SQLSchemaServer &schema = fetch->Schema();
  int32_t ctxt = ColumnOf(schema, "ctxt"), clan = ColumnOf(schema, "clan");
  int32_t seqe = ColumnOf(schema, "seqe"), text = ColumnOf(schema, "text");
  SQLRowSourcePtr leaf = std::move(fetch);
  auto column = [&](int32_t i) {
    return std::make_unique<SQLRSSCColumnRef>(0, i, *leaf->GetColumnDescriptor(i));
  };
  // The condition holds the parameter's address, so Read can set new values without a rebuild.
  auto equal = [&](int32_t i, SQLParameter &p) -> SQLRSSCSearchCondPtr {
    return std::make_unique<SQLRSSCComparison>(One(column(i)), SQL_EQUAL,
                                               One(std::make_unique<SQLRSSCParameterRef>(&p)));
  };
  SQLRSSCSearchCondPtr condition =
      std::make_unique<SQLRSSCAnd>(equal(ctxt, number_), equal(clan, language_));
  SQLRSSCSearchCondPtr rest;
  SQLRowSourcePtr tree = SQLRSSend(std::move(leaf), &SQLRowSource::PushFilter, std::move(condition), rest);
  // Whatever part of the condition the leaf refuses is checked by a filter above it. From here on
  // leaf is empty, so column and equal must not be called again.
  if (rest) tree = std::make_unique<SQLRSFilter>(std::move(tree), std::move(rest));
  auto keys = std::make_unique<SQLSortSpecList>();
  keys->push_back({seqe});
  // The sort has to sit below the projection, which drops seqe.
  tree = std::make_unique<SQLRSSort>(std::move(tree), std::move(keys), 1);
  SQLRSSCValueExprRefPtrList list;
  list.push_back(std::make_shared<SQLRSSCColumnRef>(0, text, *tree->GetColumnDescriptor(text)));
  tree = std::make_unique<SQLRSProject>(std::move(tree), std::move(list), 0);
  SQLPrepareContext ctx(16);
  tree->Prepare(ctx);
  tree_ = std::move(tree);
  text_ = tree_->GetValueStoreAddr(0);
  company_ = company;
  ++builds_;
}

void SQLTextTable::Read(int32_t company, int32_t text, char language, int32_t session, SQLValueStore &result) {
  if (!tree_ || company_ != company) Build(company);
  // Attached to session 3 and called for 5, it closes, then attaches to 5; a second call for 5
  // skips both steps.
  if (session_ != 0 && session_ != session) Close();
  if (session_ == 0) {
    tree_->Attach(session);
    session_ = session;
    ++attaches_;
  }
  number_.SetInteger(text);
  if (language_.GetDeclaredType() != SQL_STRING) throw SQLException("QP010", 312, "");
  language_.SetString(1, &language);
  try {
    tree_->Exec();
    if (!tree_->Fetch()) {
      result.SetNull();
    } else {
      // The next Fetch replaces what text_ holds, so each line is copied first. Blanks between
      // lines survive: "ab  " and "cd  " give "ab  cd".
      result.SetString(text_->GetData(), text_->GetLength());
      while (tree_->Fetch()) result.AppendBytes(text_->GetData(), text_->GetLength());
      result.TrimTrailingBlanks();
    }
  } catch (...) {
    // Ends the execution on failure too, so the tree can be executed again.
    tree_->Break();
    throw;
  }
  tree_->Break();
}

// The tree itself is kept, so a later Read only has to attach it.
void SQLTextTable::Close() {
  if (session_ == 0) return;
  if (tree_) tree_->Close();
  session_ = 0;
}

void SQLTextTable::SessionEnded(int32_t session) {
  if (session_ != 0 && session_ == session) Close();
}

void SQLTextTable::Reset() {
  // Must come before the tree is released, since Close works on it.
  Close();
  tree_.reset();
  text_ = nullptr;
  company_ = -1;
}

void sql_text_table_install() {
  sql_services.text_read = [](int32_t compnr, int32_t text, char language, int32_t attach, SQLValueStore &result) {
    SQLTextTable::Instance().Read(compnr, text, language, attach, result);
  };
}
