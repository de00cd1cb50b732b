// The rebuilding of execution trees from token strings: a recursive reader over the row sources
// (R), search conditions (C) and value expressions (V) of the shell's token writers, each read in
// the order its writer wrote it. Builders hold what they have read in owning pointers, so a
// failure part way frees everything built so far.
#include "driver/sqlagent/sql_create_rs_tree.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "driver/dbs_server.h"
#include "driver/sqlagent/sql_et_qdb_dml.h"
#include "sql/core/sql_exception.h"
#include "sql/core/sql_visitor.h"
#include "sql/rs/sql_rs_const_loj.h"
#include "sql/rs/sql_rs_filter.h"
#include "sql/rs/sql_rs_group.h"
#include "sql/rs/sql_rs_hints.h"
#include "sql/rs/sql_rs_join.h"
#include "sql/rs/sql_rs_prepare.h"
#include "sql/rs/sql_rs_project.h"
#include "sql/rs/sql_rs_sort.h"
#include "sql/rs/sql_rs_union.h"
#include "sql/rsexpr/sql_rs_specs.h"
#include "sql/rsexpr/sql_rssc_arith.h"
#include "sql/rsexpr/sql_rssc_case.h"
#include "sql/rsexpr/sql_rssc_column_ref.h"
#include "sql/rsexpr/sql_rssc_conditions.h"
#include "sql/rsexpr/sql_rssc_const.h"
#include "sql/rsexpr/sql_rssc_function.h"
#include "sql/rsexpr/sql_rssc_parameter_ref.h"
#include "sql/rsexpr/sql_rssc_reinterpret_cast.h"
#include "sql/rsexpr/sql_rssc_subquery.h"
#include "sql/rsexpr/sql_rssc_substr_trim.h"
#include "sql/rsexpr/sql_rssc_text_content.h"

namespace {

// Rebuilds an execution tree from a token string by recursive descent: a builder reads its tag,
// then its parts in stream order, and wraps them in a node. Row sources, conditions and values
// call one another, since subqueries nest, and share one reader with its token position, nesting
// depth and newly met parameters. A visitor then ties column references to their row sources and
// checks the types of compared operands. After that the new parameters pass to the statement's
// table, so a failure before this point leaves that table as it was. Table leaves come from a
// replaceable factory.
SQLNativeLeafMaker native_leaf = nullptr;
// While a searched DELETE or UPDATE is read: it runs as one framework cursor whose condition must
// be a query-processor tree, which only QDB leaves give for its subqueries, on either road.
bool reading_change = false;

class QDBLeaves : public SQLTableLeafFactory {
 public:
  SQLRowSourcePtr MakeLeaf(int32_t company, const char *table, const SQLIndexHint *hint) override {
    // The native leaf needs all four: an installed maker, no DELETE or UPDATE being read, a
    // server, and its native_fetch equal to 1. It is made without the index hint; the QDB leaf
    // receives it.
    if (native_leaf && !reading_change && dbs_server && dbs_server->res.native_fetch == 1)
      return native_leaf(company, table);
    return std::make_unique<SQLRSQDBFetch>(company, table, hint);
  }
  void RequireTable(int32_t company, const char *table) override {
    // For tables that are named without a leaf being built for them: a table the schema lookup
    // does not find raises error 513.
    if (!sql_schema_lookup(table, company)) throw SQLExVDBError(513);
  }
};

QDBLeaves qdb_leaves;
// Null means that the built-in qdb_leaves serve. The pointer does not own the factory, so whoever
// installs one keeps it alive while it is installed.
SQLTableLeafFactory *installed = nullptr;

SQLTableLeafFactory &Leaves() { return installed ? *installed : qdb_leaves; }

// As this does not return, a switch default can end in it without giving a value.
[[noreturn]] void Unknown(int32_t code) {
  throw SQLExUnknownNetWorkToken("Database driver cannot handle SQL statement (unknown network token " +
                                 std::to_string(code) + ")");
}

// Gives every column reference the descriptor of the row source it names on the visitor's stack.
class LookupColDescsVisitor : public SQLVisitor {
 public:
  using SQLVisitor::Visit;
  void Visit(SQLRSSCColumnRef *ref) override {
    // Level 0 is the top of the stack and negative levels are enclosing row sources: with three on
    // the stack, level 0 reads index 2 and level -1 reads index 1.
    SQLRowSource *rs = StackAt(StackCount() - 1 + ref->GetLevel());
    // The column number comes from the token string, so it is checked against the row source
    // before the descriptor lookup uses it: with 4 columns, 0 to 3 pass and 4 fails the rebuild.
    if (rs && ref->GetLevel() <= 0 && (ref->GetColumn() < 0 || ref->GetColumn() >= rs->GetNumCols()))
      throw SQLExUnknownNetWorkToken("Database driver cannot handle SQL statement (column " +
                                     std::to_string(ref->GetColumn()) + " outside its row source)");
    ref->LookupColumnDescriptor(*this);
  }
  // Operands met position by position must have types the comparison takes (equal, or integer
  // and real); a pair it does not take fails the rebuild instead of stopping the evaluation.
  void Visit(SQLRSSCComparison *c) override { Matched(c->List(0), c->List(1)); }
  // The tested values are paired with the lower bounds and again with the upper ones; the two
  // bounds are not compared with each other.
  void Visit(SQLRSSCBetween *c) override {
    Matched(c->List(0), c->List(1));
    Matched(c->List(0), c->List(2));
  }
  void Visit(SQLRSSCInSet *c) override {
    // The tested value is the single entry of the first list, and each member of the set is paired
    // with it; without it there is nothing to compare.
    if (c->List(0).empty()) return;
    for (const auto &member : c->List(1)) Pair(*c->List(0)[0], *member);
  }

