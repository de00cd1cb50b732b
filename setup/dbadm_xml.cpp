// The action file: the run's state, the template, parsing and writing the document, the searches
// for the active option set and for a child by attribute value, and the ACTION queue.
#include <cstring>
#include <string>

#include "base/al_mem.h"
#include "base/strm.h"
#include "setup/dbadm_int.h"

namespace {

// Keeps one process-wide state (XML context, document, root, active option set) and builds, reads,
// searches and writes the action document through it. dbadm_create_context comes first; the nodes
// then come from dbadmXmlCreateRoot or from dbadm_parse, which stores the document but leaves
// setting the root to its caller. The searches and dbadmActionGet start at that root, and
// dbadmActionGet also changes the document by removing what it hands out. dbadmXmlFlushToFile
// turns the document into text, releases the context and replaces the file, so the next document
// needs a new context.
constexpr const char *kComment = "\n<!-- Vesk Software Installer DBADM Input file for '<svr>'-->";

// The root's attributes in the order of the template, with their first values.
constexpr const char *kRootAttributes[][2] = {
    {"VSE", ""},
    {"RDBMS", ""},
    {"LOCALE", ""},
    {"MULTI_BYTE", ""},
    {"DATABASE_EXISTS", ""},
    {"DATABASE_VALIDATE_CONF", ""},
    {"TABLE_DEF", ""},
    {"STORAGE_FILE_NAME", ""},
    {"OPTION_SET_HELP_ID", ""},
    {"UNICODE_SUPPORTED", "FALSE"},
    {"UNICODE_ENABLED", "FALSE"},
    {"ZERO_WIDTH_FACTOR", "0"},
};

// The action names of the ACTION element in the order they are compared, with their numbers.
struct ActionName {
  const char *name;
  int number;
};
// Whole names are compared, so DBADM_DATABASE_VALIDATE does not catch its longer variants and the
// row order does not affect the result. 0 must stay unused here, because dbadmActionGet returns it
// for "no action".
constexpr ActionName kActions[] = {
    {"DBADM_DATABASE_CHECK", 2},         {"DBADM_DATABASE_VALIDATE", 4},
    {"DBADM_DATABASE_VALIDATE_CONF", 3}, {"DBADM_DATABASE_VALIDATE_STORAGE", 6},
    {"DBADM_DATABASE_ADD", 7},           {"DBADM_DATABASE_UNINSTALL", 8},
    {"DBADM_DATABASE_LOAD_START", 9},    {"DBADM_DATABASE_COMPLETE", 10},
};

// An XML stream that collects what the writer hands on.
struct StringStream {
  // Has to stay the first member: the object is passed to the writer cast to XmlStream, and
  // collect casts it back.
  const xml_stream_ops *ops;
  std::string *out;
};
// Returns the full count so that the writer sees the whole block as accepted. The data is appended
// by length and needs no terminator.
int32_t collect(XmlStream *s, const void *data, int32_t count) {
  reinterpret_cast<StringStream *>(s)->out->append(static_cast<const char *>(data), size_t(count));
  return count;
}
int32_t no_read(XmlStream *, void *, int32_t) { return 0; }
int64_t no_tell(XmlStream *) { return 0; }
void no_seek(XmlStream *, int64_t) {}
int binary(XmlStream *) { return 1; }
constexpr xml_stream_ops kCollectOps = {no_read, collect, no_tell, no_seek, binary};

}  // namespace

DbadmState &dbadm_state() {
  static DbadmState state;
  return state;
}

const char *dbadm_directory() {
  const DbadmProgram *p = dbadm_state().program;
  return p && p->directory ? p->directory : "sqlite";
}

const char *dbadm_prefix() {
  const DbadmProgram *p = dbadm_state().program;
  return p && p->prefix ? p->prefix : "sqlite";
}

void dbadm_enter(const char *name) { std::printf(">>%s\n", name); }

// Hands the result through, so a function can end with it in its return statement; the closing
// trace line appears for result 0 alone.
int dbadm_leave(const char *name, int result) {
  if (result == 0) std::printf("<<%s\n", name);
  return result;
}

