// The object assembler (text form in tools/README.md). Directives fill the sections; the code
// is assembled in passes until every label stands still, each instruction encoded by the
// operand kind of the shell's opcode table.
#include "tools/objasm.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "vm/vm.h"

// Returns the code offset of a label. Since 0 is a valid offset, an unknown name gives UINT32_MAX.
uint32_t ObjAsmResult::label(const std::string &name) const {
  for (const auto &l : labels)
    if (l.first == name) return l.second;
  return UINT32_MAX;
}

namespace {

// Carries an error out of nested helpers. objasm_assemble catches it and turns it into a result
// with its message, so it does not reach the caller.
struct AsmError : std::runtime_error {
  using std::runtime_error::runtime_error;
};
[[noreturn]] void fail(const std::string &m) { throw AsmError(m); }

using Bytes = std::vector<uint8_t>;
// The put functions append with the high byte first and cut silently to their width; operands that
// must not be cut go through putfit.
void put8(Bytes &b, uint64_t v) { b.push_back(uint8_t(v)); }
void put16(Bytes &b, uint64_t v) { b.push_back(uint8_t(v >> 8)), b.push_back(uint8_t(v)); }
void put24(Bytes &b, uint64_t v) { put8(b, v >> 16), put16(b, v); }
void put32(Bytes &b, uint64_t v) { put16(b, v >> 16), put16(b, v); }
// A width of 0 writes nothing, which SWITCH_T relies on for a case kind without value bytes.
void putw(Bytes &b, int w, uint64_t v) {
  if (w == 4) put32(b, v);
  else if (w == 3) put24(b, v);
  else if (w == 2) put16(b, v);
  else if (w == 1) put8(b, v);
}
// An operand of w bytes: a value that does not fit is an error, never cut to the width.
void putfit(Bytes &b, int w, int64_t v, const std::string &what) {
  // One byte takes 0 to 255; 256 shifted right by 8 is 1 and fails. Negative values fail too, so
  // callers that allow them convert to two's complement first. Width 0 accepts just the value 0.
  if (v < 0 || uint64_t(v) >> (8 * w)) {
    fail(what + " " + std::to_string(v) + " does not fit in " + std::to_string(w) + (w == 1 ? " byte" : " bytes"));
  }
  putw(b, w, uint64_t(v));
}
void puttext(Bytes &b, const std::string &s) { b.insert(b.end(), s.begin(), s.end()), b.push_back(0); }

// ---- Tokens ------------------------------------------------------------------------------------

// A token; quoted ones keep their leading '"' so that a literal stands apart from a name.
std::vector<std::string> tokenize(const std::string &line) {
  // Splits at blanks outside quotes. The opening quote stays in the token and the closing one is
  // dropped, also in the middle of a word: magic="a b" becomes one token whose value still starts
  // with a quote.
  std::vector<std::string> out;
  size_t i = 0;
  while (i < line.size()) {
    char c = line[i];
    if (c == ' ' || c == '\t' || c == '\r') {
      ++i;
      continue;
    }
    // A semicolon starts a comment only where a token would begin; inside a word or a quoted text
    // it is an ordinary character.
    if (c == ';') break;
    std::string t;
    bool quoted = false;
    while (i < line.size()) {
      c = line[i];
      if (!quoted && (c == ' ' || c == '\t' || c == '\r')) break;
      if (c == '"') {
        if (!quoted) {
          quoted = true;
          t += '"';
          ++i;
          continue;
        }
        quoted = false;
        ++i;
        continue;
      }
      // Escapes count only inside quotes. Two characters are taken after \x, so \x41 gives A; a
      // character without a special meaning, such as a quote or a backslash, stands for itself.
      if (quoted && c == '\\' && i + 1 < line.size()) {
        char e = line[++i];
        if (e == 'n') t += '\n';
        else if (e == 't') t += '\t';
        else if (e == '0') t += '\0';
        else if (e == 'x' && i + 2 < line.size()) {
          t += char(std::strtol(line.substr(i + 1, 2).c_str(), nullptr, 16));
          i += 2;
        } else t += e;
        ++i;
        continue;
      }
      t += c;
      ++i;
    }
    if (quoted) fail("string not closed");
    out.push_back(t);
  }
  return out;
}

bool is_literal(const std::string &t) { return !t.empty() && t[0] == '"'; }
std::string literal(const std::string &t) { return t.substr(1); }

// Base 0 accepts decimal, 0x for hexadecimal and a leading 0 for octal, so 010 is 8. Anything left
// after the digits is an error.
int64_t number(const std::string &t) {
  if (t.empty()) fail("number expected");
  char *end;
  int64_t v = std::strtoll(t.c_str(), &end, 0);
  if (*end) fail("not a number: " + t);
  return v;
}

// key=value options of a directive.
struct Options {
  // A repeated key keeps its last value, which is why SWITCH_T collects its case= words from the
  // tokens themselves. Words without an equals sign keep their order in plain.
  std::map<std::string, std::string> kv;
  std::vector<std::string> plain;
  bool has(const std::string &k) const { return kv.count(k) != 0; }
  std::string get(const std::string &k, const std::string &d = "") const {
    auto it = kv.find(k);
    return it == kv.end() ? d : it->second;
  }
  int64_t num(const std::string &k, int64_t d) const { return has(k) ? number(get(k)) : d; }
};
Options options(const std::vector<std::string> &t, size_t from) {
  Options o;
  for (size_t i = from; i < t.size(); ++i) {
    // A token that starts as a literal is not split, so a quoted text may contain an equals sign.
    size_t eq = is_literal(t[i]) ? std::string::npos : t[i].find('=');
    if (eq == std::string::npos)
      o.plain.push_back(t[i]);
    else
      o.kv[t[i].substr(0, eq)] = t[i].substr(eq + 1);
  }
  return o;
}

// Gives at least one part, even for an empty text, so callers with an optional list test for empty
// first.
std::vector<std::string> split(const std::string &s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  out.push_back(cur);
  return out;
}

struct FlagName {
  const char *name;
  uint32_t bit;
};
const FlagName kSymFlags[] = {
    {"LONG", SYM_LONG},         {"DOUBLE", SYM_DOUBLE},   {"STRING", SYM_STRING},     {"POINTER", SYM_POINTER},
    {"ARRAY", SYM_ARRAY},       {"FIXED", SYM_FIXED},     {"DD_NAME", SYM_DD_NAME},   {"FUNCTION", SYM_FUNCTION},
    {"EXTERN", SYM_EXTERN},     {"BASED", SYM_BASED},     {"COMMON", SYM_COMMON},     {"TSS_STRING", SYM_TSS_STRING},
    {"TABLE", SYM_TABLE},       {"BOOLEAN", SYM_BOOLEAN}, {"EXT_SYM", SYM_EXT_SYM},   {"VIC_DOMA", 0x80000},
    {"VIC_OPTIONAL_61", 0x1000000}, {"VIC_REF_TO_DLL_61", 0x2000000}, {"VIC_WHERE_USED", 0x4000000},
    {"VIC_REF_ARG", 0x8000000}, {"VIC_IDENT_NAME", 0x10000000}, {"VIC_GLOBAL", 0x20000000},
};
const FlagName kObjFlags[] = {{"NAMES", 0x2}, {"FUNC_NAMES", 0x4}, {"STAY", 0x10}};

// Combines names and numbers, as in LONG|0x10. A part that is no known name must be a number, so a
// misspelt name is reported as not a number.
uint32_t flags_of(const std::string &text, const FlagName *names, size_t n) {
  uint32_t f = 0;
  if (text.empty() || text == "0") return 0;
  for (const std::string &part : split(text, '|')) {
    bool found = false;
    for (size_t i = 0; i < n; ++i)
      if (part == names[i].name) f |= names[i].bit, found = true;
    if (!found) f |= uint32_t(number(part));
  }
  return f;
}
uint32_t sym_flags(const std::string &t) { return flags_of(t, kSymFlags, std::size(kSymFlags)); }
// ---- The object being assembled ----------------------------------------------------------------

struct Symbol {
  std::string name;
  uint32_t flags;
  // Added to the flag word as it stands in the file, after translation; a relno 61 record has no
  // place for it.
  uint32_t file_bits;
  // The dimensions of an array or the one length of a string.
  std::vector<uint32_t> values;
  int width;  // 0: automatic
  int64_t ext;  // EXT_SYM byte count (-1 none)
};
// A function record stores an entry offset, or the hint in its place when the function is
// external.
struct Function {
  std::string name;
  uint32_t flags;
  std::string entry;  // label
  int64_t offset;     // explicit entry offset (-1 none)
  uint32_t hint;
};
struct Param {
  std::string name, domain;
  uint32_t flags;
  int64_t ext;
  // The number of zero bytes written after the record's 16-bit data length.
  uint32_t data;
  bool where_used;
  std::vector<uint32_t> dims;
};
// A declaration for section 0. It names its function, which is looked up in build, so the function
// directive may come later in the text.
struct Decl {
  std::string name, function, domain;
  uint32_t flags;
  int64_t ext;
  uint32_t argc;
  int64_t entries;  // -1: the number of params
  std::vector<Param> params;
};
// Replaces values in the header's section table; -1 keeps the computed one. The section bytes and
// their layout stay as they are.
struct SectionOverride {
  int64_t offset = -1, size = -1, count = -1;
};

// The state of one assembly. Directives fill the tables and code lines are kept as tokens; build
// then encodes the code, which may still add strings, doubles and built-ins, and serialises the
// tables afterwards. Lookups reuse what an earlier pass added, so repeated passes do not grow the
// tables.
struct Assembler {
  // Header.
  uint32_t relno = 72, object_flags = 0, state = 0, work = 0, revision = 0, header_size = 182;
  uint32_t word20 = 0, word24 = 0, closing = 0;
  // -1 means that the check is computed from the output name in build.
  int64_t name_check = -1;
  std::string magic = "[_vic_obj_]";
  int64_t ext_version = 0, ext_size = 0, ext_revision = 0;
  uint32_t lead[13] = {};
  SectionOverride overrides[13];
  // Cuts the finished file to this many bytes; -1 keeps it whole.
  int64_t truncate = -1;
  // Sections.
  std::vector<std::string> dlls, builtins, idents;
  std::vector<Symbol> symbols;
  std::vector<Function> functions;
  std::vector<Decl> decls;
  std::vector<std::pair<std::string, std::vector<std::string>>> domains;
  Bytes strings;
  // Offsets into strings, by declared name and by literal text. A literal shares the entry of an
  // equal literal but not that of a declared string.
  std::map<std::string, uint32_t> string_labels, string_literals;
  std::vector<std::string> doubles;
  std::map<std::string, uint32_t> double_labels, double_literals;
  // Code.
  std::vector<std::pair<int, std::vector<std::string>>> code_lines;  // (line number, tokens)
  // Code offsets kept from one pass to the next, so a forward reference can use the value of the
  // previous pass.
  std::map<std::string, uint32_t> labels;

