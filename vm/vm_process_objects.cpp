// The per-process side of the loader: a process's machine and first object, its object
// records (read_object_from_core: external symbols, functions, built-ins, constants, the
// profiling table), and the links between objects (link_function, dll_search, external checks).
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/debug_bits.h"
#include "base/al_atof.h"
#include "base/al_fs.h"
#include "base/al_hash.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "vm/vm_builtins.h"
#include "vm/vm_dump.h"
#include "vm/vm_fatal.h"
#include "vm/vm_hooks.h"
#include "vm/vm_interp.h"
#include "vm/vm_profiling.h"
#include "vm/vm_resources.h"
#include "vm/vm_loader.h"
#include "vm/vm_opcodes.h"
#include "vm/vm_symbol.h"

namespace {

// Memory from here is zeroed and belongs to the process's group, so it goes when that group is
// deleted. Callers count on the zeros: a null dll_objects slot means not loaded yet, a null
// entry_pc means no code known.
void *palloc(proc_header *p, size_t size) { return al_alloc(int32_t(size), AL_BY_ID | AL_ZERO, p->mem_group); }

char *pstrdup(proc_header *p, const char *text) {
  size_t n = std::strlen(text);
  char *c = static_cast<char *>(palloc(p, n + 1));
  if (c) std::memcpy(c, text, n + 1);
  return c;
}

bool permitted(const char *name) { return vm_builtins.lib_permission(name) != 0; }

// The data of one symbol and the part of the area it goes to: 0 DOUBLE arrays, 1 LONG arrays,
// 2 strings; -1 for a symbol without storage of its own (a table field's name, a based symbol, a
// dimensionless array, a number, or more than an area holds).
int symbol_data(const vm_symbol *s, uint64_t *bytes, uint64_t *dim_bytes) {
  *bytes = 0;
  *dim_bytes = 0;
  if (s->flags & SYM_DD_NAME) return -1;  // its storage is the table's
  int part;
  if (s->flags & SYM_ARRAY) {
    // An array whose dimensions are not set up has no size to compute, so it gets no storage.
    if (s->ndims == 0 || !s->value.dims_end) return -1;
    *dim_bytes = uint64_t(s->ndims) * 8;
    // The dimension bytes are already set at this point, so a based array still counts in the
    // traced dimension total although it takes no part of the area.
    if (s->flags & SYM_BASED) return -1;
    const sym_dim *d = sym_dims(s);
    // The outermost stride times its extent covers the whole array. For strings the product is
    // already in bytes; numbers multiply it by the element size. Stride 10 and extent 5 give 50
    // bytes of string, 200 bytes of LONG or 400 bytes of DOUBLE.
    uint64_t elements = uint64_t(d[0].stride) * d[0].extent;
    part = (s->flags & SYM_STRING) ? 2 : (s->flags & SYM_DOUBLE) ? 0 : 1;
    *bytes = part == 2 ? elements : elements * (part == 0 ? 8 : 4);
  } else if (s->flags & SYM_STRING) {
    if (s->flags & SYM_BASED) return -1;  // its text is where it is based
    // One byte more than sym_size is reserved, so a string of size 20 takes 21 bytes; the area
    // starts out zeroed.
    part = 2;
    *bytes = uint64_t(s->sym_size) + 1;
  } else {
    return -1;
  }
  // palloc narrows the size to int32_t, so the limit of 0x7FFFFFF0 keeps a large array from
  // turning into a negative request.
  return *bytes > 0x7FFFFFF0 ? -1 : part;
}

// The sample lives only for this call and shows where the link and the key lie inside a vm_symbol.
// The chain runs through the symbol's own hash_next, so a symbol can be in one such table at a
// time: proc_externs or an object's symbol_hash, not both.
AlHashTable *symbol_hash_create(int32_t buckets) {
  vm_symbol sample{};
  return al_hash_create(AL_HASH_PTR_KEY, &sample.hash_next, &sample.name, &sample, buckets, nullptr);
}

bool trace_links() { return vm_trace_level >= 2 && debug_all(vm_trace_word, DBG_CALL_POINT); }

}  // namespace

