// The memory, byte-layout and bit built-ins. Every size is checked against the storage the
// variable has: nothing is read or written outside it.
#include "builtins/bi_memory.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/al_mem.h"
#include "base/al_user.h"
#include "builtins/bi_math.h"
#include "builtins/bi_process_life.h"
#include "dbc/dd.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

// The type bits that must agree on both sides before copy.mem or cmp.mem works on raw bytes; other
// flags, such as being an array or BASED, may differ.
constexpr uint32_t KIND = SYM_LONG | SYM_DOUBLE | SYM_STRING;
// A variable with one of these flags is turned away by usable before its contents are touched.
constexpr uint32_t UNSUPPORTED = SYM_FUNCTION | SYM_TABLE | SYM_EXT_SYM | SYM_COMBINED;

// Text counts in bytes, so the count argument of copy.mem, set.mem and cmp.mem means bytes for a
// text, 8-byte units for a double and 4-byte units for a long.
int32_t element_size(const vm_symbol *s) {
  return (s->flags & SYM_STRING) ? 1 : (s->flags & SYM_DOUBLE) ? 8 : 4;
}

// The storage each BASED variable views (set by alloc.mem, at.base and base.extern), so that
// base.next never leaves it. Kept per process, dropped when the process ends.
struct ViewLimit {
  // Matched by address together with pid, so one symbol can have a separate record in each
  // process.
  const vm_symbol *symbol;
  int32_t pid;
  // A half-open range: end is one past the last usable byte, and the extra zero byte that
  // alloc.mem puts after the data lies outside it.
  const char *start, *end;
};
// One list for the whole program, built at first use. Its order means nothing, because removals
// move the last record into the gap.
std::vector<ViewLimit> &views() {
  static std::vector<ViewLimit> l;
  return l;
}
void forget_views(proc_header *p) {
  std::vector<ViewLimit> &l = views();
  // The index stays put after a removal: the record moved in from the end has not been looked at
  // yet and may belong to the same process.
  for (size_t i = 0; i < l.size();) {
    if (l[i].pid == p->pid) {
      l[i] = l.back();
      l.pop_back();
    } else {
      ++i;
    }
  }
}

// Storage of alloc.mem: remembered per process, so that only its own blocks are ever freed.
void *owned_alloc(int32_t size) {
  bi_process_data *d = bi_data_of(cur_proc);
  if (!d) return nullptr;
  // Block headers are recycled: owned_free moves them to spare_blocks, so repeated allocation and
  // freeing does not take a new header each time.
  bi_owned_block *b = d->spare_blocks;
  if (b)
    d->spare_blocks = b->next;
  else
    b = static_cast<bi_owned_block *>(
        al_alloc(sizeof(bi_owned_block), AL_BY_ID | AL_ZERO, cur_proc->mem_group));
  void *data = b ? al_alloc(size, AL_BY_ID | AL_FREEABLE | AL_ZERO, cur_proc->mem_group) : nullptr;
  if (!data) return nullptr;
  // The header joins the list only once it has data, so each listed block can be found by its data
  // pointer.
  b->data = data;
  b->next = d->blocks;
  d->blocks = b;
  return data;
}

// Frees the block when alloc.mem made it (another variable's storage, an alias, stays).
void owned_free(void *data) {
  bi_process_data *d = bi_data_of(cur_proc);
  if (!d || !data) return;
  // Walking by the address of the link lets the first block and a later one be unlinked the same
  // way. Data that matches no block falls out of the loop untouched, which is how aliases survive.
  for (bi_owned_block **b = &d->blocks; *b; b = &(*b)->next)
    if ((*b)->data == data) {
      bi_owned_block *gone = *b;
      *b = gone->next;
      gone->next = d->spare_blocks;
      d->spare_blocks = gone;
      al_free(data);
      return;
    }
}

// After a store into a text: the next read shows the new bytes in every language.
void invalidate(vm_symbol *s) {
  // Numbers and texts without language parts need nothing here, so callers may use this after any
  // store.
  if ((s->flags & SYM_STRING) && mlsym_is_ml(s)) mlsym_invalidate(s, 0);
}

