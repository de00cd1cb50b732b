// The "processinfo" document: the process tree with each process's status and, for an attached
// process, its objects, functions, symbols and values, call stack, breakpoints and sources; and
// the "value" elements of a symbol (a text also in Base64).
#include "debugger/dbg_info.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "base/al_hash.h"
#include "base/al_mem.h"
#include "builtins/bi_codec.h"
#include "builtins/bi_xml_answers.h"
#include "debugger/dbg_core.h"
#include "vm/vm.h"
#include "xml/xml.h"

namespace {

// Builds an XML answer by walking the live process list and reading debugger state without
// changing it. A request carries a mask that picks the sections and filters that narrow them,
// where 0 or an empty text lets everything through. One builder object serves one request: it
// writes the root, places the wanted processes under it, and goes into detail only for processes
// marked DBG_REMOTE. Symbols pass through one shared routine, which calls back into the exported
// value writer when values are requested. That writer can also be called by itself to hang the
// values of one symbol under a node of the caller's.
std::string number_text(int64_t n) { return std::to_string(n); }

void attribute(XmlNode *node, XmlContext *c, const char *name, const std::string &value) {
  xmlSetAttribute(value.c_str(), name, node, c);
}

XmlNode *element(XmlNode *parent, XmlContext *c, const char *name) { return NewElement(parent, c, name); }

// The order of the tests decides when several flag bits are set: boolean wins over long, and
// SYM_TSS_STRING over SYM_STRING. A scalar long counts as "xml" only if its present value resolves
// to a node, so the answer can change with the value. The contents test comes before the read
// because a symbol without contents has no value to look up.
const char *type_text(const vm_symbol *s) {
  if (s->flags & SYM_BOOLEAN) return "boolean";
  if ((s->flags & SYM_LONG) && !(s->flags & SYM_ARRAY) && s->contents &&
      xmlNodeFromHandle(arg_read_long(s, 0)))
    return "xml";
  if (s->flags & SYM_LONG) return "long";
  if (s->flags & SYM_DOUBLE) return "double";
  if (s->flags & SYM_TSS_STRING) return "mb string";
  if (s->flags & SYM_STRING) return "string";
  return "unknown";
}

void symbol_element(XmlNode *parent, XmlContext *c, const vm_symbol *s, uint32_t mask) {
  XmlNode *e = element(parent, c, "symbol");
  attribute(e, c, "name", s->name ? s->name : "");
  attribute(e, c, "type", type_text(s));
  if (s->flags & SYM_ARRAY) {
    attribute(e, c, "array", "yes");
    XmlNode *dims = element(e, c, "dimensions");
    attribute(dims, c, "size", number_text(s->ndims));
    // Without contents or a dimension end there are no extents to read, so the element then
    // carries only the number of dimensions.
    if (s->contents && s->value.dims_end) {
      const sym_dim *d = sym_dims(s);
      for (int k = 0; k < s->ndims; ++k) {
        XmlNode *dim = element(dims, c, "dimension");
        // Ids count from 1 while the records count from 0: a 3 by 5 array gives dimension 1 with
        // text 3 and dimension 2 with text 5.
        attribute(dim, c, "id", number_text(k + 1));
        NewData(dim, c, number_text(d[k].extent).c_str());
      }
    }
  }
  if (s->flags & SYM_FIXED) attribute(e, c, "fixed", "yes");
  if (s->flags & SYM_BASED) attribute(e, c, "based", "yes");
  // Values are written for scalars only; an array is described by its type and dimensions.
  if ((mask & DBG_INFO_VALUES) && !(s->flags & SYM_ARRAY)) dbg_value_elements(e, s, mask);
}

// A null name compares as the empty text, so nameless symbols sort first and strcmp never receives
// null.
bool by_name(const vm_symbol *a, const vm_symbol *b) {
  return std::strcmp(a->name ? a->name : "", b->name ? b->name : "") < 0;
}

// An empty filter keeps every symbol, nameless ones included; otherwise only an exact,
// case-sensitive match is kept. A null table gives an empty list. The result is sorted so that the
// document's order does not depend on the hash table's.
std::vector<vm_symbol *> hash_symbols(AlHashTable *hash, const std::string &only) {
  std::vector<vm_symbol *> out;
  if (!hash) return out;
  int32_t index = 0;
  for (void *r = al_hash_next(hash, nullptr, &index); r; r = al_hash_next(hash, r, &index)) {
    auto *s = static_cast<vm_symbol *>(r);
    if (only.empty() || (s->name && only == s->name)) out.push_back(s);
  }
  std::sort(out.begin(), out.end(), by_name);
  return out;
}

class InfoBuilder {
 public:
  InfoBuilder(const dbg_info_request &r, XmlContext *c) : r_(r), c_(c) {}

