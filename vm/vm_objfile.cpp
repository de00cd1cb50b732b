// Reading object files: the header with its checks, the section bounds, the flag vocabularies,
// symbol, function and declaration records, the domain patch and the name check.
#include "vm/vm_objfile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/debug_bits.h"
#include "base/strm.h"
#include "vm/vm_fatal.h"
#include "vm/vm_hooks.h"
#include "vm/vm_opcodes.h"
#include "vm/vm_symbol.h"

// ---- Cursor ------------------------------------------------------------------------------------

uint32_t obj_cursor::u8() {
  // A failed read leaves the cursor where it is and sets bad, after which u8, u16, u32, skip and
  // text all fail too. A caller can therefore read several fields in a row and test bad once, as
  // long as it does not act on the zeros before that.
  if (bad || end - p < 1) return bad = true, 0;
  return *p++;
}
uint32_t obj_cursor::u16() {
  if (bad || end - p < 2) return bad = true, 0;
  uint32_t v = code_u16(p);
  p += 2;
  return v;
}
uint32_t obj_cursor::u32() {
  if (bad || end - p < 4) return bad = true, 0;
  uint32_t v = code_u32(p);
  p += 4;
  return v;
}
uint32_t obj_cursor::width(int bytes) { return bytes == 4 ? u32() : bytes == 2 ? u16() : u8(); }
bool obj_cursor::skip(uint64_t n) {
  // The comparison is made in 64 bits, so a huge length taken from the file cannot wrap and pass.
  if (bad || uint64_t(end - p) < n) return bad = true, false;
  p += n;
  return true;
}
const char *obj_cursor::text() {
  if (bad || p == nullptr || p >= end) return bad = true, nullptr;
  // The search for the NUL stops at end, so an unterminated text sets bad. On success the cursor
  // moves past the NUL.
  const void *z = std::memchr(p, 0, size_t(end - p));
  if (!z) return bad = true, nullptr;
  const char *t = reinterpret_cast<const char *>(p);
  p = static_cast<const uint8_t *>(z) + 1;
  return t;
}

int object_damaged(const char *name, const char *what) {
  vm_fatal(MR_DAMAGED_OBJ, name ? name : "", what);
  return -1;
}

// ---- Flag vocabularies -------------------------------------------------------------------------

namespace {
struct FlagMap {
  uint32_t file, mem;
};
// Several bits are both a source and a target: file 0x8 becomes 0x100 in memory, while file 0x100
// becomes 0x400.
constexpr FlagMap kMapped[] = {{0x8, 0x100},   {0x40, 0x200},  {0x80, 0x4000},  {0x100, 0x400},
                               {0x200, 0x80},  {0x400, 0x40},  {0x800, 0x2000}, {0x40000, 0x8000}};
// The complement of the file column of kMapped; a pair added there must also lose its file bit
// here, or the bit would survive untranslated.
constexpr uint32_t kKept = 0xFFFBF037;
}  // namespace

uint32_t translate_object_flags(uint32_t file_flags) {
  uint32_t r = file_flags & kKept;
  // The test is on file_flags and not on r, since a bit just set could match a later pair. File
  // 0x108 gives 0x100 | 0x400 = 0x500; testing r would chain the moves.
  for (const FlagMap &m : kMapped)
    if (file_flags & m.file) r |= m.mem;
  return r;
}

uint32_t untranslate_object_flags(uint32_t flags) {
  uint32_t r = 0, rest = flags;
  for (const FlagMap &m : kMapped)
    if (flags & m.mem) {
      r |= m.file;
      // A bit that has been mapped back must leave rest, because kKept still lets some memory bits
      // through: 0x2000 goes out as 0x800 and would otherwise go out as 0x2000 as well.
      rest &= ~m.mem;
    }
  return r | (rest & kKept);
}

// The position of an entry is the byte that a relno-61 record stores for its flags, so the order
// of the appends belongs to the file format. A count of 0 means that the table has not been built
// yet.
uint32_t old_flag_table[256];
int old_flag_count = 0;

