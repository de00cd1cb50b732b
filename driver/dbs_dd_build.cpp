// Building a table definition from DD_INFO_TABLE: company numbers, counting and mapping the
// columns (array elements, split parts, compressed arrays), array compression when the DBMS has
// too few columns, the internal columns of multi-language tables and their shadow table, the
// sorted column list and the row lengths. Indexes and references are dbs_dd_index.cpp's.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dbcommon/audit_cols.h"
#include "driver/dbs_compnr.h"
#include "driver/dbs_dd.h"
#include "driver/dbs_dd_int.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "proto/dbp_wire.h"
#include "text/tss_locale.h"
#include "proto/db_table_name.h"

namespace {

// What one build needs at hand.
struct Build {
  dbs_session *session;
  dbms_operations *server;
  dbs_dd_store *store;
  // Held by reference, so the request must outlive the build. Decisions that change a column's
  // flags go into `flags`, because the request is const.
  const DbpDdInfoTable &info;
  std::vector<uint16_t> flags;  // the shell columns' flags, store-compressed as decided here
  int char_bytes = 0;           // DBMS bytes per character (store mode 2), asked once
  int capacity = 0;             // of the column array
  int shell_mlf = 0;            // multi-language shell columns
  bool audited = false;         // the audit-column table names the table (or some of its columns)
};

const dbms_capabilities &caps(const Build &b) { return b.server->caps; }

// The depth test matters as much as the flag: element_size divides by the depth of whatever passes
// here.
bool is_array(const DbpDdColumn &c) { return (c.flags & DD_INFO_ARRAY) && c.depth > 0; }

// With array_mode 1 every array counts as compressed; otherwise the decision is the bit in
// b.flags, not the one the shell sent. count_real_columns clears that bit and
// dbs_array_compression sets it again, so the answer for a column can change between counting and
// mapping.
bool compressed(const Build &b, size_t i) {
  const DbpDdColumn &c = b.info.columns[i];
  return (b.flags[i] & DD_INFO_COMPRESS) || (is_array(c) && caps(b).array_mode == 1);
}

bool mlf(const DbpDdColumn &c) { return c.flags & DD_INFO_MLF; }

// The bytes of one value: an array element, the value of one language of an MLF column (whose
// slots each end with one byte more), or the column.
int element_size(const DbpDdColumn &c) {
  // An MLF column of 62 bytes with 2 slots gives 62 / 2 - 1 = 30 bytes per language. Depth 0 is
  // let through here without a division; dbs_map_column rejects it later.
  if (mlf(c)) return c.depth ? c.size / c.depth - 1 : c.size;
  return is_array(c) ? c.size / c.depth : c.size;
}

// The DBMS maximum length of a column of this driver type (0: none).
int max_length(const Build &b, int driver_type, int shell_type) {
  if (driver_type == DBS_T_BINARY) return caps(b).max_binary_length;
  if (driver_type == DBS_T_MBSTRING) {
    int m = caps(b).max_mbchar_length;
    // When the DBMS states no multibyte maximum, shell type 14 borrows the character maximum less
    // 3, so 2000 becomes 1997. A result of 0 means no limit, and the column is never split.
    if (m == 0 && shell_type == 14 && caps(b).max_char_length > 3) m = caps(b).max_char_length - 3;
    return m;
  }
  return caps(b).max_char_length;
}

// The DBMS byte length of a column (or of one array element).
int db_length(Build &b, const DbpDdColumn &c, int length) {
  // Only shell types 6 and 14 are put to the layer, since their DBMS length may differ from the
  // shell's. The question goes through a copy whose size is the length asked about, as the shell
  // column itself holds the size of the whole array or of all language slots. An answer of 0 or
  // less falls back to the length given.
  if ((c.type == 6 || c.type == 14) && b.server->slots.column_mapping) {
    DbpDdColumn probe = c;
    probe.size = uint16_t(length);
    int n = b.server->slots.column_mapping(&probe, nullptr, DBS_MAP_LENGTH);
    if (n > 0) return n;
  }
  return length;
}

// Rounds up: length 250 with maximum 100 gives (250 + 99) / 100 = 3 parts, and length 100 gives 1.
// A maximum of 0 or less means one part.
int parts_for(int length, int max) { return max > 0 && length > max ? (length + max - 1) / max : 1; }

// dbs_column_part_count: the driver columns one shell column needs.
int part_count(Build &b, size_t i) {
  const DbpDdColumn &c = b.info.columns[i];
  // A compressed array is measured as a whole against the binary maximum, not element by element.
  if (compressed(b, i)) return parts_for(c.size, caps(b).max_binary_length);
  int length = db_length(b, c, element_size(c));
  int n = parts_for(length, max_length(b, dbs_driver_type(c.type), c.type));
  // With array_mode 2 each element has driver columns of its own, so an array of 12 one-part
  // elements needs 12.
  return is_array(c) && caps(b).array_mode == 2 ? n * c.depth : n;
}

// Folds shell types that share a class onto one number for c_type: 11 becomes 1, and 9, 10 and 12
// become 3. Other types keep their own number, so this is not the driver type of dbs_driver_type.
uint8_t class_of(int shell_type) {
  switch (shell_type) {
    case 1:
    case 11:
      return 1;
    case 3:
    case 9:
    case 10:
    case 12:
      return 3;
    default:
      return uint8_t(shell_type);
  }
}

int count_real_columns(Build &b) {
  int count = 0, n_mlf = 0;
  for (size_t i = 0; i < b.info.columns.size(); i++) {
    // Whether an array is compressed is decided per table from here on, so the shell's own wish is
    // dropped before part_count looks at the flag.
    b.flags[i] &= uint16_t(~DD_INFO_COMPRESS);
    if (mlf(b.info.columns[i])) b.shell_mlf++;
    // The first MLF column costs two extra columns, the table's uuid and its own indicator; each
    // later one costs only its indicator. Three one-part MLF columns thus count 2 + 1 + 1 extra
    // plus 3 parts, 7 in all.
    if (mlf(b.info.columns[i]) && !dbs_plain_tables()) count += n_mlf++ == 0 ? 2 : 1;
    count += part_count(b, i);
  }
  return count;
}

// `column` is the position in the request's column list, and `effect` the number of driver columns
// saved by compressing that array.
struct Candidate {
  size_t column;
  int effect;
};

// Lowers *count below the DBMS limit by marking arrays in b.flags; the mapping that follows reads
// the marks through compressed(). It must therefore run before get_real_column_info. Returns 0
// once the count fits, else fails with DBS_E_CORRUPT_DD.
int dbs_array_compression(Build &b, int *count) {
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nChecking for array column compression.");
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < b.info.columns.size(); i++)
    if (is_array(b.info.columns[i])) candidates.push_back({i, 0});
  // With array_mode 1 the arrays were already counted as compressed, so nothing is left to gain.
  if (caps(b).array_mode == 1 || candidates.empty())
    return dbs_dd_fail(DBS_E_CORRUPT_DD, "array compression", "Too many columns (%d) and no array compression possible.",
                       *count);
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nNumber of array columns: %d, exp %d.", int(candidates.size()), 64);
  for (Candidate &cand : candidates) {
    const DbpDdColumn &c = b.info.columns[cand.column];
    int per_element = parts_for(db_length(b, c, element_size(c)), max_length(b, dbs_driver_type(c.type), c.type));
    // Columns the elements need apart, less those the whole array needs as binary: 10 elements of
    // one part each that fit one binary column save 10 * 1 - 1 = 9.
    cand.effect = per_element * c.depth - parts_for(c.size, caps(b).max_binary_length);
    dbs_dd_trace(DBS_TRACE_DEBUG, "\nCol %s : compression effect %d.", c.name, cand.effect);
  }
  // Largest effect first; among equal effects the later column first.
  std::stable_sort(candidates.begin(), candidates.end(), [](const Candidate &x, const Candidate &y) {
    // The tie-break on position makes the choice depend on the request alone, so the same table is
    // laid out the same way each time it is built.
    return x.effect != y.effect ? x.effect > y.effect : x.column > y.column;
  });
  int max = caps(b).max_columns;
  for (const Candidate &cand : candidates) {
    // Tested before each mark, so no more arrays are compressed than needed. With 260 columns, a
    // maximum of 250 and effects 9, 4 and 4, the count goes to 251 and then 247, and the third
    // array stays apart.
    if (*count <= max) break;
    b.flags[cand.column] |= DD_INFO_COMPRESS;
    dbs_dd_trace(DBS_TRACE_DEBUG, "\nCol %s marked for compression.", b.info.columns[cand.column].name);
    *count -= cand.effect;
  }
  if (*count <= max) {
    dbs_dd_trace(DBS_TRACE_DEBUG, "\nNew number of columns: %d ", *count);
    return 0;
  }
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nError %d : cols %d > %d.", DBS_E_CORRUPT_DD, *count, max);
  return dbs_dd_fail(DBS_E_CORRUPT_DD, "Array Compress", "Too many columns (%d) after compressing table '%s'", *count,
                     b.info.table);
}

