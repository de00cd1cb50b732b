// SQLRSCloner: the right side of a company-number join. It keeps its subtree as a template that
// never runs; at each Exec it reads the company-number parameters the join has set from the left
// row and runs a copy of the template made for exactly those companies (every company-number
// table in it become the fetch of that company's table): copied, optimized, prepared and attached
// once per combination, and kept for the cloner's lifetime (closed with the tree, and attached
// again with it). A NULL parameter gives no rows.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "sql/rsexpr/sql_prepare_context.h"
#include "sql/rsexpr/sql_row_source.h"
#include "sql/rsexpr/sql_rs_fetch.h"
#include "sql/rsexpr/sql_rs_specs.h"

class SQLRSCloner : public SQLRowSource, public SQLRSClonerSide {
 public:
  // `further` (may be null) ends every key with its value; none of the parameters is owned.
  SQLRSCloner(SQLRowSourcePtr templ, pSQLParameterList parameters, SQLParameter *further);
  ~SQLRSCloner() override;

  SQLRowSource *Template() const { return template_.get(); }
  // The copies made so far.
  size_t Clones() const { return cache_.size(); }

  void GetColumnRefs(int32_t depth, int32_t mode, pSQLRSSCColumnRefList &list) override {
    template_->GetColumnRefs(depth, mode, list);
  }
  bool RejectsAllOnNullifiedCols(int32_t, const SQLColumnIntervalList &) override {
    Stop("RejectsAllOnNullifiedCols");
  }
  void CRefs2ParameterRefs(int32_t depth, const intList &columns, const pSQLParameterList &parameters) override {
    template_->CRefs2ParameterRefs(depth, columns, parameters);
  }
  SQLRowSourcePtr SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) override;
  // Nothing below a cloner is rewritten: each copy is optimized on its own.
  SQLRowSourcePtr Rewrite(SQLRowSourcePtr self, const SQLHints *, pSQLRSSCSearchCondList *) override { return self; }
  void OptimizeNode() override {}
  void PushHints(const SQLHints &hints) override;
  // The whole condition goes over the template.
  SQLRowSourcePtr PushFilter(SQLRowSourcePtr self, SQLRSSCSearchCondPtr condition, SQLRSSCSearchCondPtr &rest) override;
  SQLRowSourcePtr PullFilter(SQLRowSourcePtr, SQLRSSCSearchCondPtr &) override { Stop("PullFilter"); }
  SQLRowSourcePtr PullNullify(SQLRowSourcePtr, std::unique_ptr<intList> &, SQLRSSCSearchCondPtr &) override {
    Stop("PullNullify");
  }
  bool PushSort(std::unique_ptr<SQLSortSpecList> &, int32_t &) override { Stop("PushSort"); }
  SQLRowSourcePtr PushGroup(SQLRowSourcePtr, std::unique_ptr<SQLRSGroupColList> &, std::unique_ptr<SQLRSGroupSpecList> &,
                            int32_t &) override {
    Stop("PushGroup");
  }
  // A projection over the template does the list (DISTINCT included); the caller's list and flag
  // stay as they are.
  SQLRowSourcePtr PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) override;
  bool RowSetIsPrepared() override { Stop("RowSetIsPrepared"); }
  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr, std::unique_ptr<SQLDBInstance> &, int32_t &, pSQLRSSCSearchCondList *,
                              int32_t &) override {
    Stop("CombineJoin");
  }
  void createTokenString(SQLTokenString &, int32_t, pSQLOuterCRef2ParamList &) override { Stop("createTokenString"); }
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *) override { Stop("createNatSubquery"); }
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *, SQLRSFetchParameters *, AlMemGroup *) override {
    Stop("createQPsubquery");
  }

  // The visits' side.
  SQLRowSource *ClonedSubtree() override { return template_.get(); }
  // The copies kept over a close are attached again with the tree.
  void KeepSessionId(int32_t session_id) override;
  void DetachClones() override;

 protected:
  SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const override;
  void DoPrepare(SQLPrepareContext &ctx) override;
  int32_t DoGetNumCols() override { return template_->GetNumCols(); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) override { return template_->GetColumnDescriptor(column); }
  SQLValueStore *DoGetValueStoreAddr(int32_t column) override { return &out_[size_t(column)]; }
  // A limit has no meaning for the copies of a join's inner side.
  void DoSetMaxRows(int32_t) override {}
  void DoExec() override;
  int32_t DoFetch() override;
  int32_t DoSkipRows(int32_t count) override { return no_rows_ || !current_ ? 0 : current_->SkipRows(count); }
  void DoBreak() override {
    if (!no_rows_ && current_) current_->Break();
  }
  void Dump() override;
  int32_t AcceptChildren(SQLVisitor &visitor) override;

 private:
  [[noreturn]] static void Stop(const char *message);
  // The copy for the key: made, optimized, prepared and attached.
  SQLRowSourcePtr MakeClone();

  SQLRowSourcePtr template_;
  SQLRowSource *current_ = nullptr;
  std::vector<int32_t> current_key_;
  std::map<std::vector<int32_t>, SQLRowSourcePtr> cache_;
  pSQLParameterList parameters_;
  SQLParameter *further_;
  bool no_rows_ = false;
  std::vector<SQLValueStore> out_;
  std::unique_ptr<SQLPrepareContext> saved_;
  int32_t session_id_ = 0;
};