 private:
  // The scalar type of an operand whose type is settled before evaluation; 0 for the others.
  static int32_t Settled(SQLRSSCValueExpr &e) {
    // Columns, parameters and constants are the kinds looked at here. For a computed expression
    // the answer is 0, which makes Pair let it through unchecked.
    if (!dynamic_cast<SQLRSSCColumnRef *>(&e) && !dynamic_cast<SQLRSSCParameterRef *>(&e) &&
        !dynamic_cast<SQLRSSCConst *>(&e))
      return 0;
    ColumnDescriptor d = e.GetColumnDescriptor();
    if (d.depth != 1) return 0;
    switch (d.type) {
      case SQL_INTEGER:
      case SQL_STRING:
      case SQL_REAL:
      case SQL_DATE:
      case SQL_TIMESTAMP:
      case SQL_INTERVAL_DAYS:
      case SQL_INTERVAL_SECONDS:
      case SQL_RAW: return d.type;
      default: return 0;
    }
  }
  static void Pair(SQLRSSCValueExpr &a, SQLRSSCValueExpr &b) {
    int32_t x = Settled(a), y = Settled(b);
    // An unsettled side (0) or equal types pass, and so does integer against real in either order.
    // A string against a date, for example, goes on to the throw.
    if (x == 0 || y == 0 || x == y) return;
    if ((x == SQL_INTEGER || x == SQL_REAL) && (y == SQL_INTEGER || y == SQL_REAL)) return;
    throw SQLExUnknownNetWorkToken("Database driver cannot handle SQL statement (operands of types " +
                                   std::to_string(x) + " and " + std::to_string(y) + " compared)");
  }
  static void Matched(const SQLRSSCValueExprList &a, const SQLRSSCValueExprList &b) {
    // Stops at the end of the shorter list. The reader builds the lists of a comparison or BETWEEN
    // with one shared count, so there they have equal length.
    for (size_t i = 0; i < a.size() && i < b.size(); ++i) Pair(*a[i], *b[i]);
  }
};

// The sort of a key the select list drops, under the projection that drops it: when the sort
// stays (its leaf did not take it), the projection above reads the sort's columns as they are.
class DeliveringSort : public SQLRSSort {
 public:
  DeliveringSort(SQLRowSourcePtr child, std::unique_ptr<SQLSortSpecList> keys)
      : SQLRSSort(std::move(child), std::move(keys), 1) {}
  SQLRowSourcePtr PushProject(SQLRowSourcePtr self, SQLRSSCValueExprRefPtrList &list, int32_t &distinct) override {
    // Both arguments are rewritten for the caller: distinct becomes 0 and the list becomes one
    // level 0 reference per sort column, in order. The sort hands itself back, so nothing of the
    // projection moves below it.
    distinct = 0;
    list.clear();
    for (int32_t c = 0; c < GetNumCols(); ++c)
      list.push_back(std::make_shared<SQLRSSCColumnRef>(0, c, *GetColumnDescriptor(c)));
    return self;
  }
};

// Serves one tree: RowSource or Change is called once from outside, then KeepParameters when all
// checks have passed. The token string and the parameter table are held by reference and must
// outlive the reader.
class Reader {
 public:
  Reader(SQLTokenString &tokens, SQLParameterTable &parameters) : t_(tokens), parameters_(parameters) {}

