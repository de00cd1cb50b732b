// The dictionary writer: reads the description (see tools/README.md) and writes the texts of
// the dictionary objects and domain dumps in the line syntax of the dictionary reader.
#include "tools/ddasm.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "dbc/dd.h"
#include "tools/line_tokens.h"

namespace {

using line_tokens::Token;
using line_tokens::tokenize;

// Turns a line-based description into dictionary object texts. Translator::run tokenizes each line
// and line() files it under the domains and tables collected so far, the last table being the one
// that column and key statements extend. Rendering waits until every line is accepted, so a domain
// may be described after the table that uses it. The objects then go to disk through ddasm_write,
// or to the dictionary reader through dump_objects, which must point at living objects while
// dump_reader is installed.
struct Domain {
  std::string full;  // package code and name
  char letter = 0;
  std::map<std::string, std::string> opts;
  std::string langs;
  // descr is matched by position with the letters of the domain's langs.
  struct Enum {
    int value;
    std::string keyword;
    std::vector<std::string> descr;
  };
  std::vector<Enum> enums;
};

// A combined column fills `children` from its bare words, a plain one fills `flags`; names in
// `children` are already qualified with the table.
struct Column {
  std::string name;  // full name
  std::map<std::string, std::string> opts;
  std::set<std::string> flags;
  bool combined = false;
  std::vector<std::string> children;
};

struct Key {
  int number;
  std::vector<std::string> parts;
  bool dup = false, inactive = false;
  std::string primary;
};

struct Table {
  std::string name;
  std::string upd, del;
  std::vector<Column> columns;
  std::vector<Key> keys;
  std::vector<std::vector<std::string>> relations;
  std::vector<std::pair<std::string, std::string>> referrers;
  std::vector<std::string> rowrange, sequence;
  // Separate from the lists, so that a statement without names still produces its record.
  bool has_rowrange = false, has_sequence = false;
};

std::string attr(const char *keyword, const std::string &value) { return std::string(":") + keyword + " " + value + "\n"; }

// Each name but the last is padded to a slot of 17: a name of 10 characters gets 7 blanks. Names
// must not exceed 17 characters or the unsigned subtraction wraps; column_name enforces this.
std::string slots(const std::vector<std::string> &names) {
  std::string out;
  for (size_t i = 0; i < names.size(); i++) {
    out += names[i];
    if (i + 1 < names.size()) out.append(17 - names[i].size(), ' ');
  }
  return out;
}

// The tilde separates the fields of an enum line and the backslash is the escape itself, so both
// are prefixed: a~b becomes a\~b.
std::string escape_field(const std::string &s) {
  std::string out;
  for (char c : s) {
    if (c == '~' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::string domain_text(const Domain &d) {
  static const std::pair<const char *, const char *> kOpts[] = {
      {"clen", "CLEN"}, {"conv", "CONV"}, {"adjust", "ADJU"}, {"digv", "DIGV"}, {"diga", "DIGA"},
      {"value", "DIVA"}, {"err", "DMER"}, {"lech", "LECH"}, {"ilch", "ILCH"}, {"oformat", "OFMT"},
      {"iformat", "IFMT"}, {"plen", "PLEN"}, {"rang", "RANG"}, {"number", "RNUM"}};
  std::string out = "D\n" + attr("NAME", d.full) + attr("TYPE", std::string(1, d.letter) + d.langs);
  // The output follows the order of this array rather than the order in the description.
  for (auto &[opt, kw] : kOpts) {
    auto it = d.opts.find(opt);
    if (it != d.opts.end()) out += attr(kw, it->second);
  }
  if (!d.enums.empty()) {
    out += attr("BENU", std::to_string(d.enums.size()));
    for (const Domain::Enum &e : d.enums) {
      char num[8];
      // Three digits with leading zeros, 7 as 007, because the keyword follows without a
      // separator. line() limits the value to 0 to 999, which keeps that width fixed.
      std::snprintf(num, sizeof num, "%03d", e.value);
      out += std::string(":") + num + escape_field(e.keyword);
      // One field for each language letter: with langs "12" and the single description Yes the
      // line ends in ~Yes~. Descriptions beyond the languages are dropped.
      for (size_t k = 0; k < d.langs.size(); k++) out += "~" + escape_field(k < e.descr.size() ? e.descr[k] : "");
      out += "\n";
    }
  }
  return out;
}

class Translator {
 public:
  bool run(const std::string &text, bool new_dict, std::vector<DdasmObject> *out, std::string *error);

 private:
  bool line(std::vector<Token> &t);
  // Returns false so that a check can store its reason and fail in one statement; run() adds the
  // line number.
  bool err(const std::string &why) {
    why_ = why;
    return false;
  }
  std::string full(const std::string &name) const {
    // A dot at index 8 marks a name that already carries its 8-character table. Otherwise the
    // current table is put in front: in table abcde123, "user" becomes abcde123.user. A table must
    // exist, which column_name tests first.
    return name.size() > 8 && name[8] == '.' ? name : tables_.back().name + "." + name;
  }
  bool column_name(const std::string &name, std::string *out) {
    if (tables_.empty()) return err("a column outside a table");
    *out = full(name);
    // 17 is the width slots() pads to.
    if (out->size() > 17) return err("column name " + *out + " is longer than 17 characters");
    return true;
  }

  std::vector<Domain> domains_;
  std::vector<Table> tables_;
  std::string why_;
  Domain *current_domain_ = nullptr;
};

bool Translator::line(std::vector<Token> &t) {
  const std::string &verb = t[0].value;
  // Sorts the tokens after the fixed ones: key=value pairs go to opts, where a repeated key keeps
  // its last value, and bare words go to words if given, else to flags. With neither given they
  // are ignored.
  auto opt = [&](size_t from, std::map<std::string, std::string> *opts, std::set<std::string> *flags,
                 std::vector<std::string> *words) {
    for (size_t i = from; i < t.size(); i++) {
      if (t[i].has_key) (*opts)[t[i].key] = t[i].value;
      else if (flags && words == nullptr) flags->insert(t[i].value);
      else if (words) words->push_back(t[i].value);
    }
  };
  // Any statement other than domain or enum closes the enumeration, so a later enum is refused
  // until another domain is described.
  if (verb != "enum") current_domain_ = verb == "domain" ? current_domain_ : nullptr;
  if (verb == "domain") {
    if (t.size() < 3 || t[2].value.empty()) return err("domain needs a full name and a type letter");
    Domain d;
    d.full = t[1].value;
    // The lower limit leaves at least one character after the two that run() takes as the package
    // code.
    if (d.full.size() < 3 || d.full.size() > 14) return err("domain name " + d.full + " must have 3 to 14 characters");
    d.letter = t[2].value[0];
    opt(3, &d.opts, nullptr, nullptr);
    d.langs = d.opts.count("langs") ? d.opts["langs"] : std::string();
    // These two types get one language by default; other types may have none, and their enum lines
    // then carry no descriptions.
    if ((d.letter == 'e' || d.letter == 'p') && d.langs.empty()) d.langs = "1";
    domains_.push_back(d);
    // Taken again after each push_back, as growing the vector may move the domains and leave the
    // old pointer dangling.
    current_domain_ = &domains_.back();
    return true;
  }
  if (verb == "enum") {
    if (!current_domain_) return err("enum outside an enumeration domain");
    if (t.size() < 3) return err("enum needs a value and a keyword");
    Domain::Enum e;
    e.value = std::atoi(t[1].value.c_str());
    if (e.value < 0 || e.value > 999) return err("enum value must be 0 to 999");
    e.keyword = t[2].value;
    if (e.keyword.size() > 16) return err("enum keyword " + e.keyword + " is longer than 16 characters");
    for (size_t i = 3; i < t.size(); i++) {
      if (t[i].value.size() > 256) return err("enum description longer than 256 characters");
      e.descr.push_back(t[i].value);
    }
    current_domain_->enums.push_back(e);
    return true;
  }
  if (verb == "table") {
    // Exactly 8 characters, because full() recognises a qualified name by the dot that follows
    // them.
    if (t.size() < 2 || t[1].value.size() != 8) return err("table needs a name of 8 characters");
    Table tb;
    tb.name = t[1].value;
    std::map<std::string, std::string> o;
    opt(2, &o, nullptr, nullptr);
    // A missing option reads as an empty string, for which table_text writes no attribute.
    tb.upd = o["update_restrict"];
    tb.del = o["delete_restrict"];
    if (tb.upd.size() > 13 || tb.del.size() > 13) return err("message codes have at most 13 characters");
    tables_.push_back(tb);
    return true;
  }
  static const std::set<std::string> kTableVerbs = {"column", "combined", "key", "relation", "rowrange", "sequence",
                                                    "referrer"};
  if (!kTableVerbs.count(verb)) return err("unknown statement " + verb);
  if (tables_.empty()) return err(verb + " outside a table");
  Table &tb = tables_.back();
  if (verb == "column" || verb == "combined") {
    if (t.size() < 2) return err(verb + " needs a name");
    Column c;
    if (!column_name(t[1].value, &c.name)) return false;
    c.combined = verb == "combined";
    std::vector<std::string> words;
    if (c.combined) {
      opt(2, &c.opts, nullptr, &words);
      for (const std::string &w : words) {
        std::string f;
        if (!column_name(w, &f)) return false;
        c.children.push_back(f);
      }
    } else {
      opt(2, &c.opts, &c.flags, nullptr);
    }
    if (c.opts.count("err") && c.opts["err"].size() > 13) return err("message codes have at most 13 characters");
    tb.columns.push_back(c);
    return true;
  }
  if (verb == "key") {
    if (t.size() < 2) return err("key needs a number");
    Key k;
    k.number = std::atoi(t[1].value.c_str());
    std::map<std::string, std::string> o;
    std::set<std::string> flags;
    opt(2, &o, &flags, nullptr);
    k.dup = flags.count("dup");
    k.inactive = flags.count("inactive");
    std::string parts = o["parts"];
    // Splits at commas and qualifies each piece, so parts=a,b gives two full column names in key
    // order. The last piece ends at the string's end, which puts s past it and stops the loop.
    for (size_t s = 0; s < parts.size();) {
      size_t c = parts.find(',', s);
      if (c == std::string::npos) c = parts.size();
      std::string f;
      if (!column_name(parts.substr(s, c - s), &f)) return false;
      k.parts.push_back(f);
      s = c + 1;
    }
    if (o.count("primary") && !column_name(o["primary"], &k.primary)) return false;
    tb.keys.push_back(k);
    return true;
  }
  if (verb == "relation" || verb == "rowrange" || verb == "sequence") {
    std::vector<std::string> names;
    for (size_t i = 1; i < t.size(); i++) {
      std::string f;
      if (!column_name(t[i].value, &f)) return false;
      names.push_back(f);
    }
    // Relations accumulate, one per statement, while a second rowrange or sequence replaces the
    // first.
    if (verb == "relation") tb.relations.push_back(names);
    else if (verb == "rowrange") tb.rowrange = names, tb.has_rowrange = true;
    else tb.sequence = names, tb.has_sequence = true;
    return true;
  }
  if (verb == "referrer") {
    if (t.size() < 3) return err("referrer needs a column name and a mode");
    // The name is stored as given, without the current table in front, so its length is checked
    // here for the padding in table_text.
    if (t[1].value.size() > 17) return err("referrer name is longer than 17 characters");
    if (t[2].value.size() > 5) return err("a reference mode has at most 5 characters");
    tb.referrers.emplace_back(t[1].value, t[2].value);
  }
  return true;
}

std::string table_text(const Table &tb, const std::vector<Domain> &domains) {
  std::string out;
  if (!tb.del.empty()) out += attr("RESD", tb.del);
  if (!tb.upd.empty()) out += attr("RESU", tb.upd);
  // Only domains named by a column are copied into the table's text, in the order of the
  // description and once each, ahead of the columns. A domain that is named but not described
  // produces no record here.
  std::set<std::string> used;
  for (const Column &c : tb.columns)
    if (c.opts.count("domain")) used.insert(c.opts.at("domain"));
  for (const Domain &d : domains)
    if (used.count(d.full)) out += domain_text(d);
  for (const Column &c : tb.columns) {
    out += "F\n" + attr("NAME", c.name);
    auto o = [&](const char *opt, const char *kw) {
      auto it = c.opts.find(opt);
      if (it != c.opts.end()) out += attr(kw, it->second);
    };
    o("domain", "DOMA");
    o("default", "DEFA");
    o("depth", "DEPT");
    if (c.flags.count("hidden")) out += attr("DBNO", "1");
    if (c.flags.count("fill")) out += attr("FILL", "1");
    if (c.flags.count("mula")) out += attr("MULA", "1");
    // A combined column without children is told apart by this attribute, since it has no list to
    // write.
    if (c.combined && c.children.empty()) out += attr("TOTL", "0");
    else if (c.combined) out += attr("COMB", slots(c.children));
    // The reference mode and message are written only together with a reference; without `ref`
    // they are left out.
    if (c.opts.count("ref")) {
      out += attr("REFR", c.opts.at("ref"));
      o("mode", "REFM");
      o("err", "RFER");
    }
  }
  for (const Key &k : tb.keys) {
    out += "I\n" + attr("INDX", std::to_string(k.number)) + attr("ACTV", k.inactive ? "0" : "1") +
           attr("DUPL", k.dup ? "1" : "0") + attr("KEYF", slots(k.parts));
    if (!k.primary.empty()) out += attr("KEYL", k.primary);
  }
  for (const auto &r : tb.relations) out += "L\n" + attr("LIST", slots(r));
  if (!tb.referrers.empty()) {
    out += "R\n";
    // Padding the name to 17 places the mode at a fixed offset.
    for (const auto &[name, mode] : tb.referrers) out += attr("REFC", name + std::string(17 - name.size(), ' ') + mode);
  }
  if (tb.has_rowrange) out += "A\n" + attr("LIST", slots(tb.rowrange));
  if (tb.has_sequence) out += "S\n" + attr("LIST", slots(tb.sequence));
  return out;
}

bool Translator::run(const std::string &text, bool new_dict, std::vector<DdasmObject> *out, std::string *error) {
  size_t lineno = 0;
  // The bound includes text.size(), so a last line without a newline is handled and an empty text
  // passes once as an empty line.
  for (size_t s = 0; s <= text.size();) {
    size_t e = text.find('\n', s);
    if (e == std::string::npos) e = text.size();
    std::string l = text.substr(s, e - s);
    s = e + 1;
    lineno++;
    std::vector<Token> t;
    std::string why;
    bool ok = tokenize(l, &t, &why);
    // Lines without tokens are skipped but still counted, which keeps the numbers in messages true
    // to the description.
    if (ok && !t.empty()) ok = line(t);
    else if (!ok) why_ = why;
    if (!ok) {
      *error = "line " + std::to_string(lineno) + ": " + why_;
      return false;
    }
  }
  const char *suffix = new_dict ? ".new" : "";
  for (const Table &tb : tables_) out->push_back({"d" + tb.name + suffix, table_text(tb, domains_), true});
  std::map<std::string, std::string> dumps;
  // The map would sort the packages; this list keeps the order in which they first appear.
  std::vector<std::string> order;
  for (const Domain &d : domains_) {
    std::string pk = d.full.substr(0, 2);
    // Must precede the append below, which creates the entry and would make each package look
    // known.
    if (!dumps.count(pk)) order.push_back(pk);
    dumps[pk] += domain_text(d);
  }
  for (const std::string &pk : order) out->push_back({"d" + pk + ".pd" + suffix, dumps[pk], false});
  return true;
}

// Objects by name for the dump: the reader of the local dictionary looks them up here.
const std::vector<DdasmObject> *dump_objects = nullptr;

bool dump_reader(const char *candidates, std::string *text, std::string *resolved) {
  // Names are the outer loop, so an earlier candidate wins over a later one regardless of the
  // order of the objects.
  for (const std::string &name : dd_candidate_names(candidates))
    for (const DdasmObject &o : *dump_objects)
      if (o.name == name) {
        *text = o.text;
        *resolved = name;
        return true;
      }
  return false;
}

}  // namespace

bool ddasm_translate(const std::string &description, bool new_dict, std::vector<DdasmObject> *out,
                     std::string *error) {
  // A fresh Translator for each call, so no tables or domains carry over; on failure `out` is left
  // untouched.
  return Translator().run(description, new_dict, out, error);
}

std::string ddasm_path(const std::string &dir, const std::string &name) {
  // The directory is the first six characters of the name: dabcde123 goes to dabcde/dabcde123.
  return dir + "/" + name.substr(0, 6) + "/" + name;
}

bool ddasm_write(const std::string &description, const std::string &dir, bool new_dict, std::string *error) {
  std::vector<DdasmObject> objects;
  if (!ddasm_translate(description, new_dict, &objects, error)) return false;
  namespace fs = std::filesystem;
  for (const DdasmObject &o : objects) {
    // The text goes to a temporary name and is renamed when complete, so a reader of the final
    // path does not meet a half-written object. Objects renamed before a later failure stay in
    // place.
    std::string path = ddasm_path(dir, o.name), tmp = path + ".tmp";
    std::error_code ec;
    fs::create_directories(fs::path(path).parent_path(), ec);
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
      f << o.text;
      // Closed before the test, because buffered data may fail to reach the file only at this
      // point.
      f.close();
      if (!f) {
        fs::remove(tmp, ec);
        *error = "cannot write " + tmp;
        return false;
      }
    }
    fs::rename(tmp, path, ec);
    if (ec) {
      fs::remove(tmp, ec);
      *error = "cannot write " + path;
      return false;
    }
  }
  return true;
}

std::string ddasm_dump(const std::vector<DdasmObject> &objects, bool new_dict) {
  // Set before the reader is installed, since dump_reader dereferences it without a test.
  dump_objects = &objects;
  dd_set_object_reader(dump_reader);
  dd_init();
  if (new_dict) set_dd_mode(3);
  // Loads each object through the reader so that the dump holds it. The offsets drop the leading d
  // and any suffix: 8 characters name a table, 2 a package.
  for (const DdasmObject &o : objects)
    if (o.table) get_dd_table(o.name.substr(1, 8).c_str());
    else load_package_domains(o.name.substr(1, 2).c_str());
  std::string out = dd_dump();
  // The reader is removed before its object list is cleared, so no lookup can follow a null
  // pointer.
  dd_set_object_reader(nullptr);
  dump_objects = nullptr;
  return out;
}

bool ddasm_use(const std::string &description, std::string *error) {
  // Static because the reader stays installed after the return and later lookups still read these
  // texts.
  static std::vector<DdasmObject> kept;
  std::vector<DdasmObject> objects;
  // Translated into a local list first, so a faulty description leaves the objects in use as they
  // were.
  if (!ddasm_translate(description, false, &objects, error)) return false;
  kept = std::move(objects);
  dump_objects = &kept;
  dd_set_object_reader(dump_reader);
  dd_init();
  return true;
}
