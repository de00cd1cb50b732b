// sql_services: what the SQL engine asks of the build it runs in about the current user's roles:
// the restriction condition the roles impose on a table of a company, and the permission level for
// a DELETE or UPDATE. Each build fills it (the shell its role cache, a driver its own); a member
// left null refuses: a table read or a change fails with QP060 rather than go unrestricted.
#pragma once
#include <cstdint>

#include "sql/core/sql_string.h"

class SQLParameter;
class SQLRSSCSearchCond;
class SQLValueStore;

struct SQLServices {
  // The run-time condition the roles impose on `table` of `compnr` (owned by the caller), or null
  // when they impose none. `language` is the statement's language parameter: a condition over a
  // multi-language column reads the column in its language and sets `language_used` to 1 (the
  // caller's statement then depends on the language); otherwise `language_used` stays. May throw.
  SQLRSSCSearchCond *(*role_restriction)(SQLParameter *language, const SQLString &table, int32_t compnr,
                                         int32_t &language_used);
  // 1 when the roles allow the change (kind 1 DELETE, 0 UPDATE) on the table, else another value.
  int32_t (*role_level)(int32_t kind, const SQLString &table, int32_t compnr, int32_t physical_compnr);
  // The text of text number `text` in the language `language` of company `compnr`'s text table
  // into `result` (NULL when it has no line); `attach` is passed through. May throw.
  void (*text_read)(int32_t compnr, int32_t text, char language, int32_t attach, SQLValueStore &result);
  // The physical company the company-number map gives the logical `compnr` for `table`.
  int32_t (*physical_compnr)(const SQLString &table, int32_t compnr);
};

// Unset (every member null) until the build fills it.
extern SQLServices sql_services;

// The roles' condition on a table read through sql_services; unset: SQLException QP060 (native 0)
// "Insufficient privileges or data permissions defined on table '<table>'".
SQLRSSCSearchCond *sql_role_restriction(SQLParameter *language, const SQLString &table, int32_t compnr,
                                        int32_t &language_used);
// The roles' answer for a change; unset: 0 (refused).
int32_t sql_role_level(int32_t kind, const SQLString &table, int32_t compnr, int32_t physical_compnr);
// The text through sql_services; unset: the text table's read fails as a table read does (QP060).
void sql_text_read(int32_t compnr, int32_t text, char language, int32_t attach, SQLValueStore &result);
// The physical company through sql_services; unset: no mapping, the company itself.
int32_t sql_physical_compnr(const SQLString &table, int32_t compnr);
// The text table's name.
constexpr char kSQLTextTable[] = "tttxt010";
