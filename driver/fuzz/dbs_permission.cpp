// Fuzz target of the driver's roles: with the first byte even the rest is a PERMISSION body as
// the driver reads it off the wire; with it odd the rest is the text of one role condition. The
// roles read are asked for every action with and without a row (the row's bytes taken from the
// input), and every condition tree is walked.
#include <cstddef>
#include <cstdint>
#include <string>

#include "base/al_log.h"
#include "base/al_role.h"
#include "base/al_user.h"
#include "base/strm.h"
#include "driver/dbs_role.h"
#include "driver/dbs_server.h"
#include "driver/tests/dbs_hand_table.h"
#include "proto/dbp_bodies.h"
#include "proto/dbp_wire.h"

namespace {

void walk(const dbs_cond_node *n, int depth) {
  if (!n) return;
  if (depth > 100000) __builtin_trap();
  for (const dbs_cond_operand &o : n->side) {
    if (o.kind == DBS_OPD_NODE) walk(o.node, depth + 1);
    else if ((o.kind == DBS_OPD_STRING || o.kind == DBS_OPD_COLUMN) && !o.text) __builtin_trap();
    else if (o.kind != DBS_OPD_LONG && o.kind != DBS_OPD_DOUBLE && o.kind != DBS_OPD_STRING &&
             o.kind != DBS_OPD_COLUMN)
      __builtin_trap();
  }
}

void ask(dbs_test::HandTable &t) {
  static const int actions[] = {DBS_ACT_CREATE_TABLE, DBS_ACT_DELETE, DBS_ACT_INSERT, DBS_ACT_UPDATE, DBS_ACT_READ};
  for (int action : actions)
    for (const uint8_t *row : {static_cast<const uint8_t *>(nullptr), static_cast<const uint8_t *>(t.row.data())}) {
      dbs_errno = 0;
      int rc = dbs_action_allowed(&t.dd, row, action, 100, 200);
      if (rc != 0 && (rc != -1 || dbs_errno != 208)) __builtin_trap();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool ready = false;
  if (!ready) log_suppress(), al_user_env().usertype = 'U', ready = true;
  if (size == 0) return 0;
  dbs_test::HandTable t;
  for (size_t i = 0; i < t.row.size() && i + 1 < size; i++) t.row[i] = data[size - 1 - i];
  DbpPermissions perms;
  if (data[0] & 1) {
    std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
    perms.roles.push_back({"fuzz", {{{"ttrole01:100c", 16, text}}, {{"ttrole01:*", 2, ""}}}});
  } else {
    STRM *in = smemopen(const_cast<uint8_t *>(data + 1), int32_t(size - 1), "r");
    int rc = dbp_get_permission_body(in, &perms);
    sclose(in);
    if (rc != DBP_OK) return 0;
  }
  dbs_read_permissions(perms);
  for (AlRole *r = dbs_first_role(); r; r = r->next)
    for (dbs_perm *p = dbs_role_perm(r, "ttrole01"); p; p = p->next_table)
      if (p->condition) {
        walk(p->condition->tree, 0);
        dbs_condition_holds(p->condition, &t.dd, t.row.data());
      }
  ask(t);
  dbs_roles_reset();
  return 0;
}
