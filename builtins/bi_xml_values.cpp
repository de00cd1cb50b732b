// Typed XML values: the text of a typed element into a 4GL value (numbers, strings, dates and
// times, Base64 bytes, XML documents by handle), arrays as e0, e1 ... children, and values back
// into texts; the built-in xmlnodetosymbol.
#include "builtins/bi_xml_values.h"

#include <cerrno>
#include <cstdarg>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_date.h"
#include "base/al_mem.h"
#include "builtins/bi_codec.h"
#include "builtins/bi_memory.h"
#include "builtins/bi_xml.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "xml/xml.h"

namespace {

// The data below a node, joined; false when the node cannot be read.
bool node_text(XmlNode *node, std::string *text) {
  // The buffer is one byte longer than the reported length to hold the terminator. The text is
  // then cut at its first NUL, so data with a NUL inside comes back shortened.
  int n = xmlGetDataLength(node);
  if (n < 0) return false;
  text->assign(size_t(n) + 1, '\0');
  if (xmlGetData(n + 1, text->data(), node) != 0) return false;
  text->resize(std::strlen(text->c_str()));
  return true;
}

// The decimal reading of a text: leading blanks, a sign, digits; what follows is ignored.
int32_t read_long(const char *t) {
  errno = 0;
  // strtoll saturates at the 64-bit limits, so a digit run of any length still ends in one of the
  // two clamps below: "99999999999" gives 2147483647. A text without digits gives 0.
  long long v = std::strtoll(t, nullptr, 10);
  if (v > INT32_MAX) return INT32_MAX;
  if (v < INT32_MIN) return INT32_MIN;
  return int32_t(v);
}

double read_double(const char *t) { return std::strtod(t, nullptr); }

// Pieces of a date or time text split at the separators (blanks around a piece dropped): false
// for a text of 128 bytes or more or of 32 pieces or more.
bool split(const char *text, const char *separators, std::vector<std::string> *pieces) {
  size_t n = std::strlen(text);
  if (n >= 128) return false;
  std::string cur;
  // Closes the current piece, trimmed of blanks. A piece of blanks alone becomes an empty one
  // rather than being dropped, because the readers below find year, month and hour by position.
  auto push = [&] {
    size_t a = cur.find_first_not_of(' '), b = cur.find_last_not_of(' ');
    pieces->push_back(a == std::string::npos ? "" : cur.substr(a, b - a + 1));
    cur.clear();
  };
  // i stays below n, so strchr is not asked for the NUL character, which it would report as found
  // at the end of the separators.
  for (size_t i = 0; i < n; ++i) {
    if (std::strchr(separators, text[i]))
      push();
    else
      cur += text[i];
  }
  // The last piece has no separator behind it. An empty text therefore yields one empty piece, and
  // "2024--05" split at '-' yields "2024", "" and "05".
  push();
  return pieces->size() < 32;
}

// A piece after the first: its first two characters as two digits (one character: that digit).
int two_digits(const std::vector<std::string> &p, size_t i) {
  // A missing piece counts as 0, so a date-time text without a time part means midnight. Since two
  // characters at most are read, seconds such as "05.25" or "05Z" give 5.
  if (i >= p.size() || p[i].empty()) return 0;
  const std::string &s = p[i];
  if (s.size() == 1) return s[0] - '0';
  return (s[0] - '0') * 10 + (s[1] - '0');
}

int first_number(const std::vector<std::string> &p) { return p.empty() || p[0].empty() ? 0 : int(read_long(p[0].c_str())); }

// The zone offset in seconds, signed as it is applied (subtracted for '+', else added).
int64_t zone_shift(const char *text, const std::vector<std::string> &p, size_t hours_at) {
  // hours_at is the index of the zone's hour piece, with its minutes right behind. For
  // "10:30:15+02:00" it is 3 and the shift is -7200; with "-02:00" it is +7200. Without a zone the
  // time is taken as it stands.
  if (p.size() <= hours_at) return 0;
  int64_t minutes = int64_t(two_digits(p, hours_at)) * 60 + two_digits(p, hours_at + 1);
  return std::strchr(text, '+') ? -minutes * 60 : minutes * 60;
}

bool is_long(const vm_symbol *t) { return t->flags & SYM_LONG; }
bool is_double(const vm_symbol *t) { return t->flags & SYM_DOUBLE; }

// Raw bytes into a value's storage, cut to its size (the rest of a string zero-filled).
void store_bytes(vm_symbol *t, const unsigned char *data, int32_t n) {
  if (t->flags & SYM_STRING) {
    put_sval(t, n > 0 ? reinterpret_cast<const char *>(data) : "", n);
    return;
  }
  // Numeric storage is cleared first, so fewer bytes than its size leave zeros and not parts of
  // the old value: two bytes into a LONG fill the first two and zero the others.
  int32_t room = is_long(t) ? 4 : 8;
  if (!t->contents) return;
  std::memset(t->contents, 0, size_t(room));
  if (n > 0) std::memcpy(t->contents, data, size_t(n < room ? n : room));
}

}  // namespace