// The bytes the layouts, fills and comparisons work on: of a multi-language text the first
// element's own text, between its language header and the next element's.
unsigned char *layout_bytes(const vm_symbol *s, int32_t *room) {
  auto *d = static_cast<unsigned char *>(s->contents);
  *room = d ? bi_storage_bytes(s) : 0;
  if (d && (s->flags & SYM_STRING) && mlsym_is_ml(s)) {
    d += MLSYM_HEADER;
    // For a multi-language text the room is the smaller of two figures: the storage left after the
    // header, and one element's size less its header. A text array therefore exposes just its
    // first element.
    int32_t text = s->sym_size - MLSYM_HEADER;
    *room = *room - MLSYM_HEADER < text ? *room - MLSYM_HEADER : text;
    // Storage shorter than the header gives room 0, not a negative count that would turn huge when
    // cast to size_t.
    if (*room < 0) *room = 0;
  }
  return d;
}

// The name of the object running, for the memory trace.
const char *running_object() {
  return vm_regs.cur_object && vm_regs.cur_object->name ? vm_regs.cur_object->name : "";
}

// ---- BASED storage ----------------------------------------------------------------------

int alloc_mem(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  vm_symbol *s = bi_arg(1);
  // An array needs one size per dimension, any other variable exactly one. The limit of 4 checked
  // below is also the length of the sizes array.
  int expected = (s->flags & SYM_ARRAY) ? s->ndims : 1;
  if (!(s->flags & SYM_BASED) || argc - 1 != expected || expected < 1 || expected > 4) {
    vm_fatal("Program error in alloc memory sym '%s'", s->name ? s->name : "");
    result_lval(-1);
    return BI_DONE;
  }
  int32_t sizes[4];
  for (int i = 0; i < expected; ++i) sizes[i] = get_lval(bi_arg(i + 2));
  // A string's length (the first size): in bytes of the text store, with the language header.
  bool text = (s->flags & SYM_STRING) != 0;
  // For a text the first size is a length and goes into the element's bytes; for a number every
  // size is a count and the length plays no part.
  int64_t length = text ? sizes[0] : 1;
  // TSS text takes more bytes than characters: the length is first scaled by the internal factor
  // and then, in a multi-language environment, enlarged for the header. The order matters, as the
  // header must not be scaled.
  if (text && (s->flags & SYM_TSS_STRING)) {
    length *= vm_text.internal_factor();
    if (mlsym_env_active()) length = mlsym_size_add(int(length));
  }
  // The total starts as the bytes of one element and is multiplied by the counts. A double array
  // of 3 by 5 gives 8 * 3 * 5 = 120; a plain text of length 20 with 6 elements gives 20 * 6 = 120.
  int64_t total = text ? length : element_size(s);
  bool bad = false;
  for (int i = text ? 1 : 0; i < expected; ++i) {
    if (sizes[i] <= 0) bad = true;
    total *= sizes[i];
    // The limit lies 15 below the largest int32_t, so that the total plus the extra zero byte
    // still fits the 32-bit size owned_alloc takes.
    if (total > 0x7FFFFFF0 || total < -0x7FFFFFF0) bad = true;
  }
  if (text && length <= 0) bad = true;
  if (bad || total <= 0) {
    // The size shown: the total when it is one, else the first size that is not.
    bool fits = total >= -0x7FFFFFF0 && total <= 0x7FFFFFF0;
    int32_t shown = fits ? int32_t(total) : -1;
    // Two negative sizes can hide behind a positive total. Longs with sizes -3 and -2 give 4 * -3
    // * -2 = 24, so the first bad size, -3, is reported. Sizes 3 and -2 give -24, which is
    // reported as it is.
    if (!fits || total > 0)
      for (int i = 0; i < expected; ++i)
        if (sizes[i] <= 0) {
          shown = sizes[i];
          break;
        }
    vm_fatal("Illegal value for size argument (%d) for sym '%s'", shown, s->name ? s->name : "");
    result_lval(shown);
    return BI_DONE;
  }
  // Measured before the dimensions change, because bi_storage_bytes goes by the symbol's present
  // size.
  int32_t old = bi_storage_bytes(s);
  // A request for the byte count already there keeps the storage and its contents, so pointers
  // into it stay good.
  if (s->contents && old == total) {
    result_lval(0);
    return BI_DONE;
  }
  if (s->flags & SYM_ARRAY) {
    // The sizes outermost first (a string's length, the innermost, first of all).
    uint32_t inner_first[4];
    // The arguments come outermost first and are turned round here. Numeric sizes 3, 5 become 5,
    // 3; text sizes 20, 3, 5 become 20, 5, 3, with the scaled length in the first place.
    int k = 0;
    if (text) inner_first[k++] = uint32_t(length);
    for (int i = expected - 1; i >= (text ? 1 : 0); --i) inner_first[k++] = uint32_t(sizes[i]);
    if (!symbol_set_dims(cur_proc, s, inner_first, expected)) {
      vm_fatal("Illegal value for size argument (%d) for sym '%s'", sizes[0], s->name ? s->name : "");
      result_lval(-1);
      return BI_DONE;
    }
  } else {
    // A variable that is no array carries its whole byte count in sym_size, as one dimension.
    s->sym_size = int32_t(total);
    s->ndims = 1;
  }
  // New storage (one zero byte more after a text), the old contents kept; storage of its own,
  // not an alias of another variable's, is given back.
  auto *data = static_cast<char *>(owned_alloc(int32_t(total) + 1));
  if (!data) {
    result_lval(-1);
    return BI_DONE;
  }
  // The smaller of the old and new byte counts survives, and nothing on a first allocation. Going
  // from 10 bytes to 6 keeps 6, going from 10 to 16 keeps 10.
  int32_t keep = s->contents ? (old < total ? old : int32_t(total)) : 0;
  if (keep > 0) std::memcpy(data, s->contents, size_t(keep));
  // Text that grows is padded with blanks; numbers keep the zeros of the fresh block. The byte
  // behind the total is left out, so it stays zero.
  if (text) std::memset(data + keep, ' ', size_t(total - keep));
  // The memory trace (any of the -dbgmem options).
  if (mem_debug_flags) {
    const char *name = s->name ? s->name : "";
    if (s->contents)
      std::fprintf(stderr, "alloc.mem (sym %p):\t%p [size %8d] realloc of %p (%s) in %s\n", static_cast<void *>(s),
                   static_cast<void *>(data), int(total), s->contents, name, running_object());
    else
      std::fprintf(stderr, "alloc.mem (sym %p):\t%p [size %8d] (%s) in %s\n", static_cast<void *>(s),
                   static_cast<void *>(data), int(total), name, running_object());
  }
  // Only now may the old block go: the copy above and the trace both still used it.
  if (s->contents) owned_free(s->contents);
  s->contents = data;
  // The end pointer leaves out the extra zero byte, so bi_storage_bytes answers the size that was
  // asked for.
  s->after = data + total;
  s->malloc_id = cur_proc->mem_group;
  bi_view_set(s, data, data + total);
  s->flags &= ~(SYM_EXPR | SYM_POINTER);
  // This gets only the symbol, so it has to wait until contents and dimensions describe the new
  // block.
  if (text && mlsym_is_ml(s)) mlsym_init_elements(0, s);
  result_lval(0);
  return BI_DONE;
}

