// Conditions of the driver's roles: the text made safe for the expression language (names get a
// suffix so that no column is read as a word of the language), its compilation into the role
// memory, the condition tree over the compiled tokens, and the evaluation for a row, each column
// name bound to the row's value through the table definition.
#include <strings.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>

#include "base/al_expr.h"
#include "base/al_log.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_keys.h"
#include "driver/dbs_role.h"
#include "driver/dbs_role_int.h"
#include "driver/dbs_server.h"

namespace {
const char kSource[] = "dbs_role_cond";

constexpr char kSuffix[] = "$_";
constexpr size_t kSuffixLength = 2;

// ---- The compiled text --------------------------------------------------------------------
// The classes follow the expression language's scanner, so that every name it will see carries
// the suffix and nothing else does.

bool digit(unsigned char c) { return c >= '0' && c <= '9'; }
bool name_start(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == 0x9B ||
         (c >= 0xC0 && c != 0xD7 && c != 0xF7);
}
bool name_part(unsigned char c) { return name_start(c) || digit(c) || c == '.' || c == '$'; }

// Bytes of the character at p: a 4-byte character begins with 155; it never runs past the end.
size_t char_length(const unsigned char *p) {
  if (p[0] != 0x9B) return 1;
  size_t n = 1;
  while (n < 4 && p[n]) n++;
  return n;
}

// The end of a number at i (digits, then a point and digits with an optional exponent).
size_t number_end(const unsigned char *p, size_t i) {
  size_t j = i;
  while (digit(p[j])) j++;
  if (p[j] != '.' || !digit(p[j + 1])) return j;
  for (j++; digit(p[j]);) j++;
  if (p[j] == 'e' || p[j] == 'E') {
    size_t k = j + 1;
    if (p[k] == '+' || p[k] == '-') k++;
    if (digit(p[k])) {
      while (digit(p[k])) k++;
      j = k;
    }
  }
  return j;
}

// The end of the string literal whose quote is at i (behind its closing quote, or the text's end).
size_t string_end(const unsigned char *p, size_t i) {
  for (i++; p[i];) {
    if (p[i] == '"') {
      if (p[i + 1] != '"') return i + 1;
      i += 2;
    } else {
      i += char_length(p + i);
    }
  }
  return i;
}

// ---- Trees --------------------------------------------------------------------------------

// The precedence class of an operator token (0 binds least), -1 for other tokens.
int operator_class(int32_t code) {
  if (code == YYT_OR) return 0;
  if (code == YYT_AND) return 1;
  if (code >= YYT_GT && code <= YYT_EQ) return 2;
  if (code == YYT_MINUS || code == YYT_PLUS) return 3;
  if (code == YYT_CONCAT) return 4;
  if (code >= YYT_MOD && code <= YYT_TIMES) return 5;
  return -1;
}

// The parentheses a condition may nest (well within the 200 states of the expression language's
// parser) and the depth of a tree the builder takes (a chain of one operator nests one level per
// operator).
constexpr int kMaxParentheses = 100;
constexpr int kMaxTreeDepth = 1000;

// Whether the parentheses of the tokens pair up within the nesting evaluation allows.
bool balanced(const YyToken *t, int n) {
  int depth = 0;
  for (int i = 0; i < n; i++) {
    if (t[i].code == YYT_LPAREN && ++depth > kMaxParentheses) return false;
    if (t[i].code == YYT_RPAREN && --depth < 0) return false;
  }
  return depth == 0;
}

// The range without the parentheses that enclose all of it.
void strip_parentheses(const YyToken *t, int *b, int *e) {
  while (*e - *b >= 2 && t[*b].code == YYT_LPAREN) {
    int depth = 0, close = -1;
    for (int i = *b; i < *e && close < 0; i++) {
      if (t[i].code == YYT_LPAREN) depth++;
      else if (t[i].code == YYT_RPAREN && --depth == 0) close = i;
    }
    if (close != *e - 1) return;
    ++*b, --*e;
  }
}

int build_range(const YyToken *t, int b, int e, int depth, dbs_cond_node **out);

// A side of an operator: one literal or name, or a range that makes a tree of its own.
int build_side(const YyToken *t, int b, int e, int depth, int which, dbs_cond_operand *side) {
  strip_parentheses(t, &b, &e);
  auto invalid = [&](int32_t code) {
    Log_mesg(kSource, __LINE__, "handle_operands", 0, which == 0 ? "Invalid token1 [%d]" : "Invalid token3 [%d]",
             int(code));
    dbs_errno = DBS_E_ROLE_FILE;
    return -1;
  };
  if (b >= e) return invalid(YYT_END);
  if (e - b == 2 && (t[b].code == YYT_MINUS || t[b].code == YYT_PLUS)) {  // a signed number
    bool minus = t[b].code == YYT_MINUS;
    if (t[b + 1].code == YYT_INTEGER) {
      side->kind = DBS_OPD_LONG, side->lval = minus ? -t[b + 1].value.lval : t[b + 1].value.lval;
      return 0;
    }
    if (t[b + 1].code == YYT_REAL) {
      side->kind = DBS_OPD_DOUBLE, side->dval = minus ? -t[b + 1].value.dval : t[b + 1].value.dval;
      return 0;
    }
  }
  if (e - b == 1) {
    const YyToken &k = t[b];
    switch (k.code) {
      case YYT_STRING: side->kind = DBS_OPD_STRING, side->text = k.value.text; return 0;
      case YYT_NAME: side->kind = DBS_OPD_COLUMN, side->text = k.value.text; return 0;
      case YYT_INTEGER: side->kind = DBS_OPD_LONG, side->lval = k.value.lval; return 0;
      case YYT_REAL: side->kind = DBS_OPD_DOUBLE, side->dval = k.value.dval; return 0;
      default: return invalid(k.code);
    }
  }
  if (build_range(t, b, e, depth, &side->node) != 0) return -1;
  if (!side->node) return invalid(t[b].code);  // no operator the tree can hold
  side->kind = DBS_OPD_NODE;
  return 0;
}

// Whether the sign at i begins an operand (the range's first token, or behind an operator or an
// opening parenthesis) instead of joining two.
bool sign_of_operand(const YyToken *t, int b, int i) {
  if (t[i].code != YYT_MINUS && t[i].code != YYT_PLUS) return false;
  return i == b || operator_class(t[i - 1].code) >= 0 || t[i - 1].code == YYT_LPAREN;
}

// The tree of a range of balanced tokens: *out null when the range holds no operator. Operators of
// one class group from the left, so the range splits at the last of the loosest class.
int build_range(const YyToken *t, int b, int e, int depth, dbs_cond_node **out) {
  *out = nullptr;
  if (depth > kMaxTreeDepth) return -1;
  strip_parentheses(t, &b, &e);
  int at = -1, loosest = INT_MAX, level = 0;
  for (int i = b; i < e; i++) {
    int32_t code = t[i].code;
    if (code == YYT_LPAREN) level++;
    else if (code == YYT_RPAREN) level--;
    else if (int c = operator_class(code); level == 0 && c >= 0 && c <= loosest && !sign_of_operand(t, b, i))
      loosest = c, at = i;
  }
  if (at < 0) return 0;
  auto *node = static_cast<dbs_cond_node *>(dbs_role_alloc(sizeof(dbs_cond_node)));
  if (!node) {
    dbs_errno = DBS_E_MEMORY;
    return -1;
  }
  node->op = t[at].code;
  if (build_side(t, b, at, depth + 1, 0, &node->side[0]) != 0 ||
      build_side(t, at + 1, e, depth + 1, 1, &node->side[1]) != 0)
    return -1;
  *out = node;
  return 0;
}

// ---- Evaluation -----------------------------------------------------------------------------

struct Evaluation {
  const dbs_dd *dd;
  const uint8_t *row;
  bool no_value;
};
Evaluation *g_eval = nullptr;

// The column a condition names: its name, or "table.name" of the condition's table; names of
// conditions are in lower case.
const dbs_column *condition_column(const dbs_dd *dd, const char *name) {
  size_t table_length = strnlen(dd->table_name, sizeof dd->table_name);
  if (strncasecmp(name, dd->table_name, table_length) == 0 && name[table_length] == '.') name += table_length + 1;
  if (const dbs_column *c = dbs_dict_find_column(dd, name)) return c;
  for (int i = 0; i < dd->n_base; i++)
    if (strncasecmp(dd->sorted[i]->name, name, sizeof dd->sorted[i]->name) == 0) return dd->sorted[i];
  return nullptr;
}

void column_value(YyValue *result, YyValue *var) {
  Evaluation &ev = *g_eval;
  result->type = YY_LONG;
  result->lval = 0;
  const dbs_column *c = var->text ? condition_column(ev.dd, var->text) : nullptr;
  if (!c) {
    ev.no_value = true;
    return;
  }
  const uint8_t *v = ev.row + c->offset;
  int type = dbs_column_element_type(c), length = dbs_column_length(c);
  switch (type) {
    case DBS_T_BYTE:
    case DBS_T_SHORT:
    case DBS_T_LONG:
    case DBS_T_DATE:
    case DBS_T_TIME: {
      int want = type == DBS_T_BYTE ? 1 : type == DBS_T_SHORT ? 2 : 4;
      if (length != want) break;
      result->lval = dbs_part_integer(v, want);
      return;
    }
    case DBS_T_FLOAT: {
      if (length != 4) break;
      float f;
      std::memcpy(&f, v, sizeof f);
      result->type = YY_REAL, result->dval = f;
      return;
    }
    case DBS_T_DOUBLE:
      if (length != 8) break;
      result->type = YY_REAL;
      std::memcpy(&result->dval, v, sizeof result->dval);
      return;
    case DBS_T_STRING:
    case DBS_T_MBSTRING: {
      size_t room = size_t(yy_work_start + yy_work_size - yy_work_next);
      if (room == 0) break;
      size_t n = std::min(size_t(length), room - 1);
      std::memcpy(yy_work_next, v, n);
      yy_work_next[n] = 0;
      result->type = YY_TEXT, result->text = yy_work_next;
      yy_work_next += n + 1;
      return;
    }
    case DBS_T_BINARY:
      Log_mesg(kSource, __LINE__, "Check condition ", 0,
               "Permissions not allowed on columns of type RAW. Permission ignored. (table %s)", ev.dd->table_name);
      break;
    default: break;
  }
  ev.no_value = true;
}

}  // namespace

