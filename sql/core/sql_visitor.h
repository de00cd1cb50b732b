// SQLVisitor: the base of the passes over an execution tree. One operation per kind of node, in
// a fixed slot order, all doing nothing by default; the nodes (row sources, conditions, value
// expressions) implement the accept side and keep the visitor's row-source stack: the row
// sources whose rows the expressions visited next refer to. A node calls the slot of its class;
// a derived visitor says `using SQLVisitor::Visit;` so that its overrides hide none of the others.
#pragma once
#include <cstdint>

class SQLRowSource;
// Row sources.
class SQLRSNetFetch;
class SQLRSFilter;
class SQLRSNullify;
class SQLRSSort;
class SQLRSGroup;
class SQLRSProject;
class SQLRSPrepare;
class SQLRSJoin;
class SQLRSCloner;
class SQLRSConstLeftOuterJoin;
class SQLRSUnion;
class SQLRSClearUnref;
class SQLRSHints;
// Search conditions.
class SQLRSSCAnd;
class SQLRSSCOr;
class SQLRSSCNot;
class SQLRSSCComparison;
class SQLRSSCBetween;
class SQLRSSCInSet;
class SQLRSSCLike;
class SQLRSSCIsNull;
class SQLRSSCExists;
class SQLRSSCInSubquery;
// Value expressions.
class SQLRSSCAdd;
class SQLRSSCSubtract;
class SQLRSSCMultiply;
class SQLRSSCDivide;
class SQLRSSCModulo;
class SQLRSSCConcatenate;
class SQLRSSCIndexing;
class SQLRSSCFunction;
class SQLRSSCCast;
class SQLRSSCExtract;
class SQLRSSCFold;
class SQLRSSCSubstr;
class SQLRSSCTrim;
class SQLRSSCReinterpretCast;
class SQLRSSCStringConst;
class SQLRSSCRawConst;
class SQLRSSCIntegerConst;
class SQLRSSCRealConst;
class SQLRSSCDateConst;
class SQLRSSCTimestampConst;
class SQLRSSCColumnRef;
class SQLRSSCParameterRef;
class SQLRSSCScalarSubquery;
class SQLRSSCCase;
class SQLRSSCTextContent;
class SQLRSSCPTFunc;
class SQLRSSCMLOneLang;
class SQLRSSCMLLangOf;
class SQLRSSCMLCheckInLang;

// How the nodes accept a visitor (every visitor relies on it):
// - a row source calls VisitRowSource(itself), then visits what lies below it before its own
//   slot: fetch: slot, push; company-number table: push; cloner: slot, push (its input is not
//   visited); filter, nullify: input, condition, slot, replace the top; group, project: input,
//   expressions, slot, replace the top; sort, hints, prepared set, clear-unreferenced: input,
//   slot, replace the top; constant left outer join: input, slot, replace the top, condition;
//   join: left, pop, right, pop, push, condition, slot; union: left, pop, right, pop, slot, push;
// - a condition or value expression accepts its operands in order, then calls its slot;
// - an IN subquery (after its left operand), EXISTS and a scalar subquery (unless SkipSubquery
//   answers true) enter the subquery: depth + 1, the subquery's tree accepts, depth - 1, pop;
//   then their slot.
class SQLVisitor {
 public:
  static constexpr int kStackSize = 10;

  SQLVisitor() = default;

