// Until the driver keeps the roles of its users: every action is allowed.
#include "driver/dbs_role.h"

#ifdef NTV_TEST_SEAMS
namespace {
int (*test_policy)(const uint8_t *row, dbs_cursor *cursor, int action) = nullptr;
}
// Tests put a policy of their own in place of the roles (null: everything allowed again).
void dbs_role_seam_set_policy_for_test(int (*policy)(const uint8_t *, dbs_cursor *, int)) { test_policy = policy; }
#endif

int dbs_check_permission(const uint8_t *row, dbs_cursor *cursor, int action) {
#ifdef NTV_TEST_SEAMS
  if (test_policy) return test_policy(row, cursor, action);
#endif
  (void)row, (void)cursor, (void)action;
  return 0;
}

int dbs_check_table_permission(const dbs_dd *, int) { return 0; }
