// xmlexecutedllmethod: an XML request names a DLL, a function and its parameters as typed
// elements; each parameter becomes a 4GL argument, the function is called as the DLL built-ins
// call it, and on return a result element (the return value and the output parameters as typed
// elements) is placed after the request. Errors are collected in an "error" enumeration there.
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "builtins/bi_dll.h"
#include "builtins/bi_xml.h"
#include "builtins/bi_xml_values.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "xml/xml.h"

namespace {

// The values are bits: "inout" is 3, so a mask test with SCOPE_OUT accepts both "out" and "inout".
enum : int { SCOPE_IN = 1, SCOPE_OUT = 2 };
constexpr uint32_t kByReference = 0x8000000;

// A typed element's scope: "in" 1, "out" 2, "inout" 3, else 0.
int scope_of(XmlNode *e) {
  const char *s = xmlGetAttributeValue(e, "scope");
  if (!s) return 0;
  if (!std::strcmp(s, "in")) return 1;
  if (!std::strcmp(s, "out")) return 2;
  if (!std::strcmp(s, "inout")) return 3;
  return 0;
}

// Looks at direct children only and takes the first match, so a second "dll" or "parameters"
// element is ignored. The name's case counts.
XmlNode *child_named(XmlNode *parent, const char *name) {
  for (XmlNode *c = xmlGetFChild(parent); c; c = xmlGetRSib(c))
    if (xmlGetType(c) == 2 && !std::strcmp(xmlGetNameValue(c), name)) return c;
  return nullptr;
}

// The data below an element joined by single blanks, at most 127 bytes, lowered.
std::string lowered_text(XmlNode *e) {
  char area[128];
  // A nonzero return becomes the empty string, which execute_dll_method reports as an element
  // without data.
  if (xmlGetData(sizeof area, area, e) != 0) return {};
  for (char *p = area; *p; ++p) *p = char(std::tolower(static_cast<unsigned char>(*p)));
  return area;
}

// What must be remembered of one argument from the push to the return. Nodes are held by handle
// because the called function may free them meanwhile; a stale handle then gives null.
struct Param {
  int32_t element;  // handle of its element in the request
  int scope;
  int type;
  std::string dt;   // the dt text (empty: none)
  int32_t copied;   // handle of a copy made for the call (elements, xml.node), 0 none
};

// The state of one call, filled by execute_dll_method and used up by method_returned, which runs
// later, when the DLL function returns.
struct MethodCall {
  int32_t request;
  std::string dll, method, method_dt;
  int method_scope, method_type;
  std::vector<Param> params;
  // The stack top at the time of the call: method_returned reads parameter i from control[1 + i]
  // and writes the built-in's status into control[0].
  sym_stack_entry *control;
};

// Keyed by the called function's activation entry, so nested calls keep separate states.
std::unordered_map<const adres_entry *, MethodCall> &calls() {
  static std::unordered_map<const adres_entry *, MethodCall> c;
  return c;
}

// The "error" enumeration after the request node, one elem per message.
void report(XmlNode *request, const std::vector<std::string> &messages) {
  XmlContext *c = bi_xml_context(cur_proc);
  if (!c || !request) return;
  XmlNode *e = xmlNewElement(c, "error", nullptr);
  if (!e) return;
  xmlSetAttribute("Enumeration", "TYPE", e, c);
  for (const std::string &m : messages)
    xmlNewDataElement(e, "elem", c, m.empty() ? "Undocumented error (can be a result of other errors)" : m.c_str());
  // The enumeration was made without a parent, so if it can't be placed nothing else would own it
  // and it is freed here.
  if (!xmlMoveList(e, request, XML_AFTER, e)) xmlDeleteList(c, e, e);
}

// A typed element named `name` holding the value.
XmlNode *typed_element(XmlNode *parent, const char *name, const std::string &dt, int type, vm_symbol *value,
                       std::string *error) {
  // On failure the half-built element stays below its parent; method_returned deletes the whole
  // tuple and the element with it.
  XmlContext *c = bi_xml_context(cur_proc);
  XmlNode *e = xmlNewElement(c, name, parent);
  if (!e) return *error = "Unable to create XML element", nullptr;
  if (!dt.empty()) xmlSetAttribute(dt.c_str(), "dt", e, c);
  if (type == XT_NODE) {
    // An xml.node value is a node handle, so only a LONG can hold it.
    if (!(value->flags & SYM_LONG)) {
      *error = (value->flags & SYM_DOUBLE) ? "Conversion of DOUBLE to xml.node not supported"
                                           : "Failed to create XML data node (empty string)!";
      return nullptr;
    }
    // The node itself is moved below the new element, not copied, so it leaves the place where the
    // function had it.
    XmlNode *n = xmlNodeFromHandle(get_lval(value));
    if (!n || !xmlMoveList(n, e, XML_LAST_CHILDREN, n)) {
      *error = xml_message("Conversion of LONG to xml.node failed (ret %d)", -1);
      return nullptr;
    }
    return e;
  }
  std::string text;
  if (!xml_value_text(value, type, &text, error)) return nullptr;
  // An empty text is no error: the element is returned without a data node.
  if (!text.empty() && !xmlNewData(c, text.c_str(), e)) return *error = "Failed to create XML data node!", nullptr;
  return e;
}

// The handler: the result document after the request.
void method_returned(adres_entry *f, sym_stack_entry *, sym_stack_entry *result) {
  auto it = calls().find(f);
  if (it == calls().end()) return;
  // The state is taken out and erased first, since a later call may get an activation entry at the
  // same address.
  MethodCall call = std::move(it->second);
  calls().erase(it);
  XmlContext *c = bi_xml_context(cur_proc);
  XmlNode *request = xmlNodeFromHandle(call.request);
  std::string error;
  // The result nests tuple, old and an element named after the lowered method name; the return
  // value and the output parameters go into that last one.
  XmlNode *tuple = c ? xmlNewElement(c, "tuple", nullptr) : nullptr;
  XmlNode *old = tuple ? xmlNewElement(c, "old", tuple) : nullptr;
  XmlNode *m = old ? xmlNewElement(c, call.method.c_str(), old) : nullptr;
  bool ok = m != nullptr;
  if (!ok) error = "Failed to create XML element";
  // The return value appears only if the request's method element has scope "out" or "inout";
  // without the attribute it is left out.
  if (ok && (call.method_scope & SCOPE_OUT) && result && result->sym)
    ok = typed_element(m, call.method.c_str(), call.method_dt, call.method_type, result->sym, &error) != nullptr;
  // Stops at the first failure. Messages count parameters from 1, so i = 0 is reported as argument
  // 1.
  for (size_t i = 0; ok && i < call.params.size(); ++i) {
    const Param &p = call.params[i];
    if (!(p.scope & SCOPE_OUT)) continue;
    XmlNode *pe = xmlNodeFromHandle(p.element);
    const char *name = pe ? xmlGetNameValue(pe) : nullptr;
    ok = typed_element(m, name ? name : "", p.dt, p.type, call.control[1 + i].sym, &error) != nullptr;
    if (!ok) error = xml_message("error with return argument %d in '%s'.'%s': %s", int(i + 1), call.dll.c_str(),
                            call.method.c_str(), error.c_str());
  }
  for (const Param &p : call.params)
    if (XmlNode *copy = xmlNodeFromHandle(p.copied)) xmlDeleteList(c, copy, copy);
  int32_t status = 0;
  // Once placed, the tuple belongs to the request's tree; clearing the pointer keeps the delete
  // below from freeing it. If only the move fails, error is still empty and report writes its
  // "Undocumented error" text.
  if (ok && request && xmlMoveList(tuple, request, XML_AFTER, tuple)) {
    tuple = nullptr;
  } else {
    status = -3;
    report(request, {error});
  }
  if (tuple) xmlDeleteList(c, tuple, tuple);
  sym_stack_entry *control = call.control;
  // The status replaces the entry at control as the built-in's LONG result. contents points into
  // the same entry, so it has to be filled in place.
  control->temp = vm_symbol{};
  control->temp.flags = SYM_LONG;
  control->temp.name = "";
  control->temp.language = -1;
  control->temp.value.lval = status;
  control->temp.contents = &control->temp.value;
  control->sym = &control->temp;
}

// One argument into its stack entry: "" or the message.
std::string push_argument(sym_stack_entry *e, const parameter_record &declared, Param *p, XmlNode *element) {
  bool by_ref = declared.flags & kByReference;
  // An output value can only come back through a by-reference parameter, so "out" and "inout" are
  // refused for the others.
  if ((p->scope & SCOPE_OUT) && !by_ref) return xml_message("scope mismatch callByRef is %s", "false");
  int ct = xmlGetCt(element);
  if (declared.flags & SYM_ARRAY) return "not supported Ct types";
  e->temp = vm_symbol{};
  e->temp.name = "";
  e->temp.language = -1;
  e->temp.ndims = 1;
  e->sym = &e->temp;
  if (ct == 2) {
    if (!(declared.flags & SYM_LONG)) return "not supported Ct types";
    if (by_ref) return "callByRef not allowed for CtElements to LONG arguments";
    // The element's children are duplicated as a detached list, and the function gets the handle
    // of the first copy, so its changes don't reach the request. An element without children
    // passes 0.
    XmlContext *c = bi_xml_context(cur_proc);
    XmlNode *first = xmlGetFChild(element);
    XmlNode *copy = first ? xmlDuplicateDetached(c, xmlGetLChild(element), first) : nullptr;
    p->copied = copy ? xmlNodeHandle(copy) : 0;
    e->temp.flags = SYM_LONG;
    e->temp.value.lval = p->copied;
    e->temp.contents = &e->temp.value;
    return "";
  }
  if (ct != 0) return "not supported Ct types";
  if (declared.flags & SYM_LONG) {
    e->temp.flags = SYM_LONG;
    e->temp.contents = &e->temp.value;
  } else if (declared.flags & SYM_DOUBLE) {
    e->temp.flags = SYM_DOUBLE;
    e->temp.contents = &e->temp.value;
  } else if (declared.flags & SYM_STRING) {
    // A string temporary on the string stack: the text's size, at most a quarter of the stack.
    int n = xmlGetDataLength(element);
    int64_t quarter = (str_stack_end() - vm_regs.str_stack_base) / 4;
    // Example: a 10-byte text takes 11 bytes by value, but by reference it is raised to 256 and
    // takes 257. An empty text by value still gets size 1.
    int64_t size = n < 1 ? 1 : n;
    if (by_ref && size < 256) size = 256;  // room for an answer longer than the question
    if (size > quarter || size + 1 > str_stack_free()) return "too large for internal buffer, use long argument";
    char *s = vm_regs.str_stack_top;
    // Zeroing the terminator's byte too keeps the string ended however short the stored value is.
    std::memset(s, 0, size_t(size) + 1);
    vm_regs.str_stack_top += size + 1;
    e->temp.flags = SYM_STRING | SYM_NOT_FIXED;
    e->temp.contents = s;
    e->temp.after = s + size;
    e->temp.sym_size = int32_t(size);
    e->temp.malloc_id = -3;
  } else {
    return "Unsupported symbol type!";
  }
  std::string error;
  if (xml_node_to_value(element, p->type, &e->temp, false, &error) != 0) return error;
  // Here the LONG holds a node handle; recording it lets the cleanup after the call free that
  // node.
  if (p->type == XT_NODE && (declared.flags & SYM_LONG)) p->copied = e->temp.value.lval;
  return "";
}

// Decides by the calling object's name: the second letter must be "t" and the third "t" or "m", so
// "attx" passes and "abc" doesn't. The length test comes first to keep the indexing inside the
// string; no current object means refusal.
bool caller_allowed() {
  const object_in_process *o = vm_regs.cur_object;
  const char *n = o && o->name ? o->name : "";
  return std::strlen(n) >= 3 && n[1] == 't' && (n[2] == 't' || n[2] == 'm');
}

// Checks the request, finds the function, pushes the arguments and starts the call;
// method_returned delivers the result. Status -13 means a refused caller, -1 a DLL that can't be
// loaded, -2 an unknown method, a wrong argument count or a failed call, -3 a bad request or
// another failure.
int execute_dll_method(int argc) {
  if (bi_too_few(argc, 1, -3)) return BI_DONE;
  if (!caller_allowed()) return result_lval(-13), BI_DONE;
  XmlNode *request = bi_xml_node_arg(1);
  if (!request) return result_lval(-3), BI_DONE;
  // Leaves the message after the request and sets the status; it returns BI_DONE so that callers
  // can return it directly.
  auto fail = [&](int32_t status, const std::string &message) {
    report(request, {message});
    result_lval(status);
    return BI_DONE;
  };
  XmlNode *ctor = xmlFindFirst("constructor", request);
  if (!ctor) return fail(-3, "tag <constructor> not found");
  const char *language = xmlGetAttributeValue(ctor, "language");
  if (!language || std::strcmp(language, "VeskDLL") != 0) return fail(-3, "attribute language has wrong value (not VeskDLL)");
  XmlNode *dll_e = child_named(ctor, "dll");
  if (!dll_e) return fail(-3, "tag <constructor><dll> not found");
  std::string dll_name = lowered_text(dll_e);
  if (dll_name.empty()) return fail(-3, "tag <dll> has no data");
  XmlNode *method_e = child_named(ctor, "method");
  if (!method_e) return fail(-3, "tag <constructor><method> not found");
  MethodCall call;
  call.request = xmlNodeHandle(request);
  call.dll = dll_name;
  call.method = lowered_text(method_e);
  if (call.method.empty()) return fail(-3, "tag <method> has no data");
  char dt[XML_DT_AREA];
  call.method_type = xmlGetDt(dt, method_e);
  // The text is kept only if the request gave the attribute, so the result element carries a dt
  // exactly when the request's did.
  if (xmlGetAttributeValue(method_e, "dt")) call.method_dt = dt;
  if (call.method_type == 0) return fail(-3, xml_message("wrong or unknown dt attribute (%s) in <method>", dt));
  call.method_scope = scope_of(method_e);
  XmlNode *params_e = child_named(ctor, "parameters");
  std::vector<XmlNode *> elements;
  for (XmlNode *p = params_e ? xmlGetFChild(params_e) : nullptr; p; p = xmlGetRSib(p))
    if (xmlGetType(p) == 2) elements.push_back(p);
  object_in_process *dll = get_object_in_process(1, dll_name.c_str());
  if (!dll) return fail(-1, xml_message("can't load dll '%s'", dll_name.c_str()));
  int position = bi_dll_function_position(dll, call.method.c_str());
  if (position < 0) return fail(-2, xml_message("methodName '%s' unknown in dll '%s'", call.method.c_str(), dll_name.c_str()));
  const function_declaration *decl = dll->core->decls[position];
  if (decl->fn_index >= dll->nfunctions || !dll->functions[decl->fn_index].entry_pc)
    return fail(-2, xml_message("internal error in '%s'.'%s'", dll_name.c_str(), call.method.c_str()));
  if (int(elements.size()) != int(decl->argc))
    return fail(-2, xml_message("Illegal number of args (%d) for '%s'.'%s' expected %d", int(elements.size()),
                           dll_name.c_str(), call.method.c_str(), int(decl->argc)));
  // The arguments go right behind the built-in's own: with argc 1 the first lands at s_stack_top +
  // 1, the control[1] that method_returned reads.
  sym_stack_entry *first = vm_regs.s_stack_top + argc;
  // Checked before any entry is written, so a long parameter list can't run past the stack's end.
  if (elements.size() > 255 || first + elements.size() >= vm_regs.s_stack_base + max_s_stack)
    return fail(-3, "Illegal number of args");
  char *saved_strings = vm_regs.str_stack_top;
  for (size_t i = 0; i < elements.size(); ++i) {
    Param p{};
    p.element = xmlNodeHandle(elements[i]);
    p.scope = scope_of(elements[i]);
    p.type = xmlGetDt(dt, elements[i]);
    if (xmlGetAttributeValue(elements[i], "dt")) p.dt = dt;
    std::string error;
    if (p.type == 0)
      error = xml_message("wrong or unknown dt attribute (%s) in <method>", dt);
    else if (i >= decl->nentries || !decl->params)
      error = "Unsupported symbol type!";
    else
      error = push_argument(first + i, decl->params[i], &p, elements[i]);
    // Stored before the error test, so the cleanup below also finds a copy made for the failing
    // argument.
    call.params.push_back(p);
    if (!error.empty()) {
      XmlContext *c = bi_xml_context(cur_proc);
      for (const Param &q : call.params)
        if (XmlNode *copy = xmlNodeFromHandle(q.copied)) xmlDeleteList(c, copy, copy);
      // Drops the string temporaries of the arguments pushed so far.
      vm_regs.str_stack_top = saved_strings;
      const char *name = xmlGetNameValue(elements[i]);
      return fail(-3, xml_message("error with argument '%s' in '%s'.'%s': %s", name ? name : "", dll_name.c_str(),
                             call.method.c_str(), error.c_str()));
    }
  }
  call.control = vm_regs.s_stack_top;
  int r = bi_dll_call(dll, position, argc, int(elements.size()), method_returned);
  if (r != 0) return result_lval(r == -2 ? -2 : -3), BI_DONE;
  // After a successful bi_dll_call the top activation entry is the called function's, the key
  // method_returned looks up. No result is set here; the handler writes it on return.
  calls()[vm_regs.a_stack_top] = std::move(call);
  return BI_DONE;
}

const bi_row kRows[] = {{"xmlexecutedllmethod", execute_dll_method}};

}  // namespace

void bi_xml_method_install() { bi_install("builtins", kRows); }
