// The text lookup's tree over the row sources of sql/rs/ and the network fetch leaf.
#include "sql/stmt/sql_text_table.h"

#include "sql/core/sql_exception.h"
#include "sql/net/sql_rs_net_fetch.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_rs_specs.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"

namespace {

// The position of a column of the leaf by name.
int32_t column_of(SQLRowSource &leaf, const char *name) {
  for (int32_t i = 0; i < leaf.GetNumCols(); i++)
    if (leaf.GetColumnDescriptor(i)->name == name) return i;
  throw SQLException("QP000", 215, SQLString("Text table has no column '") + name + "'");
}

// The condition refers to the parameter by pointer, so a new value set there applies to the next
// execution without a rebuild, and the parameter must outlive the tree.
SQLRSSCSearchCondPtr equals(SQLRowSource &leaf, int32_t column, SQLParameter *parameter) {
  SQLRSSCValueExprList left, right;
  left.push_back(std::make_unique<SQLRSSCColumnRef>(0, column, *leaf.GetColumnDescriptor(column)));
  right.push_back(std::make_unique<SQLRSSCParameterRef>(parameter));
  return std::make_unique<SQLRSSCComparison>(std::move(left), SQL_EQUAL, std::move(right));
}

}  // namespace

SQLTextTable::SQLTextTable(LeafMaker leaves) : leaves_(std::move(leaves)) {}

SQLTextTable::~SQLTextTable() {
  tree_.reset();  // before the parameters it reads
}

void SQLTextTable::Clear() {
  // Detach closes the tree through tree_, so it must run before the reset; the parameters go last
  // because the tree's conditions point to them.
  Detach();
  tree_.reset();
  attached_ = 0;
  built_for_ = -1;
  text_ = nullptr;
  number_.reset();
  language_.reset();
}

SQLTextTable &SQLTextTable::Instance() {
  static SQLTextTable table(
      [](int32_t key) -> SQLRowSourcePtr { return SQLRSNetFetch::CreateForTextTable(key); });
  return table;
}

void SQLTextTable::Build(int32_t key) {
  // The old tree goes before the parameters it points to are replaced. If a later step throws,
  // tree_ stays null and the next Lookup builds again.
  tree_.reset();
  attached_ = 0;
  built_for_ = -1;
  text_ = nullptr;
  number_ = std::make_unique<SQLParameter>();
  number_->Describe(SQL_INTEGER, 0, 1);
  language_ = std::make_unique<SQLParameter>();
  language_->Describe(SQL_STRING, 1, 1);
  SQLRowSourcePtr leaf = leaves_(key);
  int32_t ctxt = column_of(*leaf, "ctxt"), clan = column_of(*leaf, "clan"), seqe = column_of(*leaf, "seqe"),
          text = column_of(*leaf, "text");
  SQLRSSCSearchCondPtr cond =
      std::make_unique<SQLRSSCAnd>(equals(*leaf, ctxt, number_.get()), equals(*leaf, clan, language_.get()));
  SQLRSSCValueExprRefPtrList columns;
  columns.push_back(std::make_shared<SQLRSSCColumnRef>(0, seqe, *leaf->GetColumnDescriptor(seqe)));
  columns.push_back(std::make_shared<SQLRSSCColumnRef>(0, text, *leaf->GetColumnDescriptor(text)));
  // The leaf is moved away here, so the column positions and descriptors had to be taken from it
  // before.
  SQLRowSourcePtr filter = std::make_unique<SQLRSFilter>(std::move(leaf), std::move(cond));
  SQLRowSourcePtr project = std::make_unique<SQLRSProject>(std::move(filter), std::move(columns), 0);
  // Lookup joins the text pieces in fetch order, so the rows must arrive sorted by seqe, which the
  // projection puts at position 0 with text at 1.
  auto keys = std::make_unique<SQLSortSpecList>(SQLSortSpecList{{0, -1, 0}});
  std::unique_ptr<SQLExecTree> sort = std::make_unique<SQLRSSort>(std::move(project), std::move(keys), 0);
  std::unique_ptr<SQLExecTree> tree = sort->Optimize(std::move(sort));
  SQLPrepareContext ctx(16);
  tree->Prepare(ctx);
  // Taken from the final, prepared tree and valid only as long as that tree, which is why text_ is
  // cleared wherever tree_ is reset.
  text_ = tree->GetValueStoreAddr(1);
  tree_ = std::move(tree);
  built_for_ = key;
}

// Keeps one tree for repeated lookups: another key rebuilds it, another session only closes and
// reattaches it. Since attached_ uses 0 for no session, session numbers must not be 0.
void SQLTextTable::Lookup(int32_t key, int32_t text, char language, int32_t session, SQLValueStore &result) {
  if (!tree_ || key != built_for_) Build(key);
  if (attached_ != 0 && attached_ != session) Detach();
  if (attached_ == 0) {
    tree_->Attach(session);
    attached_ = session;
  }
  try {
    number_->SetInteger(text);
    if (language_->GetDeclaredType() != SQL_STRING) throw SQLExInvalidParameterType();
    // The length of 1 is passed along, so the single character needs no terminating NUL.
    language_->SetString(1, &language);
    tree_->Exec();
    if (tree_->Fetch() == 0) {
      result.SetNull();
    } else {
      // The first row sets the result and later rows append to it. Blanks are trimmed only after
      // the last piece, so "ab " and "cd  " give "ab cd" with the inner blank kept.
      result.SetString(text_->GetData(), text_->GetLength());
      while (tree_->Fetch() != 0) result.AppendBytes(text_->GetData(), text_->GetLength());
      result.TrimTrailingBlanks();
    }
  } catch (...) {
    // The execution is ended on failure as well as on success, so the kept tree can be executed by
    // the next Lookup; the session stays attached either way.
    tree_->Break();
    throw;
  }
  tree_->Break();
}

// Does nothing when no session is attached. The tree stays built, so the next Lookup with the same
// key only has to attach it.
void SQLTextTable::Detach() {
  if (attached_ == 0 || !tree_) return;
  tree_->Close();
  attached_ = 0;
}
