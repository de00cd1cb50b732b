// The process-symbol built-ins: get.var / put.var and their indexed and reference forms, the
// change snapshots (on.change.check, off.change.check, changed, not.curr), handle.report.pool,
// get.symbol, link.on.stack, push.by.name and zoom.to$; with the id table of a process, the
// snapshot data of a variable and the argument list a process is started with.
#include "vm/bi_procsym.h"

#include <cstdio>
#include <cstring>

#include "base/al_datalang.h"
#include "base/al_hash.h"
#include "base/al_mem.h"
#include "base/al_msg.h"
#include "base/debug_bits.h"
#include "text/tss_error.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_assign.h"
#include "vm/vm_builtins.h"
#include "vm/vm_seams.h"
#include "vm/vm_fatal.h"
#include "vm/vm_hooks.h"
#include "vm/vm_interp.h"
#include "vm/vm_mlsym.h"
#include "vm/vm_process_seam.h"
#include "vm/vm_quick.h"
#include "vm/vm_sched.h"

namespace {

struct snap_node;

// What a process keeps for these built-ins (made on first use, in its memory group).
}  // namespace

// Hangs on the process record. snap_list records that a snapshot was asked for at some time, and
// it stays set after the last node is removed; that is how change_compare tells -1 from -2.
struct procsym_state {
  snap_node *snap_head;  // the snapshot list (null: none made yet)
  bool snap_list;
};

