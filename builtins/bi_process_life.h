// The built-ins' part of a process's life: the per-process data of the families (in the
// process's memory group, hung on proc_header::bi_data) and the one registry of what each family
// sets up when a process is created and closes when it ends, in which destroy phase (1: files,
// Java queues, SQL statements, beside the table records; 2: FTP connections, memory groups, the
// XML log, just before the process's memory group goes). Filled into vm_builtins.process_init,
// process_release_1 and process_release_2.
#pragma once
#include <cstdint>

struct proc_header;
struct vm_symbol;
struct YyToken;

// A COMMON variable of the process: the declaration seen first, with the storage every later
// declaration of the name shares.
struct bi_common_record {
  bi_common_record *next;
  vm_symbol *symbol;  // its own copy (name, kind, storage, dimension records)
};

// A block that alloc.mem gave a BASED variable (freed by free.mem or the next alloc.mem).
struct bi_owned_block {
  bi_owned_block *next;
  void *data;
};

// The families' data of one process.
struct bi_process_data {
  bi_common_record *commons;
  bi_owned_block *blocks, *spare_blocks;
  YyToken **exprs;  // compiled expressions by id - 1 (null: free)
  int32_t nexprs, cap_exprs;
  struct bi_sha_table *sha;  // the SHA-1 objects (made by the first sha.create)
  struct XmlContext *xml;    // the process's XML context (made on first use; deleted in phase 2)
  int32_t xml_process_context;  // handle of its "processcontext" element (0 before the first request)
  struct bi_sql_stmt *sql_stmts;  // the SQL statements of sql.parse, newest first (bi_sql.h)
  struct bi_sql_stmt *sql_spare;  // records of closed statements, for the next ones
};

// The process's data, made on first use (in its memory group); null without a process.
bi_process_data *bi_data_of(proc_header *p);

using bi_process_fn = void (*)(proc_header *p);
// A family's entry: at the creation of every process, or at its end in destroy phase 1 or 2. Each
// family registers once, from its install function; entries run in registration order.
void bi_register_process_init(const char *family, bi_process_fn fn);
void bi_register_process_release(int phase, const char *family, bi_process_fn fn);
// The registered families of a kind (0 init, 1, 2 the phases): their count and the i-th name.
int bi_process_registry_count(int kind);
const char *bi_process_registry_name(int kind, int i);

// The members of vm_builtins.
void bi_process_init(proc_header *p);
void bi_process_release_1(proc_header *p);
void bi_process_release_2(proc_header *p);

#ifdef NTV_TEST_SEAMS
void bi_process_registry_reset_for_test();
#endif
