// The directory-service client over libldap. Each operation binds to the configured server with
// the chosen user (a simple bind, or anonymous without a password) and unbinds after it; a search
// keeps its connection and its result until it is abandoned, run again or freed, and its rows are
// the result's entries. Element types come from the attribute syntaxes of the server's schema.
#include "builtins/bi_directory.h"

#include <ldap.h>
#include <ldap_schema.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <strings.h>
#include <variant>
#include <vector>

#include "base/al_log.h"
#include "base/al_res.h"
#include "base/os/os_library.h"

namespace {

// libldap, loaded when the directory services start (dir_initialize): few programs use them, and
// loading it with what it needs (TLS, SASL, Kerberos) would cost every start of the shell several
// milliseconds.
struct Ldap {
  // Each pointer takes its type from the header's own prototype, so a call through lib is checked
  // like a direct one. All are null until the library is loaded.
  decltype(&::ber_free) ber_free = nullptr;
  decltype(&::ldap_add_ext_s) ldap_add_ext_s = nullptr;
  decltype(&::ldap_attributetype_free) ldap_attributetype_free = nullptr;
  decltype(&::ldap_delete_ext_s) ldap_delete_ext_s = nullptr;
  decltype(&::ldap_dnfree) ldap_dnfree = nullptr;
  decltype(&::ldap_err2string) ldap_err2string = nullptr;
  decltype(&::ldap_first_attribute) ldap_first_attribute = nullptr;
  decltype(&::ldap_first_entry) ldap_first_entry = nullptr;
  decltype(&::ldap_get_values_len) ldap_get_values_len = nullptr;
  decltype(&::ldap_initialize) ldap_initialize = nullptr;
  decltype(&::ldap_memfree) ldap_memfree = nullptr;
  decltype(&::ldap_modify_ext_s) ldap_modify_ext_s = nullptr;
  decltype(&::ldap_msgfree) ldap_msgfree = nullptr;
  decltype(&::ldap_next_attribute) ldap_next_attribute = nullptr;
  decltype(&::ldap_next_entry) ldap_next_entry = nullptr;
  decltype(&::ldap_sasl_bind_s) ldap_sasl_bind_s = nullptr;
  decltype(&::ldap_search_ext_s) ldap_search_ext_s = nullptr;
  decltype(&::ldap_set_option) ldap_set_option = nullptr;
  decltype(&::ldap_str2attributetype) ldap_str2attributetype = nullptr;
  decltype(&::ldap_str2dn) ldap_str2dn = nullptr;
  decltype(&::ldap_unbind_ext_s) ldap_unbind_ext_s = nullptr;
  decltype(&::ldap_value_free_len) ldap_value_free_len = nullptr;
};
Ldap lib;
// Every member of Ldap needs its row here: a pointer without one would stay null after loading and
// crash at its first call.
const OsLibraryEntry kLdapEntries[] = {
    os_library_entry("ber_free", &lib.ber_free),
    os_library_entry("ldap_add_ext_s", &lib.ldap_add_ext_s),
    os_library_entry("ldap_attributetype_free", &lib.ldap_attributetype_free),
    os_library_entry("ldap_delete_ext_s", &lib.ldap_delete_ext_s),
    os_library_entry("ldap_dnfree", &lib.ldap_dnfree),
    os_library_entry("ldap_err2string", &lib.ldap_err2string),
    os_library_entry("ldap_first_attribute", &lib.ldap_first_attribute),
    os_library_entry("ldap_first_entry", &lib.ldap_first_entry),
    os_library_entry("ldap_get_values_len", &lib.ldap_get_values_len),
    os_library_entry("ldap_initialize", &lib.ldap_initialize),
    os_library_entry("ldap_memfree", &lib.ldap_memfree),
    os_library_entry("ldap_modify_ext_s", &lib.ldap_modify_ext_s),
    os_library_entry("ldap_msgfree", &lib.ldap_msgfree),
    os_library_entry("ldap_next_attribute", &lib.ldap_next_attribute),
    os_library_entry("ldap_next_entry", &lib.ldap_next_entry),
    os_library_entry("ldap_sasl_bind_s", &lib.ldap_sasl_bind_s),
    os_library_entry("ldap_search_ext_s", &lib.ldap_search_ext_s),
    os_library_entry("ldap_set_option", &lib.ldap_set_option),
    os_library_entry("ldap_str2attributetype", &lib.ldap_str2attributetype),
    os_library_entry("ldap_str2dn", &lib.ldap_str2dn),
    os_library_entry("ldap_unbind_ext_s", &lib.ldap_unbind_ext_s),
    os_library_entry("ldap_value_free_len", &lib.ldap_value_free_len),
};
OsLazyLibrary ldap_library(LDAP_SONAME, kLdapEntries, sizeof kLdapEntries / sizeof kLdapEntries[0]);

// Lists take slots too. An object or a search uses two with its list, so at most 128 of them exist
// at a time.
constexpr int kSlots = 256;
constexpr uint32_t kMask = 0x1D2B04C7;  // handles are neither small nor consecutive
constexpr int kTimeout = 60;            // seconds of one LDAP operation
// The kind is part of a handle, so a list's handle given where an object's is expected is refused
// by record_of.
constexpr int kObject = 1, kSearch = 2, kList = 3;
// The code that tests and strips this prefix uses its length, 7, as a plain number; a change here
// has to reach those places too.
constexpr const char *kPrefix = "LDAP://";

// A type of its own keeps binary data apart from text in Value, where both would otherwise be the
// same alternative.
struct Bytes {
  std::string data;
};
using Value = std::variant<std::string, int32_t, dir_time, Bytes>;

// The type decides which alternative the values hold: 1 to 6 text, 7 and 8 int32_t, 9 dir_time, 10
// to 12 Bytes. Type 0 marks an element whose values could not be read. value_text relies on this
// pairing.
struct Element {
  std::string name;
  int type = 0;
  // dir_update_object sends only the elements marked here; a successful write clears the marks.
  bool modified = false;
  bool cut = false;  // read with more than 32 values: never written back
  std::vector<Value> values;
};

// One struct serves objects, searches and lists. An object or search owns its list through the
// handle in `list`, and the two are made and freed together.
struct Record {
  int kind = 0;
  int32_t owner = 0;
  int32_t handle = 0;
  // Objects and searches: their list; objects: the path last read.
  int32_t list = 0;
  // The full path, set by a successful read and used by dir_update_object as its target, so a
  // context chosen later does not redirect the update.
  std::string path;
  bool has_path = false;
  // Searches: the connection and the entries of the last search, the current row.
  LDAP *ld = nullptr;
  // Owns the entries that rows points to; close_search must drop both together.
  LDAPMessage *result = nullptr;
  std::vector<LDAPMessage *> rows;
  // Stands at -1 before the first row and at the number of rows after the last one.
  int row = -1;
  // Lists.
  std::vector<std::unique_ptr<Element>> elements;
};

// One state for the whole shell: the server, user and password chosen by one process hold for the
// others too.
struct State {
  bool initialised = false;
  std::string server, context, user, password;
  // The server as dir_initialize read it, against which dir_set_server checks a requested name.
  std::string configured_server;
  int last = 0;
  int32_t (*pid)() = nullptr;
  // Keys are lower case, as attribute names compare without regard to case. A type is entered
  // under its names and its OID, since a super type may be given by either.
  std::map<std::string, std::pair<std::string, std::string>> attribute_types;  // name: syntax, sup
  bool schema_read = false;
};

State st;
std::unique_ptr<Record> table[kSlots];

// ---- handles ------------------------------------------------------------------------------

int32_t make_handle(int kind, int slot) { return int32_t((uint32_t(kind) << 16 | uint32_t(slot)) ^ kMask); }

// Undoes make_handle and checks all it can: the kind in the handle, the slot's range, that the
// slot is in use, and the kind of its record. For example an object in slot 0 is 0x00010000 ^
// 0x1D2B04C7 = 0x1D2A04C7. The kinds are too small to reach the sign bit, so no negative handle is
// valid.
Record *record_of(int32_t handle, int kind) {
  if (handle < 0) return nullptr;
  uint32_t u = uint32_t(handle) ^ kMask;
  uint32_t slot = u & 0xFFFF;
  if ((u >> 16) != uint32_t(kind) || slot >= kSlots || !table[slot] || table[slot]->kind != kind) return nullptr;
  return table[slot].get();
}

// Takes the lowest free slot and returns its number. With the table full it returns -1 and leaves
// *handle unset.
int new_record(int kind, int32_t *handle) {
  for (int i = 0; i < kSlots; ++i)
    if (!table[i]) {
      table[i] = std::make_unique<Record>();
      table[i]->kind = kind;
      table[i]->owner = st.pid ? st.pid() : 0;
      table[i]->handle = *handle = make_handle(kind, i);
      return i;
    }
  return -1;
}

// Works from the slot bits alone; callers pass handles they took from a record or have just made.
void drop_slot(int32_t handle) {
  uint32_t slot = (uint32_t(handle) ^ kMask) & 0xFFFF;
  if (slot < kSlots) table[slot].reset();
}

// Can be called again on a closed search, as everything is null or empty afterwards. The rows
// point into the result, so they go with it.
void close_search(Record *r) {
  if (r->result) lib.ldap_msgfree(r->result);
  if (r->ld) lib.ldap_unbind_ext_s(r->ld, nullptr, nullptr);
  r->result = nullptr;
  r->ld = nullptr;
  r->rows.clear();
  r->row = -1;
}

// The search is closed first, because destroying a Record releases nothing held by libldap. The
// record's own slot comes last: dropping it destroys *r.
void free_record(Record *r) {
  if (r->kind == kSearch) close_search(r);
  if (r->list) drop_slot(r->list);
  drop_slot(r->handle);
}

// A record and its list: both made, or neither.
int init_pair(int kind, int32_t *handle, int32_t *list) {
  // The caller's variables are written at the end, once both records exist, so a full table leaves
  // them untouched.
  int32_t h = 0, l = 0;
  if (new_record(kind, &h) < 0) return DIR_NO_MEMORY;
  if (new_record(kList, &l) < 0) {
    drop_slot(h);
    return DIR_NO_MEMORY;
  }
  record_of(h, kind)->list = l;
  *handle = h;
  *list = l;
  return 0;
}

Record *list_of(int32_t handle) { return record_of(handle, kList); }

// The common check for a list handle and an index, with *error set whenever null is returned. The
// pointer holds until the element is removed or the list is cleared.
Element *element_of(int32_t list, int index, int *error) {
  Record *l = list_of(list);
  if (!l) {
    *error = DIR_BAD_HANDLE;
    return nullptr;
  }
  if (index < 0 || index >= int(l->elements.size())) {
    *error = DIR_BAD_INDEX;
    return nullptr;
  }
  return l->elements[size_t(index)].get();
}

// ---- paths --------------------------------------------------------------------------------

bool starts_with_prefix(const std::string &p) { return p.size() >= 7 && strncasecmp(p.c_str(), kPrefix, 7) == 0; }

// The server and the DN of a path.
bool split_path(const std::string &path, std::string *server, std::string *dn) {
  if (!starts_with_prefix(path)) return false;
  std::string rest = path.substr(7);
  size_t slash = rest.find('/');
  // "LDAP://dn" names no server: the slash of a path with a server ends the server's name.
  size_t eq = rest.find('=');
  if (slash == std::string::npos || (eq != std::string::npos && eq < slash)) {
    *server = "";
    *dn = rest;
  } else {
    *server = rest.substr(0, slash);
    *dn = rest.substr(slash + 1);
  }
  return true;
}

// Parses the DN just to see whether it is well formed. An empty one is valid: it names the root of
// the server's tree.
bool valid_dn(const std::string &dn) {
  if (dn.empty()) return true;
  LDAPDN parsed = nullptr;
  if (lib.ldap_str2dn(dn.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3) != LDAP_SUCCESS) return false;
  lib.ldap_dnfree(parsed);
  return true;
}

// The DN of a name or path on the configured server; false for another server or a bad DN.
bool dn_of(const char *name, std::string *dn) {
  std::string path = dir_path_of(name), server;
  return !path.empty() && split_path(path, &server, dn) && valid_dn(*dn);
}

// RFC 4514: the characters of a value that a DN must escape.
std::string escape_value(const std::string &v) {
  std::string out;
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    bool special = std::strchr(",+\"\\<>;=", c) != nullptr || (i == 0 && (c == '#' || c == ' ')) ||
                   (i + 1 == v.size() && c == ' ');
    // strchr also finds the end of its string, so a NUL byte was marked special above. It has to
    // leave as \00 before a backslash is put in front of it.
    if (c == '\0') {
      out += "\\00";
      continue;
    }
    if (special) out += '\\';
    out += c;
  }
  return out;
}

