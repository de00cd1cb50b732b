// The object file format: the header and extended header, the two flag vocabularies (the
// relno-72 file flags and the relno-61 flag table), symbol and function records, function
// declarations, the domain patch and the name check. Every reader works on a bounded cursor:
// a damaged file is refused with a message and never read or written outside its buffers.
#pragma once
#include <cstddef>
#include <cstdint>

#include "vm/vm_object.h"

struct STRM;
struct vm_symbol;
struct proc_header;

// A read cursor over a buffer; a read past `end` sets `bad` and yields 0.
struct obj_cursor {
  const uint8_t *p;
  const uint8_t *end;
  bool bad = false;
  uint32_t u8();
  uint32_t u16();
  uint32_t u32();
  uint32_t width(int bytes);        // 1, 2 or 4 bytes
  bool skip(uint64_t n);
  const char *text();               // a NUL-terminated text inside the buffer, or null
  size_t left() const { return size_t(end - p); }
};

// The message for a damaged object (a fatal error of the loading process); always -1.
int object_damaged(const char *name, const char *what);

// Width of a record's dimension and length values from its translated flags: 4, 2 or 1.
inline int record_width(uint32_t flags) { return (flags & 0x1000) ? 4 : (flags & 0x2000) ? 2 : 1; }

uint32_t translate_object_flags(uint32_t file_flags);
// The file word of in-memory flags (the inverse, for writers such as the assembler).
uint32_t untranslate_object_flags(uint32_t flags);

extern uint32_t old_flag_table[256];
extern int old_flag_count;
void build_old_flag_table();
// Index of the first equal entry; an unknown combination is a fatal error ("Unknown flag
// %011o\n") and gives -1.
int old_flag_index(uint32_t flags);

// 0, -1 (short or corrupted header; message given) or -2 (wrong magic; no message).
int read_object_header(const char *path, object_header *h, STRM *s, const char *name, int32_t group);
// Header size, object state, name check; 0 or -1.
int check_object_header(object_header *h);
// The sections against the file: offsets, sizes, the stretch of sections 1 to 10; 0 or -1.
int check_object_sections(const object_header *h);
void dump_object_header(const object_header *h);

// The flags of a record (relno 61: the table entry of its byte; 72: translated); false when
// the record is cut or the relno-61 byte has no entry.
bool read_record_flags(uint32_t relno, obj_cursor &c, uint32_t *flags);
int read_symbol_from_core(vm_symbol *s, uint32_t relno, obj_cursor &c, proc_header *p);
int skip_symbol_from_core(uint32_t relno, uint32_t *flags, obj_cursor &c);
// The four bytes after the flags: the entry offset (0: no code), or for EXTERN the DLL hint.
int read_function_from_core(uint32_t relno, function_record *f, obj_cursor &c, uint32_t *entry_offset);
// Reads a record's array dimensions or string length (innermost first) after its flags: the
// count (0 for plain LONG/DOUBLE and DD_NAME) or -1 when damaged.
int read_record_dims(uint32_t flags, obj_cursor &c, uint32_t values[4]);

// Section 0: calls the callbacks for every declaration and parameter entry.
struct decl_info {
  const char *name;  // inside the buffer, NUL-terminated
  uint16_t fn_index;
  const char *domain_name;  // null: none
  uint32_t flags;
  uint8_t argc;
  uint8_t nentries;  // 255 resolved to argc
  int index;         // position in the section
};
struct param_info {
  uint32_t flags;
  const char *domain_name;
  uint8_t ndims;
  const char *name;     // the parameter's name (null: none)
  uint32_t first_dim;   // the size of its first dimension (0 without dimensions)
};
using on_declaration_fn = int (*)(core_object *core, const decl_info &d);
using on_parameter_fn = int (*)(core_object *core, const param_info &pi, int position);
int decode_declarations(core_object *core, const uint8_t *buf, size_t size, on_declaration_fn on_decl,
                        on_parameter_fn on_param);

// The domain patch of the record at `record` (bounded by end): 0 or -1.
int patch_domain_symbol(uint8_t *record, const uint8_t *end, uint32_t relno, uint16_t domain_length,
                        uint8_t domain_type);

// The name check value of n bytes, and the part of a path that the check covers (null when the
// path has no separator).
uint32_t name_checksum(size_t n, const char *text);
const char *object_path_part(const char *path);
// The value an object opened under `path` must carry.
uint32_t object_name_check(const char *path);