  SQLRowSourcePtr RowSource() {
    // Row sources, conditions and values each take a level like this for as long as they are being
    // read, so the limit bounds the recursion whichever way they nest.
    Depth depth(*this);
    int32_t code = t_.ReadToken();
    switch (code) {
      case SQLNWTRSProject: {
        int32_t kind = t_.ReadToken();
        if (kind != SQLNWTAll && kind != SQLNWTDistinct) Unknown(kind);
        int32_t n = Count();
        SQLRSSCValueExprRefPtrList list;
        for (int32_t i = 0; i < n; ++i) list.push_back(std::shared_ptr<SQLRSSCValueExpr>(Value()));
        // The end and the token type are tested before the token's value is peeked. Peeking leaves
        // the sort token in place, and ProjectedSort reads it again.
        if (!t_.AtEnd() && t_.PeekTokenType() == SQLNWTtoken && t_.PeekToken() == SQLNWTRSSort)
          return ProjectedSort(std::move(list), kind == SQLNWTDistinct ? 1 : 0);
        SQLRowSourcePtr child = RowSource();
        return std::make_unique<SQLRSProject>(std::move(child), std::move(list), kind == SQLNWTDistinct ? 1 : 0);
      }
      case SQLNWTRSPrepare:
        return std::make_unique<SQLRSPrepare>(RowSource());
      case SQLNWTRSSort: {
        int32_t n = Count();
        auto keys = std::make_unique<SQLSortSpecList>();
        for (int32_t i = 0; i < n; ++i) {
          SQLSortSpec k{};
          k.column = t_.ReadBs2();
          k.language = t_.ReadBs2();
          int32_t order = t_.ReadToken();
          if (order != SQLNWTAscending && order != SQLNWTDescending) Unknown(order);
          k.descending = order == SQLNWTDescending ? 1 : 0;
          keys->push_back(k);
        }
        // The keys stand before the input in the stream, so their column numbers can be checked
        // only once the child is built and its column count known.
        SQLRowSourcePtr child = RowSource();
        for (const SQLSortSpec &k : *keys) Within(*child, k.column);
        return std::make_unique<SQLRSSort>(std::move(child), std::move(keys), 1);
      }
      case SQLNWTRSFilter: {
        SQLRSSCSearchCondPtr condition = Condition();
        SQLRowSourcePtr child = RowSource();
        return std::make_unique<SQLRSFilter>(std::move(child), std::move(condition));
      }
      case SQLNWTRSConstLeftOuterJoin: {
        // A join or an outer join may come without a condition, written as the null token, and
        // then holds a null pointer. A filter must have one.
        SQLRSSCSearchCondPtr condition = Condition(true);
        SQLRowSourcePtr child = RowSource();
        return std::make_unique<SQLRSConstLeftOuterJoin>(std::move(child), std::move(condition));
      }
      case SQLNWTRSJoin: {
        int32_t type = t_.ReadJoinType();
        SQLRSSCSearchCondPtr condition = Condition(true);
        // Each side is read into a local of its own. C++ does not fix the order in which function
        // arguments are evaluated, so two reads inside one call could swap left and right.
        SQLRowSourcePtr left = RowSource();
        SQLRowSourcePtr right = RowSource();
        return std::make_unique<SQLRSJoin>(type, std::move(left), std::move(right), std::move(condition));
      }
      case SQLNWTRSTable:
        return Table();
      case SQLNWTRSHints: {
        SQLHints hints = Hints();
        return std::make_unique<SQLRSHints>(hints, RowSource());
      }
      case SQLNWTRSGroup: {
        auto columns = std::make_unique<SQLRSGroupColList>();
        // The count is read once, in the loop's first clause, ahead of the first entry.
        for (int32_t i = 0, n = Count(); i < n; ++i) {
          SQLRSGroupCol c{};
          c.column = t_.ReadBs2();
          c.language = t_.ReadBs2();
          columns->push_back(c);
        }
        auto specs = std::make_unique<SQLRSGroupSpecList>();
        for (int32_t i = 0, n = Count(); i < n; ++i) specs->push_back(GroupItem());
        SQLRowSourcePtr child = RowSource();
        for (const SQLRSGroupCol &c : *columns) Within(*child, c.column);
        // Only an output that is a grouped column carries a column number to check; the set
        // functions carry an expression, whose references the visitor checks later.
        for (const SQLRSGroupSpec &g : *specs)
          if (g.kind == SQLRSGroupSpec::GROUP_COLUMN) Within(*child, g.column);
        return std::make_unique<SQLRSGroup>(std::move(child), std::move(columns), std::move(specs));
      }
      case SQLNWTRSUnion: {
        int32_t all = t_.ReadBs2();
        SQLRowSourcePtr left = RowSource();
        SQLRowSourcePtr right = RowSource();
        // The rows of both sides share one layout, so 3 columns against 2 fail here.
        if (left->GetNumCols() != right->GetNumCols())
          throw SQLExUnknownNetWorkToken("Database driver cannot handle SQL statement (union of " +
                                         std::to_string(left->GetNumCols()) + " and " +
                                         std::to_string(right->GetNumCols()) + " columns)");
        return std::make_unique<SQLRSUnion>(std::move(left), std::move(right), all != 0 ? 1 : 0);
      }
      default:
        Unknown(code);
    }
  }

  // A searched DELETE (330) or UPDATE (331) of one table: its SET pairs, then its condition
  // (token 40: none), whose column references take the table's descriptors.
  std::unique_ptr<SQLExecTree> Change() {
    Depth depth(*this);
    int32_t code = t_.ReadToken();
    if (code != SQLNWTETDelete && code != SQLNWTETUpdate) Unknown(code);
    const char *bytes = nullptr;
    uint16_t length = t_.ReadMemory(&bytes);
    // Eight bytes of name and a closing NUL: the array starts zeroed and at most 8 bytes are
    // copied, so a name of any length ends up terminated.
    char name[9] = {};
    std::memcpy(name, bytes, length < 8 ? length : 8);
    int32_t company = t_.ReadBs2();
    std::vector<int32_t> columns;
    SQLRSSCValueExprList values;
    if (code == SQLNWTETUpdate) {
      // Column numbers and values grow in step: entry i of one belongs to entry i of the other.
      for (int32_t i = 0, n = Count(); i < n; ++i) {
        columns.push_back(t_.ReadBs4());
        values.push_back(Value());
      }
    }
    SQLRSSCSearchCondPtr condition = Condition(true);
    if (condition) {
      // This leaf serves the lookup as the one row source on the visitor's stack, so level 0
      // references in the condition resolve to the table's columns. It does not become part of the
      // returned tree.
      SQLRowSourcePtr leaf = Leaves().MakeLeaf(company, name, nullptr);
      LookupColDescsVisitor lookup;
      lookup.Push(leaf.get());
      condition->Accept(lookup);
    } else {
      // Without a condition no leaf is made, so the table's existence is checked directly.
      Leaves().RequireTable(company, name);
    }
    if (code == SQLNWTETDelete) return std::make_unique<SQLETQDBDelete>(name, company, std::move(condition));
    return std::make_unique<SQLETQDBUpdate>(name, company, columns, std::move(values), std::move(condition));
  }