// Gives a batch of new symbols their storage from one zeroed block, in two passes: the first sizes
// the three parts, the second hands out addresses. Doubles come first, then longs, then strings,
// which keeps the numbers aligned. With 24 bytes of doubles, 12 of longs and 21 of strings the
// parts start at 0, 24 and 36, and the block has 57 bytes.
void alloc_symbols(proc_header *p, vm_symbol *const *symbols, size_t count, const char *label) {
  uint64_t part_bytes[3] = {}, dim_total = 0;
  std::vector<int> parts(count);
  for (size_t i = 0; i < count; ++i) {
    uint64_t bytes, dims;
    parts[i] = symbol_data(symbols[i], &bytes, &dims);
    dim_total += dims;
    // A COMMON variable shares the process's record of its name (the built-ins keep them).
    if ((symbols[i]->flags & (SYM_COMMON | SYM_DD_NAME)) == SYM_COMMON && vm_builtins.check_common_types(p, symbols[i])) {
      // Marked as without storage, so that the second pass does not overwrite what the symbol got
      // from the shared record.
      parts[i] = -1;
      continue;
    }
    if (parts[i] < 0) continue;
    // The limit holds for the three parts together, since they share one allocation. A later,
    // smaller symbol may still fit after one was turned down.
    if (part_bytes[0] + part_bytes[1] + part_bytes[2] + bytes > 0x7FFFFFF0) {
      parts[i] = -1;  // more than one area holds: the symbol gets no storage
      continue;
    }
    part_bytes[parts[i]] += bytes;
  }
  uint64_t total = part_bytes[0] + part_bytes[1] + part_bytes[2];
  bool any = false;
  for (int part : parts) any = any || part >= 0;
  // An array with extent 0 needs no bytes but still counts as having storage; the one-byte minimum
  // gives it a non-null address.
  char *area = any ? static_cast<char *>(palloc(p, size_t(total ? total : 1))) : nullptr;
  if (area) {
    char *next[3] = {area, area + part_bytes[0], area + part_bytes[0] + part_bytes[1]};
    for (size_t i = 0; i < count; ++i) {
      if (parts[i] < 0) continue;
      vm_symbol *s = symbols[i];
      uint64_t bytes, dims;
      // Sizes are computed again here, but parts[i] decides who gets storage, because the first
      // pass may have withdrawn a symbol that symbol_data alone would accept.
      symbol_data(s, &bytes, &dims);
      char *data = next[parts[i]];
      next[parts[i]] += bytes;
      s->contents = data;
      // One past the symbol's last byte.
      s->after = data + bytes;
    }
  }
  if (!debug_all(vm_trace_word, DBG_OBJ_SYM)) return;
  vm_tracef("\talloc_symbols for '%s': %d symbols (total %d bytes)\n", label ? label : "", int(count), int(total));
  if (vm_trace_level >= 1) {
    static const char *const kSizes[] = {"\t\tSize double   arrays %d bytes\n", "\t\tSize long     arrays %d bytes\n",
                                         "\t\tSize string   arrays %d bytes\n"};
    for (int k = 0; k < 3; ++k)
      if (part_bytes[k]) vm_tracef(kSizes[k], int(part_bytes[k]));
    if (dim_total) vm_tracef("\t\tSize dimensie arrays %d bytes\n", int(dim_total));
  }
  for (size_t i = 0; i < count; ++i)
    dump_symbol((symbols[i]->flags & SYM_DD_NAME) ? "allocated (DD_NAME)" : "allocated", "vm_process_objects", symbols[i],
                __LINE__);
}

// Switches the tables that instruction operands index to those of object o. They must change
// together: an index taken from one object's code means nothing in another object's tables. The pc
// is left alone, so setting it remains the caller's task.
void load_object_registers(proc_header *p, object_in_process *o) {
  vm_regs.cur_object = o;
  vm_regs.obj_symbols = o->symbols;
  vm_regs.obj_functions = o->functions;
  vm_regs.obj_builtins = o->builtins;
  vm_regs.obj_strings = o->strings;
  vm_regs.obj_strings_end = o->strings_end;
  vm_regs.obj_doubles = o->doubles;
  if (p) p->code_base = o->code;
}

// Builds the stacks, the external symbol table and the object list of the current process. It has
// to run before new_object_in_process and read_object_from_core, which use them. Both loading
// paths call it, and machine_ready makes later calls return at once; a second run would empty the
// object list and replace the stacks in use.
void setup_process_machine(proc_header *p) {
  if (p->machine_ready) return;
  vm_regs.cur_line = 0;
  vm_regs.pc = nullptr;
  p->code_base = nullptr;
  p->code_size = 0;
  if (p->package[0]) vm_dbc.load_package_domains(p->package);
  vm_regs.proc_externs = symbol_hash_create(1999);
  proc_object_entry sample{};
  p->proc_object_hash = al_hash_create(AL_HASH_ARRAY_KEY, &sample.hash_next, &sample.key, &sample, 64, nullptr);
  p->proc_objects = nullptr;
  // The stacks, sized from the resources: entry 0 of the symbol stack is the bottom below the
  // first push, entry 0 of the address stack the base frame.
  int32_t ns = max_s_stack > 0 ? max_s_stack : VSH_MIN_S_STACK;
  // A resource of zero or less falls back to the minimum size.
  int32_t na = max_a_stack > 0 ? max_a_stack : VSH_MIN_A_STACK;
  int32_t nb = vshell_max_strbuf_size > 0 ? vshell_max_strbuf_size : VSH_MIN_STRBUF;
  // Around the symbol stack lie spare entries: one instruction may reach up to 255 entries (its
  // argument count or stack operands) below what the stack holds, or a few above its last
  // entry, before the tracing build's check sets the top back. Every entry stands for its own
  // temporary without contents until something is pushed there, so that an instruction on a
  // stack too shallow for it meets a null pointer, never memory outside the stack.
  constexpr int32_t below = 256, above = 4;
  auto *all = static_cast<sym_stack_entry *>(palloc(p, sizeof(sym_stack_entry) * size_t(below + ns + above)));
  auto *as = static_cast<adres_entry *>(palloc(p, sizeof(adres_entry) * size_t(na)));
  auto *str = static_cast<char *>(palloc(p, size_t(nb)));
  // The base skips the lower spare entries: with ns = 1000 the block holds 1260 entries, the base
  // is entry 256, and entries 1256 to 1259 lie above the stack.
  sym_stack_entry *ss = all ? all + below : nullptr;
  if (all)
    for (int32_t i = 0; i < below + ns + above; ++i) {
      all[i].temp.name = "";
      all[i].temp.language = -1;
      all[i].sym = &all[i].temp;
    }
  vm_regs.s_stack_base = vm_regs.s_stack_top = ss;
  vm_regs.a_stack_base = vm_regs.a_stack_top = as;
  vm_regs.str_stack_base = vm_regs.str_stack_top = str;
  // Kept in the process record because read_object_from_core takes the first frame's string mark
  // from it.
  p->str_stack_top = str;
  p->machine_ready = true;
}

