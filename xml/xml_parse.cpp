// Parsing XML text into a node tree over expat: the four callbacks that build the tree, the
// white-space modes and xml:space, the conversion of every name and text, the error messages,
// and the readers of a memory buffer and of a stream that stop after one document.
#include <expat.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_mem.h"
#include "base/os/os_library.h"
#include "xml/xml_int.h"

// Builds a node tree from XML text by letting expat drive four callbacks over one XmlParseState. A
// Parse object owns the expat parser, that state and a container element at stack entry 0, under
// which the document's nodes collect. Character data gathers in a buffer until Flush converts and
// interns it into the open data node. A failing callback records its message through Fail, and
// Feed or Finish passes it to the caller. On success Finish detaches the container's children;
// otherwise the destructor deletes them with it. The converter here is shared by the whole
// process.
XmlTextConverter xml_text_converter = nullptr;

namespace {

// expat, loaded with the first parse: every library linked with a program costs each start a
// little, and many programs never read a document.
struct Expat {
  // Each member takes the name and, through decltype, the exact signature of an expat function, so
  // calls look as usual without linking to it. The pointers are null until expat_library.load
  // succeeds in the Parse constructor.
  decltype(&::XML_ErrorString) XML_ErrorString = nullptr;
  decltype(&::XML_GetBuffer) XML_GetBuffer = nullptr;
  decltype(&::XML_GetCurrentByteIndex) XML_GetCurrentByteIndex = nullptr;
  decltype(&::XML_GetCurrentColumnNumber) XML_GetCurrentColumnNumber = nullptr;
  decltype(&::XML_GetCurrentLineNumber) XML_GetCurrentLineNumber = nullptr;
  decltype(&::XML_GetErrorCode) XML_GetErrorCode = nullptr;
  decltype(&::XML_GetInputContext) XML_GetInputContext = nullptr;
  decltype(&::XML_Parse) XML_Parse = nullptr;
  decltype(&::XML_ParseBuffer) XML_ParseBuffer = nullptr;
  decltype(&::XML_ParserCreate_MM) XML_ParserCreate_MM = nullptr;
  decltype(&::XML_ParserFree) XML_ParserFree = nullptr;
  decltype(&::XML_SetCharacterDataHandler) XML_SetCharacterDataHandler = nullptr;
  decltype(&::XML_SetElementHandler) XML_SetElementHandler = nullptr;
  decltype(&::XML_SetProcessingInstructionHandler) XML_SetProcessingInstructionHandler = nullptr;
  decltype(&::XML_SetUserData) XML_SetUserData = nullptr;
  decltype(&::XML_StopParser) XML_StopParser = nullptr;
};
Expat expat;
// A function newly called through expat needs both a member above and an entry here; without the
// entry its pointer stays null.
const OsLibraryEntry kExpatEntries[] = {
    os_library_entry("XML_ErrorString", &expat.XML_ErrorString),
    os_library_entry("XML_GetBuffer", &expat.XML_GetBuffer),
    os_library_entry("XML_GetCurrentByteIndex", &expat.XML_GetCurrentByteIndex),
    os_library_entry("XML_GetCurrentColumnNumber", &expat.XML_GetCurrentColumnNumber),
    os_library_entry("XML_GetCurrentLineNumber", &expat.XML_GetCurrentLineNumber),
    os_library_entry("XML_GetErrorCode", &expat.XML_GetErrorCode),
    os_library_entry("XML_GetInputContext", &expat.XML_GetInputContext),
    os_library_entry("XML_Parse", &expat.XML_Parse),
    os_library_entry("XML_ParseBuffer", &expat.XML_ParseBuffer),
    os_library_entry("XML_ParserCreate_MM", &expat.XML_ParserCreate_MM),
    os_library_entry("XML_ParserFree", &expat.XML_ParserFree),
    os_library_entry("XML_SetCharacterDataHandler", &expat.XML_SetCharacterDataHandler),
    os_library_entry("XML_SetElementHandler", &expat.XML_SetElementHandler),
    os_library_entry("XML_SetProcessingInstructionHandler", &expat.XML_SetProcessingInstructionHandler),
    os_library_entry("XML_SetUserData", &expat.XML_SetUserData),
    os_library_entry("XML_StopParser", &expat.XML_StopParser),
};
OsLazyLibrary expat_library(EXPAT_SONAME, kExpatEntries, sizeof kExpatEntries / sizeof kExpatEntries[0]);

constexpr int kStackEntries = 256;
constexpr int kStackUsed = 255;  // the container and 254 nested elements
constexpr size_t kArea = 10240;
constexpr int kPiece = 4096;
const char kNoStack[] = "No more stack entries available";
const char kConversion[] = "Conversion to LOCAL failed";
const char kNoMemory[] = "";

// Saves the mode that held before an element's xml:space changed it. The records form a stack with
// the innermost element on top.
struct ModeRecord {
  XmlNode *element;
  int previous;
  ModeRecord *next;
};

// Passed to the callbacks as expat's user data. length stays below capacity, which leaves room for
// the closing zero.
struct XmlParseState {
  XmlContext *context;
  int top;                          // next free entry of the element stack
  XmlNode *stack[kStackEntries];    // entry 0 holds the document container
  // The data node the buffered text belongs to; its own text stays null until Flush.
  XmlNode *open_data;
  char builtin[kArea];
  char *text;                       // text buffer: the built-in area or a grown block
  size_t capacity;
  size_t length;
  const char *error;
  int mode;
  ModeRecord *modes;
  XML_Parser parser;
  bool root_closed;
};

// expat's allocations go to the base allocator.
void *MmMalloc(size_t n) { return n > size_t(INT32_MAX) ? nullptr : al_alloc(int32_t(n), AL_DEFAULT | AL_FREEABLE); }
// al_alloc takes a signed 32-bit size, so larger requests are refused. A null block means a plain
// allocation, as realloc callers expect.
void *MmRealloc(void *p, size_t n) {
  if (n > size_t(INT32_MAX)) return nullptr;
  return p ? al_realloc(p, int32_t(n)) : al_alloc(int32_t(n), AL_DEFAULT | AL_FREEABLE);
}
void MmFree(void *p) { al_free(p); }
const XML_Memory_Handling_Suite kMemory = {MmMalloc, MmRealloc, MmFree};

bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// The first failure wins, and only the pointer is kept, so message must outlive the parse.
// XML_FALSE makes the stop final, but expat may still deliver some callbacks afterwards, which is
// why they test error.
void Fail(XmlParseState *st, const char *message) {
  if (st->error) return;
  st->error = message;
  expat.XML_StopParser(st->parser, XML_FALSE);
}

// A converted text in a work area of at least kArea bytes; null after a failure (error set).
class Local {
 public:
  // Without a converter data_ is the caller's own pointer, so text must stay valid and unchanged
  // while the Local is used. With one, the result goes into small_ or, for an area_size above
  // 10240, into an allocated block. The text must then end in a zero, because the converter gets
  // no length.
  Local(XmlParseState *st, const char *text, size_t length, size_t area_size) {
    if (!xml_text_converter) {
      data_ = text;
      length_ = length;
      return;
    }
    if (area_size > kArea) {
      if (area_size > size_t(INT32_MAX) ||
          !(owned_ = static_cast<char *>(al_alloc(int32_t(area_size), AL_DEFAULT | AL_FREEABLE)))) {
        Fail(st, kNoMemory);
        return;
      }
    } else {
      area_size = kArea;
    }
    char *area = owned_ ? owned_ : small_;
    int n = xml_text_converter(area, text, int(area_size));
    if (n < 0) {
      Fail(st, kConversion);
      return;
    }
    data_ = area;
    length_ = std::strlen(area);
  }
  ~Local() { al_free(owned_); }
  Local(const Local &) = delete;
  Local &operator=(const Local &) = delete;
  const char *data() const { return data_; }
  size_t length() const { return length_; }

