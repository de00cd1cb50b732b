// The XML document library: trees of fixed-size nodes kept in contexts, parsing over expat,
// writing to streams and memory, the node operations, searches and enumerations.
// The records and the list operations under every tree change are described in README.md.
#pragma once
#include <cstddef>
#include <cstdint>

struct STRM;

// ---------------------------------------------------------------------------------------------
// Records
// ---------------------------------------------------------------------------------------------

// Node kinds. XML_KIND_PARENT marks the kinds that may have children and attributes,
// XML_KIND_CONTENT the kinds whose text is content.
enum : uint16_t {
  XML_KIND_PARENT = 8,
  XML_KIND_CONTENT = 16,
  XML_ELEMENT = 8,
  XML_DTD = 9,
  XML_DATA = 16,
  XML_PI = 18,
};

// Tag word of a node.
enum : uint16_t {
  XML_NODE_LIVE = 50100,
  XML_NODE_FREED = 15435,
};

struct XmlAttribute {
  XmlAttribute *next;
  char *name;   // zero-terminated copy, a freeable block of the context's group
  char *value;  // zero-terminated copy, a freeable block of the context's group
};

struct XmlNode {
  XmlNode *right;            // next node of the sibling list
  XmlNode *left;             // previous node of the sibling list
  XmlNode *fchild;           // element and DTD nodes only
  XmlNode *lchild;
  XmlNode *parent;           // null at the top of a document or a detached list
  char *text;                // interned: name, instruction text or character data
  XmlAttribute *attributes;  // element and DTD nodes only
  uint16_t kind;
  uint16_t tag;
  uint32_t handle_slot;      // 1 + the node's slot in the handle table, 0 while it has none
};

// One interned string; its text follows the header, the cell is handed out as the text's address.
struct XmlStringCell {
  XmlStringCell *next;  // chain of the same bucket, sorted by hash, length, bytes
  int32_t refs;
  uint32_t length;      // bytes without the terminating zero
  uint32_t hash;
  char text[];
};

inline constexpr int XML_STRING_BUCKETS = 1024;
inline constexpr uint32_t XML_SMALL_CELL_TEXT = 47;  // longest text of a small cell

struct XmlContext {
  uint32_t group;                                 // the context's memory group, 0 until the first node
  XmlStringCell *strings[XML_STRING_BUCKETS];     // chain heads, by hash & 1023
  XmlStringCell *free_cells;                      // unused small cells
  XmlNode *free_head;                             // free-node list, linked through `right`
  XmlNode *free_tail;
  uint32_t next_node_block;                       // nodes in the next node block
  uint32_t next_cell_block;                       // cells in the next small-cell block
};

// Positions of PlaceList, xmlMoveList and xmlDuplicate.
enum XmlPosition : int {
  XML_BEFORE = 1,
  XML_AFTER = 2,
  XML_END_OF_LIST = 3,
  XML_DETACHED = 4,
  XML_FIRST_CHILDREN = 5,
  XML_LAST_CHILDREN = 6,
};

// Trace hook: called as hook(0, format, ...) with one trace line; null while tracing is off.
using XmlTraceHook = int (*)(int unused, const char *format, ...);
extern XmlTraceHook xml_trace_hook;

// ---------------------------------------------------------------------------------------------
// Contexts, nodes and lists
// ---------------------------------------------------------------------------------------------

XmlContext *CreateContext(int32_t group);
void DeleteContext(XmlContext *context);
XmlNode *SetContextId(XmlNode *parent, XmlContext *context);
XmlNode *NewElement(XmlNode *parent, XmlContext *context, const char *name);
XmlNode *NewDTD(XmlNode *parent, XmlContext *context, const char *name);
XmlNode *NewData(XmlNode *parent, XmlContext *context, const char *text);
XmlNode *NewPI(XmlNode *parent, XmlContext *context, const char *text);
XmlNode *NewDataNBytes(XmlNode *parent, XmlContext *context, const char *text, int32_t length);
void FreeNode(XmlNode *node, XmlContext *context);

char *InternString(const char *text, XmlContext *context);
char *InternStringNBytes(const char *text, int32_t length, XmlContext *context);
void ReleaseString(const char *interned, XmlContext *context);

