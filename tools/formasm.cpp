// The form writer (see formasm.h): the description's lines into a FrmFile-like set of values,
// laid out by the reader's descriptor tables; the dump walks the same tables.
#include "tools/formasm.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "tools/line_tokens.h"

namespace {

// ---- texts of values ----------------------------------------------------------------------

std::string quote(const std::string &t) {
  // Bytes outside 0x20 to 0x7e become \x and two hex digits, so a newline comes out as \x0a. The
  // loop variable is unsigned because a negative char would print as ffffffe9 instead of e9.
  std::string q = "\"";
  for (unsigned char c : t) {
    if (c == '"' || c == '\\') {
      q += '\\';
      q += char(c);
    } else if (c < 0x20 || c >= 0x7f) {
      char b[8];
      std::snprintf(b, sizeof b, "\\x%02x", c);
      q += b;
    } else {
      q += char(c);
    }
  }
  return q + "\"";
}

// Two lower-case digits per byte. An empty string gives "-" so that a line such as "code -" still
// has its second token; parse() refuses a code line with only one.
std::string hex(const std::string &bytes) {
  std::string h;
  char b[4];
  for (unsigned char c : bytes) {
    std::snprintf(b, sizeof b, "%02x", c);
    h += b;
  }
  return h.empty() ? "-" : h;
}


using line_tokens::Token;
using line_tokens::tokenize;
using line_tokens::unhex;

// Base 0 lets a value be decimal, hexadecimal with 0x or octal with a leading 0, so "010" is 8.
// Digits too many for a long long saturate and then fail the range test, as the callers' bounds
// are far narrower. On false *out keeps its old value.
bool number(const std::string &text, long long lo, long long hi, long long *out) {
  if (text.empty()) return false;
  char *end;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (*end || v < lo || v > hi) return false;
  *out = v;
  return true;
}

// ---- the description ----------------------------------------------------------------------

struct Item {
  // The head's kind and the format decide which of the other two members counts: kind 0 in a menu
  // takes `entry`, kind 0 elsewhere and 'x' take `field`, and another kind is a header item with
  // no record. In formats 3 and 4 the head stays zero and only `field` is written.
  FrmItem head;
  frm_field field;        // kind 0 and 'x'
  frm_menu_record entry;  // a menu page's item
};

// For "form", "flds" and "doma" the data is built from the form and the items by write_sections(),
// which also puts the record count into `a` for the last two. Other sections carry what their line
// gives.
struct Section {
  std::string name, data, filler;
  uint16_t a = 0, b = 0;
};

// Collects what parse() reads; the initial values are what the writers use when a line is absent.
// `store` holds the copied texts that the options point at, so the whole Description has to live
// until its bytes are written.
struct Description {
  int format = 2;
  bool menu = false;
  // -1 means that no magic line was given, and the writers then choose the word that belongs to
  // the format. A given magic, 0 included, is written as it is.
  long long magic = -1;
  uint16_t rows = 0, cols = 0, word2 = 0;
  uint16_t geometry[10][2] = {};
  frm_form form;
  std::string code, block2, prefix = std::string(62, '\0');
  std::vector<frm_option> options;
  std::vector<FrmTextEntry> texts;
  std::vector<Item> items;
  uint16_t header_size = 12, section_word = 0;
  bool domains = true;
  std::vector<Section> sections;  // empty: form, flds, doma
  FrmTexts store;
};

// Only write_dump() calls this, with formats 0 and 2; write_sections() picks its layout itself.
FrmLayout field_layout(int format) {
  return format == 0 ? FRM_FAST0 : format == 3 ? FRM_FAST3 : format == 4 ? FRM_FAST4 : FRM_PLAIN;
}

// key=value pairs into a field's members.
bool set_field(const std::vector<Token> &tokens, size_t from, frm_field *f, FrmTexts *texts, std::string *error) {
  // A token without a key, or with a key the reader's tables don't know, gets member -1 and ends
  // the line with an error.
  for (size_t i = from; i < tokens.size(); i++) {
    const Token &t = tokens[i];
    int m = t.has_key ? frm_field_member_of(t.key) : -1;
    if (m < 0) {
      *error = "unknown field value '" + (t.has_key ? t.key : t.value) + "'";
      return false;
    }
    int kind = frm_field_member_kind(uint16_t(m));
    bool text = kind == 1, character = kind == 2;
    // A character can be given in quotes or as its code: "A" and 65 store the same number, and ""
    // stores 0. The unquoted form goes through the number branch below.
    if (character && t.quoted) {
      if (t.value.size() > 1) {
        *error = "a character value of more than one character";
        return false;
      }
      frm_set_field_number(f, uint16_t(m), t.value.empty() ? 0 : uint8_t(t.value[0]));
    } else if (text || t.quoted) {
      // The text is handed on as a C string, so a zero byte would silently cut it short.
      if (t.value.find('\0') != std::string::npos) {
        *error = "a text with a zero byte";
        return false;
      }
      frm_set_field_text(f, uint16_t(m), t.value.c_str(), texts);
      // The stored text is read back and its length compared, which is how a value that the member
      // could not hold whole is found.
      if (std::strlen(frm_field_text(*f, uint16_t(m))) != t.value.size()) {
        *error = "the value of " + t.key + " is too long";
        return false;
      }
    } else {
      long long v;
      // The range spans both signed and unsigned 32-bit values, so -1 and 4294967295 are both
      // accepted here.
      if (!number(t.value, -2147483648LL, 4294967295LL, &v)) {
        *error = "a bad number '" + t.value + "'";
        return false;
      }
      frm_set_field_number(f, uint16_t(m), v);
    }
  }
  return true;
}

// Goes line by line and picks a branch by the first token. Most branch conditions test the
// operands too, so a known word with wrong operands falls through to the final "a bad line" error.
// Values go straight into *d, which is therefore partly filled when the result is false.
bool parse(const std::string &text, Description *d, std::string *error) {
  size_t at = 0;
  int line_no = 0;
  bool have_format = false;
  // With <= a text that ends in a newline gives one more, empty line, which is skipped. The loop
  // ends because `at` becomes size + 1 after the last line.
  while (at <= text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(at, nl - at);
    at = nl + 1;
    line_no++;
    std::vector<Token> tk;
    std::string why;
    // Returns false so that a branch can set the message with its line number and leave in one
    // statement.
    auto fail = [&](const std::string &w) {
      *error = "line " + std::to_string(line_no) + ": " + w;
      return false;
    };
    if (!tokenize(line, &tk, &why)) return fail(why);
    if (tk.empty()) continue;
    const std::string &op = tk[0].value;
    // Reads a positional operand; a missing token or a key=value token counts as no match, which
    // makes it usable in the branch conditions without a size test first.
    auto num = [&](size_t i, long long lo, long long hi, long long *v) {
      return i < tk.size() && !tk[i].has_key && number(tk[i].value, lo, hi, v);
    };
    // Matches one named value from 0 to `hi`. A right name with a value out of range is no match
    // either, so it ends in the last else of the caller's chain.
    auto key = [&](const Token &t, const char *name, long long hi, long long *v) {
      return t.has_key && t.key == name && number(t.value, 0, hi, v);
    };
    // Scratch values set inside the conditions. Each is read only after the num() or key() call
    // that filled it succeeded, which the order of the && operands ensures.
    long long a, b, c;
    if (op == "format" && tk.size() == 2) {
      // "plain" and "menu" are both format 2 and differ only in the `menu` flag; there is no
      // format 1.
      static const std::map<std::string, int> kinds = {{"plain", 2}, {"menu", 2}, {"fast0", 0}, {"fast3", 3}, {"fast4", 4}};
      auto k = kinds.find(tk[1].value);
      if (k == kinds.end()) return fail("unknown format '" + tk[1].value + "'");
      d->format = k->second;
      d->menu = tk[1].value == "menu";
      have_format = true;
    } else if (!have_format) {
      // Later branches depend on the format (which field syntax applies, whether sections are
      // allowed), so it has to be known before any other line.
      return fail("the description begins with a format line");
    } else if (op == "magic" && num(1, 0, 0xffff, &a) && tk.size() == 2) {
      d->magic = a;
    } else if (op == "size" && num(1, 0, 0xffff, &a) && num(2, 0, 0xffff, &b) && tk.size() == 3) {
      d->rows = uint16_t(a), d->cols = uint16_t(b);
    } else if (op == "word2" && num(1, 0, 0xffff, &a) && tk.size() == 2) {
      d->word2 = uint16_t(a);
    } else if (op == "geometry" && num(1, 0, 9, &a) && num(2, 0, 0xffff, &b) && num(3, 0, 0xffff, &c) && tk.size() == 4) {
      // The bound 9 in the condition keeps the index within the ten pairs of `geometry`.
      d->geometry[a][0] = uint16_t(b), d->geometry[a][1] = uint16_t(c);
    } else if (op == "form") {
      for (size_t i = 1; i < tk.size(); i++) {
        int m = tk[i].has_key ? frm_form_member_of(tk[i].key) : -1;
        if (m < 0) return fail("unknown form value '" + tk[i].key + tk[i].value + "'");
        // Here the quotes alone decide between text and number, unlike a field's values, where the
        // member's kind is also considered.
        if (tk[i].quoted) {
          frm_set_form_text(&d->form, uint16_t(m), tk[i].value.c_str(), &d->store);
        } else if (number(tk[i].value, 0, 255, &a)) {
          frm_set_form_number(&d->form, uint16_t(m), a);
        } else {
          return fail("a bad form value '" + tk[i].value + "'");
        }
      }
    } else if ((op == "code" || op == "block2" || op == "prefix") && tk.size() == 2) {
      std::string bytes;
      if (!unhex(tk[1].value, &bytes)) return fail("bad hexadecimal bytes");
      // The length is fixed because write_sections() starts the form section with these bytes;
      // without a prefix line it uses 62 zero bytes.
      if (op == "prefix" && bytes.size() != 62) return fail("the prefix has 62 bytes");
      (op == "code" ? d->code : op == "block2" ? d->block2 : d->prefix) = bytes;
    } else if (op == "option") {
      // Texts that the line doesn't name must point at the empty text, not null, since
      // options_block() takes their length.
      frm_option o{frm_empty_text, frm_empty_text, frm_empty_text, frm_empty_text, 0, 0, 0, 0};
      for (size_t i = 1; i < tk.size(); i++) {
        const Token &t = tk[i];
        if (key(t, "code", 255, &a)) o.code = uint8_t(a);
        else if (key(t, "number", 255, &a)) o.number = uint8_t(a);
        else if (key(t, "unused", 255, &a)) o.unused = uint8_t(a);
        else if (key(t, "flag", 255, &a)) o.flag = uint8_t(a);
        else if (t.has_key && t.key == "text") o.text = d->store.dup(t.value.data(), t.value.size());
        else if (t.has_key && t.key == "key") o.key_name = d->store.dup(t.value.data(), t.value.size());
        else if (t.has_key && t.key == "text3") o.text3 = d->store.dup(t.value.data(), t.value.size());
        else if (t.has_key && t.key == "text4") o.text4 = d->store.dup(t.value.data(), t.value.size());
        else return fail("a bad option value '" + t.key + t.value + "'");
      }
      d->options.push_back(o);
    } else if (op == "text" && num(1, 0, 255, &a) && num(2, 0, 255, &b) && num(3, 0, 255, &c) && tk.size() >= 5 &&
               tk[4].quoted) {
      FrmTextEntry e{uint8_t(a), uint8_t(b), uint8_t(c), 0, tk[4].value};
      // The length is written as one byte, hence the limit of 255. Zero is refused because it
      // would look like the zeros that end the list of entries.
      if (e.text.empty() || e.text.size() > 255) return fail("a text entry holds 1 to 255 bytes");
      long long x;
      if (tk.size() == 6 && key(tk[5], "extra", 255, &x)) e.extra = uint8_t(x);
      else if (tk.size() != 5) return fail("a bad text entry");
      d->texts.push_back(e);
    } else if (op == "header" && num(1, 0, 0xffff, &a) && num(2, 0, 0xffff, &b) && tk.size() >= 4) {
      Item it{};
      it.head.row = uint16_t(a), it.head.col = uint16_t(b);
      // The kind: a letter, or any other byte as its number.
      long long k = 0;
      // "H" is taken as its code 72, while "7" is not a letter and is read as the number 7.
      if (tk[3].value.size() == 1 && std::isalpha(uint8_t(tk[3].value[0]))) k = uint8_t(tk[3].value[0]);
      else if (!number(tk[3].value, 1, 255, &k)) k = 0;
      // 0 and 'x' mark fields and choices, which have records of their own. The test is on the
      // resulting byte, so 120 is refused as well as x.
      if (k == 0 || k == 'x') return fail("a header item's kind is a letter other than x or a number 1 to 255");
      it.head.kind = uint8_t(k);
      for (size_t i = 4; i < tk.size(); i++) {
        if (key(tk[i], "word3", 0xffff, &c)) it.head.word3 = uint16_t(c);
        else if (key(tk[i], "width", 255, &c)) it.head.width = uint8_t(c);
        else return fail("a bad header item value");
      }
      d->items.push_back(it);
    } else if ((op == "field" || op == "choice") && d->format < 3 && num(1, 0, 0xffff, &a) && num(2, 0, 0xffff, &b)) {
      Item it{};
      it.head.row = uint16_t(a), it.head.col = uint16_t(b);
      it.head.kind = op == "field" ? 0 : 'x';
      size_t from = 3;
      // The width belongs to the item's head, not to the field's members, so it is recognized only
      // directly after the column; from any later place it would go to set_field() as a member
      // name.
      if (tk.size() > 3 && key(tk[3], "width", 255, &c)) it.head.width = uint8_t(c), from = 4;
      if (!set_field(tk, from, &it.field, &d->store, &why)) return fail(why);
      d->items.push_back(it);
    } else if (op == "item" && d->menu && num(1, 0, 0xffff, &a) && num(2, 0, 0xffff, &b)) {
      // The head's kind stays 0, which together with the menu flag makes write_dump() encode
      // `entry`.
      Item it{};
      it.head.row = uint16_t(a), it.head.col = uint16_t(b);
      for (size_t i = 3; i < tk.size(); i++) {
        const Token &t = tk[i];
        frm_menu_record &m = it.entry;
        if (key(t, "width", 255, &c)) it.head.width = uint8_t(c);
        else if (key(t, "number", 255, &c)) m.number = int32_t(c);
        else if (key(t, "ftype", 255, &c)) m.ftype = uint8_t(c);
        else if (key(t, "colour1", 255, &c)) m.colour1 = uint8_t(c);
        else if (key(t, "colour2", 255, &c)) m.colour2 = uint8_t(c);
        else if (t.has_key && t.key == "kind" && t.value.size() <= 1) m.kind = t.value.empty() ? 0 : t.value[0];
        else if (t.has_key && t.key == "text") m.text = t.value;
        else if (t.has_key && t.key == "code") m.code = t.value;
        else if (t.has_key && t.key == "text2") m.text2 = t.value;
        else if (t.has_key && t.key == "descr") m.descr = t.value;
        else return fail("a bad item value '" + t.key + t.value + "'");
      }
      d->items.push_back(it);
    } else if (op == "field" && d->format >= 3) {
      // Fields of these formats have no row, column or width operands here, so the members start
      // at token 1.
      Item it{};
      if (!set_field(tk, 1, &it.field, &d->store, &why)) return fail(why);
      d->items.push_back(it);
    } else if (op == "sections" && d->format >= 3) {
      for (size_t i = 1; i < tk.size(); i++) {
        // 12 is the size of a section header's fixed part: name 4, `a` 2, `b` 2 and data length 4.
        // A smaller value matches no case and is reported as bad.
        if (key(tk[i], "header", 0xffff, &a) && a >= 12) d->header_size = uint16_t(a);
        else if (key(tk[i], "word", 0xffff, &a)) d->section_word = uint16_t(a);
        else if (tk[i].value == "nodomains" && !tk[i].has_key) d->domains = false;
        else return fail("a bad sections value");
      }
    } else if (op == "section" && d->format >= 3 && tk.size() >= 2 && tk[1].value.size() == 4) {
      Section s;
      s.name = tk[1].value;
      // The data of these three is generated, so `data` and `a` are refused for them; `b` and
      // `filler` may still be given.
      bool known = s.name == "form" || s.name == "flds" || s.name == "doma";
      for (size_t i = 2; i < tk.size(); i++) {
        if (key(tk[i], "a", 0xffff, &a) && !known) s.a = uint16_t(a);
        else if (key(tk[i], "b", 0xffff, &a)) s.b = uint16_t(a);
        else if (tk[i].has_key && tk[i].key == "data" && !known && unhex(tk[i].value, &s.data)) continue;
        else if (tk[i].has_key && tk[i].key == "filler" && unhex(tk[i].value, &s.filler)) continue;
        else return fail("a bad section value");
      }
      d->sections.push_back(s);
    } else {
      return fail("a bad line '" + op + "'");
    }
  }
  // Reached with no format when the text held only lines without tokens.
  if (!have_format) {
    *error = "line 1: the description begins with a format line";
    return false;
  }
  return true;
}

// High byte first: 0x1234 is written as 12 34. Bits above the low 16 are dropped, so the callers
// check lengths where they could be larger.
void put16(std::string *o, unsigned v) {
  o->push_back(char(v >> 8));
  o->push_back(char(v));
}
void put32(std::string *o, uint32_t v) {
  put16(o, v >> 16);
  put16(o, v & 0xffff);
}

// The four texts go out one after another, each with its terminating zero (the + 1), between the
// three leading bytes and the flag.
bool options_block(const Description &d, std::string *o) {
  for (const frm_option &op : d.options) {
    o->push_back(char(op.code));
    o->push_back(char(op.number));
    o->push_back(char(op.unused));
    for (const char *t : {op.text, op.key_name, op.text3, op.text4}) o->append(t, std::strlen(t) + 1);
    o->push_back(char(op.flag));
  }
  return true;
}

// True means failure, so the calls can be joined with ||. The limit comes from the 16-bit length
// words in the header.
bool too_long(size_t n, const char *what, std::string *error) {
  if (n <= 0xffff) return false;
  *error = std::string("the ") + what + " is longer than 65535 bytes";
  return true;
}

// Builds the variable parts first, as the header in front states their sizes and the number of
// fields. The file is then eight words, ten geometry pairs (56 bytes so far), form record, code,
// options, block2 in format 0 only, text entries, four zeros and the items. Nothing is added to
// *out before the checks have passed.
bool write_dump(const Description &d, std::string *out, std::string *error) {
  std::string record, options, tail;
  frm_encode_form(d.form, d.format == 0 ? FRM_FAST0 : FRM_PLAIN, &record, error);
  options_block(d, &options);
  uint16_t fields = 0;
  for (const Item &it : d.items) {
    std::string rec;
    if (d.menu && it.head.kind == 0) {
      frm_encode_menu_item(it.entry, &rec);
      // The header's count covers kind 0 only: menu entries and fields, but neither choices nor
      // header items.
      fields++;
    } else if (it.head.kind == 0 || it.head.kind == 'x') {
      if (!frm_encode_field(it.field, field_layout(d.format), &rec, error)) return false;
      if (rec.size() > FRM_MAX_RECORD) {
        *error = "a field record is longer than 1024 bytes";
        return false;
      }
      if (it.head.kind == 0) fields++;
    }
    put16(&tail, it.head.row);
    put16(&tail, it.head.col);
    // The third word of an item is the length of the record that follows it, or the free word3 of
    // a header item, which has no record.
    put16(&tail, it.head.kind == 0 || it.head.kind == 'x' ? uint16_t(rec.size()) : it.head.word3);
    // Width in the high byte, kind in the low one: width 10 and kind 'x' (0x78) give 0x0a78.
    put16(&tail, unsigned(it.head.width) << 8 | it.head.kind);
    tail += rec;
  }
  if (too_long(record.size(), "form record", error) || too_long(d.code.size(), "code block", error) ||
      too_long(options.size(), "options block", error) || too_long(d.block2.size(), "second block", error))
    return false;
  put16(out, d.magic >= 0 ? uint16_t(d.magic) : d.menu ? FRM_MAGIC_MENU : d.format == 0 ? FRM_MAGIC_FAST0 : FRM_MAGIC_PLAIN);
  put16(out, d.rows);
  put16(out, d.cols);
  put16(out, uint16_t(record.size()));
  // This word has two uses: the length of block2 in format 0, the description's word2 otherwise.
  put16(out, d.format == 0 ? uint16_t(d.block2.size()) : d.word2);
  put16(out, uint16_t(d.code.size()));
  put16(out, uint16_t(options.size()));
  put16(out, fields);
  for (auto &g : d.geometry) put16(out, g[0]), put16(out, g[1]);
  *out += record + d.code + options;
  if (d.format == 0) *out += d.block2;
  for (const FrmTextEntry &t : d.texts) {
    out->push_back(char(t.col));
    out->push_back(char(t.row));
    out->push_back(char(t.attribute));
    out->push_back(char(t.text.size()));
    if (d.format == 0) out->push_back(char(t.extra));
    *out += t.text;
  }
  // Ends the text entries. An entry's fourth byte is its length and at least 1, so four zeros
  // can't be mistaken for another entry.
  out->append(4, '\0');
  *out += tail;
  return true;
}

// Writes four words, then all section headers, then all section data in the same order. With the
// default three sections and 12-byte headers the data begins at 8 + 3 * 12 = 44. The sections are
// copied because their data and counts are filled in here.
bool write_sections(const Description &d, std::string *out, std::string *error) {
  std::vector<Section> order = d.sections;
  if (order.empty()) order = {{"form", "", "", 0, 0}, {"flds", "", "", 0, 0}, {"doma", "", "", 0, 0}};
  std::string form = d.prefix, flds, doma;
  frm_encode_form(d.form, FRM_FAST3, &form, error);
  uint16_t nflds = 0, ndoma = 0;
  FrmLayout layout = d.format == 3 ? FRM_FAST3 : FRM_FAST4;
  for (const Item &it : d.items) {
    std::string rec;
    if (!frm_encode_field(it.field, layout, &rec, error)) return false;
    if (rec.size() > FRM_MAX_RECORD) {
      *error = "a field record is longer than 1024 bytes";
      return false;
    }
    // Unlike in write_dump(), the length stands directly before each record, and the record count
    // goes into the section's `a`.
    put16(&flds, uint16_t(rec.size()));
    flds += rec;
    nflds++;
    // Only a field whose domain name is empty gets a record in "doma", built from the same members
    // by another layout; "nodomains" turns this off for all fields.
    if (d.domains && !it.field.domain[0]) {
      std::string dom;
      if (!frm_encode_field(it.field, d.format == 3 ? FRM_DOMAIN3 : FRM_DOMAIN4, &dom, error)) return false;
      put16(&doma, uint16_t(dom.size()));
      doma += dom;
      ndoma++;
    }
  }
  put16(out, d.magic >= 0 ? uint16_t(d.magic) : d.format == 3 ? FRM_MAGIC_FAST3 : FRM_MAGIC_FAST4);
  put16(out, uint16_t(order.size()));
  put16(out, d.header_size);
  put16(out, d.section_word);
  std::string data;
  for (Section &s : order) {
    if (s.name == "form") s.data = form;
    else if (s.name == "flds") s.data = flds, s.a = nflds;
    else if (s.name == "doma") s.data = doma, s.a = ndoma;
    // The filler uses the header bytes after the first 12, and zeros make up the rest. With the
    // default size of 12 there is no room for any. The subtraction can't wrap, as parse() accepts
    // no header size below 12.
    if (s.filler.size() > d.header_size - 12u) {
      *error = "a section's filler is longer than its header";
      return false;
    }
    *out += s.name;
    put16(out, s.a);
    put16(out, s.b);
    put32(out, uint32_t(s.data.size()));
    *out += s.filler + std::string(d.header_size - 12 - s.filler.size(), '\0');
    // Kept apart until the loop is done, since every header has to precede the first data byte.
    data += s.data;
  }
  *out += data;
  return true;
}

// ---- the dump -----------------------------------------------------------------------------

std::string field_values(const frm_field &f, FrmLayout layout) {
  // Gives " name=value" for each member that the layout stores in the file, in layout order, with
  // a leading space so that it can be appended to the start of a line. set_field() takes such
  // pairs back.
  std::string o;
  for (const frm_attr_desc &d : frm_field_layout(layout)) {
    if (!(d.flags & FRM_D_IN_FILE)) continue;
    o += ' ';
    o += frm_field_member_name(d.member);
    o += '=';
    // The low five bits of the flags hold the encoding; FRM_D_IN_FILE and the like must be masked
    // off before the comparison.
    uint16_t enc = d.flags & 0x1f;
    if (frm_member_is_text(d)) {
      o += quote(frm_field_text(f, d.member));
    } else if (enc == FRM_ENC_CHAR) {
      long long c = frm_field_number(f, d.member);
      // Code 0 is shown as "", which set_field() turns into 0 again.
      o += quote(c ? std::string(1, char(c)) : std::string());
    } else {
      o += std::to_string(frm_field_number(f, d.member));
    }
  }
  return o;
}

}  // namespace