namespace {
void old_append(uint32_t v) {
  if (old_flag_count >= 256) {
    vm_tracef("_flags overflow %d\n", old_flag_count);
    return;
  }
  old_flag_table[old_flag_count++] = v;
}
void old_pass(uint32_t bit, uint32_t v) {
  // The count is fixed before the loop, because each appended copy also carries the tested bit and
  // would be copied again until the table is full.
  int n = old_flag_count;
  for (int i = 0; i < n; ++i)
    if (old_flag_table[i] & bit) old_append(old_flag_table[i] | v);
}
void old_widen(uint32_t bit, uint32_t exclusion) {
  int n = old_flag_count;
  for (int i = 0; i < n; ++i) {
    uint32_t e = old_flag_table[i];
    // An entry is left out only if it has all the exclusion bits. With 0x10 and 0x2010, an entry
    // with 0x10 but not 0x2000 gets a copy with 0x1000; one that has 0x2000, the two-byte width,
    // gets none.
    if (!(e & bit) || (e & exclusion) == exclusion) continue;
    uint32_t v = e | 0x1000;
    for (int j = 0; j + 1 < old_flag_count; ++j)
      if (old_flag_table[j] == v) return;
    old_append(v);
  }
}
}  // namespace

void build_old_flag_table() {
  // Entries that stay 0 mark bytes without a meaning, and read_record_flags refuses them.
  std::memset(old_flag_table, 0, sizeof old_flag_table);
  old_flag_count = 0;
  // These three take positions 0 to 2, and the pass after them adds 0x11, 0x111 and 0x151 at 3 to
  // 5. Moving or inserting a step here changes the meaning of every later byte in relno-61 files.
  old_append(0x1), old_append(0x101), old_append(0x141);
  old_pass(0x1, 0x10);
  old_append(0x2), old_append(0x102), old_append(0x142);
  old_pass(0x2, 0x10);
  // Each pass also copies what the pass before it added, so the six entries with 0x10 grow to 12,
  // 24 and then 48.
  old_pass(0x10, 0x200), old_pass(0x10, 0x2000), old_pass(0x10, 0x400);
  old_append(0x4);
  old_pass(0x4, 0x400), old_pass(0x4, 0x100), old_pass(0x4, 0x20), old_pass(0x4, 0x200);
  old_append(0x164);
  old_pass(0x4, 0x30), old_pass(0x4, 0x2000), old_pass(0x4, 0x4000);
  old_append(0x80), old_append(0x180);
  old_widen(0x10, 0x2010);
  old_widen(0x4, 0x2004);
  old_append(0x8101);
}

int old_flag_index(uint32_t flags) {
  if (old_flag_count == 0) build_old_flag_table();
  // Some values occur twice: 0x4 and 0x24 both become 0x34 in the pass with 0x30. The lowest
  // position is returned, and both decode to the same flags.
  for (int i = 0; i < old_flag_count; ++i)
    if (old_flag_table[i] == flags) return i;
  vm_fatal(MR_UNK_FLAG, flags);
  return -1;
}

bool read_record_flags(uint32_t relno, obj_cursor &c, uint32_t *flags) {
  if (relno == 61) {
    if (old_flag_count == 0) build_old_flag_table();
    uint32_t b = c.u8();
    *flags = old_flag_table[b];
    // A cut record yields byte 0, whose entry is the valid value 0x1, so bad has to be tested as
    // well as the entry.
    return !c.bad && *flags != 0;
  }
  *flags = translate_object_flags(c.u32());
  return !c.bad;
}

// ---- Header ------------------------------------------------------------------------------------

namespace {

bool read_word(STRM *s, uint32_t *v) {
  uint8_t b[4];
  if (sread(s, b, 4) != 4) return false;
  *v = code_u32(b);
  return true;
}
}  // namespace

