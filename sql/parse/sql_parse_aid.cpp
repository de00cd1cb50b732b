// The parse aid: the statement-level constructions of the grammar (query specifications with
// their FROM lists, the implicit FROM, the default HAVING, the placement checks; the statement
// wrappers, DELETE and UPDATE; the hint clauses, subqueries, UNION) over the least forms of the
// nodes that later layers fill.
#include "sql/parse/sql_gram.hpp"
#include "sql/parse/sql_gram_actions.h"
#include "sql/vt/sql_vt_clear_unref.h"
#include "sql/vt/sql_vt_dml.h"
#include "sql/vt/sql_vt_filter.h"
#include "sql/vt/sql_vt_group.h"
#include "sql/vt/sql_vt_project.h"
#include "sql/vt/sql_vt_sort.h"
#include "sql/vt/sql_vt_union.h"
#include "sql/vt/sql_vt_wrappers.h"

namespace {

// The conjuncts of a condition: the operands of its ANDs, in order.
void conjuncts(SQLVTSCSearchCond *c, std::vector<SQLVTSCSearchCond *> &out) {
  // A null condition fails the cast and also the second test, so it adds nothing. Nested ANDs are
  // flattened from left to right: (a AND b) AND c gives a, b, c. An OR counts as one conjunct and
  // is not opened.
  if (auto *a = dynamic_cast<SQLVTSCAnd *>(c)) {
    for (const auto &operand : a->Operands()) conjuncts(operand.get(), out);
  } else if (c) {
    out.push_back(c);
  }
}

// The first conjunct of the given class, or null.
template <class C> C *find_conjunct(SQLVTSCSearchCond *c) {
  std::vector<SQLVTSCSearchCond *> all;
  // The pointers collected here still belong to the condition, so the result is valid only as long
  // as the condition is.
  conjuncts(c, all);
  for (SQLVTSCSearchCond *x : all)
    if (auto *found = dynamic_cast<C *>(x)) return found;
  return nullptr;
}

// Wraps a base table for a FROM list and enters it in the statement's tables. The statement holds
// a plain pointer while the wrapper owns the table, so the pointer is taken before the move. The
// table just made is then the last entry, which multijoin_add_table relies on when it drops a
// repeated table.
std::unique_ptr<SQLPTTable> pt_table(SQLParseState &ps, std::unique_ptr<SQLVTTable> table) {
  table->SetCompnrParameter(*ps.ctx);
  ps.ctx->tables.push_back(table.get());
  return std::make_unique<SQLPTTable>(std::move(table));
}

// A table of that name, unless the FROM list has one.
void add_implicit_table_name(SQLParseState &ps, SQLVTMultiJoin &from, const SQLString &name) {
  // The test comes before the table is made, because pt_table would already enter a second one in
  // the statement's tables.
  if (from.FindTableByName(name)) return;
  auto table = std::make_unique<SQLVTTable>();
  table->SetTableName(name);
  from.AddTableReference(pt_table(ps, std::move(table)), false);
}

// Implicit FROM: the table a qualified name names, unless the FROM list has it.
void add_implicit_table(SQLParseState &ps, SQLVTMultiJoin &from, const SQLVTSCIdentifier *name) {
  // A null name is accepted, so callers can pass the result of AsIdentifier() untested. An
  // unqualified column names no table and adds none.
  if (name && name->Qualifier()) add_implicit_table_name(ps, from, *name->Qualifier());
}

// The first explicit base table of the FROM list selected for update, or null.
const SQLVTTable *first_for_update(SQLVTMultiJoin &from) {
  // The walk uses a cursor kept in the FROM list itself, so no other walk of the same list may run
  // inside this one. A leaf without a base table is passed over.
  for (from.FirstLeaf(1); !from.AtEnd(); from.NextLeaf())
    if (SQLVTTable *t = from.CurrentLeaf()->Table(); t && t->for_update) return t;
  return nullptr;
}

// Index hints go down to the tables below the node, the other hints stay on the node itself. No
// hint clause means a null pointer and leaves the node as it is.
void apply_hints(SQLVTNode &node, std::unique_ptr<SQLVTHints> hints) {
  if (!hints) return;
  if (!hints->IndexHints().empty()) node.SetIndexHintsOnTables(hints->IndexHints());
  node.SetHints(hints->TakeHints());
}

// Valid only after new_hints has set ps.hints, and while the clause it returned is still alive.
SQLHints &current(SQLParseState &ps) { return *ps.hints->Hints(); }

// The duplicate check of a hint kind, at the current line.
void once(SQLParseState &ps, int32_t bit, const char *state, const char *text) {
  // The mask tells which kinds the clause already has, so each caller runs this check before it
  // sets its own hint.
  if (current(ps).Mask() & bit) fail(ps, state, text);
}

}  // namespace

