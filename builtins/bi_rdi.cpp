// The data-dictionary built-ins: they only read the local dictionary (dbc/dd.h) and the user's
// settings, write their answers into the output arguments and return a status.
#include "builtins/bi_rdi.h"

#include <strings.h>

#include <algorithm>
#include <type_traits>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_datalang.h"
#include "base/al_user.h"
#include "builtins/bi_dates.h"
#include "builtins/bi_db.h"
#include "builtins/bi_label_db.h"
#include "builtins/bi_math.h"
#include "builtins/bi_xml_answers.h"
#include "dbc/dd.h"
#include "dbc/dd_value.h"
#include "dbc/vdb_tabledef.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_seams.h"
#include "xml/xml.h"

namespace {

// This bounds both the route array on the stack in rdi_ref_route and the limit a caller may ask
// for there; the two must stay equal.
constexpr int kMaxRoute = 20;

// The buffer has one byte more than size for the terminating zero. Returning buf.data() builds the
// string up to the first zero byte, so the result never carries the unused rest of the buffer.
std::string arg_name(int i, int size) {
  std::vector<char> buf(size_t(size) + 1);
  _get_sval(bi_arg(i), buf.data(), size + 1, 0x3);
  return buf.data();
}

// These three lookups can give a null pointer for an unknown name, and their callers test for it.
// The width of 17 leaves room for an 8-character table name, the dot and 8 more characters.
dd_table *table_arg(int i) { return get_dd_table(arg_name(i, 8).c_str()); }
dd_column *column_arg(int i) { return get_dd_column(arg_name(i, 17).c_str()); }
const dd_domain *domain_arg(int i) { return find_domain_load(arg_name(i, 14).c_str()); }

// The dictionary's name fields have a fixed size, so the length is taken with strnlen and no byte
// past n is read, even when no zero ends the text. Trailing blanks go; a field of blanks gives "".
std::string trimmed(const char *t, size_t n) {
  std::string s(t, strnlen(t, n));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The column part of a column's name (its table's name and the dot taken off).
std::string column_part(const dd_column *c) {
  std::string n = trimmed(c->name, sizeof c->name);
  size_t dot = n.find('.');
  // A name without a dot is returned whole.
  return dot == std::string::npos ? n : n.substr(dot + 1);
}

std::string full_name(const dd_column *c) { return trimmed(c->name, sizeof c->name); }

// The result is a 0-based part number, while data_lang counts from 1. With a depth of 3, data_lang
// 2 gives part 1; data_lang 0, data_lang 4 or no current process falls back to part 0, so the
// result stays inside the column.
int current_language_part(const dd_column *c) {
  return cur_proc && cur_proc->data_lang > 0 && cur_proc->data_lang <= c->depth ? cur_proc->data_lang - 1 : 0;
}

// The seven values of a column, written from the last of seven arguments (first = argument
// number of the domain name) backwards.
void describe_column(const dd_table *t, const dd_column *c, int first, int argc) {
  char text[600] = "";
  // The table may be null, since rdi_column passes on whatever dd_table_of_name finds; the default
  // text then stays empty.
  if (t) _defa_domain(t, c, text, sizeof text);
  // Only these four flags are passed on; other bits of the column's flags are masked out.
  int32_t flags = c->flags & (DDC_REFERS | DDC_REF_CHILD | DDC_NOT_IN_DB | DDC_MULTILANG);
  bool ml = (c->flags & DDC_MULTILANG) && c->depth > 0;
  int32_t position = c->offset + 1, a = c->depth, b = c->size;
  // A multilingual column holds one equal part per language, and the answer describes a single
  // part with depth 1. For offset 10, depth 3 and size 93 a part is 31 bytes; in a multilingual
  // environment, part 2 gives position 11 + 2 * 31 = 73, and the size reported is 30. The depth
  // test also keeps the division from dividing by zero.
  if (ml) {
    int32_t part = c->size / c->depth;
    if (vm_text.ml_environment()) position += current_language_part(c) * part;
    a = 1;
    b = part - 1;
  }
  std::string domain;
  // For a combined column the same member u is read as its list of children, so the type must be
  // tested before u.domain is looked at.
  if (c->type != DD_COMBINED && c->u.domain) {
    char name[40];
    domain = trimmed(domain_full_name(name, c->u.domain), sizeof name);
  }
  // Both callers require first + 6 arguments, which is exactly what k = 6 needs. A new caller with
  // fewer arguments just loses the values beyond argc.
  auto put = [&](int k, auto value) {
    if (first + k > argc) return;
    if constexpr (std::is_same_v<decltype(value), const char *>)
      put_sval(bi_arg(first + k), value, -1);
    else
      put_lval(bi_arg(first + k), value);
  };
  // The cast is needed: a bare char array would arrive in the lambda as char *, fail the const
  // char * test and be taken for a number.
  put(6, static_cast<const char *>(text));
  put(5, flags);
  put(4, int32_t(c->type));
  put(3, a);
  put(2, b);
  put(1, position);
  put(0, domain.c_str());
}

// A string array argument: element texts written blank-padded, at most its element count.
struct StringArrayOut {
  vm_symbol *s = nullptr;
  char *data = nullptr;
  // length is the width of an element's text, stride the distance from one element to the next,
  // and skip the bytes in front of the text inside an element.
  int32_t count = 0, length = 0, stride = 0, skip = 0;
  // This must succeed before put is used. On false the callers return at once without setting a
  // result of their own.
  bool fetch(vm_symbol *sym) {
    s = sym;
    void *contents = nullptr;
    int32_t sizes[1] = {0};
    if (check_array_dims(sym, 1, &contents, SYM_STRING, sizes) < 0) return false;
    data = static_cast<char *>(contents);
    // An array without storage counts as having no elements, so put then writes nothing.
    count = data ? sizes[0] : 0;
    length = sym_string_size(sym);
    bool ml = mlsym_is_ml(sym);
    // In a multilingual array the elements lie sym_size bytes apart and each text starts after a
    // header; in a plain one the texts follow each other directly.
    stride = ml ? sym->sym_size : length;
    skip = ml ? MLSYM_HEADER : 0;
    return true;
  }
  // An index past the end is ignored, so callers may go on counting after the array is full; a
  // negative index is not checked for. Longer text is cut at length, shorter text keeps the
  // blanks: "ab" in an element of 5 becomes "ab" and three blanks, with no terminating zero.
  void put(int32_t i, const std::string &text) {
    if (i >= count || length <= 0) return;
    char *e = data + size_t(i) * size_t(stride) + size_t(skip);
    std::memset(e, ' ', size_t(length));
    std::memcpy(e, text.data(), std::min(text.size(), size_t(length)));
    // The text was overwritten directly in storage, so the symbol has to be told; the place is
    // given as a byte offset, not as an element number.
    if (skip) mlsym_invalidate(s, i * stride);
  }
};

// The status travels as the built-in's 4GL result, while the C++ return value is BI_DONE for
// success and failure alike. This lets a handler end with a single return statement.
int result(int32_t v) {
  result_lval(v);
  return BI_DONE;
}

// ---- tables and columns --------------------------------------------------------------------

int rdi_table(int argc) {
  if (bi_too_few(argc, 5, -1)) return BI_DONE;
  const dd_table *t = table_arg(1);
  if (!t) return result(-1);
  put_lval(bi_arg(2), t->nkeys);
  put_lval(bi_arg(3), t->ncolumns);
  put_lval(bi_arg(4), t->int_len);
  put_lval(bi_arg(5), t->real_len);
  return result(0);
}

int rdi_index(int argc) {
  if (bi_too_few(argc, 5, -1)) return BI_DONE;
  const dd_table *t = table_arg(1);
  dd_key *key = t ? get_dd_key(t, get_lval(bi_arg(2))) : nullptr;
  if (!key) return result(-1);
  void *contents = nullptr;
  int32_t sizes[1] = {0};
  if (check_array_dims(bi_arg(3), 1, &contents, SYM_LONG, sizes) < 0) return BI_DONE;
  int32_t n = 0;
  // The number left in n becomes the result, so success here is a count and not 0 as in rdi_table.
  db_key_description(key, static_cast<int32_t *>(contents), sizes[0], &n);
  put_lval(bi_arg(4), key->duplicates);
  put_lval(bi_arg(5), key->active);
  return result(n);
}

int rdi_column(int argc) {
  if (bi_too_few(argc, 8, -1)) return BI_DONE;
  // The name is kept because it serves two lookups, one for the column and one for its table.
  std::string name = arg_name(1, 17);
  const dd_column *c = get_dd_column(name.c_str());
  if (!c) return result(-1);
  describe_column(dd_table_of_name(name.c_str()), c, 2, argc);
  return result(0);
}

int rdi_table_column(int argc) {
  if (bi_too_few(argc, 10, -1)) return BI_DONE;
  const dd_table *t = table_arg(1);
  int32_t n = get_lval(bi_arg(2));
  // Programs number columns from 1; the range check must come before the access to columns[n - 1].
  if (!t || n < 1 || n > t->ncolumns) return result(-1);
  const dd_column *c = &t->columns[n - 1];
  put_sval(bi_arg(3), column_part(c).c_str(), -1);
  describe_column(t, c, 4, argc);
  return result(0);
}

int rdi_column_combined(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  const dd_column *c = column_arg(1);
  if (!c || c->type != DD_COMBINED) return result(-1);
  StringArrayOut out;
  if (!out.fetch(bi_arg(2))) return BI_DONE;
  int32_t n = 0;
  // The child list ends with a null pointer. n counts all children even when the array is too
  // short, so a result above the array's size tells the caller that names were left out.
  for (dd_column **k = c->u.children; k && *k; k++) out.put(n++, column_part(*k));
  return result(n);
}

int rdi_reference(int argc) {
  if (bi_too_few(argc, 4, -1)) return BI_DONE;
  std::string name = arg_name(1, 17);
  const dd_table *t = dd_table_of_name(name.c_str());
  if (!t) {
    vm_tracef("No table found for '%s'\n", name.c_str());
    return result(-1);
  }
  const dd_column *c = get_dd_column(name.c_str());
  const dd_reference *r = nullptr;
  // The search runs only for a column flagged as referring, and compares pointers, not names. It
  // does not stop at a hit, so the last matching entry would win.
  for (int i = 0; c && (c->flags & DDC_REFERS) && i < t->nrefs_from; i++)
    if (t->refs_from[i].column == c) r = &t->refs_from[i];
  if (!r) {
    vm_tracef("No ref_node found for '%s'\n", name.c_str());
    return result(-1);
  }
  std::string to = trimmed(r->to, sizeof r->to);
  char table[9];
  put_sval(bi_arg(2), dd_table_name(table, to.c_str()), -1);
  // The mode packs several values: the two lowest bits go to argument 3 and bit 8 to argument 5. A
  // mode of 0x102 gives 2 and 1. Arguments 5 to 7 are optional, each written only when present.
  put_lval(bi_arg(3), r->mode & 3);
  put_sval(bi_arg(4), to.c_str(), -1);
  if (argc >= 5) put_lval(bi_arg(5), (r->mode >> 8) & 1);
  if (argc >= 6) put_lval(bi_arg(6), dd_ref_update_mode(r->mode));
  if (argc >= 7) put_lval(bi_arg(7), dd_ref_delete_mode(r->mode));
  return result(0);
}

int rdi_ref_route(int argc) {
  if (bi_too_few(argc, 4, -2)) return BI_DONE;
  const dd_table *from = table_arg(1), *to = table_arg(2);
  // The route is searched towards the primary column of the target table, so a target without one
  // is refused like an unknown table.
  if (!from || !to || !to->primary) return result(-2);
  std::vector<dd_column *> pass;
  std::string list = arg_name(3, 1024);
  // The list of columns to pass is split at commas and blanks around a name are dropped. Empty
  // entries are skipped, so "a, ,b" gives two columns, but one unknown name makes the whole call
  // fail with -2.
  for (size_t s = 0; s < list.size();) {
    size_t comma = list.find(',', s);
    std::string one = list.substr(s, comma == std::string::npos ? std::string::npos : comma - s);
    while (!one.empty() && one.front() == ' ') one.erase(0, 1);
    while (!one.empty() && one.back() == ' ') one.pop_back();
    if (!one.empty()) {
      dd_column *c = get_dd_column(one.c_str());
      if (!c) return result(-2);
      pass.push_back(c);
    }
    if (comma == std::string::npos) break;
    s = comma + 1;
  }
  // The list is handed over without a count; the null pointer marks its end.
  pass.push_back(nullptr);
  // Without a fifth argument the limit is 3. It is held between 1 and kMaxRoute, and the search
  // gets one less: 25 becomes 20 and is passed as 19, the default as 2.
  int32_t most = bi_opt_lval(argc, 5, 3);
  if (most > kMaxRoute) most = kMaxRoute;
  if (most < 1) most = 1;
  dd_reference *route[kMaxRoute];
  int n = find_reference_route(from, to->primary, pass.data(), route, kMaxRoute, 1, most - 1);
  std::string text;  // from the first table's column on
  // The search result is read from its last entry to its first, with a comma before all but the
  // first name written. For n = 0 or a negative n the loop does not run and the text stays empty.
  for (int i = n - 1; i >= 0; i--) text += (i < n - 1 ? "," : "") + full_name(route[i]->column);
  put_sval(bi_arg(4), text.c_str(), -1);
  // A negative count from the search is reported as 0, which keeps -2 for bad arguments.
  return result(n < 0 ? 0 : n);
}

int rdi_table_sequence(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  const dd_table *t = table_arg(1);
  if (!t) return result(-1);
  StringArrayOut out;
  if (!out.fetch(bi_arg(2))) return BI_DONE;
  int32_t n = 0;
  // Unlike rdi_column_combined, the result is capped at the array's size, so a full array does not
  // show whether more columns exist.
  for (dd_column **c = t->sequence; c && *c; c++) {
    if (n < out.count) out.put(n, column_part(*c));
    n++;
  }
  return result(n < out.count ? n : out.count);
}

// ---- domains -----------------------------------------------------------------------------------

int rdi_domain(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  const dd_domain *d = domain_arg(1);
  if (!d) return result(-1);
  const char *lechar = "", *ilchar = "", *oformat = "", *iformat = "", *err = "";
  get_domain_texts(d, &lechar, &ilchar, &oformat, &iformat, &err);
  // A byte domain with adjust 1 is presented as a boolean: the result is type 16, and argument 5
  // gets 0 because adjust only served as the marker.
  bool boolean = d->type == DD_BYTE && d->adjust == 1;
  int32_t range = 0;
  // The range procedure is turned into an id only when the caller has an argument to receive it.
  if (argc >= 7 && d->range) range = int32_t(proc_ptr_to_id(4, d->range));
  // The order here is that of arguments 2 to 4 and differs from the order in which
  // get_domain_texts fills the pointers.
  const char *texts[] = {oformat, lechar, ilchar};
  for (int i = 0; i < 3 && 2 + i <= argc; i++) put_sval(bi_arg(2 + i), texts[i] ? texts[i] : "", -1);
  if (argc >= 5) put_lval(bi_arg(5), boolean ? 0 : d->adjust);
  if (argc >= 6) put_sval(bi_arg(6), err ? err : "", -1);
  if (argc >= 7) put_lval(bi_arg(7), range);
  if (argc >= 8) put_lval(bi_arg(8), d->clen);
  if (argc >= 9) put_sval(bi_arg(9), iformat ? iformat : "", -1);
  return result(boolean ? 16 : d->type);
}

int rdi_domain_long(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  const dd_domain *d = domain_arg(1);
  if (!d) return result(-1);
  // The integer and time types answer from digv and dates from clen; other types leave argument 2
  // untouched and give -1.
  switch (d->type) {
    case DD_BYTE: case DD_SHORT: case DD_LONG: case DD_UTC: case DD_TIME: put_lval(bi_arg(2), d->digv); break;
    case DD_DATE: put_lval(bi_arg(2), d->clen); break;
    default: return result(-1);
  }
  return result(0);
}

int rdi_domain_double(int argc) {
  if (bi_too_few(argc, 5, -1)) return BI_DONE;
  const dd_domain *d = domain_arg(1);
  if (!d || (d->type != DD_FLOAT && d->type != DD_DOUBLE)) return result(-1);
  put_lval(bi_arg(2), d->digv);
  put_lval(bi_arg(3), d->diga);
  put_lval(bi_arg(4), d->number);
  put_lval(bi_arg(5), d->clen);
  return result(0);
}

int rdi_domain_string(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  const dd_domain *d = domain_arg(1);
  if (!d || (d->type != DD_STRING && d->type != DD_MBSTRING)) return result(-1);
  put_lval(bi_arg(2), d->plen);
  put_lval(bi_arg(3), d->clen);
  return result(0);
}

int rdi_domain_raw(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  const dd_domain *d = domain_arg(1);
  if (!d || d->type != DD_RAW) return result(-1);
  put_lval(bi_arg(2), d->clen);
  return result(0);
}

int rdi_domain_combined(int) {
  vm_message(3, "rdi_domain_combined() Not Yet Implemented.");
  return result(-1);
}

// Null is accepted and passed through, so callers can hand over a failed lookup directly.
// word.enums is read only for the two types that have an enumeration.
const dd_enum *enums_of(const dd_domain *d) {
  return d && (d->type == DD_ENUM || d->type == DD_SET) ? d->word.enums : nullptr;
}

int rdi_domain_enum(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  const dd_domain *d = domain_arg(1);
  const dd_enum *e = enums_of(d);
  if (!e) return result(-1);
  // Argument 2 changes its role with the argument count. Below six it is an output and receives
  // the number of entries; from six on it is an input, the 1-based number of the entry wanted.
  if (argc < 6) {
    put_lval(bi_arg(2), e->count);
    return result(0);
  }
  int32_t n = get_lval(bi_arg(2));
  std::string language = arg_name(3, 2);
  // An empty language means the user's own. The entry number is then checked against the count of
  // that language's list, not of the domain's default one.
  const dd_enum *l = get_enum_def(d, language.empty() ? al_user_language() : language[0]);
  if (!l || n < 1 || n > l->count) return result(-1);
  const dd_enum_entry &x = l->entries[n - 1];
  put_sval(bi_arg(4), x.descr ? x.descr : "", -1);
  put_sval(bi_arg(5), x.keyword ? x.keyword : "", -1);
  put_lval(bi_arg(6), x.value);
  return result(0);
}

int rdi_etoc(int argc) {
  if (bi_too_few(argc, 2, BI_EMPTY_TEXT)) return BI_DONE;
  const dd_enum *e = enums_of(domain_arg(1));
  int32_t value = get_lval(bi_arg(2));
  // An unknown domain or one without an enumeration leaves e null, the loop is skipped and the
  // answer is the empty text.
  for (int i = 0; e && i < e->count; i++)
    if (e->entries[i].value == value) {
      result_sval(e->entries[i].keyword ? e->entries[i].keyword : "", -1);
      return BI_DONE;
    }
  result_sval("", 0);
  return BI_DONE;
}

// The two failures differ: -1 for an unknown domain, -3 for a domain without an enumeration or a
// keyword not in it. The comparison is exact, including upper and lower case.
int rdi_ctoe(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  const dd_domain *d = domain_arg(1);
  if (!d) return result(-1);
  const dd_enum *e = enums_of(d);
  std::string name = arg_name(2, 64);
  for (int i = 0; e && i < e->count; i++)
    if (e->entries[i].keyword && name == e->entries[i].keyword) return result(e->entries[i].value);
  return result(-3);
}

// ---- settings and data languages ---------------------------------------------------------------

int rdi_permission(int) { return result(30); }

// The setting is a character; '0' to '9' give their digit and anything else gives 1.
int rdi_first_day_of_week(int) {
  char c = al_user_env().first_dow;
  return result(c >= '0' && c <= '9' ? c - '0' : 1);
}

int rdi_date_input_format(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  std::string format = arg_name(1, 256);
  char layout[8] = "";
  // On failure the layout is emptied, so nothing half-written reaches the argument or the result.
  if (!date_input_layout(format.c_str(), layout)) layout[0] = 0;
  if (argc >= 2) put_sval(bi_arg(2), layout, -1);
  result_sval(layout, -1);
  return BI_DONE;
}

int rdi_data_languages(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  if (al_data_lang_count() < 0) return result(-1);
  bool signs = argc >= 2 && get_lval(bi_arg(2)) != 0;
  XmlContext *c = builtins_xml_context();
  XmlNode *top = NewElement(nullptr, c, "datalangs");
  if (!top) return result(-1);
  const AlDataLang *entry = nullptr;
  char status = 0;
  // The iterator keeps its place in index and refills entry and status on each call; any return
  // other than 1 ends the loop.
  for (int index = 0; al_data_lang_next(&entry, &status, &index) == 1;) {
    // Languages with status '+' or '-' are listed only when the optional second argument is not 0.
    if (!signs && (status == '+' || status == '-')) continue;
    XmlNode *n = NewElement(top, c, "datalang");
    char st[2] = {status, 0};
    xmlSetAttribute(st, "status", n, c);
    NewData(n, c, entry->code);
  }
  // The tree is not freed here; the program receives it as a handle through argument 1.
  put_lval(bi_arg(1), xmlNodeHandle(top));
  return result(0);
}

// The directories of a package's version-release path, one per element of the string array,
// blank-padded: their count (more than the array holds when it is too short; those that fit are
// stored), or -1 when the package has no path or the second argument is no string array.
int rdi_vrc_path(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  std::string package = arg_name(1, 32);
  const char *path = package_vrc_text(package.c_str());
  vm_symbol *list = bi_arg(2);
  int32_t sizes[1] = {0};
  void *contents = nullptr;
  if (!path || check_array_dims(list, 1, &contents, SYM_STRING, sizes) != 0) return result(-1);
  int width = sym_string_size(list);
  auto *elements = static_cast<char *>(contents);
  int count = 0;
  // The path is split at colons. An empty part in the middle counts as a blank element, while a
  // colon at the very end adds none: "a::b:" gives 3.
  for (const char *at = path; *at;) {
    const char *end = std::strchr(at, ':');
    size_t n = end ? size_t(end - at) : std::strlen(at);
    if (count < sizes[0] && width > 0) {
      char *e = elements + static_cast<ptrdiff_t>(count) * width;
      std::memset(e, ' ', size_t(width));
      std::memcpy(e, at, n < size_t(width) ? n : size_t(width));
    }
    ++count;
    if (!end) break;
    at = end + 1;
  }
  // Elements beyond the last directory are blanked, so nothing from an earlier call remains in the
  // array.
  for (int i = count; i < sizes[0] && width > 0; i++)
    std::memset(elements + static_cast<ptrdiff_t>(i) * width, ' ', size_t(width));
  if (mlsym_is_ml(list)) mlsym_invalidate(list, 0);
  return result(count);
}

// The digits a number format allows before and after the decimal point; with a fourth argument
// the edit mask analysed. 0, or -1 when the format cannot be analysed.
int rdi_format_digits(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  std::string format = arg_name(1, 256);
  char mask[256];
  int digits = 0, decimals = 0;
  // Both analyses must succeed before any argument is written, so on -1 the caller's variables are
  // unchanged.
  if (al_edit_mask(format.c_str(), mask, sizeof mask) < 0 || al_edit_digits(format.c_str(), &digits, &decimals) < 0)
    return result(-1);
  put_lval(bi_arg(2), digits);
  put_lval(bi_arg(3), decimals);
  if (argc >= 4) put_sval(bi_arg(4), mask, -1);
  return result(0);
}

// The hosts of a table's audit servers in a company, comma-separated ("localhost" for a local
// one, "" when the table has none): 0, or -1 when its servers cannot be determined.
int rdi_audit_hosts(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  std::string table = arg_name(1, 8), hosts;
  if (get_audit_hosts(get_lval(bi_arg(2)), table.c_str(), &hosts) < 0) return result(-1);
  put_sval(bi_arg(3), hosts.c_str(), int(hosts.size()));
  return result(0);
}

int ml_get_data_language(int) {
  const AlDataLang *l = al_data_lang_count() >= 0 ? al_data_lang_current() : nullptr;
  result_sval(l ? l->code : "", -1);
  return BI_DONE;
}

int ml_set_data_language(int argc) {
  if (bi_too_few(argc, 1, 1)) return BI_DONE;
  if (al_data_lang_count() < 0) return result(1);
  std::string code = arg_name(1, 8);
  const AlDataLang *current = al_data_lang_current();
  // Choosing the language already in use succeeds at once and changes nothing; upper and lower
  // case count as the same.
  if (current && strcasecmp(current->code, code.c_str()) == 0) return result(0);
  int index = al_data_lang_by_name(code.c_str());
  // Besides unknown names, the entry AL_DATA_LANG_UND is refused although it has an index of its
  // own.
  if (index < 0 || index == AL_DATA_LANG_UND || index >= al_data_lang_count()) return result(1);
  al_data_lang_set_index(index);
  // The process stores the number counted from 1, leaving 0 free; current_language_part subtracts
  // the 1 again.
  if (cur_proc) cur_proc->data_lang = index + 1;
  return result(0);
}

}  // namespace