int read_object_header(const char *path, object_header *h, STRM *s, const char *name, int32_t group) {
  uint8_t b[OBJ_HEADER_SIZE];
  // The file's size bounds every section (streams without positions give no bound).
  int64_t size = sseek(s, 0, 2);
  // Without a known size the largest value is stored, so that later comparisons with the end of
  // the file do not refuse the object.
  h->file_size = size >= 0 ? uint64_t(size) : UINT64_MAX;
  if (size >= 0 && sseek(s, 0, 0) != 0) size = -1;
  if (sread(s, b, int32_t(sizeof b)) != int32_t(sizeof b)) {
    vm_fatal(MR_BAD_HEADER, name);
    return -1;
  }
  // Only the pointer is kept, so the name must live as long as the header is used; the path is
  // copied into the given memory group. Both are set even when the magic is wrong and -2 is
  // returned.
  h->name = name;
  h->path = al_strdup_in(group, path ? path : "", 52);
  if (std::memcmp(b, "[_vic_", 6) != 0) return -2;
  std::memset(h->magic, 0, sizeof h->magic);
  // At most 11 of the 12 bytes are copied over a cleared field, so magic is always terminated.
  std::memcpy(h->magic, b, strnlen(reinterpret_cast<const char *>(b), 11));
  uint32_t *words[] = {&h->relno, &h->header_size, &h->word20, &h->word24, &h->state,
                       &h->object_flags, &h->symbol_work_count, &h->obj_revision, &h->name_check};
  // The order of the pointers is the order in the file. Nine words from byte 12 end at 48,
  // thirteen section entries of 10 bytes end at 178, and the closing word fills the header up to
  // 182.
  for (int i = 0; i < 9; ++i) *words[i] = code_u32(b + 12 + 4 * i);
  for (int k = 0; k < OBJ_SECTIONS; ++k) {
    const uint8_t *r = b + 48 + 10 * k;
    h->sect[k] = {code_u32(r), code_u32(r + 4), uint16_t(code_u16(r + 8))};
  }
  h->closing_word = code_u32(b + 178);
  h->closing_sum = uint32_t(b[178]) + b[179] + b[180] + b[181];
  h->has_ext = false;
  h->ext_version = h->ext_size = h->ext_revision = 0;
  if (h->relno != 61 && h->relno != 72) {
    // Only the two known versions say how records are encoded.
    vm_fatal(MR_BAD_HEADER, name);
    return -1;
  }
  if (h->relno == 72) {
    if (!read_word(s, &h->ext_version) || !read_word(s, &h->ext_size)) {
      vm_fatal(MR_BAD_HEADER, name);
      return -1;
    }
    h->has_ext = true;
    // Version 0 has nothing after the two words, version 1 has ext_size bytes that are stepped
    // over, and version 2 has one more word.
    if (h->ext_version > 2) {
      vm_fatal(MR_BAD_EXT_HEADER, name, int(h->ext_version), 2);
      return -1;
    }
    if (h->ext_version == 1 && h->ext_size) {
      Log_mesg("vic_obj", 0, "OBJECTHDR", 0x100, "Extended Object header with %d bytes ignored\n", int(h->ext_size));
      // The end of the extension is checked in 64 bits before the skip: 182 header bytes, 8 for
      // the two words, then ext_size.
      if (uint64_t(OBJ_HEADER_SIZE) + 8 + h->ext_size > h->file_size || sskip(s, h->ext_size) != 0) {
        vm_fatal(MR_BAD_HEADER, name);
        return -1;
      }
    }
    if (h->ext_version == 2 && !read_word(s, &h->ext_revision)) {
      vm_fatal(MR_BAD_HEADER, name);
      return -1;
    }
  }
  if (vm_trace_word & DBG_OBJ) dump_object_header(h);
  return 0;
}

void dump_object_header(const object_header *h) {
  vm_tracef("\n");
  vm_tracef("---------------------------OBJECT HEADER--------------------------------\n");
  vm_tracef("Object\t= %s\n", h->name ? h->name : "");
  vm_tracef("Pathname\t= %s\n", h->path ? h->path : "");
  vm_tracef("Magic\t\t= %s\n", h->magic);
  vm_tracef("relno\t\t= %d\n", int(h->relno));
  vm_tracef("obj_revision\t= %d\n", int(h->obj_revision));
  vm_tracef("object_flags\t= %o\n", h->object_flags);
}

