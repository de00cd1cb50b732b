/* The grammar of the older query processor: SELECT with subqueries, UPDATE and DELETE. Every
   reduction builds or links records of the query model; the checks of name resolution and the
   clause rules run as the text is read. */
%{
#include <cstdlib>
#include <cstring>
#include <string>

#include "queryproc/qp_parse.h"

#define YYINITDEPTH 200
#define YYMAXDEPTH 10000

static int yylex();
static void yyerror(const char *) { qp_syntax_error(); }

#define Q (qp_ps.query)
#define NEG (qp_ps.negation)

static QpExpr *new_expr(int op, QpOperand *left, QpOperand *right) {
  auto *e = qp_new<QpExpr>(qp_pool());
  if (!e) return nullptr;
  e->op = op;
  e->left = left;
  e->right = right;
  return e;
}
static int negate_if(int op, int written_not) { return (written_not != 0) != NEG ? qp_complement(op) : op; }
static QpNode *where_head(QpNode *cond) {
  if (cond && (cond->flags & QPN_OR)) return qp_wrap_node(cond, false);
  return cond;
}
static int32_t day_of(const char *y, const char *m, const char *d, bool *ok) {
  int32_t n = 0;
  int32_t yy = 0, mm = 0, dd = 0;
  *ok = qp_int_value(y, &yy) && qp_int_value(m, &mm) && qp_int_value(d, &dd) && qp_day_number(yy, mm, dd, &n);
  return n;
}
QpOperand *qp_date_string(const char *text);
QpOperand *qp_timestamp_string(const char *text);
void qp_hint_index(const char *table, int direction);
void qp_hint_simple(int which, QpToken *value);
void qp_hint_number(const char *text);
QpOperand *qp_subquery_begin();
QpOperand *qp_subquery_end(QpOperand *operand);
QpOperand *qp_selector(QpOperand *first, QpOperand *second, QpOperand *tail);
QpOperand *qp_tuple(QpOperandList *list);
QpOperandList *qp_operand_cons(QpOperand *operand, QpOperandList *rest);
QpOperand *qp_alike_pattern(QpOperand *left, const char *pattern, const char *escape);
QpOperand *qp_like_pattern(const char *pattern);
QpOperand *qp_range(QpOperand *low, QpOperand *high);
void qp_exists_subquery(QpOperand *subquery);
void qp_set_rows(QpOperand *rows);
void qp_ref_begin(int direction, QpOperand *operand, const char *target, const char *from);
void qp_ref_path(const char *name);
%}

%define parse.lac full

%union {
  QpToken *tok;
  QpOperand *opd;
  QpExpr *expr;
  QpNode *node;
  QpSelPart *sel;
  QpOperandList *list;
  QpGroupItem *group;
  QpOrderItem *order;
  int num;
}

%token <tok> RBRACE 259 LBRACE 260 RPAREN 261 LPAREN 262 OR 263 AND 264 NOT 265 AMP 266 MINUS 267
%token <tok> PLUS 268 BSLASH 269 SLASH 270 STAR 271 SELECT 273 UPDATE 274 DELETE 275 FROM 276
%token <tok> WHERE 277 GROUP 278 BY 279 HAVING 280 ORDER 281 ASC 282 DESC 283 EQ 284 NE 285
%token <tok> BETWEEN 286 INRANGE 287 ALIKE 288 ESCAPE 289 LIKE 290 IN 291 EXISTS 292 GT 293 XGT 294
%token <tok> GE 295 XGE 296 LT 297 XLT 298 LE 299 XLE 300 REFERRED 301 REFERS 302 TO 303 PATH 304
%token <tok> UNREF 305 SKIP 306 CLEAR 307 SETUNREF 308 CLEARUNREF 309 DATE_NUM 310 DATE_TO_NUM 311
%token <tok> DATE 312 EMPTY 313 HOSTVAR 314 IDENT 315 STRING 316 DECIMAL 317 INTEGER 318 STARWORD 319
%token <tok> TIMESTAMP 320 CURRENT_DATE 321 CURRENT_TIMESTAMP 322 COUNT 323 MAX 324 MIN 325 AVG 326
%token <tok> SUM 327 FOR 328 USING 329 LBRACKET 330 RBRACKET 331 COMMA 332 SEMI 333 AS 334
%token <tok> PREPARED 335 SET 336 WITH 337 ROWS 338 RETRY 339 REPEAT 340 LAST 341 ROW 342
%token <tok> END_OF_LINE 343 HINT 344 USE 345 INDEX 346 ON 347 ARRAY 348 FETCHING 349 ALL 350
%token <tok> FIRST 351 BUFFER 352 SIZE 353 ORDERED 354 NO 355 HINTS 356