  XmlNode *build() {
    root_ = element(nullptr, c_, "processinfo");
    attribute(root_, c_, "type", "processes");
    // The cast makes a negative number appear as its unsigned 32-bit value, so -1 is written as
    // 4294967295. The other numeric filters echoed below are treated the same way.
    attribute(root_, c_, "process", number_text(uint32_t(r_.pid)));
    uint32_t m = r_.mask;
    // The root repeats only the filters whose sections were requested. The function and symbol
    // filters sit inside this test because those sections are reached only through an object.
    if (m & DBG_INFO_OBJECTS) {
      attribute(root_, c_, "object_in_process", number_text(uint32_t(r_.object_id)));
      if (m & DBG_INFO_FUNCTIONS) attribute(root_, c_, "function", number_text(uint32_t(r_.function_number)));
      if (m & DBG_INFO_SYMBOLS) attribute(root_, c_, "internal_symbol", r_.internal_symbol);
    }
    if (m & DBG_INFO_EXTERNALS) attribute(root_, c_, "external_symbol", r_.external_symbol);
    if (m & DBG_INFO_STACK) attribute(root_, c_, "stackdepth", number_text(uint32_t(r_.stack_depth)));
    if (m & DBG_INFO_SOURCES) attribute(root_, c_, "sourcefile", r_.source_file);
    if (m & DBG_INFO_FUNCTION_BREAKS) attribute(root_, c_, "functionbreak", number_text(uint32_t(r_.function_break)));
    if (m & DBG_INFO_EXPRESSIONS) attribute(root_, c_, "expression", number_text(uint32_t(r_.expression)));
    if (m & DBG_INFO_TRACES) attribute(root_, c_, "trace", number_text(uint32_t(r_.trace)));
    // Process 0 asks for the whole tree. A single process is placed directly under the root, and
    // an unknown one leaves the root without children.
    if (r_.pid == 0) {
      for (proc_header *p = first_process(); p; p = next_process(p)) add(p, true);
    } else if (proc_header *p = find_process(r_.pid)) {
      add(p, false);
    }
    return root_;
  }

 private:
  // Returns the element of p, creating it at most once. For the whole tree the parent's element is
  // made first, whatever the order of the process list: if process 7 with parent 3 comes first, 3
  // is added, then 7 below it, and the later visit to 3 finds the stored element.
  XmlNode *add(proc_header *p, bool all) {
    auto it = elements_.find(p->pid);
    if (it != elements_.end()) return it->second;
    XmlNode *parent = root_;
    proc_header *pp = p->ppid ? find_process(p->ppid) : nullptr;
    // The pp != p test keeps a process that names itself as its parent from recursing forever.
    if (all && pp && pp != p) parent = add(pp, true);
    XmlNode *e = element(parent, c_, "process");
    elements_[p->pid] = e;
    attribute(e, c_, "id", number_text(p->pid));
    // Nesting already shows the parent, so the attribute is needed only when the element hangs
    // from the root although the process has a parent number.
    if (parent == root_ && p->ppid) attribute(e, c_, "parent", number_text(p->ppid));
    attribute(e, c_, "name", p->program);
    dbg_process_state *d = dbg_state_of(p);
    // State alone is not enough: a process that has debugger state but lacks DBG_REMOTE is
    // reported as "normal" and gets no details.
    bool remote = d && (d->flags & DBG_REMOTE);
    bool stopped = remote && (d->flags & DBG_STOPPED);
    attribute(e, c_, "status", stopped ? "broken" : remote ? "debugged" : "normal");
    if (remote) describe(p, d, e, stopped);
    return e;
  }

