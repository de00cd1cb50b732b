// Reading forms: the form table of a 4GL process (from its session's list of forms), the loading
// of a form file's content into a form (header items, the field array with its links, hash and
// marks, the choice item, the option set), the fields' domains from the dictionary, and the
// built-ins read.form and read.fast.form; the process dump's lines of the forms read.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/frm_file.h"

struct proc_header;

// The forms of a process, in the session's order; the first flagged first, the last last.
struct FrmTable {
  std::vector<std::unique_ptr<frm_form>> forms;
  frm_form *current = nullptr;
  int32_t field_counter = 0;  // attr.uniq of the fast forms, counted per process
  bool built = false;
};

// The process's table (built on first use from its session record's list); null for null.
FrmTable *frm_process_table(proc_header *p);
// A table from a session record's list of forms: entries of 18 characters, the 14-character form
// code, the form type digit and the window mapping flag digit; `forced_type` 0..9 replaces every
// form's type (-1 none).
void frm_table_from_list(FrmTable *t, const std::string &list, int forced_type);
void frm_forget_process(int32_t pid);
// The windows of the process's forms, each once, in the table's order (a table not yet built
// has none).
std::vector<int32_t> frm_process_windows(int32_t pid);
// The process's forced form type (-1 none; a new process takes its parent's): every form of a
// table built afterwards takes it, and menu pages take its geometry entry. Menu command 13 sets it to the selected item's form type.
int frm_forced_type(proc_header *p);
void frm_set_forced_type(proc_header *p, int type);

// Fills `form` (named, typed and sequenced by its table) from a file that was read: the file's
// form and its fields move into it. `fast` numbers the fields by the table's counter.
void frm_build_form(frm_form *form, FrmFile &&file, FrmTable *table, bool fast);

// What a load asks of the rest of the shell: a file's bytes by its logical name (false: it
// cannot be read; the logical name may list alternatives separated by ';'), the field's domain
// from the dictionary (keep_length for plain dumps; true when its name is a column; the load then gives it attr.dbase 1 and
// attr.permission 0, any other field 30), and the messages.
struct FrmServices {
  std::function<bool(const std::string &name, std::string *bytes)> read_file;
  std::function<bool(frm_field *field, frm_form *form, bool keep_length)> resolve_field;
  std::function<void(const std::string &text)> report;
  // read.form: the form's window and texts at the display server (activate: the first form).
  std::function<void(frm_form *form, const std::vector<FrmTextEntry> &texts, bool activate)> show;
  // After a form's fields are resolved: their symbols and compiled expressions, the search
  // field's mark.
  std::function<void(frm_form *form)> finish;
};

// Enters a header item in its slot by its kind letter (C U D S P Y); another kind is ignored.
void frm_add_header_item(const FrmItem &item, frm_form *form);

// read.form (plain dumps, from the last form back to the first) and read.fast.form (from the
// first to the last; `fast_names` seeks each form under its fast-form name first): the number
// of forms read, 0 when one could not be read (those read before stay).
int frm_read_forms(FrmTable *t, bool fast, bool fast_names, const FrmServices &services);