  int sym_index(const std::string &t) {
    // A number after # is used directly without a look at the table, so a description can name an
    // index that no symbol has.
    if (t[0] == '#') return int(number(t.substr(1)));
    for (size_t i = 0; i < symbols.size(); ++i)
      if (symbols[i].name == t) return int(i);
    fail("unknown symbol " + t);
  }
  int fn_index(const std::string &t) {
    if (t[0] == '#') return int(number(t.substr(1)));
    for (size_t i = 0; i < functions.size(); ++i)
      if (functions[i].name == t) return int(i);
    fail("unknown function " + t);
  }
  int bi_index(const std::string &tok) {
    if (tok[0] == '#') return int(number(tok.substr(1)));
    std::string t = is_literal(tok) ? literal(tok) : tok;
    for (size_t i = 0; i < builtins.size(); ++i)
      if (builtins[i] == t) return int(i);
    // An unknown built-in is added on first use, unlike an unknown symbol or function. The builtin
    // directive uses the same path, so a name listed twice gets one entry.
    builtins.push_back(t);
    return int(builtins.size() - 1);
  }
  // Stores a 16-bit length and the characters without a terminator. The offset returned is that of
  // the length.
  uint32_t add_string(const std::string &text) {
    uint32_t off = uint32_t(strings.size());
    put16(strings, text.size());
    strings.insert(strings.end(), text.begin(), text.end());
    return off;
  }
  uint32_t str_offset(const std::string &t) {
    if (is_literal(t)) {
      std::string s = literal(t);
      auto it = string_literals.find(s);
      if (it != string_literals.end()) return it->second;
      return string_literals[s] = add_string(s);
    }
    if (t[0] == '#') return uint32_t(number(t.substr(1)));
    auto it = string_labels.find(t);
    if (it == string_labels.end()) fail("unknown string " + t);
    return it->second;
  }
  // Tries a direct index, then a declared name, then a literal number. Literals are compared as
  // text, so 1.0 and 1.00 become two entries.
  uint32_t dbl_index(const std::string &t) {
    if (t[0] == '#') return uint32_t(number(t.substr(1)));
    auto it = double_labels.find(t);
    if (it != double_labels.end()) return it->second;
    if (!std::isdigit(static_cast<unsigned char>(t[0])) && t[0] != '-' && t[0] != '.') fail("unknown double " + t);
    auto lit = double_literals.find(t);
    if (lit != double_literals.end()) return lit->second;
    doubles.push_back(t);
    return double_literals[t] = uint32_t(doubles.size() - 1);
  }
  uint32_t label(const std::string &t, bool final_pass) {
    auto it = labels.find(t);
    if (it == labels.end()) {
      // Before the final pass an unknown label counts as 0, since it may be defined further down.
      if (final_pass) fail("unknown label " + t);
      return 0;
    }
    return it->second;
  }

