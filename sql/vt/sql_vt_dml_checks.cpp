// The dictionary checks of DELETE and UPDATE.
#include "sql/vt/sql_vt_dml_checks.h"

#include "dbc/dd.h"
#include "sql/core/sql_exception.h"

namespace {

// Decides from reference modes, table flags and column flags in the dictionary whether a DELETE or
// a column update must be refused, and throws at the first rule broken. Both checks use the same
// test of whether a reference counts: mode 0x21 does, while 0x23 and 0x121 do not.
bool Counts(uint16_t mode) { return (mode & 0x3) != 3 && !(mode & 0x100); }

// Walks a null-terminated child list and compares by address, so both columns must come from the
// same dictionary record.
bool PartOf(const dd_column *combined, const dd_column *column) {
  if (!combined || combined->type != DD_COMBINED) return false;
  for (dd_column **c = combined->u.children; c && *c; ++c)
    if (*c == column) return true;
  return false;
}

}  // namespace

void sql_check_delete_integrity(const dd_table &table, const SQLString &name, int32_t line) {
  // Mode 0x41 counts and is refused, while 0xA1 counts but passes because its 0xE0 bits are 0xA0.
  for (int32_t i = 0; i < table.nrefs_to; ++i)
    if (Counts(table.refs_to[i].mode) && (table.refs_to[i].mode & 0xE0) != 0xA0)
      throw SQLExSyntaxError("42I65", "Table '" + name + "' has child tables", line);
  for (int32_t i = 0; i < table.nrefs_from; ++i)
    if (Counts(table.refs_from[i].mode) && (table.refs_from[i].mode & 0xE0) == 0x20)
      throw SQLExSyntaxError("42I66", "Table '" + name + "' has a parent table that needs to be updated on delete",
                             line);
  if (table.mode & 0x200)
    throw SQLExSyntaxError("42I93", "Table '" + name + "' has a shadow table that needs to be updated on delete",
                           line);
}

void sql_check_update_column(const dd_table &table, const SQLString &column, int32_t line) {
  const dd_column *c = find_dd_column(&table, column.c_str());
  // A name the dictionary does not know passes without an error.
  if (!c) return;
  if (const dd_key *primary = get_dd_key(&table, 1))
    for (dd_column **part = primary->parts; part && *part; ++part)
      if (*part == c) throw SQLExSyntaxError("42I67", "Update on primary key column '" + column + "'", line);
  // Leaves early unless the column refers itself or is a child column with the reference-child
  // flag, which saves walking the references.
  if (!(c->flags & DDC_REFERS) && !((c->flags & DDC_CHILD) && (c->flags & DDC_REF_CHILD))) return;
  for (int32_t i = 0; i < table.nrefs_from; ++i) {
    const dd_reference &r = table.refs_from[i];
    if (Counts(r.mode) && (r.column == c || PartOf(r.column, c)))
      throw SQLExSyntaxError("42I68", "Update on foreign key column '" + column + "'", line);
  }
}