  // A projection over a sort, as the shell's network fetch writes ORDER BY with a select list:
  // the sort goes above the projection, its keys the positions of their columns in the list, so
  // that the leaf below, which does not sort, meets the projection only. A key the list does not
  // deliver as a column (ORDER BY a column the select list drops) is delivered behind the list's
  // own and sorted on there; a projection of the list's own columns above the sort drops it
  // again. Under DISTINCT such a key fails the rebuild (QP511): its rows have no order of it.
  SQLRowSourcePtr ProjectedSort(SQLRSSCValueExprRefPtrList list, int32_t distinct) {
    Depth depth(*this);
    // Takes the sort token that RowSource has only peeked at; its value is already known.
    t_.ReadToken();
    int32_t n = Count();
    auto keys = std::make_unique<SQLSortSpecList>();
    for (int32_t i = 0; i < n; ++i) {
      SQLSortSpec k{};
      k.column = t_.ReadBs2();
      k.language = t_.ReadBs2();
      int32_t order = t_.ReadToken();
      if (order != SQLNWTAscending && order != SQLNWTDescending) Unknown(order);
      k.descending = order == SQLNWTDescending ? 1 : 0;
      keys->push_back(k);
    }
    SQLRowSourcePtr child = RowSource();
    // The length of the select list before any key is added. It is kept because the list grows
    // below and is then moved away.
    const size_t own = list.size();
    // Turns each key from a column of the child into a position in the list. With the list (column
    // 4, column 2) and keys 2 and 7, key 2 becomes position 1; column 7 is appended and its key
    // becomes position 2. A second key on column 7 would find the appended entry and add nothing.
    for (SQLSortSpec &k : *keys) {
      Within(*child, k.column);
      int32_t at = -1;
      for (size_t i = 0; i < list.size() && at < 0; ++i) {
        const SQLRSSCValueExpr &e = *list[i];
        // Level 0 is required because a reference to an enclosing row source may have the same
        // column number and yet name another value.
        if (e.IsColumnRef() && static_cast<const SQLRSSCColumnRef &>(e).GetLevel() == 0 &&
            static_cast<const SQLRSSCColumnRef &>(e).GetColumn() == k.column)
          at = int32_t(i);
      }
      // Appending the key under DISTINCT would also change the answer: rows equal in the list but
      // different in the key would no longer fall together.
      if (at < 0 && distinct)
        throw SQLExUnknownNetWorkToken("Database driver cannot handle SQL statement (sort column " +
                                       std::to_string(k.column) + " not projected)");
      if (at < 0) {
        // The position is taken before the push, so it is the index the new entry gets.
        at = int32_t(list.size());
        list.push_back(std::make_shared<SQLRSSCColumnRef>(0, k.column, *child->GetColumnDescriptor(k.column)));
      }
      k.column = at;
    }
    auto project = std::make_unique<SQLRSProject>(std::move(child), std::move(list), distinct);
    // No key was appended, so the sort above the projection already delivers just the select
    // list's columns.
    if (project->GetNumCols() == int32_t(own))
      return std::make_unique<SQLRSSort>(std::move(project), std::move(keys), 1);
    auto sort = std::make_unique<DeliveringSort>(std::move(project), std::move(keys));
    SQLRSSCValueExprRefPtrList shown;
    // Shows positions 0 to own - 1 of the sort and leaves out the appended keys. In the example
    // above own is 2 and the sort has 3 columns. The outer projection takes distinct 0, since a
    // distinct list cannot get here with an appended key.
    for (size_t i = 0; i < own; ++i)
      shown.push_back(std::make_shared<SQLRSSCColumnRef>(0, int32_t(i), *sort->GetColumnDescriptor(int32_t(i))));
    return std::make_unique<SQLRSProject>(std::move(sort), std::move(shown), 0);
  }

  // A column number a sort or a grouping names must be one of its input's.
  static void Within(SQLRowSource &child, int32_t column) {
    // Valid numbers run from 0 to the column count less one; an input without columns accepts
    // none.
    if (column < 0 || column >= child.GetNumCols())
      throw SQLExUnknownNetWorkToken("Database driver cannot handle SQL statement (column " +
                                     std::to_string(column) + " outside its row source)");
  }

  // One output of a grouping: a grouped column, COUNT(*) or a set function over a value.
  SQLRSGroupSpec GroupItem() {
    int32_t code = t_.ReadToken();
    switch (code) {
      case SQLNWTColumnId: {
        int32_t column = t_.ReadBs2();
        int32_t language = t_.ReadBs2();
        return SQLRSGroupSpec(column, language);
      }
      // COUNT(*) has no argument in the stream, so nothing more is read; the default-built record
      // stands for it. The functions below each read one value.
      case SQLNWTCountStar: return SQLRSGroupSpec();
      case SQLNWTCount: return SQLRSGroupSpec(SQLRSGroupSpec::COUNT, std::shared_ptr<SQLRSSCValueExpr>(Value()));
      case SQLNWTMin: return SQLRSGroupSpec(SQLRSGroupSpec::MIN, std::shared_ptr<SQLRSSCValueExpr>(Value()));
      case SQLNWTMax: return SQLRSGroupSpec(SQLRSGroupSpec::MAX, std::shared_ptr<SQLRSSCValueExpr>(Value()));
      case SQLNWTSum: return SQLRSGroupSpec(SQLRSGroupSpec::SUM, std::shared_ptr<SQLRSSCValueExpr>(Value()));
      case SQLNWTAvg: return SQLRSGroupSpec(SQLRSGroupSpec::AVG, std::shared_ptr<SQLRSSCValueExpr>(Value()));
      default: Unknown(code);
    }
  }

