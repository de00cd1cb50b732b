// XML-SQL result documents: the layout tree of a cursor, the elements of each row (tuple, old,
// the layout's elements, associations), the values by their database types, the metadata's type
// names, and the removal of written rows after a failure.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_date.h"
#include "base/al_mem.h"
#include "builtins/bi_codec.h"
#include "builtins/bi_xml_values.h"
#include "builtins/bi_xmlsql.h"
#include "xml/xml.h"

namespace {

bool is_element(XmlNode *n) { return n && xmlGetType(n) == 2; }

const char *attr(XmlNode *n, const char *name) { return xmlGetAttributeValue(n, name); }

// A null name becomes an empty one. After the cut, element names that agree in their first
// XS_NAME_MAX bytes count as the same name for find_item.
std::string cut_name(const char *name) {
  std::string s = name ? name : "";
  if (s.size() > size_t(XS_NAME_MAX)) s.resize(XS_NAME_MAX);
  return s;
}

// Searches depth first, an item before its children and before its next sibling, so the first
// match in document order wins. Alias items and plain items are looked up apart: the same name can
// stand once as each.
XSLayout *find_item(XSLayout *list, const std::string &name, bool alias) {
  for (XSLayout *i = list; i; i = i->next) {
    // References are passed over, as each keeps its own href, but the items below them are still
    // searched.
    if (i->name == name && bool(i->flags & XSL_ALIAS) == alias && !(i->flags & XSL_REFERENCE)) return i;
    if (XSLayout *f = find_item(i->child, name, alias)) return f;
  }
  return nullptr;
}

// Turns the layout's XML elements into a tree of XSLayout items. When build fails, the part
// already made stays in root and xs_build_layout frees it.
struct Builder {
  XSLayout *root = nullptr;
  XsErrors *errors;
  bool top_constructor;

  // The items of the sibling list `first` as children of `parent` (null: the top level).
  bool build(XmlNode *first, XSLayout *parent, bool only_first) {
    // New items go behind those already there: the parent may be an item that an earlier element
    // of the same name created and filled.
    XSLayout **tail = parent ? &parent->child : &root;
    while (*tail) tail = &(*tail)->next;
    // With only_first the siblings of the first node are left out; the top element is read this
    // way.
    for (XmlNode *e = first; e; e = only_first ? nullptr : xmlGetRSib(e)) {
      if (!is_element(e)) continue;
      int flags = XSL_ELEMENT | (parent ? 0 : XSL_NEW_TUPLE);
      std::string href;
      const char *type = attr(e, "type");
      if (type && std::strcmp(type, "constructor") == 0) {
        const char *h = attr(e, "href");
        if (!h) return errors->add("Missing href attribute in constructor-tag"), false;
        // A href needs the '#' and at least one character after it: "#q1" is kept as "q1", while
        // "#" alone is refused.
        if (h[0] != '#' || !h[1]) return errors->add("href attribute (%s) not correct", h), false;
        flags |= XSL_REFERENCE;
        href = h + 1;
      } else if (type && std::strcmp(type, "alias") == 0) {
        flags |= XSL_ALIAS;
      }
      const char *relation = attr(e, "relation");
      if (relation && std::strcmp(relation, "association") == 0) {
        if (!parent && top_constructor) return errors->add("Association relation not allowed in top-level"), false;
        // Only element children are refused; other nodes, such as text, may stand inside an
        // association.
        for (XmlNode *c = xmlGetFChild(e); c; c = xmlGetRSib(c))
          if (is_element(c)) return errors->add("Child tags are not permitted for association relation"), false;
        flags |= XSL_ASSOCIATION | XSL_NEW_TUPLE;
      }
      std::string name = cut_name(xmlGetNameValue(e));
      // The search starts at the root, not at the parent, so a repeated element shares the item of
      // its first appearance and that item's flags. For <x><a><b/></a><a><c/></a></x> the second a
      // adds no item, and the single a ends up with the children b and c. A reference gets an item
      // of its own each time.
      XSLayout *item = (flags & XSL_REFERENCE) ? nullptr : find_item(root, name, flags & XSL_ALIAS);
      if (!item) {
        item = new XSLayout;
        item->name = name;
        item->flags = flags;
        item->href = href;
        *tail = item;
        tail = &item->next;
      }
      if (!build(xmlGetFChild(e), item, false)) return false;
    }
    return true;
  }

