// The dictionary dump: every loaded table (keys, references both ways, columns with domains and
// defaults) and every loaded package domain list.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dbc/dd.h"
#include "dbc/dd_value.h"

// Writes the loaded dictionary as readable text, the tables first and then the domains of each
// package. dd_dump walks the two lists of loaded objects and joins what dd_dump_table and
// dd_dump_package return. Both build their part in a string of their own through add(), which
// formats and appends one piece at a time.
std::vector<const dd_table *> dd_loaded_tables();
const std::vector<dd_package_domains *> &dd_loaded_packages();

namespace {

// The attribute lets the compiler check the arguments against the format, which is the second
// parameter.
void add(std::string &out, const char *format, ...) __attribute__((format(printf, 2, 3)));
void add(std::string &out, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  char buf[1024];
  int n = std::vsnprintf(buf, sizeof buf, format, ap);
  va_end(ap);
  // vsnprintf reports the full length even when it had to cut, so the count is limited to the 1023
  // bytes present in the buffer. A failed call appends nothing.
  if (n > 0) out.append(buf, size_t(std::min<int>(n, int(sizeof buf) - 1)));
}

// Modes, flags and types are printed in octal throughout the dump.
void ref_line(std::string &out, const dd_reference *r) {
  add(out, "ref from (%s) to (%s) err (%s) flag %o\n", r->from, r->to, r->err, r->mode);
}

}  // namespace

std::string dd_dump_table(const dd_table *t) {
  std::string out;
  add(out, "file (%s) real_len %d int_len %d\n", t->name, t->real_len, t->int_len);
  add(out, "print key description:\n");
  for (int k = 0; k < t->nkeys; k++) {
    const dd_key &key = t->keys[k];
    add(out, "\tnr (%d) active (%d) dupl (%d)\n", key.number, key.active, key.duplicates);
    // The part list has no count; a null pointer ends it.
    for (int i = 0; key.parts[i]; i++) add(out, "\t\tpart [%d] (%s)\n", i, key.parts[i]->name);
  }
  add(out, "end of key description\n");
  add(out, "print all from referencies of (%s)\n", t->name);
  for (int i = 0; i < t->nrefs_from; i++) ref_line(out, &t->refs_from[i]);
  add(out, "end of from referencies\n");
  add(out, "print all to referencies of (%s)\n", t->name);
  for (int i = 0; i < t->nrefs_to; i++) {
    // Where no reference record is found for a referrer, its name and mode are all there is to
    // print.
    if (const dd_reference *r = dd_referrer_link(t, i)) ref_line(out, r);
    else add(out, "ref to_prim f_name (%s) flag %o\n", t->refs_to[i].name, t->refs_to[i].mode);
  }
  add(out, "end of to referencies\n");
  add(out, "print all columns of (%s)\n", t->name);
  for (int i = 0; i < t->ncolumns; i++) {
    const dd_column &c = t->columns[i];
    add(out, "\tname (%s) offset %d type %o size %d dept %d flags %o\n", c.name, c.offset, c.type, c.size, c.depth,
        c.flags);
    if (c.type == DD_COMBINED) {
      add(out, "\tCombined\n");
      add(out, "\tchildren: \n");
      for (int k = 0; c.u.children && c.u.children[k]; k++) add(out, "\t\t[%d] (%s)\n", k, c.u.children[k]->name);
      // A combined column keeps its children in u, so the code below must not read u as a domain.
      continue;
    }
    // Sixteen bytes is the size domain_full_name writes to; the text stays empty for a column
    // without a domain.
    char full[16] = "";
    if (c.u.domain) domain_full_name(full, c.u.domain);
    add(out, "\tdomain: (%s) type %o\n", full, c.u.domain ? c.u.domain->type : 0);
    char def[1100];
    _defa_domain(t, &c, def, sizeof def);
    // Defaults may be padded with blanks. They are trimmed so that an empty or blank default is
    // reported as all space.
    size_t n = std::strlen(def);
    while (n && def[n - 1] == ' ') def[--n] = 0;
    if (n) add(out, "\tdefault: (%s)\n", def);
    else add(out, "\tdefault: all space\n");
  }
  return out;
}

std::string dd_dump_package(const dd_package_domains *p) {
  std::string out;
  add(out, "\tdomain list: (%s)\n", p->code);
  for (int i = 0; i < p->count; i++) {
    const dd_domain &d = p->domains[i];
    add(out, "\t\tname (%s) type %o\n", d.name, d.type);
    const char *texts[5];
    // Yields a valid pointer for each of the five texts, empty where none was given, so they can
    // be tested below without a null check.
    get_domain_texts(&d, &texts[0], &texts[1], &texts[2], &texts[3], &texts[4]);
    // word is looked at as a conversion letter only for the string types; for enumerations it
    // holds the value lists.
    if ((d.type == DD_STRING || d.type == DD_MBSTRING) && d.word.convert) add(out, "\t\tconvert %c\n", d.word.convert);
    if (d.adjust) add(out, "\t\tadjust %c\n", d.adjust);
    if (*texts[0]) add(out, "\t\tlechar (%s)\n", texts[0]);
    if (*texts[1]) add(out, "\t\tilchar (%s)\n", texts[1]);
    if (d.range_text && *d.range_text) add(out, "\t\trange (%s)\n", d.range_text);
    if (*texts[2]) add(out, "\t\toformat (%s)\n", texts[2]);
    if (*texts[3]) add(out, "\t\tiformat (%s)\n", texts[3]);
    if (*texts[4]) add(out, "\t\tdom_err (%s)\n", texts[4]);
    if (d.digv) add(out, "\t\tdigv %d\n", d.digv);
    if (d.diga) add(out, "\t\tdiga %d\n", d.diga);
    if (d.clen) add(out, "\t\tclen %d\n", d.clen);
    if (d.type == DD_ENUM || d.type == DD_SET)
      for (const dd_enum *e = d.word.enums; e; e = e->next) {
        add(out, "\t\tenums language (%c)\n", e->language);
        add(out, "\t\tcount (%d)\n", e->count);
        // Values are printed signed here, so bit 32 of a set appears as -2147483648.
        for (int k = 0; k < e->count; k++)
          add(out, "\t\t\tenum (%s) (%s) (%ld)\n", e->entries[k].keyword, e->entries[k].descr,
              long(e->entries[k].value));
      }
  }
  return out;
}

std::string dd_dump() {
  std::string out = "DD description\n";
  out += "TABLES local description\n";
  for (const dd_table *t : dd_loaded_tables()) out += dd_dump_table(t);
  out += "DOMAIN local description\n";
  for (const dd_package_domains *p : dd_loaded_packages()) out += dd_dump_package(p);
  return out;
}
