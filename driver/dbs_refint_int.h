// What the files of the reference integrity share: the two sides of a reference as lists of
// driver columns, their keys, the companies a reference reaches, the internal cursors and the
// messages. For driver/dbs_refint*.cpp only.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "driver/dbs_dd.h"

struct dbs_cursor;
struct dbs_session;

namespace refint {

// Whether a reference takes part in an action with these flags (switched off: only with 0x10000).
inline bool takes_part(const dbs_reference &r, uint32_t flags) { return !(r.kind & DBS_REF_OFF) || (flags & 0x10000); }
inline int check_kind(const dbs_reference &r) { return r.kind & DBS_REF_CHECK_MASK; }

// One side of a reference: its columns as driver columns (a column with its split parts and
// array elements, or the parts of a combined column so expanded), and the bytes of its key.
struct Side {
  std::vector<dbs_column *> columns;
  int length = 0;
  void take(void *column, uint32_t state);
  std::vector<uint8_t> key(const uint8_t *row) const;
  void scatter(const std::vector<uint8_t> &key, uint8_t *row) const;
  bool filled(const std::vector<uint8_t> &key) const;
  std::string text(const std::vector<uint8_t> &key) const;
};
// The sides of an outgoing reference: in this table and in the referenced one (resolved).
Side own_side(const dbs_reference &r);
Side target_side(const dbs_reference &r);
// The sides of an incoming reference: this table's key and the referencing columns (resolved).
Side key_side(const dbs_reference &r);
Side referencing_side(const dbs_reference &r);

// "table.column" of a name pair.
std::string pair_name(const char *pair);
// A row buffer of a definition, of its full length and one byte more.
std::vector<uint8_t> row_buffer(const dbs_dd *dd);

// The companies of the other table that a reference of `dd` reaches: this table's data company
// mapped through the other table's mapping, then every company sharing this table's data mapped
// the same way, each once; a reference that crosses companies skips one whose own mapping is not
// this table's data company.
std::vector<int> companies(const dbs_dd *dd, const dbs_reference &r, const char *other_table);

// The internal cursor of a table and company in the cursor's session, its table opened: 0, or -1
// with dbs_errno (506 when the table does not exist).
int internal_cursor(dbs_cursor *of, const char *table, int company, dbs_cursor **out);

// The detail text an action leaves for the shell (at most 2047 characters).
void detail(const char *format, ...) __attribute__((format(printf, 1, 2)));
// A driver message under the keyword, with dbs_errno set to the code: -1.
int report(int32_t code, const char *keyword, const char *format, ...) __attribute__((format(printf, 3, 4)));

// The incoming reference whose cascade is changing the referencing row now: that row's own
// outgoing reference of the same name pair keeps its counters (they moved with the parent).
extern const dbs_reference *under_work;
bool is_under_work(const dbs_reference &outgoing);

// Cascade nesting, to refuse cycles.
extern int depth;

}  // namespace refint