namespace {

// The node and both copies are one allocation: for a size of 100, 200 data bytes follow the node.
// Freeing the node therefore frees the copies too, and current and previous may trade places
// without any effect on ownership.
struct snap_node {
  snap_node *prev, *next;
  const void *tag;  // the variable's data address
  int32_t size;
  unsigned char *current, *previous;  // size bytes each, after the node
};

// With make false this is a pure lookup that may return null. With make true, null means that the
// allocation failed.
procsym_state *state_of(proc_header *p, bool make) {
  if (!p->procsym && make)
    p->procsym = static_cast<procsym_state *>(al_alloc(sizeof(procsym_state), AL_BY_ID | AL_ZERO, p->mem_group));
  return p->procsym;
}

// --- arguments -------------------------------------------------------------------------------

// A name argument: at most n - 1 characters, trailing blanks removed.
void read_name(vm_symbol *s, char *buf, int n) {
  buf[0] = 0;
  if (_get_sval(s, buf, n, 0x1 | 0x2) < 0) buf[0] = 0;
}

// The variable of that name in a process: its global symbols, then its table fields.
vm_symbol *process_symbol(proc_header *p, const char *name) {
  if (!name[0]) return nullptr;
  return find_table_field_symbol(p, name);
}

// Looks only in the process's table of externals, without the table fields that process_symbol
// covers. An empty name or a missing table gives null.
vm_symbol *global_symbol(proc_header *p, const char *name) {
  AlHashTable *h = proc_regs(p).proc_externs;
  return h && name[0] ? static_cast<vm_symbol *>(al_hash_lookup(h, name, 0)) : nullptr;
}

// --- get.var / put.var -------------------------------------------------------------------------
int getput_var(int argc, bool put) {
  // Both directions share this path and differ only in the order of the assignment. The result is
  // 1 on success and 0 when the process or the variable is not found.
  if (bi_too_few(argc, 3, 0)) return BI_DONE;
  int32_t pid = get_lval(bi_arg(1));
  char name[64];
  read_name(bi_arg(2), name, sizeof name);
  // The name is looked up in lower case, cut to 63 characters by the buffer.
  TSSstrlower(name);
  int32_t quiet = bi_opt_lval(argc, 4);
  proc_header *target = find_process(pid);
  if (!target) {
    result_lval(0);
    return 1;
  }
  vm_symbol *var = bi_arg(3);
  vm_symbol *s = process_symbol(target, name);
  if (!s) {
    // A missing variable is reported only for a name that is not blank, without the quiet
    // argument, and while the trace bit DBG_GPVAR is on. The result is 0 in any case.
    if (name[0] && name[0] != ' ' && !quiet && (vm_trace_word & DBG_GPVAR))
      vm_message(3, put ? MR_PUTFIND : MR_GETFIND, name);
    result_lval(0);
    return 1;
  }
  // assign_symbol takes the source first and the destination second.
  if (put) assign_symbol(var, s); else assign_symbol(s, var);
  result_lval(1);
  return 1;
}

int bi_get_var(int argc) { return getput_var(argc, false); }
int bi_put_var(int argc) { return getput_var(argc, true); }

// The view of one element of an array (or of a plain variable at subscript 1) in out, from the
// given 1-based subscripts; a string's position inside the string is 1. 0, 2 (wrong number of
// subscripts) or 4 (out of range).
int element_view(vm_symbol *out, vm_symbol *a, const int32_t *subs, int nsubs) {
  // A plain variable is treated as an array with one element, so subscript 1 alone is accepted and
  // the view is a copy of the symbol.
  if (!(a->flags & SYM_ARRAY)) {
    if (nsubs != 1 || subs[0] != 1) return 2;
    *out = *a;
    return 0;
  }
  bool str = a->flags & SYM_STRING;
  int ndims = a->ndims;
  // The last dimension of a string array is the length of the string, so it takes no subscript: a
  // string array with ndims 3 needs two.
  if (nsubs != (str ? ndims - 1 : ndims)) return 2;
  if (!a->contents) return 4;
  const sym_dim *d = sym_dims(a);
  int64_t offset = 0;
  for (int i = 0; i < nsubs; ++i) {
    // The test for values below 1 comes first, because a negative subscript would turn into a
    // large number in the unsigned comparison.
    if (subs[i] < 1 || uint32_t(subs[i]) > d[i].extent) return 4;
    // For a numeric 3 x 4 array with strides 4 and 1, subscripts (2, 3) give 1 * 4 + 2 * 1 = 6.
    // Numeric strides count elements and are scaled by the width below; string strides count
    // bytes.
    offset += int64_t(subs[i] - 1) * d[i].stride;
  }
  *out = vm_symbol{};
  out->name = a->name;
  out->language = -1;
  if (!str) {
    int width = (a->flags & SYM_DOUBLE) ? 8 : 4;
    out->flags = ((a->flags & SYM_DOUBLE) ? SYM_DOUBLE : SYM_LONG) | SYM_POINTER;
    out->contents = static_cast<char *>(a->contents) + offset * width;
    // The size of the view is what remains of the array from this element on: offset 6 in an array
    // of 12 leaves 6.
    out->sym_size = int32_t(int64_t(a->sym_size) - offset);
    return 0;
  }
  // A string element: a view on the array's data, as long as the element.
  char *element = static_cast<char *>(a->contents) + offset;
  bool ml = mlsym_is_ml(a);
  // SYM_EXPR marks the view of a string element; indexed_var tests it to decide whether the
  // array's flags must follow.
  out->flags = (a->flags & ~(SYM_ARRAY | SYM_DD_NAME)) | SYM_EXPR;
  // In a multi-language array each element starts with a header, so the view begins after it and
  // its size is smaller by the same amount.
  out->contents = element + (ml ? MLSYM_HEADER : 0);
  out->after = a->after;
  out->value.expr.base_data = static_cast<char *>(a->contents);
  out->value.expr.basic_version = mlsym_view_version(a, element);
  out->malloc_id = a->malloc_id;
  out->sym_size = a->sym_size - (ml ? MLSYM_HEADER : 0);
  out->ndims = 1;
  return 0;
}

// Results are 0 for success, 1 for no such process, 3 for no such variable, and 2 or 4 from
// element_view. Too many subscripts also give 2.
int indexed_var(int argc, bool put, bool cur_lang) {
  if (bi_too_few(argc, 4, 1)) return BI_DONE;
  proc_header *target = find_process(get_lval(bi_arg(1)));
  if (!target) {
    result_lval(1);
    return 1;
  }
  char name[64];
  read_name(bi_arg(2), name, sizeof name);
  TSSstrlower(name);
  vm_symbol *s = process_symbol(target, name);
  if (!s) {
    result_lval(3);
    return 1;
  }
  // Arguments 1 to 3 are the process, the name and the caller's variable; all others are
  // subscripts. Six arguments mean three subscripts, and more than 8 are refused before the fixed
  // array is filled.
  int nsubs = argc - 3;
  int32_t subs[8];
  if (nsubs > 8) {
    result_lval(2);
    return 1;
  }
  for (int i = 0; i < nsubs; ++i) subs[i] = get_lval(bi_arg(4 + i));
  vm_symbol view;
  int st = element_view(&view, s, subs, nsubs);
  if (st != 0) {
    result_lval(st);
    return 1;
  }
  vm_symbol *var = bi_arg(3);
  if (!put)
    assign_symbol(&view, var);
  else if (cur_lang && (view.flags & SYM_TSS_STRING) && mlsym_env_active())
    vm_builtins.store_current_language(&view, var);
  else
    assign_symbol(var, &view);
  if (view.flags & SYM_EXPR) {
    // The array's own flags follow what was written into its element.
    s->flags |= view.flags & SYM_DIRTY_SYM;
  }
  result_lval(0);
  return 1;
}

int bi_get_indexed_var(int argc) { return indexed_var(argc, false, false); }
int bi_put_indexed_var(int argc) { return indexed_var(argc, true, false); }
int bi_put_indexed_var_cur_lang(int argc) { return indexed_var(argc, true, true); }

int ref_var(int argc, int direction) {
  proc_header *target = argc >= 1 ? find_process(get_lval(bi_arg(1))) : nullptr;
  if (!target) {
    result_lval(-1);
    return 1;
  }
  // The table name comes from argument 2 when given, else from the caller's ref_table. With
  // neither, an empty name is passed on.
  char table[256] = "";
  if (argc >= 2)
    read_name(bi_arg(2), table, sizeof table);
  else if (cur_proc->ref_table)
    std::snprintf(table, sizeof table, "%s", cur_proc->ref_table);
  result_lval(vm_builtins.copy_ref_var(direction, cur_proc, target, table));
  return 1;
}

int bi_get_ref_var(int argc) { return ref_var(argc, 0); }
int bi_put_ref_var(int argc) { return ref_var(argc, 1); }

// --- change snapshots --------------------------------------------------------------------------
bool snapshot_listed(const procsym_state *st, const snap_node *node) {
  // Compares addresses only and does not read the node it is asked about, so it can be called with
  // a pointer whose snapshot has been freed.
  for (snap_node *n = st ? st->snap_head : nullptr; n; n = n->next)
    if (n == node) return true;
  return false;
}

// A snapshot belongs to a data address, not to a name or symbol: two symbols with the same
// contents pointer share one.
snap_node *find_snapshot(procsym_state *st, const void *tag) {
  for (snap_node *n = st ? st->snap_head : nullptr; n; n = n->next)
    if (n->tag == tag) return n;
  return nullptr;
}

void remove_snapshot(procsym_state *st, snap_node *n) {
  // Without a predecessor the node is the head, so the head moves on. The node must come from this
  // list; its two copies go with it.
  if (n->prev) n->prev->next = n->next; else st->snap_head = n->next;
  if (n->next) n->next->prev = n->prev;
  al_free(n);
}

// Both copies of the variable's snapshot become its data; the node, or null.
snap_node *change_snapshot(proc_header *p, vm_symbol *s) {
  int32_t size;
  // For multi-language variables this may point to a shared work buffer, so the bytes have to be
  // copied before the next sym_snapshot_area call.
  const void *data = sym_snapshot_area(s, &size);
  if (!data) return nullptr;
  procsym_state *st = state_of(p, true);
  if (!st) return nullptr;
  st->snap_list = true;
  snap_node *n = find_snapshot(st, s->contents);
  if (n) {
    if (n->size != size) return n;  // another size: left alone
  } else {
    // One block holds the node, the current copy and then the previous copy. It is put at the head
    // of the list with the variable's address as its tag.
    n = static_cast<snap_node *>(
        al_alloc(sizeof(snap_node) + 2 * size_t(size), AL_BY_ID | AL_FREEABLE | AL_ZERO, p->mem_group));
    if (!n) return nullptr;
    n->tag = s->contents;
    n->size = size;
    n->current = reinterpret_cast<unsigned char *>(n + 1);
    n->previous = n->current + size;
    n->next = st->snap_head;
    if (st->snap_head) st->snap_head->prev = n;
    st->snap_head = n;
  }
  // Filling both copies alike makes the present value the base: changed then gives 0, and not.curr
  // brings back this same value.
  std::memcpy(n->current, data, size_t(size));
  std::memcpy(n->previous, data, size_t(size));
  return n;
}

// 1 changed, 0 equal, -1 no snapshot list, -2 no snapshot, -4 the size changed.
int change_compare(proc_header *p, vm_symbol *s, bool peek) {
  procsym_state *st = state_of(p, false);
  if (!st || !st->snap_list) return -1;
  int32_t size;
  const void *data = sym_snapshot_area(s, &size);
  if (!data) return -2;
  snap_node *n = find_snapshot(st, s->contents);
  if (!n) return -2;
  if (n->size != size) return -4;
  if (std::memcmp(n->current, data, size_t(size)) == 0) return 0;
  // Without peek the snapshot moves on. If it holds 5 and the variable is now 7, the result is 1,
  // previous becomes 5 and current 7, and the next call gives 0. With peek nothing moves, so the
  // next call gives 1 again.
  if (!peek) {
    std::memcpy(n->previous, n->current, size_t(size));
    std::memcpy(n->current, data, size_t(size));
  }
  return 1;
}

// The previous copy becomes the current one and goes back into the variable.
void restore_previous(snap_node *n, vm_symbol *s) {
  // Swapping the pointers makes the step reversible. With current 7 and previous 5, the variable
  // becomes 5 and the 7 is kept as previous; a second call brings back 7. The caller must have
  // checked that the sizes match.
  unsigned char *t = n->current;
  n->current = n->previous;
  n->previous = t;
  sym_snapshot_restore(s, n->current, n->size);
}

int bi_on_change_check(int argc) {
  if (argc >= 1) change_snapshot(cur_proc, bi_arg(1));
  return BI_DONE;
}

int bi_off_change_check(int argc) {
  procsym_state *st = state_of(cur_proc, false);
  if (argc < 1 || !st) return BI_DONE;
  vm_symbol *s = bi_arg(1);
  if (snap_node *n = s->contents ? find_snapshot(st, s->contents) : nullptr) {
    remove_snapshot(st, n);
  }
  return BI_DONE;
}

int bi_changed(int argc) {
  // Too few arguments give -2, the same value as a variable without a snapshot.
  if (bi_too_few(argc, 1, -2)) return BI_DONE;
  bool peek = argc >= 2 && get_lval(bi_arg(2)) != 0;
  int r = change_compare(cur_proc, bi_arg(1), peek);
  result_lval(r);
  return BI_DONE;
}

int bi_not_curr(int argc) {
  procsym_state *st = state_of(cur_proc, false);
  // All arguments are handled in turn. One without a snapshot, or whose size no longer matches, is
  // passed over without stopping the rest.
  for (int i = 1; st && i <= argc; ++i) {
    vm_symbol *s = bi_arg(i);
    if (snap_node *n = s->contents ? find_snapshot(st, s->contents) : nullptr) {
      int32_t size;
      if (sym_snapshot_area(s, &size) && size == n->size) restore_previous(n, s);
    }
  }
  return BI_DONE;
}

// --- the report pool --------------------------------------------------------------------------
// The pool's rows (n x 3 LONG): its contents, or null when it is no such array of `rows` rows
// (rows < 0: any number, written to *rows_out).
int32_t *pool_rows(vm_symbol *pool, int32_t rows, int32_t *rows_out) {
  // Each row has three columns: the id of the caller's symbol, the id of the report's symbol and
  // the id of a snapshot. Other shapes are refused, because the actions step through the data
  // three LONGs at a time.
  if (!(pool->flags & SYM_ARRAY) || !(pool->flags & SYM_LONG) || pool->ndims != 2 || !pool->contents) return nullptr;
  const sym_dim *d = sym_dims(pool);
  if (d[1].extent != 3) return nullptr;
  if (rows >= 0 && int32_t(d[0].extent) != rows) return nullptr;
  *rows_out = int32_t(d[0].extent);
  return static_cast<int32_t *>(pool->contents);
}

int bi_handle_report_pool(int argc) {
  // Actions 1 and 6 fill the pool, from arguments or from an array of names. Actions 2 and 3 then
  // copy values to and from the report process, 4 takes snapshots and 5 restores them. Results are
  // 0, -1 for a wrong call, -2 for an unsuitable pool or names array and -3 for an unknown
  // process.
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  proc_header *p = cur_proc;
  int32_t action = get_lval(bi_arg(1));
  vm_symbol *pool = bi_arg(2);
  int32_t rows = 0;
  int32_t *row = nullptr;
  switch (action) {
    case 1: {
      if (argc < 4) break;
      // The variables start at argument 4, and the pool needs exactly one row for each: a call
      // with 6 arguments needs a 3 x 3 pool.
      row = pool_rows(pool, argc - 3, &rows);
      if (!row) {
        result_lval(-2);
        return BI_DONE;
      }
      proc_header *report = find_process(get_lval(bi_arg(3)));
      if (!report) {
        result_lval(-3);
        return BI_DONE;
      }
      for (int32_t i = 0; i < rows; ++i, row += 3) {
        vm_symbol *mine = bi_arg(4 + i);
        // The partner is the report process's global variable of the same name. Without one the
        // row is filled with zeros.
        vm_symbol *theirs = mine->name ? global_symbol(report, mine->name) : nullptr;
        // Both ids are made in the calling process, even the one for the report's symbol, because
        // actions 2 to 5 resolve them there.
        row[0] = theirs ? int32_t(proc_ptr_to_id_of(p, PROC_ID_SYMBOL, mine)) : 0;
        row[1] = theirs ? int32_t(proc_ptr_to_id_of(p, PROC_ID_SYMBOL, theirs)) : 0;
        row[2] = 0;
      }
      result_lval(0);
      return BI_DONE;
    }
    case 6: {
      if (argc != 5) break;
      int32_t count = get_lval(bi_arg(4));
      // A negative count is stopped here, since pool_rows would take it to mean any number of
      // rows.
      row = count >= 0 ? pool_rows(pool, count, &rows) : nullptr;
      vm_symbol *names = bi_arg(5);
      if (!row || !(names->flags & SYM_STRING) || !(names->flags & SYM_ARRAY) || names->ndims != 2 ||
          !names->contents || int32_t(sym_dims(names)[0].extent) < count) {
        result_lval(-2);
        return BI_DONE;
      }
      proc_header *report = find_process(get_lval(bi_arg(3)));
      if (!report) {
        result_lval(-3);
        return BI_DONE;
      }
      int32_t len = int32_t(sym_dims(names)[1].extent);
      bool ml = mlsym_is_ml(names);
      for (int32_t i = 0; i < rows; ++i, row += 3) {
        // Names lie one after another, len bytes apart. In a multi-language array the header at
        // the start of each element counts in len but is not part of the name.
        const char *element = static_cast<const char *>(names->contents) + int64_t(i) * len;
        int32_t tlen = len - (ml ? MLSYM_HEADER : 0);
        const char *text = element + (ml ? MLSYM_HEADER : 0);
        char name[256];
        int32_t n = 0;
        while (n < tlen && n < 255 && text[n]) ++n;
        while (n > 0 && text[n - 1] == ' ') --n;
        // The name is cut at a zero byte, at the end of the element or at 255 characters, and
        // loses its trailing blanks. This gives the terminated key that the hash lookup needs.
        std::memcpy(name, text, size_t(n));
        name[n] = 0;
        vm_symbol *theirs = global_symbol(report, name);
        // A row is useful only when both processes have the variable, so a name missing in the
        // report leaves both ids 0.
        vm_symbol *mine = theirs ? global_symbol(p, name) : nullptr;
        row[0] = mine ? int32_t(proc_ptr_to_id_of(p, PROC_ID_SYMBOL, mine)) : 0;
        row[1] = theirs ? int32_t(proc_ptr_to_id_of(p, PROC_ID_SYMBOL, theirs)) : 0;
        row[2] = 0;
      }
      result_lval(0);
      return BI_DONE;
    }
    case 2:
    case 3:
    case 4:
    case 5: {
      row = pool_rows(pool, -1, &rows);
      if (!row) {
        result_lval(-2);
        return BI_DONE;
      }
      for (int32_t i = 0; i < rows; ++i, row += 3) {
        auto *mine = static_cast<vm_symbol *>(proc_id_to_ptr_of(p, PROC_ID_SYMBOL, uint32_t(row[0])));
        // A row whose first id leads to no symbol is skipped, and the other rows are still
        // processed.
        if (!mine) continue;
        auto *theirs = static_cast<vm_symbol *>(proc_id_to_ptr_of(p, PROC_ID_SYMBOL, uint32_t(row[1])));
        if (action == 2 && theirs) {
          // Action 2 writes the report's value into the caller's variable's partner slot order:
          // theirs is the source and mine the destination; action 3 goes the other way.
          assign_symbol(theirs, mine);
        } else if (action == 3 && theirs) {
          assign_symbol(mine, theirs);
        } else if (action == 4) {
          snap_node *n = change_snapshot(p, mine);
          // The snapshot's id is kept in the third column, where action 5 finds it again. A failed
          // snapshot leaves 0 there.
          row[2] = n ? int32_t(proc_ptr_to_id_of(p, PROC_ID_SNAPSHOT, n)) : 0;
        } else if (action == 5) {
          auto *n = static_cast<snap_node *>(proc_id_to_ptr_of(p, PROC_ID_SNAPSHOT, uint32_t(row[2])));
          int32_t size;
          // An id can outlive its snapshot, for instance after off.change.check. The list test
          // therefore comes before n->size is read, and the size must still match.
          if (n && snapshot_listed(p->procsym, n) && sym_snapshot_area(mine, &size) && size == n->size)
            restore_previous(n, mine);
        }
      }
      result_lval(0);
      return BI_DONE;
    }
    default:
      break;
  }
  // Reached for an unknown action and for actions 1 and 6 with the wrong number of arguments.
  result_lval(-1);
  return BI_DONE;
}

// --- symbols by name and id -----------------------------------------------------------------------
int bi_get_symbol(int argc) {
  char name[256] = "";
  if (argc >= 1) read_name(bi_arg(1), name, sizeof name);
  vm_symbol *s = global_symbol(cur_proc, name);
  // The id is the one link.on.stack takes to find the symbol again; 0 means there is no such
  // global variable.
  result_lval(s ? int32_t(proc_ptr_to_id_of(cur_proc, PROC_ID_SYMBOL, s)) : 0);
  return BI_DONE;
}

// The call's result entry becomes the symbol itself.
void result_symbol(vm_symbol *s) {
  sym_stack_entry *e = vm_regs.s_stack_top;
  // The entry's own symbol is kept in result_prev_sym before it is replaced, as the entry was its
  // holder until now.
  vm_regs.result_prev_sym = e->sym;
  e->sym = s;
}

int bi_link_on_stack(int argc) {
  auto *s = argc >= 1 ? static_cast<vm_symbol *>(
                            proc_id_to_ptr_of(cur_proc, PROC_ID_SYMBOL, uint32_t(get_lval(bi_arg(1)))))
                      : nullptr;
  if (!s) {
    vm_fatal(MR_LINK_ON_STACK);
    return BI_DONE;
  }
  result_symbol(s);
  return BI_DONE;
}

int bi_push_by_name(int argc) {
  char name[256] = "";
  if (argc >= 1) read_name(bi_arg(1), name, sizeof name);
  vm_symbol *s = global_symbol(cur_proc, name);
  if (!s) {
    vm_fatal(MR_PUSH_BY_NAME);
    return BI_DONE;
  }
  result_symbol(s);
  return BI_DONE;
}

// --- zoom.to$ ---------------------------------------------------------------------------------
bool waited_child_alive(proc_header *p) {
  // A child that is already terminating counts as gone, so the zoom can finish before the process
  // has left the tables.
  proc_header *c = p->waited_child ? find_process(p->waited_child) : nullptr;
  return c && c->state != PS_TERMINATING;
}

// Runs in two phases. The first call starts the zoom process and sleeps; after waking, the
// re-entered call checks that the child has ended and delivers the text found in p->result.
int bi_zoom_to(int argc) {
  proc_header *p = cur_proc;
  if (vm_regs.vm_flags & VM_RE_ENTRY) {
    if (waited_child_alive(p)) {
      // Woken by something else: the zoom is not over.
      make_sleeping(p);
      bi_wait();
      return BI_DONE;
    }
    if (vm_trace_word & DBG_MULACT) vm_tracef("zoom.to returned %d\n", p->waited_child);
    // Without this the next zoom.to$ of the process would be taken for the return of this one.
    vm_regs.vm_flags &= ~VM_RE_ENTRY;
    if (vm_regs.vm_flags & VM_PROFILING) vm_debugger.sys_s_auto_off("zoom.to$", "zoom.to$", BI_ZOOM_WAIT, "3GL zoom");
    p->waited_child = 0;
    auto *text = static_cast<char *>(p->result);
    result_sval(text ? text : "", -1);
    // The text is released only after result_sval has taken it, and p->result is then cleared so
    // that it is not freed again.
    if (text) al_free(text);
    p->result = nullptr;
    return BI_DONE;
  }
  char object[32] = "", text1[32] = "", text2[32] = "";
  if (argc >= 1) read_name(bi_arg(1), object, sizeof object);
  int32_t kind = bi_opt_lval(argc, 2);
  if (argc >= 3) read_name(bi_arg(3), text1, sizeof text1);
  if (argc >= 4) read_name(bi_arg(4), text2, sizeof text2);
  int32_t byte = bi_opt_lval(argc, 5);
  if (vm_trace_word & DBG_MULACT)
    vm_tracef((kind & 1) ? "zoom.to %d menu '%s'\n" : "zoom.to %d sessie '%s'\n", p->pid, object);

  // The caller's zoom fields carry the new values while the child is created, so the old ones are
  // saved here and put back afterwards, whether or not a child was made.
  char saved1[sizeof p->zoom_field], saved2[sizeof p->ret_zoom_field];
  std::memcpy(saved1, p->zoom_field, sizeof saved1);
  std::memcpy(saved2, p->ret_zoom_field, sizeof saved2);
  uint8_t saved_byte = p->inherit_byte;
  bi_end_slice();
  vm_ui.hide_current_form(p);
  std::snprintf(p->zoom_field, sizeof p->zoom_field, "%s", text1);
  std::snprintf(p->ret_zoom_field, sizeof p->ret_zoom_field, "%s", text2);
  // Only the low 8 bits of argument 5 are kept: 300 becomes 44.
  p->inherit_byte = uint8_t(byte);
  // A text left from earlier is dropped before the child starts, so that it cannot be taken for
  // the result of this zoom.
  if (p->result) al_free(p->result);
  p->result = nullptr;
  proc_header *child = create_process(object, 1, nullptr, nullptr);
  if (child) {
    // The zoom process starts with the caller's zoom texts and byte.
    std::memcpy(child->zoom_field, p->zoom_field, sizeof child->zoom_field);
    std::memcpy(child->ret_zoom_field, p->ret_zoom_field, sizeof child->ret_zoom_field);
    child->inherit_byte = p->inherit_byte;
  }
  p->waited_child = child ? child->pid : 0;
  std::memcpy(p->zoom_field, saved1, sizeof saved1);
  std::memcpy(p->ret_zoom_field, saved2, sizeof saved2);
  p->inherit_byte = saved_byte;
  if (!child) {
    result_sval("", 0);  // no zoom process: nothing to wait for
    return BI_DONE;
  }
  make_sleeping(p);
  // The child's pid is already in waited_child at this point; the re-entered call depends on it to
  // tell the end of the zoom from another wake-up.
  bi_wait(VM_RE_ENTRY, BI_ZOOM_WAIT);
  return BI_DONE;
}

}  // namespace

