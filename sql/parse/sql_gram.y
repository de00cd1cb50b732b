/* The SQL grammar of both parse modes. Each action builds validated-tree objects on the parse's
   object stack: it pops one entry per object-valued symbol of its right-hand side (checking that
   it is that symbol's value) and pushes its product; an absent optional object pushes null. */
%code requires {
#include "sql/parse/sql_parse.h"
#define SQL_YYSTYPE SQLYYValue
#define SQL_YYSTYPE_IS_DECLARED 1
#define SQL_YYSTYPE_IS_TRIVIAL 1
}

%code {
#include "sql/parse/sql_gram_actions.h"
int sql_yylex(SQLYYValue *value, SQLParseState &ps);
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000
#define YYMALLOC(n) sql_parse_stack_alloc(ps, n)
#define YYFREE(p) sql_parse_stack_free(ps, p)
}

%define api.pure full
%define api.prefix {sql_yy}
%define api.token.prefix {SQLG_}
%define parse.error simple
%parse-param {SQLParseState &ps}
%lex-param {SQLParseState &ps}
%expect 0

%token ALIKE 258 ALL 259 AND 260 ARRAY 261 AS 262 ASC 263 AS_BEFORE_SET 264 AVG 265 BETWEEN 266
%token BOTH 267 BUFFER 268 BY 269 CASE 270 CAST 271 CHAR 272 CLEAR 273 CLEARUNREF 274 COALESCE 275
%token CONVERT_TZ 276 COUNT 277 CROSS 278 CURRENT_DATE 279 CURRENT_TIMESTAMP 280 DATE 281
%token DATE_NUM 282 DATE_TO_NUM 283 DAY 284 DELETE 285 DESC 286 DISTINCT 287 ELSE 288 EMPTY 289
%token END 290 ENUM_DESCRIPTION 291 ESCAPE 292 EXISTS 293 EXTRACT 294 FETCHING 295 FIRST 296
%token FOR 297 FROM 298 FULL 299 GROUP 300 HAVING 301 HINT 302 HINTS 303 HOUR 304 IN 305 INDEX 306
%token INNER 307 INRANGE 308 INTEGER 309 INTERVAL 310 IS 311 JOIN 312 LAST 313 LEADING 314
%token LEFT 315 LIKE 316 LOWER 317 MAX 318 MIN 319 ML_CHECK_IN_LANG 320 ML_LANG_OF 321
%token ML_ONE_LANG 322 MINUTE 323 MONTH 324 NO 325 NOT 326 NULL_ 327 ON 328 OR 329 ORDER 330
%token ORDERED 331 OUTER 332 PATH 333 PREPARED 334 RAW 335 REAL 336 REFERS 337 REPEAT 338
%token RETRY 339 RIGHT 340 REGEXP_LIKE 341 ROW 342 ROWS 343 SECOND 344 SELECT 345 SET 346
%token SETUNREF 347 SKIP 348 SIZE 349 STRING 350 SUBHINT 351 SUM 352 SUBSTRING 353
%token TEXT_CONTENT 354 THEN 355 TIMESTAMP 356 TO 357 TRAILING 358 TRIM 359 UNION 360 UNREF 361
%token UPDATE 362 UPPER 363 USE 364 VARCHAR 365 WHEN 366 WHERE 367 WITH 368 YEAR 369
%token AMP 370 STAR 371 BACKSLASH 372 COLON 373 HASH_GT 374 HASH_GE 375 HASH_LT 376 HASH_LE 377
%token COMMA 378 COMPNR 379 CSTRING 380 DOLLAR 381 CONCAT 382 EQ 383 GT 384 GE 385 RAWLIT 386
%token HOSTVAR 387 IDENT 388 QUALIDENT 389 LBRACE 390 LBRACKET 391 LPAREN 392 LT 393 LE 394
%token MINUS 395 NE 396 QMARK 397 PERIOD 398 PLUS 399 QCOMPNR 400 DELIMIDENT 401 RBRACE 402
%token RBRACKET 403 RPAREN 404 SEMICOLON 405 SOLIDUS 406 STRINGLIT 407 QUALCOMPNR 408 INTLIT 409
%token NUMLIT 410 RESERVED_411 411

%left OR
%left AND
%precedence NOT
%left PLUS MINUS AMP CONCAT
%left STAR SOLIDUS BACKSLASH

%%

statement
  : select_statement { ps.ctx->type = SQLStatementContext::SELECT; }
  | delete_statement { ps.ctx->type = SQLStatementContext::DELETE; }
  | update_statement { ps.ctx->type = SQLStatementContext::UPDATE; }
  ;

select_statement
  : query_expression opt_order_by opt_as_set opt_hint_clause {
      auto h = POP(SQLVTHints, $4); auto o = POP(SQLVTSortSpecList, $2); auto q = POP(SQLVTNode, $1);
      $$.obj = PUSH(build_statement_wrappers(ps, std::move(q), std::move(o), $3.code, std::move(h))); }
  ;

delete_statement
  : DELETE FROM table_name_spec opt_where {
      auto c = POP(SQLVTSCSearchCond, $4); auto t = POP(SQLPTTable, $3);
      $$.obj = PUSH(build_delete_statement(ps, take_table(*t), std::move(c))); }
  ;

update_statement
  : UPDATE table_name_spec SET set_clause_list opt_where {
      auto c = POP(SQLVTSCSearchCond, $5); auto l = POP(SQLVTSetClauseList, $4); auto t = POP(SQLPTTable, $2);
      $$.obj = PUSH(build_update_statement(ps, take_table(*t), std::move(l), std::move(c))); }
  ;

