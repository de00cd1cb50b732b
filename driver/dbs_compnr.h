// Company-number mapping in the driver: the specification lists the shell sends (SEND_COMPNR) or
// that another driver process published in shared memory, the process's current mapping, and the
// lookups of a table's data company and of the companies that share its data. The records and the
// shared-memory layout are dbcommon/compnr_map.h's; this layer adds the checked building of a list
// pair by pair, with its own error number (not dbs_errno): 401 inconsistent, 501 memory.
#pragma once
#include <cstdint>
#include <string>

struct DbpCompnrMap;
struct compnr_env;
struct dbms_operations;

inline constexpr uint16_t DBS_COMPNR_MAGIC = 0xC0DA;

// The physical-to-logical list of one physical company.
struct dbs_compnr_phys {
  dbs_compnr_phys *next;
  uint16_t physical;
  uint16_t count;
  uint16_t capacity;  // grows to 2n + 2
  uint16_t *logical;
};
// The mapping record of one specification.
struct dbs_compnr_record {
  uint16_t magic;     // DBS_COMPNR_MAGIC
  uint16_t capacity;  // of the logical-to-physical table; grows to 2n + 3
  uint16_t count;
  uint16_t *pairs;    // count times (logical, physical)
  dbs_compnr_phys *phys;
};
struct dbs_compnr_spec {
  dbs_compnr_spec *next;
  char *name;
  dbs_compnr_record map;
};

// The layer's error number and the text of its last refusal.
extern int32_t dbs_compnr_errno;
const char *dbs_compnr_message();

// Adds the pair (logical -> physical): 0, or -1 with 401 and one of the three conflict texts.
int dbs_compnr_add(dbs_compnr_record *map, int physical, int logical);
// The specification list of a SEND_COMPNR body (every pair through dbs_compnr_add, in the body's
// order): 0 with *out the list (null when the body has none), or -1 with the first error when any
// pair was refused (nothing kept).
int dbs_read_compnr_specs(const DbpCompnrMap &body, dbs_compnr_spec **out);
void dbs_compnr_free_specs(dbs_compnr_spec *list);

// Publishes a list under its environment text in shared memory (resource use_shm_info positive and
// a company-number section present): 0, -1 when it failed, -2 after an earlier failure.
int dbs_compnr_publish(const dbs_compnr_spec *list, const char *text);

// ATT_SERVER: makes sure the process has a mapping for the text: the one published under it, else
// the installation's lib/compnr<release> when the text is that file's key (compnr_make_key);
// 0, or -1 when none can be had (the request then fails with 519 and the shell sends SEND_COMPNR).
int dbs_compnr_build(dbms_operations *server, const char *text);
// SEND_COMPNR: reads the specifications, publishes them and, when the process has no mapping
// yet, keeps the text in the server record and makes the list current: 0, or -1 with dbs_errno.
int dbs_handle_send_compnr(dbms_operations *server, const DbpCompnrMap &body);

// The current mapping (null: none), and the lookups over it for a table. The data company of a
// logical one; the logical companies that share the data company (their count, *out the array).
const compnr_env *dbs_compnr_current();
int dbs_data_compnr(const char *table, int company);
int dbs_shared_compnrs(const char *table, int data_company, const uint16_t **out);

// The dumps (log bit 0x200).
std::string dbs_compnr_dump_specs(const dbs_compnr_spec *list);
void dbs_compnr_dump();

// Forgets the current mapping and the publishing failure (DET_SERVER, tests).
void dbs_compnr_reset();
