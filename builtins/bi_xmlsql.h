// XML-SQL: queries described in an XML request (a constructor), their rows written back as
// `tuple` elements of the request's dataset, and the shell-wide caches of parsed queries and of
// open cursors that later requests continue by number.
//
// bi_xmlsql_request.cpp reads a request (constructors, cursor attributes, parameter sets) and
// records failures in the error element; bi_xmlsql_result.cpp builds the layout of the rows and
// writes values and metadata; bi_xmlsql_cache.cpp keeps the pools and runs the built-ins.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct XmlContext;
struct XmlNode;
struct XSCursor;

// ---- request -------------------------------------------------------------------------------------------
inline constexpr int XS_QUERY_MAX = 4095;   // bytes of a query text
inline constexpr int XS_ID_MAX = 255;       // bytes of a constructor id
inline constexpr int XS_NAME_MAX = 127;     // bytes of a layout or parameter name
inline constexpr int XS_DEFAULT_ROWS = 5000;
inline constexpr int XS_NESTING_LIMIT = 16;

// One parsed constructor of a request.
struct XSConstructor {
  std::string query;           // normalised
  std::string id;
  XmlNode *layout = nullptr;   // the top layout element (the first child of `layout`)
  XmlNode *parameters = nullptr;
  XmlNode *parameterlist = nullptr;
  XSConstructor *next = nullptr;
  bool made_up_layout = false;  // the layout is one element named by the query's first table
  bool metadata = false;
};

// The attributes of a request's `cursor` element, defaults applied.
struct XsCursorAttrs {
  int32_t num_rows = XS_DEFAULT_ROWS;
  int32_t position = 0;
  int32_t id = 0;
  int32_t parameter_index = 0;
};

// The failures of one call, gathered as `elem` texts of an element `error` (TYPE="Enumeration")
// made in `context` on the first failure.
struct XsErrors {
  XmlContext *context = nullptr;
  XmlNode *element = nullptr;
  void add(const char *format, ...) __attribute__((format(printf, 2, 3)));
  void add_text(const std::string &text);
  bool any() const { return element != nullptr; }
  std::vector<std::string> texts() const;
  void clear();  // the element freed
};

// A parsed request: the dataset, the constructors (the main one first, the nested ones chained
// behind it), the cursor element of the main constructor.
struct XsRequest {
  XmlNode *dataset = nullptr;
  XmlNode *cursor = nullptr;
  std::vector<XSConstructor *> constructors;  // owned, with their made-up layouts
  XmlContext *layout_context = nullptr;
  XsCursorAttrs attrs;
  XsRequest() = default;
  XsRequest(const XsRequest &) = delete;
  XsRequest &operator=(const XsRequest &) = delete;
  ~XsRequest();
  XSConstructor *main() const { return constructors.empty() ? nullptr : constructors.front(); }
  // The nested constructor whose id is `href` (without '#'), or null.
  XSConstructor *find(const char *href) const;
};

// Query text: outside quotes runs of white space become one blank and letters are lowered.
std::string xs_normalise_query(const char *text);

// Reads the request whose node is `request`; made-up layouts are made in `layout_context`.
// 0, or -1 with the failures in `errors`.
int xs_read_request(XmlNode *request, XmlContext *layout_context, XsRequest *out, XsErrors *errors);

// The cursor element's attributes (absent or out of range: the defaults).
XsCursorAttrs xs_cursor_attrs(XmlNode *cursor);

// The parameter set of a call: the child of `parameterlist` at `index`, else `parameters`, else
// null. `failed` is set (with "ParameterIndex out of parameterList") when the list has no such child.
XmlNode *xs_parameter_set(const XSConstructor &c, int32_t index, XsErrors *errors, bool *failed);

// The object gate: 't' as the name's second character, 't' or 'm' as its third.
bool xs_object_allowed(const char *object_name);

// ---- result documents ----------------------------------------------------------------------------------
// Layout item flags.
enum : int {
  XSL_MADE = 1, XSL_ASSOCIATION = 2, XSL_ELEMENT = 8, XSL_ALIAS = 16, XSL_REFERENCE = 32, XSL_NEW_TUPLE = 0x80,
};

struct XSLayout {
  std::string name;
  XmlNode *out = nullptr;  // the element made for the current row
  XSLayout *next = nullptr;
  XSLayout *child = nullptr;
  int flags = 0;
  std::string href;        // without '#'
  XSCursor *nested = nullptr;
};

// Host-variable kinds.
enum : int { XSV_COLUMN = 1, XSV_COMPNR = 5, XSV_TABLE = 6, XSV_HOSTVAR = 8 };

struct XSHostVar {
  std::string name;
  XSLayout *item = nullptr;
  XSHostVar *next = nullptr;
  int db_type = 0;
  int kind = 0;
  int offset = 0;   // of the column part (9 for table.column)
  int depth = 1;
  int size = 0;
};

// The layout tree of a cursor from the top layout element (top: the main constructor, or one
// reached from an association item); every host variable attached to its item. Null with the
// failure in `errors`. The tree is freed by xs_free_layout.
XSLayout *xs_build_layout(XmlNode *top_element, bool top, XSHostVar *vars, XsErrors *errors);
void xs_free_layout(XSLayout *root);
// The items in depth-first order (for tests and the metadata).
void xs_layout_walk(XSLayout *root, void (*fn)(XSLayout *, int depth, void *), void *arg);

// The output state of one request: the dataset, the association counter and the context.
struct XsOutput {
  XmlNode *dataset = nullptr;
  XmlContext *context = nullptr;
  int32_t association = 0;
  bool skipping = false;
  bool new_tuple = true;
  XsErrors *errors = nullptr;
  XmlNode *row_parent = nullptr;  // rows of a nested constructor: their elements go here, unwrapped
};

// Builds the elements of a new row under the dataset from the layout (tuple, old, item elements):
// false on failure ("Memory problems in xsNewTuple").
bool xs_new_tuple(XsOutput *out, XSLayout *root);
// Writes one delivered value (database type, bytes, length, info: depth, digits before and after
// the point) of `var` into the current row; the row is made on the first value.
void xs_put_value(XsOutput *out, XSLayout *root, XSHostVar *var, const void *value, int type, int32_t length,
                  const int32_t *info);
// The text of one value by its database type: false when it writes nothing (empty values and
// types without text; `error` is set for the illegal types).
bool xs_value_text(int type, const unsigned char *value, int32_t length, int decimals, std::string *text,
                   std::string *error);
// The metadata type of a database type code and the metadata names of XML type codes.
int xs_metadata_type(int db_type);
const char *xs_metadata_type_name(int xml_type);
// The database type a parameter's dt binds as (xml type code of xmlGetDt; 0: string).
int xs_db_type_of_dt(int xml_type);

// A string parameter aligned by its dictionary column's alignment code ('l', 'm', 'r') within the
// column's size: leading blanks dropped, then moved right by half or all of the free room.
std::string xs_align_text(const std::string &text, int adjust, int size);

// Removes the first `tuple` of a dataset named `dataset` with every following sibling.
void xs_remove_tuples(XmlNode *dataset, XmlContext *context);

// ---- caches and built-ins ------------------------------------------------------------------------------
void bi_xmlsql_install();
// Frees both pools (the shell's exit and stop routines).
void xmlsql_release_caches();