  // A made item first among the top item's children.
  XSLayout *insert_first(const std::string &name, int flags) {
    // Needs a root. Items made later stand before those made earlier, since each goes to the
    // front.
    auto *item = new XSLayout;
    item->name = name;
    item->flags = flags | XSL_MADE;
    item->next = root->child;
    root->child = item;
    return item;
  }
};

void put_text(XsOutput *out, XmlNode *parent, const char *name, const std::string &text) {
  // A failure is recorded and the row goes on without this element; out->errors may be null.
  if (!xmlNewDataElement(parent, name, out->context, text.c_str()) && out->errors)
    out->errors->add("xmlNewData(%s) failed", name);
}

int32_t be32(const unsigned char *p) {
  // The highest byte comes first: 00 00 01 02 gives 258. The bytes are widened to unsigned before
  // the shift, so a set top bit does not overflow a signed int.
  return int32_t(uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]));
}

// The row's elements below `parent` for one item and its children.
bool make_item(XsOutput *out, XSLayout *i, XmlNode *parent) {
  // Drops the element of the previous row. If making this row fails, xs_put_value finds null here
  // and does not write into the old one.
  i->out = nullptr;
  if (i->flags & XSL_REFERENCE) {
    i->out = parent;  // the nested rows go into the parent's element
    return true;
  }
  XmlNode *holder = parent;
  // An association is split in two: a link in the parent and a tuple of its own below the dataset,
  // joined by a running number. With the counter at 0 the link gets href="#1" and the tuple
  // id="1", and the item's element goes into that tuple.
  if (i->flags & XSL_ASSOCIATION) {
    char counter[16];
    std::snprintf(counter, sizeof counter, "%d", ++out->association);
    XmlNode *link = xmlNewElement(out->context, i->name.c_str(), parent);
    XmlNode *tuple = xmlNewElement(out->context, "tuple", out->dataset);
    if (!link || !tuple) return false;
    xmlSetAttribute((std::string("#") + counter).c_str(), "href", link, out->context);
    xmlSetAttribute(counter, "id", tuple, out->context);
    holder = tuple;
  }
  if (!(i->out = xmlNewElement(out->context, i->name.c_str(), holder))) return false;
  for (XSLayout *c = i->child; c; c = c->next)
    if (!make_item(out, c, i->out)) return false;
  return true;
}

}  // namespace

// Builds the tree and ties the column and host variables to their items. The caller owns the
// result and frees it with xs_free_layout; the item pointers in vars point into it and are valid
// no longer than the tree. On failure the result is null and errors holds at least one message.
XSLayout *xs_build_layout(XmlNode *top_element, bool top, XSHostVar *vars, XsErrors *errors) {
  Builder b{nullptr, errors, top};
  if (!top_element || !b.build(top_element, nullptr, true) || !b.root) {
    xs_free_layout(b.root);
    // The general message is added only when no more exact one has been recorded.
    if (!errors->any()) errors->add("Can't allocate XSLayout");
    return nullptr;
  }
  for (XSHostVar *v = vars; v; v = v->next) {
    v->item = nullptr;
    if (v->kind == XSV_COLUMN) {
      // The offset is where the column name starts, one past the separator: "tab.col" with offset
      // 4 gives "tab". Without an offset the first '.' ends the table name, and a name with no '.'
      // is taken whole.
      std::string table = v->name.substr(0, v->offset > 0 ? size_t(v->offset - 1) : v->name.find('.'));
      v->item = find_item(b.root, table, false);
      // A table the layout does not mention gets an item below the root; its further columns then
      // find that item.
      if (!v->item) v->item = b.insert_first(table, XSL_ELEMENT);
    } else if (v->kind == XSV_HOSTVAR) {
      // An array subscript is no part of an element name: arr(2) writes into arr.
      std::string name = v->name.substr(0, v->name.find('('));
      // Host variables match alias items only, so a plain element of the same name is not used for
      // them.
      v->item = find_item(b.root, name, true);
      if (!v->item) v->item = b.insert_first(name, XSL_ELEMENT | XSL_ALIAS);
    }
  }
  return b.root;
}

void xs_free_layout(XSLayout *root) {
  while (root) {
    // The sibling must be read before the item is deleted. Siblings are handled by the loop and
    // children by recursion; a null root is allowed.
    XSLayout *next = root->next;
    xs_free_layout(root->child);
    delete root;
    root = next;
  }
}

namespace {
void walk(XSLayout *list, int depth, void (*fn)(XSLayout *, int, void *), void *arg) {
  for (XSLayout *i = list; i; i = i->next) {
    // The item comes before its children, with depth 0 at the top. fn must not free it, because
    // its child and next are read afterwards.
    fn(i, depth, arg);
    walk(i->child, depth + 1, fn, arg);
  }
}
}  // namespace

void xs_layout_walk(XSLayout *root, void (*fn)(XSLayout *, int, void *), void *arg) { walk(root, 0, fn, arg); }

