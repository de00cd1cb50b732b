// The local data dictionary: tables with their columns, keys and references, read from the
// tables' dictionary objects ("F_VRDD:d<table>"); package domains with their enumerations, read
// from the domain dumps ("F_VRDD:d<package>.pd"); the dictionary dump and the key questions.
// Records live until the process ends (or, for texts parsed into an own arena, with the arena).
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct YyToken;

// Column and domain type codes.
enum : uint8_t {
  DD_BYTE = 1, DD_SHORT = 2, DD_LONG = 3, DD_FLOAT = 4, DD_DOUBLE = 5, DD_STRING = 6, DD_DATE = 7,
  DD_UTC = 8, DD_TIME = 9, DD_V = 10, DD_ENUM = 11, DD_SET = 12, DD_COMBINED = 13, DD_MBSTRING = 14,
  DD_RAW = 15,
};

// Column flags.
enum : uint16_t {
  DDC_ARRAY = 0x01, DDC_F = 0x02, DDC_CHILD = 0x04, DDC_REFERS = 0x08, DDC_REF_CHILD = 0x10,
  DDC_NOT_IN_DB = 0x20, DDC_INDEX = 0x40, DDC_ROWRANGE = 0x80, DDC_MULTILANG = 0x200,
};

// dd mode bits.
enum : uint16_t { DDM_INIT = 1, DDM_NEW = 4, DDM_NORMAL = 8, DDM_REFERRERS = 16, DDM_MULTILANG = 0x200 };

inline constexpr int DD_MAX_KEY_LENGTH = 500;

// The storage size of one value of a fixed-size type, 0 for texts, raw and combined columns.
inline int dd_type_width(int type) {
  switch (type) {
    case DD_BYTE: case DD_ENUM: return 1;
    case DD_SHORT: return 2;
    case DD_LONG: case DD_FLOAT: case DD_DATE: case DD_UTC: case DD_TIME: case DD_V: case DD_SET: return 4;
    case DD_DOUBLE: return 8;
    default: return 0;
  }
}

// Allocations that live as long as the dictionary that owns them (zero-filled).
class DdArena {
 public:
  void *alloc(size_t n);
  template <class T> T *make(size_t n = 1) { return static_cast<T *>(alloc(n * sizeof(T))); }
  char *strdup(const char *text, size_t n);
 private:
  std::vector<std::unique_ptr<char[]>> blocks_;
};

struct dd_enum_entry {
  const char *keyword;
  const char *descr;
  int32_t value;
};
struct dd_enum {
  dd_enum *next;
  dd_enum_entry *entries;
  uint8_t max_descr;
  uint8_t count;
  char language;
  uint8_t unordered;  // values not ascending: searched one by one
};

struct dd_domain {
  union {
    dd_enum *enums;      // types 11, 12
    char convert;        // types 6, 14: the CONV character
    int32_t value;       // other types: the D, I, V value
  } word;
  YyToken *range;
  const char *texts;     // lechar, ilchar, oformat, iformat, dom_err, each NUL-terminated
  int16_t clen;
  uint8_t adjust;
  char name[13];
  uint8_t type;
  uint8_t digv, diga;
  uint8_t number;
  int16_t plen;
  char package[2];
  const char *range_text;  // the RANG text, for the dump
};

struct dd_package_domains {
  char code[3];
  dd_domain *domains;
  uint16_t count;
  uint16_t mode;  // the dd mode bits 4 and 8 it was read under
};

struct dd_column {
  union {
    const dd_domain *domain;
    dd_column **children;  // type 13: NULL-terminated
  } u;
  uint16_t offset;
  uint16_t size;
  uint8_t depth;
  uint8_t type;
  uint8_t flags_copy;
  char name[18];
  uint16_t flags;
};

struct dd_key {
  dd_column **parts;  // NULL-terminated
  int8_t number;
  int8_t active;
  int8_t duplicates;
};

struct dd_table;
struct dd_reference {
  dd_column *column;
  dd_table *table;
  char from[18];
  char to[18];
  char err[14];
  uint16_t mode;
};
struct dd_referrer {
  char name[18];
  uint16_t mode;
};

struct dd_table {
  dd_column *columns;
  dd_column *primary;
  dd_key *keys;
  uint16_t *relations;    // count, then per relation its size and positions; null: none
  dd_column *refcnt_u, *refcnt_d;
  uint16_t *row_ranges;   // (offset, length) pairs ended by length 0
  char upd_restrict[14];
  char del_restrict[14];
  unsigned char *default_row;
  dd_reference *refs_from;
  dd_referrer *refs_to;
  char name[9];
  int16_t real_len;
  int16_t int_len;
  int16_t ncolumns;
  int16_t nrefs_from;
  int16_t nrefs_to;
  uint8_t nkeys;
  uint16_t mode;
  dd_column **sequence;
  dd_column *rcd_utc;
};