// A relative name is one RDN: one that is not gets its value escaped, so that it stays below
// its container.
std::string relative_rdn(const std::string &relative) {
  LDAPDN parsed = nullptr;
  bool one = false;
  if (lib.ldap_str2dn(relative.c_str(), &parsed, LDAP_DN_FORMAT_LDAPV3) == LDAP_SUCCESS) {
    // Exactly one RDN: a first part and no second. "cn=a,ou=b" parses as two and is therefore
    // escaped to "cn=a\,ou\=b", one entry directly below the container.
    one = parsed && parsed[0] && !parsed[1];
    lib.ldap_dnfree(parsed);
  }
  if (one) return relative;
  size_t eq = relative.find('=');
  // Without an attribute name there is no value to escape, and the text goes on as it is.
  if (eq == std::string::npos) return relative;
  return relative.substr(0, eq + 1) + escape_value(relative.substr(eq + 1));
}

// ---- the connection -----------------------------------------------------------------------

void keep(int rc) { st.last = rc; }

// Returns a bound connection that the caller must unbind, or null with the reason kept in st.last.
// Bound does the unbinding for single operations; a search keeps the connection in its record.
LDAP *bind_server() {
  LDAP *ld = nullptr;
  // With no server the URI is null, and libldap takes the server from its own configuration.
  std::string uri = st.server.empty() ? "" : "ldap://" + st.server;
  int rc = lib.ldap_initialize(&ld, uri.empty() ? nullptr : uri.c_str());
  if (rc != LDAP_SUCCESS || !ld) {
    keep(rc);
    return nullptr;
  }
  // Options are set before the bind, which is the first request sent, so that version and time
  // limits already hold for it.
  int version = LDAP_VERSION3;
  lib.ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
  timeval limit{kTimeout, 0};
  lib.ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &limit);
  lib.ldap_set_option(ld, LDAP_OPT_TIMEOUT, &limit);
  // Keeps libldap from following a referral to a server other than the one addressed.
  lib.ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
  berval cred{st.password.size(), st.password.data()};
  // Without a password the user name is left out too, which makes the bind anonymous. A name with
  // an empty password could be answered with success though nothing was checked.
  rc = lib.ldap_sasl_bind_s(ld, st.password.empty() ? nullptr : st.user.c_str(), LDAP_SASL_SIMPLE, &cred, nullptr, nullptr,
                        nullptr);
  keep(rc);
  if (rc != LDAP_SUCCESS) {
    // The handle exists although the bind failed, and unbinding is also what frees it.
    lib.ldap_unbind_ext_s(ld, nullptr, nullptr);
    return nullptr;
  }
  return ld;
}