uint32_t name_checksum(size_t n, const char *text) {
  uint16_t s1 = 0;
  uint32_t s2 = 0;
  for (size_t i = 0; i < n; ++i) {
    s1 = uint16_t(s1 + static_cast<unsigned char>(text[i]));
    // Before this line s1 is at most 254 + 255 = 509, so one subtraction brings it back to 0 to
    // 254. For "ab", s1 goes 97, 195 and s2 goes 97, 292; the result is (292 % 255) << 8 | 195 =
    // 0x25C3.
    if (s1 >= 255) s1 = uint16_t(s1 - 255);
    s2 += s1;
  }
  return (s2 % 255) << 8 | s1;
}

const char *object_path_part(const char *path) {
  const char *sep = nullptr;
  for (const char *p = path; *p; ++p)
    if (*p == '/' || *p == '\\') sep = p;
  if (!sep) return nullptr;
  const char *file = sep + 1;
  const char *dir = sep;
  while (dir > path && dir[-1] != '/' && dir[-1] != '\\') --dir;
  size_t dlen = size_t(sep - dir);
  // The directory counts as part of the name when its characters 0, 3, 4 and 5 are the first four
  // of the file name: "/x/abcdef/adef.o" gives "abcdef/adef.o", but "/x/other/adef.o" gives
  // "adef.o". The length tests come first because they keep the indexing inside both names.
  if ((dlen == 6 || dlen == 7) && std::strlen(file) >= 4 && dir[0] == file[0] && dir[3] == file[1] &&
      dir[4] == file[2] && dir[5] == file[3])
    return dir;
  return file;
}

uint32_t object_name_check(const char *path) {
  const char *part = object_path_part(path);
  // A bare file name is checked whole.
  if (!part) part = path;
  return name_checksum(std::strlen(part), part);
}

int check_object_header(object_header *h) {
  if (h->header_size != OBJ_HEADER_SIZE) {
    vm_fatal(MR_HEADER_SIZE);
    return -1;
  }
  if (h->state & OBJSTATE_NOT_RUNNABLE) {
    vm_fatal(MR_NOT_ALLOWED, h->name);
    return -1;
  }
  // The check value depends on the name, so a renamed object file is refused here. The name it was
  // opened under takes precedence over the stored path.
  if (object_name_check(h->open_path ? h->open_path : h->path) != h->name_check) {
    vm_message(4, MR_ILL_OBJ1, h->path);
    return -1;
  }
  return 0;
}

int check_object_sections(const object_header *h) {
  auto within = [&](uint64_t off, uint64_t size, uint64_t lo, uint64_t hi) {
    // Testing off <= hi first keeps hi - off from wrapping, and no sum is formed that could
    // overflow. With hi 1000 and offset 900, size 100 passes and 101 fails.
    return off >= lo && off <= hi && size <= hi - off;
  };
  for (int k : {0, 11, 12})
    if (!within(h->sect[k].offset, h->sect[k].size, OBJ_HEADER_SIZE, h->file_size))
      return object_damaged(h->name, "section outside the file");
  // Sections 1 to 10 share one stretch, from the start of section 1 to the start of section 11;
  // core_object holds it as a single image.
  uint64_t lo = h->sect[1].offset, hi = h->sect[11].offset;
  if (lo < OBJ_HEADER_SIZE || lo > hi || hi > h->file_size) return object_damaged(h->name, "sections 1 to 10 outside the file");
  for (int k = 1; k <= 10; ++k) {
    // The offset of an empty section is not checked, so it must not be used to form a pointer.
    if (h->sect[k].size == 0) continue;
    if (!within(h->sect[k].offset, h->sect[k].size, lo, hi)) return object_damaged(h->name, "section outside its stretch");
  }
  return 0;
}

// ---- Records -----------------------------------------------------------------------------------

