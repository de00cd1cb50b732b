// The hooks' side of the action file, part two: the parameters of the option sets
// (authentication, connect, configuration, storage with its FILEINFO elements) and the
// validation flags. Passwords are kept scrambled and never traced.
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/al_scramble.h"
#include "setup/dbadm_int.h"

namespace {

// A copied attribute into the caller's buffer when both are there.
void copy_out(XmlNode *node, const char *name, char *out) {
  // An absent attribute leaves the caller's buffer untouched, so a caller that needs a default
  // must set it first. A buffer of DBADM_VALUE_SIZE bytes is large enough for whatever is copied.
  char got[DBADM_VALUE_SIZE];
  if (out && dbadm_copy_attribute(node, name, got)) std::memcpy(out, got, std::strlen(got) + 1);
}

const char *text_or_empty(const char *t) { return t ? t : ""; }

// The list ends at a null pointer or at the first empty string, and a null list adds nothing.
// {"A", "B", nullptr} gives two DROPDOWN children.
void add_choices(XmlNode *parent, const char *const *choices) {
  DbadmState &st = dbadm_state();
  for (const char *const *c = choices; c && *c && **c; c++) {
    XmlNode *d = NewElement(parent, st.context, "DROPDOWN");
    dbadm_set(d, "VALUE", *c);
  }
}

// Zero is written as an empty attribute, 5 as "5". The size limits use this, while MAXNAMES writes
// its zero out.
std::string decimal_or_empty(int n) { return n == 0 ? "" : std::to_string(n); }

// The FILEINFO `steps` right siblings after the first FILEINFO of a storage parameter, with the
// traces of what is missing; null when there is none.
XmlNode *file_info(XmlNode *param, int steps) {
  // Zero steps give the first FILEINFO, two steps the third. The search may return the starting
  // node itself, which is no child and counts as none.
  XmlNode *first = xmlFindFirst("FILEINFO", param);
  if (!first || first == param) {
    std::printf("\tNo first FILEINFO node found\n");
    return nullptr;
  }
  XmlNode *n = first;
  for (int i = 0; i < steps && n; i++) n = xmlGetRSib(n);
  if (!n) {
    std::printf("\t%d FILEINFO node not found\n", steps);
    return nullptr;
  }
  const char *name = xmlGetNameValue(n);
  // A sibling of another name is not skipped: landing on one ends the search with null, so the
  // count holds only while the FILEINFO elements stand side by side.
  if (!name || std::strcmp(name, "FILEINFO") != 0) {
    std::printf("\tFatal: name %s not equal %s\n", name ? name : "", "FILEINFO");
    return nullptr;
  }
  return n;
}

}  // namespace

// ---- Authentication parameters ---------------------------------------------------------------------

int dbadmAuthParamAdd(const char *name, const char *value, int type, const char *password, int changeable,
                      int needed_for_uninstall) {
  dbadm_enter("dbadmAuthParamAdd");
  char stored[AL_SCRAMBLED_LEN + 1] = "";
  // Scrambled once, before the loop, and the same text goes into every option set. A null or empty
  // password leaves stored empty, which dbadmAuthParamGet reads back as no password.
  if (password && *password && al_scramble(stored, password) != 0) {
    std::printf("\tPassword of '%s' is too long\n", text_or_empty(name));
    return 1;
  }
  std::vector<XmlNode *> sets;
  // Takes no option set number, unlike the other Add functions: the parameter goes into all sets.
  if (!dbadm_option_sets(DBADM_ALL_OPTION_SETS, "Add", &sets)) return 1;
  // Type 3 and numbers outside 1 to 4 both end up as "OTHER".
  const char *type_text = type == 1 ? "CURRENT_USER" : type == 2 ? "GROUP" : type == 4 ? "DBA" : "OTHER";
  int r = 0;
  for (XmlNode *set : sets) {
    XmlNode *p = NewElement(set, dbadm_state().context, "AUTHENTICATION_PARAMETER");
    if (!p) return 1;
    // The single | calls each dbadm_set even after one has failed, and r keeps the failure for the
    // result while the remaining sets are still filled.
    r |= dbadm_set(p, "VALID", "TRUE") | dbadm_set(p, "NAME", text_or_empty(name)) |
         dbadm_set(p, "TYPE", type_text) | dbadm_set(p, "VALUE", text_or_empty(value)) |
         dbadm_set(p, "PASSWORD", stored) |
         dbadm_set(p, "PASSWORD_CURRENT_USER_CHANGEBLE", changeable ? "TRUE" : "FALSE") |
         dbadm_set(p, "NEEDED_FOR_UNINSTALL", needed_for_uninstall ? "TRUE" : "FALSE");
    std::printf("\tAdded node '%s' with attribute '%s' having value '%s' and password '<<HIDDEN>>'\n",
                "AUTHENTICATION_PARAMETER", "NAME", text_or_empty(name));
  }
  explicit_bzero(stored, sizeof stored);
  return dbadm_leave("dbadmAuthParamAdd", r);
}