set_clause_list
  : set_clause { auto c = POP(SQLVTSetClause, $1); auto l = std::make_unique<SQLVTSetClauseList>();
      l->line = c->line; l->Append(std::move(c)); $$.obj = PUSH(std::move(l)); }
  | set_clause_list COMMA set_clause { auto c = POP(SQLVTSetClause, $3); auto *l = TOP(SQLVTSetClauseList, $1);
      l->Append(std::move(c)); $$.obj = $1.obj; }
  ;

set_clause
  : column_reference EQ update_value { auto v = POP(SQLVTSCValueExpr, $3); auto n = POP(SQLVTSCIdentifier, $1);
      int32_t line = n->line; auto c = std::make_unique<SQLVTSetClause>(std::move(v), std::move(n)); c->line = line;
      $$.obj = PUSH(std::move(c)); }
  ;

update_value
  : parameter | date_function | date_literal | timestamp_literal | signed_integer | signed_numeric
  | string_value | raw_literal | empty_value
  ;

opt_order_by
  : %empty { $$.obj = PUSHNULL(); }
  | ORDER BY sort_list opt_retry { TOP(SQLVTSortSpecList, $3); set_retry_mode(*$3.obj, $4.code); $$.obj = $3.obj; }
  ;

sort_list
  : sort_spec { auto s = POP(SQLVTSortSpec, $1); auto l = std::make_unique<SQLVTSortSpecList>(); l->line = s->line;
      l->Append(std::move(s)); $$.obj = PUSH(std::move(l)); }
  | sort_list COMMA sort_spec { auto s = POP(SQLVTSortSpec, $3); TOP(SQLVTSortSpecList, $1)->Append(std::move(s));
      $$.obj = $1.obj; }
  ;

sort_spec
  : column_reference opt_ordering { $$.obj = PUSH(sort_by_name(POP(SQLVTSCIdentifier, $1), $2.code)); }
  | company_column_reference opt_ordering { $$.obj = PUSH(sort_by_name(POP(SQLVTSCIdentifier, $1), $2.code)); }
  | integer_literal opt_ordering { auto i = POP(SQLVTSCIntegerConst, $1);
      auto s = std::make_unique<SQLVTSortSpec>(i->Value(), nullptr, $2.code); s->line = i->line; $$.obj = PUSH(std::move(s)); }
  ;

opt_ordering : %empty { $$.code = 0; } | ASC { $$.code = 0; } | DESC { $$.code = 1; } ;

opt_retry
  : %empty { $$.code = 0; }
  | WITH RETRY { $$.code = 1; }
  | WITH RETRY REPEAT LAST ROW { $$.code = 2; }
  ;

opt_as_set
  : %empty { $$.code = 0; }
  | AS_BEFORE_SET SET WITH row_limit ROWS { $$.code = 0; }
  | AS_BEFORE_SET PREPARED SET { $$.code = 1; }
  | AS_BEFORE_SET PREPARED SET WITH row_limit ROWS { $$.code = 1; }
  ;

row_limit
  : integer_literal { set_row_limit(ps, POP(SQLVTSCIntegerConst, $1)); }
  | HOSTVAR { set_row_limit_parameter(ps, $1.text); }
  ;

query_expression
  : query_specification
  | query_expression UNION opt_union_all query_specification {
      auto r = POP(SQLVTNode, $4); auto l = POP(SQLVTNode, $1);
      $$.obj = PUSH(build_union(ps, std::move(l), std::move(r), $3.code)); }
  ;

opt_union_all : %empty { $$.code = 0; } | ALL { $$.code = 1; } ;

query_specification
  : SELECT { enter_select(ps); } opt_quantifier opt_for_update select_list { mark_select_list(ps, *$5.obj); }
    opt_from opt_where opt_group opt_having opt_subhint {
      auto h = POP(SQLVTHints, $11); auto hv = POP(SQLVTSCSearchCond, $10); auto g = POP(SQLVTSCValueExprList, $9);
      auto w = POP(SQLVTSCSearchCond, $8); auto f = POP(SQLVTMultiJoin, $7); auto s = POP(SQLVTSelectList, $5);
      auto q = build_query_specification(ps, $3.code, $4.code, std::move(s), std::move(f), std::move(w), std::move(g),
                                         std::move(hv), std::move(h));
      q->line = ps.query_line; $$.obj = PUSH(std::move(q)); }
  ;

opt_quantifier : %empty { $$.code = 0; } | DISTINCT { $$.code = 1; } | ALL { $$.code = 0; } ;
opt_for_update : %empty { $$.code = 0; } | FOR UPDATE { $$.code = 1; } ;

select_list
  : select_item { auto i = POP(SQLVTSelectItem, $1); auto l = std::make_unique<SQLVTSelectList>(); l->line = i->line;
      l->Append(std::move(i)); $$.obj = PUSH(std::move(l)); }
  | select_list COMMA select_item { auto i = POP(SQLVTSelectItem, $3); TOP(SQLVTSelectList, $1)->Append(std::move(i));
      $$.obj = $1.obj; }
  ;

select_item
  : STAR { auto i = std::make_unique<SQLVTSelectItem>(); i->line = ps.Line(); $$.obj = PUSH(std::move(i)); }
  | simple_name PERIOD STAR { auto n = POP(SQLVTName, $1); auto id = std::make_unique<SQLVTSCIdentifier>(std::move(n));
      auto i = std::make_unique<SQLVTSelectItem>(std::move(id)); i->line = ps.Line(); $$.obj = PUSH(std::move(i)); }
  | value_expression opt_alias opt_target {
      auto t = POP(SQLVTName, $3); auto a = POP(SQLVTName, $2); auto e = POP(SQLVTSCValueExpr, $1);
      $$.obj = PUSH(expression_item(ps, std::move(e), std::move(a), std::move(t))); }
  | company_column_reference opt_compnr_alias opt_target {
      auto t = POP(SQLVTName, $3); auto a = POP(SQLVTName, $2); auto n = POP(SQLVTSCIdentifier, $1); int32_t line = n->line;
      auto i = std::make_unique<SQLVTSelectItem>(SQLVTSelectItem::PSEUDO_COLUMN, std::move(n), std::move(t), std::move(a));
      i->line = line; $$.obj = PUSH(std::move(i)); }
  ;