// A variable that is not BASED or has no storage is passed over without an error, so freeing twice
// does no harm.
int free_mem(int argc) {
  if (argc < 1) return BI_DONE;
  vm_symbol *s = bi_arg(1);
  if (!(s->flags & SYM_BASED) || !s->contents) return BI_DONE;
  if (mem_debug_flags) std::fprintf(stderr, "free.mem:\t%p (%s)\n", s->contents, s->name ? s->name : "");
  // The variable loses its storage even when it was an alias; the block itself is released only if
  // alloc.mem made it.
  bi_based_free(s);
  return BI_DONE;
}

// ---- whole variables ----------------------------------------------------------------------

// The checks copy.mem, set.mem and cmp.mem share: false after the error.
bool usable(vm_symbol *s, const char *name) {
  // Flags are checked before storage, so an unsupported kind is reported as such even when it has
  // no contents. The callers set the result -1 themselves.
  if (s->flags & UNSUPPORTED) {
    vm_fatal("%s: unsupported flags (%s)\n", name, sym_flags_text(s->flags));
    return false;
  }
  if (!s->contents) {
    zero_pointer_error(s, name);
    return false;
  }
  return true;
}

// copy.mem and cmp.mem refuse these arrays: each element has its own language header, and
// layout_bytes reaches only the first element's text.
bool ml_array(const vm_symbol *s) {
  return (s->flags & SYM_ARRAY) && (s->flags & SYM_STRING) && mlsym_is_ml(s);
}

