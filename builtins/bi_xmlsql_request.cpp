// XML-SQL requests: the constructors of a request node with their query texts, layouts and
// parameter sets, the cursor element's attributes, and the error element of a call.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "builtins/bi_xmlsql.h"
#include "xml/xml.h"

// ---- errors --------------------------------------------------------------------------------------------
void XsErrors::add(const char *format, ...) {
  // Messages longer than 1023 characters, such as one quoting a long query, are cut to fit.
  char text[1024];
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text, sizeof text, format, ap);
  va_end(ap);
  add_text(text);
}

// The error element is created on the first message, so a call without errors leaves none behind.
// With no context there is nowhere to build it and the message is dropped.
void XsErrors::add_text(const std::string &text) {
  if (!context) return;
  if (!element) {
    element = xmlNewElement(context, "error", nullptr);
    if (!element) return;
    xmlSetAttribute("Enumeration", "TYPE", element, context);
  }
  xmlNewDataElement(element, "elem", context, text.c_str());
}

std::vector<std::string> XsErrors::texts() const {
  std::vector<std::string> out;
  if (!element) return out;
  for (XmlNode *e = xmlGetFChild(element); e; e = xmlGetRSib(e)) {
    int n = xmlGetDataLength(e);
    // One byte more than the data length leaves room for the terminator; the string is then cut
    // back to the text before it.
    std::string s(size_t(n > 0 ? n : 0) + 1, '\0');
    xmlGetData(int(s.size()), s.data(), e);
    s.resize(std::strlen(s.c_str()));
    out.push_back(s);
  }
  return out;
}

// Resetting the pointer lets the next message start a new element instead of writing into the
// deleted one.
void XsErrors::clear() {
  if (element) xmlDeleteList(context, nullptr, element);
  element = nullptr;
}

// ---- request -------------------------------------------------------------------------------------------
XsRequest::~XsRequest() {
  for (XSConstructor *c : constructors) {
    // Only a made-up layout belongs to the request object. Other layouts are nodes inside the
    // request's own tree and must not be deleted here.
    if (c->made_up_layout && c->layout) xmlDeleteList(layout_context, nullptr, c->layout);
    delete c;
  }
}

// Follows the `next` chain, so with duplicate ids the earliest constructor wins.
XSConstructor *XsRequest::find(const char *href) const {
  for (XSConstructor *c = main(); c; c = c->next)
    if (c->id == href) return c;
  return nullptr;
}

namespace {

bool is_element(XmlNode *n) { return n && xmlGetType(n) == 2; }

bool named(XmlNode *n, const char *name) {
  if (!is_element(n)) return false;
  const char *s = xmlGetNameValue(n);
  return s && std::strcmp(s, name) == 0;
}

XmlNode *child_named(XmlNode *parent, const char *name) {
  for (XmlNode *c = xmlGetFChild(parent); c; c = xmlGetRSib(c))
    if (named(c, name)) return c;
  return nullptr;
}

// The first element named `name` in the subtree of `node` (itself included), depth first.
XmlNode *first_in_subtree(XmlNode *node, const char *name) {
  if (named(node, name)) return node;
  for (XmlNode *c = xmlGetFChild(node); c; c = xmlGetRSib(c))
    if (XmlNode *f = first_in_subtree(c, name)) return f;
  return nullptr;
}

// Collects in document order and leaves `node` itself out, so the main constructor is not parsed a
// second time as nested.
void all_in_subtree(XmlNode *node, const char *name, std::vector<XmlNode *> *out) {
  for (XmlNode *c = xmlGetFChild(node); c; c = xmlGetRSib(c)) {
    if (named(c, name)) out->push_back(c);
    all_in_subtree(c, name, out);
  }
}

// Parses one constructor element; its cursor child (or null) in `cursor`.
XSConstructor *parse_constructor(XmlNode *e, XmlContext *layout_context, XsErrors *errors, XmlNode **cursor) {
  // The caller owns the returned constructor. Every failure adds one error and returns null; a
  // made-up layout is created only after the last check on the request, so the failure paths have
  // no layout to free.
  const char *language = xmlGetAttributeValue(e, "language");
  if (!language || std::strcmp(language, "VeskSQL") != 0) {
    errors->add("Language VeskSQL not specified");
    return nullptr;
  }
  auto *c = new XSConstructor;
  if (const char *id = xmlGetAttributeValue(e, "id")) c->id.assign(id, strnlen(id, XS_ID_MAX));
  if (!xmlGetFChild(e)) {
    errors->add("constructor-tag is empty");
    delete c;
    return nullptr;
  }
  XmlNode *query = child_named(e, "query");
  if (!query) {
    errors->add("query-tag not specified");
    delete c;
    return nullptr;
  }
  char text[XS_QUERY_MAX + 1];
  if (xmlGetData(int(sizeof text), text, query) != 0) {
    errors->add("Data of query-tag not available");
    delete c;
    return nullptr;
  }
  c->query = xs_normalise_query(text);
  if (XmlNode *layout = child_named(e, "layout")) {
    // The layout is the first child that is an element; other nodes before it are skipped. A
    // layout tag holding no element is treated like a missing one.
    for (XmlNode *f = xmlGetFChild(layout); f; f = xmlGetRSib(f))
      if (is_element(f)) {
        c->layout = f;
        break;
      }
  }
  if (!c->layout) {
    // One element named by the first word after " from ".
    size_t at = c->query.find(" from ");
    // The query is already normalised, so FROM in capitals or followed by a line break is found
    // too. For "select a from t1,t2" `at` is 8, `start` 14 and `end` 16, which gives "t1".
    if (at == std::string::npos) {
      errors->add("Can't locate ' from ' in query '%s'", c->query.c_str());
      delete c;
      return nullptr;
    }
    size_t start = at + 6;
    while (start < c->query.size() && c->query[start] == ' ') ++start;
    size_t end = c->query.find_first_of(" ,", start);
    std::string table = c->query.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (table.size() > XS_NAME_MAX) table.resize(XS_NAME_MAX);
    // A query that ends right after " from " has no table name and takes the error path below.
    c->layout = table.empty() ? nullptr : xmlNewElement(layout_context, table.c_str(), nullptr);
    if (!c->layout) {
      errors->add("xmlNewElement(%s) failed", table.c_str());
      delete c;
      return nullptr;
    }
    c->made_up_layout = true;
  }
  c->metadata = child_named(e, "metadata") != nullptr;
  c->parameters = child_named(e, "parameters");
  // A single parameter set takes precedence; the list is looked up only when there is none.
  if (!c->parameters) c->parameterlist = child_named(e, "parameterlist");
  if (cursor) *cursor = child_named(e, "cursor");
  return c;
}

// A missing, non-numeric, overflowing or too small value gives the fallback and is not clamped:
// numRows="0" yields XS_DEFAULT_ROWS. Digits followed by other text count, so "12x" is 12.
int32_t attribute(XmlNode *cursor, const char *name, int32_t fallback, int32_t lowest) {
  const char *v = cursor ? xmlGetAttributeValue(cursor, name) : nullptr;
  if (!v) return fallback;
  errno = 0;
  char *end = nullptr;
  long n = std::strtol(v, &end, 10);
  if (end == v || errno == ERANGE || n > INT32_MAX || n < lowest) return fallback;
  return int32_t(n);
}

}  // namespace

