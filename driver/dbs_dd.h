// The driver's own table definition (`dbs_dd`): how each column of the shell's dictionary lies in
// the driver's row buffer and in the DBMS table (array elements, split parts, compressed arrays,
// multi-language columns with their shadow table), its indexes and its references. Built from a
// DD_INFO_TABLE request by dbs_handle_ddinfo and kept, per table and company number, in the DD
// store of the server record until DET_SERVER.
#pragma once
#include <cstdint>

struct DbpDdInfoTable;
struct DbpDdColumn;
struct dbs_session;
struct dbs_dd_store;
struct dbms_operations;

// Driver types.
enum : uint8_t {
  DBS_T_BYTE = 1,
  DBS_T_SHORT = 2,
  DBS_T_LONG = 3,
  DBS_T_FLOAT = 4,
  DBS_T_DOUBLE = 5,
  DBS_T_STRING = 6,
  DBS_T_DATE = 7,
  DBS_T_BINARY = 8,
  DBS_T_MBSTRING = 9,
  DBS_T_TIME = 12,
};
// c_type of a multi-language column.
inline constexpr uint8_t DBS_CT_MLF = 17;

// dbs_column flags.
enum : uint16_t {
  DBS_COL_ARRAY = 0x1,
  DBS_COL_SPLIT = 0x2,
  DBS_COL_COMPR = 0x4,   // array stored in one binary column
  DBS_COL_CONT = 0x8,    // another part of the same shell column follows
  DBS_COL_BASE = 0x40,   // first driver column of a shell column
  DBS_COL_MULTILANG = 0x200,
  DBS_COL_TRIN = 0x400,  // translation indicator of an MLF column
  DBS_COL_AUDIT = 0x1000,
  DBS_COL_KEY = 0x2000,  // part of index 1
  DBS_COL_BIN = 0x4000,  // binary column
};

// Shell column flags read here.
enum : uint16_t {
  DD_INFO_ARRAY = 0x1,
  DD_INFO_COMPRESS = 0x20,
  DD_INFO_AUDIT = 0x80,
  DD_INFO_MLF = 0x200,
};

struct dbs_column {
  char name[10];
  uint8_t type;
  uint8_t c_type;
  uint8_t dept;     // array elements; language slots of an MLF column
  uint8_t el_type;  // element type of a compressed array
  int16_t digv;
  int16_t diga;
  int16_t size;
  int16_t offset;
  int16_t elem;     // element number; element length (compressed); value length (MLF)
  uint16_t flags;
  int16_t DbSz;     // set by the DBMS layer's column mapping
  int16_t DbTp;
  char *DbName;
  dbs_column *mlf_shadow;  // counterpart in the other table of an MLF column or indicator
  dbs_column *mlf_trin;    // MLF column: its indicator; indicator: the MLF column
};

// dbs_index status.
enum : uint8_t { DBS_IDX_DEFINED = 0x1, DBS_IDX_CUSTOM = 0x4, DBS_IDX_MLF = 0x8 };
// The most key parts of one index.
inline constexpr int DBS_MAX_KEY_PARTS = 500;

struct dbs_index {
  dbs_column **parts;
  uint32_t Opt;
  int16_t n_parts;
  uint8_t number;   // 1: the primary index
  uint8_t Dupl;     // 1: duplicates allowed
  uint8_t Status;
  char *custdef_name;
};

struct dbs_combined_column {
  char name[12];
  int32_t n_parts;
  dbs_column **parts;
};

struct dbs_relation {
  dbs_column **columns;
  int32_t n_columns;
};

struct dbs_dd;

// Resolution states of a reference.
enum : uint32_t { DBS_REF_SINGLE = 1, DBS_REF_COMBINED = 2, DBS_REF_UNRESOLVED = 3 };
// Reference kind word.
enum : uint16_t {
  DBS_REF_CHECK_MASK = 0x3,
  DBS_REF_CHECK_FILLED = 2,
  DBS_REF_NO_CHECK = 3,
  DBS_REF_OFF = 0x100,
  DBS_REF_VISITED = 0x200,
  DBS_REF_CROSS_COMPANY = 0x1000,
};
inline int dbs_ref_on_update(uint16_t kind) { return (kind >> 2) & 7; }
inline int dbs_ref_on_delete(uint16_t kind) { return (kind >> 5) & 7; }

