// Until the framework keeps rollback images: no layer hands any, so there is nothing to discard.
#include "driver/dbs_rollback.h"

int dbs_rollback_reset(dbs_session *) { return 0; }