void DeleteList(XmlNode *first, XmlNode *last, XmlNode **after, XmlContext *context);
int RemoveList(XmlNode *first, XmlNode *last, XmlContext *context);
int DetachList(XmlNode *first, XmlNode *last, XmlNode *new_parent, XmlNode **out_first,
               XmlNode **out_last);
int CopyList(XmlNode *first, XmlNode *last, XmlNode *parent, XmlNode **out_first, XmlNode **out_last,
             XmlContext *context);
// The callback of PlaceList: DetachList or CopyList in this common shape.
using XmlListFn = int (*)(XmlNode *first, XmlNode *last, XmlNode *parent, XmlNode **out_first,
                          XmlNode **out_last, XmlContext *context);
int DetachListFn(XmlNode *first, XmlNode *last, XmlNode *parent, XmlNode **out_first,
                 XmlNode **out_last, XmlContext *context);
XmlNode *PlaceList(XmlNode *first, XmlNode *last, int position, XmlListFn callback, XmlNode *reference,
                   XmlContext *context);
int IsOutsideList(XmlNode *first, XmlNode *last, XmlNode *reference);

int xmlIsValidNode(const void *pointer);
void xmlReportNodeAction(XmlContext *context, const char *action, const XmlNode *node);

// Node handles: the integers that 4GL programs hold. A handle names a slot of a process-wide
// table and carries the slot's generation, so a handle of a freed node, of a deleted context or a
// made-up number is refused. Handles are positive and below 2^31.
int32_t xmlNodeHandle(XmlNode *node);           // 0 for a bad node
XmlNode *xmlNodeFromHandle(int32_t handle);     // null for a stale or unknown handle

// ---------------------------------------------------------------------------------------------
// Streams and writing
// ---------------------------------------------------------------------------------------------

struct XmlStream;
struct xml_stream_ops {
  int32_t (*read)(XmlStream *s, void *area, int32_t count);         // bytes read, 0 at end or error
  int32_t (*write)(XmlStream *s, const void *data, int32_t count);  // bytes accepted
  int64_t (*tell)(XmlStream *s);
  void (*seek)(XmlStream *s, int64_t position);                     // from the start
  int (*is_binary)(XmlStream *s);                                   // positions are byte counts
};
// Every stream record begins with its operations table.
struct XmlStream {
  const xml_stream_ops *ops;
};
struct XmlStrmStream {
  const xml_stream_ops *ops;
  STRM *strm;
};
struct XmlMemBuffer {
  const xml_stream_ops *ops;
  char *position;
  uint32_t room;   // bytes left
  char *base;
  uint32_t size;
  uint32_t count;  // bytes read, or bytes offered for writing (also those dropped)
};
extern const xml_stream_ops xml_strm_ops;
extern const xml_stream_ops xml_mem_ops;
void xmlStrmStreamInit(XmlStrmStream *s, STRM *strm);
void xmlMemBufferInit(XmlMemBuffer *m, void *area, uint32_t size);

// Converter of texts: (output, zero-terminated input, capacity) -> output length or negative.
using XmlTextConverter = int (*)(char *output, const char *input, int capacity);

struct XmlWriter {
  char *position;
  char *base;
  uint32_t room;
  uint32_t size;
  int32_t status;      // 0 ok, -1 write or conversion failure, -2 invalid characters
  XmlStream *stream;   // null: the buffer is the whole output
  uint32_t count;      // bytes handed on
};
void xmlWriterInit(XmlWriter *w, void *buffer, uint32_t size, XmlStream *stream);

extern XmlTextConverter xml_write_converter;

int32_t xmlWriteTo(XmlTextConverter converter, XmlWriter *writer, XmlNode *first, XmlNode *last, int indent);
int32_t xmlWriteBuffered(XmlStream *stream, XmlNode *first, XmlNode *last, int indent,
                         XmlTextConverter converter);
int32_t xmlWriteToArea(void *area, uint32_t size, XmlNode *first, XmlNode *last, int indent,
                       XmlTextConverter converter);