  // Slots 0-3: questions. Slot 0 asks whether a visit descends into the parts of a CASE (asked
  // by the CASE family and by the drivers); slot 1 whether the multi-language functions hand the
  // visit to their operand before their own slot; 2 is asked by no accept operation of the
  // engine; all three answer true unless a visitor says otherwise.
  virtual bool DescendCase() { return true; }
  virtual bool DescendMLFunction() { return true; }
  virtual bool Query2() { return true; }
  virtual bool SkipSubquery() { return false; }
  // Slot 4: every row source, before its children.
  virtual void VisitRowSource(SQLRowSource *) {}
  // Slots 5-17: the row sources.
  virtual void Visit(SQLRSNetFetch *) {}
  virtual void Visit(SQLRSFilter *) {}
  virtual void Visit(SQLRSNullify *) {}
  virtual void Visit(SQLRSSort *) {}
  virtual void Visit(SQLRSGroup *) {}
  virtual void Visit(SQLRSProject *) {}
  virtual void Visit(SQLRSPrepare *) {}
  virtual void Visit(SQLRSJoin *) {}  // join and company-number join
  virtual void Visit(SQLRSCloner *) {}
  virtual void Visit(SQLRSConstLeftOuterJoin *) {}
  virtual void Visit(SQLRSUnion *) {}
  virtual void Visit(SQLRSClearUnref *) {}
  virtual void Visit(SQLRSHints *) {}
  // Slot 18: called by no accept operation of the engine.
  virtual void Visit18() {}
  // Slots 19-28: the search conditions.
  virtual void Visit(SQLRSSCAnd *) {}
  virtual void Visit(SQLRSSCOr *) {}
  virtual void Visit(SQLRSSCNot *) {}
  virtual void Visit(SQLRSSCComparison *) {}
  virtual void Visit(SQLRSSCBetween *) {}
  virtual void Visit(SQLRSSCInSet *) {}
  virtual void Visit(SQLRSSCLike *) {}
  virtual void Visit(SQLRSSCIsNull *) {}
  virtual void Visit(SQLRSSCExists *) {}
  virtual void Visit(SQLRSSCInSubquery *) {}
  // Slot 29: called by no accept operation of the engine.
  virtual void Visit29() {}
  // Slots 30-58: the value expressions.
  virtual void Visit(SQLRSSCAdd *) {}
  virtual void Visit(SQLRSSCSubtract *) {}
  virtual void Visit(SQLRSSCMultiply *) {}
  virtual void Visit(SQLRSSCDivide *) {}
  virtual void Visit(SQLRSSCModulo *) {}
  virtual void Visit(SQLRSSCConcatenate *) {}
  virtual void Visit(SQLRSSCIndexing *) {}
  virtual void Visit(SQLRSSCFunction *) {}  // function call and time-zone conversion
  virtual void Visit(SQLRSSCCast *) {}
  virtual void Visit(SQLRSSCExtract *) {}
  virtual void Visit(SQLRSSCFold *) {}
  virtual void Visit(SQLRSSCSubstr *) {}
  virtual void Visit(SQLRSSCTrim *) {}
  virtual void Visit(SQLRSSCReinterpretCast *) {}
  virtual void Visit(SQLRSSCStringConst *) {}
  virtual void Visit(SQLRSSCRawConst *) {}
  virtual void Visit(SQLRSSCIntegerConst *) {}
  virtual void Visit(SQLRSSCRealConst *) {}
  virtual void Visit(SQLRSSCDateConst *) {}
  virtual void Visit(SQLRSSCTimestampConst *) {}
  virtual void Visit(SQLRSSCColumnRef *) {}
  virtual void Visit(SQLRSSCParameterRef *) {}  // and the company-number parameter reference
  virtual void Visit(SQLRSSCScalarSubquery *) {}
  virtual void Visit(SQLRSSCCase *) {}  // CASE, simple and searched CASE, COALESCE
  virtual void Visit(SQLRSSCTextContent *) {}  // and the company-number variable text content
  virtual void Visit(SQLRSSCPTFunc *) {}
  virtual void Visit(SQLRSSCMLOneLang *) {}
  virtual void Visit(SQLRSSCMLLangOf *) {}
  virtual void Visit(SQLRSSCMLCheckInLang *) {}

  // The traversal state that the accept operations keep.
  int32_t SubqueryDepth() const { return subquery_depth_; }
  void EnterSubquery() { ++subquery_depth_; }
  void LeaveSubquery() { --subquery_depth_; }
  int32_t StackCount() const { return stack_count_; }
  // Entry i, 0 the bottom; null outside the stack.
  SQLRowSource *StackAt(int32_t i) const { return i >= 0 && i < stack_count_ ? stack_[i] : nullptr; }
  // Push onto a full stack, and pop or replace on an empty one, throw SQLException QP000 (215):
  // a tree nested deeper than the stack holds.
  void Push(SQLRowSource *rs);
  void Pop();
  void ReplaceTop(SQLRowSource *rs);

 private:
  int32_t subquery_depth_ = 0;
  SQLRowSource *stack_[kStackSize] = {};
  int32_t stack_count_ = 0;
};
