// The framework's own state and helpers, shared by its files (dbadm.h is the public side): the one
// document of the run with its root and active option set, the implementation flags, the traces,
// the paths below the installation root and the files written whole through a temporary file.
#pragma once
#include <cstdio>
#include <string>
#include <vector>

#include "setup/dbadm.h"
#include "xml/xml.h"

// Implementation flags: the API calls the checks after the hooks look for.
enum : unsigned {
  DBADM_FLAG_OPTION_SET = 1,
  DBADM_FLAG_HELP_ID = 2,
  DBADM_FLAG_DRIVER_STRING = 4,
  DBADM_FLAG_STORAGE_FILE = 8,
};

struct DbadmState {
  const DbadmProgram *program = nullptr;
  int32_t group = 0;
  XmlContext *context = nullptr;
  XmlNode *document = nullptr;  // the first top-level node
  XmlNode *root = nullptr;      // RDBMS_INSTALLATION
  XmlNode *active = nullptr;    // the option set with CURRENT "TRUE" (action runs)
  int option_set = 0;
  unsigned flags = 0;
};
DbadmState &dbadm_state();

// The program's database word and file prefix ("sqlite" when no program is set, as in tests).
const char *dbadm_directory();
const char *dbadm_prefix();

// Traces: ">>name" on entry, "<<name" on a successful exit (the result passes through).
void dbadm_enter(const char *name);
int dbadm_leave(const char *name, int result);

// ---- The document -----------------------------------------------------------------------------------

// A new context for the run's document (in the framework's memory group): false when none.
bool dbadm_create_context();
// Builds the template: the comment, the root with its twelve attributes, ACTION, DB_ERROR and
// PRIVATE_ATTRIBUTES. 0.
int dbadmXmlCreateRoot();
// Parses an action file's text into the context; the document, or null with the parser's text.
XmlNode *dbadm_parse(const char *path, char *message);
// The document as the file holds it: the declaration, the top-level text unescaped, the elements.
// False when it cannot be written.
bool dbadm_document_text(std::string *out);
// Writes the document into the file (through a temporary file in its directory, 0600) and frees
// it: 0, or 7 when it cannot be written, 6 when the temporary file cannot be made.
int dbadmXmlFlushToFile(const char *path);
// Frees the document and the context.
void dbadm_free_document();

XmlNode *dbadmOptionSetGetActive();
// The action run's start: parses the file, finds the root, the active option set and its id.
// 0, or the exit code (10 to 13) after its message.
int dbadm_read_action_file(const char *file);
// One action: its line and its function's result (GenerateStorage after a successful
// ValidateInput for 4); and the loop over the ACTION queue up to the first failure.
int dbadm_dispatch(int action);
int dbadm_dispatch_all();
XmlNode *dbadmGetChildNodeByAttributeValue(XmlNode *base, const char *value, const char *element,
                                           const char *attribute);
int dbadmActionGet();

// Copies an attribute into a buffer of `size` bytes (cut, always terminated): false when absent.
bool dbadm_copy_attribute(XmlNode *node, const char *name, char *out, int size = DBADM_VALUE_SIZE);
// Sets an attribute: 0, or 1.
int dbadm_set(XmlNode *node, const char *name, const char *value);
// The first element of that name from the root (depth first), with the trace of a failed find.
XmlNode *dbadm_find(const char *name);

// ---- The API's addressing ------------------------------------------------------------------------------

// The active option set; without one (a template run) the process ends with exit code 15.
XmlNode *dbadm_active(const char *caller);
// The option sets an Add, Put ("Put") or Clear ("Clear") addresses: every one for id 1, else the
// one with that ID. False (reported) when there is none.
bool dbadm_option_sets(int id, const char *verb, std::vector<XmlNode *> *sets);
// The parameter element of that NAME among the option set's children, or null.
XmlNode *dbadm_param(XmlNode *set, const char *element, const char *name);
// VALID "FALSE" on a parameter of the active option set: 0, or 1 when it is absent.
int dbadm_invalidate(const char *element, const char *name);

// ---- Files ------------------------------------------------------------------------------------------------

// The installation root from the VSE attribute: an absolute path without "..". False (reported)
// when it is absent or not such a path.
bool dbadm_vse_root(std::string *root);
// "<root>/lib/<directory>/<file>" ("" after a report when a part would leave the installation).
std::string dbadm_lib_path(const std::string &root, const char *directory, const char *file);
// Replaces a file by `text` through a temporary file in the same directory, renamed over it: a
// failure leaves the old file. Mode 0600 for a secret file, else 0666 less the umask. 0, -1, or -2
// when the temporary file cannot be made.
int dbadm_replace_file(const std::string &path, const std::string &text, bool secret);
// The file's current text ("" when it does not exist): false when it exists but cannot be read.
bool dbadm_read_file(const std::string &path, std::string *text);