%left OR
%left AND
%precedence NOT
%left PLUS MINUS AMP
%left STAR SLASH BSLASH

%type <tok> name count_arg list_value
%type <num> for_update aggregate_name comparison_op not_opt range_op direction repeat_clause prepared_opt
%type <num> unref_clause unref_mode index_direction sign
%type <sel> select_expr
%type <node> condition where_cond
%type <expr> predicate comparison in_predicate exists_predicate alike_predicate like_predicate range_predicate
%type <opd> expression operand integer_literal decimal_literal string column_operand aggregate_operand tuple
%type <opd> host_variable date_function date_call timestamp_literal empty_literal set_value comparison_rhs
%type <opd> in_values subquery reference_operand selector selector_tail
%type <list> tuple_elements
%type <group> group_list
%type <order> order_list order_item
%type <node> reference_predicate

%%

statement
  : { Q->flags |= QPQ_SELECT; } select_statement
  | { Q->flags |= QPQ_DELETE; } delete_statement
  | { Q->flags |= QPQ_UPDATE; } update_statement
  ;

select_statement
  : select_head from_clause { complete_select1(Q); } where_clause group_clause order_clause
    { qp_add_count_sel(Q); } as_set_clause hint_clause
  ;

select_head
  : SELECT for_update { if ($2) Q->flags |= QPQ_FOR_UPDATE; } select_list
  ;

select_list
  : select_item
  | select_list COMMA select_item
  ;

select_item
  : select_expr { if ($1) qp_append_sel_part($1, nullptr); }
  | select_expr HOSTVAR {
      if ($1) qp_append_sel_part($1, $2->text + 1);
      qp_note_host_var(1, $2->text + 1);
    }
  ;

select_expr
  : name { $$ = qp_new_sel_part(QPS_WRITTEN | QPS_COLUMN, $1->text); }
  | STAR { $$ = qp_new_sel_part(QPS_WRITTEN | QPS_STAR, nullptr); }
  | STARWORD {
      size_t n = std::strlen($1->text);
      char *table = qp_strdup(qp_pool(), $1->text);
      if (table && n >= 2) table[n - 2] = 0;
      $$ = table ? qp_new_sel_part(QPS_WRITTEN | QPS_TSTAR, table) : nullptr;
    }
  | aggregate_name LPAREN name RPAREN {
      $$ = qp_new_sel_part(QPS_WRITTEN | QPS_COLUMN | uint32_t($1), $3->text);
      Q->flags |= QPQ_GROUPED;
    }
  | COUNT LPAREN count_arg RPAREN {
      $$ = qp_new_sel_part(QPS_WRITTEN | QPS_COLUMN | QPA_COUNT, $3 ? $3->text : nullptr);
      Q->flags |= QPQ_GROUPED;
    }
  ;

count_arg
  : name { $$ = $1; }
  | STARWORD { $$ = $1; }
  | STAR { $$ = nullptr; }
  ;

aggregate_name
  : MIN { $$ = QPA_MIN; }
  | MAX { $$ = QPA_MAX; }
  | AVG { $$ = QPA_AVG; }
  | SUM { $$ = QPA_SUM; }
  ;

from_clause
  : FROM table_list
  | %empty
  ;

table_list
  : table_ref
  | table_list COMMA table_ref
  ;

table_ref
  : name for_update using_clause { qp_find_table(Q, $1->text, $1->text, 7 | ($2 ? 8 : 0)); }
  | name name for_update using_clause { qp_find_table(Q, $1->text, $2->text, 7 | ($3 ? 8 : 0)); }
  ;

