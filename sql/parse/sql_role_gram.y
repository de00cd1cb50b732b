/* The grammar of role-restriction conditions. Its actions build the validated tree directly: each
   takes its operands from the head of the parse context's lists and inserts its product there
   (conditions in one list, value expressions in the other). */
%code requires {
#include "sql/parse/sql_role_condition.h"
#define ROLE_CONDITION_YYSTYPE RoleConditionYYValue
#define ROLE_CONDITION_YYSTYPE_IS_DECLARED 1
#define ROLE_CONDITION_YYSTYPE_IS_TRIVIAL 1
}

%code {
int role_condition_yylex(RoleConditionYYValue *value, SQLRoleConditionParseState &ps);
void *role_condition_stack_alloc(SQLRoleConditionParseState &ps, size_t size);
void role_condition_stack_free(SQLRoleConditionParseState &ps, void *block);
void role_junction(SQLRoleConditionParseState &ps, bool is_or);
void role_comparison(SQLRoleConditionParseState &ps, int32_t oper);
void role_operator(SQLRoleConditionParseState &ps, int32_t token);
void role_column(SQLRoleConditionParseState &ps, const char *name);
void role_integer(SQLRoleConditionParseState &ps, const char *digits, bool negate);
void role_real(SQLRoleConditionParseState &ps, const char *text, bool negate);
void role_string(SQLRoleConditionParseState &ps, const char *quoted);
void role_done(SQLRoleConditionParseState &ps);
#define YYINITDEPTH 200
#define YYMAXDEPTH 10000
#define YYMALLOC(n) role_condition_stack_alloc(ps, n)
#define YYFREE(p) role_condition_stack_free(ps, p)
}

%define api.pure full
%define api.prefix {role_condition_yy}
%define api.token.prefix {ROLEG_}
%define parse.error simple
%parse-param {SQLRoleConditionParseState &ps}
%lex-param {SQLRoleConditionParseState &ps}
%expect 0

%token AND 258 OR 259 AMP 260 STAR 261 BACKSLASH 262 EQ 263 GT 264 GE 265 IDENTIFIER 266 LPAREN 267
%token LT 268 LE 269 MINUS 270 NE 271 PLUS 272 RPAREN 273 SOLIDUS 274 STRING_LITERAL 275
%token INTEGER_LITERAL 276 REAL_LITERAL 277

%left OR
%left AND
%left PLUS MINUS AMP
%left STAR SOLIDUS BACKSLASH

%%

whole_text : role_condition { role_done(ps); } ;

role_condition
  : role_condition AND role_condition { role_junction(ps, false); }
  | role_condition OR role_condition { role_junction(ps, true); }
  | LPAREN role_condition RPAREN
  | role_comparison
  ;

role_comparison
  : role_expression role_comparison_operator role_expression { role_comparison(ps, $2.code); }
  ;

role_comparison_operator
  : EQ { $$.code = 0; } | NE { $$.code = 1; } | LT { $$.code = 2; } | GT { $$.code = 3; }
  | LE { $$.code = 4; } | GE { $$.code = 5; }
  ;

role_expression
  : role_expression PLUS role_expression { role_operator(ps, ROLEG_PLUS); }
  | role_expression MINUS role_expression { role_operator(ps, ROLEG_MINUS); }
  | role_expression STAR role_expression { role_operator(ps, ROLEG_STAR); }
  | role_expression SOLIDUS role_expression { role_operator(ps, ROLEG_SOLIDUS); }
  | role_expression BACKSLASH role_expression { role_operator(ps, ROLEG_BACKSLASH); }
  | role_expression AMP role_expression { role_operator(ps, ROLEG_AMP); }
  | LPAREN role_expression RPAREN
  | IDENTIFIER { role_column(ps, $1.text); }
  | role_sign INTEGER_LITERAL { role_integer(ps, $2.text, $1.code != 0); }
  | role_sign REAL_LITERAL { role_real(ps, $2.text, $1.code != 0); }
  | STRING_LITERAL { role_string(ps, $1.text); }
  ;

role_sign : %empty { $$.code = 0; } | MINUS { $$.code = 1; } ;

%%