// Sets the DBMS name (a copy only where it differs from the name) and asks the column mapping.
int finish_column(Build &b, const DbpDdColumn *shell, dbs_column *col, const char *db_base) {
  char db[64];
  dbs_db_column_name(db_base ? db_base : col->name, db, sizeof db);
  // When both names agree, DbName points into the column itself. Whoever copies a dbs_column must
  // therefore point the copy's DbName at its own name, as add_mlf_columns does.
  col->DbName = std::strcmp(db, col->name) == 0 ? col->name : dbs_dd_strdup(b.store, db);
  if (!col->DbName) return -1;
  if (b.server->slots.column_mapping) {
    DbpDdColumn internal{};
    if (!shell) {  // an internal column: described to the layer as a shell column of its own
      std::snprintf(internal.name, sizeof internal.name, "%.8s", col->name);
      internal.size = uint16_t(col->size);
      internal.offset = uint16_t(col->offset);
      internal.type = col->type == DBS_T_BINARY ? 8 : 6;
      shell = &internal;
    }
    if (b.server->slots.column_mapping(shell, col, DBS_MAP_COLUMN) < 0) {
      // The layer may fail without saying why; callers of the build look at dbs_errno, so it is
      // given a value here.
      if (dbs_errno == 0) dbs_errno = DBS_E_CORRUPT_DD;
      return -1;
    }
  }
  dbs_dd_trace(DBS_TRACE_DEBUG, "\n\tdbs column : size %d, type 0%o, flag 0%o, dept %d, el_type 0%o, element %d", col->size,
               col->type, col->flags, col->dept, col->el_type, col->elem);
  return 0;
}

