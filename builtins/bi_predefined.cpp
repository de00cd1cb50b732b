// The predefined 4GL variables: the table of 44 (kind, size, inherited), their making when a main
// object is read (init_extern_ptr), their values at process start (init_extern_values), what a
// child takes from its parent (inherit_child_state), the COMMON records of a process
// (check_common_types), and the option file "lib/dtopt<language>" (init_predefined_vars).
#include "builtins/bi_predefined.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "base/al_esc.h"
#include "base/al_hash.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/al_user.h"
#include "builtins/bi_process_life.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"

namespace {

// Gives a process its set of system variables as external symbols in a name-keyed hash table.
// Making them must come before filling them, because the setters look a variable up by name and
// silently pass over one that is missing, is an array or has another kind. Inheritance works by
// the same names between a parent's table and a child's. COMMON variables go another way, through
// a per-process list whose records own the storage that declarations are pointed at. The option
// file is shell-wide: a parse builds fresh tables and swaps them in, and the query functions hand
// out pointers into the current set.
enum : uint8_t { INHERITED = 1 };

// One row of the table. The name pointer goes as it is into the symbols that init_extern_ptr
// makes, so it has to outlive them; a string literal does.
struct Predefined {
  const char *name;
  uint32_t flags;  // kind with BASED and COMMON (EXTERN is added)
  int32_t size;    // string length
  uint8_t options;
};

constexpr uint32_t L = SYM_LONG, D = SYM_DOUBLE, S = SYM_STRING, BC = SYM_BASED | SYM_COMMON, C = SYM_COMMON;

// Rows marked INHERITED are those inherit_child_state copies to a child. Only strings use the
// size, so numeric rows carry 0.
constexpr Predefined kVariables[] = {
    {"background", L, 0, INHERITED},
    {"job.process", L, 0, INHERITED},
    {"parent", L, 0, 0},
    {"language$", S | BC, 1, 0},
    {"free$", S | BC, 50, 0},
    {"user.type$", S | BC, 1, 0},
    {"term$", S | BC, 3, 0},
    {"procesinfo$", S, 200, INHERITED},
    {"user.timer", L | C, 0, 0},
    {"shell.type", L | C, 0, 0},
    {"shell.cmd$", S | BC, 20, 0},
    {"curr.pacc$", S | BC, 8, 0},
    {"zoomfield$", S, 18, 0},
    {"zoomreturn$", S, 18, 0},
    {"pid", L, 0, 0},
    {"e", L, 0, 0},
    {"maxdouble", D, 0, 0},
    {"graphical.mode", L, 0, INHERITED},
    {"spool.id", L, 0, INHERITED},
    {"spool.pr.copies", L, 0, INHERITED},
    {"spool.fontnumber", L, 0, INHERITED},
    {"spool.pg.length", L, 0, INHERITED},
    {"spool.pg.width", L, 0, INHERITED},
    {"spool.left.mrg", L, 0, INHERITED},
    {"spool.date", L, 0, INHERITED},
    {"spool.time", L, 0, INHERITED},
    {"spool.preview", L, 0, INHERITED},
    {"spool.orientation", L, 0, INHERITED},
    {"spool.device", S, 14, INHERITED},
    {"spool.report", S, 20, INHERITED},
    {"spool.fileout", S, 100, INHERITED},
    {"spool.paper.type", S, 6, INHERITED},
    {"g.use.window.defaults", L | C, 0, 0},
    {"g.text.auth$", S | BC, 25, 0},
    {"g.def.textg$", S | BC, 25, 0},
    {"g.def.textf$", S | BC, 25, 0},
    {"g.stp.old.options", L | C, 0, 0},
    {"g.stp.session.code", L | C, 0, 0},
    {"user.print_delay", L | C, 0, 0},
    {"user.bidi", L | C, 0, 0},
    {"user.all_dev", L | C, 0, 0},
    {"user.locale$", S | BC, 14, 0},
    {"user.toolbar1", L | C, 0, 0},
    {"user.toolbar2", L | C, 0, 0},
};
// Adding or removing a row stops the build until this count is changed with it.
static_assert(std::size(kVariables) == 44);

// The mask of the three value kinds. Tested together with SYM_ARRAY it lets the setters accept a
// scalar of exactly the expected kind and nothing else.
constexpr uint32_t KIND = SYM_LONG | SYM_DOUBLE | SYM_STRING;

// Null stands both for a process without a table and for a name that is not in it, so callers need
// one test only.
vm_symbol *external(AlHashTable *table, const char *name) {
  return table ? static_cast<vm_symbol *>(al_hash_lookup(table, name, 0)) : nullptr;
}

// Own storage for a string of `size` bytes (with a closing zero), zeroed as the loader's is.
void give_text_storage(proc_header *p, vm_symbol *s, int32_t size) {
  auto *data = static_cast<char *>(al_alloc(size + 1, AL_BY_ID | AL_ZERO, p->mem_group));
  // On a failed allocation the symbol keeps whatever storage fields it had; the setters skip it if
  // its contents are null.
  if (!data) return;
  s->contents = data;
  // The bound lies one past the closing zero: a text of size 20 takes 21 bytes and ends at data +
  // 21.
  s->after = data + size + 1;
  s->malloc_id = p->mem_group;
}

// A value by name into the current process's variable (skipped when the object has none).
void set_long(const char *name, int32_t v) {
  vm_symbol *s = external(vm_regs.proc_externs, name);
  // The kind test keeps a long from being written into a variable that is an array or holds
  // another kind; such a variable keeps its value.
  if (s && (s->flags & (KIND | SYM_ARRAY)) == SYM_LONG && s->contents) put_lval(s, v);
}
void set_double(const char *name, double v) {
  vm_symbol *s = external(vm_regs.proc_externs, name);
  if (s && (s->flags & (KIND | SYM_ARRAY)) == SYM_DOUBLE && s->contents) put_dval(s, v);
}
void set_text(const char *name, const char *text) {
  vm_symbol *s = external(vm_regs.proc_externs, name);
  if (s && (s->flags & (KIND | SYM_ARRAY)) == SYM_STRING && s->contents) put_sval(s, text ? text : "", -1);
}

// A user setting as a number (0 when unset).
int32_t setting_long(const char *name) {
  // The setting reader is a function pointer that may not be set; every setting then counts as
  // unset.
  const char *v = al_user_setting ? al_user_setting(name) : nullptr;
  return v ? int32_t(std::strtol(v, nullptr, 10)) : 0;
}
// A setting that is present but empty gives the fallback too, unlike a plain null test.
const char *setting_text(const char *name, const char *fallback) {
  const char *v = al_user_setting ? al_user_setting(name) : nullptr;
  return v && *v ? v : fallback;
}

// The option file's tables, shell-wide; texts interned.
struct DtoptTables {
  // A set keeps its nodes in place while it grows, so the character pointers taken from it stay
  // good as long as these tables live.
  std::set<std::string> texts;
  // Indexed directly by the kind letter, which is why dtopt_count refuses codes of 128 and above.
  std::vector<dtopt_entry> kinds[128];
  // 51 places let the text numbers 1 to 50 serve as indexes; place 0 stays null.
  const char *list[51] = {};
  const char *intern(const std::string &t) { return texts.insert(t).first->c_str(); }
};
// Null until the first parse, which the query functions allow for.
std::unique_ptr<DtoptTables> dtopt;

// The kind letters that make table entries. The letter l is absent because dtopt_parse handles
// those lines before it looks here.
constexpr const char kKinds[] = "CFOPQSTUVWXYZbcfmopqrstuvwx";

// The four ':'-separated fields from the twelfth character on; a ':' after an odd number of
// backslashes belongs to the field; an extended TSS character (0x9B and three bytes) is copied whole.
std::vector<std::string> split_fields(const char *t) {
  // The backslashes stay in the result. For example a\:b:c splits into a\:b and c, with two empty
  // fields after them, while two backslashes before a colon let it separate.
  std::vector<std::string> f(1);
  int backslashes = 0;
  for (const char *c = t; *c && *c != '\n' && *c != '\r';) {
    if (uint8_t(*c) == 0x9B) {
      // The test for the zero byte stops a character cut short at the end of the line from being
      // read past it.
      for (int k = 0; k < 4 && *c; ++k) f.back() += *c++;
      backslashes = 0;
      continue;
    }
    // Once there are four fields, further colons are ordinary text of the last one.
    if (*c == ':' && backslashes % 2 == 0 && f.size() < 4) {
      f.emplace_back();
      ++c;
      continue;
    }
    backslashes = *c == '\\' ? backslashes + 1 : 0;
    f.back() += *c++;
  }
  // Callers index fields 0 to 3 without a check, so missing ones are filled in as empty.
  f.resize(4);
  return f;
}

// Reads at most n digits and stops at the first other character: "12 " gives 12, and a leading
// blank gives 0.
int digits(const char *t, int n) {
  int v = 0;
  for (int i = 0; i < n && t[i]; ++i) {
    if (t[i] < '0' || t[i] > '9') return v;
    v = v * 10 + (t[i] - '0');
  }
  return v;
}

}  // namespace

