// The orders of the row sources that keep rows sorted (sort, DISTINCT): values compared with the
// value stores' operators, texts blank-padded, and NULL placed by a flag. Every comparison is a
// strict weak order: two NULLs are equal, and a text the collation ties with another but that is
// not equal to it is ordered by its bytes.
#pragma once
#include "sql/core/sql_value_store.h"

// Two present scalar values: -1, 0 or +1. An ML STRING compares by its text; `with_language`
// puts the language code after the text (DISTINCT: the same text in two languages differs).
int SQLRSComparePresent(const SQLValueStore &x, const SQLValueStore &y, bool with_language);
// Either may be absent (a NULL that is no ARRAY): two absent ones are equal, an absent one sorts
// after every value when `nulls_after`, else before. An ARRAY compares element by element, as far
// as the longer goes (an element the other lacks is absent), with the same rule per element.
int SQLRSCompareValues(const SQLValueStore *x, const SQLValueStore *y, bool nulls_after, bool with_language);