// Incoming (another table refers to this one): `names` the referencing table and column, `target`
// this table's key (the part of index 1, or its combined column "_index1"), `own` the referencing
// column in the other table once that is resolved. Outgoing: `names` this table and column, `own`
// that column (or combined column), `target_names` the referenced table and column, and `target`
// the referenced column once the other table is resolved.
struct dbs_reference {
  char *names;         // 18 characters: table (9) and column (9)
  void *target;        // by `state`: a dbs_column or a dbs_combined_column; null while unresolved
  dbs_dd *other;       // the other table, once resolved
  uint16_t kind;
  uint32_t state;
  char *target_names;  // outgoing: the referenced pair
  void *own;           // the column of this side (outgoing) or of the other (incoming), by own_state
  uint32_t own_state;
};

// dbs_dd state.
enum : uint16_t {
  REFERENCES_COMPLETE = 0x1,
  REFERENCES_COMPLETE_FOR_UPDATE = 0x2,
  ASKED_ALL_REFERENCES = 0x4,
};

// The table options block the DBMS layer's pre-build callback fills: the table's word, then one
// per index in index order.
struct dbs_table_options {
  uint32_t idxopt;
  uint32_t index[64];
};
static_assert(sizeof(dbs_table_options) == 260);

struct dbs_dd {
  dbs_dd *hash_link;
  dbs_dd *shadow;          // the MLF shadow table's dbs_dd; in the shadow: the base table's
  char key_name[12];       // the key of table_name and compnr (DbTableName)
  char table_name[9];
  uint8_t refcnt_mode;     // 0x1 refuse key updates while Refcntu != 0, 0x2 deletes while Refcntd != 0
  int16_t row_len;
  int16_t row_len_mula;
  dbs_column *columns;
  dbs_combined_column *combined;
  dbs_column **sorted;     // the BASE columns by name (unsigned bytes)
  dbs_column *refcntd;
  dbs_column *refcntu;
  dbs_column *rcd_utc;
  dbs_column *uuid;
  dbs_column *lang;
  dbs_index *indexes;
  dbs_relation *relations;
  dbs_column **conversions;  // base columns of type 4 or 5
  dbs_reference *incoming;
  dbs_reference *outgoing;
  int16_t *float_keys;       // -1 terminated
  int16_t *float_nonkeys;
  int16_t n_columns;         // total columns
  int16_t n_combined;
  int16_t n_indexes;
  int16_t n_relations;
  int16_t n_conversions;
  int16_t n_base;
  int16_t n_real;
  int16_t n_incoming;
  int16_t n_outgoing;
  int32_t n_mlf;
  void *dbms_table;          // the DBMS layer's own
  uint32_t pool;
  uint16_t state;
  int16_t compnr;            // the company number asked for
  int16_t n_compnrs;         // other company numbers sharing this table's data
  int16_t *compnrs;
  int16_t data_compnr;       // whose physical table holds the data
  char *physical_name;       // set by the DBMS layer
  uint32_t idxopt;
};

// ---- The store of a server's definitions -----------------------------------------------------

// 257 buckets keyed by key_name, a memory group for every part of every definition, and the
// pending list. Null with dbs_errno 501 when there is no memory.
dbs_dd_store *dbs_dd_store_create();
void dbs_dd_store_free(dbs_dd_store *store);

// Builds the definition of a DD_INFO_TABLE for the session's server: the dbs_dd, findable from
// then on, or null with dbs_errno set (nothing half built stays findable).
dbs_dd *dbs_handle_ddinfo(dbs_session *session, const DbpDdInfoTable &info);

// The definition of a table for a company number (dbs_server's store): from the store, the shared
// cache, or duplicated from another company's; null with dbs_errno (513 unknown).
dbs_dd *dbs_find_dd(const char *table, int company);

// ---- Build steps and lookups ------------------------------------------------------------------