namespace {
uint32_t text_size(uint32_t flags, uint32_t length) {
  if (!(flags & SYM_TSS_STRING)) return length;
  // The product is formed in 64 bits and then capped, since the result ends up in a signed 32-bit
  // size. A length of 10 with a factor of 3 and the multilingual environment gives 38.
  uint64_t n = uint64_t(length) * uint64_t(vm_text.internal_factor()) + (vm_text.ml_environment() ? 8 : 0);
  return n > 0x7FFFFFFF ? 0x7FFFFFFF : uint32_t(n);
}
uint32_t clear_marker(uint32_t flags) {
  // If both width flags are set, only SYM_WIDTH4 is cleared.
  return (flags & SYM_WIDTH4) ? flags & ~SYM_WIDTH4 : (flags & SYM_WIDTH2) ? flags & ~SYM_WIDTH2 : flags;
}
// An extended symbol: its length and a copy of its bytes for the message.
void ext_sym_text(obj_cursor &c, uint32_t *n, char *out, size_t cap) {
  *n = c.u32();
  // The copy is limited by the buffer and by the bytes left, while the skip uses the full length
  // and so sets bad when the record claims more than there is.
  size_t k = c.bad ? 0 : std::min<size_t>(*n, std::min(cap - 1, c.left()));
  if (k) std::memcpy(out, c.p, k);
  out[k] = 0;
  c.skip(*n);
}
}  // namespace

int read_record_dims(uint32_t flags, obj_cursor &c, uint32_t values[4]) {
  if (flags & SYM_DD_NAME) return 0;
  int w = record_width(flags);
  // The array test comes before the string test because an array of strings carries its string
  // length as the first of the counted values. With one-byte width, the bytes 02 14 05 give the
  // values 20 and 5 and the count 2.
  if (flags & SYM_ARRAY) {
    uint32_t n = c.u8();
    // The upper limit also protects the caller's array of four values.
    if (c.bad || n < 1 || n > 4) return -1;
    for (uint32_t i = 0; i < n; ++i) values[i] = c.width(w);
    return c.bad ? -1 : int(n);
  }
  if (flags & SYM_STRING) {
    values[0] = c.width(w);
    return c.bad ? -1 : 1;
  }
  return 0;
}

int read_symbol_from_core(vm_symbol *s, uint32_t relno, obj_cursor &c, proc_header *p) {
  uint32_t flags;
  if (!read_record_flags(relno, c, &flags)) return object_damaged(cur_proc ? cur_proc->object_name : "", "symbol record cut");
  // Dropping the flag here makes text_size return the stored length unchanged.
  if (!vm_text.multibyte_store()) flags &= ~SYM_TSS_STRING;
  if (flags & SYM_EXT_SYM) {
    uint32_t n;
    char text[64];
    ext_sym_text(c, &n, text, sizeof text);
    vm_fatal(MR_EXT_SYM_READ, int(n), text);
    return -1;
  }
  s->flags = flags;
  if (flags & SYM_DD_NAME) return 0;
  uint32_t v[4];
  int n = read_record_dims(flags, c, v);
  if (n < 0) return object_damaged(cur_proc ? cur_proc->object_name : "", "symbol record cut");
  // The width flags describe only the encoding, so they are cleared once read_record_dims has used
  // them.
  s->flags = flags = clear_marker(flags);
  if (flags & SYM_ARRAY) {
    // Only the innermost value is a string length; the other values are element counts and are not
    // scaled.
    if ((flags & SYM_STRING)) v[0] = text_size(flags, v[0]);
    if (!symbol_set_dims(p, s, v, n)) return object_damaged(cur_proc ? cur_proc->object_name : "", "array too large");
  } else if (flags & SYM_STRING) {
    s->ndims = 1;
    s->sym_size = int32_t(text_size(flags, v[0]) & 0x7FFFFFFF);
  } else if (flags & (SYM_LONG | SYM_DOUBLE)) {
    // The symbol points into itself, so a bytewise copy would still refer to the value of the
    // original.
    s->contents = &s->value;
  }
  return 0;
}