// Makes the process's record of a core object and puts it in the process's list, still without
// symbols, functions or constants; read_object_from_core must follow. The listing has to come
// first, because that function recognises the main object by its place at the head of the list.
// Returns null when the record cannot be allocated.
object_in_process *new_object_in_process(core_object *core) {
  proc_header *p = cur_proc;
  auto *o = static_cast<object_in_process *>(palloc(p, sizeof(object_in_process)));
  if (!o) return nullptr;
  o->name = core->name;
  o->core = core;
  // The process's record counts as one user of the shared core object.
  core->refcount++;
  o->number = p->object_counter++;
  // -1 stands for lines not counted; read_object_from_core sets the real number when it makes a
  // profiling table.
  o->line_count = -1;
  if (core->header->object_flags & OBJF_NAMES) o->symbol_hash = symbol_hash_create(1999);
  // DLL names: the object's own, then section 1.
  const object_header *h = core->header;
  int n = h->sect[1].count;
  o->dll_names = static_cast<const char **>(palloc(p, sizeof(char *) * size_t(n + 2)));
  o->dll_objects = static_cast<object_in_process **>(palloc(p, sizeof(void *) * size_t(n + 2)));
  // Entry 0 is the object itself, so link_function's walk over the names tries the object's own
  // functions before it loads a DLL. It also leaves hint 0 free to mean no hint.
  o->dll_names[0] = core->name;
  o->dll_objects[0] = o;
  obj_cursor c{core_section(core, 1), core_section_end(core, 1)};
  int k = 1;
  for (; k <= n; ++k) {
    const char *t = c.text();
    if (!t) break;
    o->dll_names[k] = t;
  }
  // Counts the usable entries, the object's own included. With five names all read it is 6; if the
  // third name is cut, k stops at 3 and entries 0 to 2 remain.
  o->ndll_names = k;
  // The process's list and hash by number.
  auto *e = static_cast<proc_object_entry *>(palloc(p, sizeof(proc_object_entry)));
  e->number = o->number;
  e->oip = o;
  std::snprintf(e->key, sizeof e->key, "%d", o->number);
  if (!al_hash_lookup(p->proc_object_hash, e->key, 0)) al_hash_insert(p->proc_object_hash, e);
  // Appending keeps the main object at the head, which read_object_from_core and vm_create_process
  // rely on.
  proc_object_entry **tail = &p->proc_objects;
  while (*tail) tail = &(*tail)->next;
  *tail = e;
  return o;
}