int copy_mem(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  vm_symbol *t = bi_arg(1), *s = bi_arg(2);
  if ((t->flags & KIND) != (s->flags & KIND)) {
    vm_fatal("copy.mem type mismatch - src 0%lo != dst 0%lo", (unsigned long)s->flags,
             (unsigned long)t->flags);
    result_lval(-1);
    return BI_DONE;
  }
  if (ml_array(t) || ml_array(s)) {
    vm_fatal(ml_array(t)
                 ? "copy.mem does not support copying into an array of multi-byte strings (MLE environment)"
                 : "copy.mem does not support copying from an array of multi-byte strings (MLE environment)");
    result_lval(-1);
    return BI_DONE;
  }
  if (!usable(t, "copy.mem") || !usable(s, "copy.mem")) {
    result_lval(-1);
    return BI_DONE;
  }
  // Two plain numbers go through the value functions instead of a byte copy, and a count argument
  // is not looked at. Kinds are equal by now, so the source cannot be a text here.
  if (!(t->flags & (SYM_ARRAY | SYM_STRING)) && !(s->flags & SYM_ARRAY)) {
    if (t->flags & SYM_LONG)
      put_lval(t, get_lval(s));
    else
      put_dval(t, get_dval(s));
    result_lval(0);
    return BI_DONE;
  }
  int32_t tb = bi_storage_bytes(t), sb = bi_storage_bytes(s);
  // Without a count the smaller storage decides. With one, it is scaled by the element size in 64
  // bits, so it cannot overflow: 5 doubles are 40 bytes.
  int64_t amount = argc >= 3 ? int64_t(get_lval(bi_arg(3))) * element_size(t) : (tb < sb ? tb : sb);
  // Only a negative count is an error; zero copies nothing and succeeds.
  if (amount < 0) {
    vm_fatal("copy.mem of %d bytes\n", int(amount));
    result_lval(-1);
    return BI_DONE;
  }
  // Between two multi-language texts: element by element, each language's part with it.
  if ((t->flags & SYM_STRING) && mlsym_is_ml(t) && mlsym_is_ml(s)) {
    if ((t->flags & SYM_POINTER) && (s->flags & SYM_POINTER) && t->sym_size != s->sym_size) {
      vm_fatal("copy.mem: unsupported operation: copy of multi-byte data of unequal length");
      result_lval(-1);
      return BI_DONE;
    }
    // A limit that ends inside an element would split a language part. With elements of 20 bytes,
    // 40 is accepted and 30 is refused.
    if (argc >= 3 && amount % t->sym_size != 0) {
      vm_fatal("copy.mem: unsupported operation: the limit (%d) should be a multiple of an element length (%d)",
               int(amount), int(t->sym_size));
      result_lval(-1);
      return BI_DONE;
    }
    // Whole elements only: the copy takes the least of what was asked for, what the target holds
    // and what the source holds.
    int64_t fit_t = tb / t->sym_size, fit_s = sb / s->sym_size;
    int64_t elements = argc >= 3 ? amount / t->sym_size : fit_t;
    if (elements > fit_t) elements = fit_t;
    if (elements > fit_s) elements = fit_s;
    mlsym_copy(t, s, int(elements * t->sym_size));
    result_lval(0);
    return BI_DONE;
  }
  // Never past either side's storage.
  if (amount > tb) amount = tb;
  if (amount > sb) amount = sb;
  // memmove, because BASED variables can view overlapping parts of the same storage.
  std::memmove(t->contents, s->contents, size_t(amount));
  invalidate(t);
  result_lval(0);
  return BI_DONE;
}

