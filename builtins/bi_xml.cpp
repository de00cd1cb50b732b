// The XML node built-ins: each reads its 4GL arguments, calls one operation of the document
// library and hands the result back. Nodes reach 4GL programs as the library's handles (slot and
// generation), so a handle of a freed node or of a deleted context is refused like any made-up
// number. Every node these built-ins make is made in the calling process's context.
#include "builtins/bi_xml.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_mem.h"
#include "builtins/bi_files.h"
#include "builtins/bi_hashes.h"
#include "builtins/bi_memory.h"
#include "builtins/bi_process_life.h"
#include "builtins/builtins_seam.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "xml/xml.h"

namespace {

// Names and patterns are taken into a buffer of this size (longer texts are cut, no message).
constexpr size_t kNameBuffer = 512;

// A process that never used an XML built-in has no context, so there is nothing to free. Clearing
// both fields afterwards matters: the cached process context handle names an element made in the
// context just deleted, and a null pointer makes bi_xml_context create a new context instead of
// handing out the freed one.
void release_context(proc_header *p) {
  if (!p->bi_data || !p->bi_data->xml) return;
  DeleteContext(p->bi_data->xml);
  p->bi_data->xml = nullptr;
  p->bi_data->xml_process_context = 0;
}

// The context is made at the first call, so merely asking for it allocates one. The result is null
// when the process has no built-in data, which the reading functions test before they use it.
XmlContext *own_context() { return bi_xml_context(cur_proc); }

// The whole text of argument i: a string's characters up to a zero byte, a number's text.
std::string text_arg(int i) { return bi_arg_data(i); }

// A name or pattern: at most 511 bytes.
std::string name_arg(int i) {
  // The limit leaves one byte for a terminating zero: a text of 511 bytes passes whole, one of 512
  // or more is cut to 511.
  std::string s = text_arg(i);
  if (s.size() >= kNameBuffer) s.resize(kNameBuffer - 1);
  return s;
}

// Null stands for two cases, an argument that is missing and one that names no live node. Callers
// that must tell them apart look at the argument's number as well, as xml_new_node does for its
// parent.
XmlNode *opt_node(int argc, int i) { return argc >= i ? bi_xml_node_arg(i) : nullptr; }

// A null node becomes handle 0, the value 4GL programs see for "no node" and for most failures
// here.
void result_node(XmlNode *n) { result_lval(n ? xmlNodeHandle(n) : 0); }

// ---- the four ways a text comes back ----------------------------------------------------

enum Form { GET, LENGTH, DOLLAR, ALLOC };

// `text` null: the node has no such text. `var` is argument `var_at` (get, alloc), the default
// argument `default_at` (dollar, alloc; 0 none).
void give_text(Form form, int argc, XmlNode *node, const char *text, size_t n, int var_at, int default_at) {
  // The forms report a missing text differently: get returns 0 and leaves the variable alone,
  // length returns -1 (an empty text has length 0), dollar and alloc put the default in its place,
  // or the empty text when no default was passed. An unresolved node arrives here with a null
  // text, so it takes the same paths.
  switch (form) {
    case GET:
      if (text) put_sval(bi_arg(var_at), text, int32_t(n));
      result_node(text ? node : nullptr);
      return;
    case LENGTH:
      result_lval(text ? int32_t(n) : -1);
      return;
    case DOLLAR: {
      // A text that needs more than half of the free string stack counts as absent.
      if (text && int64_t(n) > str_stack_free() / 2) text = nullptr;
      // The fallback must outlive the branch below, because text may point into it until
      // result_sval_tss has taken the characters. The default's own length is not measured against
      // the string stack.
      std::string fallback = !text && default_at && argc >= default_at ? text_arg(default_at) : "";
      if (!text) {
        text = fallback.c_str();
        n = fallback.size();
      }
      result_sval_tss(0, text, int32_t(n), 1);
      return;
    }
    case ALLOC: {
      vm_symbol *v = bi_arg(var_at);
      // Only a based, non-array string variable can be resized to fit the text. Anything else
      // gives -1 before the variable is touched.
      if (!(v->flags & SYM_BASED) || (v->flags & SYM_ARRAY) || !(v->flags & SYM_STRING)) {
        result_lval(-1);
        return;
      }
      std::string fallback = !text && default_at && argc >= default_at ? text_arg(default_at) : "";
      if (!text) {
        text = fallback.c_str();
        n = fallback.size();
      }
      if (n > 0x7FFFFFF0) n = 0;  // never reached: node texts are below 2 GB
      // The variable is sized to exactly n bytes and no zero byte is added. Success is reported as
      // 0 even when the default or an empty text was stored, so the result does not tell whether
      // the node had the text.
      char *data = bi_based_resize(v, int32_t(n));
      if (!data) {
        vm_fatal("XML: Out of memory");
        result_lval(-1);
        return;
      }
      std::memcpy(data, text, n);
      result_lval(0);
      return;
    }
  }
}

// For texts the library returns as zero-terminated strings. Null stays null with length 0, so the
// absent case still reaches the switch above.
void give_text(Form form, int argc, XmlNode *node, const char *text, int var_at, int default_at) {
  give_text(form, argc, node, text, text ? std::strlen(text) : 0, var_at, default_at);
}

// The argument positions of each form: get (node, ..., var), length (node, ...), $ (node, ...,
// [default]), alloc (var, node, ..., [default]). `extra` counts the arguments between the node and
// the var or default (a name, an index).
struct Layout {
  // Positions count from 1 as in bi_arg, and 0 means the form has no such argument.
  int node_at, extra_at, var_at, default_at;
};
// With extra = 1, as for an attribute's name, get is (node 1, name 2, var 3), dollar is (node 1,
// name 2, default 3) and alloc is (var 1, node 2, name 3, default 4). With extra = 0 the extra_at
// value coincides with the var or default position, so callers without an extra argument must not
// read it.
Layout layout(Form form, int extra) {
  switch (form) {
    case GET: return {1, 2, 2 + extra, 0};
    case LENGTH: return {1, 2, 0, 0};
    case DOLLAR: return {1, 2, 0, 2 + extra};
    case ALLOC: return {2, 3, 1, 3 + extra};
  }
  return {1, 2, 0, 0};
}
// The smallest argument count that lets every required position of layout be read; the default is
// optional and not counted. For an attribute (extra = 1), get and alloc need 3 arguments, length
// and dollar need 2.
int needed(Form form, int extra) { return form == GET ? 2 + extra : form == ALLOC ? 2 + extra : 1 + extra; }

// Gives the failure value that fits the form's result type: an empty string for dollar, 0 for get
// where a handle is expected, -1 for length and alloc. Callers join it to BI_DONE with a comma,
// since the call counts as handled.
void too_few(Form form) {
  if (form == DOLLAR)
    result_sval("", 0);
  else
    result_lval(form == GET ? 0 : -1);
}

// Each form is its own instantiation, so kRows can hold a plain function pointer per built-in
// name. The pattern is the same in the templates below: check the count, take the positions from
// layout, fetch the text, let give_text return it.
template <Form F>
int name_form(int argc) {
  if (argc < needed(F, 0)) return too_few(F), BI_DONE;
  Layout l = layout(F, 0);
  XmlNode *node = bi_xml_node_arg(l.node_at);
  give_text(F, argc, node, node ? xmlGetNameValue(node) : nullptr, l.var_at, l.default_at);
  return BI_DONE;
}

template <Form F>
int attribute_form(int argc) {
  if (argc < needed(F, 1)) return too_few(F), BI_DONE;
  Layout l = layout(F, 1);
  XmlNode *node = bi_xml_node_arg(l.node_at);
  // Taken with text_arg and not name_arg, so a long attribute name is looked up whole and not cut
  // at 511 bytes.
  std::string name = text_arg(l.extra_at);
  give_text(F, argc, node, node ? xmlGetAttributeValue(node, name.c_str()) : nullptr, l.var_at, l.default_at);
  return BI_DONE;
}

template <Form F>
int attribute_name_form(int argc) {
  if (argc < needed(F, 1)) return too_few(F), BI_DONE;
  Layout l = layout(F, 1);
  XmlNode *node = bi_xml_node_arg(l.node_at);
  int32_t index = get_lval(bi_arg(l.extra_at));
  // Attribute indexes start at 1. Zero and negative numbers count as an absent name and never
  // reach the library.
  const char *t = node && index >= 1 ? xmlGetAttributeNameValue(index, node) : nullptr;
  give_text(F, argc, node, t, l.var_at, l.default_at);
  return BI_DONE;
}

template <Form F>
int data_form(int argc) {
  if (argc < needed(F, 0)) return too_few(F), BI_DONE;
  Layout l = layout(F, 0);
  XmlNode *node = bi_xml_node_arg(l.node_at);
  // A negative length marks absent data and must stay apart from 0, which is data that exists but
  // is empty.
  int n = node ? xmlGetDataLength(node) : -1;
  std::string text;
  if (n >= 0) {
    // The extra byte is room for the terminating zero. The string is then cut at its first zero
    // byte, so its size is that of the characters really delivered and not the buffer's.
    text.resize(size_t(n) + 1);
    xmlGetData(n + 1, text.data(), node);
    text.resize(std::strlen(text.c_str()));
  }
  give_text(F, argc, node, n >= 0 ? text.c_str() : nullptr, text.size(), l.var_at, l.default_at);
  return BI_DONE;
}

template <Form F>
int data_element_form(int argc) {
  if (argc < needed(F, 1)) return too_few(F), BI_DONE;
  Layout l = layout(F, 1);
  XmlNode *node = bi_xml_node_arg(l.node_at);
  std::string name = name_arg(l.extra_at);
  // The same measure-then-fetch sequence as data_form, but the name is limited to 511 bytes. Both
  // library calls must get the identical name, or the length would belong to another element.
  int n = node ? xmlGetDataElementLength(node, name.c_str()) : -1;
  std::string text;
  if (n >= 0) {
    text.resize(size_t(n) + 1);
    xmlGetDataElement(text.data(), n + 1, node, name.c_str());
    text.resize(std::strlen(text.c_str()));
  }
  if (F == GET && n >= 0) {
    // At most the size of the variable.
    vm_symbol *v = bi_arg(l.var_at);
    // A 12 byte text for an 8 byte string variable is cut to 8 bytes. For a variable that is not a
    // string, room equals the text's size and nothing is cut; a negative size also means no cut.
    int32_t room = (v->flags & SYM_STRING) ? sym_string_size(v) : int32_t(text.size());
    if (room >= 0 && text.size() > size_t(room)) text.resize(size_t(room));
  }
  give_text(F, argc, node, n >= 0 ? text.c_str() : nullptr, text.size(), l.var_at, l.default_at);
  return BI_DONE;
}

// ---- whole documents as text --------------------------------------------------------------

// The XML text of node..last (indented or not): its length (negative on failure) and, when
// `out` is given, the text.
int32_t document_text(XmlNode *first, XmlNode *last, int indent, std::string *out) {
  // The first pass has no buffer and only measures. The nodes must not change before the second
  // pass, which relies on that length.
  int32_t n = xmlTssWriteMemory(nullptr, 0, first, last, indent);
  if (n < 0 || !out) return n;
  out->resize(size_t(n) + 1);
  // One byte more than the length is offered for the terminating zero, and the string is shortened
  // to n afterwards. A second length that differs from the first is a failure: its own negative
  // code is kept, any other value becomes -1. After a failure the contents of out are not usable.
  int32_t m = xmlTssWriteMemory(out->data(), uint32_t(n) + 1, first, last, indent);
  if (m != n) return m < 0 ? m : -1;
  out->resize(size_t(n));
  return n;
}

// The run node[, last] of arguments at and at + 1: the first node alone when no last is given.
struct Run {
  XmlNode *first, *last;
  bool last_given;
};
Run run_args(int argc, int at) {
  // Without a usable last node the run is first..first, so callers can pass both ends on without a
  // null check on last. last_given keeps the difference for the calls that treat a single node and
  // a run differently.
  XmlNode *first = bi_xml_node_arg(at), *last = opt_node(argc, at + 1);
  return {first, last ? last : first, last != nullptr};
}
// A last node that was given but does not resolve refuses the call (it never widens the run).
bool last_refused(int argc, int at, const Run &r) { return argc >= at && !r.last_given && get_lval(bi_arg(at)) != 0; }


// Result codes: -1 for too few arguments or a handle without a suitable stream, -2 when the first
// node does not resolve, otherwise whatever the library's writer returns.
int write_handle(int argc, int indent) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  int error = 0;
  STRM *s = sio_stream_of_handle(get_lval(bi_arg(1)), 1, SIO_FILE | SIO_PIPE | SIO_MEMORY, &error);
  if (!s) return result_lval(-1), BI_DONE;
  Run r = run_args(argc, 2);
  result_lval(r.first ? xmlTssWriteStrm(s, r.first, r.last, indent) : -2);
  return BI_DONE;
}
int xml_write(int argc) { return write_handle(argc, 0); }
int xml_write_pretty(int argc) { return write_handle(argc, 1); }

