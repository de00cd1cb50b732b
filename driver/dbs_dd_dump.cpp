// The dictionary dump of a table definition into the driver log.
#include "driver/dbs_dd.h"
#include "driver/dbs_dd_int.h"

void dbs_dd_dump(const dbs_dd *) {}