using_clause
  : USING HOSTVAR
  | %empty
  ;

for_update
  : FOR UPDATE { $$ = 1; }
  | %empty { $$ = 0; }
  ;

update_statement
  : UPDATE table_ref SET assignment_list where_clause
  ;

assignment_list
  : assignment
  | assignment COMMA assignment_list
  ;

assignment
  : name EQ set_value { qp_add_set_item($1->text, $3); }
  ;

set_value
  : integer_literal | decimal_literal | string | date_function | date_call | timestamp_literal
  | host_variable
  ;

delete_statement
  : DELETE FROM table_ref where_clause
  ;

where_clause
  : WHERE where_cond { Q->where = where_head($2); }
  | %empty
  ;

where_cond
  : { qp_current()->clause = 1; } condition { $$ = $2; }
  ;

condition
  : NOT { NEG = !NEG; } condition %prec NOT { NEG = !NEG; $$ = qp_single_flag($3); }
  | LPAREN condition RPAREN { $$ = qp_single_flag($2); }
  | condition OR condition { $$ = qp_merge_conditions($1, $3, NEG ? 1 : 2); }
  | condition AND condition { $$ = qp_merge_conditions($1, $3, NEG ? 2 : 1); }
  | predicate { $$ = $1 ? qp_leaf_of($1) : nullptr; }
  | reference_predicate { $$ = $1; }
  ;

predicate
  : comparison | in_predicate | exists_predicate | alike_predicate | like_predicate | range_predicate
  ;

comparison
  : expression comparison_op comparison_rhs {
      QpExpr *e = new_expr($2, $1, $3);
      $$ = nullptr;
      if (e && $1 && $3) {
        bool ok = qp_check_operand($1) && qp_check_operator($2) && qp_check_operand($3);
        if (ok && qp_finish_comparison(e, true) == 0) $$ = e;
      }
    }
  ;

comparison_op
  : EQ { $$ = negate_if(QP_EQ, 0); }
  | NE { $$ = negate_if(QP_NE, 0); }
  | GT { $$ = negate_if(QP_GT, 0); }
  | GE { $$ = negate_if(QP_GE, 0); }
  | LT { $$ = negate_if(QP_LT, 0); }
  | LE { $$ = negate_if(QP_LE, 0); }
  | XGE { $$ = negate_if(QP_XGE, 0); }
  | XGT { $$ = negate_if(QP_XGT, 0); }
  | XLE { $$ = negate_if(QP_XLE, 0); }
  | XLT { $$ = negate_if(QP_XLT, 0); }
  ;

comparison_rhs
  : expression
  | LPAREN subquery RPAREN { $$ = $2; }
  ;

in_predicate
  : expression not_opt IN LPAREN {
      qp_ps.in_expr = new_expr(negate_if(QP_IN, $2), $1, nullptr);
    } in_values RPAREN {
      QpExpr *e = qp_ps.in_expr;
      qp_ps.in_expr = nullptr;
      $$ = nullptr;
      if (e && $1 && $6) {
        e->right = $6;
        if ($6->kind == QpcSubquery) {
          if (qp_check_subquery_op(e) == 0 && qp_check_compnr_spec(e) >= 0) $$ = e;
        } else if (qp_check_compnr_spec(e) >= 0) {
          $$ = e;
        }
      }
    }
  ;

in_values
  : value_list { $$ = qp_ps.in_expr ? qp_ps.in_expr->right : nullptr; }
  | subquery { $$ = $1; }
  ;

value_list
  : list_value { qp_add_set_element($1); }
  | value_list COMMA list_value { qp_add_set_element($3); }
  ;

list_value
  : INTEGER | DECIMAL | STRING | IDENT
  ;

exists_predicate
  : EXISTS LPAREN subquery RPAREN {
      $$ = $3 ? new_expr(NEG ? QP_NOT_EXISTS : QP_EXISTS, nullptr, $3) : nullptr;
      if ($$) qp_exists_subquery($3);
    }
  ;

