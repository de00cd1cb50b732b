// Multi-language symbols: element headers, the table of language buffers behind the 32-bit
// handles, selecting, filling, copying, collapsing and checking the translations, and the EXPR
// views with their base and staleness checks.
#include "vm/vm_mlsym.h"

#include <cstring>

#include "base/al_datalang.h"
#include "base/al_mem.h"
#include "base/al_mlv.h"
#include "base/debug_bits.h"
#include "vm/vm_assign.h"
#include "vm/vm_fatal.h"
#include "vm/vm_hooks.h"
#include "vm/vm_values.h"

namespace {
// Keeps the translations of TSS strings outside the strings themselves: an element's header holds
// a handle, and the slot table here maps that handle to a buffer with one text and status byte per
// data language. An element starts flat (handle 0), gets a buffer from mlsym_alloc_languages when
// translations are written or copied, and returns to flat through mlsym_collapse or
// mlsym_invalidate. Changes raise the version in the header, and EXPR views compare their own
// recorded version with it, so a view taken before a change is refused. A size change needs
// sym_size set first, then the buffers enlarged, and only then the slots moved.
int env_cached = -1;
int32_t last_view_version = 0;

// Language buffers by handle (1-based; 0 means flat).
struct ml_slot {
  unsigned char *buf;
  // Decides how the buffer was obtained and whether it is freed: -3 string stack, -2 static, -1
  // default heap, any other value an allocation id. Buffers of -2 and -3 are not freed one by one.
  int32_t malloc_id;
  int32_t size;  // bytes of the buffer
};
ml_slot *slots = nullptr;
uint32_t nslots = 0, cap_slots = 0, free_head = 0;  // free_head: a free handle, 0 none

// Registers a buffer and returns its handle. A released entry is reused before the table grows, so
// a handle number can come to mean another buffer; no header may keep a handle after its buffer
// was dropped.
uint32_t new_handle(unsigned char *buf, int32_t id, int32_t size) {
  uint32_t h = 0;
  for (uint32_t i = 1; i <= nslots; i++)
    if (!slots[i - 1].buf) {
      h = i;
      break;
    }
  if (!h) {
    // The table starts at 64 entries and doubles when full. Growing may move it, so a pointer or
    // reference to an ml_slot must not be held across a call of new_handle.
    if (nslots == cap_slots) {
      cap_slots = cap_slots ? cap_slots * 2 : 64;
      size_t bytes = sizeof(ml_slot) * cap_slots;
      slots = static_cast<ml_slot *>(slots ? al_realloc(slots, static_cast<int32_t>(bytes))
                                           : al_alloc(static_cast<int32_t>(bytes), AL_DEFAULT | AL_FREEABLE));
    }
    // Handles are one more than the table index, which leaves 0 free to mean flat.
    h = ++nslots;
  }
  slots[h - 1] = {buf, id, size};
  (void)free_head;
  return h;
}

// The header is read and written with memcpy because elements lie at arbitrary byte offsets in
// string data, without alignment for a 32-bit access.
void set_handle(char *e, uint32_t h) { std::memcpy(e, &h, 4); }

// Returns zeroed memory from the place the malloc id selects, the same id as the symbol's own
// data, so that buffer and string live equally long.
unsigned char *alloc_buffer(int size, int32_t id) {
  if (id == -3) {
    // Takes size + 1 bytes by moving the string stack's top; when there is no stack or no room it
    // returns null and the element stays as it was.
    char *p = vm_regs.str_stack_top;
    if (!p || !val_string_room(p, size + 1L)) return nullptr;
    std::memset(p, 0, static_cast<size_t>(size) + 1);
    vm_regs.str_stack_top = p + size + 1;
    return reinterpret_cast<unsigned char *>(p);
  }
  if (id == -2) return static_cast<unsigned char *>(al_alloc(size, AL_STATIC | AL_ZERO));
  if (id == -1) return static_cast<unsigned char *>(al_alloc(size, AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  return static_cast<unsigned char *>(al_alloc(size, AL_BY_ID | AL_FREEABLE | AL_ZERO, id));
}

// Releases an element's buffer and makes the element flat. The table entry is emptied for reuse
// and the header's handle is zeroed in the same step; the flat text is not updated, so a caller
// that wants a translation must copy it first.
void drop_buffer(char *e) {
  uint32_t h = mlsym_handle(e);
  if (!h) return;
  if (h <= nslots) {
    ml_slot &s = slots[h - 1];
    if (s.buf && s.malloc_id != -2 && s.malloc_id != -3) al_free(s.buf);
    s.buf = nullptr;
  }
  set_handle(e, 0);
}

// Eight header bytes go and one status byte comes, hence 7. With sym_size 18 the text has 10 bytes
// and a slot 11; for three languages the buffer is 33 bytes, slot 2 starts at 22 and its status
// byte is at 32.
int slot_width(const vm_symbol *s) { return s->sym_size - 7; }
int text_width(const vm_symbol *s) { return s->sym_size - MLSYM_HEADER; }
}  // namespace

// The answer is looked up once and then cached, so languages configured after the first call are
// not noticed until the cache is reset. Only a count of -1 means inactive; a count of 0 still
// counts as active.
bool mlsym_env_active() {
  if (env_cached < 0) env_cached = al_data_lang_count() != -1 ? 1 : 0;
  return env_cached == 1;
}
void mlsym_env_reset_for_test() { env_cached = -1; }
int mlsym_language_count() {
  int n = al_data_lang_count();
  return n > 0 ? n : 0;
}
int mlsym_size_add(int size) { return mlsym_env_active() ? size + MLSYM_HEADER : size; }
int mlsym_size_sub(int size) { return mlsym_env_active() ? size - MLSYM_HEADER : size; }

// For a string array the first dimension's stride times its extent gives the bytes. For a numeric
// array sym_size is the number of elements, so 10 LONGs give 40 bytes and 10 DOUBLEs 80.
int32_t sym_data_size(const vm_symbol *s) {
  if (s->flags & SYM_ARRAY) {
    if (s->flags & SYM_STRING) {
      const sym_dim *d = sym_dims(s);
      return static_cast<int32_t>(d[0].stride * d[0].extent);
    }
    return s->sym_size * ((s->flags & SYM_LONG) ? 4 : 8);
  }
  if (s->flags & SYM_STRING) return s->sym_size;
  return (s->flags & SYM_LONG) ? 4 : 8;
}

uint32_t mlsym_handle(const char *e) {
  uint32_t h;
  std::memcpy(&h, e, 4);
  return h;
}
uint32_t mlsym_version(const char *e) {
  uint32_t v;
  std::memcpy(&v, e + 4, 4);
  return v;
}
void mlsym_set_version(char *e, uint32_t v) { std::memcpy(e + 4, &v, 4); }
unsigned char *mlsym_buffer(uint32_t h) { return h && h <= nslots ? slots[h - 1].buf : nullptr; }

// Works on the first element of the symbol. A flat element has one text for all languages, just
// after the header; otherwise the language picks the slot, a negative one meaning slot 0. The
// caller must keep the language below the language count.
void *mlsym_value_address(const vm_symbol *s, int language) {
  if (!mlsym_is_ml(s) || !s->contents) return s->contents;
  char *e = static_cast<char *>(s->contents);
  unsigned char *b = mlsym_buffer(mlsym_handle(e));
  if (!b) return e + MLSYM_HEADER;
  if (language < 0) language = 0;
  return b + static_cast<long>(language) * slot_width(s);
}

void *mlsym_tss_value_address(const vm_symbol *s) {
  if (mlsym_is_ml(s)) return mlsym_value_address(s, al_data_lang_index());
  // A view points straight at its text, so its base is rebuilt and its version compared before the
  // pointer is handed out; a failed check gives null after the fatal error.
  if ((s->flags & (SYM_EXPR | SYM_TSS_STRING)) == (SYM_EXPR | SYM_TSS_STRING) && mlsym_env_active()) {
    vm_symbol base;
    if (!expr_base_symbol(&base, 0, s) || !expr_check_base(&base, s)) return nullptr;
  }
  return s->contents;
}

namespace {
// Finds the status byte behind a slot's text. Null stands for a flat element, a slot out of range
// or a symbol that is not multi-language, and the callers turn that into "undefined".
const unsigned char *status_of(const vm_symbol *s, int slot) {
  if (!mlsym_is_ml(s) || !s->contents || slot < 0 || slot >= mlsym_language_count()) return nullptr;
  unsigned char *b = mlsym_buffer(mlsym_handle(static_cast<char *>(s->contents)));
  return b ? b + static_cast<long>(slot) * slot_width(s) + text_width(s) : nullptr;
}
}  // namespace

int mlsym_language_status(const vm_symbol *s, int slot) {
  const unsigned char *st = status_of(s, slot);
  return st ? *st : MLSYM_FRESH_STATUS;
}
// The top bit of the status marks a fallback text. The fresh status 127 has that bit clear, so
// flat and untouched slots do not count as fallbacks.
bool mlsym_is_fallback(const vm_symbol *s, int slot) { return (mlsym_language_status(s, slot) & 0x80) != 0; }

const char *mlsym_language_text(const vm_symbol *s, int slot) {
  const unsigned char *st = status_of(s, slot);
  // The low six bits are an index into the data language table, and 63 is reserved for undefined.
  // 127 & 63 is 63, so a fresh slot reads "und".
  if (!st || (*st & 63) == 63) return "und";
  int index = *st & 63;
  if (index >= al_data_lang_total()) return "<erroneous language index>";
  return al_data_lang_table()[index].code;
}

void sym_strlen_fix(vm_symbol *s) {
  if (!s->contents || !(s->flags & SYM_STRING)) return;
  // Zeroes everything from the first zero byte to the end of the field, so "ab", 0, "xy" becomes
  // "ab" and three zeros. A text that fills its field without a zero is left alone.
  auto clear_after_zero = [](char *t, int n) {
    char *z = static_cast<char *>(std::memchr(t, 0, static_cast<size_t>(n > 0 ? n : 0)));
    if (z) std::memset(z, 0, static_cast<size_t>(t + n - z));
  };
  if (mlsym_is_ml(s)) {
    char *e = static_cast<char *>(s->contents);
    if (unsigned char *b = mlsym_buffer(mlsym_handle(e))) {
      for (int k = 0; k < mlsym_language_count(); k++)
        clear_after_zero(reinterpret_cast<char *>(b) + static_cast<long>(k) * slot_width(s), text_width(s));
    } else {
      clear_after_zero(e + MLSYM_HEADER, text_width(s));
    }
    return;
  }
  clear_after_zero(static_cast<char *>(s->contents), s->sym_size);
}

// Fixed strings skip the zeroing, since blanks rather than zeros pad them.
void sym_clean(vm_symbol *s) {
  s->flags &= ~SYM_DIRTY_SYM;
  if (!(s->flags & SYM_FIXED)) sym_strlen_fix(s);
}

// Meant for raw memory: old handles are overwritten without releasing their buffers. Versions
// start at 1, so a view that recorded 0, the value for strings without languages, counts as stale
// here.
void mlsym_init_elements(int offset, vm_symbol *s) {
  if (!s->contents || s->sym_size < MLSYM_HEADER) return;
  char *data = static_cast<char *>(s->contents);
  int32_t size = sym_data_size(s);
  for (int32_t o = offset; o + MLSYM_HEADER <= size; o += s->sym_size) {
    set_handle(data + o, 0);
    mlsym_set_version(data + o, 1);
  }
}

// Makes the flat text the only one from the element holding offset to the end of the data: each
// such element gets a higher version and loses its buffer. Call it after the flat text has been
// written.
void mlsym_invalidate(vm_symbol *s, int offset) {
  if (s->flags & SYM_EXPR) {
    if (!(s->flags & SYM_TSS_STRING) || !mlsym_env_active()) return;
    vm_symbol base;
    if (!expr_base_symbol(&base, 1, s) || !expr_check_base(&base, s)) return;
    // The rebuilt base is a local copy, but its contents point at the real string, so the real
    // headers change. The view doing the writing then raises its own version to stay usable, while
    // other views of that element become stale.
    mlsym_invalidate(&base, offset);
    if (mlsym_is_ml(&base)) const_cast<vm_symbol *>(s)->value.expr.basic_version++;
    return;
  }
  if (!(s->flags & SYM_TSS_STRING) || !mlsym_env_active() || !s->contents) return;
  char *data = static_cast<char *>(s->contents);
  int32_t size = sym_data_size(s);
  if (s->sym_size >= MLSYM_HEADER)
    for (int32_t o = offset - offset % s->sym_size; o + MLSYM_HEADER <= size; o += s->sym_size) {
      mlsym_set_version(data + o, mlsym_version(data + o) + 1);
      drop_buffer(data + o);
    }
  if (s->flags & SYM_DIRTY_SYM) sym_clean(s);
}

// Turns the current language's translation into the flat text of every element and drops the
// buffers. A negative language index takes slot 0.
void mlsym_select_language(vm_symbol *s) {
  if (s->flags & SYM_EXPR) {
    vm_symbol base;
    if (!expr_base_symbol(&base, 0, s)) return;
    if (mlsym_is_ml(&base)) {
      char *e = static_cast<char *>(base.contents);
      unsigned char *b = mlsym_buffer(mlsym_handle(e));
      char *c = static_cast<char *>(s->contents);
      if (b && c >= reinterpret_cast<char *>(b) &&
          c < reinterpret_cast<char *>(b) + static_cast<long>(slot_width(&base)) * mlsym_language_count()) {
        // The view points into a buffer that is about to be dropped, so it is moved to the same
        // position in the flat text. With slots of 11 bytes, a view at buffer byte 25 has offset 3
        // and moves to element byte 11.
        long off = (c - reinterpret_cast<char *>(b)) % slot_width(&base);
        s->contents = e + MLSYM_HEADER + off;
      }
    }
    // The view must be moved before this call, which drops the buffer; the version is raised
    // afterwards to match the base's new one.
    mlsym_select_language(&base);
    s->value.expr.basic_version++;
    return;
  }
  if (!mlsym_is_ml(s) || !s->contents) return;
  char *data = static_cast<char *>(s->contents);
  int32_t size = sym_data_size(s);
  int lang = al_data_lang_index();
  if (lang < 0) lang = 0;
  for (int32_t o = 0; o + MLSYM_HEADER <= size; o += s->sym_size)
    if (unsigned char *b = mlsym_buffer(mlsym_handle(data + o)))
      std::memcpy(data + o + MLSYM_HEADER, b + static_cast<long>(lang) * slot_width(s),
                  static_cast<size_t>(text_width(s)));
  // Has to follow the copying, because it releases the buffers the texts were read from.
  mlsym_invalidate(s, 0);
}

void mlsym_fill(int byte, int offset, vm_symbol *s) {
  if (!s->contents) return;
  char *data = static_cast<char *>(s->contents);
  int32_t size = sym_data_size(s);
  if (mlsym_is_ml(s)) {
    // Whole elements are filled, beginning with the one that holds offset, and their headers are
    // skipped so that handles and versions survive until mlsym_invalidate handles them.
    for (int32_t o = offset - offset % s->sym_size; o + MLSYM_HEADER <= size; o += s->sym_size)
      std::memset(data + o + MLSYM_HEADER, byte, static_cast<size_t>(text_width(s)));
    mlsym_invalidate(s, offset);
    return;
  }
  if (byte == 0)
    std::memset(data, 0, static_cast<size_t>(s->sym_size));
  else if (offset < size)
    std::memset(data + offset, byte, static_cast<size_t>(size - offset));
}

// Does nothing when the element already has a buffer. If no memory is available the element stays
// flat, so callers look the buffer up again and test it for null.
void mlsym_alloc_languages(char *e, int sym_size, int32_t id) {
  if (mlsym_handle(e) || sym_size < MLSYM_HEADER) return;
  int n = mlsym_language_count(), w = sym_size - 7;
  // At least one slot is allocated, so the request is not empty when there are no data languages.
  unsigned char *b = alloc_buffer(w * (n > 0 ? n : 1), id);
  if (!b) return;
  for (int k = 0; k < n; k++) {
    std::memcpy(b + static_cast<long>(k) * w, e + MLSYM_HEADER, static_cast<size_t>(w - 1));
    b[static_cast<long>(k) * w + w - 1] = MLSYM_FRESH_STATUS;
  }
  set_handle(e, new_handle(b, id, w * (n > 0 ? n : 1)));
}

// A single defined slot is enough to keep the buffer. Otherwise slot 0 becomes the flat text,
// which makes a buffer given to a flat element only for the time of a copy disappear again.
void mlsym_collapse(int text_size, int32_t, char *e) {
  unsigned char *b = mlsym_buffer(mlsym_handle(e));
  if (!b) return;
  int n = mlsym_language_count(), w = text_size + 1;
  for (int k = 0; k < n; k++)
    if ((b[static_cast<long>(k) * w + text_size] & 63) != 63) return;
  std::memcpy(e + MLSYM_HEADER, b, static_cast<size_t>(text_size));
  drop_buffer(e);
}

// sym_size must already be the new size. The bytes are copied as one block, so the slots still lie
// at their old distances until mlsym_resize_elements spreads them.
void mlsym_resize_languages(vm_symbol *s, int bytes) {
  if (!mlsym_is_ml(s) || !s->contents || s->sym_size < MLSYM_HEADER) return;
  char *data = static_cast<char *>(s->contents);
  int32_t size = sym_data_size(s);
  if (bytes > size) bytes = size;
  int32_t want = slot_width(s) * (mlsym_language_count() > 0 ? mlsym_language_count() : 1);
  for (int32_t o = 0; o + MLSYM_HEADER <= bytes; o += s->sym_size) {
    uint32_t h = mlsym_handle(data + o);
    if (!h || h > nslots || !slots[h - 1].buf) continue;
    ml_slot &sl = slots[h - 1];
    unsigned char *nb = alloc_buffer(want, sl.malloc_id);
    // Elements already handled keep their larger buffers, while this one and those after it keep
    // their old ones.
    if (!nb) return;
    std::memcpy(nb, sl.buf, static_cast<size_t>(sl.size < want ? sl.size : want));
    if (sl.malloc_id != -2 && sl.malloc_id != -3) al_free(sl.buf);
    // Only the table entry changes; the handle in the element's header stays valid.
    sl.buf = nb;
    sl.size = want;
  }
}

void mlsym_resize_elements(int old_size, vm_symbol *s) {
  if (!s->contents) return;
  char *e = static_cast<char *>(s->contents);
  const bool fixed = s->flags & SYM_FIXED;
  // An old size of 0 means the data has no headers yet. They are set up with version 1, and
  // mlsym_invalidate then raises it to 2.
  if (mlsym_is_ml(s) && s->sym_size >= MLSYM_HEADER && old_size == 0) {
    mlsym_init_elements(0, s);
    if (fixed) {
      int32_t size = sym_data_size(s);
      for (int32_t o = 0; o + MLSYM_HEADER <= size; o += s->sym_size)
        std::memset(e + o + MLSYM_HEADER, ' ', static_cast<size_t>(text_width(s)));
    }
    mlsym_invalidate(s, 0);
    return;
  }
  unsigned char *b = mlsym_is_ml(s) && old_size >= MLSYM_HEADER ? mlsym_buffer(mlsym_handle(e)) : nullptr;
  if (!b) {
    // Plain or flat: the bytes between the old and the new end of the text.
    if (s->sym_size > old_size && old_size >= 0)
      std::memset(e + old_size, fixed ? ' ' : 0, static_cast<size_t>(s->sym_size - old_size));
    return;
  }
  int ow = old_size - 7, nw = slot_width(s);
  if (nw <= ow) return;  // a smaller element is packed by mlsym_shrink_languages
  // The last slot moves first, because the new places lie higher and would overwrite slots not yet
  // moved. From size 18 to 22 slots grow from 11 to 15 bytes: slot 2 goes from 22 to 30, then slot
  // 1 from 11 to 15, which overlaps slot 2's old bytes.
  for (int k = mlsym_language_count() - 1; k >= 0; k--) {
    // Saved before the move, since the widened text or its padding runs over the old status byte.
    // For slot 0 in that example, padding fills bytes 10 to 13 and the status goes to 14.
    unsigned char status = b[static_cast<long>(k) * ow + ow - 1];
    std::memmove(b + static_cast<long>(k) * nw, b + static_cast<long>(k) * ow, static_cast<size_t>(ow - 1));
    std::memset(b + static_cast<long>(k) * nw + ow - 1, fixed ? ' ' : 0, static_cast<size_t>(nw - ow));
    b[static_cast<long>(k) * nw + nw - 1] = status;
  }
}

void mlsym_shrink_languages(vm_symbol *s, int old_size) {
  if (!mlsym_is_ml(s) || !s->contents || old_size < MLSYM_HEADER || s->sym_size < MLSYM_HEADER) return;
  unsigned char *b = mlsym_buffer(mlsym_handle(static_cast<char *>(s->contents)));
  int ow = old_size - 7, nw = slot_width(s);
  if (!b || nw >= ow) return;
  // Here the first slot moves first, since the new places lie lower. From size 22 to 18, slot 1
  // goes from 15 to 11 and slot 2 from 30 to 22; the text is cut to 10 bytes. The buffer itself is
  // not reallocated.
  for (int k = 0; k < mlsym_language_count(); k++) {
    unsigned char status = b[static_cast<long>(k) * ow + ow - 1];
    std::memmove(b + static_cast<long>(k) * nw, b + static_cast<long>(k) * ow, static_cast<size_t>(nw - 1));
    b[static_cast<long>(k) * nw + nw - 1] = status;
  }
}

void mlsym_free_languages(vm_symbol *s) {
  // The handle lies inside contents, so the buffer must go before the data is freed.
  if (mlsym_is_ml(s) && s->contents) drop_buffer(static_cast<char *>(s->contents));
  // Contents may point at the value field within the symbol itself, which is not a separate
  // allocation and must not be freed.
  if (s->contents && s->contents != &s->value && s->malloc_id != -2 && s->malloc_id != -3) {
    al_free(s->contents);
    s->contents = nullptr;
  }
}

// Reads one field per data language, each of length text bytes and a status byte: with length 20,
// field 1 starts at 21 and its status is at 41. Returns 0, or -1 when there is no data, no buffer
// or, under symbol tracing, a malformed input.
int mlsym_fill_from_mlvbuf(const unsigned char *buffer, int length, vm_symbol *s) {
  if (!s->contents) return -1;
  int n = mlsym_language_count();
  if (mlsym_is_ml(s)) {
    if (vm_trace_word & DBG_SYM) {
      MLVStatus st = mlvbuf_has_error_strict(buffer, length);
      if (st != MLV_OK) {
        vm_fatal(MR_MLSYM_FILL, static_cast<void *>(s), static_cast<unsigned long>(s->flags),
                 s->name ? s->name : "", st, mlv_status_text(st));
        return -1;
      }
    }
    char *e = static_cast<char *>(s->contents);
    mlsym_alloc_languages(e, s->sym_size, s->malloc_id);
    unsigned char *b = mlsym_buffer(mlsym_handle(e));
    if (!b) return -1;
    // Raised before the texts change, so that views made earlier are refused afterwards.
    mlsym_set_version(e, mlsym_version(e) + 1);
    int tw = text_width(s), sw = slot_width(s);
    int factor = vm_value_text_hooks.database_factor();
    for (int k = 0; k < n; k++) {
      int full;
      copy_text(length, reinterpret_cast<char *>(b) + static_cast<long>(k) * sw,
                reinterpret_cast<const char *>(buffer) + static_cast<long>(k) * (length + 1), tw, tw / factor,
                s->flags, &full);
      b[static_cast<long>(k) * sw + tw] = buffer[static_cast<long>(k) * (length + 1) + length];
    }
    // If all incoming fields are undefined, the buffer is given up and the first field's text
    // becomes the flat text.
    mlsym_collapse(tw, s->malloc_id, e);
    s->flags &= ~SYM_DIRTY_SYM;
    if (!(s->flags & SYM_FIXED)) sym_strlen_fix(s);
    return 0;
  }
  // Not multi-language: the current language's field; without a current language (index -1)
  // the first field, never the bytes before the buffer.
  int lang = al_data_lang_index();
  if (lang < 0 || (n > 0 && lang >= n)) lang = 0;
  put_sval_n(s, reinterpret_cast<const char *>(buffer) + static_cast<long>(lang) * (length + 1), length, 0);
  return 0;
}

// Copies elements with all their translations, also between different element sizes. Unless both
// symbols are multi-language it is a plain move of bytes. The count comes from the target's
// element size.
void mlsym_copy(vm_symbol *t, const vm_symbol *src, int bytes) {
  if (!t->contents || !src->contents) return;
  char *td = static_cast<char *>(t->contents);
  const char *sd = static_cast<const char *>(src->contents);
  if (!mlsym_is_ml(t) || !mlsym_is_ml(src) || t->sym_size < MLSYM_HEADER || src->sym_size < MLSYM_HEADER) {
    std::memmove(td, sd, static_cast<size_t>(bytes));
    return;
  }
  int count = bytes / t->sym_size, n = mlsym_language_count();
  int tw = slot_width(t), sw = slot_width(src), w = tw < sw ? tw : sw;
  // When the target lies above the source, as when shifting elements up within one array, copying
  // starts at the end so that overlapping source elements are read before they are overwritten.
  bool backwards = td > sd;
  for (int i = 0; i < count; i++) {
    int k = backwards ? count - 1 - i : i;
    char *te = td + static_cast<long>(k) * t->sym_size;
    char *se = const_cast<char *>(sd) + static_cast<long>(k) * src->sym_size;
    // Flat elements get buffers as well, so one loop serves every combination; the collapses at
    // the end remove those that hold nothing but undefined slots. This is why the source, though
    // const, is changed for a while.
    mlsym_alloc_languages(se, src->sym_size, src->malloc_id);
    mlsym_alloc_languages(te, t->sym_size, t->malloc_id);
    unsigned char *tb = mlsym_buffer(mlsym_handle(te)), *sb = mlsym_buffer(mlsym_handle(se));
    if (tb && sb)
      for (int l = 0; l < n; l++) {
        std::memset(tb + static_cast<long>(l) * tw, 0, static_cast<size_t>(tw - 1));
        // The shorter text width counts and the rest of the target slot stays zero. From size 22
        // to 18, 10 text bytes are copied and the status goes from byte 14 of the slot to byte 10.
        std::memcpy(tb + static_cast<long>(l) * tw, sb + static_cast<long>(l) * sw, static_cast<size_t>(w - 1));
        tb[static_cast<long>(l) * tw + tw - 1] = sb[static_cast<long>(l) * sw + sw - 1];
      }
    int m = (t->sym_size < src->sym_size ? t->sym_size : src->sym_size) - MLSYM_HEADER;
    std::memmove(te + MLSYM_HEADER, se + MLSYM_HEADER, static_cast<size_t>(m));
    // Only the target's version rises: views of the target become stale, views of the source keep
    // theirs.
    mlsym_set_version(te, mlsym_version(te) + 1);
    mlsym_collapse(tw - 1, t->malloc_id, te);
    mlsym_collapse(sw - 1, src->malloc_id, se);
  }
}

// Returns 1 when the symbol is consistent and 0 at the first problem, raising a fatal error only
// when report is set. A view is judged by its base.
int mlsym_is_correct(const vm_symbol *s, int report) {
  vm_symbol base;
  if ((s->flags & (SYM_EXPR | SYM_TSS_STRING)) == (SYM_EXPR | SYM_TSS_STRING)) {
    if (!expr_base_symbol(&base, 0, s)) return 0;
    s = &base;
  }
  if (!mlsym_is_ml(s) || !s->contents) return 1;
  const char *name = s->name ? s->name : "";
  const char *data = static_cast<const char *>(s->contents);
  int32_t size = sym_data_size(s);
  // The first pass runs even when the data size is 0, so that an element too short for a header is
  // still found.
  for (int i = 0, o = 0; o < size || i == 0; i++, o += s->sym_size > 0 ? s->sym_size : size + 1) {
    const char *pre = i ? " (array element " : "", *post = i ? ")" : "";
    int prelen = i ? 16 : 0, digits = i ? 6 : 0;
    if (s->sym_size < MLSYM_HEADER) {
      if (report)
        vm_fatal(MR_MLSYM_SHORT, static_cast<const void *>(s), s->flags, name, prelen, pre, digits, i, post,
                 s->sym_size, MLSYM_HEADER);
      return 0;
    }
    unsigned char *b = mlsym_buffer(mlsym_handle(data + o));
    if (!b) continue;
    int tw = text_width(s);
    MLVStatus st = mlvbuf_has_error_strict(b, tw);
    if (st != MLV_OK) {
      if (report)
        vm_fatal(MR_MLSYM_ERROR, static_cast<const void *>(s), s->flags, name, prelen, pre, digits, i, post,
                 st, mlv_status_text(st));
      return 0;
    }
    bool all_und = true;
    for (int k = 0; k < mlsym_language_count(); k++)
      if ((b[static_cast<long>(k) * (tw + 1) + tw] & 63) != 63) all_und = false;
    // A buffer with nothing but undefined slots should have been collapsed to flat, so finding one
    // is an error.
    if (all_und) {
      if (report)
        vm_fatal(MR_MLSYM_FLAT, static_cast<const void *>(s), s->flags, name, prelen, pre, digits, i, post);
      return 0;
    }
  }
  return 1;
}

// Builds a temporary symbol covering the bytes from the view's base_data to its after pointer. It
// shares the real data, so writing through it changes the original string. Without SYM_EXPR it can
// count as multi-language, which lets the other functions here work on it.
bool expr_base_symbol(vm_symbol *out, int check, const vm_symbol *v) {
  std::memset(out, 0, sizeof *out);
  out->flags = v->flags & ~SYM_EXPR;
  out->name = v->name;
  char *start = v->value.expr.base_data;
  out->contents = start;
  out->malloc_id = v->malloc_id;
  out->after = v->after;
  out->sym_size = static_cast<int32_t>(static_cast<char *>(v->after) - start);
  out->ndims = 1;
  out->language = -1;
  const char *c = static_cast<const char *>(v->contents);
  bool inside;
  unsigned char *b = mlsym_is_ml(out) && out->sym_size >= MLSYM_HEADER ? mlsym_buffer(mlsym_handle(start)) : nullptr;
  // The view must point into the language buffer if there is one, else into the base's own bytes.
  // The end address is allowed, so an empty view at the end passes; based views skip the second
  // test.
  if (b)
    inside = c >= reinterpret_cast<char *>(b) &&
             c <= reinterpret_cast<char *>(b) + static_cast<long>(slot_width(out)) * mlsym_language_count();
  else
    inside = (v->flags & SYM_BASED) || (c >= start && c <= static_cast<const char *>(v->after));
  if (!inside) {
    vm_fatal(MR_EXPR_BASE, static_cast<void *>(start), v->contents, v->after, v->sym_size, v->flags);
    return false;
  }
  // The stricter test wants the view inside the current language's text, which catches one still
  // pointing at another language's slot.
  if (check) {
    const char *t = static_cast<const char *>(sym_value_address(out));
    int len = sym_string_size(out);
    if (!t || c < t || c > t + len) {
      vm_fatal(MR_EXPR_LANG, static_cast<void *>(start), v->contents, v->after, v->sym_size, v->flags,
               static_cast<const void *>(t), len);
      return false;
    }
  }
  return true;
}

bool expr_check_base(const vm_symbol *base, const vm_symbol *v) {
  if (!mlsym_is_ml(base) || base->sym_size < MLSYM_HEADER) return true;
  int32_t version = static_cast<int32_t>(mlsym_version(static_cast<const char *>(base->contents)));
  last_view_version = version;
  // A view made at version 3 is refused once a change has brought the element to 4. A view whose
  // version is equal or higher passes.
  if (version > v->value.expr.basic_version) {
    vm_fatal(MR_EXPR_STALE, static_cast<const void *>(v), v->name ? v->name : "");
    return false;
  }
  return true;
}

// A new view stores this number and expr_check_base later compares it with the element's version.
// 0 goes with strings without languages, whose views are not checked for staleness.
int32_t mlsym_view_version(const vm_symbol *s, const char *element) {
  if (!mlsym_is_ml(s) || s->sym_size < MLSYM_HEADER || !element) return 0;
  return static_cast<int32_t>(mlsym_version(element));
}
