// Options and keys: the 28 option tables of the option file (a form's own options as table 100),
// the lookups of the forms runtime, option sets, and the built-ins key.to.option, option.to.key,
// is.option.on, rdi.option.info, rdi.option.short, get.status.text and get.choice.data.
#pragma once
#include <cstdint>
#include <string>

struct frm_form;
struct frm_field;

// One entry of a table, as the lookups see it.
struct OptEntry {
  const char *text, *text2, *text3;
  int32_t key, code;
  int32_t n1, n2, flag;
};

// The kind letter of table t (0 for 5 and outside 0..27).
char opt_table_letter(int t);
// The entry count of a table (t 0..27; 100 the form's own, with a form) and its i-th entry (0-based).
int opt_count(int t, const frm_form *form);
bool opt_entry(int t, const frm_form *form, int i, OptEntry *out);
// The key of the first entry with the code (0 none); the code of the first entry with the key (-1).
int32_t opt_key_of_code(int t, int32_t code, const frm_form *form = nullptr);
int32_t opt_code_of_key(int t, int32_t key, const frm_form *form = nullptr);
// 1 when the set is absent or has the code; 0 for a negative code.
int opt_in_set(int32_t code, const uint8_t *set);
// The key code of a form option's key name: a one-character name is its character.
int32_t opt_key_of_name(const char *name);
// The key mapping of key.to.option: -1 for a key that has no option.
int32_t opt_map_key(int32_t key);
// is.option.on for the process's current form and field (either may be null); exec_perms the
// user's resource.
int opt_is_on(int t, int32_t code, const frm_form *form, const frm_field *field, char exec_perms);

// Installs the built-ins of the family.
void frm_options_install();
