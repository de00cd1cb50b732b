// Until the driver keeps references itself: an action on a table whose references take part is
// refused with 215 (nothing is counted or checked half-way); a table without such references
// needs nothing, and its complex delete and update are the plain ones.
#include "driver/dbs_refint.h"

#include <cstring>

#include "driver/dbs_dd.h"
#include "driver/dbs_error.h"
#include "driver/dbs_rowact.h"
#include "driver/dbs_server.h"
#include "driver/dbs_session.h"

namespace {

const dbs_dd *dd_of(const dbs_cursor *c) { return c->table->dd; }

bool takes_part(const dbs_reference &r, uint32_t flags) {
  return (!(r.kind & DBS_REF_OFF) || (flags & 0x10000)) && (r.kind & DBS_REF_CHECK_MASK) != DBS_REF_NO_CHECK;
}

int not_handled(const dbs_dd *dd, const char *what) {
  dbs_errno = DBS_E_ILLEGAL_STATE;
  dbs_mesg_begin("Reference", __FILE__, __LINE__);
  dbs_mesg_append("\nReferences of table %s%03d are not handled by this driver (%s)", dd->table_name, dd->compnr, what);
  return dbs_mesg_flush(__FILE__, __LINE__);
}

// Whether an outgoing reference takes part; with counted_only, one that keeps a counter.
bool outgoing(const dbs_dd *dd, uint32_t flags, bool counted_only) {
  for (int i = 0; i < dd->n_outgoing; i++) {
    const dbs_reference &r = dd->outgoing[i];
    if (!takes_part(r, flags)) continue;
    if (!counted_only || dbs_ref_on_delete(r.kind) == 1 || dbs_ref_on_update(r.kind) == 1) return true;
  }
  return false;
}

// Whether an incoming reference (with self_only, one from the table itself) has one of the
// behaviours (bit n for behaviour n) on delete or update.
bool incoming(const dbs_dd *dd, int action, unsigned behaviours, uint32_t flags, bool self_only = false) {
  for (int i = 0; i < dd->n_incoming; i++) {
    const dbs_reference &r = dd->incoming[i];
    if ((r.kind & DBS_REF_OFF) && !(flags & 0x10000)) continue;
    if (self_only && (!r.names || std::strncmp(r.names, dd->table_name, 8) != 0)) continue;
    int b = action == DBS_REF_DELETE ? dbs_ref_on_delete(r.kind) : dbs_ref_on_update(r.kind);
    if (behaviours & (1u << b)) return true;
  }
  return false;
}

}  // namespace

int check_and_update_reference(dbs_cursor *c, const uint8_t *, const uint8_t *, int, uint32_t flags) {
  return outgoing(dd_of(c), flags, false) ? not_handled(dd_of(c), "outgoing references") : 0;
}

int dbs_update_outgoing_counters(dbs_cursor *c, const uint8_t *, const uint8_t *, uint32_t flags) {
  return outgoing(dd_of(c), flags, true) ? not_handled(dd_of(c), "reference counters") : 0;
}

int dbs_apply_counter_row(dbs_cursor *c, const uint8_t *) { return not_handled(dd_of(c), "counter row"); }

int check_runtime_references(dbs_cursor *c, const uint8_t *, int action, uint32_t flags, bool) {
  return incoming(dd_of(c), action, 1u << 4, flags) ? not_handled(dd_of(c), "run-time check") : 0;
}

int dbs_cascade_references(dbs_cursor *c, const uint8_t *, const uint8_t *, uint32_t flags, int type, bool) {
  int action = type == DBS_CASCADE_UPDATE ? DBS_REF_UPDATE : DBS_REF_DELETE;
  bool self = type == DBS_CASCADE_SELF_RESTRICTED;
  unsigned behaviours = self ? 1u << 1 : (1u << 2 | 1u << 3);
  return incoming(dd_of(c), action, behaviours, flags, self) ? not_handled(dd_of(c), "cascade") : 0;
}

int do_act_complex_update(uint32_t flags, dbs_cursor *c, const uint8_t *new_row, const uint8_t *old_row, int) {
  if (incoming(dd_of(c), DBS_REF_UPDATE, 1u << 2 | 1u << 3, flags)) return not_handled(dd_of(c), "complex update");
  return do_act_update(c, old_row, new_row, flags);
}

int dbs_delete_with_references(uint32_t flags, dbs_cursor *c, const uint8_t *row, bool allow_cascade) {
  if (incoming(dd_of(c), DBS_REF_DELETE, 1u << 2 | 1u << 3, flags)) return not_handled(dd_of(c), "complex delete");
  return do_act_delete(c, row, flags, allow_cascade);
}
