// Permission expressions of the driver's query road: the condition tree of the rows a user's
// roles let him read in a table, for its physical and logical company. The query-level steps
// (marking, adding to the WHERE trees, the UPDATE and DELETE answer) are declared in qs_query.h.
#pragma once

#include "driver/qs_query.h"

// 1 no access, 2 access with *condition (null: unrestricted), -1 failure (no memory, an internal
// fault). A role whose condition cannot serve is logged ("Bad expression syntax in role %s : [%s]",
// dbs_errno 302) and gives no access.
int qs_build_permission_expression(QsQuery *query, QsTable *table, int physical, int logical, QpNode **condition);
