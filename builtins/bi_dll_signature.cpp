// xmldllsignature: a DLL's functions and parameters as an XML document, read from the object's
// declarations (loaded for the question and let go again).
#include <string>
#include <vector>

#include "base/al_mem.h"
#include "builtins/bi_dll.h"
#include "builtins/bi_xml.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "vm/vm_seams.h"
#include "xml/xml.h"

namespace {

// Builds an XML description of a named object from its declarations. object_in_core walks the
// declarations and hands them to on_method and on_parameter, which copy what they need into the
// vector that walked points at. dll_signature then lets the object go and turns the copies into
// elements through describe. The result is the handle of the document node, or 0 when the name,
// the context, the object or an element fails.
struct Value {
  std::string name;
  uint32_t flags = 0;
  std::string domain;
  int ndims = 0;
  uint32_t first_dim = 0;
};
struct Method {
  Value value;
  std::vector<Value> params;
};

// The walk's callbacks fill this (the shell runs one thread).
std::vector<Method> *walked = nullptr;

int on_method(core_object *, const decl_info &d) {
  Method m;
  m.value.name = d.name ? d.name : "";
  m.value.flags = d.flags;
  m.value.domain = d.domain_name ? d.domain_name : "";
  walked->push_back(std::move(m));
  return 0;
}

// A parameter is added to the method collected last, so the walk has to report a function before
// its parameters; one that comes with no function before it is answered with -1.
int on_parameter(core_object *, const param_info &pi, int) {
  if (walked->empty()) return -1;
  Value v;
  v.name = pi.name ? pi.name : "";
  v.flags = pi.flags;
  v.domain = pi.domain_name ? pi.domain_name : "";
  v.ndims = pi.ndims;
  v.first_dim = pi.first_dim;
  walked->back().params.push_back(std::move(v));
  return 0;
}

// The domain's type decides first, and the storage flags count only when the domain is empty or
// not found. A known domain with an unlisted type gives null at once, and describe then writes no
// datatype element.
const char *datatype(const Value &v) {
  const vm_domain *d = v.domain.empty() ? nullptr : vm_dbc.find_domain(v.domain.c_str());
  if (d) {
    switch (d->type) {
      case 1: case 11: return "ui1";
      case 2: return "i2";
      case 3: case 9: case 10: case 12: return "i4";
      case 4: return "r4";
      case 5: return "r8";
      case 6: case 14: return "string";
      case 7: return "date";
      case 8: return "dateTime";
      default: return nullptr;
    }
  }
  if (v.flags & SYM_LONG) return "i4";
  if (v.flags & SYM_DOUBLE) return "r8";
  if (v.flags & SYM_STRING) return "string";
  return nullptr;
}

// The domain's package code and name: at most 14 characters.
std::string domain_text(const Value &v) { return v.domain.substr(0, 14); }

bool describe(XmlNode *parent, XmlContext *c, const Value &v, bool parameter) {
  if (!xmlNewDataElement(parent, parameter ? "parameterName" : "methodName", c, v.name.c_str())) return false;
  if (parameter) {
    // Needs the first bit set and the second clear: 0x8000000 alone gives inout, 0x48000000 gives
    // in.
    bool inout = (v.flags & 0x8000000) && !(v.flags & 0x40000000);
    if (!xmlNewDataElement(parent, "scope", c, inout ? "inout" : "in")) return false;
  }
  if (const char *t = datatype(v))
    if (!xmlNewDataElement(parent, "datatype", c, t)) return false;
  if (!xmlNewDataElement(parent, "domain", c, domain_text(v).c_str())) return false;
  if (!parameter || v.ndims < 1) return true;
  if (!xmlNewDataElement(parent, "arrayDepth", c, std::to_string(v.ndims).c_str())) return false;
  // A first dimension of 0 or 1 counts as no size: a string array then gets a quarter of the
  // string stack's extent, any other array 0, which leaves elementSize out.
  int64_t size = v.first_dim > 1 ? int64_t(v.first_dim) : (v.flags & SYM_STRING) ? (str_stack_end() - vm_regs.str_stack_base) / 4 : 0;
  if (size > 0 && !xmlNewDataElement(parent, "elementSize", c, std::to_string(size).c_str())) return false;
  return true;
}

int dll_signature(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  char name[255];
  if (_get_sval(bi_arg(1), name, sizeof name, 0x1) < 0 || !name[0]) return result_lval(0), BI_DONE;
  XmlContext *c = bi_xml_context(cur_proc);
  if (!c) return result_lval(0), BI_DONE;
  std::vector<Method> methods;
  walked = &methods;
  int error = 0;
  core_object *core = object_in_core(name, &error, 1, 1, on_method, on_parameter, 1, 0);
  walked = nullptr;
  if (!core) return result_lval(0), BI_DONE;
  // The names in methods are copies, so the object's memory can go before the elements are built.
  al_group_delete(core->mem_group);
  XmlNode *doc = xmlNewElement(c, "DllSignature", nullptr);
  bool ok = doc && xmlNewDataElement(doc, "dllName", c, name);
  for (const Method &m : methods) {
    // After a failure ok stays false, so the remaining passes create nothing.
    XmlNode *e = ok ? xmlNewElement(c, "MethodSignature", doc) : nullptr;
    ok = e && describe(e, c, m.value, false);
    for (const Value &p : m.params) {
      XmlNode *pe = ok ? xmlNewElement(c, "Parameter", e) : nullptr;
      ok = pe && describe(pe, c, p, true);
    }
  }
  if (!ok) {
    // Deletes the partial tree from its root, so a caller gets a whole document or 0.
    if (doc) xmlDeleteList(c, doc, doc);
    return result_lval(0), BI_DONE;
  }
  result_lval(xmlNodeHandle(doc));
  return BI_DONE;
}

const bi_row kRows[] = {{"xmldllsignature", dll_signature}};

}  // namespace

void bi_dll_signature_install() { bi_install("builtins", kRows); }