// Fills an object record from its core sections in file order: symbols, functions, built-ins,
// constants, then the profiling table. Plain external symbols are decoded now; other symbols stay
// encoded until make_function_symbols needs them. Registers and the first frame are set only for
// the main object, since a later one is loaded while another object is current and link_function
// does the switch. A result other than 0 means failure.
int read_object_from_core(object_in_process *o, core_object *core) {
  proc_header *p = cur_proc;
  const object_header *h = core->header;
  bool main = p->proc_objects && p->proc_objects->oip == o;
  if (vm_trace_word & DBG_OBJ)
    vm_tracef("new object for session %s, object %s, pid %d\n", p->session, hide_remote_password(o->name).c_str(), p->pid);
  o->nsymbols = h->sect[4].count;
  o->nfunctions = h->sect[6].count;
  o->nbuiltins = h->sect[7].count;
  o->symbols = static_cast<vm_symbol **>(palloc(p, sizeof(void *) * size_t(o->nsymbols + 1)));
  o->functions = static_cast<function_record *>(palloc(p, sizeof(function_record) * size_t(o->nfunctions + 1)));
  o->builtins = static_cast<builtin_handler *>(palloc(p, sizeof(builtin_handler) * size_t(o->nbuiltins + 1)));
  o->code = core_section(core, 2);
  const uint8_t *code_end = core_section_end(core, 2);
  o->symbols_start = core_section(core, 4);
  o->symbols_end = core_section_end(core, 4);
  if (main) {
    vm_regs.obj_symbols = o->symbols;
    vm_regs.obj_functions = o->functions;
    vm_regs.obj_builtins = o->builtins;
    vm_regs.pc = o->code;
    p->code_base = o->code;
    p->code_size = int32_t(h->sect[2].size);
    p->nsymbols = o->nsymbols;
  }
  // External symbols.
  std::vector<vm_symbol *> work;
  // Just a reservation, capped at 65580 whatever the header claims; the vector can still grow.
  work.reserve(h->symbol_work_count + 44 < 65580 ? h->symbol_work_count + 44 : 65580);
  if (vm_trace_level >= 2 && debug_all(vm_trace_word, DBG_OBJ_SYM))
    vm_tracef("\tread_object_from_core: reading %d external symbols\n", o->nsymbols);
  obj_cursor c{o->symbols_start, o->symbols_end};
  bool names = h->object_flags & OBJF_NAMES;
  for (int i = 0; i < o->nsymbols; ++i) {
    // The start is kept because skipping moves the cursor past the record, and both the encoded
    // slot and the decoder need it.
    const uint8_t *record = c.p;
    uint32_t flags;
    if (skip_symbol_from_core(h->relno, &flags, c) != 0) return -1;
    // Decoded here are records that are EXTERN but neither TABLE nor DD_NAME.
    if ((flags & (SYM_TABLE | SYM_EXTERN | SYM_DD_NAME)) != SYM_EXTERN) {
      // The slot holds the address of the encoded record, not a real vm_symbol, and must not be
      // read as one. slot_is_encoded tells the two apart until make_function_symbols replaces the
      // pointer.
      o->symbols[i] = reinterpret_cast<vm_symbol *>(const_cast<uint8_t *>(record));
      // Even an unused name must be stepped over, or the next record would be read from the wrong
      // place.
      if ((names || (flags & SYM_EXTERN)) && !c.text()) return object_damaged(h->name, "symbol name cut");
      continue;
    }
    const char *name = c.text();
    if (!name) return object_damaged(h->name, "symbol name cut");
    // The main object is read first, so there is no earlier object whose externals it could share.
    vm_symbol *found = main ? nullptr : static_cast<vm_symbol *>(al_hash_lookup(vm_regs.proc_externs, name, 0));
    if (found && (found->flags & SYM_EXTERN)) {
      // A name already known to the process is shared rather than created again, provided type and
      // dimensions agree; a mismatch ends in a fatal error.
      if (link_external_dll(h->relno, record, o->symbols_end, found) != 0) {
        vm_fatal(MR_DLL_SYMBOL, name, hide_remote_password(o->name).c_str());
        return -1;
      }
      o->symbols[i] = found;
      if (vm_trace_level >= 2) vm_tracef("link to external   %s\n", symbol_trace_text(found, 0));
      continue;
    }
    vm_symbol *s = new_symbol(p);
    // A second cursor decodes from the record's start, since c already stands after the name.
    obj_cursor rc{record, o->symbols_end};
    if (!s || read_symbol_from_core(s, h->relno, rc, p) != 0) return -1;
    s->name = name;
    // Enlarged before alloc_symbols derives the storage from sym_size. A declared size of 500
    // becomes 5000, the size that link_external_dll accepts whatever length another object
    // declares.
    if (std::strcmp(name, "spool.pr.line") == 0) s->sym_size *= 10;
    al_hash_insert(vm_regs.proc_externs, s);
    // Shared externals are not queued: they had their storage from the object that brought them
    // in, and a second allocation would lose their values.
    work.push_back(s);
    o->symbols[i] = s;
    if (vm_trace_level >= 2) vm_tracef("reading from object %s\n", symbol_trace_text(s, 0));
  }
  // For the main object the order matters: init_extern_ptr runs before storage is handed out,
  // init_extern_values after it, when the new symbols' contents point at their data.
  if (main) vm_builtins.init_extern_ptr(o);
  alloc_symbols(p, work.data(), work.size(), core->header_name);
  if (main) vm_builtins.init_extern_values();
  if (main) {
    // push_base_frame later builds the process's base frame from this object and these two code
    // addresses.
    p->first_frame.frame_object = o;
    p->first_frame.entry_pc = o->code;
    p->first_frame.ret_pc = vm_regs.pc;
    p->first_frame.str_mark = p->str_stack_top;
  }
  // Function records.
  bool fnames = h->relno == 72 || (h->object_flags & (OBJF_NAMES | OBJF_FUNC_NAMES));
  obj_cursor fc{core_section(core, 6), core_section_end(core, 6)};
  for (int i = 0; i < o->nfunctions; ++i) {
    function_record &f = o->functions[i];
    uint32_t entry;
    if (read_function_from_core(h->relno, &f, fc, &entry) != 0) return -1;
    // Entry 0 means the function has no code in this object. Its entry_pc stays null, which makes
    // link_function search for it on a call.
    if (entry) {
      if (entry >= h->sect[2].size) return object_damaged(h->name, "function entry outside the code");
      if (core->code_starts && !code_starts_at(core, entry)) return object_damaged(h->name, "function entry not at an instruction");
      f.entry_pc = o->code + entry;
      f.object = o;
    }
    // Numbers count from 1, so the third record, index 2, is shown as "<3>" when the object stores
    // no name for it.
    f.number = i + 1;
    if (fnames || (f.flags & SYM_EXTERN)) {
      if (!(f.name = fc.text())) return object_damaged(h->name, "function name cut");
    } else {
      char n[24];
      std::snprintf(n, sizeof n, "<%ld>", long(f.number));
      f.name = pstrdup(p, n);
    }
  }
  // Objects without stored function names take them from their declarations, which replace the
  // "<n>" texts for the functions declared.
  if (!fnames)
    for (int i = 0; i < core->ndecls; ++i)
      if (core->decls[i]->fn_index < o->nfunctions) o->functions[core->decls[i]->fn_index].name = core->decls[i]->name;
  // Built-ins by name.
  obj_cursor bc{core_section(core, 7), core_section_end(core, 7)};
  // Handlers are bound once, in section order, so that an instruction's index reaches its handler
  // through obj_builtins without a lookup by name.
  for (int i = 0; i < o->nbuiltins; ++i) {
    const char *name = bc.text();
    if (!name) return object_damaged(h->name, "built-in name cut");
    o->builtins[i] = builtin_bind(name);
  }
  // Constants.
  o->strings = core_section(core, 8);
  o->strings_end = core_section_end(core, 8);
  o->ndoubles = h->sect[10].count;
  o->doubles = static_cast<double *>(palloc(p, sizeof(double) * size_t(o->ndoubles + 1)));
  obj_cursor dc{core_section(core, 10), core_section_end(core, 10)};
  // Double constants are stored as text and converted once here; instructions then index the
  // converted table.
  for (int i = 0; i < o->ndoubles; ++i) {
    const char *t = dc.text();
    if (!t) return object_damaged(h->name, "double constant cut");
    o->doubles[i] = al_atof(t);
  }
  // These registers wait until now because the constants did not exist when the main object's
  // other tables were set.
  if (main) {
    vm_regs.obj_strings = o->strings;
    vm_regs.obj_strings_end = o->strings_end;
    vm_regs.obj_doubles = o->doubles;
    vm_regs.cur_object = o;
  }
  // The profiling table.
  if (!o->profile_counts) {
    if ((h->object_flags & (OBJF_NAMES | OBJF_FUNC_NAMES)) || (vm_regs.vm_flags & VM_PROFILING)) {
      // The table has one counter per code byte and one extra.
      o->profile_counts = static_cast<uint32_t *>(palloc(p, sizeof(uint32_t) * (h->sect[2].size + 1)));
      o->line_count = 0;
      for (const uint8_t *pc = o->code; pc < code_end;) {
        // CAT_N needs its own measure because instr_length_bounded gives 0 for it, which would end
        // the walk and leave later LINE instructions uncounted.
        int len = *pc == CAT_N ? cat_n_length(pc, code_end) : instr_length_bounded(pc, code_end);
        if (len <= 0) break;  // LAST or code that does not decode: the walk ends
        if (*pc == LINE) o->line_count++;
        pc += len;
      }
    } else {
      o->line_count = -1;
    }
  }
  return 0;
}