alike_predicate
  : expression not_opt ALIKE STRING {
      QpOperand *p = qp_alike_pattern($1, $4->text, nullptr);
      $$ = p && $1 ? new_expr(negate_if(QP_ALIKE, $2), $1, p) : nullptr;
    }
  | expression not_opt ALIKE STRING ESCAPE STRING {
      QpOperand *p = qp_alike_pattern($1, $4->text, $6->text);
      $$ = p && $1 ? new_expr(negate_if(QP_ALIKE, $2), $1, p) : nullptr;
    }
  ;

like_predicate
  : expression not_opt LIKE STRING {
      $$ = nullptr;
      if (Q->flags & (QPQ_UPDATE | QPQ_DELETE)) {
        qp_error("Operator LIKE not supported in UPDATE/DELETE statements.");
      } else if ($1) {
        QpOperand *p = qp_like_pattern($4->text);
        if (p) $$ = new_expr(negate_if(QP_LIKE, $2), $1, p);
      }
    }
  ;

range_predicate
  : expression range_op expression AND expression {
      $$ = nullptr;
      QpOperand *r = $1 && $3 && $5 ? qp_range($3, $5) : nullptr;
      int op = $2;
      if (r && (op == QP_INRANGE || op == QP_NOT_INRANGE) && $3->kind != QpcCombined && $3->kind != QpcCombCol)
        op = op == QP_INRANGE ? QP_BETWEEN : QP_NOT_BETWEEN;
      QpExpr *e = r ? new_expr(op, $1, r) : nullptr;
      if (e && qp_finish_comparison(e, false) == 0) $$ = e;
    }
  ;

range_op
  : not_opt BETWEEN { $$ = negate_if(QP_BETWEEN, $1); }
  | not_opt INRANGE { $$ = negate_if(QP_INRANGE, $1); }
  ;

not_opt
  : NOT { $$ = 1; }
  | %empty { $$ = 0; }
  ;

reference_predicate
  : reference_head path_clause unref_clause { qp_ps.ref_unref = $3; $$ = qp_reference_predicate(); }
  ;

reference_head
  : reference_operand from_table REFERS TO name { qp_ref_begin(1, $1, $5->text, nullptr); }
  | name REFERRED BY reference_operand { qp_ref_begin(2, $4, $1->text, nullptr); }
  ;

reference_operand
  : integer_literal | decimal_literal | string | tuple | host_variable | date_function | date_call
  | timestamp_literal | empty_literal
  | name {
      QpTable *t = qp_find_table(Q, $1->text, $1->text, 1);
      if (t) {
        $$ = qp_new_operand(QpcRefTable);
        if ($$) $$->value.ptr = t;
      } else {
        $$ = qp_resolve_name($1->text);
      }
    }
  ;

from_table
  : FROM name { qp_ps.ref_from = $2->text; }
  | %empty { qp_ps.ref_from = nullptr; }
  ;

path_clause
  : PATH path_list
  | %empty
  ;

path_list
  : name { qp_ref_path($1->text); }
  | path_list COMMA name { qp_ref_path($3->text); }
  ;

unref_clause
  : UNREF unref_mode { $$ = $2; }
  | %empty { $$ = 0; }
  ;

unref_mode
  : SKIP { $$ = QP_REF_SKIP; }
  | CLEAR { $$ = QP_REF_CLEAR; }
  | SETUNREF { $$ = QP_REF_SETUNREF; }
  | CLEARUNREF { $$ = QP_REF_CLRUNREF; }
  ;

expression
  : LPAREN expression RPAREN { $$ = $2; }
  | expression PLUS expression { $$ = $1 && $3 ? make_sub_expr(QP_ADD, $1, $3) : nullptr; }
  | expression MINUS expression { $$ = $1 && $3 ? make_sub_expr(QP_SUB, $1, $3) : nullptr; }
  | expression STAR expression { $$ = $1 && $3 ? make_sub_expr(QP_MUL, $1, $3) : nullptr; }
  | expression SLASH expression { $$ = $1 && $3 ? make_sub_expr(QP_DIV, $1, $3) : nullptr; }
  | expression BSLASH expression { $$ = $1 && $3 ? make_sub_expr(QP_REM, $1, $3) : nullptr; }
  | expression AMP expression { $$ = $1 && $3 ? make_sub_expr(QP_CONCAT, $1, $3) : nullptr; }
  | operand { $$ = $1; }
  | operand selector {
      $$ = nullptr;
      if ($1 && $2) {
        auto *s = static_cast<QpSubexprRec *>($2->value.ptr);
        s->left = $1;
        s->op = QP_SELECT_ELT;
        s->type_class = qp_check_subscript(s, $1);
        $$ = $2;
      }
    }
  ;