int32_t xmlWriteToMemory(void *area, uint32_t size, XmlNode *first, XmlNode *last, int indent);
int32_t xmlTssWriteStrm(STRM *strm, XmlNode *first, XmlNode *last, int indent);
int32_t xmlTssWriteArea(void *area, uint32_t size, XmlNode *first, XmlNode *last, int indent);
int32_t xmlTssWriteMemory(void *area, uint32_t size, XmlNode *first, XmlNode *last, int indent);
int32_t xmlWriteStrmWith(STRM *strm, XmlTextConverter converter, int indent, XmlNode *first,
                         XmlNode *last);

// The XML character-data check: well-formed UTF-8 without forbidden characters. 1 valid.
int IsXmlCharData(const char *bytes, size_t length, size_t *valid_prefix);

// ---------------------------------------------------------------------------------------------
// Parsing
// ---------------------------------------------------------------------------------------------

extern XmlTextConverter xml_text_converter;
// The message area of a parse holds at least this many bytes.
inline constexpr size_t XML_MESSAGE_SIZE = 256;

XmlNode *xmlParseBuffer(char *message, int mode, const char *text, int32_t length, XmlContext *context);
XmlNode *xmlParseStream(char *message, int mode, XmlStream *stream, XmlContext *context);

XmlNode *xmlReadBufferWith(char *message, const char *text, int32_t length, XmlContext *context,
                           XmlTextConverter converter);
XmlNode *xmlReadBufferWithMode(char *message, int mode, const char *text, int32_t length,
                               XmlContext *context, XmlTextConverter converter);
XmlNode *xmlReadStreamWith(char *message, XmlStream *stream, XmlContext *context,
                           XmlTextConverter converter);
XmlNode *xmlReadStreamWithMode(char *message, int mode, XmlStream *stream, XmlContext *context,
                               XmlTextConverter converter);
XmlNode *xmlTssReadBuffer(char *message, const char *text, int32_t length, XmlContext *context);
XmlNode *xmlTssReadBufferMode(char *message, int mode, const char *text, int32_t length,
                              XmlContext *context);
XmlNode *xmlTssReadStrm(char *message, STRM *strm, XmlContext *context);
XmlNode *xmlTssReadStrmMode(char *message, int mode, STRM *strm, XmlContext *context);
XmlNode *xmlReadStrmWith(char *message, STRM *strm, XmlContext *context, XmlTextConverter converter);
XmlNode *xmlReadStrmWithMode(char *message, int mode, STRM *strm, XmlContext *context,
                             XmlTextConverter converter);

// ---------------------------------------------------------------------------------------------
// Node operations
// ---------------------------------------------------------------------------------------------

XmlNode *xmlNewNode(XmlNode *parent, XmlContext *context, const char *text, int type);
XmlNode *xmlNewElement(XmlContext *context, const char *name, XmlNode *parent);
XmlNode *xmlNewData(XmlContext *context, const char *text, XmlNode *parent);
XmlNode *xmlNewDataNBytes(XmlContext *context, const char *text, int32_t length, XmlNode *parent);
XmlNode *xmlNewDataElement(XmlNode *parent, const char *name, XmlContext *context, const char *text);
XmlNode *xmlNewDataElementNBytes(XmlNode *parent, const char *name, XmlContext *context,
                                 const char *text, int32_t length);
int xmlRewriteDataElement(XmlNode *parent, const char *text, const char *name, XmlContext *context);

int xmlGetType(XmlNode *node);
char *xmlGetNameValue(XmlNode *node);
int xmlCopyNameValue(XmlNode *node, char *area, int size);
int xmlGetData(int size, char *area, XmlNode *node);
int xmlGetDataLength(XmlNode *node);
int xmlGetDataElement(char *area, int size, XmlNode *parent, const char *name);
int xmlGetDataElementLength(XmlNode *parent, const char *name);
XmlNode *xmlGetParent(XmlNode *node);
XmlNode *xmlGetFChild(XmlNode *node);
XmlNode *xmlGetLChild(XmlNode *node);
XmlNode *xmlGetRSib(XmlNode *node);
XmlNode *xmlGetLSib(XmlNode *node);
int xmlGetNumAttributes(XmlNode *node);
int xmlGetNumChilds(XmlNode *node);
int xmlGetNumSib(XmlNode *node);
int xmlGetRNumSib(XmlNode *node);
int xmlGetNumLSib(XmlNode *node);
char *xmlGetAttributeValue(XmlNode *node, const char *name);
int xmlCopyAttributeValue(XmlNode *node, const char *name, char *area, int size);
char *xmlGetAttributeNameValue(int index, XmlNode *node);
int xmlCopyAttributeNameValue(XmlNode *node, int index, char *area, int size);
inline constexpr int XML_DT_AREA = 256;
int xmlGetDt(char *area, XmlNode *node);
int xmlGetCt(XmlNode *node);