int set_mem(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  vm_symbol *t = bi_arg(1), *v = bi_arg(2);
  if (!usable(t, "set.mem")) {
    result_lval(-1);
    return BI_DONE;
  }
  int32_t room;
  char *d = reinterpret_cast<char *>(layout_bytes(t, &room));
  // A count of whole elements: 10 bytes of room hold 2 longs, and the last 2 bytes are left alone.
  int32_t es = element_size(t), n = room / es;
  if (argc >= 3) {
    // A count below 1 is a successful call that fills nothing; one above the room is cut to it.
    int32_t want = get_lval(bi_arg(3));
    if (want < 1) {
      result_lval(0);
      return BI_DONE;
    }
    if (want < n) n = want;
  }
  if (t->flags & SYM_STRING) {
    const char *text;
    int32_t len;
    char fill = ' ';
    // Only the first byte of the value is used; an empty or unreadable value fills with blanks.
    if (get_sval(&text, v, &len, 0) == 0 && len > 0 && text[0]) fill = text[0];
    // With a count, the fill covers only the first element's text, starting behind its header.
    if (argc < 3 && mlsym_is_ml(t))
      mlsym_fill(fill, 0, t);  // every element's text, the headers kept
    else
      std::memset(d, fill, size_t(n));
    invalidate(t);
  } else if (t->flags & SYM_LONG) {
    int32_t x = get_lval(v);
    // Copied bytewise, since a BASED view may start at an address not aligned for the number.
    for (int32_t i = 0; i < n; ++i) std::memcpy(d + 4 * i, &x, 4);
  } else {
    double x = get_dval(v);
    for (int32_t i = 0; i < n; ++i) std::memcpy(d + 8 * i, &x, 8);
  }
  result_lval(0);
  return BI_DONE;
}

int cmp_mem(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  vm_symbol *a = bi_arg(1), *b = bi_arg(2);
  if ((a->flags & KIND) != (b->flags & KIND)) {
    vm_fatal("cmp.mem type mismatch - src 0%lo != dst 0%lo", (unsigned long)b->flags,
             (unsigned long)a->flags);
    result_lval(-1);
    return BI_DONE;
  }
  if (ml_array(a) || ml_array(b)) {
    vm_fatal("cmp.mem does not support comparing an array of multi-byte strings (MLE environment)");
    result_lval(-1);
    return BI_DONE;
  }
  if (!usable(a, "cmp.mem") || !usable(b, "cmp.mem")) {
    result_lval(-1);
    return BI_DONE;
  }
  int32_t ab, bb;
  const unsigned char *ad = layout_bytes(a, &ab), *bd = layout_bytes(b, &bb);
  int64_t n = ab < bb ? ab : bb;
  if (argc >= 3) {
    // With a limit the sizes need not agree: the bytes both sides have, up to the limit, decide. A
    // limit of 5 on texts of 3 and 5 bytes compares 3.
    int64_t want = int64_t(get_lval(bi_arg(3))) * element_size(a);
    if (want < 1) {
      result_lval(0);
      return BI_DONE;
    }
    if (want < n) n = want;
  } else if (ab != bb) {
    result_lval(ab < bb ? -1 : 1);  // different sizes differ
    return BI_DONE;
  }
  // Bytes are compared as unsigned values in storage order, which for numbers is not numeric
  // order. On a little-endian machine the long 1 compares greater than 256, because its first byte
  // is 1 and the other's is 0.
  int c = std::memcmp(ad, bd, size_t(n));
  result_lval(c < 0 ? -1 : c > 0 ? 1 : 0);
  return BI_DONE;
}

// ---- byte layouts -------------------------------------------------------------------------