  SQLRSSCSearchCondPtr Condition(bool optional = false) {
    Depth depth(*this);
    int32_t code = t_.ReadToken();
    switch (code) {
      case SQLNWTNull:
        // The null token means an absent condition and is accepted only where the caller allows
        // that; elsewhere it fails like any unknown token.
        if (!optional) Unknown(code);
        return nullptr;
      case SQLNWTSCAnd:
      case SQLNWTSCOr: {
        int32_t n = Count();
        SQLRSSCSearchCondList list;
        // The parts are read as required conditions, so the list holds no null entry. A count of 0
        // gives an empty list.
        for (int32_t i = 0; i < n; ++i) list.push_back(Condition());
        if (code == SQLNWTSCAnd) return std::make_unique<SQLRSSCAnd>(std::move(list));
        return std::make_unique<SQLRSSCOr>(std::move(list));
      }
      case SQLNWTSCNot:
        return std::make_unique<SQLRSSCNot>(Condition());
      case SQLNWTSCEquals:
      case SQLNWTSCNotEquals:
      case SQLNWTSCLessThan:
      case SQLNWTSCLessThanOrEquals:
      case SQLNWTSCGreaterThan:
      case SQLNWTSCGreaterThanOrEquals: {
        // The comparison numbers its operators in another order than the tokens:
        // less-than-or-equals, at index 3, becomes 4, and greater-than, at index 4, becomes 3. The
        // index works only while the six tokens are numbered consecutively in the order of the
        // case labels.
        static constexpr int32_t kOpers[] = {0, 1, 2, 4, 3, 5};
        // One count covers both sides: (a, b) = (c, d) is written as 2, a, b, c, d.
        int32_t n = Count();
        SQLRSSCValueExprList left = Values(n);
        SQLRSSCValueExprList right = Values(n);
        return std::make_unique<SQLRSSCComparison>(std::move(left), kOpers[code - SQLNWTSCEquals], std::move(right));
      }
      case SQLNWTSCBetween: {
        // As in a comparison the count is written once; with 2 it is followed by six values: two
        // tested, two lower and two upper.
        int32_t n = Count();
        SQLRSSCValueExprList tested = Values(n);
        SQLRSSCValueExprList lower = Values(n);
        SQLRSSCValueExprList upper = Values(n);
        return std::make_unique<SQLRSSCBetween>(std::move(tested), std::move(lower), std::move(upper));
      }
      case SQLNWTSCInSet: {
        SQLRSSCValueExprPtr tested = Value();
        // The count is an argument of Values, so it is read before the first member.
        SQLRSSCValueExprList set = Values(Count());
        return std::make_unique<SQLRSSCInSet>(std::move(tested), std::move(set));
      }
      case SQLNWTSCLikeRegexp:
      case SQLNWTSCLikeAnsi: {
        SQLRSSCValueExprPtr value = Value();
        SQLRSSCValueExprPtr pattern = Value();
        // Only the ANSI form has an escape in the stream, possibly the null token. Reading one for
        // the regular expression form would take a token that belongs to the next part.
        SQLRSSCValueExprPtr escape = code == SQLNWTSCLikeAnsi ? Value(true) : nullptr;
        return std::make_unique<SQLRSSCLike>(std::move(value), std::move(pattern), std::move(escape),
                                             code == SQLNWTSCLikeAnsi ? 1 : 0);
      }
      case SQLNWTSCInSubquery: {
        SQLRSSCValueExprPtr tested = Value();
        return std::make_unique<SQLRSSCInSubquery>(std::move(tested), RowSource());
      }
      case SQLNWTSCExists:
        return std::make_unique<SQLRSSCExists>(RowSource());
      case SQLNWTSCIsNull:
        return std::make_unique<SQLRSSCIsNull>(Value());
      default:
        Unknown(code);
    }
  }