// Unwraps a table reference into the bare table, the form that the DELETE and UPDATE builders
// take.
std::unique_ptr<SQLVTTable> take_table(SQLPTTable &reference) { return reference.TakeTable(); }

// Makes the reference for a named table. Only the correlation name is put in lower case here; the
// table name is passed on as written. Without a correlation name the alias stays unset rather than
// becoming an empty string.
std::unique_ptr<SQLPTTable> table_name_spec(SQLParseState &ps, std::unique_ptr<SQLVTName> name,
                                            std::unique_ptr<SQLVTName> correlation) {
  std::optional<SQLString> alias;
  if (correlation) alias = sql_vt_lower(correlation->text);
  auto table = std::make_unique<SQLVTTable>(alias);
  table->SetTableName(name->text);
  table->line = name->line;
  return pt_table(ps, std::move(table));
}

// Only a table of the outermost query, at depth 1, can be selected for update. The mark set here
// is what first_for_update looks for when the query turns out to be grouped.
void table_for_update(SQLParseState &ps, SQLPTTable &reference) {
  SQLVTTable *t = reference.Table();
  if (ps.depth > 1) fail(ps, "42I56", "Subquery table '" + t->TableName() + "' selected for update");
  t->for_update = 1;
}

// A query in the FROM list becomes a table known by its lower-cased name. The for-update test and
// its line need the query, so they come before it is moved into the reference. The reference
// carries the line of the name, not that of the query.
std::unique_ptr<SQLPTTable> derived_table(SQLParseState &, std::unique_ptr<SQLVTNode> query,
                                          std::unique_ptr<SQLVTName> name) {
  if (query->IsForUpdate()) throw SQLExSyntaxError("42I56", "Subquery table selected for update", query->line);
  auto pt = std::make_unique<SQLPTTable>(std::move(query), sql_vt_lower(name->text));
  pt->line = name->line;
  return pt;
}

std::unique_ptr<SQLPTJoin> joined_table(SQLParseState &, std::unique_ptr<SQLPTTableReference> left,
                                        std::unique_ptr<SQLPTTableReference> right, int32_t type,
                                        std::unique_ptr<SQLVTSCSearchCond> condition) {
  return std::make_unique<SQLPTJoin>(type, std::move(left), std::move(right), std::move(condition));
}

// Adds the reference. With the drop flag a single table written again under its own name is
// dropped (and leaves the statement's tables); any other repeated name is 42I01 at the repeating
// table's line.
int32_t multijoin_add_table(SQLParseState &ps, SQLVTMultiJoin &multijoin, std::unique_ptr<SQLVTObject> reference) {
  // The cast pointer takes over the ownership only after it is known to be good; until then the
  // incoming pointer still frees the object.
  auto *ref = dynamic_cast<SQLPTTableReference *>(reference.get());
  if (!ref) SQLInternalError("Statement\\SQLParseAid", __LINE__, "Unexpected table reference");
  reference.release();
  // A negative index says that the list dropped the reference. The statement's tables must then
  // lose their last entry too, or they would keep a pointer to a table that is gone.
  int32_t index = multijoin.AddTableReference(SQLPTTableReferencePtr(ref), (ps.flags & SQL_PARSE_DROP_DUPLICATES) != 0);
  if (index < 0) sql_drop_last_table_node(*ps.ctx);
  if (SQLPTTable *d = multijoin.DuplicateLeaf())
    throw SQLExSyntaxError("42I01", "Duplicate table name or alias name '" + d->ExposedName() + "'", d->GetLine());
  return index;
}