void name_column(dbs_column *col, const char *name) {
  std::snprintf(col->name, sizeof col->name, "%.9s", name);
}

// Whether the audit-column list the shell sent names the column ("table.column") for the company.
bool audited_column(const Build &b, const DbpDdColumn &c) {
  // The two extra bytes are for the dot and the closing zero.
  char name[DBP_TABLE_MAX + DBP_COLUMN_MAX + 2];
  std::snprintf(name, sizeof name, "%s.%s", b.info.table, c.name);
  return dbs_audit_column(name, b.info.company);
}

// Maps one shell column onto driver columns from `*next` on.
int dbs_map_column(Build &b, dbs_dd *dd, size_t i, int *next) {
  const DbpDdColumn &c = b.info.columns[i];
  bool is_compr = compressed(b, i);
  uint8_t type = dbs_driver_type(c.type);
  // The audit list is searched per column only when the table was found in it beforehand
  // (`audited`). The resulting flag goes to the first driver column of the shell column, not to
  // its later parts or elements.
  uint16_t audit = (c.flags & DD_INFO_AUDIT) || (b.audited && audited_column(b, c)) ? DBS_COL_AUDIT : 0;
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nmap column '%s': flag 0%o, compr %d, c_type 0%o, type 0%o, size %d.", c.name, b.flags[i],
               is_compr ? 1 : 0, class_of(c.type), type, c.size);
  if (mlf(c) && c.depth == 0)
    return dbs_dd_fail(DBS_E_CORRUPT_DD, "Corrupt DD", "Multi-language column %s of table %s has no language slots", c.name,
                       b.info.table);
  // Language slots and array elements both use `depth` and the dept and elem fields, so one column
  // cannot be both.
  if (mlf(c) && (is_array(c) || (b.flags[i] & DD_INFO_COMPRESS))) {
    dbs_dd_trace(DBS_TRACE_DEBUG, "\nERROR: Multi Language is not supported on ARRAY fields");
    dbs_errno = DBS_E_ILLEGAL_STATE;
    return -1;
  }
  // Hands out the next free entry with the fields common to all forms already set, or null when
  // the array is full. The reserve is one indicator per MLF column plus the uuid: with capacity 24
  // and 2 MLF columns, 24 - 2 - 1 = 21 entries can be taken here.
  auto take = [&]() -> dbs_column * {
    if (*next >= b.capacity - b.shell_mlf - 1) return nullptr;  // room kept for the internal columns
    dbs_column *col = &dd->columns[(*next)++];
    name_column(col, c.name);
    col->c_type = class_of(c.type);
    col->digv = c.digv;
    col->diga = c.diga;
    return col;
  };
  auto overflow = [&]() { return dbs_internal_exception("dbs_dd", __LINE__, DBS_EXC_UNEXPECTED | DBS_EXC_FLUSH, 1, DBS_ARG_TEXT, c.name); };
  if (is_compr) {
    dbs_column *col = take();
    if (!col) return overflow();
    col->type = DBS_T_BINARY;
    col->size = int16_t(c.size);
    col->offset = int16_t(c.offset);
    col->flags = DBS_COL_BASE | DBS_COL_ARRAY | DBS_COL_COMPR | audit;
    // At least 1, because the element length below divides by it. An 80-byte array of 10 elements
    // gets elem 8, and el_type keeps the type that the binary column hides.
    col->dept = c.depth ? c.depth : 1;
    col->el_type = type;
    col->elem = int16_t(c.size / col->dept);
    return finish_column(b, &c, col, nullptr);
  }
  if (is_array(c) && caps(b).array_mode == 2) {
    int esize = element_size(c);
    int max = max_length(b, type, c.type);
    // Elements are not split further: one that exceeds the DBMS maximum ends the mapping of the
    // table.
    if (max > 0 && db_length(b, c, esize) > max) return overflow();
    for (int e = 1; e <= c.depth; e++) {
      dbs_column *col = take();
      if (!col) return overflow();
      col->type = type;
      col->size = int16_t(esize);
      // Elements lie back to back in the row buffer: with the array at offset 20 and elements of 8
      // bytes, element 3 starts at 20 + 8 * 2 = 36.
      col->offset = int16_t(c.offset + esize * (e - 1));
      col->dept = c.depth;
      col->el_type = type;
      col->elem = int16_t(e);
      // The CONT chain runs over all elements but the last, and only element 1 is BASE. Name lists
      // built from BASE columns thus hold the array once, though all its elements carry the same
      // name.
      col->flags = DBS_COL_ARRAY | (e < c.depth ? DBS_COL_CONT : 0) | (e == 1 ? DBS_COL_BASE | audit : 0);
      char db[32];
      // Only the DBMS name tells the elements apart: column "qty" with separator '_' gives "qty_3"
      // for element 3.
      std::snprintf(db, sizeof db, "%s%c%d", c.name, caps(b).array_separator, e);
      if (finish_column(b, &c, col, db) != 0) return -1;
    }
    return 0;
  }
  int max = max_length(b, type, c.type);
  int value = element_size(c);
  int length = db_length(b, c, value);
  int n = parts_for(length, max);
  uint16_t mlf_flag = mlf(c) ? DBS_COL_MULTILANG : 0;
  bool bin = dbs_is_binary_column(c.name, b.info.table);
  if (n == 1) {
    dbs_column *col = take();
    if (!col) return overflow();
    col->type = type;
    col->size = int16_t(value);
    col->offset = int16_t(c.offset);
    col->flags = DBS_COL_BASE | audit | mlf_flag | (bin ? DBS_COL_BIN : 0);
    if (mlf_flag) {
      // For an MLF column dept holds the number of language slots and elem the length of one
      // value, while size is one value and not the whole shell column.
      col->dept = c.depth;
      col->elem = int16_t(value);
      col->c_type = DBS_CT_MLF;
      dd->n_mlf++;
    }
    return finish_column(b, &c, col, nullptr);
  }
  // Split: parts of the type's maximum, the last taking the rest. Strings measured in characters
  // (store mode 2) hold the maximum in characters, each as many bytes as the DBMS gives one.
  int part_bytes = max, left = value;
  // The maximum counts characters in this mode while sizes in the row buffer are bytes. The factor
  // is at least 1, because part_bytes is a divisor below.
  if ((type == DBS_T_MBSTRING || type == DBS_T_STRING) && TSSstore_mode() == 2 && b.server->slots.column_mapping) {
    if (b.char_bytes == 0) b.char_bytes = std::max(1, b.server->slots.column_mapping(&c, nullptr, DBS_MAP_CHAR_BYTES));
    // With a maximum of 100 and 3 bytes per character a part holds 300 bytes, so a 700-byte value
    // takes (700 + 299) / 300 = 3 parts of 300, 300 and 100 bytes, provided at least 3 were
    // counted.
    part_bytes = max * b.char_bytes;
  }
  // As many parts as were counted for the table (never an empty one); the last takes the rest.
  n = std::min(n, (left + part_bytes - 1) / part_bytes);
  int offset = c.offset;
  for (int j = 1; j <= n; j++) {
    dbs_column *col = take();
    if (!col) return overflow();
    col->type = type;
    col->size = int16_t(j < n ? part_bytes : left);
    col->offset = int16_t(offset);
    // The parts cover the value without gap or overlap: `offset` moves on by what `left` loses,
    // and the last part takes whatever `left` still holds.
    offset += col->size;
    left -= col->size;
    col->flags = DBS_COL_SPLIT | (j < n ? DBS_COL_CONT : 0) | (j == 1 ? DBS_COL_BASE | audit : 0) | mlf_flag;
    if (mlf_flag) {
      col->dept = c.depth;
      col->elem = int16_t(value);
      col->c_type = DBS_CT_MLF;
      // Counts the shell column once, not each part, because n_mlf says how many indicators follow
      // the mapped columns.
      if (j == 1) dd->n_mlf++;
    }
    char db[32];
    std::snprintf(db, sizeof db, "%s%c%d", c.name, caps(b).split_separator, j);
    if (finish_column(b, &c, col, db) != 0) return -1;
  }
  return 0;
}