// Makes the elements of one row and sets each item's out, so it has to run before the row's values
// are written. With a row_parent the items go straight into it; otherwise each top item gets a
// tuple with an old element below the dataset.
bool xs_new_tuple(XsOutput *out, XSLayout *root) {
  if (out->row_parent) {
    for (XSLayout *top = root; top; top = top->next)
      if (!make_item(out, top, out->row_parent)) {
        if (out->errors) out->errors->add("Memory problems in xsNewTuple");
        return false;
      }
    return true;
  }
  for (XSLayout *top = root; top; top = top->next) {
    XmlNode *tuple = xmlNewElement(out->context, "tuple", out->dataset);
    XmlNode *old = tuple ? xmlNewElement(out->context, "old", tuple) : nullptr;
    if (!old || !make_item(out, top, old)) {
      if (out->errors) out->errors->add("Memory problems in xsNewTuple");
      return false;
    }
  }
  return true;
}

// False means that there is nothing to write: the value is zero, blank, too short for its type or
// of an unknown type. The text is then empty. Only an unknown type sets error, which may be null.
bool xs_value_text(int type, const unsigned char *v, int32_t length, int decimals, std::string *text,
                   std::string *error) {
  text->clear();
  char buf[64];
  switch (type) {
    case 0: return false;
    case 1: case 11:
      if (length < 1 || v[0] == 0) return false;
      *text = std::to_string(v[0]);
      return true;
    case 2: {
      if (length < 2) return false;
      // High byte first, then read as signed: FF FE is 65534 as unsigned and becomes -2.
      int16_t n = int16_t(uint16_t(v[0] << 8 | v[1]));
      if (n == 0) return false;
      *text = std::to_string(n);
      return true;
    }
    case 3: case 9: case 10: case 12: {
      if (length < 4) return false;
      int32_t n = be32(v);
      if (n == 0) return false;
      *text = std::to_string(n);
      return true;
    }
    case 4: case 5: {
      double d;
      if (type == 4) {
        if (length < 4) return false;
        float f;
        // Floating values are copied in the machine's own byte order, unlike the integers, and the
        // copy works at any alignment.
        std::memcpy(&f, v, 4);
        d = f;
      } else {
        if (length < 8) return false;
        std::memcpy(&d, v, 8);
      }
      // Infinities and NaN are dropped like zero. Otherwise 3.14159 with 2 decimals gives "3.14".
      if (d == 0 || !std::isfinite(d)) return false;
      std::snprintf(buf, sizeof buf, "%.*f", decimals, d);
      *text = buf;
      return true;
    }
    case 6: case 14: {
      // Trailing blanks and NULs are padding and are cut; leading blanks stay.
      int32_t n = length;
      while (n > 0 && (v[n - 1] == ' ' || v[n - 1] == 0)) --n;
      if (n == 0) return false;
      text->assign(reinterpret_cast<const char *>(v), size_t(n));
      return true;
    }
    case 7: {
      if (length < 4) return false;
      int y, m, d;
      int32_t day = be32(v);
      if (day == 0 || al_num_to_date(day, &y, &m, &d) != 0) return false;
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
      *text = buf;
      return true;
    }
    case 8: {
      if (length < 4) return false;
      int y, mo, d, h, mi, s;
      int32_t t = be32(v);
      if (t == 0 || al_time_to_fields(t, &y, &mo, &d, &h, &mi, &s) != 0) return false;
      std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, s);
      *text = buf;
      return true;
    }
    case 15: {
      if (length <= 0) return false;
      // The encoder's buffer belongs to this code, so it is freed once its text is copied.
      char *b = xml_base64_encode(length, v);
      if (!b) return false;
      *text = b;
      al_free(b);
      return true;
    }
    default:
      if (error) *error = "illegal";
      return false;
  }
}