opt_alias : %empty { $$.obj = PUSHNULL(); } | simple_name | AS simple_name { $$.obj = $2.obj; } ;
opt_compnr_alias
  : %empty { $$.obj = PUSHNULL(); }
  | compnr_alias_name
  | AS compnr_alias_name { $$.obj = $2.obj; }
  ;
compnr_alias_name
  : simple_name
  | COMPNR { $$.obj = PUSH(name_part(ps, $1.text)); }
  | QCOMPNR { $$.obj = PUSH(name_part(ps, sql_unquote($1.text))); }
  ;
opt_target : %empty { $$.obj = PUSHNULL(); } | HOSTVAR { $$.obj = PUSH(name_part(ps, $1.text + 1)); } ;

opt_from
  : %empty { no_from_clause(ps); $$.obj = PUSHNULL(); }
  | FROM from_list { from_clause_done(ps, *TOP(SQLVTMultiJoin, $2)); $$.obj = $2.obj; }
  ;

from_list
  : table_reference { auto r = POP(SQLVTObject, $1); auto m = std::make_unique<SQLVTMultiJoin>();
      m->line = r->line; auto *raw = m.get(); $$.obj = PUSH(std::move(m)); multijoin_add_table(ps, *raw, std::move(r)); }
  | from_list COMMA table_reference { auto r = POP(SQLVTObject, $3);
      multijoin_add_table(ps, *TOP(SQLVTMultiJoin, $1), std::move(r)); $$.obj = $1.obj; }
  ;

table_reference
  : table_name_spec
  | table_name_spec FOR UPDATE { table_for_update(ps, *TOP(SQLPTTable, $1)); $$.obj = $1.obj; }
  | derived_table
  | joined_table
  ;

derived_table
  : LPAREN query_expression RPAREN opt_as simple_name {
      auto n = POP(SQLVTName, $5); auto q = POP(SQLVTNode, $2);
      $$.obj = PUSH(derived_table(ps, std::move(q), std::move(n))); }
  ;
opt_as : %empty | AS ;

joined_table
  : table_reference join_type JOIN table_reference ON join_condition {
      auto c = POP(SQLVTSCSearchCond, $6); auto r = POP(SQLPTTableReference, $4); auto l = POP(SQLPTTableReference, $1);
      $$.obj = PUSH(joined_table(ps, std::move(l), std::move(r), $2.code, std::move(c))); }
  | LPAREN joined_table RPAREN { $$.obj = $2.obj; }
  ;

join_type
  : %empty { $$.code = 0; } | INNER { $$.code = 0; }
  | LEFT opt_outer { $$.code = 1; } | RIGHT opt_outer { $$.code = 2; } | FULL opt_outer { $$.code = 3; }
  ;
opt_outer : %empty | OUTER ;

table_name_spec
  : simple_name { $$.obj = PUSH(table_name_spec(ps, POP(SQLVTName, $1), nullptr)); }
  | simple_name simple_name { auto c = POP(SQLVTName, $2); auto n = POP(SQLVTName, $1);
      $$.obj = PUSH(table_name_spec(ps, std::move(n), std::move(c))); }
  | simple_name AS simple_name { auto c = POP(SQLVTName, $3); auto n = POP(SQLVTName, $1);
      $$.obj = PUSH(table_name_spec(ps, std::move(n), std::move(c))); }
  ;

simple_name
  : IDENT { $$.obj = PUSH(name_part(ps, $1.text)); }
  | DELIMIDENT { $$.obj = PUSH(name_part(ps, sql_unquote($1.text))); }
  ;

opt_where : %empty { $$.obj = PUSHNULL(); } | WHERE search_condition { $$.obj = $2.obj; } ;

opt_group : %empty { $$.obj = PUSHNULL(); } | GROUP BY grouping_list { $$.obj = $3.obj; } ;
grouping_list
  : grouping_column { auto c = POP(SQLVTSCValueExpr, $1); auto l = std::make_unique<SQLVTSCValueExprList>();
      l->line = c->line; l->Append(std::move(c)); $$.obj = PUSH(std::move(l)); }
  | grouping_list COMMA grouping_column { auto c = POP(SQLVTSCValueExpr, $3);
      TOP(SQLVTSCValueExprList, $1)->Append(std::move(c)); $$.obj = $1.obj; }
  ;
grouping_column : column_reference | company_column_reference ;

opt_having : %empty { $$.obj = PUSHNULL(); } | HAVING having_condition { $$.obj = $2.obj; } ;

opt_hint_clause : %empty { $$.obj = PUSHNULL(); } | hint_clause ;
opt_subhint : %empty { $$.obj = PUSHNULL(); } | SUBHINT { $$.obj = PUSH(new_hints(ps)); } hint_list { $$.obj = $2.obj; } ;
hint_clause : HINT { $$.obj = PUSH(new_hints(ps)); } hint_list { $$.obj = $2.obj; } ;
hint_list : hint | hint AND hint_list ;