int get_real_column_info(Build &b, dbs_dd *dd) {
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nGetting real column info (%d columns).", dd->n_columns);
  // n_columns is still the count of count_real_columns here. The array is not enlarged later,
  // since the sorted list and the MLF links point into it.
  b.capacity = 2 * dd->n_columns + 4;  // the count is checked again as columns are taken
  dd->columns = dbs_dd_new<dbs_column>(b.store, size_t(b.capacity));
  if (!dd->columns) return -1;
  int next = 0;
  for (size_t i = 0; i < b.info.columns.size(); i++)
    if (dbs_map_column(b, dd, i, &next) != 0) return -1;
  // Taken from the entries really used, as a split can yield fewer parts than were counted. With 5
  // mapped columns of which 2 are MLF the total is 5 + 2 + 1 = 8; the last three entries are
  // filled by add_mlf_columns.
  dd->n_columns = int16_t(next + (dd->n_mlf && !dbs_plain_tables() ? dd->n_mlf + 1 : 0));
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nget_real_column_info done.");
  return 0;
}

// Adds an internal column (uuid, lang, translation indicator) after the column before it.
dbs_column *dbs_add_internal_column(Build &b, dbs_dd *dd, int at, const char *name, int size, uint8_t type,
                                    uint16_t flags, bool shadow) {
  dbs_column *col = &dd->columns[at];
  char full[16];
  // The prefix marks the name as internal, '_' when the layer has none, so that "uuid" becomes
  // "_uuid". A name of 8 characters still fits the 9 that name_column keeps.
  std::snprintf(full, sizeof full, "%c%s", caps(b).internal_prefix ? caps(b).internal_prefix : '_', name);
  name_column(col, full);
  col->type = type;
  col->c_type = class_of(type == DBS_T_BINARY ? 8 : 6);
  col->size = int16_t(size);
  col->flags = DBS_COL_BASE | flags;
  // The column is laid directly behind its neighbour in the array, so internal columns must be
  // added in ascending position, after the columns before them are complete.
  col->offset = at > 0 ? int16_t(dd->columns[at - 1].offset + dd->columns[at - 1].size) : 0;
  if (finish_column(b, nullptr, col, nullptr) != 0) return nullptr;
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nAdd  column %10s to%s table [%s]", col->name, shadow ? " shadow" : "",
               dd->table_name);
  if (col->DbName != col->name) dbs_dd_trace(DBS_TRACE_DEBUG, " (db_name = %s)", col->DbName);
  return col;
}