// ---- the option file ----------------------------------------------------------------------

std::string dtopt_path(char language) { return std::string(al_vse_dir()) + "/lib/dtopt" + language; }

// Each parse replaces all earlier tables, so pointers got from dtopt_get or dtopt_text before it
// must not be used after it. Columns counted from 0: the kind at 0, the number at 1 to 3, two
// small numbers at 5 to 6 and 8 to 9, the texts from 11. The line "F012 03 45 ab:c:d:e" gives
// number 12, n1 3, n2 45, name ab, text2 d and text3 e, with c going through the escape decoder.
void dtopt_parse(const char *text, size_t size) {
  auto tables = std::make_unique<DtoptTables>();
  std::string line;
  for (size_t at = 0; at < size;) {
    const void *nl = std::memchr(text + at, '\n', size - at);
    // The last line may lack its newline; it then runs to the end of the text, and the next
    // position lies past size and ends the loop.
    size_t end = nl ? size_t(static_cast<const char *>(nl) - text) : size;
    line.assign(text + at, end - at);
    at = end + 1;
    line.resize(std::strlen(line.c_str()));  // a zero byte ends the line
    if (line.empty() || line[0] == '#') continue;
    char kind = line[0];
    size_t len = line.size();
    if (kind == 'l') {
      int n = len > 3 ? digits(line.c_str() + 1, 3) : 0;
      // Only the first field is kept, and a later line with the same number replaces the earlier
      // one. "l007 00 00 Hello" sets text 7 to Hello.
      if (n >= 1 && n <= 50 && len > 11) tables->list[n] = tables->intern(split_fields(line.c_str() + 11)[0]);
      continue;
    }
    // strchr would also find the closing zero, but kind cannot be zero here: the line was cut at
    // its first zero byte and empty lines are gone.
    if (!std::strchr(kKinds, kind)) continue;
    dtopt_entry e{};
    // A blank in column 1 marks an entry without texts; its three pointers stay null, so users of
    // an entry must expect that.
    if (len > 1 && line[1] != ' ' && len > 11) {
      std::vector<std::string> fields = split_fields(line.c_str() + 11);
      e.name = tables->intern(fields[0]);
      e.text2 = tables->intern(fields[2]);
      e.text3 = tables->intern(fields[3]);
      // The escape decoder writes at most as many bytes as it reads.
      std::vector<char> decoded(fields[1].size() + 8, 0);
      al_unescape0(decoded.data(), fields[1].c_str());
      e.character = decoded[0];
    }
    // Each number is read only if the line reaches its last column, else it stays 0. Three digits
    // give at most 999 and two at most 99, which fit the narrow types.
    if (len > 3) e.number = int16_t(digits(line.c_str() + 1, 3));
    if (len > 6) e.n1 = int8_t(digits(line.c_str() + 5, 2));
    if (len > 9) e.n2 = int8_t(digits(line.c_str() + 8, 2));
    tables->kinds[uint8_t(kind)].push_back(e);
  }
  // The swap comes last, so the old tables serve until the new ones are complete.
  dtopt = std::move(tables);
}

