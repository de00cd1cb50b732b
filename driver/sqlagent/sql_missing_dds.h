// The tables a request still needs the definitions of: the walk over the packets from a failed
// Prepare to the end of the request that the MissingDDs reply lists.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "sql/core/sql_token_string.h"

struct SQLMissingDD {
  std::string name;  // the 8 name bytes (a shorter name as it is)
  int32_t company;
};

// Every table a table (308), DELETE (330) or UPDATE (331) token names, and the text table
// "tttxt010" (company 0) of a text-content token (560), in the bytes from `from` to the end of
// `input`, for which `has_dd` answers false; a name once (of whichever company came first). The
// walk steps over every other token by its type byte; a type byte outside 1-7 or a token past the
// end of the input fails with QP511. `has_dd` defaults to the driver's own definitions (setting
// dbs_errno when it held no error).
std::vector<SQLMissingDD> sql_missing_dds(const SQLTokenString &input, int32_t from,
                                          const std::function<bool(const char *, int32_t)> &has_dd = nullptr);