hint
  : USE INDEX { ps.index_buffer = SQLVTIndexNumbers(); } index_numbers ON simple_name opt_index_ordering {
      add_index_hint(ps, POP(SQLVTName, $6), $7.code); }
  | ALL ROWS { hint_row_mode(ps, 0); }
  | FIRST ROWS { hint_row_mode(ps, 1); }
  | ARRAY FETCHING { hint_array_fetching(ps, 1); }
  | NO ARRAY FETCHING { hint_array_fetching(ps, 0); }
  | ARRAY SIZE integer_literal { hint_array_size(ps, POP(SQLVTSCIntegerConst, $3)); }
  | BUFFER integer_literal ROWS { hint_buffer_size(ps, POP(SQLVTSCIntegerConst, $2)); }
  | string_value { hint_string(ps, POP(SQLVTSCValueExpr, $1)); }
  | ORDERED { hint_ordered(ps); }
  | NO HINTS { hint_no_hints(ps); }
  ;
index_numbers : index_number | index_numbers COMMA index_number ;
index_number : integer_literal { add_index_number(ps, POP(SQLVTSCIntegerConst, $1)); } ;
opt_index_ordering : %empty { $$.code = 0; } | ASC { $$.code = 1; } | DESC { $$.code = 2; } ;

subquery
  : { enter_subquery(ps); } query_expression opt_hint_clause {
      auto h = POP(SQLVTHints, $3); auto q = POP(SQLVTNode, $2);
      $$.obj = PUSH(leave_subquery(ps, std::move(q), std::move(h))); }
  ;

/* Conditions: WHERE, ON and HAVING (with the searched WHEN) over their own predicates. */
search_condition
  : search_condition AND search_condition { $$.obj = PUSH(binary_cond(ps, 0, $1, $3)); }
  | search_condition OR search_condition { $$.obj = PUSH(binary_cond(ps, 1, $1, $3)); }
  | NOT search_condition { $$.obj = PUSH(not_cond(ps, $2)); }
  | LPAREN search_condition RPAREN { $$.obj = $2.obj; }
  | predicate | company_join | where_only_predicate
  ;
join_condition
  : join_condition AND join_condition { $$.obj = PUSH(binary_cond(ps, 0, $1, $3)); }
  | join_condition OR join_condition { $$.obj = PUSH(binary_cond(ps, 1, $1, $3)); }
  | NOT join_condition { $$.obj = PUSH(not_cond(ps, $2)); }
  | LPAREN join_condition RPAREN { $$.obj = $2.obj; }
  | predicate | company_join
  ;
having_condition
  : having_condition AND having_condition { $$.obj = PUSH(binary_cond(ps, 0, $1, $3)); }
  | having_condition OR having_condition { $$.obj = PUSH(binary_cond(ps, 1, $1, $3)); }
  | NOT having_condition { $$.obj = PUSH(not_cond(ps, $2)); }
  | LPAREN having_condition RPAREN { $$.obj = $2.obj; }
  | predicate
  ;

predicate
  : row_value comparison_operator row_value { auto r = POP(SQLVTSCRowValueConstr, $3); auto l = POP(SQLVTSCRowValueConstr, $1);
      $$.obj = PUSH(comparison(std::move(l), $2.code, std::move(r))); }
  | row_value opt_not BETWEEN row_value AND row_value { $$.obj = PUSH(range_cond(ps, 0, $1, $2.code, $4, $6)); }
  | row_value opt_not INRANGE row_value AND row_value { $$.obj = PUSH(range_cond(ps, 1, $1, $2.code, $4, $6)); }
  | row_value opt_not ALIKE pattern opt_escape { if (ps.Ansi()) fail(ps, "42I82", "ALIKE predicate is not allowed in parse mode 'ansi'.");
      $$.obj = PUSH(like_pred(ps, $1, $2.code, $4, $5, 1)); }
  | row_value opt_not REGEXP_LIKE pattern { $$.obj = PUSH(like_pred(ps, $1, $2.code, $4, {nullptr, nullptr, 0, {}}, 0)); }
  | row_value opt_not LIKE pattern { ps.stack->Push(nullptr);
      $$.obj = PUSH(like_pred(ps, $1, $2.code, $4, {nullptr, nullptr, 0, {}}, ps.Ansi() ? 1 : 0)); }
  | row_value opt_not LIKE pattern ESCAPE escape_value { if (!ps.Ansi()) fail(ps, "42I82", "ANSI syntax for LIKE predicate requires parse mode 'ansi'.");
      $$.obj = PUSH(like_pred(ps, $1, $2.code, $4, $6, 1)); }
  | EXISTS LPAREN subquery RPAREN { $$.obj = PUSH(build_exists_predicate(POP(SQLVTObject, $3))); }
  | row_value opt_not IN LPAREN subquery RPAREN { auto q = POP(SQLVTObject, $5); auto r = POP(SQLVTSCRowValueConstr, $1);
      $$.obj = PUSH(build_in_subquery_predicate(std::move(r), std::move(q), $2.code)); }
  | row_value opt_not IN LPAREN value_list RPAREN { auto v = POP(SQLVTSCRowValueConstr, $5); auto r = POP(SQLVTSCRowValueConstr, $1);
      $$.obj = PUSH(build_in_list_predicate(std::move(r), std::move(v), $2.code)); }
  | row_value IS opt_not NULL_ { $$.obj = PUSH(build_is_null_predicate(POP(SQLVTSCRowValueConstr, $1), $3.code)); }
  ;

opt_escape : %empty { $$.obj = PUSHNULL(); } | ESCAPE escape_value { $$.obj = $2.obj; } ;
opt_not : %empty { $$.code = 0; } | NOT { $$.code = 1; } ;