// On a null node or an absent attribute the buffer is left as it was, so callers set it to ""
// beforehand when they ignore the result. A longer value is cut to size - 1 characters.
bool dbadm_copy_attribute(XmlNode *node, const char *name, char *out, int size) {
  const char *value = node ? xmlGetAttributeValue(node, name) : nullptr;
  if (!value) return false;
  std::snprintf(out, size_t(size), "%s", value);
  return true;
}

int dbadm_set(XmlNode *node, const char *name, const char *value) {
  DbadmState &st = dbadm_state();
  return node && xmlSetAttribute(value ? value : "", name, node, st.context) == 0 ? 0 : 1;
}

XmlNode *dbadm_find(const char *name) {
  XmlNode *root = dbadm_state().root;
  XmlNode *node = root ? xmlFindFirst(name, root) : nullptr;
  if (!node) std::printf("Find on node '%s' failed\n", name);
  return node;
}

// The group is created once and reused by later contexts. A context still held here would be
// overwritten, so dbadm_free_document has to run between two calls.
bool dbadm_create_context() {
  DbadmState &st = dbadm_state();
  if (!st.group) st.group = al_group_create(16384, 0);
  if (st.group <= 0) return false;
  st.context = CreateContext(st.group);
  return st.context != nullptr;
}

int dbadmXmlCreateRoot() {
  DbadmState &st = dbadm_state();
  XmlNode *comment = NewData(nullptr, st.context, kComment);
  XmlNode *root = NewElement(nullptr, st.context, "RDBMS_INSTALLATION");
  if (!comment || !root) return 1;
  // Makes the root the right sibling of the comment. The document pointer then names the comment,
  // and dbadm_document_text reaches the root by walking to the right.
  xmlMoveListAfter(root, comment, root);
  for (const auto &a : kRootAttributes) dbadm_set(root, a[0], a[1]);
  NewElement(root, st.context, "ACTION");
  XmlNode *error = NewElement(root, st.context, "DB_ERROR");
  dbadm_set(error, "ERROR_CODE", "");
  dbadm_set(error, "ERROR_MESSAGE", "");
  NewElement(root, st.context, "PRIVATE_ATTRIBUTES");
  st.document = comment;
  st.root = root;
  return 0;
}

// The message buffer must hold at least XML_MESSAGE_SIZE bytes. When the parse fails the stored
// document becomes null; when the file cannot be opened it stays unchanged.
XmlNode *dbadm_parse(const char *path, char *message) {
  DbadmState &st = dbadm_state();
  STRM *s = sopen_default(path, "rt");
  if (!s) {
    std::snprintf(message, XML_MESSAGE_SIZE, "cannot open the file");
    return nullptr;
  }
  XmlNode *document = xmlTssReadStrm(message, s, st.context);
  sclose(s);
  st.document = document;
  return document;
}

bool dbadm_document_text(std::string *out) {
  DbadmState &st = dbadm_state();
  static const std::string kDeclaration = "<?xml version=\"1.0\"?>";
  out->assign(kDeclaration);
  // Each element is written by the library's writer; a top-level text is the file's comment,
  // written as it stands.
  for (XmlNode *n = st.document; n; n = n->right) {
    if (n->kind == XML_DATA) {
      out->append(n->text ? n->text : "");
      continue;
    }
    std::string piece;
    StringStream stream{&kCollectOps, &piece};
    if (xmlWriteBuffered(reinterpret_cast<XmlStream *>(&stream), n, n, 1, xmlTssToUtf8Converter) < 0)
      return false;
    // The writer starts each element with its own declaration, while the result may hold just the
    // one assigned above. The test comes before the cut, so a piece that begins differently fails
    // instead of losing its first 21 characters.
    if (piece.compare(0, kDeclaration.size(), kDeclaration) != 0) return false;
    out->append(piece, kDeclaration.size(), std::string::npos);
  }
  return true;
}

