// ifxsetup's hooks and the rules they check values by.
#pragma once
#include <cstddef>
#include <string>

#include "setup/dbadm.h"

// The program: database word "informix", file prefix "inf".
const DbadmProgram &inf_program();

// A server name: a letter, then letters, digits, '_' and '-', at most 128 characters.
bool inf_is_server_name(const char *text);
// The kilobytes of a log dbspace that holds `kilobytes` of logs.
long inf_log_dbspace_kilobytes(long kilobytes);
// The text of inf_storage_param.
std::string inf_storage_text();