void from_clause_done(SQLParseState &, SQLVTMultiJoin &) {}

// Called when a select list is followed by no FROM. It returns only if the token read last may
// follow such a list and implicit FROM is on; otherwise it ends the parse with an error.
void no_from_clause(SQLParseState &ps) {
  // A token that cannot follow the select list is the syntax error it is.
  switch (ps.token) {
    // Code 0 is the end of the text. The other codes start a later clause, end a subquery or
    // continue a statement, so for them the complaint is the absent FROM and not the token.
    case 0: case SQLG_WHERE: case SQLG_GROUP: case SQLG_HAVING: case SQLG_SUBHINT: case SQLG_UNION:
    case SQLG_ORDER: case SQLG_AS_BEFORE_SET: case SQLG_HINT: case SQLG_RPAREN: break;
    default: sql_yyerror(ps, nullptr);
  }
  if (ps.flags & SQL_PARSE_IMPLICIT_FROM) return;
  SQLString text = "FROM clause not found where expected.";
  // At the end of the text there is no token to quote, and the message stays without its "Found"
  // part.
  const char *token = sql_yyget_text(ps.scan);
  if (token && *token) text += SQLString(" Found '") + token + "' instead.";
  fail(ps, "42I60", text);
}

// Clears the marks of this depth only, so a subquery in the middle of an outer select list leaves
// the marks of the outer query alone.
void enter_select(SQLParseState &ps) {
  ps.query_line = ps.Line();
  ps.set_functions[ps.depth][0] = ps.set_functions[ps.depth][1] = 0;
}

// Copies the marks of this depth to the list: flags when a set function occurs, flags2 when it is
// AVG, MAX, MIN or SUM. build_query_specification reads them to decide on grouping and on the
// default HAVING, so this must run before it.
void mark_select_list(SQLParseState &ps, SQLVTObject &list) {
  auto &l = static_cast<SQLVTSelectList &>(list);
  if (ps.set_functions[ps.depth][0]) l.flags = 1;
  if (ps.set_functions[ps.depth][1]) l.flags2 = 1;
}

std::unique_ptr<SQLVTSelectItem> expression_item(SQLParseState &ps, SQLVTSCValueExprPtr e,
                                                 std::unique_ptr<SQLVTName> alias, std::unique_ptr<SQLVTName> target) {
  // Read now, because e is given away in both branches below.
  int32_t line = e->line;
  std::unique_ptr<SQLVTSelectItem> item;
  bool column = e->IsIdentifier();
  // Under this flag a name that ends in digits in parentheses is kept as an expression. For
  // "ab(12)" n is 6 and i goes from 5 back to 3, where t[2] is '(', so the item is no column.
  // "ab()" stays a column because i never moves from n - 1, and "(12)" stays one because i ends at
  // 1 and no name stands before the parenthesis.
  if (column && (ps.flags & SQL_PARSE_NAME_DIGITS)) {
    const SQLString &t = e->AsIdentifier()->Text();
    size_t n = t.size();
    if (n >= 4 && t[n - 1] == ')') {
      size_t i = n - 1;
      while (i > 0 && t[i - 1] >= '0' && t[i - 1] <= '9') --i;
      if (i < n - 1 && i >= 2 && t[i - 1] == '(') column = false;
    }
  }
  if (column) {
    // The same object changes owner here: e gives it up and the identifier pointer takes it.
    // IsIdentifier() held above, so the conversion is expected to give an object.
    std::unique_ptr<SQLVTSCIdentifier> id(e.release()->AsIdentifier());
    item = std::make_unique<SQLVTSelectItem>(SQLVTSelectItem::COLUMN, std::move(id), std::move(target), std::move(alias));
  } else {
    item = std::make_unique<SQLVTSelectItem>(std::move(e), std::move(target), std::move(alias));
  }
  item->line = line;
  return item;
}

