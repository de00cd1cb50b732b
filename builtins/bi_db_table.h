// The per-process table records behind 4GL table variables: the record, its blocks of 32 chained
// from the process record, the one-entry cache of the default record found last, the 4GL
// variables of a table, the table argument of every database built-in, and the handles of the
// records for the row and table built-ins (bi_db_row.cpp).
#pragma once
#include <cstdint>

struct proc_header;
struct dd_table;
struct vdb_table;
struct vm_symbol;
struct vm_table_view;

// Kind flags of a table record.
enum : uint8_t {
  PR_DEFAULT = 0x01,   // the default record: owns the column variables of its table
  PR_BOUND = 0x02,     // made by db.bind (or handed over by a slave)
  PR_SWITCHED = 0x04,  // the binding switched the company number
  PR_COMPANY = 0x08,   // bound with a company number: works in its table handle's company
};

// The record (the vm's table_info; one type).
struct table_info {
  dd_table *table;        // none for a free record
  unsigned char *row;     // the row buffer: the internal row length, then the layer's trailer
  vm_symbol **columns;    // one per column of the table (null for combined ones); none for an own buffer
  vdb_table *handle;      // opened on the first action
  int32_t error;          // of the last action on this record
  uint8_t kind;           // PR_*
  uint8_t slave_copy;     // 1: handed over by a slave to its master
  vm_symbol *compnr;      // the program's <table>._compnr, when it declares one
  // What the record owns besides itself: the storage of its column variables (shared by the
  // records of a default binding, freed with the last of them) and its row buffer.
  void *storage;
  bool own_row;
};
using pr_table = table_info;

inline constexpr int PR_TABLE_BLOCK = 32;
struct pr_table_block {
  pr_table_block *next;  // older block
  table_info records[PR_TABLE_BLOCK];
};

// The id kind of table records in the process's id table.
inline constexpr int PR_TABLE_ID_KIND = 2;

// The record of a table for a process (null: the current one). Flag PR_DEFAULT: the default
// record (the cache, then the process's records; made with its variables when missing); else a
// new record with the kind flags. Null when the table is unknown (the database layer's error stands).
table_info *find_or_create_pr_table(const char *table, proc_header *p, int flags);
// The record becomes free: its handle closed (or handed to the master of a slave), its variables'
// storage freed when no other record of the process shares it.
void free_pr_table(table_info *t, proc_header *p);
// The record an id of the current process names, or null.
table_info *table_by_id(int32_t id);
// The vm's view of a record (columns as the record layer reads them).
bool table_view(const table_info *t, vm_table_view *out);
// The debugger's process dump: the next record with a table after `previous` (null: the first),
// its line written into buffer; null at the end.
table_info *dump_next_table_cursor(proc_header *p, table_info *previous, char *buffer, int size);
// The dump's lines of every record (vm_dbc.dump_tables).
void db_dump_tables(proc_header *p, void (*out)(const char *format, ...));

// The table argument n of a database built-in: the record, or null with *error (509: unknown
// table, 513: an argument without a name), which is already stored as the process's last
// database error and in `e`; DB_FATAL_REPORTED after a fatal error of the table's variables,
// when the built-in returns at once, leaving no result.
inline constexpr int DB_FATAL_REPORTED = -0x7fffffff;
// `writes`: the built-in writes the row, so a default record made for it keeps the values of
// the declared column variables.
table_info *db_table_argument(int n, int *error, bool writes = false);
// A 4GL variable of the calling program by name (null when it declares none).
vm_symbol *db_program_variable(const char *name);

// Opens the record's table in a company (-1: the process's): 0, or the database layer's error.
int db_open_table(table_info *t, proc_header *p, int company);

// get.ref.var / put.ref.var (vm_builtins.copy_ref_var, bi_db_refvar.cpp): the primary-key values
// of the main tables between the caller and the target (direction 0: target to caller, 1: caller
// to target): 0, or -2 when neither has a main table or its key 1 is unknown.
int mul_copy_ref_var(int direction, proc_header *caller, proc_header *target, const char *table);

// Install the built-ins of the table records (db.bind, db.unbind), and the row and table
// built-ins (bi_db_row.cpp).
void bi_db_table_install();
void bi_db_row_install();