int dbadmAuthParamGet(const char *name, char *value, char *password, char *stored) {
  dbadm_enter("dbadmAuthParamGet");
  // dbadm_active ends the process when no option set is active, so only a missing parameter has to
  // be handled here.
  XmlNode *p = dbadm_param(dbadm_active("dbadmAuthParamGet"), "AUTHENTICATION_PARAMETER", name);
  if (!p) return 1;
  copy_out(p, "VALUE", value);
  char local_stored[DBADM_VALUE_SIZE] = "", local_plain[DBADM_VALUE_SIZE] = "";
  // Either output may be null. The local buffers then take its place, so that the descrambling
  // below has somewhere to write.
  char *s = stored ? stored : local_stored;
  char *plain = password ? password : local_plain;
  copy_out(p, "PASSWORD", s);
  // Read a second time into the local buffer, since s may point at the caller's. The plain text is
  // made from this copy, whether or not the caller asked for the scrambled form.
  if (!dbadm_copy_attribute(p, "PASSWORD", local_stored)) local_stored[0] = '\0';
  if (local_stored[0])
    al_descramble(local_stored, plain);
  else
    plain[0] = '\0';
  std::printf("\tValue of '%s' is '%s', password '<<HIDDEN>>'\n", text_or_empty(name), value ? value : "");
  // Only the local copies are cleared. The caller's buffers keep the password and are the caller's
  // to wipe.
  explicit_bzero(local_stored, sizeof local_stored);
  explicit_bzero(local_plain, sizeof local_plain);
  return dbadm_leave("dbadmAuthParamGet", 0);
}

// Despite its name this marks the parameter as not valid: dbadm_invalidate sets VALID to "FALSE".
// The same goes for the other three functions named like it.
int dbadmSetAuthParamValid(const char *name) {
  dbadm_enter("dbadmSetAuthParamValid");
  return dbadm_leave("dbadmSetAuthParamValid", dbadm_invalidate("AUTHENTICATION_PARAMETER", name));
}

// ---- Connect parameters --------------------------------------------------------------------------------

int _dbadmConnectParamAdd(const char *name, int option_set, const char *value, int kind,
                          const char *const *choices) {
  dbadm_enter("_dbadmConnectParamAdd");
  // Kind 2 is a plain value and kind 5 one with a list of choices; others are refused. Like the
  // other early returns, this one leaves no "<<" trace, which marks success.
  if (kind != 2 && kind != 5) return 1;
  std::vector<XmlNode *> sets;
  if (!dbadm_option_sets(option_set, "Add", &sets)) return 1;
  int r = 0;
  // No search for the name is made first, so adding it twice gives two elements, unlike in
  // _dbadmConfigParamAdd.
  for (XmlNode *set : sets) {
    XmlNode *p = NewElement(set, dbadm_state().context, "CONNECT_PARAMETER");
    if (!p) return 1;
    r |= dbadm_set(p, "VALID", "TRUE") | dbadm_set(p, "NAME", text_or_empty(name)) |
         dbadm_set(p, "VALUE", text_or_empty(value)) | dbadm_set(p, "FIXEDVALUE", "FALSE");
    if (kind == 5) add_choices(p, choices);
  }
  return dbadm_leave("_dbadmConnectParamAdd", r);
}