void store_whole_text(vm_symbol *element, const vm_symbol *source) { assign_symbol(source, element); }

// --- data areas and snapshots ---------------------------------------------------------------------
int32_t sym_data_area(const vm_symbol *s, void **area) {
  // Returns the number of bytes, or -1 for strings and for symbols without contents. A DOUBLE
  // array with sym_size 6 gives 6 * 8 = 48, a single LONG gives 4.
  if (!(s->flags & (SYM_LONG | SYM_DOUBLE)) || !s->contents) return -1;
  int32_t width = (s->flags & SYM_DOUBLE) ? 8 : 4;
  int32_t count = (s->flags & SYM_ARRAY) ? s->sym_size : 1;
  *area = sym_value_address(s);
  return count * width;
}

namespace {
// One buffer shared by all multi-language snapshots. It grows when needed and is not made smaller,
// and its contents last until the next such call.
unsigned char *snapshot_work;
int32_t snapshot_work_size;
}  // namespace

// Plain strings and numbers give a pointer to the variable's own data. A multi-language variable
// is first laid out in the work buffer, with all translations of one element before those of the
// next.
const void *sym_snapshot_area(const vm_symbol *s, int32_t *size) {
  if (!s->contents) return nullptr;
  if (mlsym_is_ml(s)) {
    int n = mlsym_language_count();
    // A slot is the text of one language plus a status byte at its end. With sym_size 28 a slot
    // has 21 bytes; 3 languages and 2 elements then need 21 * 3 * 2 = 126.
    int32_t slot = s->sym_size - 7;
    int32_t elements = s->sym_size > 0 ? sym_data_size(s) / s->sym_size : 0;
    int32_t need = slot * n * elements;
    if (need > snapshot_work_size) {
      // The old buffer is freed only after the new one has been obtained, so a failed allocation
      // leaves pointer and size in agreement.
      auto *grown = static_cast<unsigned char *>(al_alloc(size_t(need), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
      if (!grown) return nullptr;
      if (snapshot_work) al_free(snapshot_work);
      snapshot_work = grown;
      snapshot_work_size = need;
    }
    unsigned char *out = snapshot_work;
    for (int32_t e = 0; e < elements; ++e) {
      const char *element = static_cast<const char *>(s->contents) + int64_t(e) * s->sym_size;
      if (const unsigned char *buf = mlsym_buffer(mlsym_handle(element))) {
        std::memcpy(out, buf, size_t(slot) * size_t(n));
        out += slot * n;
        continue;
      }
      // An element without a language buffer has one text for all languages. It is repeated in
      // every slot with a fresh status, so the layout and size are the same as with a buffer.
      for (int l = 0; l < n; ++l) {
        std::memcpy(out, element + MLSYM_HEADER, size_t(slot - 1));
        out[slot - 1] = MLSYM_FRESH_STATUS;
        out += slot;
      }
    }
    *size = need;
    return snapshot_work;
  }
  if (s->flags & SYM_STRING) {
    *size = sym_data_size(s);
    return s->contents;
  }
  void *area;
  int32_t n = sym_data_area(s, &area);
  if (n < 0) return nullptr;
  *size = n;
  return area;
}

// The counterpart of sym_snapshot_area: data must have the layout that function gives for the same
// kind of variable.
void sym_snapshot_restore(vm_symbol *s, const void *data, int32_t size) {
  if (!s->contents) return;
  const auto *in = static_cast<const unsigned char *>(data);
  if (mlsym_is_ml(s)) {
    int n = mlsym_language_count();
    int32_t slot = s->sym_size - 7;
    int32_t elements = s->sym_size > 0 ? sym_data_size(s) / s->sym_size : 0;
    int cur = al_data_lang_index();
    // Stops as soon as data no longer holds a complete element, so the source is not read past
    // size.
    for (int32_t e = 0; e < elements && (e + 1) * slot * n <= size; ++e) {
      char *element = static_cast<char *>(s->contents) + int64_t(e) * s->sym_size;
      // The element may have no language buffer at this moment, so one is requested before the
      // translations are copied back.
      mlsym_alloc_languages(element, s->sym_size, s->malloc_id);
      unsigned char *buf = mlsym_buffer(mlsym_handle(element));
      const unsigned char *from = in + int64_t(e) * slot * n;
      if (buf) std::memcpy(buf, from, size_t(slot) * size_t(n));
      // The element's text is the current language's translation.
      int l = cur >= 0 && cur < n ? cur : 0;
      std::memcpy(element + MLSYM_HEADER, from + int64_t(l) * slot, size_t(slot - 1));
      // The version goes up because the element's text has just been replaced.
      mlsym_set_version(element, mlsym_version(element) + 1);
      mlsym_collapse(s->sym_size - MLSYM_HEADER, s->malloc_id, element);
    }
    return;
  }
  int32_t have;
  const void *area = sym_snapshot_area(s, &have);
  if (!area) return;
  // Multi-language variables returned above, so area is the variable's own memory and may be
  // written. The smaller of the two sizes limits the copy.
  std::memcpy(const_cast<void *>(area), data, size_t(have < size ? have : size));
}

// --- the argument list -----------------------------------------------------------------------------
char *arg_entry_new(const char *text, size_t length, uint16_t index, int32_t group) {
  // An entry is a 2-byte index, the text and a zero byte: a text of 5 characters takes 8 bytes,
  // with the text starting at offset 2.
  auto *e = static_cast<char *>(al_alloc(int32_t(length + 3), AL_BY_ID, group));
  if (!e) return nullptr;
  // memcpy is used because the entry is a plain char block; the index is stored in the machine's
  // own byte order.
  std::memcpy(e, &index, 2);
  if (length) std::memcpy(e + 2, text, length);
  e[2 + length] = 0;
  return e;
}

namespace {
char *new_arg_entry(const char *text, uint16_t index, int32_t group) {
  return arg_entry_new(text, std::strlen(text), index, group);
}

void set_args(proc_header *p, int n, const char *const *vector) {
  // The additional slot stays zero and ends the list, which is where process_arg and
  // process_arg_count stop.
  auto **list = static_cast<char **>(al_alloc(sizeof(char *) * size_t(n + 1), AL_BY_ID | AL_ZERO, p->mem_group));
  if (!list) return;
  for (int i = 0; i < n; ++i) list[i] = new_arg_entry(vector[i], uint16_t(i + 1), p->mem_group);
  p->args = list;
}

// argv[0] becomes entry 1. An empty or missing vector leaves the process's list as it was.
void start_args(proc_header *p, int argc, char **argv) {
  if (p && argc > 0 && argv) set_args(p, argc, argv);
}
}  // namespace

void set_process_args(proc_header *p, const char *const *vector) {
  int n = 0;
  while (vector && vector[n]) ++n;
  // A null vector counts as 0 and still gives the process a list, one that holds just the end
  // marker.
  set_args(p, n, vector);
}

// Makes a single entry with index 1, taking a null text as empty. On failure *out is null and the
// result is -1.
int make_arg_entry(const char *text, int32_t group, char **out) {
  *out = new_arg_entry(text ? text : "", 1, group);
  return *out ? 0 : -1;
}

void vm_procsym_builtins_install() {
  static constexpr bi_row rows[] = {
      {"get.var", bi_get_var},
      {"put.var", bi_put_var},
      {"get.indexed.var", bi_get_indexed_var},
      {"put.indexed.var", bi_put_indexed_var},
      {"put.indexed.var.cur.lang", bi_put_indexed_var_cur_lang},
      {"get.ref.var", bi_get_ref_var},
      {"put.ref.var", bi_put_ref_var},
      {"on.change.check", bi_on_change_check},
      {"off.change.check", bi_off_change_check},
      {"changed", bi_changed},
      {"not.curr", bi_not_curr},
      {"handle.report.pool", bi_handle_report_pool},
      {"get.symbol", bi_get_symbol},
      {"link.on.stack", bi_link_on_stack},
      {"push.by.name", bi_push_by_name},
      {"zoom.to$", bi_zoom_to},
  };
  bi_install("vm", rows);
  // Process creation reaches start_args through this service pointer, in addition to the built-ins
  // registered above.
  vm_process_services.set_process_args = start_args;
}