// --- the local dictionary ---------------------------------------------------------------------
void dd_init();                      // the body of init_local_dd
int set_dd_mode(int mode);           // 0, or -1 for an unknown mode (logged)
int get_dd_mode();
uint16_t dd_mode_bits();
void dd_mode_add(uint16_t bits);     // start-up: bit 16
void dd_mode_restore(uint16_t bits); // the whole word as dd_mode_bits gave it
dd_table *get_dd_table(const char *name);
dd_table *dd_table_of_name(const char *name);
dd_column *get_dd_column(const char *full_name);
dd_column *find_dd_column(const dd_table *t, const char *column);
const char *dd_table_name(char *buffer, const char *name);
dd_key *get_dd_key(const dd_table *t, int number);
bool dd_table_name_ok(const char *name);
bool dd_column_name_ok(const char *name);
// The referrer entries of a loaded table and their links to the descriptors of the referencing
// tables (null while the referencing table is not loaded).
dd_reference *dd_referrer_link(const dd_table *t, int index);

// Reading the objects: the default opens "F_VRDD:<name>" through the file layer. A reader returns
// false when the object does not exist; `resolved` gets the name it was found under.
using DdObjectReader = bool (*)(const char *candidates, std::string *text, std::string *resolved);
void dd_set_object_reader(DdObjectReader reader);  // null: the default
// The object names of a reader's candidates ("{nofdlog}F_VRDD:dx.new;F_VRDD:dx" gives "dx.new",
// "dx"), for readers that keep objects by name.
std::vector<std::string> dd_candidate_names(const char *candidates);

// Parses one dictionary object into `t` (name set by the caller), allocating in `arena`:
// 0, or -1 with the message logged (vdb_errno 512 where the reason is a corrupt text).
int dd_parse_table(const char *text, size_t length, dd_table *t, DdArena &arena);

// The mode word of a reference mode text: check mode (bits 0-1), update mode (2-4), delete mode
// (5-7), conditional 0x100, company-mapped 0x1000.
uint16_t dd_ref_mode(const char *text);
inline int dd_ref_update_mode(uint16_t mode) { return (mode >> 2) & 7; }
inline int dd_ref_delete_mode(uint16_t mode) { return (mode >> 5) & 7; }

// --- keys and columns -----------------------------------------------------------------------
int dd_key_length(dd_column *const *parts);
int dd_table_key_length(const dd_table *t);
// Elementary columns (combined ones expanded, 0x20 ones left out); into `buf` of `capacity`
// entries (NULL-terminated) or, when buf is null, into a vector.
std::vector<dd_column *> dd_column_parts(dd_column *const *list);
std::vector<dd_column *> dd_key1_parts(const dd_table *t);
std::vector<dd_column *> sorted_dd_columns(const dd_table *t);
unsigned char *dd_key_build(unsigned char *key, const unsigned char *row, dd_column *const *list, int max = 1024);
const unsigned char *dd_key_scatter(const unsigned char *key, unsigned char *row, dd_column *const *list,
                                    int max = 1024);
bool dd_column_in_list(const dd_column *c, dd_column *const *list);
// The key serving a list of columns: kind 1-5 (see the README), matched parts, the key.
int expand_index_column(const dd_table *t, dd_column *const *list, int *kind, int *matched, dd_key **key);
// Whether a delete (command 21) or key update (23) of the table must search referencing rows
// without a key: 1 when some reference to the table that cascades, nullifies or is tested on that
// command has no key of the referencing table starting with its columns, 0 when none, -1 for
// another command or a dictionary entry that cannot be had.
int ref_needs_scan(const dd_table *t, int command);
int find_reference_route(const dd_table *start, const dd_column *target, dd_column *const *pass,
                         dd_reference **route, int route_capacity, int shortest, int max_depth);

// --- domains ------------------------------------------------------------------------------------
using DdPackageLoader = dd_package_domains *(*)(const char *code);
const dd_domain *find_domain(const char *full_name, DdPackageLoader loader);
const dd_domain *find_domain_load(const char *full_name);
const dd_domain *find_domain_loaded(const char *full_name);
dd_package_domains *load_package_domains(const char *code);
dd_package_domains *find_package_domains(const char *code);
// Parses a domain dump into `out` (code set by the caller): the number of domains.
int dd_parse_domains(const char *text, size_t length, dd_package_domains *out, DdArena &arena);
const char *domain_full_name(char *buffer, const dd_domain *d);
void get_domain_texts(const dd_domain *d, const char **lechar, const char **ilchar, const char **oformat,
                      const char **iformat, const char **dom_err);
dd_enum *get_enum_def(const dd_domain *d, char language);
int get_enum_descr(const dd_domain *d, int32_t value, char *buffer, size_t size, char language);
int32_t get_enum_value(const dd_domain *d, const char *keyword);
const dd_domain *resolve_enum_constant(int32_t *value, const char *name);
void get_enum_range(const dd_domain *d, int32_t *lowest, int32_t *highest);
// The value of a text typed by a user (allowed: the allowed values as bytes, empty for all).
int32_t dd_enum_of_text(const dd_domain *d, const char *allowed, const char *text, char language);

// --- the dump -------------------------------------------------------------------------------------
std::string dd_dump();                          // every loaded table and package
std::string dd_dump_table(const dd_table *t);
std::string dd_dump_package(const dd_package_domains *p);
