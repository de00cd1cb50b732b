// db2setup's hooks and the rules they check values by.
#pragma once
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "setup/db2/db2_admin.h"

#include "setup/dbadm.h"

// The program: database word and file prefix "db2".
const DbadmProgram &db2_program();

// The server check of an attach's communication area: the product signature "SQL0" and a level of
// at least 8010, the fifth 0xFF-separated message token beginning with "QDB2/". True with the
// platform ("1" for "QDB2/NT", else "2") and the five digits of the level.
bool db2_server_check(const Db2Sqlca &ca, std::string *platform, std::string *version);

// The statement of the index table space over DMS containers {path, megabytes}: files, or
// devices when `raw`; the extent size follows when above 0.
std::string db2_index_space_statement(const std::vector<std::pair<std::string, int>> &containers, bool raw,
                                      long extent);
