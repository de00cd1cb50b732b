// Keyword table of the expression language's scanner: 40 names sorted by their bytes, searched
// by binary search on the lower-cased name. Token codes are in al_expr.h.
#include <cstring>
#include <iterator>

#include "base/al_expr_int.h"

namespace {

struct Keyword {
  const char *name;
  int32_t code;
};

// ORDER: byte order of the names.
const Keyword kKeywords[] = {
    {"abs", YYT_ABS},     {"acos", YYT_ACOS},   {"and", YYT_AND},     {"asc", YYT_ASC},
    {"asin", YYT_ASIN},   {"atan", YYT_ATAN},   {"chr", YYT_CHR},     {"cos", YYT_COS},
    {"cosh", YYT_COSH},   {"date", YYT_DATE},   {"edit", YYT_EDIT},   {"exp", YYT_EXP},
    {"false", YYT_FALSE}, {"fmax", YYT_FMAX},   {"fmin", YYT_FMIN},   {"in", YYT_IN},
    {"int", YYT_INT},     {"len", YYT_LEN},     {"log", YYT_LOG},     {"log10", YYT_LOG10},
    {"max", YYT_MAX},     {"min", YYT_MIN},     {"not", YYT_NOT},     {"or", YYT_OR},
    {"pi", YYT_PI},       {"pos", YYT_POS},     {"pow", YYT_POW},     {"round", YYT_ROUND},
    {"rpos", YYT_RPOS},   {"sin", YYT_SIN},     {"sinh", YYT_SINH},   {"sqrt", YYT_SQRT},
    {"str", YYT_STR},     {"strip", YYT_STRIP}, {"tan", YYT_TAN},     {"tanh", YYT_TANH},
    {"time", YYT_TIME},   {"true", YYT_TRUE},   {"utc", YYT_UTC},     {"val", YYT_VAL},
};
static_assert(std::size(kKeywords) == 40);

}  // namespace

int32_t YyKeywordCode(const char *name) {
  size_t lo = 0, hi = std::size(kKeywords);
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    int c = std::strcmp(name, kKeywords[mid].name);  // strcmp compares bytes as unsigned
    if (c == 0) return kKeywords[mid].code;
    if (c < 0) hi = mid; else lo = mid + 1;
  }
  return YYT_NAME;
}