comparison_operator
  : EQ { $$.code = 0; } | NE { $$.code = 1; } | LT { $$.code = 2; } | GT { $$.code = 3; } | LE { $$.code = 4; }
  | GE { $$.code = 5; } | HASH_LT { $$.code = 6; } | HASH_GT { $$.code = 7; } | HASH_LE { $$.code = 8; }
  | HASH_GE { $$.code = 9; }
  ;

value_list
  : value_expression { auto e = POP(SQLVTSCValueExpr, $1); auto l = std::make_unique<SQLVTSCGenericRowValueConstr>();
      l->line = ps.Line(); l->AddValue(std::move(e)); $$.obj = PUSH(std::move(l)); }
  | value_list COMMA value_expression { auto e = POP(SQLVTSCValueExpr, $3); TOP(SQLVTSCRowValueConstr, $1)->AddValue(std::move(e));
      $$.obj = $1.obj; }
  ;

where_only_predicate
  : row_value opt_refers_from REFERS TO column_reference opt_path opt_unref {
      if (ps.Ansi()) fail(ps, "42I82", "REFERS TO predicate is not allowed in parse mode 'ansi'.");
      auto p = POP(pSQLVTSCIdentifierDelArray, $6); auto c = POP(SQLVTSCIdentifier, $5); auto f = POP(SQLVTSCIdentifier, $2);
      auto r = POP(SQLVTSCRowValueConstr, $1); int32_t line = r->line;
      auto n = std::make_unique<SQLVTSCRefers>(std::move(r), std::move(c), std::move(p), $7.code, std::move(f));
      n->line = line; $$.obj = PUSH(std::move(n)); }
  | company_column_reference EQ HOSTVAR { $$.obj = PUSH(compnr_parameter(ps, POP(SQLVTSCIdentifier, $1), $3.text)); }
  | company_column_reference EQ QMARK { $$.obj = PUSH(compnr_parameter(ps, POP(SQLVTSCIdentifier, $1), nullptr)); }
  | company_column_reference EQ integer_literal { auto i = POP(SQLVTSCIntegerConst, $3);
      $$.obj = PUSH(compnr_value(ps, POP(SQLVTSCIdentifier, $1), std::move(i))); }
  | company_column_reference IN LPAREN compnr_list RPAREN { auto l = POP(SQLVTLeastObject, $4);
      $$.obj = PUSH(compnr_list(ps, POP(SQLVTSCIdentifier, $1), std::move(l))); }
  ;
compnr_list
  : integer_literal { auto i = POP(SQLVTSCIntegerConst, $1); auto l = std::make_unique<SQLVTLeastObject>("CompnrList");
      l->Code(i->Value()); $$.obj = PUSH(std::move(l)); }
  | compnr_list COMMA integer_literal { auto i = POP(SQLVTSCIntegerConst, $3); TOP(SQLVTLeastObject, $1)->Code(i->Value());
      $$.obj = $1.obj; }
  ;
opt_refers_from : %empty { $$.obj = PUSHNULL(); } | FROM column_reference { $$.obj = $2.obj; } ;
opt_path : %empty { $$.obj = PUSHNULL(); } | PATH path_list { $$.obj = $2.obj; } ;
path_list
  : column_reference { auto c = POP(SQLVTSCIdentifier, $1); check_path_element(*c);
      auto l = std::make_unique<pSQLVTSCIdentifierDelArray>(); l->line = c->line; l->Append(std::move(c)); $$.obj = PUSH(std::move(l)); }
  | path_list COMMA column_reference { auto c = POP(SQLVTSCIdentifier, $3); check_path_element(*c);
      TOP(pSQLVTSCIdentifierDelArray, $1)->Append(std::move(c)); $$.obj = $1.obj; }
  ;
opt_unref
  : %empty { $$.code = 5; } | UNREF SKIP { $$.code = 1; } | UNREF CLEAR { $$.code = 2; }
  | UNREF CLEARUNREF { $$.code = 3; } | UNREF SETUNREF { $$.code = 4; }
  ;

company_join
  : company_column_reference EQ company_column_reference { auto r = POP(SQLVTSCIdentifier, $3); auto l = POP(SQLVTSCIdentifier, $1);
      int32_t line = l->line; auto c = std::make_unique<SQLVTSCCompnrSpec>(std::move(l), std::move(r)); c->line = line;
      $$.obj = PUSH(std::move(c)); }
  | company_column_reference EQ column_reference { auto r = POP(SQLVTSCIdentifier, $3); auto l = POP(SQLVTSCIdentifier, $1);
      int32_t line = l->line; auto c = std::make_unique<SQLVTSCCompnrJoinSpec>(std::move(l), std::move(r)); c->line = line;
      $$.obj = PUSH(std::move(c)); }
  ;

row_value
  : value_expression { auto e = POP(SQLVTSCValueExpr, $1); int32_t line = e->line;
      auto r = std::make_unique<SQLVTSCImplicitRowValueConstr>(std::move(e)); r->line = line; $$.obj = PUSH(std::move(r)); }
  | LBRACE row_members RBRACE { $$.obj = $2.obj; }
  ;
row_members
  : value_expression { auto e = POP(SQLVTSCValueExpr, $1); auto r = std::make_unique<SQLVTSCGenericRowValueConstr>();
      r->line = e->line; r->AddValue(std::move(e)); $$.obj = PUSH(std::move(r)); }
  | row_members COMMA value_expression { auto e = POP(SQLVTSCValueExpr, $3); TOP(SQLVTSCRowValueConstr, $1)->AddValue(std::move(e));
      $$.obj = $1.obj; }
  ;