// Returns the full length of the document even when the variable is smaller, so a program can
// detect a cut text. With 20 bytes of XML and a 12 byte variable, 12 bytes are stored and the
// result is 20. On a negative result the variable is left unchanged.
int write_string(int argc, int indent) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  vm_symbol *v = bi_arg(1);
  Run r = run_args(argc, 2);
  std::string text;
  int32_t n = r.first ? document_text(r.first, r.last, indent, &text) : -2;
  if (n < 0) return result_lval(n), BI_DONE;
  char *area = nullptr;
  int32_t room = 0;
  // A single string is written through its value address. Other variables, such as arrays, are
  // treated as one raw block of bi_storage_bytes bytes, so the text can run across array elements.
  if ((v->flags & SYM_STRING) && !(v->flags & SYM_ARRAY)) {
    area = static_cast<char *>(sym_value_address(v));
    room = area ? sym_string_size(v) : 0;
  } else if (v->contents) {
    area = static_cast<char *>(v->contents);
    room = bi_storage_bytes(v);
  }
  if (area && room > 0) {
    int32_t k = n < room ? n : room;
    std::memcpy(area, text.data(), size_t(k));
    // Storage that is not marked SYM_NOT_FIXED is filled to its end, with blanks for SYM_FIXED and
    // zero bytes otherwise, so no older characters remain. The other kind gets a single zero byte
    // after the text, and none when the text fills the room exactly.
    if (!(v->flags & SYM_NOT_FIXED) && k < room)
      std::memset(area + k, (v->flags & SYM_FIXED) ? ' ' : 0, size_t(room - k));
    else if (k < room)
      area[k] = 0;
    // The bytes went straight into the storage and not through put_sval, so an ml variable has to
    // be invalidated here explicitly.
    if (mlsym_is_ml(v)) mlsym_invalidate(v, 0);
  }
  result_lval(n);
  return BI_DONE;
}
int xml_write_to_string(int argc) { return write_string(argc, 0); }
int xml_write_pretty_to_string(int argc) { return write_string(argc, 1); }