int skip_symbol_from_core(uint32_t relno, uint32_t *flags, obj_cursor &c) {
  if (!read_record_flags(relno, c, flags)) return object_damaged(cur_proc ? cur_proc->object_name : "", "symbol record cut");
  if (!vm_text.multibyte_store()) *flags &= ~SYM_TSS_STRING;
  if (*flags & SYM_EXT_SYM) {
    uint32_t n;
    char text[64];
    ext_sym_text(c, &n, text, sizeof text);
    vm_fatal(MR_EXT_SYM_SKIP, int(n), text);
    return -1;
  }
  uint32_t v[4];
  // The values are read only to move the cursor to the next record. Unlike read_symbol_from_core,
  // this leaves the width flags in *flags.
  if (read_record_dims(*flags, c, v) < 0) return object_damaged(cur_proc ? cur_proc->object_name : "", "symbol record cut");
  return 0;
}

int read_function_from_core(uint32_t relno, function_record *f, obj_cursor &c, uint32_t *entry_offset) {
  uint32_t flags;
  if (!read_record_flags(relno, c, &flags)) return object_damaged(cur_proc ? cur_proc->object_name : "", "function record cut");
  if (flags & SYM_EXT_SYM) {
    uint32_t n = c.u32();
    c.skip(n);
    vm_fatal(MR_EXT_FUNCTION, int(n));
    return -1;
  }
  f->flags = flags;
  uint32_t w = c.u32();
  if (c.bad) return object_damaged(cur_proc ? cur_proc->object_name : "", "function record cut");
  *entry_offset = 0;
  f->dll_hint = 0;
  // The same word has two meanings: for an EXTERN function its low 16 bits are the hint and the
  // entry offset stays 0, otherwise the whole word is the offset.
  if (flags & SYM_EXTERN)
    f->dll_hint = uint16_t(w & 0xFFFF);
  else
    *entry_offset = w;
  return 0;
}

// ---- Declarations ------------------------------------------------------------------------------

namespace {
// A 2-byte length and that many bytes closed by their NUL; null for length 0 (allowed only
// where `optional`).
bool counted_text(obj_cursor &c, const char **out, bool optional) {
  // The length includes the NUL, so "abc" is stored with length 4. A forbidden length of 0 returns
  // false without setting bad, so callers must test the result and not just the cursor.
  uint32_t n = c.u16();
  if (c.bad) return false;
  if (n == 0) {
    *out = nullptr;
    return optional;
  }
  if (c.left() < n || c.p[n - 1] != 0) return c.bad = true, false;
  *out = reinterpret_cast<const char *>(c.p);
  c.p += n;
  return true;
}
bool decl_flags(obj_cursor &c, uint32_t relno, uint32_t *flags) {
  // Declarations store a full flag word for relno 61 too, not a table byte; it is taken as it
  // stands apart from the four cleared bits.
  uint32_t f = c.u32();
  *flags = relno == 72 ? translate_object_flags(f) : f & ~uint32_t(0x10000 | 0x20000 | 0x1000000 | 0x2000000);
  if (c.bad) return false;
  // An extended symbol is not fatal here: its bytes are skipped with a message and decoding goes
  // on.
  if (*flags & SYM_EXT_SYM) {
    uint32_t n = c.u32();
    if (!c.skip(n)) return false;
    vm_message(2, MR_EXT_SYM_IGNORED, static_cast<unsigned long>(n));
  }
  return true;
}
}  // namespace

