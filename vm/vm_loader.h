// The object loader and the in-core object registry: objects load once per shell into a
// core_object (from disk through "F_OBJ:" names, their ".dbg" versions, or the shared object
// store), enter OBJECT_IN_CORE with a reference count, and give each process that uses them an
// object_in_process; calls between objects are resolved by link_function.
#pragma once
#include <cstdint>
#include <string>

#include "vm/vm_objfile.h"

struct vm_symbol;

// Once per shell, before any object is read: the flag table, the registry hash, OBJECT_IN_CORE.
void vm_loader_init();
AlHashTable *objects_in_core();

core_object *object_in_core(const char *name, int *error, int quiet, int nofdlog, on_declaration_fn on_decl,
                            on_parameter_fn on_param, int declarations_only, int header_only);
int load_object(core_object *core, const char *name, int quiet, int nofdlog, on_declaration_fn on_decl,
                on_parameter_fn on_param, int declarations_only, int header_only);
// The default declaration callbacks.
int add_declaration(core_object *core, const decl_info &d);
int add_parameter(core_object *core, const param_info &pi, int position);

void release_core_object(core_object *core);
// Ends the process's hold on its objects and frees its object hash and the external-symbol
// hash of its saved register block (the process is not running).
void release_process_objects(proc_header *p);

// The first object of the current process: 0, -1 or the load error.
int start_process_object(const char *name, uint32_t *flags_out, int quiet);
void setup_process_machine(proc_header *p);
// Control passes into code of object o: the object registers (cur_object, its symbols,
// functions, built-ins, strings and doubles) and the process's code base follow it.
void load_object_registers(proc_header *p, object_in_process *o);
object_in_process *get_object_in_process(int quiet, const char *name);
object_in_process *new_object_in_process(core_object *core);
int read_object_from_core(object_in_process *o, core_object *core);
// Lays out the data of `count` symbols in one zeroed area of process p: DOUBLE arrays, LONG
// arrays, then the text of strings (fixed ones blank-filled); table-field names, based symbols
// and numbers get none. With -dbgobj and -dbgsym it traces the sizes under `label`.
void alloc_symbols(proc_header *p, vm_symbol *const *symbols, size_t count, const char *label);

int link_function(function_record *f);
function_declaration *dll_search(core_object *core, const char *name);
// 0 when the encoded external record is compatible with the DLL object's symbol, else 1.
int link_external_dll(uint32_t relno, const uint8_t *record, const uint8_t *end, const vm_symbol *dll_symbol);

// The text of the obj_in_core built-in.
std::string objects_in_core_list();

// A section of a loaded object (sections 1 to 10), and its end.
const uint8_t *core_section(const core_object *core, int k);
const uint8_t *core_section_end(const core_object *core, int k);

// A name or path with the password of a ":user:passwd:" remote prefix hidden, for traces and
// full_path.
std::string hide_remote_password(const char *name);

// Records of the shared object store that the loader reads: the stored object's file bytes
// (already patched for its domains) and the domains it depends on. Offsets from the segment's
// start (shm_store_at).
struct vm_stored_domain {
  uint32_t name;      // offset of the domain's full name
  uint16_t length;    // the domain as it was when the object was stored
  uint8_t type;
  uint8_t pad;
};
struct vm_stored_object {
  uint32_t stamp;     // VM_STORED_OBJECT_STAMP
  uint32_t file;      // offset of the file's bytes
  uint32_t file_size;
  uint32_t ndomains;
  uint32_t domains;   // offset of ndomains vm_stored_domain records
  int32_t mtime;
  uint32_t flags;     // core_object flags (0x20 keeps it in core)
};
inline constexpr uint32_t VM_STORED_OBJECT_STAMP = 0x564F424A;  // "VOBJ"