// The line is copied from the name before the name moves into the sort specification.
std::unique_ptr<SQLVTSortSpec> sort_by_name(std::unique_ptr<SQLVTSCIdentifier> name, int32_t descending) {
  int32_t line = name->line;
  auto s = std::make_unique<SQLVTSortSpec>(std::move(name), descending);
  s->line = line;
  return s;
}

void set_retry_mode(SQLVTObject &list, int32_t mode) { static_cast<SQLVTSortSpecList &>(list).retry_mode = mode; }

void set_row_limit(SQLParseState &ps, std::unique_ptr<SQLVTSCIntegerConst> n) {
  // Zero is refused as well as negative values; the smallest limit is 1. The error carries the
  // line of the number, not that of the scanner.
  if (n->Value() <= 0)
    throw SQLExSyntaxError("QP050", "Invalid maximum rows value: " + std::to_string(n->Value()), n->line);
  ps.ctx->SetPreparedSetCount(n->Value());
}

// The limit comes from a host variable, so its value cannot be checked here as set_row_limit does.
// The first character of the variable's text is skipped to get the parameter's name.
void set_row_limit_parameter(SQLParseState &ps, const char *hostvar) {
  SQLParameter *p = sql_named_parameter(*ps.ctx, SQLString(hostvar + 1));
  p->Describe(1, 0, 1);
  ps.ctx->SetPreparedSetParameter(p);
}

std::unique_ptr<SQLVTNode> build_union(SQLParseState &ps, std::unique_ptr<SQLVTNode> l, std::unique_ptr<SQLVTNode> r,
                                       int32_t all) {
  // Both sides are tested, so in a chain of UNIONs each query is refused as soon as it becomes an
  // operand.
  if (l->IsForUpdate() || r->IsForUpdate()) fail(ps, "42I72", "A query in a UNION cannot be a FOR UPDATE query");
  int32_t line = l->line;
  auto u = std::make_unique<SQLVTUnion>(std::move(l), std::move(r), all);
  u->line = line;
  return u;
}

// Opens a hint clause. The caller owns it, while ps.hints only points to it so that the hint
// functions below can fill it as the clause is read.
std::unique_ptr<SQLVTHints> new_hints(SQLParseState &ps) {
  auto h = std::make_unique<SQLVTHints>();
  h->line = ps.Line();
  ps.hints = h.get();
  return h;
}

void add_index_number(SQLParseState &ps, std::unique_ptr<SQLVTSCIntegerConst> n) {
  // The numbers gather in the parse state until add_index_hint joins them to their table. A failed
  // Add means that the table already has its four numbers.
  if (!ps.index_buffer.Add(static_cast<uint8_t>(n->Value() & 0xFF)))
    fail(ps, "42I43", "Maximum number of index hints per table (4) exceeded");
}

// Must follow the add_index_number calls of the same table, since it takes whatever numbers the
// buffer holds.
void add_index_hint(SQLParseState &ps, std::unique_ptr<SQLVTName> table, int32_t ordering) {
  ps.hints->AddIndexHint(std::make_unique<SQLVTSCIdentifier>(std::move(table)), ps.index_buffer, ordering);
}

void hint_row_mode(SQLParseState &ps, int32_t mode) {
  once(ps, SQLHints::ROW_MODE, "42I34", "Multiple row mode hints specified");
  current(ps).SetRowMode(mode);
}

void hint_array_fetching(SQLParseState &ps, int32_t on) {
  once(ps, SQLHints::ARRAY_FETCHING, "42I35", "Multiple array fetching hints specified");
  current(ps).SetArrayFetching(on);
}

void hint_array_size(SQLParseState &ps, std::unique_ptr<SQLVTSCIntegerConst> n) {
  // A second size is reported before its value is looked at, so a repeated hint with a bad size
  // gives 42I36 and not 42I37.
  once(ps, SQLHints::ARRAY_FETCHING_SIZE, "42I36", "Multiple array size hints specified");
  if (n->Value() < 1)
    throw SQLExSyntaxError("42I37",
                           "Invalid array size " + std::to_string(n->Value()) + ". Size must be greater than or equal to 1",
                           n->line);
  current(ps).SetArrayFetchingSize(n->Value());
}