// Whether "table.column" is one of the binary columns (lib/binarycolumns, the fixed list and the
// DBMS layer's extra list; only with the layer's binary-columns switch).
bool dbs_is_binary_column(const char *column, const char *table);
// The DBMS name of a column: the layer's two-character prefix, then the name with every '.'
// replaced by the layer's internal prefix character. Into `out` (at least 32 bytes).
void dbs_db_column_name(const char *name, char *out, int size);
// Drops the list of binary columns so that the next use reads it again (tests).
void dbs_binary_columns_reset();

// Whether the uniqueness of a unique index rests on its MLF parts.
bool dbs_index_depends_on_mlf(const dbs_dd *dd, const dbs_index *index);
// The driver columns of shell column positions (BASE columns by name): 0, or -1 with 512.
int dbs_search_columns(dbs_column **out, const uint16_t *positions, dbs_dd *dd, const DbpDdInfoTable &info,
                       int count);
// Resolves the own column of an outgoing reference in its table, and its target in the referenced
// table: 0, or -1 with 512 "Column %s not found for dd %s".
int dbs_resolve_ref_source(dbs_reference *ref, dbs_dd *dd);
int dbs_resolve_ref_target(dbs_dd *other, dbs_reference *ref);

// Lookups in one definition.
dbs_column *dbs_dict_find_column(const dbs_dd *dd, const char *name);
dbs_combined_column *dbs_find_combined_column(const dbs_dd *dd, const char *name);
dbs_index *dbs_find_index_by_number(const dbs_dd *dd, int number);
int dbs_index_allows_duplicates(const dbs_dd *dd, int position);

// Match kinds of an index for a list of columns.
enum : int {
  DBS_MATCH_UNIQUE = 1,     // every part of a unique index at the start of the list
  DBS_MATCH_DUPLICATE = 2,  // the same for an index allowing duplicates
  DBS_MATCH_LIST = 3,       // the whole list is the start of the index
  DBS_MATCH_LEADING = 4,    // a leading part agrees
  DBS_MATCH_NONE = 5,
};
// The best index for a list of columns ending with null: the index, *kind and *count.
dbs_index *dbs_dict_find_index(const dbs_dd *dd, dbs_column *const *columns, int *kind, int *count);
int dbs_index_match(const dbs_index *index, dbs_column *const *columns, int count);
// The BASE columns of a list, ending with null in `out` (room for count + 1): their number.
int dbs_base_columns(dbs_column *const *columns, int count, dbs_column **out);

// The storage option words of a table in a company: out->idxopt the table's parameter "T" (left
// as given when there is none), out->index[i] that word overwritten by the parameter "I%d" of
// index numbers[i] (count at most 64).
void dbs_index_options(const uint8_t *numbers, dbs_table_options *out, const char *table, int company, int count);
// The same for the indexes of a definition in its company, with the definition's word as default.
void dbs_table_index_options(const dbs_dd *dd, dbs_table_options *out);

// Copies a definition (and its shadow) for another company: the copy, in the store, or null.
dbs_dd *dbs_duplicate_dd(dbs_dd *dd, int company);
// Duplicates for the data company and every sharing company that has no definition yet: 0 or -1.
int dbs_duplicate_for_companies(dbs_dd *dd);

// Whether every table reached by cascades and nullifications (and every referenced table) is
// loaded; false puts the definition on the pending list.
bool check_dd_references_complete_for_update(dbs_dd *dd);
// 1 already listed, 0 added, -1 no memory.
int add_dd_to_pending(dbs_dd *dd);
// Finds the definition of a reference's other table in the store (for this table's company) with
// the reference's column there: the table, or null (513). Unless `quiet` a missing table is
// reported ("dbs_dd %s not complete, missing dbs_dd %s"); `quiet` keeps dbs_errno as it was.
dbs_dd *dbs_resolve_reference_table(dbs_dd *dd, dbs_reference *ref, bool incoming, bool quiet);

// Names the physical table of a definition "<table>_<data company as 3 digits>" (first letter in
// lower case) and its shadow table "<table>_<data company>_s", in the definition's memory: 0, or
// -1 with 501. For the layers' post-build and duplication slots.
int dbs_dd_name_physical(dbs_dd *dd);