int string_length(int argc, int indent) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  Run r = run_args(argc, 1);
  // Without an output string document_text does only its measuring pass, so no text is built.
  result_lval(r.first ? document_text(r.first, r.last, indent, nullptr) : -2);
  return BI_DONE;
}
int xml_string_length(int argc) { return string_length(argc, 0); }
int xml_pretty_string_length(int argc) { return string_length(argc, 1); }

int string_dollar(int argc, int indent) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  Run r = run_args(argc, 1);
  int32_t n = r.first ? document_text(r.first, r.last, indent, nullptr) : -1;
  std::string text;
  // The order of the tests counts: a negative n stops before document_text is called with a null
  // node, and a text over half of the free string stack is never built. Clearing also drops what a
  // failed second pass left behind, so every failure returns the empty string.
  if (n < 0 || int64_t(n) > str_stack_free() / 2 || document_text(r.first, r.last, indent, &text) != n)
    text.clear();
  result_sval_tss(0, text.data(), int32_t(text.size()), 1);
  return BI_DONE;
}
int xml_string(int argc) { return string_dollar(argc, 0); }
int xml_pretty_string(int argc) { return string_dollar(argc, 1); }

int alloc_string(int argc, int indent) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  vm_symbol *v = bi_arg(1);
  // The same demand on the variable as the alloc form of give_text.
  if (!(v->flags & SYM_BASED) || (v->flags & SYM_ARRAY) || !(v->flags & SYM_STRING)) return result_lval(-1), BI_DONE;
  Run r = run_args(argc, 2);
  std::string text;
  // The text is complete before the variable is resized, so a bad node (-2) or a failed write
  // leaves the variable's old contents in place.
  int32_t n = r.first ? document_text(r.first, r.last, indent, &text) : -2;
  if (n < 0) return result_lval(n), BI_DONE;
  char *data = bi_based_resize(v, n);
  if (!data) {
    vm_fatal("XML: Out of memory");
    return result_lval(-1), BI_DONE;
  }
  std::memcpy(data, text.data(), size_t(n));
  result_lval(0);
  return BI_DONE;
}
int xml_alloc_string(int argc) { return alloc_string(argc, 0); }
int xml_alloc_pretty_string(int argc) { return alloc_string(argc, 1); }