int xmlSetName(XmlContext *context, XmlNode *node, const char *name);
int xmlSetData(XmlContext *context, XmlNode *node, const char *text);
int xmlSetAttribute(const char *value, const char *name, XmlNode *node, XmlContext *context);
int xmlDeleteAttribute(XmlContext *context, XmlNode *node, const char *name);
int xmlDeleteList(XmlContext *context, XmlNode *last, XmlNode *first);

XmlNode *xmlMoveList(XmlNode *last, XmlNode *reference, int position, XmlNode *first);
XmlNode *xmlMoveListBefore(XmlNode *last, XmlNode *reference, XmlNode *first);
XmlNode *xmlMoveListAfter(XmlNode *last, XmlNode *reference, XmlNode *first);
XmlNode *xmlMoveListToEnd(XmlNode *last, XmlNode *reference, XmlNode *first);
XmlNode *xmlMoveListDetached(XmlNode *last, XmlNode *first);
XmlNode *xmlMoveListFirstChild(XmlNode *last, XmlNode *reference, XmlNode *first);
XmlNode *xmlMoveListLastChild(XmlNode *last, XmlNode *reference, XmlNode *first);

XmlNode *xmlDuplicate(XmlContext *context, XmlNode *last, int position, XmlNode *first, XmlNode *reference);
XmlNode *xmlDuplicateBefore(XmlContext *context, XmlNode *last, XmlNode *first, XmlNode *reference);
XmlNode *xmlDuplicateAfter(XmlContext *context, XmlNode *last, XmlNode *first, XmlNode *reference);
XmlNode *xmlDuplicateToEnd(XmlContext *context, XmlNode *last, XmlNode *first, XmlNode *reference);
XmlNode *xmlDuplicateDetached(XmlContext *context, XmlNode *last, XmlNode *first);
XmlNode *xmlDuplicateFirstChild(XmlContext *context, XmlNode *last, XmlNode *first, XmlNode *reference);
XmlNode *xmlDuplicateLastChild(XmlContext *context, XmlNode *last, XmlNode *first, XmlNode *reference);

// TSS bridges (source "xmltss").
extern int xml_quiet_conversion;
int xmlCheckTssString(const char *text);
int xmlUtf8ToCodeweaveer(char *output, const char *input, int capacity);
int xmlTssToUtf8Converter(char *output, const char *input, int capacity);

// ---------------------------------------------------------------------------------------------
// Searches and enumerations
// ---------------------------------------------------------------------------------------------

XmlNode *xmlFindFirst(const char *name, XmlNode *node);
XmlNode *xmlFindFirstInList(const char *name, XmlNode *first, XmlNode *last);
XmlNode *xmlFindFirstMatch(const char *pattern, XmlNode *node);
XmlNode *xmlFindFirstMatchInList(const char *pattern, XmlNode *first, XmlNode *last);
XmlNode *xmlFindMatch(const char *pattern, XmlContext *context, XmlNode *node);
XmlNode *xmlFindMatchInList(XmlContext *context, XmlNode *last, XmlNode *first, const char *pattern);
XmlNode *xmlFindNodes(const char *name, int *count, XmlContext *context, XmlNode *node, int maximum);
XmlNode *xmlFindSetOfSiblingNodes(const char *name, int *count, XmlContext *context, XmlNode *node,
                                  int maximum);
int xmlListCmp(XmlNode *last1, XmlNode *last2, XmlNode *first1, XmlNode *first2);
