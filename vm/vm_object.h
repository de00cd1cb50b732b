// The records of loaded objects: the in-memory object header, the shell-wide core_object (one
// per loaded object file, shared through reference counts), its function declarations, and the
// per-process object_in_process with its function records.
#pragma once
#include <cstdint>

#include "vm/vm_process.h"

struct STRM;
struct AlHashTable;
struct vm_domain;
struct core_object;

inline constexpr int OBJ_SECTIONS = 13;
inline constexpr uint32_t OBJ_HEADER_SIZE = 182;

enum : uint32_t {
  OBJF_NAMES = 0x2,       // names of symbols and functions are present
  OBJF_FUNC_NAMES = 0x4,  // names of functions are present (relno 61)
  OBJF_STAY = 0x10,       // the object stays in core once loaded
};
enum : uint32_t { OBJSTATE_NOT_RUNNABLE = 0x2 };
enum : uint32_t { CORE_STAY = 0x20 };

struct obj_section {
  uint32_t offset;
  uint32_t size;
  uint16_t count;
};

// The decoded header of an object file.
struct object_header {
  char magic[12];
  uint32_t relno;
  uint32_t header_size;
  uint32_t word20, word24;     // not interpreted
  uint32_t state;
  uint32_t object_flags;
  uint32_t symbol_work_count;
  uint32_t obj_revision;
  uint32_t name_check;
  obj_section sect[OBJ_SECTIONS];
  uint32_t closing_word;
  uint32_t closing_sum;        // the sum of the closing word's four bytes
  const char *name;
  const char *path;
  uint32_t lead3, lead5, lead9;  // leading words of sections 3, 5 and 9
  STRM *stream;                // during the load
  core_object *core;
  bool has_ext;
  uint32_t ext_version, ext_size, ext_revision;
  uint64_t file_size;          // size of the file the header was read from
  const char *open_path;       // during the checks: the name the file was opened under
};

struct parameter_record {
  uint32_t flags;
  const vm_domain *domain;
  uint8_t ndims;
};

struct function_declaration {
  const char *name;
  uint32_t flags;
  const vm_domain *domain;
  uint8_t argc;
  uint8_t nentries;
  parameter_record *params;
  core_object *core;
  uint16_t fn_index;
  function_declaration *next;  // the next declaration of the same name (overloads)
};

struct core_object {
  const char *name;
  object_header *header;
  const uint8_t *data;         // data + a section offset = that section (sections 1 to 10)
  uint32_t flags;
  int32_t refcount;
  function_declaration **decls;
  int32_t ndecls;
  int32_t mem_group;
  int32_t mtime;
  int32_t is_private;          // not in OBJECT_IN_CORE
  core_object *hash_next;      // chain of OBJECT_IN_CORE
  char *full_path;
  // Bounds of the loaded image (sections 1 to 10): every read stays inside.
  const uint8_t *image;
  uint32_t image_size;
  bool shared;                 // the image lies in the shared object store
  function_declaration *decls_filling;  // the declaration whose parameters are being read
  bool debug_version;
  const char *header_name;     // the name messages show (a remote name without its password)
  const uint8_t *code_starts;  // one bit per byte of the code: an instruction starts there
};

// True when an instruction of the object's code starts at `offset`.
inline bool code_starts_at(const core_object *core, uint32_t offset) {
  return core->code_starts && (core->code_starts[offset >> 3] >> (offset & 7) & 1);
}

struct function_record {
  const char *name;
  uint32_t flags;
  const uint8_t *entry_pc;     // null: not linked
  int32_t refcount;
  uint16_t dll_hint;
  object_in_process *object;
  int32_t number;              // 1-based
};

struct dll_list_entry {
  dll_list_entry *next;
  object_in_process *oip;
  uint8_t flag;
};

struct object_in_process {
  const char *name;
  core_object *core;
  vm_symbol **symbols;         // slot: encoded record (inside section 4) or vm_symbol
  function_record *functions;
  const uint8_t *code;
  const uint8_t *strings;
  const uint8_t *strings_end;
  double *doubles;
  builtin_handler *builtins;
  dll_list_entry *dll_list;
  AlHashTable *linked_functions;
  int32_t number;
  const char **dll_names;      // own name, the names of section 1, null
  object_in_process **dll_objects;
  uint32_t unused1;
  AlHashTable *symbol_hash;
  uint32_t *profile_counts;
  int32_t line_count;
  uint32_t unused2, unused3;
  // Counts of the tables above (for the bounds checks of the readers).
  int32_t nsymbols;
  int32_t nfunctions;
  int32_t nbuiltins;
  int32_t ndoubles;
  int32_t ndll_names;
  const uint8_t *symbols_start, *symbols_end;  // the loaded section 4
};

// True when a symbol slot still holds an encoded record.
inline bool slot_is_encoded(const object_in_process *o, const void *slot) {
  auto *p = static_cast<const uint8_t *>(slot);
  return p < o->symbols_end && p >= o->symbols_start;  // (the upper bound usually decides)
}