// Binds when made and unbinds on every way out of the operation. Callers must test ld before using
// it. It must not be copied, or one connection would be unbound twice.
struct Bound {
  LDAP *ld = bind_server();
  ~Bound() {
    if (ld) lib.ldap_unbind_ext_s(ld, nullptr, nullptr);
  }
};

std::string lower(std::string s) {
  for (char &c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// The attribute types of the server's schema (read once): syntax and super type by name.
void read_schema(LDAP *ld) {
  if (st.schema_read) return;
  // Marked before the searches, so a server that does not show its schema is asked once and not at
  // every read. Attributes without a known type then count as type 3.
  st.schema_read = true;
  const char *root_attrs[] = {"subschemaSubentry", nullptr};
  LDAPMessage *res = nullptr;
  timeval limit{kTimeout, 0};
  // The usual name, used when the root entry does not tell where the schema is.
  std::string subschema = "cn=Subschema";
  if (lib.ldap_search_ext_s(ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", const_cast<char **>(root_attrs), 0, nullptr,
                        nullptr, &limit, 0, &res) == LDAP_SUCCESS) {
    if (LDAPMessage *e = lib.ldap_first_entry(ld, res))
      if (berval **v = lib.ldap_get_values_len(ld, e, "subschemaSubentry")) {
        if (v[0]) subschema.assign(v[0]->bv_val, v[0]->bv_len);
        lib.ldap_value_free_len(v);
      }
  }
  // Freed outside the test, since a failed search can still hand back a result; ldap_msgfree
  // accepts null.
  lib.ldap_msgfree(res);
  res = nullptr;
  // These are operational attributes, which a server returns only when they are asked for by name.
  const char *attrs[] = {"attributeTypes", nullptr};
  if (lib.ldap_search_ext_s(ld, subschema.c_str(), LDAP_SCOPE_BASE, "(objectClass=subschema)", const_cast<char **>(attrs), 0,
                        nullptr, nullptr, &limit, 0, &res) == LDAP_SUCCESS) {
    if (LDAPMessage *e = lib.ldap_first_entry(ld, res))
      if (berval **v = lib.ldap_get_values_len(ld, e, "attributeTypes")) {
        for (int i = 0; v[i]; ++i) {
          std::string text(v[i]->bv_val, v[i]->bv_len);
          int code = 0;
          const char *err = nullptr;
          // Parsed with leniency towards unusual definitions. One that still cannot be read is
          // skipped and does not stop the others.
          LDAPAttributeType *at = lib.ldap_str2attributetype(text.c_str(), &code, &err, LDAP_SCHEMA_ALLOW_ALL);
          if (!at) continue;
          std::string syntax = at->at_syntax_oid ? at->at_syntax_oid : "";
          std::string sup = at->at_sup_oid ? lower(at->at_sup_oid) : "";
          // The suffix carries case sensitivity along with the syntax; type_of takes it off again
          // and uses it to choose between types 2 and 3.
          if (at->at_equality_oid && std::strstr(at->at_equality_oid, "caseExact")) syntax += "/exact";
          for (int k = 0; at->at_names && at->at_names[k]; ++k) st.attribute_types[lower(at->at_names[k])] = {syntax, sup};
          if (at->at_oid) st.attribute_types[lower(at->at_oid)] = {syntax, sup};
          lib.ldap_attributetype_free(at);
        }
        lib.ldap_value_free_len(v);
      }
  }
  lib.ldap_msgfree(res);
}

// The element type of an attribute by its syntax (following its super types).
int type_of(const std::string &attribute) {
  std::string name = lower(attribute), syntax;
  // An attribute without a syntax of its own inherits it, so the walk goes up to the super type
  // until a syntax is found. The limit of 10 steps ends a definition that refers back to itself.
  for (int depth = 0; depth < 10 && syntax.empty(); ++depth) {
    auto it = st.attribute_types.find(name);
    if (it == st.attribute_types.end()) break;
    syntax = it->second.first;
    name = it->second.second;
  }
  bool exact = syntax.find("/exact") != std::string::npos;
  // First the case mark, then a length limit is cut off: "...121.1.15{32768}/exact" ends as
  // "...121.1.15", whose last number 15 takes the default case and gives type 2.
  syntax = syntax.substr(0, syntax.find('/'));
  syntax = syntax.substr(0, syntax.find('{'));
  const std::string base = "1.3.6.1.4.1.1466.115.121.1.";
  // A syntax outside this branch, or none at all, is treated as text of type 3.
  if (syntax.compare(0, base.size(), base) != 0) return 3;
  int n = std::atoi(syntax.c_str() + base.size());
  switch (n) {
    case 12: return 1;
    case 44: return 4;
    case 36: return 5;
    case 38: return 6;
    case 7: return 7;
    case 27: return 8;
    case 24:
    case 53: return 9;
    case 40:
    case 5:
    case 8:
    case 9:
    case 10:
    case 28: return 10;
    default: return exact ? 2 : 3;
  }
}

// ---- values -------------------------------------------------------------------------------

bool is_text(int type) { return type >= 1 && type <= 6; }
bool is_int(int type) { return type == 7 || type == 8; }
// Reading an attribute gives 10 at most; 11 and 12 come from a program's dir.add.element.
bool is_bytes(int type) { return type >= 10 && type <= 12; }

// One element of an attribute's values, as read.
std::unique_ptr<Element> element_from(const char *name, berval **values) {
  auto e = std::make_unique<Element>();
  e->name.assign(name, strnlen(name, DIR_NAME_MAX));
  e->type = type_of(name);
  for (int i = 0; values && values[i]; ++i) {
    // The values read so far stay usable, but the mark makes build_mods refuse the element, as
    // writing it back would delete the rest on the server.
    if (i >= DIR_MAX_VALUES) {
      e->cut = true;
      break;
    }
    std::string text(values[i]->bv_val, values[i]->bv_len);
    if (is_text(e->type)) {
      // Copied through c_str, so a text value ends at its first NUL byte.
      e->values.emplace_back(std::string(text.c_str()));
    } else if (e->type == 7) {
      e->values.emplace_back(int32_t(text == "TRUE" ? 1 : 0));
    } else if (e->type == 8) {
      char *end = nullptr;
      // strtoll reports an overflow only through errno and does not reset it, so an old error
      // would spoil a good number.
      errno = 0;
      long long v = std::strtoll(text.c_str(), &end, 10);
      // The whole text must be a number within 32 bits. Otherwise the element drops the values
      // already read as well and gets type 0, which build_mods skips, so the server's values stay
      // as they are.
      if (errno || end == text.c_str() || *end || v < INT32_MIN || v > INT32_MAX) {
        // A number the element cannot carry: read as a kind without values.
        e->type = 0;
        e->values.clear();
        break;
      }
      e->values.emplace_back(int32_t(v));
    } else if (e->type == 9) {
      dir_time t{};
      // Handled like an unreadable number: type 0 and no values.
      if (!dir_parse_time(text.data(), text.size(), &t)) {
        e->type = 0;
        e->values.clear();
        break;
      }
      e->values.emplace_back(t);
    } else {
      e->values.emplace_back(Bytes{text});
    }
  }
  return e;
}

// Fills the list from an entry's attributes.
void read_entry(LDAP *ld, LDAPMessage *entry, Record *list) {
  // The old elements go first, so the list shows one entry and not a mixture of two.
  list->elements.clear();
  BerElement *ber = nullptr;
  for (char *a = lib.ldap_first_attribute(ld, entry, &ber); a; a = lib.ldap_next_attribute(ld, entry, ber)) {
    berval **v = lib.ldap_get_values_len(ld, entry, a);
    // Attributes beyond the limit are left out, but the loop still runs through them to free their
    // names and values.
    if (list->elements.size() < DIR_MAX_ELEMENTS) list->elements.push_back(element_from(a, v));
    if (v) lib.ldap_value_free_len(v);
    lib.ldap_memfree(a);
  }
  // The 0 keeps the buffer, which belongs to the message and is freed with it.
  if (ber) lib.ber_free(ber, 0);
}

std::string time_text(const dir_time &t) {
  // Large enough for any content: six 16-bit numbers of up to five digits, the Z and the end make
  // 32.
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04u%02u%02u%02u%02u%02uZ", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return buf;
}

// The server's text form of a value, the reverse of element_from. std::get throws if the value
// does not match the type, which element_from and set_value prevent.
std::string value_text(int type, const Value &v) {
  if (is_int(type)) {
    int32_t n = std::get<int32_t>(v);
    return type == 7 ? (n ? "TRUE" : "FALSE") : std::to_string(n);
  }
  if (type == 9) return time_text(std::get<dir_time>(v));
  return std::holds_alternative<std::string>(v) ? std::get<std::string>(v) : std::get<Bytes>(v).data;
}

// The modifications of the list's elements (every one of a type other than 0, or the modified
// ones): the arrays they point to live in `keep`.
struct Mods {
  // A chain of plain pointers for libldap: list to mods, mods to pointers, pointers to values,
  // values to texts. No level may move once the one above points to it, and the whole must outlive
  // the call it is made for.
  std::vector<LDAPMod> mods;
  std::vector<std::vector<berval>> values;
  std::vector<std::vector<berval *>> pointers;
  std::vector<std::string> texts;
  std::vector<LDAPMod *> list;
};

int build_mods(Record *l, bool modified_only, int op, Mods *m) {
  // Two passes with the same condition: the first counts and refuses, the second fills. If the
  // conditions differed, k would run past the arrays or leave empty modifications.
  size_t n = 0;
  for (auto &e : l->elements)
    if (e->type != 0 && (!modified_only || e->modified) && (op != LDAP_MOD_ADD || !e->values.empty())) {
      if (e->cut) return DIR_BAD_INDEX;  // its values beyond the 32 read would be lost
      ++n;
    }
  m->mods.resize(n);
  m->values.resize(n);
  m->pointers.resize(n);
  // The values point into these strings, and growing the vector would move them. An element that
  // gets this far has at most DIR_MAX_VALUES values, so the space suffices.
  m->texts.reserve(n * DIR_MAX_VALUES);
  size_t k = 0;
  for (auto &e : l->elements) {
    if (e->type == 0 || (modified_only && !e->modified) || (op == LDAP_MOD_ADD && e->values.empty())) continue;
    for (const Value &v : e->values) {
      m->texts.push_back(value_text(e->type, v));
      m->values[k].push_back(berval{m->texts.back().size(), m->texts.back().data()});
    }
    // Taken only after the element's values are all in place, since push_back above may move them.
    for (berval &b : m->values[k]) m->pointers[k].push_back(&b);
    // An element without values leaves just this null. As a replacement it removes the attribute
    // from the server's object; for a new object such elements were skipped above.
    m->pointers[k].push_back(nullptr);
    // The name is not copied: the list must stay unchanged until the libldap call is done.
    m->mods[k] = LDAPMod{op | LDAP_MOD_BVALUES, e->name.data(), {}};
    m->mods[k].mod_bvalues = m->pointers[k].data();
    ++k;
  }
  for (LDAPMod &mod : m->mods) m->list.push_back(&mod);
  m->list.push_back(nullptr);
  return 0;
}

void clear_modified(Record *l) {
  for (auto &e : l->elements) e->modified = false;
}

// A set of value `value` of the element: append at the count, replace below it.
template <class T>
int set_value(int32_t list, int index, int value, bool fits(int), T v) {
  int error = 0;
  Element *e = element_of(list, index, &error);
  if (!e) return error;
  if (!fits(e->type)) return DIR_WRONG_KIND;
  // With two values, 0 and 1 replace, 2 appends and 3 is refused, so values have no gaps. An
  // element that is full can still have its values replaced.
  if (value < 0 || value > int(e->values.size()) || value >= DIR_MAX_VALUES) return DIR_BAD_INDEX;
  if (value == int(e->values.size())) e->values.emplace_back(std::move(v));
  else e->values[size_t(value)] = std::move(v);
  // Set only after the value was accepted; a refused one does not cause a write.
  e->modified = true;
  return 0;
}

template <class T>
const T *get_value(int32_t list, int index, int value, bool fits(int), int *error) {
  // Unlike in set_value, the count itself is out of range here. The pointer leads into the
  // element, so callers copy the value before anything changes it.
  Element *e = element_of(list, index, error);
  if (!e) return nullptr;
  if (!fits(e->type)) {
    *error = DIR_WRONG_KIND;
    return nullptr;
  }
  if (value < 0 || value >= int(e->values.size())) {
    *error = DIR_BAD_INDEX;
    return nullptr;
  }
  return std::get_if<T>(&e->values[size_t(value)]);
}

bool is_time(int type) { return type == 9; }

std::string root_dse_context(LDAP *ld) {
  const char *attrs[] = {"defaultNamingContext", "namingContexts", nullptr};
  LDAPMessage *res = nullptr;
  timeval limit{kTimeout, 0};
  std::string context;
  int rc = lib.ldap_search_ext_s(ld, "", LDAP_SCOPE_BASE, "(objectClass=*)", const_cast<char **>(attrs), 0, nullptr, nullptr,
                             &limit, 0, &res);
  keep(rc);
  if (rc == LDAP_SUCCESS)
    if (LDAPMessage *e = lib.ldap_first_entry(ld, res))
      for (const char *a : {"defaultNamingContext", "namingContexts"}) {
        berval **v = lib.ldap_get_values_len(ld, e, a);
        // The attributes are tried in order of preference, so a default context wins over the
        // first of the plain list. Values of the second are still fetched and freed when the first
        // has filled the context.
        if (v && v[0] && context.empty()) context.assign(v[0]->bv_val, v[0]->bv_len);
        if (v) lib.ldap_value_free_len(v);
      }
  lib.ldap_msgfree(res);
  if (rc != LDAP_SUCCESS) std::printf("RootDSE failure: %x\n", unsigned(rc));
  return context;
}

}  // namespace

// ---- set-up -------------------------------------------------------------------------------

int dir_initialize() {
  std::string why;
  if (!ldap_library.load(&why)) {
    Log_mesg("dir_fun", __LINE__, "dir_initialize", LOG_WARNING, "The directory client cannot start: %s", why.c_str());
    return DIR_NOT_INITIALISED;
  }
  // Earlier handles all become invalid here, whoever owned them.
  for (auto &r : table) r.reset();
  char text[256] = "";
  if (al_get_resource("ads_server", text, sizeof text) != 1) text[0] = 0;
  st.configured_server = st.server = std::string(text).substr(0, 254);
  if (al_get_resource("ads_naming_context", text, sizeof text) != 1) text[0] = 0;
  st.context = std::string(text).substr(0, 254);
  // The schema is forgotten, to be read again at the next read of an object or start of a search.
  st.schema_read = false;
  st.attribute_types.clear();
  // With no context configured the server is asked for one. If that fails the client still counts
  // as started with an empty context; dir_is_available then shows whether the server can be used.
  if (st.context.empty()) {
    Bound b;
    if (b.ld) st.context = root_dse_context(b.ld);
  }
  st.initialised = true;
  return 0;
}

void dir_terminate() {
  // Searches are closed before the records go, since destroying a record does not unbind its
  // connection.
  for (auto &r : table)
    if (r && r->kind == kSearch) close_search(r.get());
  for (auto &r : table) r.reset();
  st.initialised = false;
}

void dir_process_end(int32_t pid) {
  // Lists are passed over because free_record drops them with their object or search. It may empty
  // slots still ahead in this loop, which the test for null allows for.
  for (auto &r : table)
    if (r && r->kind != kList && r->owner == pid) free_record(r.get());
}

bool dir_set_server(const char *server, const char *context, const char *user, const char *password) {
  std::string s = server ? server : "";
  // Only the configured server is accepted, compared without regard to case, so the password goes
  // nowhere else. An empty name means the same server.
  if (!s.empty() && strcasecmp(s.c_str(), st.configured_server.c_str()) != 0) return false;
  // An empty context keeps the present one, while user and password are replaced in any case: an
  // empty password makes later binds anonymous.
  if (context && *context) st.context = std::string(context).substr(0, 254);
  st.user = std::string(user ? user : "").substr(0, 255);
  st.password = std::string(password ? password : "").substr(0, 255);
  return true;
}

void dir_set_pid_hook(int32_t (*current_pid)()) { st.pid = current_pid; }

std::string dir_path_of(const char *name) {
  std::string n = name ? name : "";
  // A slash marks a complete path; anything else is taken as relative to the context. An empty
  // result means the path is malformed or names another server.
  if (n.find('/') != std::string::npos) {
    // A path of its own: only on the configured server, which the chosen user's password is for.
    std::string server, dn;
    if (!split_path(n, &server, &dn) || strcasecmp(server.c_str(), st.server.c_str()) != 0) return "";
    return n;
  }
  std::string path = kPrefix;
  if (!st.server.empty()) path += st.server + "/";
  if (!n.empty()) path += n + (st.context.empty() ? "" : ",");
  return path + st.context;
}

bool dir_split_path(const std::string &path, std::string *parent, std::string *relative) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return false;
  size_t comma = std::string::npos;
  for (size_t i = slash + 1; i < path.size(); ++i) {
    if (path[i] == '\\') {
      ++i;
      continue;
    }
    if (path[i] == ',') {
      comma = i;
      break;
    }
  }
  // A DN of a single part has no parent to return.
  if (comma == std::string::npos) return false;
  *parent = path.substr(0, slash + 1) + path.substr(comma + 1);
  *relative = path.substr(slash + 1, comma - slash - 1);
  return true;
}