// *bytes is left alone when parsing fails, but a failure in write_sections() can leave the start
// of a file in it, so use it only after true.
bool formasm_translate(const std::string &description, std::string *bytes, std::string *error) {
  Description d;
  if (!parse(description, &d, error)) return false;
  bytes->clear();
  return d.format >= 3 ? write_sections(d, bytes, error) : write_dump(d, bytes, error);
}

// The bytes go to path + ".tmp" first and take the final name only when complete, so a failed
// write leaves an existing file at `path` as it was.
bool formasm_write(const std::string &description, const std::string &path, std::string *error) {
  std::string bytes;
  if (!formasm_translate(description, &bytes, error)) return false;
  std::string tmp = path + ".tmp";
  std::error_code ec;
  {
    // The enclosing block closes the stream before the rename; flush() is tested so that buffered
    // bytes which can't be written count as a failure.
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f || !f.write(bytes.data(), std::streamsize(bytes.size())) || !f.flush()) {
      std::filesystem::remove(tmp, ec);
      *error = "cannot write " + tmp;
      return false;
    }
  }
  std::filesystem::rename(tmp, path, ec);
  if (ec) {
    std::filesystem::remove(tmp, ec);
    *error = "cannot write " + path;
    return false;
  }
  return true;
}

// Prints the file with the words that parse() reads, the format line first, as parse() demands it
// before anything else.
std::string formasm_describe(const FrmFile &f) {
  std::string o;
  char b[160];
  // Indexed by the format number; the empty name fills the place of 1.
  static const char *names[] = {"fast0", "", "plain", "fast3", "fast4"};
  o += std::string("format ") + (f.menu ? "menu" : names[f.format]) + "\n";
  std::snprintf(b, sizeof b, "magic 0x%04x\n", f.magic);
  o += b;
  if (f.format < 3) {
    std::snprintf(b, sizeof b, "size %u %u\n", f.rows, f.cols);
    o += b;
    // Left out for format 0, where the writer puts the length of block2 into that word itself.
    if (f.format == 2) o += "word2 " + std::to_string(f.words[1]) + "\n";
    for (int i = 0; i < 10; i++) {
      std::snprintf(b, sizeof b, "geometry %d %u %u\n", i, f.geometry[i][0], f.geometry[i][1]);
      o += b;
    }
  } else {
    o += "sections header=" + std::to_string(f.header_size) + " word=" + std::to_string(f.section_word);
    const FrmSection *doma = nullptr;
    for (const FrmSection &s : f.sections)
      if (!doma && std::memcmp(s.name, "doma", 4) == 0) doma = &s;
    bool want = false;
    // True if some field has neither a domain name nor domain values from the file.
    // write_sections() would create a domain record for it, so "nodomains" is printed when the
    // "doma" section is absent or counts 0.
    for (size_t i = 0; i < f.fields.size(); i++) want |= !f.fields[i].domain[0] && !f.domain_of[i];
    if (want && (!doma || !doma->a)) o += " nodomains";
    o += "\n";
    o += "prefix " + hex(f.form_prefix) + "\n";
  }
  o += "form";
  // Both fast3 and fast4 use the FRM_FAST3 form layout, as write_sections() does; only their field
  // layouts differ.
  FrmLayout fl = f.format == 0 ? FRM_FAST0 : f.format == 2 ? FRM_PLAIN : FRM_FAST3;
  for (const frm_attr_desc &d : frm_form_layout(fl)) {
    if (!(d.flags & FRM_D_IN_FILE)) continue;
    o += std::string(" ") + frm_form_member_name(d.member) + "=";
    o += frm_member_is_text(d) ? quote(frm_form_text(*f.form, d.member)) : std::to_string(frm_form_number(*f.form, d.member));
  }
  o += "\n";
  if (f.format < 3) {
    o += "code " + hex(f.code) + "\n";
    for (const frm_option &op : f.options) {
      std::snprintf(b, sizeof b, "option code=%u number=%u unused=%u flag=%u", op.code, op.number, op.unused, op.flag);
      o += b;
      o += " text=" + quote(op.text) + " key=" + quote(op.key_name) + " text3=" + quote(op.text3) +
           " text4=" + quote(op.text4) + "\n";
    }
    if (f.format == 0) o += "block2 " + hex(f.block2) + "\n";
    for (const FrmTextEntry &t : f.texts) {
      std::snprintf(b, sizeof b, "text %u %u %u ", t.col, t.row, t.attribute);
      o += b + quote(t.text);
      if (f.format == 0) o += " extra=" + std::to_string(t.extra);
      o += "\n";
    }
    for (const FrmItem &it : f.items) {
      if (f.menu && it.kind == 0) {
        // For a menu's kind 0 `field` is an index into menu_items; for other fields and choices it
        // indexes `fields`.
        const frm_menu_record &m = f.menu_items[size_t(it.field)];
        std::snprintf(b, sizeof b, "item %u %u width=%u number=%d ftype=%u colour1=%u colour2=%u kind=", it.row, it.col,
                      it.width, m.number, m.ftype, m.colour1, m.colour2);
        o += b + quote(m.kind ? std::string(1, m.kind) : std::string()) + " text=" + quote(m.text) +
             " code=" + quote(m.code) + " text2=" + quote(m.text2) + " descr=" + quote(m.descr);
      } else if (it.kind == 0 || it.kind == 'x') {
        std::snprintf(b, sizeof b, "%s %u %u width=%u", it.kind ? "choice" : "field", it.row, it.col, it.width);
        o += b;
        // With a negative index there are no values to show, and the line ends after the width.
        if (it.field >= 0) o += field_values(f.fields[size_t(it.field)], f.format == 0 ? FRM_FAST0 : FRM_PLAIN);
      } else {
        char kind[8];
        // A letter is printed as itself and another byte as a number, the two spellings that
        // parse() takes for a header's kind.
        std::snprintf(kind, sizeof kind, std::isalpha(it.kind) ? "%c" : "%u", it.kind);
        std::snprintf(b, sizeof b, "header %u %u %s word3=%u width=%u", it.row, it.col, kind, it.word3, it.width);
        o += b;
      }
      o += "\n";
    }
  } else {
    for (const FrmSection &s : f.sections) {
      // The name is four bytes that need no terminating zero, so the length is passed explicitly.
      std::string name(s.name, 4);
      // Names with other characters, such as a space, are quoted so that they stay one token.
      bool plain = name.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_") == std::string::npos;
      o += "section " + (plain ? name : quote(name)) + " b=" + std::to_string(s.b);
      bool known = name == "form" || name == "flds" || name == "doma";
      // Not printed for the three known sections, because parse() refuses these values there and
      // the writer derives them.
      if (!known) o += " a=" + std::to_string(s.a) + " data=" + hex(s.data);
      // A filler of zeros only is omitted, as the writer pads with zeros anyway.
      if (s.filler.find_first_not_of('\0') != std::string::npos) o += " filler=" + hex(s.filler);
      o += "\n";
    }
    for (size_t i = 0; i < f.fields.size(); i++) {
      o += "field" + field_values(f.fields[i], f.format == 3 ? FRM_FAST3 : FRM_FAST4);
      // The field's domain values follow on the same line, since both layouts describe members of
      // the same frm_field.
      if (f.domain_of[i]) o += field_values(f.fields[i], f.format == 3 ? FRM_DOMAIN3 : FRM_DOMAIN4);
      o += "\n";
    }
  }
  return o;
}

bool formasm_dump(const std::string &bytes, bool fast, std::string *out, std::string *error) {
  std::span<const uint8_t> s(reinterpret_cast<const uint8_t *>(bytes.data()), bytes.size());
  // The casts to uint8_t keep a byte of 0x80 or more from being sign-extended into the high half.
  // Input shorter than two bytes counts as magic 0.
  uint16_t magic = bytes.size() >= 2 ? uint16_t(uint8_t(bytes[0]) << 8 | uint8_t(bytes[1])) : 0;
  // `fast` overrides the magic; without it the menu and plain words choose their readers, and any
  // other word goes to the fast reader.
  FrmReader reader = fast                      ? FRM_READ_FAST
                     : magic == FRM_MAGIC_MENU  ? FRM_READ_MENU
                     : magic == FRM_MAGIC_PLAIN ? FRM_READ_PLAIN
                                                : FRM_READ_FAST;
  FrmFile f;
  // On failure *out stays untouched and the reader's reason is in *error.
  if (!frm_read_file(s, reader, &f, error)) return false;
  *out = formasm_describe(f);
  return true;
}