std::string domain_value_text(const dd_domain *d, int32_t value, char language) {
  // A null domain or a value without a description gives "", and language 0 is replaced by the
  // user's language before the lookup.
  char buf[1024] = "";
  if (!d || !get_enum_descr(d, value, buf, sizeof buf, language ? language : al_user_language())) return "";
  return buf;
}

void bi_rdi_install() {
  // Two names, rdi.domain.enum and rdi.domain.enum.value, lead to the same function, which tells
  // the uses apart by the number of arguments and not by the name called.
  static const bi_row rows[] = {
      {"rdi.table", rdi_table},
      {"rdi.index", rdi_index},
      {"rdi.column", rdi_column},
      {"rdi.table.column", rdi_table_column},
      {"rdi.column.combined", rdi_column_combined},
      {"rdi.reference", rdi_reference},
      {"rdi.ref.route", rdi_ref_route},
      {"rdi.table.sequence", rdi_table_sequence},
      {"rdi.domain", rdi_domain},
      {"rdi.domain.long", rdi_domain_long},
      {"rdi.domain.double", rdi_domain_double},
      {"rdi.domain.string", rdi_domain_string},
      {"rdi.domain.raw", rdi_domain_raw},
      {"rdi.domain.combined", rdi_domain_combined},
      {"rdi.domain.enum", rdi_domain_enum},
      {"rdi.domain.enum.value", rdi_domain_enum},
      {"rdi.etoc$", rdi_etoc},
      {"rdi.ctoe", rdi_ctoe},
      {"rdi.permission", rdi_permission},
      {"rdi.first.day.of.week", rdi_first_day_of_week},
      {"rdi.date.input.format$", rdi_date_input_format},
      {"rdi.format.digits", rdi_format_digits},
      {"rdi.vrc.path", rdi_vrc_path},
      {"rdi.audit.hosts", rdi_audit_hosts},
      {"rdi.data.languages", rdi_data_languages},
      {"_ml_get_data_language", ml_get_data_language},
      {"_ml_set_data_language", ml_set_data_language},
  };
  bi_install("builtins", rows);
}
