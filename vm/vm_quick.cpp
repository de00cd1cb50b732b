// Quick access to the predefined variables of a process and the process's id table: the 143-row
// table, link_quick_access, make_symbol_alias, and the ids of pointers kept per kind in buckets
// of 8-slot chunks.
#include "vm/vm_quick.h"

#include <cstdio>

#include "base/al_hash.h"
#include "base/al_mem.h"
#include "base/debug_bits.h"
#include "vm/vm_hooks.h"
#include "vm/vm_mlsym.h"
#include "vm/vm_object.h"
#include "vm/vm_process.h"

// Binds a process's predefined variables to fixed slots and hands out numeric ids that stand for
// pointers. link_quick_access walks this table, finds each named symbol among the process externs,
// keeps it in the quick array of cur_proc and, where a row has a second name, makes the variable
// share that field's storage through make_symbol_alias. A row's index is its slot number and is
// also written into the symbol, so rows must keep their positions; a row with a null name only
// holds its place. The id functions work on a separate per-process table, where an id encodes the
// place at which its pointer is stored.
const vm_quick_row vm_quick_rows[VM_QUICK_SLOTS] = {
    {"e", nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, {nullptr, nullptr}, {"filename$", nullptr},
    {nullptr, nullptr}, {nullptr, nullptr}, {"fattr.step", "ttgfd100.stsz"}, {"actual.occ", nullptr},
    {"form.curr", nullptr}, {"form.next", nullptr}, {"form.prev", nullptr}, {"last.input", nullptr},
    {"ref.name$", nullptr}, {"fattr.horizontal", "ttgfd100.hori"}, {"fattr.descr$", "ttgfd100.desc"},
    {"fattr.seqno", "ttgfd100.frmn"}, {"fattr.height", "ttgfd100.maxl"}, {"fattr.udate$", nullptr},
    {"fattr.version$", nullptr}, {"fattr.width", "ttgfd100.maxc"}, {"fattr.occurnr", "ttgfd100.ocnr"},
    {"fattr.col", "ttgfd100.begc"}, {"fattr.row", "ttgfd100.begl"}, {"fattr.firstfld$", nullptr},
    {"fattr.prevfld$", nullptr}, {"fattr.currfld$", nullptr}, {"fattr.nextfld$", nullptr},
    {"fattr.ftype", "ttgfd100.ftyp"}, {"fattr.init", nullptr}, {"attr.id", nullptr},
    {"attr.format.addition$", nullptr}, {"attr.descr$", nullptr}, {"attr.color", nullptr},
    {"attr.cf", nullptr}, {"attr.col", "ttgfd101.xpos"}, {"attr.deflt$", nullptr},
    {"attr.dorp", "ttgfd101.defy"}, {"attr.echo", nullptr}, {"attr.formpos", nullptr},
    {"attr.refpath", nullptr}, {"attr.input", nullptr}, {"attr.maxlen", "ttgfd101.maxd"},
    {"attr.message$", nullptr}, {"attr.multioccur", "ttgfd101.mult"}, {"attr.minlen", "ttgfd101.mini"},
    {"attr.element", nullptr}, {"attr.nowait$", nullptr}, {"attr.previous$", nullptr},
    {"attr.enum.mask$", nullptr}, {"attr.row", "ttgfd101.ypos"}, {"attr.tab", "ttgfd101.xpos"},
    {"attr.zoomcode", nullptr}, {"attr.zoomsession$", nullptr}, {"attr.currkey", "ttgfd101.keyf"},
    {"attr.oformat$", nullptr}, {"attr.seqnr", "ttgfd101.sequ"}, {"attr.imax", "ttgfd101.diga"},
    {"attr.search", "ttgfd101.sear"}, {"attr.dbase", "ttgfd101.dbfd"}, {"attr.type", "ttgfd101.type"},
    {"attr.changed", nullptr}, {"attr.inpfld", "ttgfd101.typf"}, {"attr.permission", "ttgfd101.perm"},
    {"attr.digv", "ttgfd101.naxd"}, {"attr.diga", "ttgfd101.diga"}, {"attr.zoomreturn$", nullptr},
    {"attr.domain$", "ttgfd101.pacd"}, {"attr.bitset.mask", nullptr}, {"attr.mandatory", "ttgfd101.mand"},
    {"fattr.shde$", nullptr}, {"fattr.dsdo$", nullptr}, {"fattr.rbox", nullptr}, {"fattr.tbox", nullptr},
    {"fattr.cfba", nullptr}, {"fattr.coba", nullptr}, {"fattr.cosa", nullptr}, {"fattr.cfbn", nullptr},
    {"fattr.cobn", nullptr}, {"fattr.cosn", nullptr}, {"attr.conv", nullptr}, {"attr.adju", nullptr},
    {"attr.ille$", nullptr}, {"attr.lega$", nullptr}, {"attr.rang", nullptr}, {"attr.inpc$", nullptr},
    {"attr.wait", nullptr}, {"attr.mgui", nullptr}, {"attr.prop", nullptr}, {"attr.divf$", nullptr},
    {"attr.rndm", nullptr}, {"attr.mxdl", nullptr}, {"attr.itfo$", nullptr}, {"attr.domm$", nullptr},
    {"attr.sttp", nullptr}, {"attr.difl", nullptr}, {"attr.uniq", "ttgfd101.uniq"},
    {"number.fields", nullptr}, {"fattr.cwin", nullptr}, {"attrdf.grpi", nullptr}, {"attrdf.next", nullptr},
    {"attrdf.chld", nullptr}, {"attrdf.pare", nullptr}, {"attrdf.fwup", nullptr}, {"attrdf.behi", nullptr},
    {"attrdf.depe", nullptr}, {"attrdf.inso", nullptr}, {"attrdf.inmo", nullptr}, {"attrdf.aggr", nullptr},
    {"attrdf.ctrl", nullptr}, {"attrdf.lpos", nullptr}, {"attrdf.llso", nullptr}, {"attrdf.lhso", nullptr},
    {"attrdf.llmo", nullptr}, {"attrdf.lhmo", nullptr}, {"attrdf.optx", nullptr}, {"attrdf.xend", nullptr},
    {"attrdf.colu", nullptr}, {"attrdf.posi", nullptr}, {"attrdf.frmn", nullptr}, {"fattr.ocdb", nullptr},
    {"fattr.zbshde", nullptr}, {"attr.flags", nullptr}, {"attr.divf", nullptr}, {"fattr.nrtabs", nullptr},
    {"attrdf.col", nullptr}, {"attr.inpfld2", nullptr}, {"attrdf.orig", nullptr}, {"attrdf.icon$", nullptr},
    {"attrdf.hght", nullptr}, {"attrdf.view", nullptr}, {"attrdf.yesv", nullptr}, {"attrdf.srch$", nullptr},
    {"attrdf.link", nullptr}, {"attrdf.cnst", nullptr}, {"attrdf.able", nullptr}, {"attr.zoomindex", nullptr},
    {"attrdf.misc.b", nullptr}, {"attrdf.misc.sh", nullptr}, {"attrdf.misc.str", nullptr},
    {"attr.cmes$", nullptr}, {"attrdf.adju", nullptr}, {"dir.last.error", nullptr},
};

namespace {

vm_symbol *lookup(const char *name) {
  if (!name || !vm_regs.proc_externs) return nullptr;
  return static_cast<vm_symbol *>(al_hash_lookup(vm_regs.proc_externs, name, 0));
}

}  // namespace

// Makes alias refer to the data of s instead of holding its own. The address is tested before
// anything is written, so a return of -1 leaves alias as it was.
int make_symbol_alias(const vm_symbol *s, vm_symbol *alias) {
  void *data = sym_value_address(s);
  if (!data) return -1;
  // The flags are replaced, not merged: whatever alias had before is lost, and only these type
  // bits of s carry over.
  alias->flags = s->flags & (SYM_LONG | SYM_DOUBLE | SYM_STRING | SYM_ARRAY | SYM_TSS_STRING | SYM_STRIP_SYM);
  // A plain long or double is reached through a pointer to its value, so a change made through
  // either symbol shows in both. Strings and arrays take over the contents pointer itself further
  // down.
  if (!(s->flags & (SYM_STRING | SYM_ARRAY))) {
    alias->flags |= SYM_POINTER;
    alias->contents = data;
    alias->sym_size = 1;
    return 0;
  }
  alias->contents = s->contents;
  alias->malloc_id = s->malloc_id;
  if (s->flags & SYM_ARRAY) {
    alias->value.dims_end = s->value.dims_end;
    alias->ndims = s->ndims;
    alias->after = s->after;  // the end of the data, which the element instructions check
  } else if (s->flags & SYM_EXPR) {
    alias->value = s->value;
  } else if (s->flags & SYM_DD_NAME) {
    alias->value.table = s->value.table;
  }
  alias->sym_size = s->sym_size;
  return 0;
}

// Works on cur_proc and vm_regs.proc_externs, which must belong to the same process; object only
// supplies a name for the trace. It can run again as further symbols appear, picking up what an
// earlier call did not find.
void link_quick_access(const object_in_process *object) {
  proc_header *p = cur_proc;
  if (!p) return;
  bool tr = vm_trace_level >= 2 && (vm_trace_word & DBG_OBJ_SYM) == DBG_OBJ_SYM;
  if (tr) vm_tracef("link_quick_access for object '%s'\n", object ? object->name : "init process");
  for (int i = 0; i < VM_QUICK_SLOTS; ++i) {
    const vm_quick_row &row = vm_quick_rows[i];
    if (!row.name) continue;
    // A slot once filled is kept and not looked up again; an empty one is retried on each call.
    if (!p->quick[i]) {
      if (vm_symbol *s = lookup(row.name)) {
        p->quick[i] = s;
        set_sym_slot_word(s, uint16_t(i));
      }
    }
    if (!row.alias) continue;
    // The alias step is repeated even for a slot filled earlier, because the field may have become
    // known only since then.
    vm_symbol *var = p->quick[i], *field = lookup(row.alias);
    if (var && field && make_symbol_alias(field, var) == 0) {
      if (tr) vm_tracef("\t\t\tlinking '%s' with '%s' ok\n", row.name, row.alias);
      continue;
    }
    if (!tr) continue;
    // Both texts stay empty when the two symbols exist but the field has no data address, so the
    // trace then shows FAILED without a reason.
    char left[96] = "", right[96] = "";
    if (!var) std::snprintf(left, sizeof left, "'%s' does not exist", row.name);
    if (!field) std::snprintf(right, sizeof right, "'%s' does not exist", row.alias);
    vm_tracef("\t\t\tlinking '%s' with '%s' FAILED %s %s\n", row.name, row.alias, left, right);
  }
}

// ---- Ids ---------------------------------------------------------------------------------------

struct proc_id_chunk {
  proc_id_chunk *next;
  // Null marks a free slot. The index within the chunk is part of the id, so a stored pointer must
  // not be moved.
  const void *slot[8];
  int32_t used;
};
struct proc_id_table {
  int32_t mem_group;
  // Each kind has its own buckets. The id does not record its kind, so it must be resolved and
  // released with the kind it was made for.
  proc_id_chunk *bucket[VM_ID_KINDS][128];
};

namespace {

// The slot of an id, or null.
__attribute__((always_inline)) inline const void **id_slot(proc_header *p, int kind, uint32_t id, proc_id_chunk **chunk) {
  proc_id_table *t = p ? p->ids : nullptr;
  if (!t || kind < 0 || kind >= VM_ID_KINDS || id == 0) return nullptr;
  // The top 8 bits are the bucket and the low 24 bits the position plus one, which keeps 0 free to
  // mean "no id". For 0x0500000A the bucket is 5 and n is 9: one chunk is skipped and slot 1 of
  // the second is used.
  uint32_t b = id >> 24, n = (id & 0xFFFFFF) - 1;
  // Low bits of zero would have wrapped n around, so they are rejected before n is used.
  if (b > 127 || (id & 0xFFFFFF) == 0) return nullptr;
  proc_id_chunk *c = t->bucket[kind][b];
  for (uint32_t k = n / 8; c && k > 0; --k) c = c->next;
  if (!c) return nullptr;
  *chunk = c;
  // The slot may be empty after a release; callers must check its content as well.
  return &c->slot[n % 8];
}

}  // namespace

// Zeroed memory gives empty buckets. The group is remembered so that later chunks are allocated in
// the same one as the table.
proc_id_table *proc_id_table_new(int32_t mem_group) {
  auto *t = static_cast<proc_id_table *>(al_alloc(int32_t(sizeof(proc_id_table)), AL_BY_ID | AL_ZERO, mem_group));
  if (t) t->mem_group = mem_group;
  return t;
}

uint32_t proc_ptr_to_id(int kind, const void *pointer) { return proc_ptr_to_id_of(cur_proc, kind, pointer); }
void *proc_id_to_ptr(int kind, uint32_t id) {
  proc_id_chunk *c;
  const void **s = id_slot(cur_proc, kind, id, &c);
  return s ? const_cast<void *>(*s) : nullptr;
}
void proc_id_release(int kind, uint32_t id) { proc_id_release_of(cur_proc, kind, id); }

// Returns the existing id when the pointer is already stored under this kind, else stores it; 0
// means failure. Repeated calls are not counted, so a single release ends the id for all its
// holders.
uint32_t proc_ptr_to_id_of(proc_header *p, int kind, const void *pointer) {
  proc_id_table *t = p ? p->ids : nullptr;
  if (!pointer || !t || kind < 0 || kind >= VM_ID_KINDS) return 0;
  // Address bits 4 to 10 choose the bucket: 0x123450 gives 0x45, and the first pointer stored
  // there gets id 0x45000001.
  uint32_t b = uint32_t(reinterpret_cast<uintptr_t>(pointer) >> 4) & 127;
  proc_id_chunk **link = &t->bucket[kind][b];
  const void **free_slot = nullptr;
  proc_id_chunk *free_chunk = nullptr;
  uint32_t n = 0, free_n = 0;
  for (proc_id_chunk *c = *link; c; link = &c->next, c = c->next) {
    for (int k = 0; k < 8; ++k, ++n) {
      if (c->slot[k] == pointer) return (b << 24) + n + 1;
      // The first hole is only remembered. The search must go on to the end of the chain, since
      // the pointer may sit behind the hole and would otherwise get a second id.
      if (!c->slot[k] && !free_slot) {
        free_slot = &c->slot[k];
        free_chunk = c;
        free_n = n;
      }
    }
  }
  if (!free_slot) {
    // Here link is the null link at the chain's end and n the number of slots passed, so appending
    // leaves existing ids unchanged. After two full chunks n is 16 and the low part of the new id
    // is 17.
    auto *c = static_cast<proc_id_chunk *>(al_alloc(int32_t(sizeof(proc_id_chunk)), AL_BY_ID | AL_ZERO, t->mem_group));
    if (!c) return 0;
    *link = c;
    free_slot = &c->slot[0];
    free_chunk = c;
    free_n = n;
  }
  *free_slot = pointer;
  free_chunk->used++;
  return (b << 24) + free_n + 1;
}

void *proc_id_to_ptr_of(proc_header *p, int kind, uint32_t id) {
  proc_id_chunk *c;
  const void **s = id_slot(p, kind, id, &c);
  return s ? const_cast<void *>(*s) : nullptr;
}

// The chunk stays in the chain even when it becomes empty, because unlinking it would shift the
// positions of those behind it. The freed slot can be given to another pointer, so an id must not
// be used after its release.
void proc_id_release_of(proc_header *p, int kind, uint32_t id) {
  proc_id_chunk *c;
  const void **s = id_slot(p, kind, id, &c);
  // An unknown or already released id is ignored, which keeps the used count from being lowered
  // twice.
  if (!s || !*s) return;
  *s = nullptr;
  c->used--;
}