// Loads the first object of the new process, which must already be current. Permission is checked
// before the object is looked up or loaded, so a refused name leaves no machine behind. Returns 0,
// -1, or the error from object_in_core; vm_create_process abandons the process on a non-zero
// result and reads the shared database session bit from flags_out.
int start_process_object(const char *name, uint32_t *flags_out, int quiet) {
  proc_header *p = cur_proc;
  if (std::strchr(name, '/') || std::strchr(name, '\\')) {
    const char *base = al_basename(name);
    // The name fields hold 17 bytes, so the base name is cut to 16 characters.
    std::snprintf(p->object_name, sizeof p->object_name, "%.16s", base);
    std::snprintf(p->session, sizeof p->session, "%.16s", p->object_name);
    std::snprintf(p->name3, sizeof p->name3, "%.16s", p->object_name);
    // A path is checked by its base name, so that a path cannot pass round the roles.
    if (vm_builtins.lib_permission_refused(base)) {
      Log_mesg("vic_obj", 0, p->session, 1, vm_msg(MR_NO_PERMS), base);
      vm_message(4, MR_NO_PERMS, base);
      return -1;
    }
  } else if (vm_builtins.lib_permission_refused(name)) {
    std::string shown = hide_remote_password(name);
    Log_mesg("vic_obj", 0, p->session, 1, vm_msg(MR_NO_PERMS), shown.c_str());
    vm_message(4, MR_NO_PERMS, shown.c_str());
    return -1;
  }
  if (vm_trace_word & DBG_OBJ) {
    m_help("vm_process_objects", __LINE__, 1);
    vm_tracef("proc info: pid %5d parent %5d %.14s ticks %8d alloc %8d\n", p->pid, p->ppid, p->session, p->ticks,
              al_group_used_bytes(p->mem_group));
    vm_tracef("NEW PROCESS: session %s, object %s, pid %d\n", p->session, hide_remote_password(name).c_str(), p->pid);
  }
  core_object *core = nullptr;
  // A process in debug mode skips the table of loaded objects and goes straight to object_in_core.
  if (!(p->flags & PF_DEBUG)) core = static_cast<core_object *>(al_hash_lookup(objects_in_core(), name, 0));
  if (!core) {
    int err = 0;
    core = object_in_core(name, &err, quiet, quiet, add_declaration, add_parameter, 0, 0);
    if (!core) return err;
  }
  // The machine comes first, as the object record goes into its list and hash. The profiling
  // choice precedes the read, which looks at VM_PROFILING to decide whether to make the counter
  // table.
  setup_process_machine(p);
  select_process_profiling(p, p->object_name[0] ? p->object_name : name);
  object_in_process *o = new_object_in_process(core);
  if (!o || read_object_from_core(o, core) != 0) return -1;
  vm_regs.cur_object = o;
  if (flags_out) *flags_out = core->header->object_flags;
  return 0;
}