int dbadmConnectParamAdd(const char *name, int option_set, const char *value) {
  return _dbadmConnectParamAdd(name, option_set, value, 2, nullptr);
}

int dbadmConnectParamGet(const char *name, char *value) {
  dbadm_enter("dbadmConnectParamGet");
  XmlNode *p = dbadm_param(dbadm_active("dbadmConnectParamGet"), "CONNECT_PARAMETER", name);
  // The value buffer is not touched when the parameter is missing, so callers must look at the
  // result before using it.
  if (!p) return 1;
  copy_out(p, "VALUE", value);
  return dbadm_leave("dbadmConnectParamGet", 0);
}

int dbadmSetConnectParamValid(const char *name) {
  dbadm_enter("dbadmSetConnectParamValid");
  return dbadm_leave("dbadmSetConnectParamValid", dbadm_invalidate("CONNECT_PARAMETER", name));
}

// ---- Configuration parameters -------------------------------------------------------------------------

int _dbadmConfigParamAdd(const char *name, int option_set, const char *current, const char *deflt,
                         const void *minimum, const char *maximum, int advanced, int kind) {
  // Indexed by kind, 0 to 5, so the order of these words matters; a kind outside 1 to 5 falls back
  // to "YENO".
  static const char *const kTypes[] = {"YENO", "CHAR", "INT", "UINT", "DROPDOWN", "DROPDOWNLIST"};
  dbadm_enter("_dbadmConfigParamAdd");
  // For the two dropdown kinds the minimum argument is not text but the list of choices, which is
  // why it is a const void pointer. It must not be read as a string then, so MINIMUM stays empty.
  bool choices = kind == 4 || kind == 5;
  const char *type = kind >= 1 && kind <= 5 ? kTypes[kind] : kTypes[0];
  std::string cur = text_or_empty(current), def = text_or_empty(deflt), max = text_or_empty(maximum);
  std::string min = choices ? "" : text_or_empty(static_cast<const char *>(minimum));
  // The current value is offered first and the default only when there is none: current "" and
  // default "10" give VALUE "10" with CURRENTVALUE left empty.
  std::string value = cur.empty() ? def : cur;
  // A parameter is fixed when all four texts are equal and not empty. Four times "8" gives
  // FIXEDVALUE "TRUE"; a minimum of "4" leaves it "FALSE". Dropdowns have no minimum and are never
  // fixed.
  bool fixed = !min.empty() && !max.empty() && min == max && max == cur && cur == def;
  std::vector<XmlNode *> sets;
  if (!dbadm_option_sets(option_set, "Add", &sets)) return 1;
  int r = 0;
  for (XmlNode *set : sets) {
    char set_name[DBADM_VALUE_SIZE] = "";
    dbadm_copy_attribute(set, "NAME", set_name);
    std::printf("\tSibling name '%s' matches target, value of '%s' is '%s'\n", set_name, "NAME",
                text_or_empty(name));
    XmlNode *first = xmlFindFirst("CONFIGURATION_PARAMETER", set);
    // A set that already has this name keeps its element with the old values. Only this set is
    // skipped; the loop goes on to the others.
    if (first && dbadm_param(set, "CONFIGURATION_PARAMETER", name)) continue;
    XmlNode *p = NewElement(set, dbadm_state().context, "CONFIGURATION_PARAMETER");
    if (!p) return 1;
    r |= dbadm_set(p, "VALID", "TRUE") | dbadm_set(p, "NAME", text_or_empty(name)) |
         dbadm_set(p, "VALUE", value.c_str()) | dbadm_set(p, "FIXEDVALUE", fixed ? "TRUE" : "FALSE") |
         dbadm_set(p, "CURRENTVALUE", cur.c_str()) | dbadm_set(p, "DEFAULTVALUE", def.c_str()) |
         dbadm_set(p, "MINIMUM", min.c_str()) | dbadm_set(p, "MAXIMUM", max.c_str()) |
         dbadm_set(p, "TYPE", type);
    if (choices) add_choices(p, static_cast<const char *const *>(minimum));
    // Exactly 1 means advanced; any other number, even another nonzero one, is stored as "FALSE".
    r |= dbadm_set(p, "ADVANCED", advanced == 1 ? "TRUE" : "FALSE");
    std::printf("\tAdded node '%s' with attribute '%s' having value '%s'\n", "CONFIGURATION_PARAMETER",
                "NAME", text_or_empty(name));
  }
  return dbadm_leave("_dbadmConfigParamAdd", r);
}

