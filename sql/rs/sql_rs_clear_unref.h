// SQLRSClearUnref: replaces, on every row of its child, the NULLs of chosen columns by the empty
// value of the column's type (0, blanks or a fill character, zero bytes); a column of a reference
// is filled with blanks when the reference's foreign key is empty and with the fill character
// (the user setting noref_ch) when it is set. It runs only in the shell: it never travels, takes
// none of the optimizer's push messages, and cannot be copied.
#pragma once
#include <cstdint>
#include <memory>
#include <vector>

#include "sql/rsexpr/sql_row_source.h"

class SQLRSClearUnref : public SQLRowSource {
 public:
  class SQLRSClearUnrefOp {
   public:
    enum : int32_t { CLEAR = 0, UNREF = 1, CLEAR_UNREF = 2 };
    SQLRSClearUnrefOp(std::vector<int32_t> columns, int32_t mode, std::vector<SQLRSSCValueExprPtr> foreign_key = {})
        : columns_(std::move(columns)), mode_(mode), foreign_key_(std::move(foreign_key)) {}

   private:
    friend class SQLRSClearUnref;
    std::vector<int32_t> columns_;
    int32_t mode_;
    std::vector<SQLRSSCValueExprPtr> foreign_key_;
    std::vector<SQLValueStore *> foreign_key_stores_;
  };
  using OpList = std::vector<std::unique_ptr<SQLRSClearUnrefOp>>;

  SQLRSClearUnref(SQLRowSourcePtr child, OpList operations, char fill);
  // The fill character of Unref: the first character of the user setting noref_ch, "*" when empty.
  static char FillCharacter();

  SQLRowSource *Child() const { return child_.get(); }

  void GetColumnRefs(int32_t, int32_t, pSQLRSSCColumnRefList &) override { Stop("GetColumnRefs"); }
  bool RejectsAllOnNullifiedCols(int32_t, const SQLColumnIntervalList &) override {
    Stop("RejectsAllOnNullifiedCols");
  }
  void CRefs2ParameterRefs(int32_t, const intList &, const pSQLParameterList &) override {
    Stop("CRefs2ParameterRefs");
  }
  SQLRowSourcePtr SimplifyTree(SQLRowSourcePtr self, SQLRSSimplifyInfo *info) override {
    child_ = SQLRSSend(std::move(child_), &SQLRowSource::SimplifyTree, info);
    return self;
  }
  SQLRowSourcePtr Rewrite(SQLRowSourcePtr self, const SQLHints *hints, pSQLRSSCSearchCondList *filters) override {
    child_ = SQLRSSend(std::move(child_), &SQLRowSource::Rewrite, hints, filters);
    return self;
  }
  void OptimizeNode() override { child_->OptimizeNode(); }
  void PushHints(const SQLHints &hints) override { child_->PushHints(hints); }
  SQLRowSourcePtr PushFilter(SQLRowSourcePtr, SQLRSSCSearchCondPtr, SQLRSSCSearchCondPtr &) override {
    Stop("PushFilter");
  }
  SQLRowSourcePtr PullFilter(SQLRowSourcePtr, SQLRSSCSearchCondPtr &) override { Stop("PullFilter"); }
  SQLRowSourcePtr PullNullify(SQLRowSourcePtr, std::unique_ptr<intList> &, SQLRSSCSearchCondPtr &) override {
    Stop("PullNullify");
  }
  bool PushSort(std::unique_ptr<SQLSortSpecList> &, int32_t &) override { Stop("PushSort"); }
  SQLRowSourcePtr PushGroup(SQLRowSourcePtr, std::unique_ptr<SQLRSGroupColList> &,
                            std::unique_ptr<SQLRSGroupSpecList> &, int32_t &) override {
    Stop("PushGroup");
  }
  SQLRowSourcePtr PushProject(SQLRowSourcePtr, SQLRSSCValueExprRefPtrList &, int32_t &) override {
    Stop("PushProject");
  }
  bool RowSetIsPrepared() override { Stop("RowSetIsPrepared"); }
  SQLRowSourcePtr CombineJoin(SQLRowSourcePtr, std::unique_ptr<SQLDBInstance> &, int32_t &, pSQLRSSCSearchCondList *,
                              int32_t &) override {
    Stop("CombineJoin");
  }
  void createTokenString(SQLTokenString &, int32_t, pSQLOuterCRef2ParamList &) override { Stop("createTokenString"); }
  SQLRSNatSubquery *createNatSubquery(SQLRSNatExprStack *stack) override {
    return NatSubqueryStub("SQLRSClearUnref", stack);
  }
  QPSSubquery *createQPsubquery(SQLQDBColumnIdStack *, SQLRSFetchParameters *, AlMemGroup *) override {
    Stop("createQPsubquery");
  }

 protected:
  // QP000 (215) "Unexpected message SQLRSClearUnref::DoClone".
  SQLRowSourcePtr DoClone(SQLCloneContext *ctx) const override;
  void DoPrepare(SQLPrepareContext &ctx) override;
  int32_t DoGetNumCols() override { return child_->GetNumCols(); }
  const ColumnDescriptor *DoGetColumnDescriptor(int32_t column) override;
  SQLValueStore *DoGetValueStoreAddr(int32_t column) override { return output_[size_t(column)]; }
  void DoSetMaxRows(int32_t limit) override { child_->SetMaxRows(limit); }
  void DoExec() override { child_->Exec(); }
  int32_t DoFetch() override;
  int32_t DoSkipRows(int32_t count) override { return child_->SkipRows(count); }
  void DoBreak() override { child_->Break(); }
  void Dump() override;
  int32_t AcceptChildren(SQLVisitor &visitor) override;

 private:
  [[noreturn]] static void Stop(const char *message);
  void Apply(SQLRSClearUnrefOp &op);

  SQLRowSourcePtr child_;
  OpList operations_;
  char fill_;
  int32_t column_count_;
  std::vector<ColumnDescriptor> descriptors_;
  std::vector<SQLValueStore> own_;
  std::vector<SQLValueStore *> child_stores_;
  std::vector<SQLValueStore *> output_;
};