// When the file cannot be opened the tables already loaded stay in use.
bool dtopt_load(const char *path) {
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  std::string text;
  char buf[8192];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  dtopt_parse(text.data(), text.size());
  return true;
}

int dtopt_count(char kind) {
  return dtopt && uint8_t(kind) < 128 ? int(dtopt->kinds[uint8_t(kind)].size()) : 0;
}

// An index that passes the count also proves that tables exist, since the count is 0 without them.
const dtopt_entry *dtopt_get(char kind, int i) {
  if (i < 0 || i >= dtopt_count(kind)) return nullptr;
  return &dtopt->kinds[uint8_t(kind)][size_t(i)];
}

const char *dtopt_text(int n) { return dtopt && n >= 1 && n <= 50 ? dtopt->list[n] : nullptr; }

void init_predefined_vars() {
  std::string path = dtopt_path(al_user_language());
  if (!dtopt_load(path.c_str())) vsh_error("cannot open the option file '%s'", path.c_str());
}

// ---- making and filling -------------------------------------------------------------------

void init_extern_ptr(object_in_process *) {
  // Works on the current process and its registers; the main object passed in is not used.
  proc_header *p = cur_proc;
  if (!p || !vm_regs.proc_externs) return;
  for (const Predefined &v : kVariables) {
    vm_symbol *s = external(vm_regs.proc_externs, v.name);
    bool made = false;
    if (!s) {
      s = new_symbol(p);
      if (!s) continue;
      // The name has to be set before the insertion, because the table finds symbols by it.
      s->name = v.name;
      al_hash_insert(vm_regs.proc_externs, s);
      made = true;
    } else if (s->flags & SYM_ARRAY) {
      continue;  // the object's own array of that name stays as declared
    }
    // The table's kind wins over the object's declaration: a variable pid declared as a double
    // becomes a long here.
    s->flags = (s->flags & ~(KIND | SYM_BASED | SYM_COMMON | SYM_FIXED | SYM_TSS_STRING | SYM_POINTER)) |
               v.flags | SYM_EXTERN;
    if (v.flags & SYM_STRING) {
      s->sym_size = v.size;
      s->ndims = 1;
      // A BASED text, and one made here, gets its storage now; the object's plain ones get theirs
      // with the object's other symbols.
      if (made || (v.flags & SYM_BASED)) give_text_storage(p, s, v.size);
    } else {
      // A number lives inside its own symbol. Such a symbol cannot simply be copied, since the
      // copy's contents would still point at the first one's value.
      s->contents = &s->value;
      s->value.dval = 0;
    }
  }
}