int dbadmConfigParamAdd(const char *name, int option_set, const char *current, const char *deflt,
                        const char *minimum, const char *maximum, int advanced, int type) {
  // The public types count from 1 while kTypes counts from 0, so type 3 becomes kind 2, "INT".
  if (type < 1 || type > 6) return 1;
  return _dbadmConfigParamAdd(name, option_set, current, deflt, minimum, maximum, advanced, type - 1);
}

int dbadmConfigParamAddDropdown(const char *name, int option_set, const char *current, const char *deflt,
                                const char *const *choices, int advanced) {
  // The choices travel in the place of the minimum, and kind 4 tells the callee to read them as a
  // list.
  return _dbadmConfigParamAdd(name, option_set, current, deflt, choices, nullptr, advanced, 4);
}

int dbadmConfigParamAddDropdownList(const char *name, int option_set, const char *current, const char *deflt,
                                    const char *const *choices, int advanced) {
  return _dbadmConfigParamAdd(name, option_set, current, deflt, choices, nullptr, advanced, 5);
}

// Each output may be null and is then passed over. Only the parameter itself has to exist for a
// result of 0; an attribute it lacks leaves its buffer as it was.
int dbadmConfigParamGet(const char *name, char *value, char *current, char *deflt, char *minimum,
                        char *maximum) {
  dbadm_enter("dbadmConfigParamGet");
  XmlNode *p = dbadm_param(dbadm_active("dbadmConfigParamGet"), "CONFIGURATION_PARAMETER", name);
  if (!p) return 1;
  copy_out(p, "VALUE", value);
  copy_out(p, "CURRENTVALUE", current);
  copy_out(p, "DEFAULTVALUE", deflt);
  copy_out(p, "MINIMUM", minimum);
  copy_out(p, "MAXIMUM", maximum);
  return dbadm_leave("dbadmConfigParamGet", 0);
}

int dbadmSetConfigParamValid(const char *name) {
  dbadm_enter("dbadmSetConfigParamValid");
  return dbadm_leave("dbadmSetConfigParamValid", dbadm_invalidate("CONFIGURATION_PARAMETER", name));
}

// ---- Storage parameters -------------------------------------------------------------------------------