// ---- reading documents --------------------------------------------------------------------

int read_mode(int argc, int at) {
  // Any mode outside 0 to 2 silently becomes 0: a program passing 5 reads as if it had passed no
  // mode.
  int32_t m = bi_opt_lval(argc, at, 0);
  return m >= 0 && m <= 2 ? int(m) : 0;
}

// Result 0 has two shapes. When the document cannot be read, argument 2 receives the library's
// message; when the stream or the context is missing, argument 2 is not touched, so an old message
// may still stand there.
int xml_read(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  int error = 0;
  STRM *s = sio_stream_of_handle(get_lval(bi_arg(1)), 0, SIO_FILE | SIO_PIPE | SIO_MEMORY, &error);
  XmlContext *c = own_context();
  if (!s || !c) return result_lval(0), BI_DONE;
  char message[XML_MESSAGE_SIZE] = "";
  XmlNode *doc = xmlTssReadStrmMode(message, read_mode(argc, 3), s, c);
  if (!doc) put_sval(bi_arg(2), message, -1);
  result_node(doc);
  return BI_DONE;
}

int xml_read_from_string(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  vm_symbol *t = bi_arg(1);
  std::string text;
  // A numeric variable, typically an array, serves as a raw byte buffer for documents. All its
  // storage is copied first and then cut at the first zero byte; the string's own terminator ends
  // the search when the storage holds none.
  if ((t->flags & (SYM_LONG | SYM_DOUBLE)) && t->contents) {
    const char *raw = static_cast<const char *>(t->contents);
    text.assign(raw, size_t(bi_storage_bytes(t)));
    text.resize(std::strlen(text.c_str()));
  } else {
    text = text_arg(1);
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  XmlContext *c = own_context();
  // Trailing blanks are gone by now, so a blank variable counts as empty. It gives 0 without a
  // message in argument 2.
  if (text.empty() || !c) return result_lval(0), BI_DONE;
  char message[XML_MESSAGE_SIZE] = "";
  XmlNode *doc = xmlTssReadBufferMode(message, read_mode(argc, 3), text.data(), int32_t(text.size()), c);
  if (!doc) put_sval(bi_arg(2), message, -1);
  result_node(doc);
  return BI_DONE;
}

int xml_valid_characters(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  result_lval(xmlCheckTssString(text_arg(1).c_str()) ? 1 : 0);
  return BI_DONE;
}

// ---- making and changing nodes -----------------------------------------------------------

int xml_new_node(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  std::string name = text_arg(1);
  int32_t kind = bi_opt_lval(argc, 2, 2);
  XmlNode *parent = opt_node(argc, 3);
  // Parent 0 or no parent argument makes a node without a parent. A nonzero number that resolves
  // to nothing refuses the call, so a stale handle does not quietly produce an unattached node.
  if (argc >= 3 && !parent && get_lval(bi_arg(3)) != 0) return result_lval(0), BI_DONE;
  // The check only reports. Its result is not used, and the node is made even when the name
  // contains bad characters.
  bi_xml_check_text(name.c_str(), "node name", "xmlNewNode");
  result_node(xmlNewNode(parent, own_context(), name.c_str(), int(kind)));
  return BI_DONE;
}

int xml_new_data_element(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  // Only the name is limited to 511 bytes; the data is taken whole.
  std::string name = name_arg(1), data = text_arg(2);
  XmlNode *parent = opt_node(argc, 3);
  if (argc >= 3 && !parent && get_lval(bi_arg(3)) != 0) return result_lval(0), BI_DONE;
  bi_xml_check_text(name.c_str(), "data element name", "xmlNewDataElement");
  bi_xml_check_text(data.c_str(), "data element data", "xmlNewDataElement");
  result_node(xmlNewDataElement(parent, name.c_str(), own_context(), data.c_str()));
  return BI_DONE;
}

int xml_rewrite_data_element(int argc) {
  if (bi_too_few(argc, 3, 0)) return BI_DONE;
  XmlNode *node = bi_xml_node_arg(1);
  std::string name = name_arg(2), data = text_arg(3);
  bi_xml_check_text(name.c_str(), "data element name", "xmlRewriteDataElement");
  bi_xml_check_text(data.c_str(), "data element data", "xmlRewriteDataElement");
  // The library reports success as 0, which is turned round here: the program gets the node's own
  // handle back on success and 0 on failure. The other changing functions below answer the same
  // way.
  result_node(node && xmlRewriteDataElement(node, data.c_str(), name.c_str(), own_context()) == 0 ? node : nullptr);
  return BI_DONE;
}

int xml_set_name(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  XmlNode *node = bi_xml_node_arg(1);
  std::string name = text_arg(2);
  bi_xml_check_text(name.c_str(), "node name", "xmlSetName");
  result_node(node && xmlSetName(own_context(), node, name.c_str()) == 0 ? node : nullptr);
  return BI_DONE;
}

int xml_set_data(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  XmlNode *node = bi_xml_node_arg(1);
  std::string data = text_arg(2);
  result_node(node && xmlSetData(own_context(), node, data.c_str()) == 0 ? node : nullptr);
  return BI_DONE;
}

int xml_set_attribute(int argc) {
  if (bi_too_few(argc, 3, 0)) return BI_DONE;
  XmlNode *node = bi_xml_node_arg(1);
  std::string name = text_arg(2), value = text_arg(3);
  bi_xml_check_text(name.c_str(), "attribute name", "xmlSetAttribute");
  bi_xml_check_text(value.c_str(), "attribute value", "xmlSetAttribute");
  result_node(node && xmlSetAttribute(value.c_str(), name.c_str(), node, own_context()) == 0 ? node : nullptr);
  return BI_DONE;
}

int xml_delete_attribute(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  XmlNode *node = bi_xml_node_arg(1);
  std::string name = text_arg(2);
  result_node(node && xmlDeleteAttribute(own_context(), node, name.c_str()) == 0 ? node : nullptr);
  return BI_DONE;
}

// ---- navigation and counts -----------------------------------------------------------------

template <XmlNode *(*Step)(XmlNode *)>
int navigate(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  XmlNode *node = bi_xml_node_arg(1);
  result_node(node ? Step(node) : nullptr);
  return BI_DONE;
}

template <int (*Count)(XmlNode *)>
int count(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  XmlNode *node = bi_xml_node_arg(1);
  // An unresolved node counts as 0, the same answer as for a node that has none of the things
  // counted.
  result_lval(node ? Count(node) : 0);
  return BI_DONE;
}

int xml_get_type(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  XmlNode *node = bi_xml_node_arg(1);
  int t = node ? xmlGetType(node) : 0;
  // Negative answers of the library are folded into 0, so programs see one value for "no type".
  result_lval(t > 0 ? t : 0);
  return BI_DONE;
}

// ---- moving, copying, deleting --------------------------------------------------------------

int xml_unlink(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  Run r = run_args(argc, 1);
  result_node(r.first ? xmlMoveListDetached(r.last, r.first) : nullptr);
  return BI_DONE;
}

int xml_delete(int argc) {
  // Unlike its neighbours this call returns 0 for success and -1 for every failure, since there is
  // no node left to return.
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  Run r = run_args(argc, 1);
  // With last = 0 only the first node is deleted; with a last handle that is no longer valid
  // nothing is deleted and the result is -1.
  if (last_refused(argc, 2, r)) return result_lval(-1), BI_DONE;
  // The library takes the last node before the first here. Both have the same type, so a swapped
  // pair would still compile; the order also differs between library calls, as xmlFindFirstInList
  // takes the first node first.
  result_lval(r.first && xmlDeleteList(own_context(), r.last, r.first) == 0 ? 0 : -1);
  return BI_DONE;
}


// Argument 1 is the target, arguments 2 and 3 the run to move. Position comes from the row in
// kRows and says where the run goes relative to the target.
template <int Position>
int move(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  XmlNode *target = bi_xml_node_arg(1);
  Run r = run_args(argc, 2);
  if (!target || !r.first || last_refused(argc, 3, r)) return result_lval(0), BI_DONE;
  result_node(xmlMoveList(r.last, target, Position, r.first));
  return BI_DONE;
}

template <int Position>
int duplicate_at(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  XmlNode *target = bi_xml_node_arg(1);
  Run r = run_args(argc, 2);
  if (!target || !r.first || last_refused(argc, 3, r)) return result_lval(0), BI_DONE;
  result_node(xmlDuplicate(own_context(), r.last, Position, r.first, target));
  return BI_DONE;
}

int xml_duplicate(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  Run r = run_args(argc, 1);
  if (!r.first || last_refused(argc, 2, r)) return result_lval(0), BI_DONE;
  result_node(xmlDuplicateDetached(own_context(), r.last, r.first));
  return BI_DONE;
}

int xml_duplicate_to_process(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  proc_header *p = find_process(get_lval(bi_arg(1)));
  Run r = run_args(argc, 2);
  // Only a process in phase 0 is accepted. The copy is made in that process's context and not the
  // caller's, so it is released with the receiving process. The context is created here if the
  // process had none.
  XmlContext *c = p && p->phase == 0 ? bi_xml_context(p) : nullptr;
  if (!c || !r.first || last_refused(argc, 3, r)) return result_lval(0), BI_DONE;
  result_node(xmlDuplicateDetached(c, r.last, r.first));
  return BI_DONE;
}

// ---- searches ------------------------------------------------------------------------------

int xml_find_first(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  std::string name = name_arg(1);
  Run r = run_args(argc, 2);
  if (!r.first || last_refused(argc, 3, r)) return result_lval(0), BI_DONE;
  // run_args has set last to first when none was given, so only last_given can choose between the
  // search of a run and the search from a single node.
  result_node(r.last_given ? xmlFindFirstInList(name.c_str(), r.first, r.last) : xmlFindFirst(name.c_str(), r.first));
  return BI_DONE;
}

int xml_find_first_match(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  std::string pattern = name_arg(1);
  Run r = run_args(argc, 2);
  if (!r.first || last_refused(argc, 3, r)) return result_lval(0), BI_DONE;
  result_node(r.last_given ? xmlFindFirstMatchInList(pattern.c_str(), r.first, r.last)
                     : xmlFindFirstMatch(pattern.c_str(), r.first));
  return BI_DONE;
}

int xml_find_match(int argc) {
  if (bi_too_few(argc, 2, 0)) return BI_DONE;
  std::string pattern = name_arg(1);
  Run r = run_args(argc, 2);
  if (!r.first || last_refused(argc, 3, r)) return result_lval(0), BI_DONE;
  XmlContext *c = own_context();
  result_node(r.last_given ? xmlFindMatchInList(c, r.last, r.first, pattern.c_str())
                     : xmlFindMatch(pattern.c_str(), c, r.first));
  return BI_DONE;
}

// Sets chooses the library search at compile time; the handling of arguments and results is
// shared. A negative limit is passed on as 0.
template <bool Sets>
int find_nodes(int argc) {
  if (bi_too_few(argc, 3, 0)) return BI_DONE;
  XmlNode *node = bi_xml_node_arg(1);
  std::string name = name_arg(2);
  int32_t limit = get_lval(bi_arg(3));
  int found = 0;
  XmlNode *e = nullptr;
  if (node) {
    XmlContext *c = own_context();
    e = Sets ? xmlFindSetOfSiblingNodes(name.c_str(), &found, c, node, limit > 0 ? limit : 0)
             : xmlFindNodes(name.c_str(), &found, c, node, limit > 0 ? limit : 0);
  }
  // Keeps the count and the handle in step: without a result, argument 4 receives 0 whatever the
  // search had counted. This also covers an unresolved node.
  if (!e) found = 0;
  if (argc >= 4) put_lval(bi_arg(4), found);
  result_node(e);
  return BI_DONE;
}

// ---- the process context element and the old names ----------------------------------------

int get_process_context(int argc) {
  // Without an argument the calling process is meant. A process that is not in phase 0 is treated
  // like an unknown one and gives -1, not 0.
  proc_header *p = argc >= 1 ? find_process(get_lval(bi_arg(1))) : cur_proc;
  if (p && p->phase != 0) p = nullptr;
  XmlContext *c = p ? bi_xml_context(p) : nullptr;
  if (!c) return result_lval(-1), BI_DONE;
  bi_process_data *d = bi_data_of(p);
  // The element is remembered as a handle and looked up each time. If a program has deleted it,
  // the handle no longer resolves and a new element is made, where a stored pointer would dangle.
  XmlNode *e = xmlNodeFromHandle(d->xml_process_context);
  if (!e) {
    e = xmlNewElement(c, "processcontext", nullptr);
    d->xml_process_context = e ? xmlNodeHandle(e) : 0;
  }
  result_lval(e ? d->xml_process_context : -1);
  return BI_DONE;
}

// Arguments are ignored. Every dotted old name in kRows except get.process.context leads here, so
// old programs get a message and result 1 instead of an unknown function.
int old_style(int) {
  vm_message(3, "Old style XML function not supported anymore");
  result_lval(1);
  return BI_DONE;
}

// The row decides which instantiation a name runs, so a new text built-in needs four rows, one per
// form, as xmlgetname, xmlgetnamelength, xmlname$ and xmlallocname show.
const bi_row kRows[] = {
    {"xmlread", xml_read},
    {"xmlreadfromstring", xml_read_from_string},
    {"xmlwrite", xml_write},
    {"xmlwritepretty", xml_write_pretty},
    {"xmlwritetostring", xml_write_to_string},
    {"xmlwriteprettytostring", xml_write_pretty_to_string},
    {"xmlgetstringlength", xml_string_length},
    {"xmlgetprettystringlength", xml_pretty_string_length},
    {"xmlstring$", xml_string},
    {"xmlprettystring$", xml_pretty_string},
    {"xmlallocstring", xml_alloc_string},
    {"xmlallocprettystring", xml_alloc_pretty_string},
    {"xmlcontainsvalidcharactersonly", xml_valid_characters},
    {"xmlnewnode", xml_new_node},
    {"xmlnewdataelement", xml_new_data_element},
    {"xmlrewritedataelement", xml_rewrite_data_element},
    {"xmlgetdataelement", data_element_form<GET>},
    {"xmlgetdataelementlength", data_element_form<LENGTH>},
    {"xmldataelement$", data_element_form<DOLLAR>},
    {"xmlallocdataelement", data_element_form<ALLOC>},
    {"xmlsetname", xml_set_name},
    {"xmlgetname", name_form<GET>},
    {"xmlgetnamelength", name_form<LENGTH>},
    {"xmlname$", name_form<DOLLAR>},
    {"xmlallocname", name_form<ALLOC>},
    {"xmlsetdata", xml_set_data},
    {"xmlgetdata", data_form<GET>},
    {"xmlgetdatalength", data_form<LENGTH>},
    {"xmldata$", data_form<DOLLAR>},
    {"xmlallocdata", data_form<ALLOC>},
    {"xmlsetattribute", xml_set_attribute},
    {"xmldeleteattribute", xml_delete_attribute},
    {"xmlgetattribute", attribute_form<GET>},
    {"xmlgetattributelength", attribute_form<LENGTH>},
    {"xmlattribute$", attribute_form<DOLLAR>},
    {"xmlallocattribute", attribute_form<ALLOC>},
    {"xmlgetattributename", attribute_name_form<GET>},
    {"xmlgetattributenamelength", attribute_name_form<LENGTH>},
    {"xmlattributename$", attribute_name_form<DOLLAR>},
    {"xmlallocattributename", attribute_name_form<ALLOC>},
    {"xmlgettype", xml_get_type},
    {"xmlgetparent", navigate<xmlGetParent>},
    {"xmlgetfirstchild", navigate<xmlGetFChild>},
    {"xmlgetlastchild", navigate<xmlGetLChild>},
    {"xmlgetrightsibling", navigate<xmlGetRSib>},
    {"xmlgetleftsibling", navigate<xmlGetLSib>},
    {"xmlgetnumattributes", count<xmlGetNumAttributes>},
    {"xmlgetnumchilds", count<xmlGetNumChilds>},
    {"xmlgetnumsiblings", count<xmlGetNumSib>},
    {"xmlgetnumleftsiblings", count<xmlGetNumLSib>},
    {"xmlgetnumrightsiblings", count<xmlGetRNumSib>},
    {"xmlunlink", xml_unlink},
    {"xmldelete", xml_delete},
    {"xmlinsert", move<XML_BEFORE>},
    {"xmladd", move<XML_AFTER>},
    {"xmlappend", move<XML_END_OF_LIST>},
    {"xmlinsertinchilds", move<XML_FIRST_CHILDREN>},
    {"xmlappendtochilds", move<XML_LAST_CHILDREN>},
    {"xmlduplicate", xml_duplicate},
    {"xmlduplicatetoprocess", xml_duplicate_to_process},
    {"xmlduplicateandinsert", duplicate_at<XML_BEFORE>},
    {"xmlduplicateandadd", duplicate_at<XML_AFTER>},
    {"xmlduplicateandappend", duplicate_at<XML_END_OF_LIST>},
    {"xmlduplicateandinsertinchilds", duplicate_at<XML_FIRST_CHILDREN>},
    {"xmlduplicateandappendtochilds", duplicate_at<XML_LAST_CHILDREN>},
    {"xmlfindfirst", xml_find_first},
    {"xmlfindfirstmatch", xml_find_first_match},
    {"xmlfindmatch", xml_find_match},
    {"xmlfindnodes", find_nodes<false>},
    {"xmlfindsetofsiblingnodes", find_nodes<true>},
    {"get.process.context", get_process_context},
    {"xml.write", old_style},
    {"xml.read", old_style},
    {"xml.newnode", old_style},
    {"xml.unlinknode", old_style},
    {"xml.deletenode", old_style},
    {"xml.appendchildnode", old_style},
    {"xml.addnode", old_style},
    {"xml.insertnode", old_style},
    {"xml.duplicatenode", old_style},
    {"xml.setnodeproperties", old_style},
    {"xml.getnodeproperties", old_style},
    {"xml.deletenodeproperties", old_style},
    {"xml.findfirstnode", old_style},
    {"xml.findnodes", old_style},
    {"xml.findsetofsiblingnodes", old_style},
};

}  // namespace

