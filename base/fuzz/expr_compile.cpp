// Fuzz target: the expression language, compiled and evaluated as text, with the variables a
// caller would give (x long and assignable, s a text; other names unknown) and `$$` a long.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/al_expr.h"
#include "tests/fuzz_util.h"

namespace {

int32_t g_x = 5;

void Value(YyValue *result, YyValue *var) {
  if (std::strcmp(var->text, "x") == 0) {
    result->type = YY_LONG, result->lval = g_x;
  } else if (std::strcmp(var->text, "s") == 0 && yy_work_next + 6 <= yy_work_start + yy_work_size) {
    std::memcpy(yy_work_next, "hello", 6);
    result->type = YY_TEXT, result->text = yy_work_next;
    yy_work_next += 6;
  } else {
    yy_message("Unknown variable '%s'", var->text);
    expr_err = -1;
    result->type = YY_LONG, result->lval = 0;
  }
}

void Assign(YyValue *var, YyValue *value) {
  if (std::strcmp(var->text, "x") == 0 && value->type == YY_LONG) g_x = value->lval;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size > 2048) return 0;
  yy_message_hook = [](const char *) { return 0; };
  yy_value_hook = Value;
  yy_assign_hook = Assign;
  std::string text = ntv_fuzz::Text(data, size);
  expr_err = 0;
  YyToken *code = yy_expr_compile(text.c_str(), [](size_t n) { return std::malloc(n); });
  if (expr_err == 0) {
    static std::vector<char> out(1 << 20);
    yy_expr_eval_string(code, out.data(), YY_LONG, int32_t(42));
  }
  if (!yy_code_is_constant(code, 0) && !yy_code_is_constant(code, 1)) std::free(code);
  return 0;
}