  void describe(proc_header *p, dbg_process_state *d, XmlNode *e, bool stopped) {
    uint32_t m = r_.mask;
    if (m & DBG_INFO_OBJECTS) objects(p, e);
    if (m & DBG_INFO_EXTERNALS) {
      XmlNode *x = element(e, c_, "external_symbols");
      for (vm_symbol *s : hash_symbols(dbg_register_block(p).proc_externs, r_.external_symbol)) symbol_element(x, c_, s, m);
    }
    // Frames are listed only while the process waits for a command.
    if ((m & DBG_INFO_STACK) && stopped) stack(p, e);
    dbg_session &session = d->session;
    // Output is grouped by kind in this order, and by ascending number within a kind because the
    // map is ordered. With 1 a function break, 2 an expression and 3 a function break, the order
    // is 2, 1, 3.
    for (int kind : {DBG_EXPRESSION_BREAK, DBG_FUNCTION_BREAK, DBG_TRACE}) {
      uint32_t bit = kind == DBG_EXPRESSION_BREAK ? DBG_INFO_EXPRESSIONS : kind == DBG_FUNCTION_BREAK ? DBG_INFO_FUNCTION_BREAKS
                                                                                                 : DBG_INFO_TRACES;
      int32_t only = kind == DBG_EXPRESSION_BREAK ? r_.expression : kind == DBG_FUNCTION_BREAK ? r_.function_break : r_.trace;
      if (!(m & bit)) continue;
      for (auto &[number, b] : session.breakpoints)
        if (b->kind == kind && (only == 0 || only == number)) breakpoint(e, *b);
    }
    if (m & DBG_INFO_SOURCES) sources(session, e);
  }

  void objects(proc_header *p, XmlNode *e) {
    uint32_t m = r_.mask;
    for (object_in_process *o : dbg_objects(p)) {
      if (r_.object_id && o->number != r_.object_id) continue;
      XmlNode *oe = element(e, c_, "object_in_process");
      attribute(oe, c_, "id", number_text(o->number));
      attribute(oe, c_, "name", o->name ? o->name : "");
      if ((m & DBG_INFO_FUNCTIONS) && o->functions) {
        XmlNode *fs = element(oe, c_, "functions");
        for (int32_t i = 0; i < o->nfunctions; ++i) {
          // The filter is a position counted from 1, so 3 selects functions[2]; 0 keeps them all.
          if (r_.function_number && r_.function_number != i + 1) continue;
          XmlNode *f = element(fs, c_, "function");
          attribute(f, c_, "id", number_text(o->functions[i].number));
          attribute(f, c_, "name", o->functions[i].name ? o->functions[i].name : "");
        }
      }
      if (m & DBG_INFO_SYMBOLS) {
        // Both groups are created even if they stay empty; SYM_GLOBALSCOPE decides which one a
        // symbol joins, and the name filter applies to both.
        XmlNode *global = element(oe, c_, "global_symbols");
        XmlNode *internal = element(oe, c_, "internal_symbols");
        for (vm_symbol *s : hash_symbols(o->symbol_hash, r_.internal_symbol))
          symbol_element((s->flags & SYM_GLOBALSCOPE) ? global : internal, c_, s, m);
      }
    }
  }