// Finds an object of the current process by name or loads it as a further one. An object already
// in the list is returned without a new permission check. The current registers are not switched;
// link_function does that once it has chosen its target. Returns null on refusal or a failed load,
// and quiet suppresses the refusal message.
object_in_process *get_object_in_process(int quiet, const char *name) {
  proc_header *p = cur_proc;
  for (proc_object_entry *e = p->proc_objects; e; e = e->next)
    if (e->oip && std::strcmp(e->oip->name, name) == 0) return e->oip;
  // A path needs permission under its full name and under its base name.
  if (!permitted(name) || ((std::strchr(name, '/') || std::strchr(name, '\\')) && !permitted(al_basename(name)))) {
    if (!quiet) vm_message(3, MR_NO_PERMS, hide_remote_password(name).c_str());
    return nullptr;
  }
  core_object *core = nullptr;
  if (!(p->flags & PF_DEBUG)) core = static_cast<core_object *>(al_hash_lookup(objects_in_core(), name, 0));
  if (!core) {
    int err = 0;
    core = object_in_core(name, &err, quiet, 0, add_declaration, add_parameter, 0, 0);
    if (!core) return nullptr;
  }
  setup_process_machine(p);
  object_in_process *o = new_object_in_process(core);
  if (!o) return nullptr;
  if (read_object_from_core(o, core) != 0) return nullptr;
  // The debugger hears of the object after the read, when its symbols and functions are in place.
  if (vm_debugger.object_loaded) vm_debugger.object_loaded(p, o->number, 60, o->name);
  return o;
}