void hint_buffer_size(SQLParseState &ps, std::unique_ptr<SQLVTSCIntegerConst> n) {
  once(ps, SQLHints::BUFFER_SIZE, "42I38", "Multiple buffer size hints specified");
  // As with the array size, 1 is the least value accepted, and the error names the line of the
  // number.
  if (n->Value() < 1)
    throw SQLExSyntaxError(
        "42I39", "Invalid buffer size " + std::to_string(n->Value()) + ". Size must be greater than or equal to 1",
        n->line);
  current(ps).SetBufferSize(n->Value());
}

void hint_string(SQLParseState &ps, SQLVTSCValueExprPtr s) {
  once(ps, SQLHints::STRING, "42I40", "Multiple string hints specified");
  // The cast is unchecked: the caller must pass a string constant.
  current(ps).SetString(static_cast<SQLVTSCStringConst &>(*s).Text());
}

void hint_ordered(SQLParseState &ps) {
  once(ps, SQLHints::ORDERED, "42I41", "Multiple ordered hints specified");
  current(ps).SetOrdered();
}

void hint_no_hints(SQLParseState &ps) {
  once(ps, SQLHints::NO_HINTS, "42I42", "Multiple 'no hints' hints specified");
  current(ps).SetNoHints();
}

void enter_subquery(SQLParseState &ps) {
  // The outermost query has depth 1, so nine nested subqueries bring it to 10 and the tenth is
  // refused here. Depth 10 is also the last row of set_functions, which has MAX_DEPTH + 2 = 11
  // rows; a higher limit without more rows would write past its end.
  if (ps.depth >= SQLParseState::MAX_DEPTH + 1)
    fail(ps, "42I58", "Statement exceeds maximum number of subqueries: 9");
  ++ps.depth;
  ps.query_line = ps.Line();
}

// Closes what enter_subquery opened, and the two must stay paired: the depth selects the
// set-function marks and decides whether FOR UPDATE and the default HAVING are allowed. An error
// leaves the depth unrestored, which does no harm because the parse ends with it.
std::unique_ptr<SQLVTNode> leave_subquery(SQLParseState &ps, std::unique_ptr<SQLVTNode> query,
                                          std::unique_ptr<SQLVTHints> hints) {
  if (query->IsForUpdate()) throw SQLExSyntaxError("42I56", "Subquery table selected for update", query->line);
  apply_hints(*query, std::move(hints));
  query->line = ps.query_line;
  --ps.depth;
  return query;
}

// Wraps the finished query from the inside out: sort, prepare, clear-unref. With all three, the
// root is the clear-unref node over prepare over sort over the query. Each wrapper is made only
// when asked for, so a plain query can come back unwrapped.
std::unique_ptr<SQLVTNode> build_statement_wrappers(SQLParseState &ps, std::unique_ptr<SQLVTNode> query,
                                                    std::unique_ptr<SQLVTSortSpecList> order, int32_t prepared,
                                                    std::unique_ptr<SQLVTHints> hints) {
  std::unique_ptr<SQLVTNode> top = std::move(query);
  const int32_t line = top->line;
  if (order) top = std::make_unique<SQLVTSort>(std::move(top), std::move(order));
  if (prepared) top = std::make_unique<SQLVTPrepare>(std::move(top));
  top->line = line;
  if (ps.flags & SQL_PARSE_CLEAR_UNREF) {
    int32_t at = top->line;
    top = std::make_unique<SQLVTClearUnref>(std::move(top));
    top->line = at;
  }
  // The statement's hints go to whichever node ended up outermost, so this has to follow the last
  // wrapper.
  apply_hints(*top, std::move(hints));
  return top;
}