int dbadmStorageParamAdd(const char *name, int option_set, const char *default_file, int default_size,
                         int minimum_size, int maximum_size, int maximum_names, const char *raw_device) {
  dbadm_enter("dbadmStorageParamAdd");
  std::vector<XmlNode *> sets;
  if (!dbadm_option_sets(option_set, "Add", &sets)) return 1;
  int r = 0;
  // The default size serves twice, as DEFAULTSIZE of the parameter and as SIZE of its first
  // FILEINFO.
  std::string file = text_or_empty(default_file), size = std::to_string(default_size);
  for (XmlNode *set : sets) {
    // As with the configuration parameters, the first Add wins and an existing element is left
    // alone.
    if (xmlFindFirst("STORAGE_PARAMETER", set) && dbadm_param(set, "STORAGE_PARAMETER", name)) continue;
    XmlNode *p = NewElement(set, dbadm_state().context, "STORAGE_PARAMETER");
    if (!p) return 1;
    r |= dbadm_set(p, "NAME", text_or_empty(name)) | dbadm_set(p, "DEFAULTVALUE", file.c_str()) |
         dbadm_set(p, "FIXEDVALUE", "FALSE") | dbadm_set(p, "DEFAULTSIZE", size.c_str()) |
         dbadm_set(p, "FIXEDSIZE", "FALSE") |
         dbadm_set(p, "MINIMUMSIZE", decimal_or_empty(minimum_size).c_str()) |
         dbadm_set(p, "MAXIMUMSIZE", decimal_or_empty(maximum_size).c_str()) |
         dbadm_set(p, "MAXNAMES", std::to_string(maximum_names).c_str());
    // The attribute is left out entirely for a null raw_device; dbadmStorageParamGet then returns
    // an empty string for it.
    if (raw_device) r |= dbadm_set(p, "RAWDEVICE", raw_device);
    // Without a default file the parameter starts with no FILEINFO, and dbadmStorageParamGet fails
    // for index 0 until dbadmStorageParamPut adds one. The element made here has no PROTECTED
    // attribute.
    if (!file.empty()) {
      XmlNode *f = NewElement(p, dbadm_state().context, "FILEINFO");
      r |= dbadm_set(f, "VALID", "TRUE") | dbadm_set(f, "VALUE", file.c_str()) |
           dbadm_set(f, "SIZE", size.c_str());
    }
  }
  return dbadm_leave("dbadmStorageParamAdd", r);
}

int dbadmStorageParamPut(const char *name, int option_set, const char *file, int size, int is_protected) {
  dbadm_enter("dbadmStorageParamPut");
  std::vector<XmlNode *> sets;
  if (!dbadm_option_sets(option_set, "Put", &sets)) return 1;
  int r = 0;
  std::string f = text_or_empty(file), s = std::to_string(size);
  for (XmlNode *set : sets) {
    XmlNode *p =
        xmlFindFirst("STORAGE_PARAMETER", set) ? dbadm_param(set, "STORAGE_PARAMETER", name) : nullptr;
    // A set without the parameter ends the call at once; sets handled before it keep their
    // changes.
    if (!p) return 1;
    XmlNode *info = nullptr;
    // Looks for a FILEINFO whose VALUE is exactly this file name. If "/d/a" is there, putting
    // "/d/a" with size 200 updates that element, while "/d/b" adds a second one.
    for (XmlNode *c = xmlGetFChild(p); c && !info; c = xmlGetRSib(c)) {
      const char *n = xmlGetNameValue(c);
      const char *v = n && std::strcmp(n, "FILEINFO") == 0 ? xmlGetAttributeValue(c, "VALUE") : nullptr;
      if (v && f == v) info = c;
    }
    if (!info && !(info = NewElement(p, dbadm_state().context, "FILEINFO"))) return 1;
    r |= dbadm_set(info, "VALID", "TRUE") | dbadm_set(info, "VALUE", f.c_str()) |
         dbadm_set(info, "SIZE", s.c_str()) | dbadm_set(info, "PROTECTED", is_protected ? "TRUE" : "FALSE");
  }
  return dbadm_leave("dbadmStorageParamPut", r);
}