// ---- objects ------------------------------------------------------------------------------

int dir_init_object(int32_t *object, int32_t *list) { return init_pair(kObject, object, list); }

int dir_free_object(int32_t object) {
  Record *r = record_of(object, kObject);
  if (!r) return DIR_BAD_HANDLE;
  free_record(r);
  return 0;
}

int dir_clear_object(int32_t object) {
  Record *r = record_of(object, kObject);
  if (!r) return DIR_BAD_HANDLE;
  if (Record *l = list_of(r->list)) l->elements.clear();
  r->path.clear();
  // Without a path dir_update_object refuses with DIR_NOT_BOUND until an object is read again.
  r->has_path = false;
  return 0;
}

// Reads one object into the list. List and path are replaced only after the entry has arrived, so
// a failure leaves what was there before.
int dir_get_object(int32_t object, const char *name) {
  Record *r = record_of(object, kObject);
  if (!r) return DIR_BAD_HANDLE;
  Record *l = list_of(r->list);
  if (!l) return DIR_NO_LIST;
  std::string dn;
  if (!st.initialised) return DIR_NOT_INITIALISED;
  if (!dn_of(name, &dn)) return DIR_NOT_BOUND;
  Bound b;
  if (!b.ld) return DIR_NOT_BOUND;
  // Must come before read_entry, whose elements get their types from the schema.
  read_schema(b.ld);
  LDAPMessage *res = nullptr;
  timeval limit{kTimeout, 0};
  int rc = lib.ldap_search_ext_s(b.ld, dn.c_str(), LDAP_SCOPE_BASE, "(objectClass=*)", nullptr, 0, nullptr, nullptr, &limit, 1,
                             &res);
  keep(rc);
  LDAPMessage *entry = rc == LDAP_SUCCESS ? lib.ldap_first_entry(b.ld, res) : nullptr;
  if (!entry) {
    // A search can succeed and find nothing; the error text should then speak of a missing object
    // and not of success.
    if (rc == LDAP_SUCCESS) keep(LDAP_NO_SUCH_OBJECT);
    lib.ldap_msgfree(res);
    return DIR_FAILED;
  }
  read_entry(b.ld, entry, l);
  lib.ldap_msgfree(res);
  r->path = dir_path_of(name);
  r->has_path = true;
  clear_modified(l);
  return 0;
}

