// The Base64, SHA-1 and UUID built-ins: base64.encode and base64.decode into a variable's
// storage, the process's table of SHA-1 objects behind sha.*, uuid.generate$ and uuid.format$.
#include "builtins/bi_hashes.h"

#include <cstring>
#include <string>

#include "base/al_mem.h"
#include "builtins/bi_codec.h"
#include "builtins/bi_process_life.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

// The SHA-1 objects of a process: capacity entries, a null entry free.
struct bi_sha_table {
  // Starts at 3 and doubles whenever free_entry finds no gap, so the sizes run 3, 6, 12 and so on.
  // An object's id is its index here.
  uint32_t capacity;
  sha1_context **entries;
};

std::string_view bi_arg_bytes(int i) {
  const char *t = "";
  int32_t n = 0;
  if (get_sval(&t, bi_arg(i), &n, 0) != 0 || n <= 0) return {};
  // The search is bounded by n, so text without a zero byte is taken whole; storage holding A, B,
  // 0, 0 yields two bytes.
  const void *zero = std::memchr(t, 0, size_t(n));
  return std::string_view(t, zero ? size_t(static_cast<const char *>(zero) - t) : size_t(n));
}

std::string bi_arg_data(int i) { return std::string(bi_arg_bytes(i)); }

namespace {

// The storage of a plain string variable and its length in bytes (null for anything else).
char *storage_of(vm_symbol *s, int32_t *room) {
  *room = 0;
  // Arrays, numbers and variables without storage give null and leave room at 0, which the callers
  // treat as having nowhere to write.
  if (!(s->flags & SYM_STRING) || (s->flags & SYM_ARRAY) || !s->contents) return nullptr;
  auto *p = static_cast<char *>(sym_value_address(s));
  if (p) *room = sym_string_size(s);
  return p;
}

// To be called after bytes were written straight into the variable's storage, a path on which no
// assignment function gets to see the change.
void stored(vm_symbol *s) {
  if (mlsym_is_ml(s)) mlsym_invalidate(s, 0);
}

int b64_encode(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  // The input is copied before the output is touched, so the same variable may serve as both
  // arguments.
  std::string data = bi_arg_data(1);
  vm_symbol *out = bi_arg(2);
  int32_t room = 0;
  char *p = storage_of(out, &room);
  int32_t n = base64_encode(data.data(), int32_t(data.size()), p, p ? room : 0);
  // A count outside 0 to room is still handed to the program, but the variable is not treated as
  // changed.
  if (p && n >= 0 && n <= room) stored(out);
  result_lval(n);
  return BI_DONE;
}

int b64_decode(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  std::string text = bi_arg_data(1);
  vm_symbol *out = bi_arg(2);
  int32_t room = 0;
  char *p = storage_of(out, &room);
  int32_t n = base64_decode(p, text.data(), int32_t(text.size()), p ? room : 0);
  if (p && n > 0) stored(out);
  result_lval(n);
  return BI_DONE;
}

// ---- SHA-1 objects ----------------------------------------------------------------------

bi_sha_table *table_of(proc_header *p, bool make) {
  bi_process_data *d = bi_data_of(p);
  if (!d) return nullptr;
  if (!d->sha && make) {
    auto *t = static_cast<bi_sha_table *>(al_alloc(sizeof(bi_sha_table), AL_BY_ID | AL_FREEABLE | AL_ZERO, p->mem_group));
    auto *e = static_cast<sha1_context **>(al_alloc(3 * sizeof(sha1_context *), AL_BY_ID | AL_FREEABLE | AL_ZERO, p->mem_group));
    // The table is attached to the process only when both blocks exist, so d->sha never points to
    // a table without entries.
    if (!t || !e) {
      al_free(t);
      al_free(e);
      return nullptr;
    }
    t->capacity = 3;
    t->entries = e;
    d->sha = t;
  }
  return d->sha;
}

sha1_context *object_of(int i) {
  bi_sha_table *t = table_of(cur_proc, false);
  // The cast turns negative ids into huge ones: -1 becomes 4294967295 and fails the capacity test
  // like any other unknown id.
  uint32_t index = uint32_t(get_lval(bi_arg(i)));
  if (!t || index >= t->capacity) return nullptr;
  return t->entries[index];
}

// The free entry with the highest index; a full table doubles and gives its old capacity.
int64_t free_entry(bi_sha_table *t) {
  // Searching downwards, a new table gives out 2, 1, 0; the next call doubles it to 6 and returns
  // 3, after which 5 and 4 follow.
  for (uint32_t i = t->capacity; i-- > 0;)
    if (!t->entries[i]) return i;
  if (t->capacity > 0x3FFFFFFF) return -1;
  uint32_t grown = t->capacity * 2;
  auto *e = static_cast<sha1_context **>(
      al_alloc(int32_t(grown * sizeof(sha1_context *)), AL_BY_ID | AL_FREEABLE | AL_ZERO, cur_proc->mem_group));
  if (!e) return -1;
  // The old block is released only after the larger one is filled, so a failed allocation leaves
  // the table as it was. The new upper half is zeroed and therefore free.
  std::memcpy(e, t->entries, t->capacity * sizeof(sha1_context *));
  al_free(t->entries);
  t->entries = e;
  uint32_t index = t->capacity;
  t->capacity = grown;
  return index;
}

int sha_create(int) {
  bi_sha_table *t = table_of(cur_proc, true);
  int64_t index = t ? free_entry(t) : -1;
  sha1_context *c = nullptr;
  if (index >= 0)
    c = static_cast<sha1_context *>(al_alloc(sizeof(sha1_context), AL_BY_ID | AL_FREEABLE | AL_ZERO, cur_proc->mem_group));
  // When only the context could not be allocated, the entry found for it is still null and stays
  // free for a later call.
  if (!c) {
    result_lval(-1);
    return BI_DONE;
  }
  // Usable at once: the buffer and the chaining words are set up here, not only by sha.initialize.
  sha1_init(c);
  t->entries[index] = c;
  result_lval(int32_t(index));
  return BI_DONE;
}

int sha_initialize(int argc) {
  if (argc < 1) return BI_DONE;
  if (sha1_context *c = object_of(1)) sha1_init(c);
  return BI_DONE;
}

int sha_add_data(int argc) {
  if (argc < 2) return BI_DONE;
  sha1_context *c = object_of(1);
  if (!c) return BI_DONE;
  // A view is enough here, because the data is consumed before another argument is read; the
  // object's id has to be read first for that reason.
  std::string_view data = bi_arg_bytes(2);
  sha1_update(c, data.data(), data.size());
  return BI_DONE;
}

int sha_compute_output(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  sha1_context *c = object_of(1);
  vm_symbol *out = bi_arg(2);
  int32_t room = 0;
  char *p = storage_of(out, &room);
  // Checked before sha1_final runs, so a missing or too small output variable leaves the object's
  // running state untouched.
  if (!c || !p || room < 20) {
    result_lval(-1);
    return BI_DONE;
  }
  // The digest is stored as 20 raw bytes, not as hexadecimal text, and may contain zero bytes.
  std::memcpy(p, sha1_final(c), 20);
  stored(out);
  result_lval(20);
  return BI_DONE;
}

int sha_destroy(int argc) {
  if (argc < 1) return BI_DONE;
  bi_sha_table *t = table_of(cur_proc, false);
  uint32_t index = uint32_t(get_lval(bi_arg(1)));
  if (!t || index >= t->capacity || !t->entries[index]) return BI_DONE;
  al_free(t->entries[index]);
  // Clearing the entry makes the id free again, so a later sha.create can return the same number
  // for a new object.
  t->entries[index] = nullptr;
  return BI_DONE;
}

// ---- UUIDs ------------------------------------------------------------------------------

int uuid_generate_text(int) {
  uuid_rec u;
  uuid_create(&u);
  char text[25];
  uuid_to_base64(u, text);
  result_sval(text, UUID_BASE64_CHARS);
  return BI_DONE;
}

int uuid_format_text(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  std::string text = bi_arg_data(1);
  char out[37];
  uuid_format_base64(true, int32_t(text.size()), text.c_str(), out);
  result_sval(out, -1);
  return BI_DONE;
}

constexpr bi_row HASH_ROWS[] = {
    {"base64.encode", b64_encode},
    {"base64.decode", b64_decode},
    {"sha.create", sha_create},
    {"sha.initialize", sha_initialize},
    {"sha.add.data", sha_add_data},
    {"sha.compute.output", sha_compute_output},
    {"sha.destroy", sha_destroy},
    {"uuid.generate$", uuid_generate_text},
    {"uuid.format$", uuid_format_text},
};

}  // namespace

void bi_hashes_install() { bi_install("builtins", HASH_ROWS); }