// Writes one value of the current row. When new_tuple is set, the first value that gets this far
// makes the row's elements; a null value does so too, because it is tested later.
void xs_put_value(XsOutput *out, XSLayout *root, XSHostVar *var, const void *value, int type, int32_t length,
                  const int32_t *info) {
  if (out->skipping || !var || var->kind == XSV_COMPNR || var->kind == XSV_TABLE) return;
  if (out->new_tuple) {
    // Cleared before the attempt, so a failed row is not started again by its next value.
    out->new_tuple = false;
    if (!xs_new_tuple(out, root)) return;
  }
  // Type 0 passes this test and simply gives no text.
  if (type == 13 || type > 15 || type < 0) {
    if (out->errors) out->errors->add("Illegal type %d in xmlExecuteSql for name '%s'", type, var->name.c_str());
    return;
  }
  if (!var->item || !var->item->out || !value) return;
  int depth = info && info[0] > 1 ? info[0] : 1;
  // Six decimals hold only while info[1] and info[2] are both 0: {1, 5, 0} asks for no decimals,
  // {1, 0, 0} gives 6.
  int decimals = info && (info[1] || info[2]) ? info[2] : 6;
  const auto *bytes = static_cast<const unsigned char *>(value);
  std::string text;
  // A host variable's text goes directly into its alias element, with no column element between
  // and without regard to the array depth.
  if (var->kind == XSV_HOSTVAR) {
    if (xs_value_text(type, bytes, length, decimals, &text, nullptr) &&
        !xmlNewData(out->context, text.c_str(), var->item->out) && out->errors)
      out->errors->add("xmlNewData(%s) failed", var->name.c_str());
    return;
  }
  // An offset beyond the name, or a negative one, which turns huge as size_t, leaves the whole
  // name as the column.
  const char *column = var->name.c_str() + (size_t(var->offset) <= var->name.size() ? var->offset : 0);
  if (depth == 1) {
    if (xs_value_text(type, bytes, length, decimals, &text, nullptr)) put_text(out, var->item->out, column, text);
    return;
  }
  XmlNode *array = xmlNewElement(out->context, column, var->item->out);
  if (!array) {
    if (out->errors) out->errors->add("xmlNewElement(%s) failed", column);
    return;
  }
  // The bytes are shared out evenly: length 12 with depth 3 gives parts of 4 bytes, written as e0,
  // e1 and e2. Empty parts are left out without renumbering, so an empty e1 leaves e0 and e2.
  // Fewer bytes than parts gives an array element with nothing in it.
  int32_t part = length / depth;
  for (int i = 0; i < depth && part > 0; ++i) {
    if (xs_value_text(type, bytes + int64_t(i) * part, part, decimals, &text, nullptr))
      put_text(out, array, ("e" + std::to_string(i)).c_str(), text);
  }
}

int xs_metadata_type(int t) {
  switch (t) {
    case 1: case 11: return XT_UI1;
    case 2: return XT_I2;
    case 3: case 9: case 10: case 12: return XT_I4;
    case 4: return XT_R4;
    case 5: return XT_R8;
    case 6: case 14: return XT_STRING;
    case 7: return XT_DATE;
    case 8: return XT_DATETIME;
    case 15: return XT_BASE64;
    default: return XT_NONE;
  }
}

const char *xs_metadata_type_name(int x) {
  // The number x is the position in this table, so a name inserted in between would shift all
  // those after it.
  static const char *const kNames[] = {"null",       "string", "i1",   "ui1",     "i2",    "ui2",       "i4",
                                       "ui4",        "i8",     "ui8",  "r4",      "r8",    "boolean",   "datetime",
                                       "datetime.tz", "date",  "time", "time.tz", "fixed", "binbase64", "xml.node",
                                       "vms.exec.dll"};
  return x >= 0 && x < int(sizeof kNames / sizeof kNames[0]) ? kNames[x] : "null";
}

// No exact inverse of xs_metadata_type: 9, 10 and 12 become XT_I4 there and come back as 3, and 14
// comes back as 6 by way of XT_STRING.
int xs_db_type_of_dt(int x) {
  switch (x) {
    case XT_I1: case XT_UI1: return 1;
    case XT_I2: case XT_UI2: return 2;
    case XT_I4: case XT_UI4: case XT_I8: case XT_UI8: case XT_BOOLEAN: return 3;
    case XT_R4: return 4;
    case XT_R8: case XT_FIXED: return 5;
    case XT_DATE: return 7;
    case XT_DATETIME: case XT_DATETIME_TZ: case XT_TIME: case XT_TIME_TZ: return 8;
    case XT_BASE64: return 15;
    default: return 6;
  }
}

// Leading blanks are removed before the text is placed; other adjust values return it untouched. "
// ab" with size 6 has room 4: 'l' gives "ab", 'm' puts 2 blanks in front and 'r' 4. An odd room is
// rounded down for 'm'. Nothing is added behind, and a text longer than size is not cut.
std::string xs_align_text(const std::string &text, int adjust, int size) {
  if (adjust != 'l' && adjust != 'm' && adjust != 'r') return text;
  size_t lead = text.find_first_not_of(' ');
  std::string t = lead == std::string::npos ? "" : text.substr(lead);
  int room = size - int(t.size());
  if (adjust == 'l' || room <= 0) return t;
  return std::string(size_t(adjust == 'm' ? room / 2 : room), ' ') + t;
}

void xs_remove_tuples(XmlNode *dataset, XmlContext *context) {
  const char *name = dataset ? xmlGetNameValue(dataset) : nullptr;
  // A null node or an element of another name is left as it is.
  if (!name || std::strcmp(name, "dataset") != 0) return;
  for (XmlNode *c = xmlGetFChild(dataset); c; c = xmlGetRSib(c)) {
    const char *n = is_element(c) ? xmlGetNameValue(c) : nullptr;
    if (n && std::strcmp(n, "tuple") == 0) {
      // The deletion is handed the first tuple, so children before it are not passed on. The
      // return must follow at once, since the loop would otherwise read the sibling of a deleted
      // node.
      xmlDeleteList(context, nullptr, c);
      return;
    }
  }
}