 private:
  char small_[kArea];
  char *owned_ = nullptr;
  const char *data_ = nullptr;
  size_t length_ = 0;
};

void ResetText(XmlParseState *st) {
  if (st->text != st->builtin) al_free(st->text);
  st->text = st->builtin;
  st->capacity = kArea;
  st->length = 0;
}

// Leading and trailing white space removed, each inner run replaced by one blank.
size_t NormaliseSpace(char *s, size_t n) {
  // out never runs ahead of i, so the text is rewritten in place. Two blanks, a, three blanks, b
  // and a blank become "a b": leading blanks leave pending false, and a trailing one is never
  // written out.
  size_t out = 0;
  bool pending = false;
  for (size_t i = 0; i < n; ++i) {
    if (IsSpace((unsigned char)s[i])) {
      pending = out > 0;
      continue;
    }
    if (pending) s[out++] = ' ';
    pending = false;
    s[out++] = s[i];
  }
  return out;
}

// Ends the current run of character data. It has to run before anything changes the element stack
// or the mode, since the buffered text belongs to the old position.
void Flush(XmlParseState *st) {
  if (st->open_data) {
    XmlNode *node = st->open_data;
    st->open_data = nullptr;
    // Normalising the whole gathered text turns a blank run split over several expat calls into
    // one blank.
    if (st->mode == 2) st->length = NormaliseSpace(st->text, st->length);
    st->text[st->length] = 0;
    // The area allows two output bytes for each input byte and a zero: 5119 bytes still fit the
    // inline area, while 5120 need 10241 and an allocated one.
    Local local(st, st->text, st->length, 2 * st->length + 1);
    if (local.data()) {
      node->text = InternStringNBytes(local.data(), int32_t(local.length()), st->context);
      if (!node->text) Fail(st, kNoMemory);
    }
  }
  // Must come after the Local's scope, because without a converter the Local points into st->text.
  ResetText(st);
}

void XMLCALL ParserCharData(void *user, const XML_Char *s, int len) {
  auto *st = static_cast<XmlParseState *>(user);
  if (st->error) return;
  // expat hands over a line feed as a call of its own. In mode 0 it ends the current text and is
  // dropped, so a, line feed, b gives two data nodes, a and b.
  if (len == 1 && s[0] == '\n' && st->mode == 0) {
    Flush(st);
    return;
  }
  if (!st->open_data) {
    // A piece of white space alone opens no node unless the mode is 1; once a node is open, white
    // space is appended like other text.
    if (st->mode != 1) {
      int i = 0;
      while (i < len && IsSpace((unsigned char)s[i])) ++i;
      if (i == len) return;
    }
    // Linking the node now fixes its place among the siblings. If the parse fails before Flush, it
    // is deleted with its text still null, which ReleaseString accepts.
    XmlNode *node = SetContextId(st->stack[st->top - 1], st->context);
    if (!node) {
      Fail(st, kNoMemory);
      return;
    }
    node->kind = XML_DATA;
    st->open_data = node;
    XmlTrace(st->context, "ParserCharData", node);
  }
  size_t need = st->length + size_t(len) + 1;
  if (need > st->capacity) {
    // Doubles until above need: 10000 bytes held and 500 more need 10501, so 10240 becomes 20480.
    size_t cap = st->capacity;
    while (cap <= need) cap *= 2;
    if (cap > size_t(INT32_MAX)) {
      Fail(st, kNoMemory);
      return;
    }
    char *grown;
    // The built-in area is part of the state and no block of its own, so the first growth
    // allocates and copies instead of reallocating.
    if (st->text == st->builtin) {
      grown = static_cast<char *>(al_alloc(int32_t(cap), AL_DEFAULT | AL_FREEABLE));
      if (grown) std::memcpy(grown, st->text, st->length);
    } else {
      grown = static_cast<char *>(al_realloc(st->text, int32_t(cap)));
    }
    if (!grown) {
      Fail(st, kNoMemory);
      return;
    }
    st->text = grown;
    st->capacity = cap;
  }
  std::memcpy(st->text + st->length, s, size_t(len));
  st->length += size_t(len);
}

// Sets or replaces an attribute, keeping the order in which names first appear. The value is
// copied before the list is touched, so a failed copy leaves an old value in place; is_new is
// written only on success.
bool SetAttribute(XmlParseState *st, XmlNode *element, const char *name, const char *value, bool *is_new) {
  int32_t g = int32_t(st->context->group);
  char *v = al_strdup_in(g, value, AL_BY_ID | AL_FREEABLE | AL_ZERO);
  if (!v) return false;
  XmlAttribute **tail = &element->attributes;
  for (; *tail; tail = &(*tail)->next) {
    if (std::strcmp((*tail)->name, name) == 0) {
      al_free((*tail)->value);
      (*tail)->value = v;
      *is_new = false;
      return true;
    }
  }
  auto *a = static_cast<XmlAttribute *>(al_alloc(int32_t(sizeof(XmlAttribute)), AL_BY_ID | AL_FREEABLE | AL_ZERO, g));
  char *n = a ? al_strdup_in(g, name, AL_BY_ID | AL_FREEABLE | AL_ZERO) : nullptr;
  if (!n) {
    al_free(a);
    al_free(v);
    return false;
  }
  a->name = n;
  a->value = v;
  *tail = a;
  *is_new = true;
  return true;
}

// The element is linked and pushed before its attributes are read. A failure in the loop therefore
// needs no clean-up here, as the element already hangs below the container that Parse deletes.
void XMLCALL ParserStartTag(void *user, const XML_Char *name, const XML_Char **atts) {
  auto *st = static_cast<XmlParseState *>(user);
  Flush(st);
  if (st->error) return;
  // top starts at 1 for the container, so the 254th nested element takes entry 254 and the next
  // one is refused.
  if (st->top >= kStackUsed) {
    Fail(st, kNoStack);
    return;
  }
  Local local_name(st, name, std::strlen(name), kArea);
  if (!local_name.data()) return;
  XmlNode *element = NewElement(st->stack[st->top - 1], st->context, local_name.data());
  if (!element) {
    Fail(st, kNoMemory);
    return;
  }
  st->stack[st->top++] = element;
  for (int i = 0; atts[i]; i += 2) {
    Local an(st, atts[i], std::strlen(atts[i]), kArea);
    if (!an.data()) return;
    Local av(st, atts[i + 1], std::strlen(atts[i + 1]), kArea);
    if (!av.data()) return;
    bool is_new = false;
    if (!SetAttribute(st, element, an.data(), av.data(), &is_new)) {
      Fail(st, kNoMemory);
      return;
    }
    if (st->mode != 0 && std::strcmp(an.data(), "xml:space") == 0) {
      // Names that become equal in conversion must not push a second record, because ParserEndTag
      // pops just one for each element.
      if (is_new) {
        auto *r = static_cast<ModeRecord *>(al_alloc(int32_t(sizeof(ModeRecord)), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
        if (!r) {
          Fail(st, kNoMemory);
          return;
        }
        *r = ModeRecord{element, st->mode, st->modes};
        st->modes = r;
      }
      // Any value but preserve selects mode 2. With mode 1 outside, an element marked default has
      // its text normalised, and its end tag brings mode 1 back.
      st->mode = std::strcmp(av.data(), "preserve") == 0 ? 1 : 2;
    }
  }
}

void XMLCALL ParserEndTag(void *user, const XML_Char *) {
  auto *st = static_cast<XmlParseState *>(user);
  // The last text of the element is flushed while the element's own mode still holds.
  Flush(st);
  if (st->error) return;
  if (st->top > 1) {
    XmlNode *element = st->stack[--st->top];
    if (st->modes && st->modes->element == element) {
      ModeRecord *r = st->modes;
      st->mode = r->previous;
      st->modes = r->next;
      al_free(r);
    }
    if (st->top == 1) st->root_closed = true;
  }
}

// Makes one node whose text is the target, a blank and the data. Outside the root element it goes
// under the container, and so ends up beside the root in the returned list.
void XMLCALL ParserPI(void *user, const XML_Char *target, const XML_Char *data) {
  auto *st = static_cast<XmlParseState *>(user);
  Flush(st);
  if (st->error) return;
  char joined[kArea];
  size_t t = std::strlen(target), d = std::strlen(data);
  // An instruction that does not fit the area is refused rather than cut.
  if (t + 1 + d + 1 > sizeof joined) {
    Fail(st, kConversion);
    return;
  }
  std::memcpy(joined, target, t);
  joined[t] = ' ';
  // The extra byte takes the closing zero along, which the converter needs.
  std::memcpy(joined + t + 1, data, d + 1);
  Local local(st, joined, t + 1 + d, kArea);
  if (!local.data()) return;
  if (!NewPI(st->stack[st->top - 1], st->context, local.data())) Fail(st, kNoMemory);
}

// message must hold XML_MESSAGE_SIZE bytes. expat counts lines from 1 and columns from 0.
void FormatExpatError(XML_Parser p, char *message) {
  XML_Error code = expat.XML_GetErrorCode(p);
  if (code >= 1 && code <= 19)
    std::snprintf(message, XML_MESSAGE_SIZE, "Line: %d;Col: %d; %s", int(expat.XML_GetCurrentLineNumber(p)),
                  int(expat.XML_GetCurrentColumnNumber(p)), expat.XML_ErrorString(code));
  else
    std::snprintf(message, XML_MESSAGE_SIZE, "unknown parser error message %d", int(code));
}

// After the root element, an XML declaration opens the next document: expat reports it as junk
// after the document element, at the declaration's first byte. True when that is what stopped it.
bool StoppedAtDeclaration(XmlParseState *st) {
  if (!st->root_closed || expat.XML_GetErrorCode(st->parser) != XML_ERROR_JUNK_AFTER_DOC_ELEMENT) return false;
  int offset = 0, size = 0;
  const char *context = expat.XML_GetInputContext(st->parser, &offset, &size);
  // Six bytes are needed: five for the opening and one more, which tells a declaration from an
  // instruction whose target merely begins with xml, such as xml-stylesheet.
  if (!context || offset < 0 || size - offset < 6) return false;
  const char *at = context + offset;
  return std::memcmp(at, "<?xml", 5) == 0 && (IsSpace((unsigned char)at[5]) || at[5] == '?');
}

// The parse of one call: expat parser, state and container.
class Parse {
 public:
  // An early return leaves container_ null, so ready() is false, and the destructor releases what
  // was made so far.
  Parse(char *message, int mode, XmlContext *context) : message_(message) {
    message_[0] = 0;
    std::string why;
    if (!expat_library.load(&why)) {
      std::snprintf(message_, XML_MESSAGE_SIZE, "The XML parser cannot start: %s", why.c_str());
      return;
    }
    st_ = static_cast<XmlParseState *>(al_alloc(int32_t(sizeof(XmlParseState)), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
    if (!st_) return;
    st_->parser = expat.XML_ParserCreate_MM(nullptr, &kMemory, nullptr);
    if (!st_->parser) return;
    st_->context = context;
    st_->mode = mode;
    st_->text = st_->builtin;
    st_->capacity = kArea;
    expat.XML_SetUserData(st_->parser, st_);
    expat.XML_SetElementHandler(st_->parser, ParserStartTag, ParserEndTag);
    expat.XML_SetCharacterDataHandler(st_->parser, ParserCharData);
    expat.XML_SetProcessingInstructionHandler(st_->parser, ParserPI);
    container_ = NewElement(nullptr, context, "NULL");
    if (!container_) return;
    st_->stack[0] = container_;
    st_->top = 1;
  }
  // The parser goes before the state its callbacks use. Mode records are left over when the parse
  // stopped inside marked elements. After a successful Finish the container is empty; after a
  // failure it takes the partial tree with it.
  ~Parse() {
    if (!st_) return;
    if (st_->parser) expat.XML_ParserFree(st_->parser);
    ResetText(st_);
    for (ModeRecord *r = st_->modes, *next; r; r = next) {
      next = r->next;
      al_free(r);
    }
    if (container_) RemoveList(container_, container_, st_->context);
    al_free(st_);
  }
  Parse(const Parse &) = delete;
  Parse &operator=(const Parse &) = delete;

  bool ready() const { return container_ != nullptr; }
  XmlParseState *state() { return st_; }

  // One piece: true while the parse goes on; *complete when the document ended at a declaration.
  bool Feed(int status, bool *complete) {
    *complete = false;
    // Tested before the status, because a stop through Fail also shows up as an expat error, whose
    // text would hide the real cause.
    if (st_->error) {
      std::snprintf(message_, XML_MESSAGE_SIZE, "%s", st_->error);
      return false;
    }
    if (status == XML_STATUS_ERROR) {
      // The one expat error that counts as success: the next declaration marks the end of this
      // document.
      if (StoppedAtDeclaration(st_)) {
        *complete = true;
        return true;
      }
      FormatExpatError(st_->parser, message_);
      return false;
    }
    return true;
  }

  // Success: the container's children as a free-standing list; the container goes.
  XmlNode *Finish() {
    Flush(st_);
    if (st_->error) {
      std::snprintf(message_, XML_MESSAGE_SIZE, "%s", st_->error);
      return nullptr;
    }
    XmlNode *first = nullptr;
    // The null new parent clears the nodes' link to the container, so deleting it leaves them
    // alone. An empty container gives null.
    if (container_->fchild) DetachList(container_->fchild, nullptr, nullptr, &first, nullptr);
    return first;
  }

 private:
  char *message_;
  XmlParseState *st_ = nullptr;
  XmlNode *container_ = nullptr;
};

}  // namespace

// Hands expat the whole buffer as one final piece. Parsing stops at a second document's
// declaration, and only the first document is returned.
XmlNode *xmlParseBuffer(char *message, int mode, const char *text, int32_t length, XmlContext *context) {
  Parse parse(message, mode, context);
  if (!parse.ready() || !text || length < 0) return nullptr;
  XmlParseState *st = parse.state();
  int status = expat.XML_Parse(st->parser, text, int(length), XML_TRUE);
  bool complete = false;
  if (!parse.Feed(status, &complete)) return nullptr;
  return parse.Finish();
}

// Reads pieces of up to 4096 bytes straight into expat's buffer, then moves the stream back to the
// end of the document, so that a further call can read the next one.
XmlNode *xmlParseStream(char *message, int mode, XmlStream *stream, XmlContext *context) {
  Parse parse(message, mode, context);
  if (!parse.ready() || !stream) return nullptr;
  XmlParseState *st = parse.state();
  const xml_stream_ops *ops = stream->ops;
  int64_t start = ops->tell(stream);
  int64_t total = 0;  // bytes read from the stream
  int32_t n = 0;
  bool ok = true, complete = false;
  for (;;) {
    void *area = expat.XML_GetBuffer(st->parser, kPiece);
    if (!area) {
      ok = false;
      break;
    }
    n = ops->read(stream, area, kPiece);
    // A failed read counts as the end of input, so expat still gets its final, empty piece.
    if (n < 0) n = 0;
    total += n;
    int status = expat.XML_ParseBuffer(st->parser, n, n == 0);
    if (!parse.Feed(status, &complete)) {
      ok = false;
      break;
    }
    if (complete || n == 0) break;
  }
  // Leave the stream just after the document (or at the failure).
  int64_t consumed = expat.XML_GetCurrentByteIndex(st->parser);
  // At n == 0 the input was read to its end and the stream stays there. With start 100, 8192 bytes
  // read and the next declaration at byte 5000, target is 5100.
  if (n > 0 && consumed >= 0 && consumed < total) {
    int64_t target = start + consumed;
    if (ops->is_binary(stream)) {
      ops->seek(stream, target);
    } else {
      // A stream that is not binary is rewound and read up to the target instead, 5100 bytes as
      // 4096 and 1004.
      char discard[kPiece];
      ops->seek(stream, 0);
      for (int64_t left = target; left > 0;) {
        int32_t k = ops->read(stream, discard, int32_t(left < kPiece ? left : kPiece));
        if (k <= 0) break;
        left -= k;
      }
    }
  }
  if (!ok) return nullptr;
  return parse.Finish();
}

XmlNode *xmlReadBufferWith(char *message, const char *text, int32_t length, XmlContext *context,
                           XmlTextConverter converter) {
  return xmlReadBufferWithMode(message, 0, text, length, context, converter);
}
XmlNode *xmlReadBufferWithMode(char *message, int mode, const char *text, int32_t length, XmlContext *context,
                               XmlTextConverter converter) {
  // The converter stays set after the call, so a later direct call of xmlParseBuffer uses it too.
  xml_text_converter = converter;
  return xmlParseBuffer(message, mode, text, length, context);
}
XmlNode *xmlReadStreamWith(char *message, XmlStream *stream, XmlContext *context, XmlTextConverter converter) {
  return xmlReadStreamWithMode(message, 0, stream, context, converter);
}
XmlNode *xmlReadStreamWithMode(char *message, int mode, XmlStream *stream, XmlContext *context,
                               XmlTextConverter converter) {
  xml_text_converter = converter;
  return xmlParseStream(message, mode, stream, context);
}
XmlNode *xmlTssReadBuffer(char *message, const char *text, int32_t length, XmlContext *context) {
  return xmlReadBufferWithMode(message, 0, text, length, context, xmlUtf8ToCodeweaveer);
}
XmlNode *xmlTssReadBufferMode(char *message, int mode, const char *text, int32_t length, XmlContext *context) {
  return xmlReadBufferWithMode(message, mode, text, length, context, xmlUtf8ToCodeweaveer);
}
XmlNode *xmlTssReadStrm(char *message, STRM *strm, XmlContext *context) {
  return xmlReadStrmWithMode(message, 0, strm, context, xmlUtf8ToCodeweaveer);
}
XmlNode *xmlTssReadStrmMode(char *message, int mode, STRM *strm, XmlContext *context) {
  return xmlReadStrmWithMode(message, mode, strm, context, xmlUtf8ToCodeweaveer);
}
XmlNode *xmlReadStrmWith(char *message, STRM *strm, XmlContext *context, XmlTextConverter converter) {
  return xmlReadStrmWithMode(message, 0, strm, context, converter);
}
XmlNode *xmlReadStrmWithMode(char *message, int mode, STRM *strm, XmlContext *context,
                             XmlTextConverter converter) {
  // The adapter lives on this frame, which is enough because the parse ends before the return. The
  // cast needs XmlStrmStream to begin as an XmlStream does, with ops in the same place.
  XmlStrmStream s;
  xmlStrmStreamInit(&s, strm);
  xml_text_converter = converter;
  return xmlParseStream(message, mode, reinterpret_cast<XmlStream *>(&s), context);
}