// Fills the entries that get_real_column_info left at the end of the array, then builds the shadow
// table with a copy of each MLF part. Both tables are linked column by column, in both directions.
int add_mlf_columns(Build &b, dbs_dd *dd) {
  // Position behind the mapped columns: 8 columns with 2 MLF give 8 - 2 - 1 = 5, so the uuid goes
  // to entry 5 and the indicators to 6 and 7.
  int first = dd->n_columns - dd->n_mlf - 1;
  int mapped = first;
  dd->uuid = dbs_add_internal_column(b, dd, first, "uuid", 22, DBS_T_BINARY, 0, false);
  if (!dd->uuid) return -1;
  int at = first + 1;
  for (int i = 0; i < mapped; i++) {
    dbs_column *c = &dd->columns[i];
    // Later parts of a split column are passed over here, since one indicator serves the whole
    // column; the inner loop links them to it.
    if (!(c->flags & DBS_COL_MULTILANG) || !(c->flags & DBS_COL_BASE)) continue;
    dbs_column *trin = dbs_add_internal_column(b, dd, at++, c->name, 3, DBS_T_STRING, DBS_COL_TRIN, false);
    if (!trin) return -1;
    trin->mlf_trin = c;
    for (int j = i; j < mapped && dd->columns[j].flags & DBS_COL_MULTILANG; j++) {
      dd->columns[j].mlf_trin = trin;
      // The part without CONT is the last of its column. Without this stop the walk would run on
      // into an MLF column that follows directly and give it the wrong indicator.
      if (!(dd->columns[j].flags & DBS_COL_CONT)) break;
    }
  }
  // The shadow table: uuid, lang, then per MLF column its parts and its indicator.
  dbs_dd *sh = dbs_dd_new<dbs_dd>(b.store);
  if (!sh) return -1;
  std::memcpy(sh->key_name, dd->key_name, sizeof sh->key_name);
  std::memcpy(sh->table_name, dd->table_name, sizeof sh->table_name);
  sh->compnr = dd->compnr;
  sh->data_compnr = dd->data_compnr;
  sh->n_compnrs = dd->n_compnrs;
  // The list of companies is shared with the base table, not copied, so set_companies has to
  // replace the pointer in both.
  sh->compnrs = dd->compnrs;
  sh->pool = dd->pool;
  sh->refcnt_mode = dd->refcnt_mode;
  sh->shadow = dd;
  dd->shadow = sh;
  // Starts with uuid and lang. A part with CONT adds itself, the last part adds itself and the
  // indicator: one unsplit column and one of three parts give 2 + 2 + (1 + 1 + 2) = 8.
  int n = 2;
  for (int i = 0; i < mapped; i++)
    if (dd->columns[i].flags & DBS_COL_MULTILANG) n += (dd->columns[i].flags & DBS_COL_CONT) ? 1 : 2;
  sh->n_columns = sh->n_real = int16_t(n);
  sh->columns = dbs_dd_new<dbs_column>(b.store, size_t(n));
  if (!sh->columns) return -1;
  sh->uuid = dbs_add_internal_column(b, sh, 0, "uuid", 22, DBS_T_BINARY, 0, true);
  // A failed uuid leaves lang null too, so the one test below covers both.
  sh->lang = sh->uuid ? dbs_add_internal_column(b, sh, 1, "lang", 3, DBS_T_STRING, 0, true) : nullptr;
  if (!sh->lang) return -1;
  int s = 2, first_copy = 2;
  for (int i = 0; i < mapped; i++) {
    dbs_column *c = &dd->columns[i];
    if (!(c->flags & DBS_COL_MULTILANG)) continue;
    // Remembered so that, after the last part, the indicator can be linked to the first copy and
    // all copies to the indicator.
    if (c->flags & DBS_COL_BASE) first_copy = s;
    dbs_column *copy = &sh->columns[s];
    *copy = *c;
    // In the shadow table each row holds one language, so the copy becomes an ordinary column
    // without slots.
    copy->flags &= uint16_t(~DBS_COL_MULTILANG);
    copy->dept = 0;
    copy->elem = 0;
    copy->c_type = class_of(c->type == DBS_T_MBSTRING ? 14 : 6);
    // Base table offsets mean nothing here; the copies are packed behind uuid and lang in the
    // order they are made.
    copy->offset = int16_t(sh->columns[s - 1].offset + sh->columns[s - 1].size);
    // A DbName that pointed into the base column must point into the copy instead; a name stored
    // separately can be shared.
    copy->DbName = c->DbName == c->name ? copy->name : c->DbName;
    copy->mlf_shadow = c;
    c->mlf_shadow = copy;
    if (c->flags & DBS_COL_SPLIT) {
      int part = s - first_copy + 1, parts = part;
      for (int k = i; dd->columns[k].flags & DBS_COL_CONT; k++) parts++;
      dbs_dd_trace(DBS_TRACE_DICT | DBS_TRACE_DEBUG, "\nCopy column %10s to shadow table [%s] (part %d of %d)", copy->name,
                   sh->table_name, part, parts);
    } else {
      dbs_dd_trace(DBS_TRACE_DICT | DBS_TRACE_DEBUG, "\nCopy column %10s to shadow table [%s]", copy->name, sh->table_name);
    }
    s++;
    // The indicator comes after the last part, so earlier parts go straight on to the next one.
    if (c->flags & DBS_COL_CONT) continue;
    dbs_column *trin = dbs_add_internal_column(b, sh, s++, c->name, 3, DBS_T_STRING, DBS_COL_TRIN, true);
    if (!trin) return -1;
    trin->mlf_shadow = c->mlf_trin;
    c->mlf_trin->mlf_shadow = trin;
    trin->mlf_trin = &sh->columns[first_copy];
    // The struct copy brought along the base table's indicator; this replaces it with the
    // shadow's. The bound s - 1 is the indicator's own entry, which is left out.
    for (int k = first_copy; k < s - 1; k++) sh->columns[k].mlf_trin = trin;
  }
  if (get_sorted_column_list(sh) != 0 || dbs_set_row_lengths(sh) != 0) return -1;
  return 0;
}