pattern : string_value | parameter ;
escape_value : string_value { check_escape(*TOP(SQLVTSCStringConst, $1)); $$.obj = $1.obj; } | parameter ;

/* Value expressions. */
value_expression
  : value_expression PLUS value_expression { $$.obj = PUSH(binary_expr<SQLVTSCAdd>(ps, $1, $3)); }
  | value_expression MINUS value_expression { $$.obj = PUSH(binary_expr<SQLVTSCSubtract>(ps, $1, $3)); }
  | value_expression AMP value_expression { $$.obj = PUSH(binary_expr<SQLVTSCConcatenate>(ps, $1, $3)); }
  | value_expression CONCAT value_expression { $$.obj = PUSH(binary_expr<SQLVTSCConcatenate>(ps, $1, $3)); }
  | value_expression STAR value_expression { $$.obj = PUSH(binary_expr<SQLVTSCMultiply>(ps, $1, $3)); }
  | value_expression SOLIDUS value_expression { $$.obj = PUSH(binary_expr<SQLVTSCDivide>(ps, $1, $3)); }
  | value_expression BACKSLASH value_expression { $$.obj = PUSH(binary_expr<SQLVTSCModulo>(ps, $1, $3)); }
  | LPAREN value_expression RPAREN { $$.obj = $2.obj; }
  | LPAREN subquery RPAREN { auto q = POP(SQLVTNode, $2); int32_t line = q->line;
      auto e = std::make_unique<SQLVTSCScalarSubquery>(std::move(q)); e->line = line; $$.obj = PUSH(std::move(e)); }
  | primary
  ;

primary
  : case_expression
  | ENUM_DESCRIPTION { ps.query_line = ps.Line(); $$.code = ps.Line(); } LPAREN column_reference opt_language RPAREN {
      $$.obj = PUSH(function<SQLVTSCEnumDescription>(ps, $2.code, $4, $5)); }
  | TEXT_CONTENT { ps.query_line = ps.Line(); $$.code = ps.Line(); } LPAREN column_reference opt_language RPAREN {
      $$.obj = PUSH(function<SQLVTSCTextContent>(ps, $2.code, $4, $5)); }
  | CAST LPAREN value_expression AS cast_type RPAREN { $$.obj = PUSH(build_cast(ps, POP(SQLVTSCValueExpr, $3), $5.type)); }
  | EXTRACT LPAREN datetime_field FROM value_expression RPAREN { auto e = POP(SQLVTSCValueExpr, $5);
      int32_t line = e->line; auto x = std::make_unique<SQLVTSCExtract>($3.code, std::move(e)); x->line = line;
      $$.obj = PUSH(std::move(x)); }
  | ML_ONE_LANG LPAREN column_reference opt_language RPAREN { $$.obj = PUSH(ml_function<SQLVTSCMLOneLang>(ps, $3, $4)); }
  | ML_LANG_OF LPAREN column_reference opt_language RPAREN { $$.obj = PUSH(ml_function<SQLVTSCMLLangOf>(ps, $3, $4)); }
  | ML_CHECK_IN_LANG LPAREN column_reference opt_language RPAREN {
      $$.obj = PUSH(ml_function<SQLVTSCMLCheckInLang>(ps, $3, $4)); }
  | substring_base LPAREN value_expression opt_length RPAREN { $$.obj = PUSH(substr(ps, $1, $3, $4)); }
  | SUBSTRING LPAREN value_expression FROM value_expression opt_for_length RPAREN { $$.obj = PUSH(substr(ps, $3, $5, $6)); }
  | column_reference LBRACKET value_expression RBRACKET { auto i = POP(SQLVTSCValueExpr, $3); auto c = POP(SQLVTSCValueExpr, $1);
      int32_t line = c->line; auto x = std::make_unique<SQLVTSCIndexing>(std::move(c), std::move(i)); x->line = line;
      $$.obj = PUSH(std::move(x)); }
  | column_reference LPAREN argument_list opt_length RPAREN { auto len = POP(SQLVTSCValueExpr, $4);
      auto args = POP(SQLVTSCValueExprList, $3); auto c = POP(SQLVTSCValueExpr, $1);
      $$.obj = PUSH(substr_or_indexing_call(std::move(c), std::move(args), std::move(len))); }
  | TRIM LPAREN trim_operands RPAREN { $$.obj = $3.obj; }
  | UPPER LPAREN value_expression RPAREN { $$.obj = PUSH(fold(1, POP(SQLVTSCValueExpr, $3))); }
  | LOWER LPAREN value_expression RPAREN { $$.obj = PUSH(fold(0, POP(SQLVTSCValueExpr, $3))); }
  | column_reference
  | date_function
  | CONVERT_TZ LPAREN value_expression COMMA value_expression COMMA value_expression RPAREN {
      auto c = POP(SQLVTSCValueExpr, $7); auto b = POP(SQLVTSCValueExpr, $5); auto a = POP(SQLVTSCValueExpr, $3);
      int32_t line = a->line; auto x = std::make_unique<SQLVTSCConvertTZ>(std::move(a), std::move(b), std::move(c));
      x->line = line; $$.obj = PUSH(std::move(x)); }
  | set_function { raise_set_function(ps, *TOP(SQLVTSCSetFuncSpec, $1)); $$.obj = $1.obj; }
  | parameter | date_literal | timestamp_literal | signed_integer | interval_literal | signed_numeric
  | string_value | raw_literal | empty_value
  ;

substring_base : string_value | raw_literal | parameter ;
opt_length : %empty { $$.obj = PUSHNULL(); } | SEMICOLON value_expression { $$.obj = $2.obj; } ;
opt_for_length : %empty { $$.obj = PUSHNULL(); } | FOR value_expression { $$.obj = $2.obj; } ;
opt_language : %empty { $$.obj = PUSHNULL(); } | COMMA string_value { $$.obj = $2.obj; } ;