void init_extern_values() {
  proc_header *p = cur_proc;
  if (!p) return;
  char one[2] = {al_user_language(), 0};
  set_long("parent", p->ppid);
  set_text("language$", one);
  one[0] = al_user_type();
  set_text("user.type$", one);
  set_text("term$", al_terminal_name());
  set_long("user.timer", setting_long("timer"));
  set_long("shell.type", setting_long("shell_type"));
  set_text("shell.cmd$", setting_text("shell_cmd", ""));
  set_text("curr.pacc$", al_package_comb());
  set_text("zoomfield$", p->zoom_field);
  set_text("zoomreturn$", p->ret_zoom_field);
  set_long("pid", p->pid);
  set_double("maxdouble", 9.999999999999e75);
  // These spool values are set without looking at what is there, so running this after
  // inherit_child_state on the same process would overwrite the inherited ones.
  set_long("spool.pr.copies", 1);
  set_long("spool.fontnumber", 1);
  set_long("spool.preview", 0);
  set_long("g.use.window.defaults", setting_long("use_window_defaults"));
  set_text("g.text.auth$", setting_text("text_auth", ""));
  set_text("g.def.textg$", setting_text("def_textg", ""));
  set_text("g.def.textf$", setting_text("def_textf", ""));
  set_long("g.stp.old.options", setting_long("stp_old_options"));
  set_long("g.stp.session.code", setting_long("stp_session_code"));
  set_long("user.print_delay", setting_long("print_delay"));
  set_long("user.bidi", setting_long("bidi"));
  set_long("user.all_dev", setting_long("all_dev"));
  set_text("user.locale$", setting_text("locale", "ISO-8859-1"));
  set_long("user.toolbar1", setting_long("toolbar1"));
  set_long("user.toolbar2", setting_long("toolbar2"));
  // Those the running object declares.
  set_text("logname$", al_current_user());
  // This name, like logname$, max.main.windows and date$, has no row in the table, so it is filled
  // only if the process already has such an external.
  char main_table[32];
  std::snprintf(main_table, sizeof main_table, "t%s", p->session_copy);
  set_text("main.table$", main_table);
  set_long("max.main.windows", setting_long("max_main_windows"));
  time_t now = std::time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  char date[16];
  // Day, month, year. tm_mon counts from 0 and tm_year from 1900, so 5 March 2024 has 2 and 124
  // there and gives 050324.
  std::snprintf(date, sizeof date, "%02d%02d%02d", t.tm_mday, t.tm_mon + 1, t.tm_year % 100);
  set_text("date$", date);
}

void inherit_child_state(proc_header *parent, proc_header *child) {
  AlHashTable *from = proc_regs(parent).proc_externs, *to = proc_regs(child).proc_externs;
  if (!from || !to) return;
  for (const Predefined &v : kVariables) {
    if (!(v.options & INHERITED)) continue;
    vm_symbol *a = external(from, v.name), *b = external(to, v.name);
    // A variable missing or without storage on either side is passed over, and the child keeps
    // what it has.
    if (!a || !b || !a->contents || !b->contents) continue;
    if ((a->flags & (KIND | SYM_ARRAY)) != (b->flags & (KIND | SYM_ARRAY))) {
      vm_fatal("inherit: variable '%s' of different types (%s, %s)", v.name, symbol_type_name(a->flags),
               symbol_type_name(b->flags));
      continue;
    }
    if (b->flags & SYM_LONG)
      put_lval(b, get_lval(a));
    else if (b->flags & SYM_DOUBLE)
      put_dval(b, get_dval(a));
    else {
      int32_t n = sym_data_size(a), m = sym_data_size(b);
      // The smaller of the two sizes bounds the copy, so neither storage is overrun; a longer
      // child text keeps its tail.
      std::memcpy(b->contents, a->contents, size_t(n < m ? n : m));
    }
  }
}