int dir_create_object(int32_t object, const char *container, const char *relative) {
  Record *r = record_of(object, kObject);
  if (!r) return DIR_BAD_HANDLE;
  Record *l = list_of(r->list);
  if (!l) return DIR_NO_LIST;
  if (!st.initialised) return DIR_NOT_INITIALISED;
  std::string parent;
  if (!dn_of(container, &parent)) return DIR_NOT_BOUND;
  // An object needs at least one attribute, so an empty list is refused before the server is
  // contacted.
  if (l->elements.empty()) return DIR_NO_MEMORY;
  Mods m;
  // All elements with values count here, modified or not, so the list of an object just read can
  // serve as the pattern for a new one.
  if (int e = build_mods(l, false, LDAP_MOD_ADD, &m)) return e;
  Bound b;
  if (!b.ld) return DIR_NOT_BOUND;
  std::string dn = relative_rdn(relative ? relative : "") + (parent.empty() ? "" : "," + parent);
  int rc = lib.ldap_add_ext_s(b.ld, dn.c_str(), m.list.data(), nullptr, nullptr);
  keep(rc);
  if (rc != LDAP_SUCCESS) return DIR_FAILED;
  // The object is not tied to what it created: to update the new entry, a program reads it first.
  r->path.clear();
  r->has_path = false;
  clear_modified(l);
  return 0;
}

