// The hooks' side of the action file, part one: root attributes, option sets and their
// addressing, help ids, messages in DB_ERROR and the private attributes.
#include <cstdlib>
#include <cstring>
#include <string>

#include "setup/dbadm_int.h"

// ---- Shared by the API files ----------------------------------------------------------------------

XmlNode *dbadm_active(const char *caller) {
  // Either returns a node that is not null or ends the process with exit code 15, so callers use
  // the result without a test.
  XmlNode *active = dbadm_state().active;
  if (!active) {
    std::printf("\tFatal: Value of xmlIdOsActive not set!\n");
    std::fflush(stdout);
    std::exit(15);
  }
  (void)caller;
  return active;
}

// Turns an option set id into the nodes it addresses. The list is emptied first, so on failure the
// caller finds it empty and not holding an earlier result. The verb affects only the trace.
bool dbadm_option_sets(int id, const char *verb, std::vector<XmlNode *> *sets) {
  DbadmState &st = dbadm_state();
  sets->clear();
  if (id == DBADM_ALL_OPTION_SETS) {
    XmlNode *first = st.root ? xmlFindFirst("OPTION_SET", st.root) : nullptr;
    if (!first) {
      std::printf("Get Option Set failed\n");
      return false;
    }
    // Counts the first set together with the siblings to its right, so two siblings make 3. The
    // number in the trace may exceed the sets collected, because siblings with another element
    // name are passed over below.
    int count = xmlGetRNumSib(first) + 1;
    std::printf("\t%s all '%d' Option Sets\n", std::strcmp(verb, "Add") == 0 ? "Add to" : verb, count);
    XmlNode *n = first;
    for (int i = 0; i < count && n; i++, n = xmlGetRSib(n)) {
      const char *name = xmlGetNameValue(n);
      if (name && std::strcmp(name, "OPTION_SET") == 0) sets->push_back(n);
    }
    return true;
  }
  std::printf(std::strcmp(verb, "Clear") == 0 ? "\tClear a single Option Set\n"
                                              : "\tAdd to a single Option Set\n");
  // ID is stored as text, so the number is written in decimal just as dbadmOptionSetCreate writes
  // it; id 10 is looked up as "10".
  std::string wanted = std::to_string(id);
  XmlNode *set = dbadmGetChildNodeByAttributeValue(st.root, wanted.c_str(), "OPTION_SET", "ID");
  if (!set) {
    std::printf("Get Option Set failed\n");
    return false;
  }
  sets->push_back(set);
  return true;
}

// A null name is searched for as an empty one, so callers can pass on a hook's argument untested.
XmlNode *dbadm_param(XmlNode *set, const char *element, const char *name) {
  return dbadmGetChildNodeByAttributeValue(set, name ? name : "", element, "NAME");
}

// Looks only in the active option set, and therefore ends the process when there is none. Answers
// 1 when the set has no such parameter.
int dbadm_invalidate(const char *element, const char *name) {
  XmlNode *p = dbadm_param(dbadm_active(element), element, name);
  return p ? dbadm_set(p, "VALID", "FALSE") : 1;
}

// ---- Root attributes ---------------------------------------------------------------------------------

int dbadmAttributeGet(const char *name, char *value) {
  dbadm_enter("dbadmAttributeGet");
  // The value is fetched into a local buffer first, so the caller's buffer stays untouched when
  // the attribute cannot be read.
  char got[DBADM_VALUE_SIZE];
  if (!name || !value || !dbadm_copy_attribute(dbadm_state().root, name, got)) return 1;
  std::memcpy(value, got, std::strlen(got) + 1);
  std::printf("\tValue of '%s' is '%s'\n", name, value);
  return dbadm_leave("dbadmAttributeGet", 0);
}

int dbadmAttributeSet(const char *name, const char *value) {
  dbadm_enter("dbadmAttributeSet");
  if (!name || !value) return 1;
  return dbadm_leave("dbadmAttributeSet", dbadm_set(dbadm_state().root, name, value));
}

int dbadmMultibyteInstall() {
  char value[DBADM_VALUE_SIZE] = "";
  bool present = dbadm_copy_attribute(dbadm_state().root, "MULTI_BYTE", value);
  std::printf("<<dbadmMultibyteInstall %s\n", value);
  // Answers 0 when MULTI_BYTE is "1" and also when it is absent; any other value present, such as
  // "0", gives 1.
  return present && std::strcmp(value, "1") != 0 ? 1 : 0;
}

int dbadmRdbmsPutValue(const char *text) {
  dbadm_enter("dbadmRdbmsPutValue");
  if (!text) return 1;
  return dbadm_leave("dbadmRdbmsPutValue", dbadm_set(dbadm_state().root, "RDBMS", text));
}