// ---- COMMON variables ---------------------------------------------------------------------

bool check_common_types(proc_header *p, vm_symbol *s) {
  // The result tells whether the symbol was dealt with here. It is false for externals, unnamed
  // symbols and failed allocations, and true for a shared one and also after a kind mismatch,
  // which leaves the symbol's storage as it was.
  if (!p || (s->flags & SYM_EXTERN) || !s->name || !*s->name)
    return false;  // externals: one per process already
  bi_process_data *d = bi_data_of(p);
  if (!d) return false;
  constexpr uint32_t shape = KIND | SYM_ARRAY;
  for (bi_common_record *r = d->commons; r; r = r->next) {
    vm_symbol *c = r->symbol;
    if (std::strcmp(c->name, s->name) != 0) continue;
    if ((c->flags & shape) != (s->flags & shape)) {
      std::string found = symbol_type_name(s->flags), expected = symbol_type_name(c->flags);
      if (s->flags & SYM_ARRAY) found += " array";
      if (c->flags & SYM_ARRAY) expected += " array";
      vm_fatal("Common %s different types:\n(%s expected: %s)\n", s->name, found.c_str(), expected.c_str());
      return true;
    }
    // The one storage, with the first declaration's size and dimensions: a later declaration
    // never reaches past it.
    s->contents = c->contents == &c->value ? &c->value : c->contents;
    // The bound must go with the storage. If the first declaration has 20 characters and a later
    // one 50, the later one works with 20.
    s->after = c->after;
    if (s->flags & (SYM_ARRAY | SYM_STRING)) {
      s->sym_size = c->sym_size;
      s->ndims = c->ndims;
      if (s->flags & SYM_ARRAY) s->value.dims_end = c->value.dims_end;
    }
    return true;
  }
  // The first declaration: the record keeps a copy of the symbol with storage of its own.
  auto *r =
      static_cast<bi_common_record *>(al_alloc(sizeof(bi_common_record), AL_BY_ID | AL_ZERO, p->mem_group));
  vm_symbol *c = new_symbol(p);
  if (!r || !c) return false;
  *c = *s;
  // The plain copy also took over the hash link of s, but the record's symbol belongs to no table.
  c->hash_next = nullptr;
  // A name of its own frees the record from the lifetime of the declaring symbol's name.
  c->name = al_strdup_in(p->mem_group, s->name, AL_BY_ID);
  if (s->flags & (SYM_ARRAY | SYM_STRING)) {
    int32_t bytes = (s->flags & SYM_ARRAY) ? sym_data_size(s) : s->sym_size + 1;
    if (s->flags & SYM_ARRAY) {
      if (!(s->flags & SYM_STRING))
        bytes = s->sym_size * ((s->flags & SYM_DOUBLE) ? 8 : 4);
      else
        bytes = int32_t(sym_dims(s)[0].stride) * int32_t(sym_dims(s)[0].extent);
    }
    if (bytes < 1) bytes = 1;
    auto *data = static_cast<char *>(al_alloc(bytes, AL_BY_ID | AL_ZERO, p->mem_group));
    if (!data) return false;
    // Texts start as blanks. A plain string of size 8 has 9 bytes, 8 blanks and the closing zero;
    // a string array is blank throughout.
    if (s->flags & SYM_STRING) std::memset(data, ' ', size_t((s->flags & SYM_ARRAY) ? bytes : bytes - 1));
    c->contents = data;
    c->after = data + bytes;
  } else {
    c->contents = &c->value;
    c->value.dval = 0;
  }
  // The record is linked in only now, after every allocation has succeeded, so the list never
  // holds one without storage.
  r->symbol = c;
  r->next = d->commons;
  d->commons = r;
  // The first declarer moves to the record's storage as well, so that it and the later ones see
  // one value.
  s->contents = c->contents == &c->value ? &c->value : c->contents;
  s->after = c->after;
  return true;
}

void bi_predefined_install() {}