// The node pointers are cleared together with the context because the nodes belong to it. The
// group stays for the next dbadm_create_context.
void dbadm_free_document() {
  DbadmState &st = dbadm_state();
  if (st.context) DeleteContext(st.context);
  st.context = nullptr;
  st.document = st.root = st.active = nullptr;
}

int dbadmXmlFlushToFile(const char *path) {
  std::string text;
  bool written = dbadm_document_text(&text);
  // The text is already a separate string, so the nodes can go before the file is replaced. They
  // go on failure too: after this call no document is left, whatever it returns.
  dbadm_free_document();
  if (!written) return 7;
  int r = dbadm_replace_file(path, text, true);
  return r == 0 ? 0 : r == -2 ? 6 : 7;
}

XmlNode *dbadmGetChildNodeByAttributeValue(XmlNode *base, const char *value, const char *element,
                                           const char *attribute) {
  XmlNode *first = base ? xmlFindFirst(element, base) : nullptr;
  if (!first) {
    std::printf("Find on node '%s' failed\n", element);
    return nullptr;
  }
  // The right siblings plus the first node itself, which bounds the walk.
  int count = xmlGetRNumSib(first) + 1;
  XmlNode *n = first;
  for (int i = 0; i < count && n; i++, n = xmlGetRSib(n)) {
    const char *name = xmlGetNameValue(n);
    if (!name || std::strcmp(name, element) != 0) {
      std::printf("\tSibling name '%s' does not match target '%s'\n", name ? name : "", element);
      continue;
    }
    if (xmlGetParent(n) != base) {
      std::printf("\tNode '%s' is not a child of the Base node\n", name);
      continue;
    }
    // Emptied for each sibling, so a value from the one before cannot match. The comparison sees
    // at most DBADM_VALUE_SIZE - 1 characters.
    char got[DBADM_VALUE_SIZE] = "";
    if (dbadm_copy_attribute(n, attribute, got) && std::strcmp(got, value) == 0) {
      std::printf("\tFound target child node '%s' with attribute '%s' having value '%s'\n", element,
                  attribute, value);
      return n;
    }
  }
  std::printf("\tCannot find target child node '%s' with attribute '%s' having value '%s'\n", element,
              attribute, value);
  return nullptr;
}

// Finds the set whose CURRENT is exactly "TRUE" and returns it without storing it in the state.
// The loop over the three attributes serves the trace output.
XmlNode *dbadmOptionSetGetActive() {
  XmlNode *set = dbadmGetChildNodeByAttributeValue(dbadm_state().root, "TRUE", "OPTION_SET", "CURRENT");
  if (set)
    for (const char *a : {"NAME", "ID", "CURRENT"}) {
      char value[DBADM_VALUE_SIZE] = "";
      dbadm_copy_attribute(set, a, value);
      std::printf("\tValue of '%s' is '%s'\n", a, value);
    }
  return set;
}

// The queue is the attribute list of ACTION: the names are the actions, and the first one is next.
// An unknown name stays in place, so it yields 0 on each later call and blocks the actions behind
// it.
int dbadmActionGet() {
  DbadmState &st = dbadm_state();
  XmlNode *action = dbadm_find("ACTION");
  if (!action) return 0;
  const char *first = xmlGetNumAttributes(action) > 0 ? xmlGetAttributeNameValue(1, action) : nullptr;
  if (!first) {
    std::printf("\tFind attribute in node ACTION failed\n");
    return 0;
  }
  std::string name(first, strnlen(first, DBADM_VALUE_SIZE - 1));
  for (const ActionName &a : kActions) {
    if (name != a.name) continue;
    std::printf("\tAction '%s' found\n", name.c_str());
    // Removing the attribute moves the next action to the front. If the removal fails, 0 is
    // returned, as the same action would otherwise be handed out again and again.
    if (xmlDeleteAttribute(st.context, action, name.c_str()) != 0) return 0;
    return a.number;
  }
  std::printf("ACTION attribute '%s' does not match any known actions\n", name.c_str());
  return 0;
}