// Works out which company's table holds the data and which others share it, from the table's
// lower-case code and dd->compnr, which must be set before. The table's own company is left out of
// the list: shared companies 100, 200 and 300 leave 200 and 300 for company 100.
int set_companies(dbs_dd *dd, dbs_dd_store *store) {
  char code[9];
  dbs_lower_code(dd->table_name, code);
  dd->data_compnr = int16_t(dbs_data_compnr(code, dd->compnr));
  const uint16_t *shared = nullptr;
  int n = dbs_shared_compnrs(code, dd->data_compnr, &shared);
  dd->n_compnrs = 0;
  dd->compnrs = n > 0 ? dbs_dd_new<int16_t>(store, size_t(n)) : nullptr;
  if (n > 0 && !dd->compnrs) return -1;
  for (int i = 0; i < n; i++)
    if (shared[i] != dd->compnr) dd->compnrs[dd->n_compnrs++] = int16_t(shared[i]);
  // During a build the shadow does not exist yet and takes these values when it is made; this
  // serves a definition that already has one.
  if (dd->shadow) {
    dd->shadow->data_compnr = dd->data_compnr;
    dd->shadow->n_compnrs = dd->n_compnrs;
    dd->shadow->compnrs = dd->compnrs;
  }
  return 0;
}

}  // namespace