// Creates the context at first use and then returns the same one until release_context clears the
// pointer. Null means the process has no built-in data or the context could not be made.
XmlContext *bi_xml_context(proc_header *p) {
  bi_process_data *d = bi_data_of(p);
  if (!d) return nullptr;
  if (!d->xml) d->xml = CreateContext(0);
  return d->xml;
}

XmlNode *bi_xml_node_arg(int i) {
  vm_symbol *s = bi_arg(i);
  // Only numeric arguments can be handles. A string is refused even when it holds digits, and the
  // caller sees null as for any stale handle.
  if (!(s->flags & (SYM_LONG | SYM_DOUBLE))) return nullptr;
  return xmlNodeFromHandle(get_lval(s));
}

bool bi_xml_check_text(const char *text, const char *role, const char *function) {
  // With xml_check off the text is not examined at all and the answer is true, so true does not
  // prove that the characters are valid.
  if (!xml_check || xmlCheckTssString(text)) return true;
  // Role and function name must fit with the fixed wording into 160 bytes; snprintf cuts a longer
  // message and still terminates it.
  char message[160];
  std::snprintf(message, sizeof message, "incorrect TSS string passed as %s to vshell function %s.", role, function);
  xml_log_add_message(cur_proc, message);
  vm_message(3, "%s", message);
  return false;
}

void bi_xml_install() {
  bi_install("builtins", kRows);
  // After the log's release (registered by bi_xml_log_install, called first): the log's
  // elements live in this context.
  bi_register_process_release(2, "xml context", release_context);
}