// Codes that are not listed give XT_NONE, for which xml_node_to_value reports success and leaves
// the target untouched.
int xml_type_of_db_type(int db_type) {
  switch (db_type) {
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

int64_t xml_read_time_text(const char *text, int xml_type) {
  std::vector<std::string> p;
  if (xml_type == XT_DATE) {
    if (!split(text, "-", &p)) return 0;
    int32_t d = al_date_to_num(first_number(p), two_digits(p, 1), two_digits(p, 2));
    return d > 0 && d <= AL_MAX_DAY_NUM ? d : 0;  // only the years 1 to 9999 have day numbers
  }
  if (!split(text, "-:T+", &p)) return 0;
  if (xml_type == XT_TIME || xml_type == XT_TIME_TZ) {
    // "10:30:15+02:00" gives 37815 - 7200 = 30615. The result is not brought back into one day:
    // "01:00:00+02:00" gives -3600.
    int64_t s = int64_t(first_number(p)) * 3600 + two_digits(p, 1) * 60 + two_digits(p, 2);
    return s + zone_shift(text, p, 3);
  }
  int32_t day = al_date_to_num(first_number(p), two_digits(p, 1), two_digits(p, 2));
  if (day <= 0) return 0;
  // Whole days since 1970 times 86400 plus the time of day, in 64 bits so that the range test
  // below sees the true value: "1970-01-02T00:00:10" gives 86410.
  int64_t s = (int64_t(day) - al_date_to_num(1970, 1, 1)) * 86400 + int64_t(two_digits(p, 3)) * 3600 +
              two_digits(p, 4) * 60 + two_digits(p, 5);
  s += zone_shift(text, p, 6);
  // Moments before 1970 or beyond the signed 32-bit range give 0, the same as an unreadable text,
  // so callers may narrow the result to a LONG.
  return s < 0 || s > INT32_MAX ? 0 : s;
}

// Types that need their own conversion are finished inside the switch and return there. A case
// that leaves with break goes on to the plain store at the end, which picks a long, double or
// string reading by the target's flags.
int xml_node_to_value(XmlNode *element, int xml_type, vm_symbol *target, bool converted_text, std::string *error) {
  if (xml_type == XT_NONE) return 0;
  if (xml_type > XT_NODE || xml_type < 0) {
    *error = xml_message("Unknown datatype within the XML message: %d", xml_type);
    return -1;
  }
  std::string text;
  if (!node_text(element, &text)) {
    *error = "Failed to retrieve data from XML node";
    return -1;
  }
  const char *t = text.c_str();
  bool text_target = (target->flags & SYM_STRING) != 0;
  switch (xml_type) {
    case XT_R4: case XT_R8: case XT_FIXED:
      if (is_long(target)) {
        // The fraction is dropped towards zero, so "2.9" gives 2 and "-2.9" gives -2. A value
        // outside the LONG range gives INT32_MIN, and so does NaN, because both comparisons fail
        // for it.
        double d = std::trunc(read_double(t));
        put_lval(target, d >= -2147483648.0 && d <= 2147483647.0 ? int32_t(d) : INT32_MIN);
        return 0;
      }
      break;
    case XT_DATETIME: case XT_DATETIME_TZ: case XT_DATE: case XT_TIME: case XT_TIME_TZ: {
      // A date-time goes into a string as its XML text unless the caller asks for converted text.
      // Dates and times of day go into a string as their decimal number in either case.
      bool plain_text = text_target && !converted_text && (xml_type == XT_DATETIME || xml_type == XT_DATETIME_TZ);
      if (plain_text) break;
      int64_t v = xml_read_time_text(t, xml_type);
      if (is_long(target))
        put_lval(target, int32_t(v));
      else if (is_double(target))
        put_dval(target, double(v));
      else
        put_sval(target, std::to_string(v).c_str(), -1);
      return 0;
    }
    case XT_BASE64: {
      unsigned char *data = nullptr;
      int32_t n = 0;
      // Empty text skips the decoder and leaves n at 0, so store_bytes empties the target and the
      // call succeeds.
      if (!text.empty() && !xml_base64_decode(t, &data, &n)) {
        *error = "Failed to retrieve data from XML node";
        return -1;
      }
      store_bytes(target, data, n);
      al_free(data);
      return 0;
    }
    case XT_NODE:
      if (is_double(target)) {
        *error = "Conversion of xml.node to DOUBLE symbol not supported";
        return -1;
      }
      // A LONG receives the handle of a document parsed from the element's text, and 0 stands for
      // an empty text. A string target leaves the switch and receives the text itself.
      if (is_long(target)) {
        if (text.empty()) {
          put_lval(target, 0);
          return 0;
        }
        // The buffer starts as an empty string because it is also formatted into the error when no
        // context was found and the parser did not run.
        char message[XML_MESSAGE_SIZE] = "";
        XmlContext *c = bi_xml_context(cur_proc);
        XmlNode *doc = c ? xmlTssReadBufferMode(message, 0, t, int32_t(text.size()), c) : nullptr;
        if (!doc) {
          *error = xml_message("Failed to convert xml.node to XML type: %s", message);
          return -1;
        }
        // The parsed document is not deleted here: its handle is now the value, and the 4GL
        // program reaches the document through it.
        put_lval(target, xmlNodeHandle(doc));
        return 0;
      }
      break;
    default:
      break;
  }
  if (is_long(target))
    put_lval(target, read_long(t));
  else if (is_double(target))
    put_dval(target, read_double(t));
  else
    put_sval(target, t, int32_t(text.size()));
  return 0;
}

namespace {

// The index in an element's name after its first character; false when there is no name.
bool element_index(XmlNode *e, long *index) {
  // Whatever the first character is, it is skipped: "e12" gives 12. A name with no number after
  // it, such as "e", leaves end at name + 1 and is refused.
  const char *name = xmlGetNameValue(e);
  if (!name || !name[0]) return false;
  char *end = nullptr;
  *index = std::strtol(name + 1, &end, 10);
  return end != name + 1;
}

// Siblings at `level` supply that dimension's subscript, and their children the next one, until
// the last dimension holds the values. Names count from 0 and subscripts from 1: e0 containing e2
// in a 3 by 4 array sets subs to {1, 3}. On a failure the elements stored so far keep their new
// values.
int fill_level(XmlNode *first, int xml_type, vm_symbol *array, const int32_t *sizes, int ndims, int level,
               int32_t *subs, std::string *error) {
  for (XmlNode *e = first; e; e = xmlGetRSib(e)) {
    if (xmlGetType(e) != 2) continue;
    long index = 0;
    if (!element_index(e, &index)) {
      *error = "Failed to retrieve XML name";
      return -1;
    }
    if (level + 1 < ndims) {
      if (index < 0 || index >= sizes[level]) {
        *error = xml_message("Incorrect element index (indexNo %ld, pDim[0] %d", index, int(sizes[level]));
        return -1;
      }
      subs[level] = int32_t(index) + 1;
      if (fill_level(xmlGetFChild(e), xml_type, array, sizes, ndims, level + 1, subs, error) != 0) return -1;
      continue;
    }
    if (index < 0 || index >= sizes[level]) {
      *error = xml_message("Invalid index number (indexNo %ld, noOfElem %d)", index, int(sizes[level]));
      return -1;
    }
    subs[level] = int32_t(index) + 1;
    subs[ndims] = 1;  // a string element from its first position
    // The view stands for the single element chosen by subs, so the conversion used for plain
    // symbols serves array elements too.
    vm_symbol view;
    if (array_element(subs, array, &view) != 0) {
      *error = xml_message("Invalid index number (indexNo %ld, noOfElem %d)", index, int(sizes[level]));
      return -1;
    }
    if (xml_node_to_value(e, xml_type, &view, false, error) != 0) return -1;
  }
  return 0;
}

}  // namespace

int xml_nodes_to_array(XmlNode *first, int xml_type, vm_symbol *array, std::string *error) {
  int32_t sizes[5] = {};
  int n = get_array_dims(sizes, 0, array);
  // The limit of four dimensions protects the five-entry arrays: fill_level also writes
  // subs[ndims], which for four dimensions is the last entry.
  if (!(array->flags & SYM_ARRAY) || n < 1 || n > 4 || !array->contents) {
    *error = "problems with calculating dimensions";
    return -1;
  }
  int32_t subs[5] = {};
  return fill_level(first, xml_type, array, sizes, n, 0, subs, error);
}

bool xml_value_text(const vm_symbol *value, int xml_type, std::string *text, std::string *error) {
  auto *v = const_cast<vm_symbol *>(value);
  // A DOUBLE loses its fraction here, so the date and time cases accept either numeric kind.
  auto number = [&]() -> int64_t { return is_double(v) ? int64_t(get_dval(v)) : get_lval(v); };
  switch (xml_type) {
    case XT_DATETIME: case XT_DATETIME_TZ: {
      int y, mo, d, h, mi, s;
      // A number that has no date form gives an empty text and still counts as success.
      if (al_time_to_fields(int32_t(number()), &y, &mo, &d, &h, &mi, &s) != 0) return *text = "", true;
      *text = xml_message("%04d-%02d-%02dT%02d:%02d:%02d", y, mo, d, h, mi, s);
      return true;
    }
    case XT_DATE: {
      int y, mo, d;
      if (al_num_to_date(int32_t(number()), &y, &mo, &d) != 0) return *text = "", true;
      *text = xml_message("%04d-%02d-%02d", y, mo, d);
      return true;
    }
    case XT_TIME: case XT_TIME_TZ: {
      // 37815 gives "10:30:15". Hours are not folded at 24, so 90000 gives "25:00:00".
      int64_t s = number();
      *text = xml_message("%02d:%02d:%02d", int(s / 3600), int(s / 60 % 60), int(s % 60));
      return true;
    }
    case XT_BASE64: {
      const char *t = "";
      int32_t n = 0;
      if (v->flags & SYM_STRING) {
        if (get_sval(&t, v, &n, 0) != 0) n = 0;
      } else {
        // Numbers are encoded from their bytes in memory, four for a LONG and eight for a DOUBLE,
        // not from their decimal text.
        t = static_cast<const char *>(v->contents);
        n = is_long(v) ? 4 : 8;
      }
      char *b = xml_base64_encode(n, t);
      *text = b ? b : "";
      al_free(b);
      return true;
    }
    default:
      break;
  }
  // XT_NONE passes this test, so a value without an XML type is written by its own storage kind
  // below.
  if (xml_type > XT_NODE || xml_type < 0) {
    *error = "Unknown XML data type!";
    return false;
  }
  if (is_long(v)) {
    *text = std::to_string(get_lval(v));
  } else if (is_double(v)) {
    *text = xml_message("%.15g", get_dval(v));
  } else {
    const char *t = "";
    int32_t n = 0;
    if (get_sval(&t, v, &n, 0) != 0) n = 0;
    // The text ends at the first NUL within the string's length, so the filler behind a shorter
    // value stays out of the document.
    int32_t m = 0;
    while (m < n && t[m]) ++m;
    text->assign(t, size_t(m));
  }
  return true;
}

namespace {

int node_to_symbol(int argc) {
  if (bi_too_few(argc, 3, -1)) return BI_DONE;
  vm_symbol *v = bi_arg(1);
  XmlNode *node = bi_xml_node_arg(2);
  int type = xml_type_of_db_type(get_lval(bi_arg(3)));
  std::string error;
  int r = -1;
  // Without a node r stays -1. For an array the node is the parent of the e0, e1 ... elements,
  // hence the step to its first child. The message in `error` is not passed on, and the 4GL
  // program sees just 0 or -1.
  if (node)
    r = (v->flags & SYM_ARRAY) ? xml_nodes_to_array(xmlGetFChild(node), type, v, &error)
                               : xml_node_to_value(node, type, v, false, &error);
  result_lval(r == 0 ? 0 : -1);
  return BI_DONE;
}

const bi_row kRows[] = {{"xmlnodetosymbol", node_to_symbol}};

}  // namespace

std::string xml_message(const char *f, ...) {
  char b[512];
  va_list a;
  va_start(a, f);
  std::vsnprintf(b, sizeof b, f, a);
  va_end(a);
  return b;
}

void bi_xml_values_install() { bi_install("builtins", kRows); }
