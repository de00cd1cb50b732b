// db2setup's hooks and the rules they check values by.
#pragma once
#include <cstddef>

#include "setup/dbadm.h"

// The program: database word and file prefix "db2".
const DbadmProgram &db2_program();

// A name that statements are built from: a letter or '_', then letters, digits and '_', at most
// `longest` characters (database, instance and node names 8, user names 18).
bool db2_is_name(const char *text, size_t longest);
// A container or directory path: absolute, no quote and no control character.
bool db2_is_path(const char *text);