int dbadmStorageParamClear(int option_set, const char *name, int is_protected) {
  dbadm_enter("dbadmStorageParamClear");
  std::vector<XmlNode *> sets;
  if (!dbadm_option_sets(option_set, "Clear", &sets)) return 1;
  // Only elements whose PROTECTED equals this word are removed. A FILEINFO without the attribute,
  // as dbadmStorageParamAdd makes it, matches neither word and stays until a Put has marked it.
  const char *wanted = is_protected ? "TRUE" : "FALSE";
  for (XmlNode *set : sets) {
    XmlNode *p =
        xmlFindFirst("STORAGE_PARAMETER", set) ? dbadm_param(set, "STORAGE_PARAMETER", name) : nullptr;
    if (!p) return 1;
    for (XmlNode *c = xmlGetFChild(p); c;) {
      // The sibling is fetched before the deletion, because c may be gone afterwards and its links
      // with it.
      XmlNode *next = xmlGetRSib(c);
      const char *n = xmlGetNameValue(c);
      const char *prot =
          n && std::strcmp(n, "FILEINFO") == 0 ? xmlGetAttributeValue(c, "PROTECTED") : nullptr;
      if (prot && std::strcmp(prot, wanted) == 0) {
        const char *v = xmlGetAttributeValue(c, "VALUE");
        std::printf("\tClear '%s'\n", v ? v : "");
        // Giving c as both first and last node limits the deletion to this one element.
        xmlDeleteList(dbadm_state().context, c, c);
      }
      c = next;
    }
  }
  return dbadm_leave("dbadmStorageParamClear", 0);
}

int dbadmStorageParamGet(const char *name, int index, char *value, int *size, int *is_protected,
                         char *raw_device) {
  dbadm_enter("dbadmStorageParamGet");
  XmlNode *p = dbadm_param(dbadm_active("dbadmStorageParamGet"), "STORAGE_PARAMETER", name);
  if (!p) return 1;
  if (raw_device) {
    char raw[DBADM_VALUE_SIZE] = "";
    dbadm_copy_attribute(p, "RAWDEVICE", raw);
    // The caller's buffer needs 17 bytes, 16 characters and the terminator. It is filled before
    // the index is looked at, so it is set even when the call then returns 1 for a missing
    // FILEINFO.
    std::snprintf(raw_device, 17, "%s", raw);
  }
  // The index counts from 0, so 1 is the second FILEINFO. A negative index is refused without a
  // search.
  XmlNode *info = index >= 0 ? file_info(p, index) : nullptr;
  if (!info) return 1;
  copy_out(info, "VALUE", value);
  if (size) {
    // An absent SIZE leaves the text empty, which atoi turns into 0.
    char text[17] = "";
    dbadm_copy_attribute(info, "SIZE", text, sizeof text);
    *size = std::atoi(text);
  }
  if (is_protected) {
    // A missing PROTECTED attribute reads as 0, the same as "FALSE".
    const char *prot = xmlGetAttributeValue(info, "PROTECTED");
    *is_protected = prot && std::strcmp(prot, "TRUE") == 0 ? 1 : 0;
  }
  return dbadm_leave("dbadmStorageParamGet", 0);
}

int dbadmSetStorageParamValid(int position, const char *name) {
  dbadm_enter("dbadmSetStorageParamValid");
  XmlNode *p = dbadm_param(dbadm_active("dbadmSetStorageParamValid"), "STORAGE_PARAMETER", name);
  // Positions count from 1 here, while dbadmStorageParamGet counts from 0: position 1 marks the
  // file that Get returns for index 0. A missing parameter or a position below 1 gives 1.
  XmlNode *info = p && position >= 1 ? file_info(p, position - 1) : nullptr;
  if (!info) return 1;
  return dbadm_leave("dbadmSetStorageParamValid", dbadm_set(info, "VALID", "FALSE"));
}

// Marks the failed parameter by its kind; the position matters only for storage, kind 3. A result
// of 0 means the mark was set, and 1 that the kind, parameter or file was not found or the
// attribute could not be set.
int dbadmValidationFailed(int kind, const char *name, int position) {
  switch (kind) {
    case 0: return dbadmSetConnectParamValid(name);
    case 1: return dbadmSetConfigParamValid(name);
    case 2: return dbadmSetAuthParamValid(name);
    case 3: return dbadmSetStorageParamValid(position, name);
    default: return 1;
  }
}