int dir_update_object(int32_t object) {
  Record *r = record_of(object, kObject);
  if (!r) return DIR_BAD_HANDLE;
  Record *l = list_of(r->list);
  if (!l) return DIR_NO_LIST;
  if (!r->has_path) return DIR_NOT_BOUND;
  std::string server, dn;
  if (!split_path(r->path, &server, &dn)) return DIR_NOT_BOUND;
  if (l->elements.empty()) return DIR_NO_MEMORY;
  Mods m;
  if (int e = build_mods(l, true, LDAP_MOD_REPLACE, &m)) return e;
  // Nothing was modified, so there is nothing to send and no connection is made.
  if (m.mods.empty()) return 0;
  Bound b;
  if (!b.ld) return DIR_NOT_BOUND;
  int rc = lib.ldap_modify_ext_s(b.ld, dn.c_str(), m.list.data(), nullptr, nullptr);
  keep(rc);
  if (rc != LDAP_SUCCESS) return DIR_FAILED;
  // Cleared only after the server took the changes, so a failed update can be tried again.
  clear_modified(l);
  return 0;
}

int dir_remove_object(const char *name) {
  if (!st.initialised) return DIR_NOT_INITIALISED;
  std::string path = dir_path_of(name), parent, relative, server, parent_dn;
  // The path is taken apart and joined again, which refuses a name without a parent. The joined DN
  // is then checked as a whole.
  if (path.empty() || !dir_split_path(path, &parent, &relative) || !split_path(parent, &server, &parent_dn))
    return DIR_NOT_BOUND;
  std::string dn = relative + "," + parent_dn;
  if (!valid_dn(dn)) return DIR_NOT_BOUND;
  Bound b;
  if (!b.ld) return DIR_NOT_BOUND;
  int rc = lib.ldap_delete_ext_s(b.ld, dn.c_str(), nullptr, nullptr);
  keep(rc);
  return rc == LDAP_SUCCESS ? 0 : DIR_FAILED;
}

// Tests by doing: it reads the context object through a temporary record, which needs a
// connection, a bind and the right to read. It also answers 0 when the table has no two free
// slots.
int dir_is_available() {
  if (!st.initialised) return 0;
  int32_t object = 0, list = 0;
  if (dir_init_object(&object, &list) != 0) return 0;
  int r = dir_get_object(object, "");
  dir_free_object(object);
  return r == 0 ? 1 : 0;
}

// ---- searches -----------------------------------------------------------------------------

int dir_init_search(int32_t *search, int32_t *list) { return init_pair(kSearch, search, list); }

