// The SQL statement interface's members of vm_sql.
#include "sql/sql_install.h"

#include "sql/sql_classic.h"
#include "vm/vm_seams.h"

void sql_install_services() { vm_sql.query_text = sql_current_query_text; }