// The target's first `width` bytes, or null (result -1) when it has fewer.
unsigned char *store_target(int argc, int width) {
  // Argument 1 is the value and argument 2 the target. When null comes back the result is already
  // set, so the store functions just return.
  if (bi_too_few(argc, 2, -1)) return nullptr;
  int32_t room;
  unsigned char *d = layout_bytes(bi_arg(2), &room);
  if (!d || room < width) {
    result_lval(-1);
    return nullptr;
  }
  return d;
}

// Called after the bytes are written, so that a multi-language target does not go on showing its
// former text.
void stored(int argc) {
  invalidate(bi_arg(2));
  (void)argc;
}

// Fills from the last byte backwards, so the highest byte comes first on every machine. 0x01020304
// becomes 01 02 03 04 at width 4, and 03 04 at width 2.
void put_be(unsigned char *d, uint32_t v, int width) {
  for (int i = width - 1; i >= 0; --i, v >>= 8) d[i] = uint8_t(v);
}

int store_byte(int argc) {
  unsigned char *d = store_target(argc, 1);
  if (!d) return BI_DONE;
  // Only the low 8 bits are kept: 256 stores 0 and -1 stores 0xFF.
  d[0] = uint8_t(get_lval(bi_arg(1)));
  stored(argc);
  return BI_DONE;
}

int store_short(int argc) {
  unsigned char *d = store_target(argc, 2);
  if (!d) return BI_DONE;
  // The upper half of the long is dropped without an error: 70000 is 0x11170 and stores 11 70.
  put_be(d, uint32_t(get_lval(bi_arg(1))), 2);
  stored(argc);
  return BI_DONE;
}

int store_long(int argc) {
  unsigned char *d = store_target(argc, 4);
  if (!d) return BI_DONE;
  put_be(d, uint32_t(get_lval(bi_arg(1))), 4);
  stored(argc);
  return BI_DONE;
}

int store_float(int argc) {
  unsigned char *d = store_target(argc, 4);
  if (!d) return BI_DONE;
  // Narrowed to single precision first. The bytes then go out in the machine's own order, unlike
  // the integers, which put_be writes highest byte first.
  float f = float(get_dval(bi_arg(1)));
  std::memcpy(d, &f, 4);
  stored(argc);
  return BI_DONE;
}

int store_double(int argc) {
  unsigned char *d = store_target(argc, 8);
  if (!d) return BI_DONE;
  double v = get_dval(bi_arg(1));
  std::memcpy(d, &v, 8);
  stored(argc);
  return BI_DONE;
}

// The source's first `width` bytes in `out` (reversed with swap), false when it has fewer.
bool load_source(int argc, int width, unsigned char *out, bool big_endian_default) {
  int32_t room;
  const unsigned char *d = layout_bytes(bi_arg(1), &room);
  // A source that is too short is not read in part; the load functions then answer 0.
  if (!d || room < width) return false;
  // The swap below works on this copy, so the variable itself stays unchanged.
  std::memcpy(out, d, size_t(width));
  // Only the value 1 asks for the reversal. Bytes 01 02 load as the short 258 without it and as
  // 513 with it.
  bool swap = argc >= 2 && get_lval(bi_arg(2)) == 1;
  (void)big_endian_default;
  if (swap)
    for (int i = 0; i < width / 2; ++i) {
      unsigned char c = out[i];
      out[i] = out[width - 1 - i];
      out[width - 1 - i] = c;
    }
  return true;
}

int load_byte(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  unsigned char b[1];
  // Passing 1 as the argument count keeps load_source from looking for a swap argument. The answer
  // is unsigned, 0 to 255, while load.short and load.long are signed.
  result_lval(load_source(1, 1, b, true) ? b[0] : 0);
  return BI_DONE;
}

int load_short(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  unsigned char b[2];
  // The cast through int16_t carries the sign into the long: bytes FF FE give -2.
  result_lval(load_source(argc, 2, b, true) ? int16_t(uint16_t(b[0] << 8 | b[1])) : 0);
  return BI_DONE;
}