  SQLRSSCValueExprPtr Value(bool optional = false) {
    Depth depth(*this);
    int32_t code = t_.ReadToken();
    switch (code) {
      case SQLNWTNull:
        // An absent value is treated like an absent condition: null where the caller allows it, a
        // failed rebuild elsewhere.
        if (!optional) Unknown(code);
        return nullptr;
      case SQLNWTVEAdd:
        return Dyadic<SQLRSSCAdd>();
      case SQLNWTVESubtract:
        return Dyadic<SQLRSSCSubtract>();
      case SQLNWTVEMultiply:
        return Dyadic<SQLRSSCMultiply>();
      case SQLNWTVEDivide:
        return Dyadic<SQLRSSCDivide>();
      case SQLNWTVEModulo:
        return Dyadic<SQLRSSCModulo>();
      case SQLNWTVEConcatenate:
        return Dyadic<SQLRSSCConcatenate>();
      case SQLNWTVEIndexing:
        return Dyadic<SQLRSSCIndexing>();
      case SQLNWTVESubstr: {
        SQLRSSCValueExprPtr string = Value();
        SQLRSSCValueExprPtr start = Value();
        // The null token here means that no length was given; the string and the start are
        // required.
        SQLRSSCValueExprPtr length = Value(true);
        return std::make_unique<SQLRSSCSubstr>(std::move(string), std::move(start), std::move(length));
      }
      case SQLNWTVETrim: {
        // An unknown specification is bad input here, not the engine's fault.
        int32_t spec = t_.ReadToken();
        if (spec < SQLNWTTrimLeading || spec > SQLNWTTrimBoth) Unknown(spec);
        SQLRSSCValueExprPtr character = Value(true);
        SQLRSSCValueExprPtr source = Value();
        // The specification is passed on counted from 0, with leading as 0.
        return std::make_unique<SQLRSSCTrim>(spec - SQLNWTTrimLeading, std::move(character), std::move(source));
      }
      case SQLNWTVEReinterpretCast: {
        // The type stands before the value and is read into a local, so that the order does not
        // hang on how the call below evaluates its arguments.
        int32_t type = t_.ReadValueType();
        return std::make_unique<SQLRSSCReinterpretCast>(type, Value());
      }
      case SQLNWTVEColRef: {
        // Only the two numbers are kept for now; the descriptor follows when the visitor walks the
        // tree and the enclosing row sources are known.
        int32_t level = t_.ReadBs2();
        int32_t column = t_.ReadBs2();
        return std::make_unique<SQLRSSCColumnRef>(level, column);
      }
      case SQLNWTVEParameterRef:
        // The node gets a plain pointer; the parameter itself is owned by the reader and later by
        // the statement's table.
        return std::make_unique<SQLRSSCParameterRef>(Parameter());
      case SQLNWTVEScalarSubquery:
        return std::make_unique<SQLRSSCScalarSubquery>(RowSource());
      case SQLNWTVEStringConst: {
        const char *bytes = nullptr;
        uint16_t n = t_.ReadMemory(&bytes);
        // The length goes along with the bytes, so the constant is not cut at a NUL here, as Text
        // would do.
        return std::make_unique<SQLRSSCStringConst>(bytes, n);
      }
      case SQLNWTVERawConst: {
        const char *bytes = nullptr;
        uint16_t n = t_.ReadMemory(&bytes);
        return std::make_unique<SQLRSSCRawConst>(bytes, n);
      }
      case SQLNWTVEIntegerConst:
        return std::make_unique<SQLRSSCIntegerConst>(t_.ReadBs4());
      case SQLNWTVERealConst:
        return std::make_unique<SQLRSSCRealConst>(t_.ReadDouble());
      case SQLNWTVEDateConst:
        return std::make_unique<SQLRSSCDateConst>(t_.ReadBs4());
      case SQLNWTVETimeStampConst:
        return std::make_unique<SQLRSSCTimestampConst>(t_.ReadBs8());
      case SQLNWTVESimpleCase: {
        SQLRSSCValueExprPtr operand = Value();
        // Case clauses, COALESCE arguments and PT function arguments are counted with a bs4,
        // unlike the bs2 counts of the other lists; the wrong read would lose the place in the
        // stream.
        int32_t n = Count4();
        SQLRSSCCase::ClauseList clauses;
        for (int32_t i = 0; i < n; ++i) {
          SQLRSSCValueExprPtr when = Value();
          // A THEN or an ELSE may be the null token and is then kept as a null pointer; the WHEN
          // must be present.
          SQLRSSCValueExprPtr then = Value(true);
          clauses.emplace_back(std::move(when), std::move(then));
        }
        SQLRSSCValueExprPtr els = Value(true);
        return std::make_unique<SQLRSSCSimpleCase>(std::move(clauses), std::move(operand), std::move(els));
      }
      case SQLNWTVESearchedCase: {
        int32_t n = Count4();
        SQLRSSCCase::ClauseList clauses;
        for (int32_t i = 0; i < n; ++i) {
          // Here WHEN is a whole condition rather than a value to compare with an operand, and
          // there is no operand before the count.
          SQLRSSCSearchCondPtr when = Condition();
          SQLRSSCValueExprPtr then = Value(true);
          clauses.emplace_back(std::move(when), std::move(then));
        }
        SQLRSSCValueExprPtr els = Value(true);
        return std::make_unique<SQLRSSCSearchedCase>(std::move(clauses), std::move(els));
      }
      case SQLNWTVECoalesce: {
        int32_t n = Count4();
        SQLRSSCCase::ClauseList arguments;
        // Each argument becomes a clause with its first part alone.
        for (int32_t i = 0; i < n; ++i) arguments.emplace_back(Value());
        return std::make_unique<SQLRSSCCoalesce>(std::move(arguments));
      }
      case SQLNWTVETextContent: {
        SQLRSSCValueExprPtr number = Value();
        SQLRSSCValueExprPtr language = Value();
        int32_t company = t_.ReadBs4();
        // The expression names this table by itself, with no table token in the stream, so its
        // existence in the company is checked while reading.
        Leaves().RequireTable(company, "tttxt010");
        return std::make_unique<SQLRSSCTextContent>(std::move(number), std::move(language), company);
      }
      case SQLNWTVEPTFunc: {
        std::string name = Text();
        int32_t n = Count4();
        return std::make_unique<SQLRSSCPTFunc>(name, Values(n));
      }
      case SQLNWTVEConvertTZ:
        // Three arguments are the least accepted here; the other functions keep the default of
        // one.
        return Arguments(std::make_unique<SQLRSSCConvertTZ>(), 3);
      case SQLNWTVECast: {
        int32_t type = t_.ReadValueType();
        // Type, length and the fixed flag precede the argument count, so they are read in that
        // order before Arguments starts.
        int32_t length = Declared(t_.ReadBs4());
        int32_t fixed = t_.ReadBool() ? 1 : 0;
        return Arguments(std::make_unique<SQLRSSCCast>(type, length, fixed));
      }
      case SQLNWTVEExtract:
        // The field is read while the function object is built, which happens before the body of
        // Arguments reads the count.
        return Arguments(std::make_unique<SQLRSSCExtract>(t_.ReadDateTimeField()));
      case SQLNWTVEUpper:
      case SQLNWTVELower:
        return Arguments(std::make_unique<SQLRSSCFold>(code == SQLNWTVEUpper ? 1 : 0));
      case SQLNWTVEMLOneLang:
        return Arguments(std::make_unique<SQLRSSCMLOneLang>(t_.ReadBs4()));
      case SQLNWTVEMLLangOf:
        return Arguments(std::make_unique<SQLRSSCMLLangOf>(t_.ReadBs4()));
      case SQLNWTVEMLCheckInLang:
        return Arguments(std::make_unique<SQLRSSCMLCheckInLang>(t_.ReadBs4()));
      default:
        Unknown(code);
    }
  }