  void directive(const std::vector<std::string> &t);
  Bytes assemble_code(bool final_pass, std::vector<ObjAsmInstr> *instrs);
  void instruction(Bytes &c, const std::vector<std::string> &t, bool final_pass);
  void descriptor(Bytes &c, const std::string &t);
  Bytes build(const std::string &output_name, ObjAsmResult &r);
  void record_flags(Bytes &b, uint32_t flags, uint32_t file_bits, const std::string &what);
};

// Handles one line outside the code block. Options are first read from the word after the
// directive; directives with leading positional words read them again from a later position.
void Assembler::directive(const std::vector<std::string> &t) {
  const std::string &d = t[0];
  Options o = options(t, 1);
  // The count includes the directive word, so need(2) asks for one operand.
  auto need = [&](size_t n) {
    if (t.size() < n) fail("too few operands for " + d);
  };
  if (d == "object") {
    // Most header values keep their earlier setting when the option is absent; word20, word24 and
    // closing go back to 0 with each object line.
    relno = uint32_t(o.num("relno", relno));
    object_flags = o.has("flags") ? flags_of(o.get("flags"), kObjFlags, std::size(kObjFlags)) : object_flags;
    state = uint32_t(o.num("state", state));
    work = uint32_t(o.num("work", work));
    revision = uint32_t(o.num("revision", revision));
    header_size = uint32_t(o.num("headersize", header_size));
    word20 = uint32_t(o.num("word20", 0)), word24 = uint32_t(o.num("word24", 0));
    closing = uint32_t(o.num("closing", 0));
    if (o.has("namecheck") && o.get("namecheck") != "auto") name_check = o.num("namecheck", 0);
    if (o.has("magic")) magic = is_literal(o.get("magic")) ? literal(o.get("magic")) : o.get("magic");
    ext_version = o.num("ext", ext_version), ext_size = o.num("extsize", ext_size);
    ext_revision = o.num("extrev", ext_revision);
  } else if (d == "dll") {
    need(2);
    dlls.push_back(t[1]);
  } else if (d == "builtin") {
    need(2);
    // The result is not needed: the call is made to reserve the index, so the order of these lines
    // fixes the numbers of the built-ins.
    bi_index(t[1]);
  } else if (d == "ident") {
    need(2);
    idents.push_back(is_literal(t[1]) ? literal(t[1]) : t[1]);
  } else if (d == "string") {
    need(3);
    // The text has to be quoted, because literal drops the first character of the token.
    string_labels[t[1]] = add_string(literal(t[2]));
  } else if (d == "double") {
    need(3);
    doubles.push_back(t[2]);
    double_labels[t[1]] = uint32_t(doubles.size() - 1);
  } else if (d == "symbol") {
    need(3);
    o = options(t, 3);
    Symbol s{t[1], sym_flags(t[2]), 0, {}, 0, -1};
    for (const std::string &v : o.plain) s.values.push_back(uint32_t(number(v)));
    s.width = int(o.num("width", 0));
    s.ext = o.num("ext", -1);
    s.file_bits = uint32_t(o.num("file", 0));
    // An ndims option lifts the limit on the number of dimensions. DD_NAME symbols are exempt
    // because build writes no values for them.
    if ((s.flags & SYM_ARRAY) && !(s.flags & SYM_DD_NAME) && (s.values.empty() || s.values.size() > 4) && !o.has("ndims"))
      fail("an array has 1 to 4 dimension values");
    if (!(s.flags & (SYM_ARRAY | SYM_DD_NAME)) && (s.flags & SYM_STRING) && s.values.size() != 1)
      fail("a string has one length value");
    symbols.push_back(s);
  } else if (d == "function") {
    need(2);
    o = options(t, 2);
    Function f{t[1], SYM_FUNCTION, o.get("entry"), o.num("offset", -1), uint32_t(o.num("hint", 0))};
    // Flags that are given replace the default FUNCTION flag instead of adding to it.
    if (!o.plain.empty()) f.flags = sym_flags(o.plain[0]);
    functions.push_back(f);
  } else if (d == "decl") {
    need(2);
    o = options(t, 2);
    // Without fn= the declaration refers to a function of its own name.
    Decl x{t[1], o.get("fn", t[1]), o.get("domain"), o.has("flags") ? sym_flags(o.get("flags")) : 0, o.num("ext", -1),
           uint32_t(o.num("argc", 0)), o.num("entries", -1), {}};
    decls.push_back(x);
  } else if (d == "param") {
    need(2);
    o = options(t, 2);
    // A parameter belongs to the latest decl line, so the order of these lines is the order in the
    // record.
    if (decls.empty()) fail("param before decl");
    Param p{t[1], o.get("domain"), o.has("flags") ? sym_flags(o.get("flags")) : 0, o.num("ext", -1),
            uint32_t(o.num("data", 0)), o.has("whereused"), {}};
    if (o.has("dims"))
      for (const std::string &v : split(o.get("dims"), ',')) p.dims.push_back(uint32_t(number(v)));
    for (const std::string &w : o.plain)
      if (w == "whereused") p.where_used = true;
    decls.back().params.push_back(p);
  } else if (d == "domain") {
    need(3);
    domains.push_back({t[1], std::vector<std::string>(t.begin() + 2, t.end())});
  } else if (d == "lead") {
    need(3);
    int k = int(number(t[1]));
    // These three sections consist of a single 32-bit word, which build takes from lead.
    if (k != 3 && k != 5 && k != 9) fail("lead words are those of sections 3, 5 and 9");
    lead[k] = uint32_t(number(t[2]));
  } else if (d == "section") {
    need(2);
    int k = int(number(t[1]));
    if (k < 0 || k > 12) fail("sections are 0 to 12");
    // The three values are set together, so a second line for the same section clears what it does
    // not repeat.
    overrides[k] = {o.num("offset", -1), o.num("size", -1), o.num("count", -1)};
  } else if (d == "truncate") {
    need(2);
    truncate = number(t[1]);
  } else {
    fail("unknown directive " + d);
  }
}

// The narrowest mode of `modes` (their widths ascending) that holds v; none is an error.
void put_mode(Bytes &c, std::initializer_list<OperandMode> modes, int64_t v, const char *what) {
  for (OperandMode m : modes) {
    int w = operand_mode_width(m);
    // The last mode is taken even when the value is too big, so that putfit reports the error.
    // With modes of one and two bytes, 300 skips the first and becomes the mode byte followed by
    // 01 2C.
    if (m == *(modes.end() - 1) || (v >= 0 && uint64_t(v) < (uint64_t(1) << (8 * w)))) {
      put8(c, m);
      putfit(c, w, v, what);
      return;
    }
  }
}

void Assembler::descriptor(Bytes &c, const std::string &t) {
  if (t == "top") return put8(c, OM_TOP);
  if (t == "next") return put8(c, OM_NEXT);
  // The first colon ends the kind, so a string after it may contain colons.
  size_t colon = t.find(':');
  if (colon == std::string::npos) fail("operand descriptor expected: " + t);
  std::string kind = t.substr(0, colon), v = t.substr(colon + 1);
  if (kind == "sym") {
    put_mode(c, {OM_SYM_U8, OM_SYM_U16}, sym_index(v), "symbol index");
  } else if (kind == "str") {
    put_mode(c, {OM_STR_U8, OM_STR_U16, OM_STR_U24}, str_offset(v), "string offset");
  } else if (kind == "long") {
    // The mask turns a negative number into its 32-bit form: -1 becomes 0xFFFFFFFF and needs four
    // bytes, while 5 takes one.
    put_mode(c, {OM_LONG_U8, OM_LONG_U16, OM_LONG_U24, OM_LONG_U32}, int64_t(uint64_t(number(v)) & 0xFFFFFFFF),
             "constant");
  } else if (kind == "dbl") {
    put_mode(c, {OM_DBL_U8, OM_DBL_U16}, dbl_index(v), "double index");
  } else {
    fail("unknown descriptor " + t);
  }
}

// A sized number of SWITCH_T: size code 7, 8 or 10 and its bytes.
void sized(Bytes &c, int64_t v) { put_mode(c, {OM_LONG_U8, OM_LONG_U16, OM_LONG_U32}, v, "SWITCH_T number"); }

// Appends one instruction to c, which holds the code from offset 0, so its size is the current
// address. Operands come from the tokens in the order of the text and the operand kind chooses
// their encoding.
void Assembler::instruction(Bytes &c, const std::vector<std::string> &t, bool fp) {
  int op = opcode_by_name(t[0].c_str());
  if (op < 0) fail("unknown instruction " + t[0]);
  const opcode_info &info = opcode_table[op];
  uint32_t at = uint32_t(c.size());
  auto arg = [&](size_t i) -> const std::string & {
    if (t.size() <= i) fail(t[0] + ": operand " + std::to_string(i) + " missing");
    return t[i];
  };
  // Distance between from, the address of the displacement field or a base given by the caller,
  // and a label. With an opcode at 10 the field is at 11: a label at 16 is 5 forward, one at 4 is
  // 7 backward. Reach is tested in the final pass, when the labels have their real values.
  auto disp = [&](const std::string &lbl, uint32_t from, int64_t lo, int64_t hi, bool backward) {
    int64_t target = label(lbl, fp);
    int64_t d = backward ? int64_t(from) - target : target - int64_t(from);
    if (fp && (d < lo || d > hi)) fail(t[0] + ": label " + lbl + " out of reach");
    return uint64_t(d);
  };
  // Index, count and constant operands must fit their widths (displacements are checked by disp).
  auto fit = [&](int w, int64_t v, const char *what) { putfit(c, w, v, t[0] + ": " + what); };
  put8(c, op);
  switch (info.operand_kind) {
    case OK_NONE: break;
    case OK_U16_INDEX:
      // One operand kind serves two tables, and the opcode decides whether the index is that of a
      // function or a symbol.
      if (op == S_JSR_0 || op == S_JSR_0P) fit(2, fn_index(arg(1)), "function index");
      else fit(2, sym_index(arg(1)), "symbol index");
      break;
    case OK_U8_SYM: fit(1, sym_index(arg(1)), "symbol index"); break;
    case OK_S16_DISP: put16(c, disp(arg(1), at + 1, -32768, 32767, false)); break;
    case OK_U8_FWD: put8(c, disp(arg(1), at + 1, 0, 255, false)); break;
    case OK_U8_BACK: put8(c, disp(arg(1), at + 1, 0, 255, true)); break;
    case OK_U16_FWD: put16(c, disp(arg(1), at + 1, 0, 65535, false)); break;
    case OK_U16_BACK: put16(c, disp(arg(1), at + 1, 0, 65535, true)); break;
    // The argument count comes first, so the displacement field and its base move to at + 2.
    case OK_ARGC_U16_FWD: fit(1, number(arg(1)), "argument count"), put16(c, disp(arg(2), at + 2, 0, 65535, false)); break;
    case OK_ARGC_U16_BACK: fit(1, number(arg(1)), "argument count"), put16(c, disp(arg(2), at + 2, 0, 65535, true)); break;
    case OK_U8_BI: fit(1, bi_index(arg(1)), "built-in index"); break;
    case OK_U16_BI: fit(2, bi_index(arg(1)), "built-in index"); break;
    case OK_U8_BI_ARGC: fit(1, bi_index(arg(1)), "built-in index"), fit(1, number(arg(2)), "argument count"); break;
    case OK_U16_BI_ARGC: fit(2, bi_index(arg(1)), "built-in index"), fit(1, number(arg(2)), "argument count"); break;
    case OK_U16_XY: fit(2, sym_index(arg(1)), "symbol index"), fit(2, sym_index(arg(2)), "symbol index"); break;
    case OK_U8_XY: fit(1, sym_index(arg(1)), "symbol index"), fit(1, sym_index(arg(2)), "symbol index"); break;
    case OK_ARGC_U16_INDEX:
      fit(1, number(arg(1)), "argument count");
      if (op == S_JSR || op == S_JSR_P) fit(2, fn_index(arg(2)), "function index");
      else fit(2, sym_index(arg(2)), "symbol index");
      break;
    case OK_SUB_TEXT: {
      int64_t link = label(arg(1), fp);
      // Counts from the end of the 4-byte field: with the opcode at 20 and the link at 60 it is 60
      // - 25 = 35. A link that lies before the instruction gives a negative number in two's
      // complement.
      put32(c, uint64_t(link - int64_t(at + 5)));
      fit(2, fn_index(arg(2)), "function index");
      break;
    }
    case OK_SUB_LINK: {
      // The link block: u32 length of the block (opcode included), then u8 arguments, u16
      // locals, u16 other symbols and their indexes (arguments by reference with bit 15).
      Options o = options(t, 1);
      std::vector<std::string> args, locals, uses;
      // Empty lists must not reach split, which would return one empty name.
      if (o.has("args") && !o.get("args").empty()) args = split(o.get("args"), ',');
      if (o.has("locals") && !o.get("locals").empty()) locals = split(o.get("locals"), ',');
      if (o.has("uses") && !o.get("uses").empty()) uses = split(o.get("uses"), ',');
      Bytes body;
      putfit(body, 1, int64_t(args.size()), t[0] + ": argument count");
      putfit(body, 2, int64_t(locals.size()), t[0] + ": locals count");
      putfit(body, 2, int64_t(uses.size()), t[0] + ": symbol count");
      auto ref = [&](const std::string &name, bool by_ref) {  // bit 15 marks a reference
        int i = sym_index(name);
        if (i < 0 || i > 0x7FFF) fail(t[0] + ": symbol index " + std::to_string(i) + " does not fit in 15 bits");
        // Symbol 5 by reference becomes 0x8005, which is why an index has to stay below 0x8000.
        put16(body, uint64_t(i) | (by_ref ? 0x8000 : 0));
      };
      // An ampersand before the name marks a reference and is accepted for arguments only.
      for (const std::string &a : args) a[0] == '&' ? ref(a.substr(1), true) : ref(a, false);
      for (const std::string &l : locals) ref(l, false);
      for (const std::string &u : uses) ref(u, false);
      // The 5 covers the opcode and this length field. One argument without locals or uses makes a
      // body of 7 bytes and a length of 12. A length option changes the number written, not the
      // block.
      put32(c, o.num("length", int64_t(body.size() + 5)));
      c.insert(c.end(), body.begin(), body.end());
      break;
    }
    case OK_U8_CONST: fit(1, number(arg(1)), "constant"); break;
    case OK_U16_CONST: fit(2, number(arg(1)), "constant"); break;
    case OK_U32_CONST: {
      // A long: a negative value is written in two's complement (-1 is 0xFFFFFFFF).
      int64_t v = number(arg(1));
      fit(4, v < 0 && v >= INT32_MIN ? v + (int64_t(1) << 32) : v, "constant");
      break;
    }
    case OK_U8_DBL: fit(1, dbl_index(arg(1)), "double index"); break;
    case OK_U16_DBL: fit(2, dbl_index(arg(1)), "double index"); break;
    case OK_U8_STR: fit(1, str_offset(arg(1)), "string offset"); break;
    case OK_U16_STR: fit(2, str_offset(arg(1)), "string offset"); break;
    case OK_U24_STR: fit(3, str_offset(arg(1)), "string offset"); break;
    case OK_LINE: fit(2, number(arg(1)), "line number"), fit(3, str_offset(arg(2)), "string offset"); break;
    case OK_CAT_N: {
      Options o = options(t, 1);
      // The first plain word is the count as a number; the words after it are descriptors, written
      // in their order and closed by the end byte.
      if (o.plain.size() < 3) fail("CAT_N: nstack, a destination and a source expected");
      fit(1, number(o.plain[0]), "stack operand count");
      for (size_t i = 1; i < o.plain.size(); ++i) descriptor(c, o.plain[i]);
      put8(c, o.num("end", 0));
      break;
    }
    case OK_SWITCH_T: {
      Options o = options(t, 1);
      if (o.plain.empty()) fail("SWITCH_T: selector expected");
      // Distances in this instruction run backward from the byte after the opcode, so its targets
      // lie before it: with the opcode at 50 and a label at 20 the distance is 51 - 20 = 31.
      uint32_t b = at + 1;
      int kind = int(o.num("kind", 7)), width = int(o.num("width", 8));
      std::vector<std::string> cases;
      for (size_t i = 1; i < t.size(); ++i)
        if (t[i].compare(0, 5, "case=") == 0) cases.push_back(t[i].substr(5));
      descriptor(c, o.plain[0]);
      sized(c, cases.size());
      // A distance of 0 means that there is no default; real targets start at 1, so the two cannot
      // be confused.
      uint64_t d = 0;
      if (o.has("default")) d = disp(o.get("default"), b, 1, 0xFFFFFFFF, true);
      sized(c, d), sized(c, uint64_t(o.num("low", 0)) & 0xFFFFFFFF), sized(c, uint64_t(o.num("step", 0)));
      put8(c, kind), put8(c, width);
      // The kind and width codes are operand modes, and their widths give the bytes of each case
      // value and each case target.
      int vw = operand_mode_width(unsigned(kind)), tw = operand_mode_width(unsigned(width));
      for (const std::string &cs : cases) {
        // The last colon separates the label, so a string used as case value may contain colons
        // itself.
        size_t colon = cs.rfind(':');
        if (colon == std::string::npos) fail("SWITCH_T: case value:label expected");
        std::string v = cs.substr(0, colon), target = cs.substr(colon + 1);
        uint64_t value = 0;
        // String and double cases store a table offset or index, and a literal is added to its
        // table on the way. For a kind without value bytes the value stays 0.
        if (kind >= 4 && kind <= 6) value = str_offset(v);
        else if (kind == 11 || kind == 12) value = dbl_index(v);
        else if (vw) {
          int64_t n = number(v);  // LONG cases compare as signed 32-bit numbers
          value = n < 0 && n >= INT32_MIN ? uint64_t(uint32_t(int32_t(n))) : uint64_t(n);
        }
        putfit(c, vw, int64_t(value), t[0] + ": case value");
        // The word 0 in place of a label writes a zero distance instead of looking up a name.
        putfit(c, tw, target == "0" ? 0 : int64_t(disp(target, b, 1, 0xFFFFFFFF, true)), t[0] + ": case target");
      }
      break;
    }
    default: fail("no encoding for " + t[0]);
  }
  // Compares the bytes written with the length in the opcode table; an entry with length 0 is not
  // compared.
  if (info.length && c.size() - at != info.length) fail(t[0] + ": encoded length differs from the table");
}

// One pass over the code lines. Labels are updated on the way, so a backward reference uses this
// pass and a forward one the pass before.
Bytes Assembler::assemble_code(bool fp, std::vector<ObjAsmInstr> *instrs) {
  Bytes c;
  for (const auto &[line, t] : code_lines) {
    try {
      // The rest of a line that starts with a label is not read, so an instruction needs its own
      // line.
      if (t[0].back() == ':') {
        labels[t[0].substr(0, t[0].size() - 1)] = uint32_t(c.size());
        continue;
      }
      if (t[0] == ".byte") {
        // Raw bytes take the low 8 bits of each number and are not listed among the instructions.
        for (size_t i = 1; i < t.size(); ++i) put8(c, number(t[i]));
        continue;
      }
      uint32_t at = uint32_t(c.size());
      instruction(c, t, fp);
      if (instrs) instrs->push_back({at, c[at], uint32_t(c.size() - at)});
    } catch (const AsmError &e) {
      // Adds the line of the source here, because the code is assembled long after the text was
      // read.
      fail("line " + std::to_string(line) + ": " + e.what());
    }
  }
  return c;
}

// Relno 61 stores the first table index of the flag word; 72 the word in the file vocabulary.
void Assembler::record_flags(Bytes &b, uint32_t flags, uint32_t file_bits, const std::string &what) {
  // The old form is one byte, the index of the exact flag combination, so a combination outside
  // the table cannot be written. The table must have been built before.
  if (relno == 61) {
    for (int i = 0; i < old_flag_count; ++i)
      if (old_flag_table[i] == flags) return put8(b, i);
    char m[64];
    std::snprintf(m, sizeof m, "%s: flags %#x have no relno-61 form", what.c_str(), flags);
    fail(m);
  }
  put32(b, untranslate_object_flags(flags) | file_bits);
}

bool has_flag_entry(uint32_t flags) {
  for (int i = 0; i < old_flag_count; ++i)
    if (old_flag_table[i] == flags) return true;
  return false;
}

// Order matters: the code comes first because it adds table entries, the symbols come before the
// domains, which need their record offsets, and the layout comes last, when the section sizes are
// known.
Bytes Assembler::build(const std::string &output_name, ObjAsmResult &r) {
  if (old_flag_count == 0) build_old_flag_table();
  // Code first (it adds literal strings, doubles and called names), until the labels settle.
  std::map<std::string, uint32_t> before;
  Bytes code;
  // SWITCH_T writes its default distance in as few bytes as fit, so a label that moves can change
  // the code size. At least two passes run, as the first does not know forward labels; the loop
  // ends when a pass changes nothing, or after eight.
  for (int pass = 0; pass < 8; ++pass) {
    before = labels;
    code = assemble_code(false, nullptr);
    if (labels == before && pass > 0) break;
  }
  r.instrs.clear();
  // Repeats the encoding with unknown labels and reach as errors, and records the instructions
  // this time.
  code = assemble_code(true, &r.instrs);

  // Section 4 with the record offsets for the domain references.
  Bytes sym;
  std::vector<uint32_t> sym_offsets;
  for (const Symbol &s : symbols) {
    sym_offsets.push_back(uint32_t(sym.size()));
    uint32_t flags = s.flags;
    int w = s.width;
    // Only arrays and strings carry numbers in their record, and not when DD_NAME is set.
    bool sized_values = !(flags & SYM_DD_NAME) && (flags & (SYM_ARRAY | SYM_STRING));
    if (sized_values && !w) {
      uint32_t mx = 0;
      for (uint32_t v : s.values) mx = std::max(mx, v);
      // The widest value sets the width for the whole record: 200 needs one byte, 300 two and
      // 70000 four.
      w = mx < 0x100 ? 1 : mx < 0x10000 ? 2 : 4;
      if (relno == 61)
        while (w < 4 && !has_flag_entry(flags | (w == 2 ? SYM_WIDTH2 : 0))) w = w == 1 ? 2 : 4;
    }
    if (sized_values) flags |= w == 4 ? SYM_WIDTH4 : w == 2 ? SYM_WIDTH2 : 0;
    record_flags(sym, flags, s.file_bits, "symbol " + s.name);
    if (s.ext >= 0) {
      // The extension is its byte count followed by that many filler characters.
      put32(sym, s.ext);
      for (int64_t i = 0; i < s.ext; ++i) put8(sym, 'x');
    }
    if (sized_values) {
      // An array states its number of dimensions; a string has one length and needs no count.
      if (flags & SYM_ARRAY) put8(sym, s.values.size());
      for (uint32_t v : s.values) putw(sym, w, v);
    }
    // External symbols keep their name even when the object is written without names.
    if ((object_flags & 0x2) || (s.flags & SYM_EXTERN)) puttext(sym, s.name);
  }
  // Section 6.
  Bytes fn;
  // Relno 72 writes function names regardless of the flags; otherwise one of the two name flags is
  // needed, or the function must be external.
  bool fnames = relno == 72 || (object_flags & 0x6);
  for (const Function &f : functions) {
    record_flags(fn, f.flags, 0, "function " + f.name);
    if (f.flags & SYM_EXTERN)
      put32(fn, f.hint & 0xFFFF);
    else
      put32(fn, f.offset >= 0 ? uint64_t(f.offset) : f.entry.empty() ? 0 : label(f.entry, true));
    if (fnames || (f.flags & SYM_EXTERN)) puttext(fn, f.name);
  }
  // Section 0, sorted by name (overloads keep their order).
  std::vector<Decl> sorted = decls;
  std::stable_sort(sorted.begin(), sorted.end(), [](const Decl &a, const Decl &b) { return a.name < b.name; });
  Bytes s0;
  // The length counts the terminating zero, so ab is stored as 00 03 61 62 00, while an empty text
  // is just the two zero bytes.
  auto counted = [](Bytes &b, const std::string &text) {
    if (text.empty()) return put16(b, 0);
    put16(b, text.size() + 1);
    puttext(b, text);
  };
  auto decl_flags = [&](Bytes &b, uint32_t flags, int64_t ext) {
    if (ext >= 0) flags |= SYM_EXT_SYM;
    // Relno 61 gets the flags untranslated and without the extension bytes, though the EXT_SYM
    // flag is still set.
    put32(b, relno == 72 ? untranslate_object_flags(flags) : flags);
    if (ext >= 0 && relno == 72) {
      put32(b, ext);
      for (int64_t i = 0; i < ext; ++i) put8(b, 0);
    }
  };
  for (const Decl &d : sorted) {
    counted(s0, d.name);
    put16(s0, fn_index(d.function));
    counted(s0, d.domain);
    decl_flags(s0, d.flags, d.ext);
    put8(s0, d.argc);
    // An entries option writes another count without changing the parameters that follow.
    put8(s0, d.entries >= 0 ? d.entries : int64_t(d.params.size()));
    for (const Param &p : d.params) {
      counted(s0, p.name);
      counted(s0, p.domain);
      uint32_t f = p.flags | (p.where_used ? 0x4000000 : 0);
      decl_flags(s0, f, p.ext);
      put16(s0, p.data);
      for (uint32_t i = 0; i < p.data; ++i) put8(s0, 0);
      // The additional zero word is present only when the object has a nonzero revision.
      if (p.where_used && revision) put16(s0, 0);
      put8(s0, p.dims.size());
      for (uint32_t v : p.dims) put32(s0, v);
    }
  }
  // Section 11.
  Bytes s11;
  for (const auto &[name, refs] : domains) {
    puttext(s11, name);
    put16(s11, refs.size());
    // A domain refers to a symbol by the byte offset of its record in section 4, not by its index.
    // A number after # is written as that offset directly.
    for (const std::string &ref : refs) put32(s11, ref[0] == '#' ? uint32_t(number(ref.substr(1))) : sym_offsets[sym_index(ref)]);
  }
  Bytes s1, s7, s10, s12;
  for (const std::string &n : dlls) puttext(s1, n);
  for (const std::string &n : builtins) puttext(s7, n);
  for (const std::string &n : doubles) puttext(s10, n);
  for (const std::string &n : idents) puttext(s12, n);
  auto word = [](uint32_t v) {
    Bytes b;
    put32(b, v);
    return b;
  };
  // The position in this array is the section number, which the counts, overrides and lead words
  // share, so the order must not change.
  Bytes body[13] = {s0, s1, code, word(lead[3]), sym, word(lead[5]), fn, s7, strings, word(lead[9]), s10, s11, s12};
  uint32_t counts[13] = {uint32_t(sorted.size()), uint32_t(dlls.size()), 0, 0, uint32_t(symbols.size()), 0,
                         uint32_t(functions.size()), uint32_t(builtins.size()), 0, 0, uint32_t(doubles.size()),
                         uint32_t(domains.size()), uint32_t(idents.size())};
  // Layout: header, extended header, the sections in order.
  Bytes ext;
  if (relno == 72) {
    put32(ext, ext_version), put32(ext, ext_size);
    // Version 1 is followed by extsize zero bytes and version 2 by one revision word; other
    // versions add nothing.
    if (ext_version == 1)
      for (int64_t i = 0; i < ext_size; ++i) put8(ext, 0);
    if (ext_version == 2) put32(ext, ext_revision);
  }
  uint32_t off[13];
  // The fixed header is 12 bytes of magic, 9 words (36), 13 table entries of 10 bytes (130) and
  // the closing word (4), together 182. The headersize option changes the stored field but not
  // this layout.
  uint32_t at = 182 + uint32_t(ext.size());
  for (int k = 0; k < 13; ++k) {
    off[k] = at;
    at += uint32_t(body[k].size());
  }
  r.code_offset = off[2];
  Bytes out;
  Bytes m(12, 0);
  // A longer magic is cut to 12 bytes and a shorter one is padded with zeros.
  std::memcpy(m.data(), magic.data(), std::min<size_t>(magic.size(), 12));
  out.insert(out.end(), m.begin(), m.end());
  uint32_t check = name_check >= 0 ? uint32_t(name_check) : object_name_check(output_name.c_str());
  for (uint32_t v : {relno, header_size, word20, word24, state, object_flags, work, revision, check}) put32(out, v);
  for (int k = 0; k < 13; ++k) {
    const SectionOverride &o = overrides[k];
    put32(out, o.offset >= 0 ? uint64_t(o.offset) : off[k]);
    put32(out, o.size >= 0 ? uint64_t(o.size) : body[k].size());
    put16(out, o.count >= 0 ? uint64_t(o.count) : counts[k]);
  }
  put32(out, closing);
  out.insert(out.end(), ext.begin(), ext.end());
  for (const Bytes &b : body) out.insert(out.end(), b.begin(), b.end());
  // Truncation can only shorten the file; the header still describes the full sizes.
  if (truncate >= 0 && uint64_t(truncate) < out.size()) out.resize(size_t(truncate));
  return out;
}

}  // namespace