  void stack(proc_header *p, XmlNode *e) {
    XmlNode *st = element(e, c_, "stacktrace");
    int32_t n = 0;
    for (const dbg_frame &f : dbg_frames(p)) {
      // Frames come innermost first, so a depth of 2 keeps the two innermost: n is 0 and 1 for
      // them, and the third stops the loop. A depth of 0 or less sets no limit.
      if (r_.stack_depth > 0 && n++ >= r_.stack_depth) break;
      XmlNode *fe = element(st, c_, "stackframe");
      attribute(fe, c_, "name", f.function && f.function->name ? f.function->name : "");
      int32_t line;
      std::string source;
      if (dbg_line_before(f.object, f.pc, &line, &source)) {
        attribute(fe, c_, "sourcefile", source);
        attribute(fe, c_, "line", number_text(line));
      }
      attribute(fe, c_, "object", f.object && f.object->name ? f.object->name : "");
      dbg_link_block link;
      // A frame without an object, function or readable link block keeps its name and position but
      // lists no arguments.
      if (!f.object || !f.function || !dbg_read_link_block(f.object, f.function, &link)) continue;
      // Arguments and locals form one sequence, and both are written as "argument" elements. With
      // two arguments and three locals, the locals are numbered 3 to 5.
      std::vector<uint32_t> all = link.args;
      all.insert(all.end(), link.locals.begin(), link.locals.end());
      for (size_t k = 0; k < all.size(); ++k) {
        vm_symbol *s = f.object->symbols[all[k]];
        // A skipped slot still uses up its position, so the numbers written may have gaps.
        if (slot_is_encoded(f.object, s)) continue;
        XmlNode *a = element(fe, c_, "argument");
        const char *name = dbg_plain_symbol_name(s);
        if (*name) {
          attribute(a, c_, "name", name);
          attribute(a, c_, "number", number_text(uint32_t(k + 1)));
        }
        attribute(a, c_, "type", type_text(s));
        // 300 bytes is the least that format_symbol_value accepts for its output.
        char value[300];
        format_symbol_value(s, value);
        attribute(a, c_, "value", value);
      }
    }
  }

  void breakpoint(XmlNode *e, const dbg_breakpoint &b) {
    // Indexed by the breakpoint kind, so the order must follow the values 1, 2 and 3 of the
    // enumeration; entry 0 only fills the unused place.
    static const char *const names[] = {"", "functionbreak", "expression", "trace"};
    XmlNode *be = element(e, c_, names[b.kind]);
    attribute(be, c_, "id", number_text(b.number));
    attribute(be, c_, "name", b.text);
    if (b.kind == DBG_FUNCTION_BREAK) attribute(be, c_, "status", b.object ? "resolved" : "pending");
    if (b.kind != DBG_TRACE) return;
    if (b.source_name) {
      attribute(be, c_, "sourcefile", *b.source_name);
      attribute(be, c_, "line", number_text(b.line));
    }
    // An installed watch takes precedence: "error" appears only when the trace was reported and
    // has no watch.
    attribute(be, c_, "status", b.watch ? "resolved" : b.reported ? "error" : "pending");
    attribute(be, c_, "halt", b.halt ? "yes" : "no");
    if (b.check_value) attribute(be, c_, "check_value", *b.check_value);
  }

  void sources(dbg_session &session, XmlNode *e) {
    for (auto &[name, s] : session.sources) {
      if (!r_.source_file.empty() && r_.source_file != name) continue;
      XmlNode *se = element(e, c_, "sourcefile");
      attribute(se, c_, "name", name);
      attribute(se, c_, "status", "resolved");
      for (uint32_t i = 0; i < s->break_lines.count; ++i)
        attribute(element(se, c_, "linebreak"), c_, "line", number_text(s->break_lines.lines[i]));
    }
    std::map<std::string, XmlNode *> pending;
    for (const dbg_pending_line &pl : session.pending_line_breaks) {
      if (!r_.source_file.empty() && r_.source_file != pl.name) continue;
      XmlNode *&se = pending[pl.name];
      if (!se) {
        se = element(e, c_, "sourcefile");
        attribute(se, c_, "name", pl.name);
        attribute(se, c_, "status", "pending");
      }
      attribute(element(se, c_, "linebreak"), c_, "line", number_text(pl.line));
    }
  }

