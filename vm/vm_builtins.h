// The built-in function registry: the constant table of the 988 built-in names (data in
// builtin_names.inc), its 1013-bucket hash with sorted chains, the installation of handlers by
// the modules that own them, the reverse lookup of a handler's name and the stand-by handlers
// for unknown names and for names whose module has not installed a handler.
#pragma once
#include <cstdint>

#include "vm/vm_process.h"  // builtin_handler

struct AlHashTable;

struct builtin_entry {
  const char *name;
  builtin_handler function;  // null until the owning module installs it
  builtin_entry *next;       // chain link of the hash
  const char *(*name_function)(int32_t argument);
};

inline constexpr int BUILTIN_COUNT = 988;
inline constexpr int BUILTIN_BUCKETS = 1013;
// The table, ending with a record whose name is null.
extern builtin_entry builtin_table[BUILTIN_COUNT + 1];

// Creates the hash and inserts every record in table order (once; later calls do nothing).
void builtin_hash_init();
AlHashTable *builtin_hash();
builtin_entry *builtin_lookup(const char *name);
// The module that installs a name's handler ("builtins", "ui", "debugger", "vm").
const char *builtin_owner(const builtin_entry *e);

// Installs the handler (and the name function) of a name: 0, or -1 for a name not in the table.
// Modules install through their table and bi_install (vm_builtin_api.h), which checks names and
// owners; this raw entry serves it and the tests that substitute a handler.
int builtin_install(const char *name, builtin_handler fn, const char *(*name_fn)(int32_t) = nullptr);

// The handler a loaded object binds for a called name: the installed handler, the stand-by of
// a name not yet installed, or undefined_builtin.
builtin_handler builtin_bind(const char *name);

// The name of a handler for messages (the first record that has it); "" when none has it.
const char *builtin_name_of(builtin_handler fn, int32_t argument);
// Bound to names the registry does not know: "(%s) undefined function" when called.
int undefined_builtin(int argc);
// Bound to names whose module has not installed a handler: ends the 4GL process with the same
// text, naming the called built-in.
int builtin_not_installed(int argc);
// The called name of the running call (cur_builtin_index in the current object), or null.
const char *called_builtin_name();
