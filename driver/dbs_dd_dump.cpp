// What the driver log writes of the table definitions: the dictionary dump (section DICT: counts,
// row lengths, the column table with the DBMS names and flags, combined columns and indexes), a
// cursor's table name, the columns of its row and the key values of its current index.
#include <cstdint>
#include <cstring>
#include <string>
#include <unistd.h>

#include "driver/dbs_dd.h"
#include "driver/dbs_dd_int.h"
#include "driver/dbs_log.h"
#include "driver/dbs_server.h"

namespace {

// Where pointers are wider than unsigned only the low bits remain, which fits the %8x fields. The
// value serves to match one log entry with another, not to be turned back into a pointer.
unsigned address(const void *p) { return unsigned(reinterpret_cast<uintptr_t>(p)); }

// A newline at the front of a format string starts the next output line, and the pieces without
// one extend the current line, so an added field has to come before the next leading newline.
void dump(const dbs_dd *dd) {
  const char *kind = dd->lang ? "shadow table" : "table";
  // A shadow made by dbs_duplicate_dd points back to its base, so both halves of such a pair get
  // the multilanguage fields.
  bool mlf = dd->shadow != nullptr;
  dbs_log_printf("\n<%d> ----- Dictionary for %s %s compnr %03d -----\n", int(getpid()), kind, dd->table_name, dd->compnr);
  if (dd->physical_name && std::strcmp(dd->physical_name, dd->table_name) != 0)
    dbs_log_printf("\nPhysical table name : '%s'", dd->physical_name);
  dbs_log_printf("\nNumber of total columns : %d", dd->n_columns);
  dbs_log_printf("\nNumber of real columns : %d", dd->n_real);
  dbs_log_printf("\nNumber of base columns : %d", dd->n_base);
  dbs_log_printf("\nNumber of combined columns : %d", dd->n_combined);
  dbs_log_printf("\nNumber of multilanguage columns : %d", dd->n_mlf);
  dbs_log_printf("\nNumber of column relations : %d", dd->n_relations);
  dbs_log_printf("\nNumber of column conversions : %d", dd->n_conversions);
  dbs_log_printf("\nNumber of indexes : %d", dd->n_indexes);
  if (dd->idxopt) dbs_log_printf("\nTable idxopt: 0%o ", dd->idxopt);
  dbs_log_printf("\nTable row_len: %d", dd->row_len);
  if (mlf) dbs_log_printf("\nTable row_len_mula: %d", dd->row_len_mula);
  std::string heading = std::string("\nn    Address  Column    Type Size Offset Dept Elem Digv Diga ") +
                        (mlf ? "mlf_trin mlf_shadow " : "") + "DbSz DbTp DbName         Flags";
  // The heading begins with a newline, which takes no width, so the rule has one dash less than
  // the string has characters.
  dbs_log_printf("%s\n%s", heading.c_str(), std::string(heading.size() - 1, '-').c_str());
  for (int i = 0; i < dd->n_columns; i++) {
    const dbs_column &c = dd->columns[i];
    dbs_log_printf("\n%-4d %8x %-9s %4o %4d %6d %4d %4d %4d %4d", i, address(&c), c.name, c.type, c.size, c.offset, c.dept,
                   c.elem, c.digv, c.diga);
    if (mlf) dbs_log_printf(" %8x   %8x", address(c.mlf_trin), address(c.mlf_shadow));
    dbs_log_printf(" %4d %4d %-14s", c.DbSz, c.DbTp, c.DbName ? c.DbName : "");
    // BASE takes five characters whether set or not, so the flags after it start in the same
    // place; those are written only when set, in the order of the table below.
    dbs_log_printf("%s", c.flags & DBS_COL_BASE ? " BASE" : "     ");
    static const struct {
      uint16_t bit;
      const char *text;
    } kFlags[] = {{DBS_COL_ARRAY, " ARRAY"}, {DBS_COL_CONT, " CONT"}, {DBS_COL_SPLIT, " SPLIT"},
                  {DBS_COL_AUDIT, " AUDIT"}, {DBS_COL_COMPR, " COMPR"}, {DBS_COL_KEY, " KEY"},
                  {DBS_COL_MULTILANG, " MLF"},     {DBS_COL_TRIN, " TRIN"},   {DBS_COL_BIN, " BIN"}};
    for (const auto &f : kFlags)
      if (c.flags & f.bit) dbs_log_printf("%s", f.text);
  }
  dbs_log_printf("\n\nCombined columns: ");
  dbs_log_printf("\nName     Parts");
  for (int i = 0; i < dd->n_combined; i++) {
    dbs_log_printf("\n%-8s ", dd->combined[i].name);
    for (int p = 0; p < dd->combined[i].n_parts; p++) dbs_log_printf("%-8s ", dd->combined[i].parts[p]->name);
  }
  dbs_log_printf("\n\nIndexes: ");
  dbs_log_printf("\nI   Dupl Opt Status Parts");
  for (int i = 0; i < dd->n_indexes; i++) {
    const dbs_index &x = dd->indexes[i];
    dbs_log_printf("\n%-3d %4d %3o %6d ", x.number, x.Dupl, x.Opt, x.Status);
    for (int p = 0; p < x.n_parts; p++) dbs_log_printf("%-8s ", x.parts[p]->name);
    if (x.Status & DBS_IDX_CUSTOM) dbs_log_printf("custdef_name: %s", x.custdef_name ? x.custdef_name : "");
  }
  dbs_log_printf("\n\t--------------------------------");
}

const dbs_dd *cursor_dd(const dbs_cursor *cursor) {
  return cursor && cursor->table ? cursor->table->dd : nullptr;
}

// The text is the definition's own key_name and not a copy, so it is valid only while the
// definition lives.
const char *table_name(const dbs_cursor *cursor) {
  const dbs_dd *dd = cursor_dd(cursor);
  return dd ? dd->key_name : nullptr;
}

void column(const dbs_column &c, int number, const uint8_t *row) {
  if (c.flags & DBS_COL_COMPR) dbs_log_compressed_array(number, c.el_type, c.size);
  uint32_t marks = 0;
  // A split column that is also a base column gets no split mark.
  if ((c.flags & DBS_COL_SPLIT) && !(c.flags & DBS_COL_BASE)) marks |= DBS_LOG_COL_SPLIT;
  if (c.flags & DBS_COL_MULTILANG) marks |= DBS_LOG_COL_MLF;
  dbs_log_column(c.name, c.type, row + c.offset, c.size, marks);
}

void row_columns(const dbs_cursor *cursor) {
  const dbs_dd *dd = cursor_dd(cursor);
  if (!dd || !cursor->row) return;
  for (int i = 0; i < dd->n_columns; i++) column(dd->columns[i], i, cursor->row);
}

void key_values(const dbs_cursor *cursor) {
  const dbs_dd *dd = cursor_dd(cursor);
  if (!dd || !cursor->row) return;
  // An order of zero or less falls back to index 1. The number is looked up in the index records
  // and is not a position: with indexes numbered 1 and 3, order 3 finds the second record and
  // order 2 writes nothing.
  int number = cursor->order > 0 ? cursor->order : 1;
  const dbs_index *index = nullptr;
  for (int i = 0; i < dd->n_indexes && !index; i++)
    if (dd->indexes[i].number == number) index = &dd->indexes[i];
  if (!index) return;
  dbs_log_printf("\nKey values index %d, idxopt %o:", number, unsigned(index->Opt));
  // Parts point into the definition's column array, so the pointer difference is the same column
  // number that row_columns passes.
  for (int p = 0; p < index->n_parts; p++)
    column(*index->parts[p], int(index->parts[p] - dd->columns), cursor->row);
}

}  // namespace

void dbs_dd_install_log() {
  dbs_log_dd.dictionary = dump;
  dbs_log_dd.table_name = table_name;
  dbs_log_dd.row_columns = row_columns;
  dbs_log_dd.key_values = key_values;
}

void dbs_dd_dump(const dbs_dd *dd) {
  dbs_log_dictionary(dd);
  // The shadow gets one more call and no recursion, because its own shadow pointer can lead back
  // to dd.
  if (dd->shadow) dbs_log_dictionary(dd->shadow);
}