int load_long(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  unsigned char b[4];
  // Each byte is widened to unsigned before the shift, so a first byte of 0x80 or more does not
  // shift into the sign of an int.
  result_lval(load_source(argc, 4, b, true)
                  ? int32_t(uint32_t(b[0]) << 24 | uint32_t(b[1]) << 16 | uint32_t(b[2]) << 8 | b[3])
                  : 0);
  return BI_DONE;
}

int load_float(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  unsigned char b[4];
  float f = 0;
  // The bytes are taken in the machine's order, matching store.float; the swap argument serves
  // data from a machine of the other order.
  if (load_source(argc, 4, b, false)) std::memcpy(&f, b, 4);
  bi_result_dval(f);
  return BI_DONE;
}

int load_double(int argc) {
  if (bi_too_few(argc, 1)) return BI_DONE;
  unsigned char b[8];
  double v = 0;
  if (load_source(argc, 8, b, false)) std::memcpy(&v, b, 8);
  bi_result_dval(v);
  return BI_DONE;
}

// ---- bits ---------------------------------------------------------------------------------

uint32_t ul(int i) { return uint32_t(get_lval(bi_arg(i))); }

int bit_and(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  result_lval(int32_t(ul(1) & ul(2)));
  return BI_DONE;
}
int bit_or(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  result_lval(int32_t(ul(1) | ul(2)));
  return BI_DONE;
}
int bit_exor(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  result_lval(int32_t(ul(1) ^ ul(2)));
  return BI_DONE;
}
int bit_inv(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  result_lval(int32_t(~ul(1)));
  return BI_DONE;
}
int bit_in(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  // Tests whether all bits of the first value are set in the second: 5 in 7 gives 1, 5 in 6 gives
  // 0, and 0 is in everything.
  result_lval((ul(1) & ul(2)) == ul(1) ? 1 : 0);
  return BI_DONE;
}
int bit_shiftl(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  // The count is taken modulo 32, since C++ leaves a shift by 32 or more undefined: 33 shifts by 1
  // and 32 changes nothing. Shifting the unsigned value keeps negative longs defined.
  result_lval(int32_t(ul(1) << (ul(2) & 31)));
  return BI_DONE;
}
int bit_shiftr(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  int32_t v = get_lval(bi_arg(1));
  result_lval(v >> (ul(2) & 31));  // arithmetic: the sign bit copied
  return BI_DONE;
}

// ---- enumerations -------------------------------------------------------------------------

int enum_descr(int argc) {
  if (bi_too_few(argc, 2, BI_EMPTY_TEXT)) return BI_DONE;
  char domain[64];
  _get_sval(bi_arg(1), domain, sizeof domain, 0x1 | 0x2);
  int32_t value = get_lval(bi_arg(2));
  char language = al_user_language();
  if (argc >= 3) {
    char l[8];
    _get_sval(bi_arg(3), l, sizeof l, 0x2);
    // Only the first character of the argument selects the language; an empty one keeps the user's
    // own.
    if (l[0]) language = l[0];
  }
  bool quiet = argc >= 4 && get_lval(bi_arg(4)) != 0;
  // Value 0 is never looked up: it gives the empty text without a message, as do an unknown domain
  // and one of another type.
  const dd_domain *d = value != 0 ? find_domain_load(domain) : nullptr;
  if (!d || (d->type != 11 && d->type != 12)) {
    result_sval("", 0);
    return BI_DONE;
  }
  char text[256] = {};
  // The chosen language is tried first, then language '2'. An empty description counts as none, so
  // it also leads to the second try.
  if ((get_enum_descr(d, value, text, sizeof text, language) && text[0]) ||
      (get_enum_descr(d, value, text, sizeof text, '2') && text[0])) {
    result_sval(text, -1);
    return BI_DONE;
  }
  // Reached only when the domain was found and has the right type but neither language describes
  // the value.
  if (!quiet) vm_message(3, "enum.descr$: no description of value %d in domain '%s'", value, domain);
  result_sval("", 0);
  return BI_DONE;
}

