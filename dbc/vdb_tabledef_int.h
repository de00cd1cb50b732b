// Inside the table definitions (vdb_tabledef.cpp, vdb_audit_hosts.cpp): what the two files share.
#pragma once
#include <string>

// lib/audit_hosts and the client identity as in a new process.
void td_audit_hosts_reset();