// Binary search over the object's declarations, which must be sorted in exactly the order used
// here. An object without declarations starts with hi = -1 and gives null at once.
function_declaration *dll_search(core_object *core, const char *name) {
  int lo = 0, hi = core->ndecls - 1;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    const char *a = core->decls[mid]->name;
    int cmp;
    // First bytes compare as signed, the rest through strcmp, which compares unsigned. A name
    // starting with 0xE9 (-23) therefore sorts before one starting with 'a' (97); a table sorted
    // by strcmp alone would hide such names.
    if (static_cast<signed char>(a[0]) != static_cast<signed char>(name[0]))
      cmp = static_cast<signed char>(a[0]) < static_cast<signed char>(name[0]) ? -1 : 1;
    else
      cmp = std::strcmp(a, name);
    if (cmp == 0) {
      if (vm_trace_level >= 2 && debug_all(vm_trace_word, DBG_CALL_POINT))
        vm_tracef("dll search   : found %s in %s\n", name, hide_remote_password(core->name).c_str());
      return core->decls[mid];
    }
    if (cmp < 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return nullptr;
}

// Finds the code of a called function and makes its object current. The first successful search
// stores entry_pc and object in the record, so later calls go straight to the switch. The search
// order decides which function wins when several objects declare the same name. On failure it
// raises a fatal error and returns -1 with the object registers unchanged by its own switch.
int link_function(function_record *f) {
  proc_header *p = cur_proc;
  object_in_process *cur = vm_regs.cur_object;
  bool tr = trace_links();
  if (tr) vm_tracef("link_function: looking for %s \n", f->name);
  object_in_process *target = nullptr;
  function_declaration *d = nullptr;
  auto search = [&](object_in_process *o) {
    if (!o || !o->core) return false;
    d = dll_search(o->core, f->name);
    if (d) target = o;
    return d != nullptr;
  };
  // DLLs are loaded when the search first reaches them and remembered in dll_objects, so a call
  // resolved earlier in the order loads nothing.
  auto load_name = [&](int k) -> object_in_process * {
    if (k < 0 || k >= cur->ndll_names) return nullptr;
    if (!cur->dll_objects[k]) cur->dll_objects[k] = get_object_in_process(0, cur->dll_names[k]);
    return cur->dll_objects[k];
  };
  if (f->entry_pc) {
    target = f->object;
  } else {
    bool found = false;
    // Entries with the flag set come before the object's own functions and can thus replace them.
    for (dll_list_entry *e = cur->dll_list; e && !found; e = e->next)
      if (e->flag && search(e->oip)) {
        found = true;
        if (tr) vm_tracef("             : find STEP 1 in oip=%s %s\n", hide_remote_password(target->name).c_str(), f->name);
      }
    // Once dll_objects is set, the objects already in the process are searched in load order,
    // before a new one is loaded.
    if (!found && vm_regs.dll_objects)
      for (proc_object_entry *e = p->proc_objects; e && !found; e = e->next) found = search(e->oip);
    // The hint names the likely DLL: with hint 3 the third listed DLL is tried first, and the
    // first two need not be loaded.
    if (!found && f->dll_hint && f->dll_hint < cur->ndll_names && search(load_name(f->dll_hint))) {
      found = true;
      if (tr) vm_tracef("             : find STEP 2 in oip=%s HINT=%d %s\n", hide_remote_password(target->name).c_str(), f->dll_hint, f->name);
    }
    // Without a hit so far, the object itself (k = 0) and then its DLLs are tried in listed order;
    // the first match ends the loop.
    for (int k = 0; !found && k < cur->ndll_names; ++k)
      if (search(load_name(k))) {
        found = true;
        if (tr) vm_tracef("             : find STEP 3 in oip=%s %s\n", hide_remote_password(target->name).c_str(), f->name);
      }
    // Unflagged entries are the last resort, after the object and its DLLs.
    for (dll_list_entry *e = cur->dll_list; e && !found; e = e->next)
      if (!e->flag && search(e->oip)) {
        found = true;
        if (tr) vm_tracef("             : find STEP 4 in oip=%s %s\n", hide_remote_password(target->name).c_str(), f->name);
      }
    if (!found) {
      vm_fatal(MR_DLL_FUNCTION, f->name);
      return -1;
    }
    // A declaration alone is not enough: the function it points to must exist in the target and
    // have code there.
    if (d->fn_index >= target->nfunctions || !target->functions[d->fn_index].entry_pc) {
      vm_fatal(MR_DLL_FUNCTION, f->name);
      return -1;
    }
    f->entry_pc = target->functions[d->fn_index].entry_pc;
    f->object = target;
  }
  // In these two states the object may not be switched, so the call fails even though the function
  // was found, or was linked by an earlier call.
  if ((vm_regs.vm_flags & VM_NO_OBJECT_SWITCH) || p->state == PS_TERMINATING) {
    vm_fatal(MR_DLL_FUNCTION, f->name);
    return -1;
  }
  load_object_registers(p, target);
  if (tr || debug_all(vm_trace_word, DBG_CALL_POINT))
    vm_tracef("link_function: %s%s in object %s\n", vm_trace_level >= 2 ? "found function " : "", f->name, hide_remote_password(target->name).c_str());
  return 0;
}

// Compares an encoded EXTERN record with the symbol of that name which the process already has,
// without building a symbol for it. Returns 0 when the two can share storage and 1 when they
// differ or the record cannot be read; the caller makes 1 fatal.
int link_external_dll(uint32_t relno, const uint8_t *record, const uint8_t *end, const vm_symbol *dll) {
  obj_cursor c{record, end};
  uint32_t flags;
  if (!read_record_flags(relno, c, &flags)) return 1;
  // Without a multibyte store the bit is dropped before the comparison, so that it alone does not
  // make the types differ.
  if (!vm_text.multibyte_store()) flags &= ~SYM_TSS_STRING;
  if (flags & SYM_DD_NAME) return 0;
  const char *name = dll->name;
  constexpr uint32_t kMask = SYM_TSS_STRING | SYM_EXTERN | SYM_ARRAY | SYM_STRING | SYM_DOUBLE | SYM_LONG;
  if ((flags & kMask) != (dll->flags & kMask)) {
    std::string mine = sym_flags_text(flags & ~(SYM_WIDTH4 | SYM_WIDTH2));
    vm_message(3, MR_DLL_TYPES, name);
    vm_message(3, MR_DLL_FLAGS, mine.c_str(), sym_flags_text(dll->flags));
    return 1;
  }
  if (flags & SYM_EXT_SYM) return 1;
  uint32_t v[4];
  int n = read_record_dims(flags, c, v);
  if (n < 0) return 1;
  if ((flags & SYM_STRING) && n > 0) {
    uint64_t x = v[0];
    // Brings the declared length to its in-memory size, which is what the existing symbol holds. A
    // length of 20 with factor 4 becomes 80, or 88 in a multilingual environment.
    if (flags & SYM_TSS_STRING) x = x * uint64_t(vm_text.internal_factor()) + (vm_text.ml_environment() ? 8 : 0);
    v[0] = uint32_t(x);
    // Matches the tenfold size given to this name at load; the length test below would refuse it.
    if (!(flags & SYM_ARRAY) && std::strcmp(name, "spool.pr.line") == 0 && dll->sym_size == 5000) return 0;
  }
  if (n != dll->ndims) {
    vm_message(3, MR_DLL_DIMS, name);
    vm_message(3, MR_DLL_NDIMS, n, int(dll->ndims));
    return 1;
  }
  // A based symbol has no storage of its own, so its extents are not compared; a plain number has
  // none to compare.
  if ((flags & SYM_BASED) || n == 0) return 0;
  if (!(flags & SYM_ARRAY)) {
    // For a single string the one value is its length, and it must be equal: a longer declaration
    // would reach past the shared storage.
    if (uint32_t(dll->sym_size) != v[0]) {
      vm_message(3, MR_DLL_SUBSCRIPTS, name);
      vm_message(3, MR_DLL_SUBSCRIPT, 1, dll->sym_size, int(v[0]));
      return 1;
    }
    return 0;
  }
  const sym_dim *dims = sym_dims(dll);
  // With three values 20, 5, 4 in the record, dims[2] must be 20, dims[1] 5 and dims[0] 4.
  // Messages count positions from 1.
  for (int pos = n - 1; pos >= 0; --pos) {
    uint32_t mine = v[n - 1 - pos];  // the record's first value is the innermost (the last pair)
    if (dims[pos].extent != mine) {
      vm_message(3, MR_DLL_SUBSCRIPTS, name);
      vm_message(3, MR_DLL_SUBSCRIPT, pos + 1, int(dims[pos].extent), int(mine));
      return 1;
    }
  }
  return 0;
}

// ---- A function's symbols on its first call ------------------------------------------------------

int make_function_symbols(object_in_process *o, int f) {
  // The function's link block lists the symbol slots it uses: arguments, locals, externals. Slots
  // still encoded are decoded and replaced by real symbols, and the new ones get storage together
  // at the end. Slots decoded earlier are skipped, so their values survive. Returns 0 on success.
  proc_header *p = cur_proc;
  const object_header *h = o->core->header;
  const uint8_t *code_end = o->code + h->sect[2].size;
  if (f < 0 || f >= o->nfunctions || !o->functions[f].entry_pc) return object_damaged(h->name, "function without code");
  // SUB_TEXT names the link block (its SUB_LINK byte); the descriptor follows its length.
  const uint8_t *entry = o->functions[f].entry_pc;
  if (code_end - entry < 7 || *entry != SUB_TEXT) return object_damaged(h->name, "function without SUB_TEXT");
  // The displacement counts from the end of SUB_TEXT's five leading bytes. An entry at offset 100
  // with displacement 40 puts SUB_LINK at 145 and the descriptor at 150. The 64-bit sum cannot
  // wrap, so the bounds test below sees the true offset.
  uint64_t link = uint64_t(entry - o->code) + 5 + code_u32(entry + 1);
  if (link + 5 > h->sect[2].size || o->code[link] != SUB_LINK) return object_damaged(h->name, "link block outside the code");
  obj_cursor d{o->code + link + 5, code_end};
  // The counts are read in this order: one byte of arguments, then two bytes each for locals and
  // externals. With 2, 3 and 1, index entries 0 and 1 are arguments, 2 to 4 locals and 5 the
  // external.
  uint32_t a = d.u8(), l = d.u16(), e = d.u16();
  std::vector<uint32_t> index(a + l + e);
  for (uint32_t &i : index) {
    i = d.u16();
    // An argument entry can carry an extra top bit that is not part of the slot number: 0x8003
    // means slot 3. Locals and externals are taken as they stand.
    if (&i - index.data() < std::ptrdiff_t(a)) i &= 0x7FFF;
    // Slots are checked before symbols are touched; a bad one marks the cursor, and the single
    // test after the loop refuses the whole block.
    if (i >= uint32_t(o->nsymbols)) d.bad = true;
  }
  if (d.bad) return object_damaged(h->name, "link block cut");
  bool names = h->object_flags & OBJF_NAMES;
  bool tr = vm_trace_level >= 2 && debug_all(vm_trace_word, DBG_OBJ_SYM);
  std::vector<vm_symbol *> work;
  // Decodes the symbol record of a slot; a slot that already holds a symbol (an external used
  // before) is skipped.
  auto decode = [&](uint32_t slot, const char **name, bool *skip) -> vm_symbol * {
    *skip = !slot_is_encoded(o, o->symbols[slot]);
    if (*skip) {
      if (tr) vm_tracef("ext. used in object %s\n", symbol_trace_text(o->symbols[slot], 0));
      return nullptr;
    }
    // Until it is decoded, the slot's pointer is the address of the record itself.
    obj_cursor c{reinterpret_cast<const uint8_t *>(o->symbols[slot]), o->symbols_end};
    vm_symbol *s = new_symbol(p);
    if (!s || read_symbol_from_core(s, h->relno, c, p) != 0) return nullptr;
    *name = nullptr;
    // The name follows the record as the loader skips it: with names, and always for EXTERN.
    if (names || (s->flags & SYM_EXTERN)) {
      *name = c.text();
      if (!*name) {
        object_damaged(h->name, "symbol name cut");
        return nullptr;
      }
    }
    return s;
  };
  for (uint32_t k = 0; k < a + l; ++k) {
    if (tr && k == 0) vm_tracef("\tallocating function arguments %d\n", int(a));
    if (tr && k == a) vm_tracef("\tallocating function locals %d\n", int(l));
    uint32_t slot = index[k];
    const char *name;
    bool skip;
    vm_symbol *s = decode(slot, &name, &skip);
    // Tested before the null check, because a skipped slot also returns null and is not an error.
    if (skip) continue;
    if (!s) return -1;
    if (names && name) {
      // The object has a symbol_hash just when it carries names, hence the condition.
      s->name = name;
      al_hash_insert(o->symbol_hash, s);
    }
    // From now on the slot counts as decoded, so another function that lists it uses this same
    // symbol.
    o->symbols[slot] = s;
    work.push_back(s);
    if (tr) vm_tracef("reading from object %s\n", symbol_trace_text(s, 0));
  }
  if (tr) vm_tracef("\tallocating function externals %d\n", int(e));
  for (uint32_t k = a + l; k < a + l + e; ++k) {
    uint32_t slot = index[k];
    const char *name;
    bool skip;
    vm_symbol *s = decode(slot, &name, &skip);
    if (skip) continue;
    if (!s) return -1;
    // Plain externals were settled when the object was read, so this case serves EXTERN records
    // that also have the TABLE flag.
    if ((s->flags & SYM_EXTERN) && !(s->flags & SYM_DD_NAME)) {
      auto *found = static_cast<vm_symbol *>(al_hash_lookup(vm_regs.proc_externs, name, 0));
      if (found && (found->flags & SYM_EXTERN)) {
        // The process's symbol takes the slot in place of the one just decoded, and is not queued
        // because it is not new.
        o->symbols[slot] = found;
        continue;
      }
      s->name = name;
      al_hash_insert(vm_regs.proc_externs, s);
    } else if (s->flags & SYM_DD_NAME) {
      // A table field's name resolves to the field symbol of the process's table, whose storage
      // belongs to the table; it is therefore not queued. An unknown field is fatal.
      vm_symbol *field = name ? find_table_field_symbol(p, name) : nullptr;
      if (!field) {
        vm_fatal(MR_UNDEF_DDNAME, name ? name : "");
        return -1;
      }
      o->symbols[slot] = field;
      continue;
    } else if (names && name) {
      s->name = name;
      // What remains is a symbol of the object itself, used by the function but not local to it;
      // the flag marks that difference.
      s->flags |= SYM_GLOBALSCOPE;
      al_hash_insert(o->symbol_hash, s);
    }
    o->symbols[slot] = s;
    work.push_back(s);
  }
  alloc_symbols(p, work.data(), work.size(), o->core->header_name);
  return 0;
}
