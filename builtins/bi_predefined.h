// The 44 predefined 4GL variables of every process (bi_predefined.cpp): made or completed when a
// main object is read, filled at process start, inherited by a child, and the COMMON variables
// shared between the objects of a process; the option file "lib/dtopt<language>".
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct object_in_process;
struct proc_header;
struct vm_symbol;

// The members of vm_builtins.
void init_extern_ptr(object_in_process *main_object);
void init_extern_values();
void init_predefined_vars();
bool check_common_types(proc_header *p, vm_symbol *s);
void inherit_child_state(proc_header *parent, proc_header *child);

// One entry of the option file's tables: a kind letter's row.
struct dtopt_entry {
  const char *name;   // field 1 (interned; null for an entry without texts)
  const char *text2;  // field 3
  const char *text3;  // field 4
  char character;     // field 2 through the escape decoder
  int16_t number;     // the three-digit number
  int8_t n1, n2;      // the two two-digit numbers
};

// Reads the option file at path into the shell's tables (replacing them): false when it cannot
// be opened. dtopt_parse: the same from a text in memory.
bool dtopt_load(const char *path);
void dtopt_parse(const char *text, size_t size);
// The entries of a kind letter: their count and the i-th (null outside); text n (1 .. 50) of
// kind 'l' (null when unset).
int dtopt_count(char kind);
const dtopt_entry *dtopt_get(char kind, int i);
const char *dtopt_text(int n);
// The option file of a language: "<VSE>/lib/dtopt<language>".
std::string dtopt_path(char language);

// Installs the process-life entries of the family (from builtins_install_services).
void bi_predefined_install();