std::string dbs_condition_source(const char *text) {
  const auto *p = reinterpret_cast<const unsigned char *>(text);
  std::string out;
  for (size_t i = 0; p[i];) {
    size_t j = i + 1;
    if (digit(p[i]) || (p[i] == '.' && digit(p[i + 1]))) {
      j = std::max(number_end(p, i), i + 1);
    } else if (p[i] == '"') {
      j = string_end(p, i);
    } else if (name_start(p[i])) {
      for (j = i; p[j] && name_part(p[j]);) j += char_length(p + j);
      std::string name(text + i, j - i);
      out += name;
      if (strcasecmp(name.c_str(), "and") != 0 && strcasecmp(name.c_str(), "or") != 0) out += kSuffix;
      i = j;
      continue;
    } else {
      j = i + char_length(p + i);
    }
    out.append(text + i, j - i);
    i = j;
  }
  return out;
}

dbs_perm_condition *dbs_compile_condition(const char *role, const char *text) {
  auto *c = static_cast<dbs_perm_condition *>(dbs_role_alloc(sizeof(dbs_perm_condition)));
  if (!c || !(c->text = dbs_role_strdup(text))) {
    dbs_errno = DBS_E_MEMORY;
    return nullptr;
  }
  std::string source = dbs_condition_source(text);
  int32_t saved_errno = dbs_errno;
  dbs_errno = 0;
  expr_err = 0;
  c->code = yy_expr_compile(source.c_str(), dbs_role_alloc);
  bool ok = expr_err == 0 && c->code;
  if (ok && !yy_code_is_constant(c->code, 0) && !yy_code_is_constant(c->code, 1)) {
    int n = 0;
    for (YyToken *t = c->code; t->code != YYT_END; t++, n++) {
      if (t->code != YYT_NAME) continue;
      size_t len = std::strlen(t->value.text);
      if (len >= kSuffixLength && std::strcmp(t->value.text + len - kSuffixLength, kSuffix) == 0)
        t->value.text[len - kSuffixLength] = 0;
    }
    ok = balanced(c->code, n) && build_range(c->code, 0, n, 0, &c->tree) == 0;
  }
  expr_err = 0;
  if (ok) {
    dbs_errno = saved_errno;
    return c;
  }
  if (dbs_errno == DBS_E_MEMORY || !c->code) {
    dbs_errno = DBS_E_MEMORY;
    return nullptr;
  }
  Log_mesg(kSource, __LINE__, "Permission syntax", 0, "Syntax error Role : %s : [%s]", role, text);
  if (dbs_errno != DBS_E_ROLE_FILE) dbs_errno = DBS_E_SQL_SYNTAX;
  return nullptr;
}

bool dbs_condition_holds(const dbs_perm_condition *condition, const dbs_dd *dd, const uint8_t *row) {
  if (!condition || !condition->code) return true;
  Evaluation ev{dd, row, false};
  Evaluation *outer = g_eval;
  YyHook saved = yy_value_hook;
  g_eval = &ev;
  yy_value_hook = column_value;
  int32_t saved_err = expr_err;
  expr_err = 0;
  int32_t holds = yy_expr_eval_bool(condition->code, 0);
  bool failed = expr_err != 0;
  expr_err = saved_err;
  yy_value_hook = saved;
  g_eval = outer;
  return holds && !failed && !ev.no_value;
}