argument_list
  : value_expression { auto e = POP(SQLVTSCValueExpr, $1); auto l = std::make_unique<SQLVTSCValueExprList>();
      l->line = e->line; l->Append(std::move(e)); $$.obj = PUSH(std::move(l)); }
  | value_expression COMMA argument_list { auto l = POP(SQLVTSCValueExprList, $3); auto e = POP(SQLVTSCValueExpr, $1);
      l->line = e->line; l->items.push_front(std::move(e)); $$.obj = PUSH(std::move(l)); }
  ;

trim_operands
  : value_expression { $$.obj = PUSH(trim(2, nullptr, POP(SQLVTSCValueExpr, $1), 0)); }
  | value_expression FROM value_expression { auto s = POP(SQLVTSCValueExpr, $3); auto c = POP(SQLVTSCValueExpr, $1);
      $$.obj = PUSH(trim(2, std::move(c), std::move(s), 1)); }
  | trim_spec FROM value_expression { $$.obj = PUSH(trim($1.code, nullptr, POP(SQLVTSCValueExpr, $3), 0)); }
  | trim_spec value_expression FROM value_expression { auto s = POP(SQLVTSCValueExpr, $4); auto c = POP(SQLVTSCValueExpr, $2);
      $$.obj = PUSH(trim($1.code, std::move(c), std::move(s), 0)); }
  ;
trim_spec : LEADING { $$.code = 0; } | TRAILING { $$.code = 1; } | BOTH { $$.code = 2; } ;

datetime_field
  : YEAR { $$.code = 0; } | MONTH { $$.code = 1; } | DAY { $$.code = 2; } | HOUR { $$.code = 3; }
  | MINUTE { $$.code = 4; } | SECOND { $$.code = 5; }
  ;

case_expression
  : CASE { ps.query_line = ps.Line(); $$.code = ps.Line(); } value_expression simple_whens opt_else END {
      auto e = POP(SQLVTSCValueExpr, $5); auto w = POP(SQLVTSCCaseWhenClauseList, $4); auto o = POP(SQLVTSCValueExpr, $3);
      $$.obj = PUSH(build_case(ps, $2.code, std::move(o), std::move(w), std::move(e))); }
  | CASE { ps.query_line = ps.Line(); $$.code = ps.Line(); } searched_whens opt_else END {
      auto e = POP(SQLVTSCValueExpr, $4); auto w = POP(SQLVTSCCaseWhenClauseList, $3);
      $$.obj = PUSH(build_case(ps, $2.code, nullptr, std::move(w), std::move(e))); }
  | COALESCE { ps.query_line = ps.Line(); $$.code = ps.Line(); } LPAREN value_expression COMMA coalesce_args RPAREN {
      auto w = POP(SQLVTSCCaseWhenClauseList, $6); auto a = POP(SQLVTSCValueExpr, $4);
      $$.obj = PUSH(build_coalesce($2.code, std::move(a), std::move(w))); }
  ;
coalesce_args
  : value_expression { auto e = POP(SQLVTSCValueExpr, $1); auto l = std::make_unique<SQLVTSCCaseWhenClauseList>();
      l->Append(coalesce_clause(std::move(e))); $$.obj = PUSH(std::move(l)); }
  | coalesce_args COMMA value_expression { auto e = POP(SQLVTSCValueExpr, $3);
      TOP(SQLVTSCCaseWhenClauseList, $1)->Append(coalesce_clause(std::move(e))); $$.obj = $1.obj; }
  ;
simple_whens
  : simple_when { $$.obj = PUSH(when_list(POP(SQLVTSCCaseWhenClause, $1))); }
  | simple_whens simple_when { auto w = POP(SQLVTSCCaseWhenClause, $2);
      TOP(SQLVTSCCaseWhenClauseList, $1)->Append(std::move(w)); $$.obj = $1.obj; }
  ;
searched_whens
  : searched_when { $$.obj = PUSH(when_list(POP(SQLVTSCCaseWhenClause, $1))); }
  | searched_whens searched_when { auto w = POP(SQLVTSCCaseWhenClause, $2);
      TOP(SQLVTSCCaseWhenClauseList, $1)->Append(std::move(w)); $$.obj = $1.obj; }
  ;
simple_when
  : WHEN value_expression THEN result { auto r = POP(SQLVTSCValueExpr, $4); auto v = POP(SQLVTSCValueExpr, $2);
      int32_t line = v->line; auto w = std::make_unique<SQLVTSCCaseWhenClause>(std::move(v), std::move(r)); w->line = line;
      $$.obj = PUSH(std::move(w)); }
  ;
searched_when
  : WHEN having_condition THEN result { auto r = POP(SQLVTSCValueExpr, $4); auto c = POP(SQLVTSCSearchCond, $2);
      int32_t line = c->line; auto w = std::make_unique<SQLVTSCCaseWhenClause>(std::move(c), std::move(r)); w->line = line;
      $$.obj = PUSH(std::move(w)); }
  ;
result : value_expression | NULL_ { $$.obj = PUSHNULL(); } ;
opt_else : %empty { $$.obj = PUSHNULL(); } | ELSE result { $$.obj = $2.obj; } ;

