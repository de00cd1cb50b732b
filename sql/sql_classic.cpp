// The least classic SQL interface: no query is ever being processed.
#include "sql/sql_classic.h"

const char *sql_current_query_text() { return nullptr; }
