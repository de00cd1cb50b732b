// ifxsetup's hooks and the rules they check values by.
#pragma once
#include <cstddef>
#include <string>

#include "setup/dbadm.h"

// The program: database word "informix", file prefix "inf".
const DbadmProgram &inf_program();

// A name that statements are built from: a letter or '_', then letters, digits and '_', at most
// `longest` characters.
bool inf_is_name(const char *text, size_t longest);
// A server name: a letter, then letters, digits, '_' and '-', at most 128 characters.
bool inf_is_server_name(const char *text);
// A dbspace path: absolute, no quote and no control character.
bool inf_is_path(const char *text);
// The kilobytes of a log dbspace that holds `kilobytes` of logs.
long inf_log_dbspace_kilobytes(long kilobytes);
// The text of inf_storage_param.
std::string inf_storage_text();
