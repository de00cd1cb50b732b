// The orders of the sorting row sources (sql/rs/sql_rs_row_compare.h).
#include "sql/rs/sql_rs_row_compare.h"

#include <cstring>

#include "text/tss_compare.h"

namespace {

// Gives two values a three-way order that sorted storage can rely on. SQLRSCompareValues takes
// arrays apart by calling itself and settles absent values, so SQLRSComparePresent sees only
// present scalars and splits them into texts and the rest. Texts go through CompareText, where 0
// is reserved for equality under blank padding.
bool Absent(const SQLValueStore *v) { return v == nullptr || v->IsNull(); }

int CompareText(const SQLValueStore &x, const SQLValueStore &y) {
  const char *a = x.GetData() ? x.GetData() : "";
  const char *b = y.GetData() ? y.GetData() : "";
  int la = int(x.GetLength()), lb = int(y.GetLength());
  if (str_equal_blank_padded(a, b, la, lb)) return 0;
  int c = TSSstrncoll_blank(a, la, b, lb);
  // If the collation ties "a" with "a" plus a tab, the padding blank (32) meets the tab (9) and
  // "a" sorts after.
  if (c == 0) {
    // Tied by the collation, yet unequal: the bytes decide, as if the shorter were padded.
    int n = la > lb ? la : lb;
    for (int i = 0; i < n && c == 0; ++i) {
      unsigned char ca = i < la ? static_cast<unsigned char>(a[i]) : ' ';
      unsigned char cb = i < lb ? static_cast<unsigned char>(b[i]) : ' ';
      c = ca < cb ? -1 : ca > cb ? 1 : 0;
    }
  }
  return c < 0 ? -1 : 1;
}

}  // namespace

int SQLRSComparePresent(const SQLValueStore &x, const SQLValueStore &y, bool with_language) {
  bool xt = x.GetType() == SQL_STRING || x.GetType() == SQL_ML_STRING;
  bool yt = y.GetType() == SQL_STRING || y.GetType() == SQL_ML_STRING;
  if (xt && yt) {
    int c = CompareText(x, y);
    if (c != 0 || !with_language) return c;
    // A plain STRING counts as "und", so that three bytes can be compared on both sides.
    const char *lx = x.GetType() == SQL_ML_STRING ? x.GetLanguage() : "und";
    const char *ly = y.GetType() == SQL_ML_STRING ? y.GetLanguage() : "und";
    c = std::memcmp(lx, ly, 3);
    return c < 0 ? -1 : c > 0 ? 1 : 0;
  }
  if (SQLValueStore::Compare(x, y, SQL_EQUAL) == SQL_TRUE) return 0;
  return SQLValueStore::Compare(x, y, SQL_LESS_THAN) == SQL_TRUE ? -1 : 1;
}

int SQLRSCompareValues(const SQLValueStore *x, const SQLValueStore *y, bool nulls_after, bool with_language) {
  bool x_array = x && x->GetType() == SQL_ARRAY, y_array = y && y->GetType() == SQL_ARRAY;
  if (x_array || y_array) {
    // As far as the longer goes, so that the order is the same read from either side.
    uint32_t nx = x_array ? x->GetLength() : 0, ny = y_array ? y->GetLength() : 0;
    // With `nulls_after`, [1] sorts after [1, 2], as its missing element is absent. [1] and [1,
    // NULL] are equal, and so are an empty array and a NULL.
    for (uint32_t i = 0; i < (nx > ny ? nx : ny); ++i) {
      const SQLValueStore *xe = i < nx ? &x->Element(i) : nullptr;
      const SQLValueStore *ye = i < ny ? &y->Element(i) : nullptr;
      int c = SQLRSCompareValues(xe, ye, nulls_after, with_language);
      if (c != 0) return c;
    }
    return 0;
  }
  bool xa = Absent(x), ya = Absent(y);
  if (xa && ya) return 0;
  // The sign depends on which side is absent, so swapping the arguments reverses the result.
  if (xa) return nulls_after ? 1 : -1;
  if (ya) return nulls_after ? -1 : 1;
  return SQLRSComparePresent(*x, *y, with_language);
}