 private:
  // One level of nesting for the span of a builder; too deep fails the rebuild.
  struct Depth {
    explicit Depth(Reader &r) : r(r) {
      // A depth equal to the limit is still accepted, and the next one throws. The destructor does
      // not run for a constructor that throws, but the exception ends the rebuild and the reader
      // with it.
      if (++r.depth_ > SQL_REBUILD_MAX_DEPTH)
        throw SQLExUnknownNetWorkToken("Database driver cannot handle SQL statement (nested deeper than " +
                                       std::to_string(SQL_REBUILD_MAX_DEPTH) + ")");
    }
    ~Depth() { --r.depth_; }
    Reader &r;
  };

  // A bs2 list count; a negative one is refused.
  int32_t Count() { return Checked(t_.ReadBs2()); }
  // For the lists whose count is written as a bs4; the same check applies.
  int32_t Count4() { return Checked(t_.ReadBs4()); }
  // A declared length: -1 (none) or a count of bytes.
  int32_t Declared(int32_t length) {
    // So -1, 0 and 20 pass, and -2 fails.
    if (length < -1)
      throw SQLExUnknownNetWorkToken("Database driver cannot handle SQL statement (declared length " +
                                     std::to_string(length) + ")");
    return length;
  }
  int32_t Checked(int32_t n) {
    // Zero is a valid count and gives an empty list.
    if (n < 0)
      throw SQLExUnknownNetWorkToken("Database driver cannot handle SQL statement (negative count " +
                                     std::to_string(n) + ")");
    return n;
  }

  SQLRSSCValueExprList Values(int32_t n) {
    SQLRSSCValueExprList list;
    // Members are read as required values, so a null token among them fails the rebuild.
    for (int32_t i = 0; i < n; ++i) list.push_back(Value());
    return list;
  }

  template <class T>
  SQLRSSCValueExprPtr Dyadic() {
    // Two statements fix the order, left operand first; a non-commutative operator such as
    // subtraction depends on it.
    SQLRSSCValueExprPtr left = Value();
    SQLRSSCValueExprPtr right = Value();
    return std::make_unique<T>(std::move(left), std::move(right));
  }

  // A function's arguments; fewer than it reads fail the rebuild (QP511).
  template <class F>
  SQLRSSCValueExprPtr Arguments(std::unique_ptr<F> function, int32_t least = 1) {
    int32_t n = Count();
    // More arguments than the least are accepted and all of them are added, in stream order.
    if (n < least)
      throw SQLExUnknownNetWorkToken("Database driver cannot handle SQL statement (" + std::to_string(n) +
                                     " arguments of a function that reads " + std::to_string(least) + ")");
    for (int32_t i = 0; i < n; ++i) function->AddArgument(Value());
    return function;
  }

  // A memory token as text: up to its first NUL (the writers send one).
  std::string Text() {
    const char *bytes = nullptr;
    uint16_t n = t_.ReadMemory(&bytes);
    // The search for the NUL is bounded by the token's length, so a token without one is taken
    // whole.
    return std::string(bytes, strnlen(bytes, n));
  }

  SQLParameter *Parameter() {
    // All four fields are read even if the parameter turns out to be known, since the next token
    // follows them.
    int32_t id = t_.ReadBs4();
    int32_t type = t_.ReadValueType();
    int32_t length = t_.ReadBs4();
    int32_t count = t_.ReadBs4();
    // Called for their checks alone: a length below -1 or a negative count fails the rebuild, for
    // a known parameter too.
    Declared(length);
    Checked(count);
    auto known = parameters_.find(id);
    // A parameter the statement already has keeps its description; the type, length and count just
    // read do not change it.
    if (known != parameters_.end()) return known->second.get();
    // The lookup makes an empty slot for a new id. A second reference to that id finds the slot
    // filled and shares the object, with the description of the first.
    std::unique_ptr<SQLParameter> &p = added_[id];
    if (!p) {
      p = std::make_unique<SQLParameter>();
      p->Describe(type, length, count);
    }
    return p.get();
  }

 public:
  // The parameters the tree added go to the statement once the whole tree is read.
  void KeepParameters() {
    // Moving the owning pointers leaves the parameter objects where they are, so the plain
    // pointers held by the tree stay valid. Parameter adds only ids that the statement's table did
    // not have.
    for (auto &[id, p] : added_) parameters_[id] = std::move(p);
  }

