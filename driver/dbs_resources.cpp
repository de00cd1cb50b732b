// The driver resource set: its records, loading, corrections, run-time additions and listing.
#include "driver/dbs_resources.h"

AlResourceSet *dbs_resource_set() { return nullptr; }
int dbs_load_resources() { return -1; }
void dbs_correct_resources(dbms_operations *) {}
bool dbs_is_scratch_database(const char *) { return false; }
int dbs_add_resource(void *, uint32_t, const char *, const char *, int (*)()) { return -1; }
int dbs_update_resources(const char *) { return -1; }
void dbs_list_resources() {}
