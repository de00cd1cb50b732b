// The built-in function registry: table, hash, installation and the stand-by handlers.
#include "vm/vm_builtins.h"

#include <cstring>

#include "base/al_hash.h"
#include "vm/vm_fatal.h"
#include "vm/vm_object.h"
#include "vm/vm_process.h"

namespace {
// Keeps one record per built-in name and finds it by name through a hash that links the records in
// place. The owner list and the table are expanded from the same name list, so an index into one
// fits the other. Modules fill in handlers by name, and binding then gives that handler or a
// stand-by. The stand-bys recover the called name from the object's image for their error.
const char builtins[] = "builtins", ui[] = "ui", debugger[] = "debugger", vm[] = "vm";
const char *const owners[BUILTIN_COUNT] = {
#define BUILTIN(name, owner) owner,
#include "vm/builtin_names.inc"
#undef BUILTIN
};
AlHashTable *hash = nullptr;
}  // namespace

builtin_entry builtin_table[BUILTIN_COUNT + 1] = {
#define BUILTIN(name, owner) {name, nullptr, nullptr, nullptr},
#include "vm/builtin_names.inc"
#undef BUILTIN
    {nullptr, nullptr, nullptr, nullptr},
};
static_assert(sizeof(builtin_table) / sizeof(builtin_table[0]) == BUILTIN_COUNT + 1, "988 names and the end");

void builtin_hash_init() {
  if (hash) return;
  builtin_entry &e = builtin_table[0];
  hash = al_hash_create(AL_HASH_PTR_KEY, &e.next, &e.name, &e, BUILTIN_BUCKETS, nullptr);
  for (int i = 0; i < BUILTIN_COUNT; ++i) al_hash_insert(hash, &builtin_table[i]);
}

AlHashTable *builtin_hash() { return hash; }

builtin_entry *builtin_lookup(const char *name) {
  // The hash is built on the first lookup, so installing or binding needs no earlier
  // builtin_hash_init.
  if (!hash) builtin_hash_init();
  return static_cast<builtin_entry *>(al_hash_lookup(hash, name, 0));
}

const char *builtin_owner(const builtin_entry *e) {
  ptrdiff_t i = e - builtin_table;
  return i >= 0 && i < BUILTIN_COUNT ? owners[i] : "";
}

int builtin_install(const char *name, builtin_handler fn, const char *(*name_fn)(int32_t)) {
  builtin_entry *e = builtin_lookup(name);
  if (!e) return -1;
  e->function = fn;
  // Stored even when null: installing again without a name function drops the earlier one.
  e->name_function = name_fn;
  return 0;
}

builtin_handler builtin_bind(const char *name) {
  builtin_entry *e = builtin_lookup(name);
  if (!e) return undefined_builtin;
  // Resolved at this moment: a handler installed later does not change a pointer already returned.
  return e->function ? e->function : builtin_not_installed;
}

const char *builtin_name_of(builtin_handler fn, int32_t argument) {
  if (!fn) return "";
  for (const builtin_entry *e = builtin_table; e->name; ++e)
    if (e->function == fn) return e->name_function ? e->name_function(argument) : e->name;
  return "";
}

const char *called_builtin_name() {
  proc_header *p = cur_proc;
  if (!p || !vm_regs.cur_object) return nullptr;
  const core_object *core = vm_regs.cur_object->core;
  const obj_section &s = core->header->sect[7];
  int32_t index = vm_regs.cur_builtin_index;
  if (index < 0 || index >= s.count || s.size == 0) return nullptr;
  // The image starts at section 1, so the offset is taken relative to it: section 1 at 100 and
  // section 7 at 340 give image + 240.
  const char *at = reinterpret_cast<const char *>(core->image) + (s.offset - core->header->sect[1].offset);
  const char *end = at + s.size;
  for (int32_t i = 0; at < end; ++i) {
    // The search is bounded by the section, so an unterminated last name gives null instead of a
    // read past the end.
    const char *z = static_cast<const char *>(std::memchr(at, 0, size_t(end - at)));
    if (!z) return nullptr;
    if (i == index) return at;
    at = z + 1;
  }
  return nullptr;
}

int undefined_builtin(int) {
  if (const char *name = called_builtin_name()) vm_fatal(MR_UNDEFLBL, name);
  return 1;
}

int builtin_not_installed(int) {
  if (const char *name = called_builtin_name()) vm_fatal(MR_UNDEFLBL, name);
  return 1;
}