namespace {
// The WHERE condition of DELETE or UPDATE gives up its company-number specifications to the node;
// a REFERS TO predicate cannot stand there.
std::unique_ptr<SQLVTSCSearchCondArray> take_dml_specs(std::unique_ptr<SQLVTSCSearchCond> &where,
                                                       const char *state, const char *text) {
  // Without a WHERE clause the result is null; with one it is an array, which may be empty. The
  // condition is passed by reference and the caller's pointer is left with what remains of it.
  if (!where) return nullptr;
  auto specs = std::make_unique<SQLVTSCSearchCondArray>();
  where = SQLVTSCCondSend(std::move(where), &SQLVTSCSearchCond::CheckCompnrSpecs, *specs);
  // The first pass may have taken the whole condition, so it is tested again before the second.
  if (where) {
    SQLVTSCSearchCondArray refers;
    where = SQLVTSCCondSend(std::move(where), &SQLVTSCSearchCond::CheckRefers, refers);
    if (!refers.empty()) throw SQLExSyntaxError(state, text, refers.front()->line);
  }
  return specs;
}
}  // namespace

std::unique_ptr<SQLVTNode> build_delete_statement(SQLParseState &, std::unique_ptr<SQLVTTable> table,
                                                  std::unique_ptr<SQLVTSCSearchCond> where) {
  // Runs before the node is made, because the node must receive the condition without its
  // company-number specifications. They are handed over separately below.
  auto specs = take_dml_specs(where, "42I61", "REFERS TO predicate in WHERE clause of DELETE statement");
  int32_t line = table->line;
  auto d = std::make_unique<SQLVTDelete>(std::move(table), std::move(where));
  d->line = line;
  d->SetCompnrSpecs(std::move(specs));
  return d;
}

std::unique_ptr<SQLVTNode> build_update_statement(SQLParseState &, std::unique_ptr<SQLVTTable> table,
                                                  std::unique_ptr<SQLVTSetClauseList> set,
                                                  std::unique_ptr<SQLVTSCSearchCond> where) {
  // Same order as in DELETE: split the condition first, then move what remains into the node.
  auto specs = take_dml_specs(where, "42I62", "REFERS TO predicate in WHERE clause of UPDATE statement");
  int32_t line = table->line;
  auto u = std::make_unique<SQLVTUpdate>(std::move(table), std::move(where), std::move(set));
  u->line = line;
  u->SetCompnrSpecs(std::move(specs));
  return u;
}

namespace {
// The query so far projected on * and run once per company number of the list.
std::unique_ptr<SQLVTNode> compnr_union(std::unique_ptr<SQLVTNode> node,
                                        std::unique_ptr<SQLParameter> parameter, SQLVTCompnrList compnrs,
                                        int32_t line) {
  // Builds the select list with the single item *, so the rows pass through the projection with
  // all their columns.
  auto all = std::make_unique<SQLVTSelectList>();
  all->line = line;
  auto star = std::make_unique<SQLVTSelectItem>();
  star->line = line;
  all->Append(std::move(star));
  auto p = std::make_unique<SQLVTProject>(std::move(node), std::move(all), 0);
  p->line = line;
  // The union takes over the projection, the parameter and the numbers. The parameter must be the
  // one the condition below refers to, or setting it for each number would not change the rows
  // found.
  auto u = std::make_unique<SQLVTMultiCompnrUnion>(std::move(p), std::move(parameter), std::move(compnrs));
  u->line = line;
  return u;
}
}  // namespace