 private:

  // The table token's name (its first 8 bytes, a shorter one as it is), company and index hint.
  SQLRowSourcePtr Table() {
    const char *bytes = nullptr;
    uint16_t n = t_.ReadMemory(&bytes);
    char name[9] = {};
    std::memcpy(name, bytes, n < 8 ? n : 8);
    int32_t company = t_.ReadBs2();
    int32_t kind = t_.ReadToken();
    // No hint is passed as a null pointer, which differs from a hint with a count of 0.
    if (kind == SQLNWTNoIndexHints) return Leaves().MakeLeaf(company, name, nullptr);
    if (kind != SQLNWTIndexHints) Unknown(kind);
    SQLIndexHint hint;
    int32_t count = t_.ReadBs1();
    // Checked throws for a negative count, so the loop below runs with 0 or more.
    if (count < 0) Checked(count);
    // A hint never changes an answer: numbers past the fourth are read and dropped.
    for (int32_t i = 0; i < count; ++i) {
      int8_t number = t_.ReadBs1();
      if (i < 4) hint.numbers[i] = uint8_t(number);
    }
    // Matches the numbers stored: a count of 6 reads six and keeps four, so 4 is recorded.
    hint.count = uint8_t(count < 4 ? count : 4);
    int32_t order = t_.ReadToken();
    if (order == SQLNWTNull)
      hint.order = 0;
    else if (order == SQLNWTAscending)
      hint.order = 1;
    else if (order == SQLNWTDescending)
      hint.order = 2;
    else
      Unknown(order);
    // The hint is a local and ends with this call, so a leaf can keep its contents only by copying
    // them.
    return Leaves().MakeLeaf(company, name, &hint);
  }

  SQLHints Hints() {
    SQLHints hints;
    // Hints come in any order and without a count; the terminator ends the list. Some carry a
    // value, which must be read before the next token.
    for (;;) {
      int32_t code = t_.ReadToken();
      switch (code) {
        case SQLNWTTerminator:
          return hints;
        case SQLNWTHintsArrayFetchingEnabled:
          hints.SetArrayFetching(1);
          break;
        case SQLNWTHintsArrayFetchingDisabled:
          hints.SetArrayFetching(0);
          break;
        case SQLNWTHintsArrayFetchingSize:
          hints.SetArrayFetchingSize(t_.ReadBs4());
          break;
        case SQLNWTHintsOrdered:
          hints.SetOrdered();
          break;
        case SQLNWTHintsStringHint:
          hints.SetString(SQLString(Text()));
          break;
        case SQLNWTHintsRowModeAllRows:
          hints.SetRowMode(0);
          break;
        case SQLNWTHintsRowModeFirstRows:
          hints.SetRowMode(1);
          break;
        case SQLNWTHintsNoHints:
          hints.SetNoHints();
          break;
        default:
          Unknown(code);
      }
    }
  }

  SQLTokenString &t_;
  SQLParameterTable &parameters_;
  // Owns the parameters this tree has introduced until KeepParameters runs. If the rebuild fails,
  // they are freed with the reader.
  SQLParameterTable added_;
  int32_t depth_ = 0;
};

}  // namespace

// A null maker switches native leaves off again, as QDBLeaves tests the pointer at each leaf.
void sql_install_native_leaf_maker(SQLNativeLeafMaker maker) { native_leaf = maker; }

SQLRowSourcePtr sql_table_leaf(int32_t company, const char *table) { return Leaves().MakeLeaf(company, table, nullptr); }

SQLTableLeafFactory *sql_install_table_leaf_factory(SQLTableLeafFactory *factory) {
  // The previous factory is returned so that a caller can put it back later; null, given or
  // returned, stands for the built-in one.
  SQLTableLeafFactory *before = installed;
  installed = factory;
  return before;
}

std::unique_ptr<SQLExecTree> SQLCreateExecTree(SQLTokenString &tokens, SQLParameterTable &parameters) {
  // Looks at the first token without taking it, so the chosen reader still finds it. An empty
  // string or another kind of token counts as 0 and goes down the row source path.
  int32_t first = tokens.AtEnd() || tokens.PeekTokenType() != SQLNWTtoken ? 0 : tokens.PeekToken();
  if (first != SQLNWTETDelete && first != SQLNWTETUpdate) return SQLCreateRSTree(tokens, parameters);
  Reader reader(tokens, parameters);
  // The destructor clears the flag on an exception too; were it left set, later selects would get
  // no native leaves from QDBLeaves.
  struct Reading {
    Reading() { reading_change = true; }
    ~Reading() { reading_change = false; }
  } reading;
  std::unique_ptr<SQLExecTree> tree = reader.Change();
  // Reached only when Change has returned a tree; an exception in it leaves the statement's
  // parameters untouched.
  reader.KeepParameters();
  return tree;
}

SQLRowSourcePtr SQLCreateRSTree(SQLTokenString &tokens, SQLParameterTable &parameters) {
  // Declared before the tree, so on a failure the tree is destroyed first and the parameters it
  // points at afterwards.
  Reader reader(tokens, parameters);
  SQLRowSourcePtr root = reader.RowSource();
  LookupColDescsVisitor lookup;
  // Runs on the finished tree, since a reference inside a condition is read before the row source
  // it names. A bad column or a type mismatch throws here, still before the parameters are handed
  // over.
  root->Accept(lookup);
  reader.KeepParameters();
  return root;
}