int dir_free_search(int32_t search) {
  Record *r = record_of(search, kSearch);
  if (!r) return DIR_BAD_HANDLE;
  free_record(r);
  return 0;
}

int dir_execute_search(int32_t search, const char *base, const char *filter, const char *attributes, int32_t flags) {
  Record *r = record_of(search, kSearch);
  if (!r) return DIR_BAD_HANDLE;
  if (!st.initialised) return DIR_NOT_INITIALISED;
  // The previous search ends first, so even a new one that fails leaves no old rows to be read.
  close_search(r);
  std::string dn;
  if (!dn_of(base, &dn)) return DIR_NOT_BOUND;
  // Kept in the record and not in a Bound, because dir_get_row needs the connection to read
  // attributes later.
  r->ld = bind_server();
  if (!r->ld) return DIR_NOT_BOUND;
  read_schema(r->ld);
  int scope = LDAP_SCOPE_SUBTREE;
  // Bits 16 and 17 hold the scope: 0x20000 >> 16 is 2, one level below the base. The values 0 and
  // 3 mean the whole subtree.
  switch ((flags >> 16) & 3) {
    case 1: scope = LDAP_SCOPE_BASE; break;
    case 2: scope = LDAP_SCOPE_ONELEVEL; break;
    default: break;
  }
  if (flags & 0x2) {
    int never = LDAP_DEREF_NEVER;
    lib.ldap_set_option(r->ld, LDAP_OPT_DEREF, &never);
  }
  // Every part of the list is a name, an empty one too.
  std::vector<std::string> names;
  std::string list = attributes ? attributes : "";
  // "a,,b" gives three names and an empty list gives a single empty one, so the attribute array is
  // not left empty.
  for (size_t start = 0;;) {
    size_t comma = list.find(',', start);
    names.push_back(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  std::vector<char *> attrs;
  // The pointers are taken once names is complete, as a growing vector would move its strings.
  for (std::string &n : names) attrs.push_back(n.data());
  attrs.push_back(nullptr);
  // An empty filter goes as null, for which libldap uses its default that matches every entry.
  std::string f = std::string(filter ? filter : "").substr(0, 4095);
  timeval limit{kTimeout, 0};
  int rc = lib.ldap_search_ext_s(r->ld, dn.c_str(), scope, f.empty() ? nullptr : f.c_str(), attrs.data(), 0, nullptr, nullptr,
                             &limit, 0, &r->result);
  keep(rc);
  // A search cut short by a limit counts as failed too: its partial rows are dropped and the code
  // stays for dir.get.last.error.
  if (rc != LDAP_SUCCESS) {
    close_search(r);
    return DIR_FAILED;
  }
  for (LDAPMessage *e = lib.ldap_first_entry(r->ld, r->result); e; e = lib.ldap_next_entry(r->ld, e)) r->rows.push_back(e);
  return 0;
}

int dir_abandon_search(int32_t search) {
  Record *r = record_of(search, kSearch);
  if (!r) return DIR_BAD_HANDLE;
  // There is nothing to abandon before a search has run or after it was closed. Record and list
  // remain, so the search can be run again.
  if (!r->ld) return DIR_NO_LIST;
  close_search(r);
  return 0;
}

int dir_get_row(int32_t search, int which) {
  Record *r = record_of(search, kSearch);
  if (!r) return DIR_BAD_HANDLE;
  Record *l = list_of(r->list);
  if (!l || !r->ld) return DIR_NO_LIST;
  // Emptied before the row is known, so that past either end the list does not still show the last
  // row.
  l->elements.clear();
  int next = which == 1 ? 0 : which == 2 ? r->row + 1 : which == 3 ? r->row - 1 : -2;
  if (next == -2) return DIR_BAD_INDEX;
  if (next < 0 || next >= int(r->rows.size())) {
    // Stops one step outside the rows, so going back works: with 3 rows, next from row 2 stands at
    // 3 and reports no more rows, and previous then returns to row 2.
    r->row = next < 0 ? -1 : int(r->rows.size());
    return DIR_NO_MORE_ROWS;
  }
  r->row = next;
  read_entry(r->ld, r->rows[size_t(next)], l);
  return 0;
}

// ---- elements and values ------------------------------------------------------------------

int dir_get_element_count(int32_t list) {
  Record *l = list_of(list);
  return l ? int(l->elements.size()) : DIR_BAD_HANDLE;
}

int dir_get_element_name(int32_t list, int index, std::string *name) {
  int error = 0;
  Element *e = element_of(list, index, &error);
  if (!e) return error;
  *name = e->name;
  return int(name->size());
}

int dir_get_element_type(int32_t list, int index) {
  int error = 0;
  Element *e = element_of(list, index, &error);
  return e ? e->type : error;
}

int dir_get_value_count(int32_t list, int index) {
  int error = 0;
  Element *e = element_of(list, index, &error);
  return e ? int(e->values.size()) : error;
}

int dir_add_element(int32_t list, const char *name, int type) {
  Record *l = list_of(list);
  if (!l) return DIR_BAD_HANDLE;
  // A name that is too long is refused and not cut, as a cut one would address another attribute.
  if (!name || std::strlen(name) > size_t(DIR_NAME_MAX)) return DIR_BAD_HANDLE;
  if (l->elements.size() >= DIR_MAX_ELEMENTS) return DIR_LIST_FULL;
  auto e = std::make_unique<Element>();
  e->name = name;
  e->type = type;
  // Marked from the start, so an element that gets no value is still sent by an update, as an
  // empty replacement that removes the attribute.
  e->modified = true;
  l->elements.push_back(std::move(e));
  return int(l->elements.size()) - 1;
}

int dir_remove_element(int32_t list, int index) {
  int error = 0;
  if (!element_of(list, index, &error)) return error;
  auto &v = list_of(list)->elements;
  // Takes the element out of the list alone; the server's attribute stays. Later elements move
  // down by one, so indexes kept by a program change.
  v.erase(v.begin() + index);
  return 0;
}

int dir_find_element(int32_t list, const char *name) {
  Record *l = list_of(list);
  if (!l) return DIR_BAD_HANDLE;
  for (size_t i = 0; i < l->elements.size(); ++i)
    if (l->elements[i]->name == (name ? name : "")) return int(i);
  return DIR_NOT_FOUND;
}

int dir_get_value_int(int32_t list, int index, int value, int32_t *out) {
  int error = 0;
  const int32_t *v = get_value<int32_t>(list, index, value, is_int, &error);
  if (!v) return error;
  *out = *v;
  return 0;
}
int dir_set_value_int(int32_t list, int index, int value, int32_t v) {
  return set_value(list, index, value, is_int, Value(v));
}

int dir_get_value_str(int32_t list, int index, int value, std::string *out) {
  int error = 0;
  const std::string *v = get_value<std::string>(list, index, value, is_text, &error);
  if (!v) return error;
  *out = v->substr(0, 4095);
  return int(out->size());
}
int dir_set_value_str(int32_t list, int index, int value, const char *text) {
  return set_value(list, index, value, is_text, Value(std::string(text ? text : "")));
}

int dir_get_value_time(int32_t list, int index, int value, dir_time *out) {
  int error = 0;
  const dir_time *v = get_value<dir_time>(list, index, value, is_time, &error);
  if (!v) return error;
  *out = *v;
  return 0;
}
int dir_set_value_time(int32_t list, int index, int value, const dir_time &t) {
  return set_value(list, index, value, is_time, Value(t));
}

// Checks kind, index and size before it writes, so on an error neither the buffer nor *length is
// touched.
int dir_get_value_bytes(int32_t list, int index, int value, void *buffer, size_t size, size_t *length) {
  int error = 0;
  Element *e = element_of(list, index, &error);
  if (!e) return error;
  if (!is_bytes(e->type)) return DIR_WRONG_KIND;
  if (value < 0 || value >= int(e->values.size())) return DIR_BAD_INDEX;
  const Bytes *b = std::get_if<Bytes>(&e->values[size_t(value)]);
  if (!b) return DIR_WRONG_KIND;
  if (b->data.size() > size) return DIR_BUFFER_SMALL;
  std::memcpy(buffer, b->data.data(), b->data.size());
  *length = b->data.size();
  return 0;
}
int dir_set_value_bytes(int32_t list, int index, int value, const void *bytes, size_t length) {
  // The length is given and not measured, so NUL bytes within the data are kept.
  return set_value(list, index, value, is_bytes, Value(Bytes{std::string(static_cast<const char *>(bytes), length)}));
}

int dir_get_named_value(int32_t list, int index, const char *name, std::string *out) {
  int error = 0;
  Element *e = element_of(list, index, &error);
  if (!e) return error;
  if (!is_text(e->type)) return DIR_WRONG_KIND;
  // The '=' is part of the key, so "col" does not find "Color=red" while "color" does and returns
  // "red"; case does not matter.
  std::string key = std::string(name ? name : "") + "=";
  for (const Value &v : e->values) {
    const std::string &t = std::get<std::string>(v);
    if (t.size() >= key.size() && strncasecmp(t.c_str(), key.c_str(), key.size()) == 0) {
      *out = t.substr(key.size(), 4095);
      return int(out->size());
    }
  }
  return DIR_NOT_FOUND;
}

int dir_set_named_value(int32_t list, int index, const char *name, const char *value) {
  int error = 0;
  Element *e = element_of(list, index, &error);
  if (!e) return error;
  if (!is_text(e->type)) return DIR_WRONG_KIND;
  std::string key = std::string(name ? name : "") + "=";
  std::string text = key + (value ? value : "");
  for (size_t i = 0; i < e->values.size(); ++i) {
    const std::string &t = std::get<std::string>(e->values[i]);
    // The first match is replaced whole, so its name takes the caller's spelling.
    if (t.size() >= key.size() && strncasecmp(t.c_str(), key.c_str(), key.size()) == 0)
      return set_value(list, index, int(i), is_text, Value(text));
  }
  // No value carries the name yet: this appends one, or gives DIR_BAD_INDEX when the element is
  // full.
  return set_value(list, index, int(e->values.size()), is_text, Value(text));
}

int dir_last_error_text(std::string *text) {
  // The pointer is null until the library is loaded, and an error may be asked for before that.
  const char *t = lib.ldap_err2string ? lib.ldap_err2string(st.last) : nullptr;
  *text = t && *t ? t : "No error description available.";
  // Cuts at a carriage return. Without one, find gives npos, and min turns it into the length,
  // where erase removes nothing.
  text->erase(std::min(text->find('\r'), text->size()));
  return st.last;
}

bool dir_parse_time(const char *text, size_t length, dir_time *out) {
  std::string t(text, length);
  size_t digits = 0;
  while (digits < t.size() && std::isdigit(static_cast<unsigned char>(t[digits]))) ++digits;
  int year;
  size_t at;
  auto num = [&](size_t from, size_t n) { return std::atoi(t.substr(from, n).c_str()); };
  // "20240305070809.5Z" has 14 digits and a four-digit year, so the month starts at 4.
  // "991231235959Z" has 12, its year 99 becomes 1999, and the month starts at 2.
  if (digits >= 14) {  // generalized time
    year = num(0, 4);
    at = 4;
  } else if (digits == 12) {  // UTC time: years 1950 to 2049
    year = num(0, 2);
    year += year < 50 ? 2000 : 1900;
    at = 2;
  } else {
    return false;
  }
  dir_time r{};
  r.year = uint16_t(year);
  r.month = uint16_t(num(at, 2));
  r.day = uint16_t(num(at + 2, 2));
  r.hour = uint16_t(num(at + 4, 2));
  r.minute = uint16_t(num(at + 6, 2));
  r.second = uint16_t(num(at + 8, 2));
  size_t end = at + 10;
  // Digits beyond the seconds are refused: 15 in a row fit neither form.
  if (digits >= 14 && digits != end) return false;
  // Fractions of a second are skipped, as dir_time has no place for them.
  if (end < t.size() && (t[end] == '.' || t[end] == ',')) {
    ++end;
    while (end < t.size() && std::isdigit(static_cast<unsigned char>(t[end]))) ++end;
  }
  // A zone is required and must end the text: a Z, or a sign with four digits.
  bool zone = end < t.size() && (t[end] == 'Z' ? end + 1 == t.size()
                                               : (t[end] == '+' || t[end] == '-') && end + 5 == t.size() &&
                                                     std::isdigit(static_cast<unsigned char>(t[end + 1])) &&
                                                     std::isdigit(static_cast<unsigned char>(t[end + 2])) &&
                                                     std::isdigit(static_cast<unsigned char>(t[end + 3])) &&
                                                     std::isdigit(static_cast<unsigned char>(t[end + 4])));
  // 60 is let through as a leap second. The day is checked against 31 for every month, and *out is
  // written only when all tests pass.
  if (!zone || r.month < 1 || r.month > 12 || r.day < 1 || r.day > 31 || r.hour > 23 || r.minute > 59 || r.second > 60)
    return false;
  *out = r;
  return true;
}
