// Until the driver writes multi-language shadow rows: every action that would need them fails
// with 215, so that no translation is lost or left behind silently.
#include "driver/dbs_mlf.h"

#include "driver/dbs_error.h"
#include "driver/dbs_server.h"

namespace {
int not_handled(const char *what) {
  dbs_errno = DBS_E_ILLEGAL_STATE;
  dbs_mesg_begin("MLF", __FILE__, __LINE__);
  dbs_mesg_append("\nMulti-language shadow rows are not handled by this driver (%s)", what);
  return dbs_mesg_flush(__FILE__, __LINE__);
}
}  // namespace

int dbs_mlf_insert_shadow_rows(dbs_cursor *, const uint8_t *, uint32_t) { return not_handled("insert"); }
int dbs_mlf_delete_shadow_rows(dbs_cursor *, const uint8_t *, uint32_t) { return not_handled("delete"); }
int dbs_mlf_update_shadow_rows(dbs_cursor *, const uint8_t *, const uint8_t *, uint32_t) {
  return not_handled("update");
}
int do_act_repair_mlf(dbs_cursor *, uint32_t) { return not_handled("repair"); }
int dbs_mlf_select_languages(dbs_statement *) { return not_handled("select of the languages"); }