int decode_declarations(core_object *core, const uint8_t *buf, size_t size, on_declaration_fn on_decl,
                        on_parameter_fn on_param) {
  const object_header *h = core->header;
  obj_cursor c{buf, buf + size};
  for (int i = 0; i < h->sect[0].count; ++i) {
    decl_info d{};
    d.index = i;
    if (!counted_text(c, &d.name, false)) return object_damaged(h->name, "function declaration cut");
    d.fn_index = uint16_t(c.u16());
    if (!counted_text(c, &d.domain_name, true) || !decl_flags(c, h->relno, &d.flags))
      return object_damaged(h->name, "function declaration cut");
    d.argc = uint8_t(c.u8());
    uint32_t entries = c.u8();
    if (c.bad) return object_damaged(h->name, "function declaration cut");
    // This keeps the index inside the function table, whose size is the count of section 6.
    if (d.fn_index >= h->sect[6].count) return object_damaged(h->name, "declaration of a function that is not there");
    d.nentries = uint8_t(entries == 255 ? d.argc : entries);
    // The callback for a declaration runs before those for its parameters. The texts point into
    // buf, so buf must outlive any pointer that a callback keeps. A nonzero result stops the walk
    // with -1.
    if (on_decl && on_decl(core, d) != 0) return -1;
    for (int k = 0; k < d.nentries; ++k) {
      param_info pi{};
      const char *pname;
      uint32_t flags;
      if (!counted_text(c, &pname, true) || !counted_text(c, &pi.domain_name, true) || !decl_flags(c, h->relno, &flags))
        return object_damaged(h->name, "parameter entry cut");
      pi.flags = flags;
      // The results of these skips are not tested one by one; a failure stays in bad and is caught
      // after the dimension count.
      uint32_t x = c.u16();
      c.skip(x);
      if ((flags & 0x4000000) && h->obj_revision) c.skip(2);
      uint32_t nd = c.u8();
      if (c.bad || nd > 4) return object_damaged(h->name, "parameter entry cut");
      if (nd) pi.first_dim = c.u32();
      // Only the first dimension is kept. With three dimensions, 4 bytes are read and the other 8
      // are skipped.
      if (c.bad || (nd > 1 && !c.skip(4 * (nd - 1)))) return object_damaged(h->name, "parameter entry cut");
      pi.ndims = uint8_t(nd);
      pi.name = pname;
      if (on_param && on_param(core, pi, k) != 0) return -1;
    }
  }
  return 0;
}

// ---- Domain patch ------------------------------------------------------------------------------

int patch_domain_symbol(uint8_t *record, const uint8_t *end, uint32_t relno, uint16_t domain_length,
                        uint8_t domain_type) {
  obj_cursor c{record, end};
  uint32_t flags;
  // Returns -2 without a message for a record that cannot be patched; -1 comes only after
  // old_flag_index has reported an unknown combination.
  if (!read_record_flags(relno, c, &flags) || (flags & SYM_EXT_SYM)) return -2;
  if (!vm_text.latin1() && domain_type == 14 && !(flags & SYM_TSS_STRING)) {
    if (relno == 61) {
      // A relno-61 record holds a table position, so adding a flag means finding the position of
      // the combined value and storing that byte.
      int idx = old_flag_index(flags | SYM_TSS_STRING);
      if (idx < 0) return -1;
      record[0] = uint8_t(idx);
    } else {
      // This is the low byte of the stored flag word; file bit 0x80 is the one that
      // translate_object_flags turns into 0x4000.
      record[3] |= 0x80;
    }
    flags |= SYM_TSS_STRING;
  }
  if (flags & SYM_DD_NAME) return 0;
  int w = record_width(flags);
  uint8_t *at;
  if (flags & SYM_ARRAY) {
    // Steps over the dimension count, so that the value replaced is the innermost one.
    if (c.u8() < 1) return -2;
    at = const_cast<uint8_t *>(c.p);
  } else if (flags & SYM_STRING) {
    at = const_cast<uint8_t *>(c.p);
  } else {
    return 0;
  }
  if (c.bad || end - at < w) return -2;
  // The value is overwritten in its existing width, high byte first, so the record keeps its size
  // and the records after it stay in place. A length of 300 becomes 00 00 01 2C in four bytes and
  // 01 2C in two.
  if (w == 4) {
    at[0] = at[1] = 0;
    at[2] = uint8_t(domain_length >> 8), at[3] = uint8_t(domain_length);
  } else if (w == 2) {
    at[0] = uint8_t(domain_length >> 8), at[1] = uint8_t(domain_length);
  } else {
    at[0] = uint8_t(domain_length);
  }
  return 0;
}