// Shell and driver numbers are different scales: shell type 8 becomes driver type 12 (time), while
// driver type 8 is binary. Any type not listed is stored as binary.
uint8_t dbs_driver_type(int shell_type) {
  switch (shell_type) {
    case 1:
    case 11:
    case 16:
      return DBS_T_BYTE;
    case 2:
      return DBS_T_SHORT;
    case 3:
    case 9:
    case 10:
    case 12:
      return DBS_T_LONG;
    case 4:
      return DBS_T_FLOAT;
    case 5:
      return DBS_T_DOUBLE;
    case 6:
      return DBS_T_STRING;
    case 7:
      return DBS_T_DATE;
    case 8:
      return DBS_T_TIME;
    case 14:
    case 17:
      return DBS_T_MBSTRING;
    default:
      return DBS_T_BINARY;
  }
}

void dbs_lower_code(const char *table, char (&out)[DBP_TABLE_MAX + 1]) { DbTableName(table, 0).Code(out); }

// While the flag is set, MLF columns are mapped but get no uuid, indicators or shadow table.
// Counting, mapping and row lengths all depend on this answer, so it must not change during a
// build.
bool dbs_plain_tables() { return dbs_server_flags & DBS_SHARED_DD; }

void dbs_dd_set_companies(dbs_dd *dd, int company) {
  dd->compnr = int16_t(company);
  set_companies(dd, dbs_dd_current_store());
}

// With prefix "T_" and internal prefix '$', "a.qty" becomes "T_a$qty". Without a server, or with
// no internal prefix, dots stay as they are.
void dbs_db_column_name(const char *name, char *out, int size) {
  const dbms_capabilities *c = dbs_server ? &dbs_server->caps : nullptr;
  const char *prefix = c && c->column_prefix ? c->column_prefix : "";
  int n = std::snprintf(out, size_t(size), "%.2s%s", prefix, name);
  char replacement = c && c->internal_prefix ? c->internal_prefix : '.';
  // snprintf returns the length the full name would have had, so the size is tested as well for a
  // name that was cut.
  for (int i = 0; i < n && i < size; i++)
    if (out[i] == '.') out[i] = replacement;
}

// The list holds pointers into dd->columns, with a split column or array present once through its
// BASE entry. It must be built after the internal columns are added, as those are BASE too.
int get_sorted_column_list(dbs_dd *dd) {
  dbs_dd_store *store = dbs_dd_current_store();
  int n = 0;
  for (int i = 0; i < dd->n_columns; i++)
    if (dd->columns[i].flags & DBS_COL_BASE) n++;
  dd->sorted = dbs_dd_new<dbs_column *>(store, size_t(n) + 1);
  if (!dd->sorted) return -1;
  n = 0;
  for (int i = 0; i < dd->n_columns; i++)
    if (dd->columns[i].flags & DBS_COL_BASE) dd->sorted[n++] = &dd->columns[i];
  std::stable_sort(dd->sorted, dd->sorted + n, [](const dbs_column *x, const dbs_column *y) {
    return std::strncmp(x->name, y->name, sizeof x->name) < 0;  // strncmp compares unsigned bytes
  });
  dd->n_base = int16_t(n);
  return 0;
}

// The row ends where its furthest column ends: the columns of a definition need not come in
// offset order, and a row buffer must hold every one of them.
int dbs_set_row_lengths(dbs_dd *dd) {
  // Last column that came from the shell: 8 columns with 2 MLF give 8 - 3 - 1 = 4. row_len covers
  // columns 0 to 4 and row_len_mula the internal ones as well; in a shadow table n_mlf is 0 and
  // the two agree.
  int last = dd->n_real - (dd->n_mlf ? dd->n_mlf + 1 : 0) - 1;
  int row_end = 0, end = 0;
  for (int i = 0; i < dd->n_columns; i++) {
    const dbs_column &c = dd->columns[i];
    // Offsets and sizes were narrowed to 16 bits with a sign, so a shell offset of 40000 arrives
    // here as -25536 and is refused.
    if (c.offset < 0 || c.size < 0)
      return dbs_dd_fail(DBS_E_CORRUPT_DD, "Corrupt DD", "Column %s of table %s lies outside its row", c.name,
                         dd->table_name);
    // Added as int, since the sum of two valid 16-bit values may pass 32767; the check after the
    // loop refuses such a row before it is narrowed.
    int e = int(c.offset) + int(c.size);
    if (i <= last) row_end = std::max(row_end, e);
    end = std::max(end, e);
  }
  if (end > INT16_MAX)
    return dbs_dd_fail(DBS_E_CORRUPT_DD, "Corrupt DD", "Row of table %s is %d bytes long", dd->table_name, end);
  if (last >= 0 && last < dd->n_columns) dd->row_len = int16_t(row_end);
  dd->row_len_mula = int16_t(end);
  if (dd->row_len_mula == 0) dd->row_len_mula = dd->row_len;
  return 0;
}