int dbadmDriverStringPutValue(const char *text) {
  dbadm_enter("dbadmDriverStringPutValue");
  // Set before the argument is tested, so the flag records that the hook made the call, not that
  // the call succeeded.
  dbadm_state().flags |= DBADM_FLAG_DRIVER_STRING;
  if (!text) return 1;
  return dbadm_leave("dbadmDriverStringPutValue", dbadm_set(dbadm_state().root, "TABLE_DEF", text));
}

int dbadmStorageFilePutValue(const char *file) {
  dbadm_enter("dbadmStorageFilePutValue");
  dbadm_state().flags |= DBADM_FLAG_STORAGE_FILE;
  char vse[DBADM_VALUE_SIZE] = "";
  dbadm_copy_attribute(dbadm_state().root, "VSE", vse);
  // With VSE "/opt/v", directory word "msql" and file "a.sql" the attribute becomes
  // "/opt/v/lib/msql/a.sql". A null file leaves a path that ends in the slash.
  std::string path = std::string(vse) + "/" + "lib" + "/" + dbadm_directory() + "/" + (file ? file : "");
  return dbadm_leave("dbadmStorageFilePutValue",
                     dbadm_set(dbadm_state().root, "STORAGE_FILE_NAME", path.c_str()));
}

int dbadmDatabaseExists(int flag) {
  dbadm_enter("dbadmDatabaseExists");
  // Only 1 counts as true; any other number, 2 or -1 included, stores FALSE.
  // dbadmDatabaseValidateConf follows the same rule.
  return dbadm_leave("dbadmDatabaseExists",
                     dbadm_set(dbadm_state().root, "DATABASE_EXISTS", flag == 1 ? "TRUE" : "FALSE"));
}

int dbadmDatabaseValidateConf(int flag) {
  dbadm_enter("dbadmDatabaseValidateConf");
  return dbadm_leave("dbadmDatabaseValidateConf",
                     dbadm_set(dbadm_state().root, "DATABASE_VALIDATE_CONF", flag == 1 ? "TRUE" : "FALSE"));
}

// ---- Option sets and help ids ------------------------------------------------------------------------

int dbadmOptionSetCreate(int id, const char *name) {
  dbadm_enter("dbadmOptionSetCreate");
  DbadmState &st = dbadm_state();
  st.flags |= DBADM_FLAG_OPTION_SET;
  // Option sets hang directly below the root, so without one nothing can be built and the process
  // ends with exit code 14.
  if (!st.root) {
    std::printf("\tFatal: Value of xmlIdRoot not set!\n");
    std::fflush(stdout);
    std::exit(14);
  }
  // This id means every option set wherever sets are addressed, so no single set may carry it.
  if (id == DBADM_ALL_OPTION_SETS) return 1;
  // The local and remote ids have fixed names, and the caller's name is ignored for them.
  const char *set_name = id == DBADM_OS_LOCAL    ? "ttvsi.dba.local"
                         : id == DBADM_OS_REMOTE ? "ttvsi.dba.remote"
                                                 : name;
  XmlNode *set = NewElement(st.root, st.context, "OPTION_SET");
  if (!set) return 1;
  std::string number = std::to_string(id);
  // The results are joined with a bitwise or, not a logical one, so one failed attribute does not
  // keep the others from being written, yet the total is still non-zero. CURRENT starts as FALSE:
  // creating a set does not select it.
  int r = dbadm_set(set, "NAME", set_name ? set_name : "") | dbadm_set(set, "ID", number.c_str()) |
          dbadm_set(set, "CURRENT", "FALSE");
  // The help ids start out empty, so the attributes exist even if no hook supplies a value through
  // dbadmHelpIdPutValue.
  for (const char *a : {"AUTHENTICATION_HELP_ID", "CONNECT_HELP_ID", "CONFIGURATION_HELP_ID",
                        "STORAGE_HELP_ID", "RESOURCE_HELP_ID", "STORAGE_FILE_HELP_ID", "PARAM_FILE_HELP_ID"})
    r |= dbadm_set(set, a, "");
  return dbadm_leave("dbadmOptionSetCreate", r);
}