  const dbg_info_request &r_;
  XmlContext *c_;
  XmlNode *root_ = nullptr;
  std::map<int32_t, XmlNode *> elements_;
};

void value_element(XmlNode *parent, XmlContext *c, const char *format, const char *text, int32_t length) {
  XmlNode *v = element(parent, c, "value");
  attribute(v, c, "format", format);
  // A length of zero leaves the value element in place but empty.
  if (length > 0) NewDataNBytes(v, c, text, length);
}

}  // namespace

XmlNode *dbg_process_info(const dbg_info_request &request, XmlContext *context) {
  // The builder keeps only a reference to the request, which is enough because it is gone when
  // this statement ends.
  return InfoBuilder(request, context).build();
}

void dbg_value_elements(XmlNode *parent, const vm_symbol *s, uint32_t mask) {
  XmlContext *c = builtins_xml_context();
  // A symbol without contents gets no value element at all.
  if (!s->contents) return;
  char text[64];
  if (s->flags & SYM_BOOLEAN) {
    const char *b = arg_read_long(s, 0) ? "true" : "false";
    value_element(parent, c, "boolean", b, int32_t(std::strlen(b)));
  } else if (s->flags & SYM_LONG) {
    int32_t v = arg_read_long(s, 0);
    std::snprintf(text, sizeof text, "%ld", long(v));
    value_element(parent, c, "long", text, int32_t(std::strlen(text)));
    // The node copy is a second value beside the long one, made only when the mask asks for it and
    // the number resolves to a node.
    XmlNode *node = (mask & DBG_INFO_XML_COPIES) ? xmlNodeFromHandle(v) : nullptr;
    if (node) {
      XmlNode *x = element(parent, c, "value");
      attribute(x, c, "format", "xml");
      XmlNode *first = nullptr, *last = nullptr;
      CopyList(node, node, x, &first, &last, c);
    }
  } else if (s->flags & SYM_DOUBLE) {
    std::snprintf(text, sizeof text, "%f", arg_read_double(s, 0));
    value_element(parent, c, "double", text, int32_t(std::strlen(text)));
  } else if (s->flags & SYM_STRING) {
    const char *t = nullptr;
    int32_t n = 0;
    // A failed read is treated as an empty string.
    if (get_sval(&t, const_cast<vm_symbol *>(s), &n, 0) != 0 || !t) n = 0;
    // The text ends at the first zero byte even if the stored length is greater: five bytes "ab",
    // zero, "cd" give end 2.
    int32_t end = 0;
    while (end < n && t[end]) ++end;
    std::string bytes(t ? t : "", size_t(end));
    // Leaves four output bytes for each input byte plus 16, so 3 bytes get 28; the converter is
    // given the same limit.
    auto utf8 = std::make_unique<char[]>(size_t(end) * 4 + 16);
    int k = xmlTssToUtf8Converter(utf8.get(), bytes.c_str(), end * 4 + 16);
    // The UTF-8 copy serves only as a test: the plain element is written from the original bytes,
    // and only if they convert and are valid XML character data. The Base64 element follows in
    // either case, so text that XML cannot hold still reaches the reader.
    if (k >= 0 && IsXmlCharData(utf8.get(), std::strlen(utf8.get()), nullptr))
      value_element(parent, c, "string", bytes.data(), end);
    if (char *b64 = xml_base64_encode(end, bytes.data())) {
      value_element(parent, c, "base64", b64, int32_t(std::strlen(b64)));
      // The encoder's buffer belongs to this function and is released once its text has been
      // handed over.
      al_free(b64);
    } else {
      value_element(parent, c, "base64", "", 0);
    }
  }
}