set_function
  : COUNT LPAREN STAR RPAREN { auto f = std::make_unique<SQLVTSCSetFuncSpec>(); f->line = ps.Line(); $$.obj = PUSH(std::move(f)); }
  | COUNT LPAREN value_expression RPAREN { $$.obj = PUSH(set_func(SQLVTSCSetFuncSpec::COUNT, POP(SQLVTSCValueExpr, $3))); }
  | AVG LPAREN value_expression RPAREN { $$.obj = PUSH(set_func(SQLVTSCSetFuncSpec::AVG, POP(SQLVTSCValueExpr, $3))); }
  | MAX LPAREN value_expression RPAREN { $$.obj = PUSH(set_func(SQLVTSCSetFuncSpec::MAX, POP(SQLVTSCValueExpr, $3))); }
  | MIN LPAREN value_expression RPAREN { $$.obj = PUSH(set_func(SQLVTSCSetFuncSpec::MIN, POP(SQLVTSCValueExpr, $3))); }
  | SUM LPAREN value_expression RPAREN { $$.obj = PUSH(set_func(SQLVTSCSetFuncSpec::SUM, POP(SQLVTSCValueExpr, $3))); }
  ;

date_function
  : DATE_TO_NUM LPAREN INTLIT COMMA INTLIT COMMA INTLIT RPAREN { $$.obj = PUSH(date_to_num(ps, $3.text, $5.text, $7.text)); }
  | DATE_NUM LPAREN RPAREN { $$.obj = PUSH(implicit_date(ps, 0)); }
  | CURRENT_DATE { $$.obj = PUSH(implicit_date(ps, 0)); }
  | CURRENT_TIMESTAMP { $$.obj = PUSH(implicit_date(ps, 1)); }
  ;

parameter
  : QMARK { $$.obj = PUSH(parameter_ref(ps, nullptr)); }
  | HOSTVAR { $$.obj = PUSH(parameter_ref(ps, $1.text)); }
  ;

column_reference
  : QUALIDENT { $$.obj = PUSH(qualified_ident(ps, $1.text)); }
  | simple_name { $$.obj = PUSH(std::make_unique<SQLVTSCIdentifier>(POP(SQLVTName, $1))); }
  | simple_name PERIOD QUALIDENT { auto q = POP(SQLVTName, $1);
      $$.obj = PUSH(std::make_unique<SQLVTSCIdentifier>(std::move(q), name_part(ps, $3.text))); }
  | simple_name PERIOD simple_name { auto c = POP(SQLVTName, $3); auto q = POP(SQLVTName, $1);
      $$.obj = PUSH(std::make_unique<SQLVTSCIdentifier>(std::move(q), std::move(c))); }
  ;

company_column_reference
  : COMPNR { $$.obj = PUSH(std::make_unique<SQLVTSCIdentifier>(name_part(ps, $1.text))); }
  | QCOMPNR { $$.obj = PUSH(std::make_unique<SQLVTSCIdentifier>(name_part(ps, sql_unquote($1.text)))); }
  | QUALCOMPNR { $$.obj = PUSH(qualified_ident(ps, $1.text)); }
  | simple_name PERIOD COMPNR { auto q = POP(SQLVTName, $1);
      $$.obj = PUSH(std::make_unique<SQLVTSCIdentifier>(std::move(q), name_part(ps, $3.text))); }
  | simple_name PERIOD QCOMPNR { auto q = POP(SQLVTName, $1);
      $$.obj = PUSH(std::make_unique<SQLVTSCIdentifier>(std::move(q), name_part(ps, sql_unquote($3.text)))); }
  ;

string_value
  : STRINGLIT { $$.obj = PUSH(string_const(ps, sql_unquote($1.text))); }
  | CSTRING { $$.obj = PUSH(string_const(ps, sql_c_string($1.text))); }
  ;
raw_literal : RAWLIT { $$.obj = PUSH(raw_const(ps, $1.text)); } ;
empty_value : EMPTY { auto c = std::make_unique<SQLVTSCIntegerConst>(0); c->line = ps.Line(); $$.obj = PUSH(std::move(c)); } ;
date_literal : DATE STRINGLIT { $$.obj = PUSH(date_literal(ps, $2.text)); } ;
timestamp_literal : TIMESTAMP STRINGLIT { $$.obj = PUSH(timestamp_literal(ps, $2.text)); } ;
integer_literal : INTLIT { $$.obj = PUSH(integer_const(ps, $1.text)); } ;
signed_integer
  : integer_literal
  | MINUS integer_literal { $$.obj = negate_integer(ps, $2); }
  ;
signed_numeric
  : NUMLIT { $$.obj = PUSH(real_const(ps, $1.text, false)); }
  | MINUS NUMLIT { $$.obj = PUSH(real_const(ps, $2.text, true)); }
  ;
interval_literal
  : INTERVAL opt_minus STRINGLIT DAY { $$.obj = PUSH(interval_const(ps, $3.text, $2.code, false)); }
  | INTERVAL opt_minus STRINGLIT SECOND { $$.obj = PUSH(interval_const(ps, $3.text, $2.code, true)); }
  ;
opt_minus : %empty { $$.code = 0; } | MINUS { $$.code = 1; } ;

cast_type
  : CHAR { $$.type = {2, 1, 1}; }
  | CHAR LPAREN integer_literal RPAREN { $$.type = {2, cast_length(ps, POP(SQLVTSCIntegerConst, $3)), 1}; }
  | VARCHAR LPAREN integer_literal RPAREN { $$.type = {2, cast_length(ps, POP(SQLVTSCIntegerConst, $3)), 0}; }
  | STRING { $$.type = {2, 0, 0}; }
  | INTEGER { $$.type = {1, 0, 0}; }
  | REAL { $$.type = {4, 0, 0}; }
  | DATE { $$.type = {8, 0, 0}; }
  | TIMESTAMP { $$.type = {16, 0, 0}; }
  | RAW { $$.type = {256, 0, 0}; }
  ;

%%