int dbadmHelpIdPutValue(int target, int help_id, int kind) {
  // The kind is the index into this table, so the order is part of the interface: kind 2 is
  // CONNECT_HELP_ID. The range check below must change along with the number of entries.
  static const char *const kKinds[] = {"OPTION_SET_HELP_ID",    "AUTHENTICATION_HELP_ID", "CONNECT_HELP_ID",
                                       "CONFIGURATION_HELP_ID", "STORAGE_HELP_ID",        "RESOURCE_HELP_ID",
                                       "STORAGE_FILE_HELP_ID",  "PARAM_FILE_HELP_ID"};
  dbadm_enter("dbadmHelpIdPutValue");
  DbadmState &st = dbadm_state();
  st.flags |= DBADM_FLAG_HELP_ID;
  if (kind < 0 || kind > 7) return 1;
  std::string number = std::to_string(help_id);
  // The id that elsewhere means every option set selects the root element here.
  if (target == DBADM_ALL_OPTION_SETS)
    return dbadm_leave("dbadmHelpIdPutValue", dbadm_set(st.root, kKinds[kind], number.c_str()));
  std::vector<XmlNode *> sets;
  if (!dbadm_option_sets(DBADM_ALL_OPTION_SETS, "Put", &sets) || sets.empty()) return 1;
  int r = 1;
  for (XmlNode *set : sets) r = dbadm_set(set, kKinds[kind], number.c_str());
  return dbadm_leave("dbadmHelpIdPutValue", r);
}

// ---- Messages -------------------------------------------------------------------------------------------

int dbadmMessagePut(const char *code, const char *text, int severity) {
  dbadm_enter("dbadmMessagePut");
  XmlNode *error = dbadm_state().root ? xmlFindFirst("DB_ERROR", dbadm_state().root) : nullptr;
  if (!error) {
    std::printf("Fatal error: Find on node '%s' failed\n", "DB_ERROR");
    return 1;
  }
  int r = 0;
  // The message goes into the one DB_ERROR node, so a later call overwrites the earlier code and
  // text. A null argument leaves the stored value alone. The severity is only traced, not stored.
  if (code) r |= dbadm_set(error, "ERROR_CODE", code);
  if (text) r |= dbadm_set(error, "ERROR_MESSAGE", text);
  std::printf("Severity: %d\nError code: %s\nError message: %s\n", severity, code ? code : "",
              text ? text : "");
  return dbadm_leave("dbadmMessagePut", r);
}

int dbadmMessageNumber(int number) {
  std::string text = std::to_string(number);
  return dbadmMessagePut("1300", text.c_str(), 3);
}

int dbadmMessageLog(const char *text, int severity) {
  dbadm_enter("dbadmMessageLog");
  DbadmState &st = dbadm_state();
  XmlNode *error = st.root ? xmlFindFirst("DB_ERROR", st.root) : nullptr;
  if (!error) {
    std::printf("Fatal error: Find on node '%s' failed\n", "DB_ERROR");
    return 1;
  }
  // Each call adds a new record below DB_ERROR, so log entries pile up where dbadmMessagePut
  // replaces its text. A null text is logged as an empty record.
  if (!xmlNewDataElement(error, "ERROR_LOG_RECORD", st.context, text ? text : "")) return 1;
  std::printf("Severity: %d\nError log: %s\n", severity, text ? text : "");
  return dbadm_leave("dbadmMessageLog", 0);
}

// ---- Private attributes -----------------------------------------------------------------------------------

namespace {
// Put asks for the report because a missing node means the value is lost. Get and delete pass
// false and simply answer 1.
XmlNode *private_attributes(bool report) {
  XmlNode *root = dbadm_state().root;
  XmlNode *node = root ? xmlFindFirst("PRIVATE_ATTRIBUTES", root) : nullptr;
  if (!node && report) std::printf("Fatal error: Find on node '%s' failed\n", "PRIVATE_ATTRIBUTES");
  return node;
}
}  // namespace

int dbadmPrivateAttributePut(const char *name, const char *value) {
  dbadm_enter("dbadmPrivateAttributePut");
  XmlNode *node = private_attributes(true);
  if (!node || !name) return 1;
  return dbadm_leave("dbadmPrivateAttributePut", dbadm_set(node, name, value));
}

int dbadmPrivateAttributeGet(const char *name, char *value) {
  dbadm_enter("dbadmPrivateAttributeGet");
  XmlNode *node = private_attributes(false);
  char got[DBADM_VALUE_SIZE];
  // As in dbadmAttributeGet, failure leaves the caller's buffer as it was, so a default placed
  // there beforehand survives.
  if (!node || !name || !value || !dbadm_copy_attribute(node, name, got)) return 1;
  std::memcpy(value, got, std::strlen(got) + 1);
  return dbadm_leave("dbadmPrivateAttributeGet", 0);
}

int dbadmPrivateAttributeDelete(const char *name) {
  dbadm_enter("dbadmPrivateAttributeDelete");
  XmlNode *node = private_attributes(false);
  // Deleting an attribute that is not there counts as failure, so the presence test comes before
  // the delete.
  if (!node || !name || !xmlGetAttributeValue(node, name)) return 1;
  return dbadm_leave("dbadmPrivateAttributeDelete",
                     xmlDeleteAttribute(dbadm_state().context, node, name) == 0 ? 0 : 1);
}