constexpr bi_row MEMORY_ROWS[] = {
    {"alloc.mem", alloc_mem},       {"free.mem", free_mem},      {"copy.mem", copy_mem},
    {"set.mem", set_mem},           {"cmp.mem", cmp_mem},        {"store.byte", store_byte},
    {"store.short", store_short},   {"store.long", store_long},  {"store.float", store_float},
    {"store.double", store_double}, {"load.byte", load_byte},    {"load.short", load_short},
    {"load.long", load_long},       {"load.float", load_float},  {"load.double", load_double},
    {"bit.and", bit_and},           {"bit.or", bit_or},          {"bit.exor", bit_exor},
    {"bit.inv", bit_inv},           {"bit.in", bit_in},          {"bit.shiftl", bit_shiftl},
    {"bit.shiftr", bit_shiftr},     {"enum.descr$", enum_descr},
};

}  // namespace

int32_t bi_storage_bytes(const vm_symbol *s) {
  if (!s->contents) return 0;
  int32_t n = (s->flags & (SYM_ARRAY | SYM_STRING)) ? sym_data_size(s) : (s->flags & SYM_DOUBLE) ? 8 : 4;
  if (n < 0) n = 0;
  // The end pointer can only shrink the size: an array of 10 longs (40 bytes) whose end lies 24
  // bytes on gives 24. An end at or before the start is ignored.
  if (s->after && s->after > s->contents) {
    ptrdiff_t room = static_cast<const char *>(s->after) - static_cast<const char *>(s->contents);
    if (room < n) n = int32_t(room);
  }
  return n;
}

void bi_view_set(const vm_symbol *s, const char *start, const char *end) {
  // Outside a process the key is -1, so such records stay apart from those of running processes.
  int32_t pid = cur_proc ? cur_proc->pid : -1;
  // An existing record is overwritten, which keeps at most one for each symbol and process; lookup
  // and removal rely on that and stop at the first match.
  for (ViewLimit &v : views())
    if (v.symbol == s && v.pid == pid) {
      v.start = start;
      v.end = end;
      return;
    }
  views().push_back({s, pid, start, end});
}

// When false comes back, start and end have not been written.
bool bi_view_limits(const vm_symbol *s, const char **start, const char **end) {
  int32_t pid = cur_proc ? cur_proc->pid : -1;
  for (const ViewLimit &v : views())
    if (v.symbol == s && v.pid == pid) {
      *start = v.start;
      *end = v.end;
      return true;
    }
  return false;
}

void bi_view_forget(const vm_symbol *s) {
  int32_t pid = cur_proc ? cur_proc->pid : -1;
  std::vector<ViewLimit> &l = views();
  for (size_t i = 0; i < l.size(); ++i)
    if (l[i].symbol == s && l[i].pid == pid) {
      l[i] = l.back();
      l.pop_back();
      return;
    }
}

char *bi_based_resize(vm_symbol *s, int32_t bytes) {
  if (!(s->flags & SYM_BASED) || (s->flags & SYM_ARRAY) || bytes < 0) return nullptr;
  // Unlike alloc.mem this carries nothing over: the new block holds zeros. Allocating before the
  // old block is given back is what leaves the variable intact on failure.
  auto *data = static_cast<char *>(owned_alloc(bytes + 1));
  if (!data) return nullptr;
  if (s->contents) owned_free(s->contents);
  s->contents = data;
  s->after = data + bytes;
  s->sym_size = bytes;
  s->ndims = 1;
  s->malloc_id = cur_proc->mem_group;
  bi_view_set(s, data, data + bytes);
  s->flags &= ~(SYM_EXPR | SYM_POINTER);
  return data;
}

void bi_based_free(vm_symbol *s) {
  owned_free(s->contents);
  s->contents = nullptr;
  s->after = nullptr;
  // Without this, the limits of the released block would still be found for the variable.
  bi_view_forget(s);
}

void bi_memory_install() {
  bi_install("builtins", MEMORY_ROWS);
  // Without the release hook, records of an ended process would stay and match a later process
  // given the same pid.
  bi_register_process_release(2, "memory", forget_views);
}
