// The classic SQL interface as the shell's log calls it: the text of the query being processed.
// This is the seam; the SQL statement interface replaces the body in sql_classic.cpp.
#pragma once

// The query text being processed, or null.
const char *sql_current_query_text();