// Builds the tree from the bottom up, each node owning the one before: FROM list, WHERE filter,
// company-number union, group, HAVING filter, projection. The select list is required; a null
// FROM, WHERE, GROUP BY, HAVING or hint clause means it was not written. The conditions that
// belong to the FROM node must be taken out of WHERE before the filter is made.
std::unique_ptr<SQLVTNode> build_query_specification(SQLParseState &ps, int32_t distinct, int32_t for_update,
                                                     std::unique_ptr<SQLVTSelectList> list,
                                                     std::unique_ptr<SQLVTMultiJoin> from,
                                                     std::unique_ptr<SQLVTSCSearchCond> where,
                                                     std::unique_ptr<SQLVTSCValueExprList> group,
                                                     std::unique_ptr<SQLVTSCSearchCond> having,
                                                     std::unique_ptr<SQLVTHints> hints) {
  if (!from) {
    // An empty FROM list lets the steps below work on one without testing for null. With implicit
    // FROM it is filled from the select list.
    from = std::make_unique<SQLVTMultiJoin>();
    from->line = list->line;
  }
  // The REFERS TO predicates leave the WHERE clause for the FROM node.
  if (where) {
    SQLVTSCSearchCondArray refers;
    // The node is reached through a plain pointer because the same expression hands over its
    // owner. The condition can come back empty, which is why it is tested again further down.
    SQLVTSCSearchCond *w = where.get();
    where = w->CheckRefers(std::move(where), refers);
    from->SetRefersPredicates(std::move(refers));
  }
  if (ps.flags & SQL_PARSE_IMPLICIT_FROM) {
    // Only names standing directly in the items count, in order of appearance: for t.a, u.b, t.c
    // the list gets t and then u. Names in WHERE add no table, apart from the REFERS TO targets
    // below.
    for (int32_t i = 0; i < list->items.Count(); ++i) {
      SQLVTSelectItem *item = list->items.At(i);
      switch (item->kind) {
        case SQLVTSelectItem::ALL: break;
        case SQLVTSelectItem::TABLE_ALL: add_implicit_table_name(ps, *from, item->name->Text()); break;
        case SQLVTSelectItem::COLUMN:
        case SQLVTSelectItem::PSEUDO_COLUMN: add_implicit_table(ps, *from, item->name.get()); break;
        case SQLVTSelectItem::EXPRESSION: {
          SQLVTSCValueExpr *e = item->expression.get();
          // Looks one level into a set function or substring, so MAX(t.a) adds t. If the argument
          // is no plain identifier the conversion gives null, which adds nothing.
          if (auto *f = e->AsSetFuncSpec(); f && f->Argument()) add_implicit_table(ps, *from, f->Argument()->AsIdentifier());
          if (SQLVTSCSubstrOrIndexing *s = e->AsSubstrOrIndexing()) add_implicit_table(ps, *from, s->Base()->AsIdentifier());
          break;
        }
        default: SQLInternalError("Statement\\SQLParseAid", __LINE__, "Unexpected select item type: %d", item->kind);
      }
    }
    // These are at hand only because they left the WHERE clause above. A qualified target names
    // its table in the qualifier, while an unqualified one is itself taken as the table name.
    if (from->RefersPredicates())
      for (const auto &c : *from->RefersPredicates()) {
        auto *r = dynamic_cast<SQLVTSCRefers *>(c.get());
        if (!r) continue;
        SQLVTSCIdentifier *ref = r->To();
        if (ref->Qualifier()) add_implicit_table(ps, *from, ref);
        else add_implicit_table_name(ps, *from, ref->Text());
      }
    // Reached when no item gave a table, as with a single unqualified column and no REFERS TO.
    if (from->Count() == 0) throw SQLExSyntaxError("42I60", "FROM clause is missing", 0);
  }
  // Comes after the implicit tables are added, so that the list is complete when it is marked.
  if (for_update) from->SetForUpdate();
  // The company-number specifications leave the WHERE clause for the FROM node too; a list becomes
  // a parameter the company-number union sets to each of its numbers.
  std::unique_ptr<SQLParameter> compnr_parameter;
  std::unique_ptr<SQLVTCompnrList> compnr_list;
  if (where) {
    SQLVTSCSearchCondArray specs;
    SQLVTSCSearchCond *w = where.get();
    where = w->CheckCompnrSpecs(std::move(where), specs);
    int32_t lists = 0;
    // The array still owns the specifications during this loop and moves to the FROM node only
    // afterwards, so s stays valid throughout.
    for (const auto &c : specs) {
      auto *s = dynamic_cast<SQLVTSCCompnrSpec *>(c.get());
      if (!s) continue;
      SQLVTSCIdentifier *join = nullptr;
      // A join specification is only checked for the column name of the parse mode and never
      // counts as a list.
      if (dynamic_cast<SQLVTSCCompnrJoinSpec *>(s) && s->GetJoinName(&join)) {
        // The company-number column's name of the parse mode (parse mode 'ansi' alone decides).
        const char *compnr = ps.Ansi() ? "company_nr" : "_compnr";
        if (join->ColumnPart() != compnr)
          throw SQLExSyntaxError("42I89", SQLString("Multi ") + compnr + " join used in the WHERE clause", s->line);
        continue;
      }
      // The counter rises only for a specification with a list, so single company numbers can
      // stand beside one IN list. The second list is the error.
      if (s->CompnrList() && ++lists > 1)
        throw SQLExSyntaxError("42I89", "Multiple _compnr IN predicates defined within a query specification", s->line);
      if (s->CompnrList()) compnr_parameter = s->TakeCompnrList(compnr_list);
    }
    from->SetCompnrSpecs(std::move(specs));
  }
  // The FROM node is about to be buried under other nodes. This pointer keeps it reachable for the
  // for-update check of grouped queries; the tree goes on owning it.
  SQLVTMultiJoin *multijoin = from.get();
  int32_t line = list->line;
  std::unique_ptr<SQLVTNode> node = std::move(from);
  // If all of the condition moved to the FROM node, nothing is left to test and no filter is made.
  if (where) {
    auto f = std::make_unique<SQLVTFilter>(std::move(node), std::move(where));
    f->line = line;
    node = std::move(f);
  }
  // Stands above the filter and below the group, so WHERE is applied per company number while set
  // functions see the rows of all listed numbers together.
  if (compnr_list)
    node = compnr_union(std::move(node), std::move(compnr_parameter), std::move(*compnr_list), line);
  // The default HAVING: an outermost query with AVG, MAX, MIN or SUM and no GROUP BY, outside
  // parse mode 'ansi', gets a comparison of a set function with 0. A written HAVING is kept and
  // joined to it by AND. It has to be built before the grouping is decided, because from here on
  // it counts as a HAVING clause.
  if (!ps.Ansi() && ps.depth == 1 && !group && list->flags2) {
    auto count = std::make_unique<SQLVTSCImplicitRowValueConstr>(std::make_unique<SQLVTSCSetFuncSpec>());
    auto zero = std::make_unique<SQLVTSCImplicitRowValueConstr>(std::make_unique<SQLVTSCIntegerConst>(0));
    std::unique_ptr<SQLVTSCSearchCond> c = comparison(std::move(count), 3, std::move(zero));
    if (having) c = and_cond(std::move(c), std::move(having));
    having = std::move(c);
  }
  // A set function in the select list is enough to group, even without GROUP BY or HAVING.
  bool grouped = group || having || list->flags;
  if (grouped) {
    // The tables of the FROM node, in order: the first selected for update is refused.
    if (const SQLVTTable *t = first_for_update(*multijoin))
      throw SQLExSyntaxError("42I57", "Table '" + t->AliasOrName() + "' selected for update in grouped query", t->line);
    // The flag is 0 only for a subquery grouped by nothing but its set functions: SELECT COUNT(*)
    // FROM t gives 1 at depth 1 and 0 at depth 2.
    int32_t flag = group || having || ps.depth == 1 ? 1 : 0;
    auto g = std::make_unique<SQLVTGroup>(std::move(node), std::move(group), flag);
    g->line = line;
    node = std::move(g);
    if (having) {
      // Neither kind of condition may stand as a conjunct here, since the FROM node that handles
      // them is already built. The search must come before the condition moves into the filter,
      // and the default HAVING joined in front does not hide anything from it.
      if (SQLVTSCCompnrSpec *c = find_conjunct<SQLVTSCCompnrSpec>(having.get()))
        throw SQLExSyntaxError("42I32", "Compnr specification in HAVING clause", c->line);
      if (SQLVTSCRefers *c = find_conjunct<SQLVTSCRefers>(having.get()))
        throw SQLExSyntaxError("42I33", "REFERS TO predicate in HAVING clause", c->line);
      auto h = std::make_unique<SQLVTFilter>(std::move(node), std::move(having));
      h->line = line;
      node = std::move(h);
    }
  }
  // The projection comes last because it takes the select list, whose line and flags were needed
  // until now. As the top node of the query it also receives the hints.
  auto p = std::make_unique<SQLVTProject>(std::move(node), std::move(list), distinct);
  p->line = line;
  apply_hints(*p, std::move(hints));
  return p;
}