// Reads the text line by line, then builds the bytes. Syntax errors end up in the result's error
// with ok left unset, so callers test ok before they use the bytes.
ObjAsmResult objasm_assemble(const std::string &text, const std::string &output_name) {
  ObjAsmResult r;
  Assembler a;
  try {
    std::istringstream in(text);
    std::string line;
    bool in_code = false;
    for (int n = 1; std::getline(in, line); ++n) {
      std::vector<std::string> t;
      try {
        t = tokenize(line);
        if (t.empty()) continue;
        if (t[0] == "code") {
          in_code = true;
          continue;
        }
        // Code lines are only stored here, so they may use symbols declared after the block.
        // Several code blocks are joined in the order of the text.
        if (in_code && t[0] != "end")
          a.code_lines.push_back({n, t});
        else if (t[0] == "end")
          in_code = false;
        else
          a.directive(t);
      } catch (const AsmError &e) {
        // A message that already names its line is passed on unchanged.
        if (std::string(e.what()).compare(0, 5, "line ") == 0) throw;
        fail("line " + std::to_string(n) + ": " + e.what());
      }
    }
    r.bytes = a.build(output_name, r);
    // Labels are copied after build, when they hold their final offsets.
    for (const auto &[k, v] : a.labels) r.labels.push_back({k, v});
    r.ok = true;
  } catch (const AsmError &e) {
    r.error = e.what();
  }
  return r;
}

bool objasm_write_file(const std::string &text, const std::string &path, std::string *error) {
  // The path is also the output name from which the name check is computed, so the same text
  // written to another path may differ in that word.
  ObjAsmResult r = objasm_assemble(text, path);
  if (!r.ok) {
    if (error) *error = r.error;
    return false;
  }
  std::string tmp = path + ".tmp";
  {
    // The stream lives in its own block so that the file is closed before it is renamed.
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(r.bytes.data()), std::streamsize(r.bytes.size()));
    if (!out) {
      std::remove(tmp.c_str());
      if (error) *error = "cannot write " + path;
      return false;
    }
  }
  // The target changes only with this rename; if it fails, the temporary file is removed.
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    std::remove(tmp.c_str());
    if (error) *error = "cannot write " + path;
    return false;
  }
  return true;
}