operand
  : integer_literal | decimal_literal | string | column_operand | aggregate_operand | tuple
  | host_variable | date_function | date_call | timestamp_literal
  | CURRENT_DATE { $$ = qp_pseudo_var_operand(false); }
  | CURRENT_TIMESTAMP { $$ = qp_pseudo_var_operand(true); }
  | empty_literal
  ;

integer_literal
  : sign INTEGER {
      std::string text = std::string($1 ? "-" : "") + $2->text;
      int32_t v = 0;
      $$ = nullptr;
      if (!qp_int_value(text.c_str(), &v)) qp_error("Integer constant %s out of range", text.c_str());
      else $$ = qp_long_operand(v);
    }
  ;

decimal_literal
  : sign DECIMAL {
      double v = std::strtod($2->text, nullptr);
      $$ = qp_double_operand($1 ? -v : v);
    }
  ;

sign
  : MINUS { $$ = 1; }
  | %empty { $$ = 0; }
  ;

string
  : STRING { $$ = qp_string_operand($1->text); }
  ;

column_operand
  : name { $$ = qp_resolve_name($1->text); }
  ;

aggregate_operand
  : aggregate_name LPAREN name RPAREN { $$ = qp_having_operand($3->text, $1); }
  | COUNT LPAREN count_arg RPAREN { $$ = qp_having_operand($3 ? $3->text : nullptr, QPA_COUNT); }
  ;

tuple
  : LBRACE tuple_elements RBRACE { $$ = qp_tuple($2); }
  | LBRACE RBRACE { $$ = qp_tuple(nullptr); }
  ;

tuple_elements
  : expression COMMA tuple_elements { $$ = qp_operand_cons($1, $3); }
  | expression { $$ = qp_operand_cons($1, nullptr); }
  ;

host_variable
  : HOSTVAR { $$ = qp_host_var_operand($1->text + 1); qp_note_host_var(2, $1->text + 1); }
  ;

empty_literal
  : EMPTY { $$ = qp_long_operand(0); }
  ;

date_function
  : DATE_NUM LPAREN RPAREN { $$ = qp_long_operand(qp_today()); }
  | DATE_TO_NUM LPAREN INTEGER COMMA INTEGER COMMA INTEGER RPAREN {
      bool ok;
      int32_t n = day_of($3->text, $5->text, $7->text, &ok);
      $$ = nullptr;
      if (!ok) qp_error("Illegal date format (%s, %s, %s)", $3->text, $5->text, $7->text);
      else $$ = qp_long_operand(n);
    }
  | DATE STRING { $$ = qp_date_string($2->text); }
  ;

date_call
  : DATE LPAREN INTEGER COMMA INTEGER COMMA INTEGER RPAREN {
      bool ok;
      int32_t n = day_of($3->text, $5->text, $7->text, &ok);
      $$ = nullptr;
      if (!ok) qp_error("Illegal date format (Y:%s, M:%s, D:%s)", $3->text, $5->text, $7->text);
      else $$ = qp_long_operand(n);
    }
  | DATE LPAREN RPAREN { $$ = qp_long_operand(qp_today()); }
  ;

timestamp_literal
  : TIMESTAMP STRING { $$ = qp_timestamp_string($2->text); }
  ;

selector
  : LPAREN expression selector_tail RPAREN { $$ = qp_selector($2, nullptr, $3); }
  | LPAREN expression COMMA expression selector_tail RPAREN { $$ = qp_selector($2, $4, $5); }
  ;