dbs_dd *dbs_handle_ddinfo(dbs_session *session, const DbpDdInfoTable &info) {
  dbms_operations *server = session && session->server ? session->server : dbs_server;
  if (!server || !server->dd_store) {
    dbs_errno = DBS_E_ILLEGAL_STATE;
    return nullptr;
  }
  dbs_dd_trace(DBS_TRACE_DEBUG, "\nHandle DD of '%s' compnr %03d.", info.table, info.company);
  // Company numbers have at most three digits, as in the names of the physical tables.
  if (info.company > 999 || !info.table[0]) {
    dbs_errno = DBS_E_CORRUPT_DD;
    return nullptr;
  }
  Build b{session, server, server->dd_store, info, {}, 0};
  b.audited = dbs_audit_table_mode(info.table, info.company) > 0;
  for (const DbpDdColumn &c : info.columns) b.flags.push_back(c.flags);
  dbs_dd *dd = dbs_dd_new<dbs_dd>(b.store);
  if (!dd) return nullptr;
  std::snprintf(dd->table_name, sizeof dd->table_name, "%.8s", info.table);
  dd->compnr = int16_t(info.company);
  dd->pool = uint32_t(b.store->group);
  dbs_dd_set_key(dd, info.company);
  // Company numbers and the layer's options go by the storage name (first letter in lower case).
  DbpDdInfoTable lowered = info;
  dbs_lower_code(info.table, lowered.table);
  // Comes before the column work because the shadow table copies the company fields when it is
  // created.
  if (set_companies(dd, b.store) != 0) return nullptr;
  dbs_table_options options{};
  if (server->slots.dd_pre_build && server->slots.dd_pre_build(session, &lowered, &options) < 0) {
    if (dbs_errno == 0) dbs_errno = DBS_E_CORRUPT_DD;
    return nullptr;
  }
  dd->idxopt = options.idxopt;
  int count = count_real_columns(b);
  // A max_columns of 0 means the DBMS sets no limit.
  if (server->caps.max_columns > 0 && count > server->caps.max_columns && dbs_array_compression(b, &count) != 0)
    return nullptr;
  // Provisional: the count sizes the column array, and get_real_column_info then replaces
  // n_columns by the number really used.
  dd->n_real = dd->n_columns = int16_t(count);
  if (get_real_column_info(b, dd) != 0) return nullptr;
  if (dd->n_mlf && !dbs_plain_tables() && add_mlf_columns(b, dd) != 0) return nullptr;
  // The mapping counted MLF columns although no internal ones were added. Left as it was,
  // dbs_set_row_lengths would take real columns at the end for internal ones and leave them out of
  // row_len.
  if (dbs_plain_tables()) dd->n_mlf = 0;
  dd->n_real = dd->n_columns;
  if (get_sorted_column_list(dd) != 0) return nullptr;
  dd->rcd_utc = dbs_dict_find_column(dd, "rcd_utc");
  // The 64 is the number of entries in options.index, which the pre-build slot filled.
  if (get_index_info(dd, info, options.index, 64) != 0 || get_shadow_index_info(dd) != 0 || dbs_set_row_lengths(dd) != 0)
    return nullptr;
  if (dbs_get_combined_info(dd, info) != 0 || dbs_get_relation_info(dd, info) != 0 || dbs_get_float_conversions(dd) != 0 ||
      get_refcount_info(dd, info) != 0 || dbs_get_reference_nodes(dd, info) != 0)
    return nullptr;
  if (server->caps.dbms_kind != 2 && dbs_float_columns(dd) != 0) return nullptr;
  // Called once columns, indexes, references and row lengths are in place, so the layer sees the
  // finished definition; a negative result gives up the build.
  if (server->slots.dd_post_build && server->slots.dd_post_build(session, dd, &options) < 0) {
    if (dbs_errno == 0) dbs_errno = DBS_E_CORRUPT_DD;
    return nullptr;
  }
  dbs_dd_dump(dd);
  dbs_dd_trace(DBS_TRACE_DEBUG, "\ndbs_handle_ddinfo done.");
  // Findable only now that it is whole.
  if (dbs_dd *old = dbs_dd_lookup(b.store, dd->key_name)) dbs_dd_remove(b.store, old);
  // An earlier definition with the same key is removed only just before this, so a build that
  // fails further up leaves it in use.
  dbs_dd_insert(b.store, dd);
  dbs_dd_built(dd);
  if (dbs_duplicate_for_companies(dd) != 0) return nullptr;
  return dd;
}