// Lowercases the text and folds each run of white space into one blank, except inside quotes,
// where it is copied unchanged: "SELECT  A FROM T WHERE B='X  Y'" becomes "select a from t where
// b='X  Y'". Leading and trailing runs also leave one blank.
std::string xs_normalise_query(const char *text) {
  std::string out;
  char quote = 0;
  bool blank = false;
  for (const char *p = text; *p; ++p) {
    // isspace and tolower need a non-negative value, which a plain char above 127 may not be.
    unsigned char ch = static_cast<unsigned char>(*p);
    if (quote) {
      out += char(ch);
      if (ch == static_cast<unsigned char>(quote)) quote = 0;
      continue;
    }
    if (std::isspace(ch)) {
      blank = true;
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    if (ch == '\'' || ch == '"') quote = char(ch);
    out += char(std::tolower(ch));
  }
  if (blank) out += ' ';
  return out;
}

// On failure the constructors parsed so far stay in `out`, whose destructor frees them.
int xs_read_request(XmlNode *request, XmlContext *layout_context, XsRequest *out, XsErrors *errors) {
  out->layout_context = layout_context;
  out->dataset = request ? xmlGetParent(request) : nullptr;
  if (!out->dataset) {
    errors->add("Can't locate dataset-tag");
    return -1;
  }
  XmlNode *main = first_in_subtree(request, "constructor");
  if (!main) {
    errors->add("Can't locate constructor-tag");
    return -1;
  }
  XSConstructor *c = parse_constructor(main, layout_context, errors, &out->cursor);
  if (!c) return -1;
  out->constructors.push_back(c);
  // A made-up layout is a single bare element, so nested constructors are read only when the
  // request supplies its own layout.
  if (!c->made_up_layout) {
    std::vector<XmlNode *> nested;
    all_in_subtree(main, "constructor", &nested);
    for (XmlNode *n : nested) {
      XSConstructor *m = parse_constructor(n, layout_context, errors, nullptr);
      if (!m) return -1;
      // Link before the push, while back() is still the preceding constructor.
      out->constructors.back()->next = m;
      out->constructors.push_back(m);
    }
  }
  out->attrs = xs_cursor_attrs(out->cursor);
  return 0;
}

XsCursorAttrs xs_cursor_attrs(XmlNode *cursor) {
  XsCursorAttrs a;
  a.num_rows = attribute(cursor, "numRows", XS_DEFAULT_ROWS, 1);
  a.position = attribute(cursor, "position", 0, 0);
  a.id = attribute(cursor, "id", 0, 0);
  a.parameter_index = attribute(cursor, "parameterIndex", 0, 0);
  return a;
}

// `index` counts element children from 0. A null result with `failed` false means the constructor
// has no parameters; `failed` true means the index lies past the end of the list.
XmlNode *xs_parameter_set(const XSConstructor &c, int32_t index, XsErrors *errors, bool *failed) {
  *failed = false;
  if (!c.parameterlist) return c.parameters;
  XmlNode *set = xmlGetFChild(c.parameterlist);
  while (set && !is_element(set)) set = xmlGetRSib(set);
  for (int32_t i = 0; set && i < index; ++i) {
    set = xmlGetRSib(set);
    while (set && !is_element(set)) set = xmlGetRSib(set);
  }
  if (!set) {
    errors->add("ParameterIndex out of parameterList");
    *failed = true;
  }
  return set;
}

bool xs_object_allowed(const char *name) {
  // The tests run left to right and stop at the terminator, so short names are not read past their
  // end. "ttt1" and "ttm1" pass, "tta1" does not.
  return name && name[0] && name[1] == 't' && (name[2] == 't' || name[2] == 'm');
}