selector_tail
  : SEMI expression { $$ = $2; }
  | %empty { $$ = nullptr; }
  ;

subquery
  : SELECT { $<opd>$ = qp_subquery_begin(); } select_expr {
      if ($3) qp_append_sel_part($3, nullptr);
    } from_clause { complete_select1(Q); } where_clause hint_clause { $$ = qp_subquery_end($<opd>2); }
  ;

group_clause
  : GROUP BY group_list {
      Q->flags |= QPQ_GROUPED;
      Q->group_by = $3;
      qp_check_group();
    } having_clause
  | %empty { if (Q->flags & QPQ_GROUPED) qp_check_group(); }
  ;

group_list
  : name { $$ = qp_group_item($1->text); }
  | group_list COMMA name {
      $$ = $1;
      QpGroupItem *g = qp_group_item($3->text);
      if (!$$) $$ = g;
      else if (g) { QpGroupItem *p = $$; while (p->next) p = p->next; p->next = g; }
    }
  ;

having_clause
  : HAVING { qp_current()->clause = 2; } condition { Q->having = where_head($3); }
  | %empty
  ;

order_clause
  : ORDER BY order_list { Q->flags |= QPQ_ORDERED; Q->order_by = $3; } retry_clause
  | %empty
  ;

order_list
  : order_item { $$ = $1; }
  | order_item COMMA order_list { $$ = $1 ? $1 : $3; if ($1) { QpOrderItem *p = $1; while (p->next) p = p->next; p->next = $3; } }
  ;

order_item
  : IDENT direction { $$ = qp_order_item(Q, $1->text, $2); }
  | INTEGER direction { $$ = qp_order_item(Q, $1->text, $2); }
  ;

direction
  : ASC { $$ = 0; }
  | DESC { $$ = 1; }
  | %empty { $$ = 0; }
  ;

retry_clause
  : WITH RETRY repeat_clause { if (Q->order_by) qp_gen_retry_cond(Q, $3); }
  | %empty
  ;

repeat_clause
  : REPEAT LAST ROW { $$ = 1; }
  | %empty { $$ = 0; }
  ;

as_set_clause
  : AS prepared_opt SET rows_clause { if ($2) Q->flags |= QPQ_PREPARED; }
  | %empty
  ;

prepared_opt
  : PREPARED { $$ = 1; }
  | %empty { $$ = 0; }
  ;

rows_clause
  : WITH integer_literal ROWS { qp_set_rows($2); }
  | WITH host_variable ROWS { qp_set_rows($2); }
  | %empty
  ;

name
  : IDENT { $$ = $1; }
  ;

hint_clause
  : HINT {
      Q->hints = qp_hints_new(qp_pool());
      qp_hints_set_current(Q->hints);
    } hint_list
  | %empty
  ;

hint_list
  : hint
  | hint AND hint_list
  ;

hint
  : USE INDEX { qp_hints_clear_numbers(); } index_numbers ON name index_direction { qp_hint_index($6->text, $7); }
  | FIRST ROWS { qp_hint_simple(1, nullptr); }
  | ALL ROWS { qp_hint_simple(2, nullptr); }
  | ARRAY FETCHING { qp_hint_simple(3, nullptr); }
  | NO ARRAY FETCHING { qp_hint_simple(4, nullptr); }
  | ARRAY SIZE INTEGER { qp_hint_simple(5, $3); }
  | BUFFER INTEGER ROWS { qp_hint_simple(6, $2); }
  | STRING { qp_hint_simple(7, $1); }
  | ORDERED { qp_hint_simple(8, nullptr); }
  | NO HINTS { qp_hint_simple(9, nullptr); }
  ;

index_numbers
  : INTEGER { qp_hint_number($1->text); }
  | index_numbers COMMA INTEGER { qp_hint_number($3->text); }
  ;

index_direction
  : DESC { $$ = 2; }
  | ASC { $$ = 1; }
  | %empty { $$ = 0; }
  ;

%%

static int yylex() {
  int id = qp_scan_token();
  yylval.tok = qp_scan_current();
  return id;
}

int qp_run_grammar() { return yyparse(); }
