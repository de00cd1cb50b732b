// Writing a run of node trees as XML text: the writer record with its buffer, converted and
// escaped texts, the character-data check, indentation, DOCTYPE and processing instructions,
// and the entry points over streams, memory buffers and caller areas.
#include <cstring>

#include "base/al_mem.h"
#include "base/strm.h"
#include "xml/xml_int.h"

XmlTextConverter xml_write_converter = nullptr;

namespace {

constexpr uint32_t kBufferSize = 32768;
constexpr size_t kWorkArea = 10240;
const char kDeclaration[] = "<?xml version=\"1.0\"?>";
static_assert(sizeof kDeclaration - 1 == 21);
const char kIndent[] = "\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";

void Flush(XmlWriter *w) {
  uint32_t held = w->size - w->room;
  if (!held) return;
  if (!w->stream) {
    w->count = held;
    return;
  }
  int32_t n = w->stream->ops->write(w->stream, w->base, int32_t(held));
  if (n == int32_t(held)) {
    w->count += held;
    w->position = w->base;
    w->room = w->size;
  } else {
    w->stream = nullptr;
    w->status = -1;
  }
}

void WriteBytes(XmlWriter *w, const char *data, size_t n) {
  if (!n) return;
  if (n <= w->room) {
    std::memcpy(w->position, data, n);
    w->position += n;
    w->room -= uint32_t(n);
    return;
  }
  if (w->room < w->size || !w->stream) {
    uint32_t part = w->room;
    std::memcpy(w->position, data, part);
    w->position += part;
    w->room = 0;
    data += part;
    n -= part;
  }
  Flush(w);
  if (w->stream && n <= w->room) {
    std::memcpy(w->position, data, n);
    w->position += n;
    w->room -= uint32_t(n);
  } else if (w->stream) {
    int32_t k = w->stream->ops->write(w->stream, data, int32_t(n));
    if (k == int32_t(n)) {
      w->count += uint32_t(n);
    } else {
      w->stream = nullptr;
      w->status = -1;
    }
  } else {
    w->status = -1;
  }
}

void WriteLiteral(XmlWriter *w, const char *text) { WriteBytes(w, text, std::strlen(text)); }

void Indent(XmlWriter *w, int depth) {
  WriteBytes(w, kIndent, 1);
  for (; depth > 0; depth -= 16) WriteBytes(w, kIndent + 1, size_t(depth < 16 ? depth : 16));
}

// Writes bytes with the five markup characters replaced by their entity references. A reader
// turns a carriage return into a line feed, and in an attribute value also a tab or line feed into
// a blank; those are written as character references so that the text reads back unchanged.
void WriteEscaped(XmlWriter *w, const char *s, size_t n, bool attribute) {
  size_t run = 0;
  for (size_t i = 0; i < n; ++i) {
    const char *entity = nullptr;
    switch (s[i]) {
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      case '"': entity = "&quot;"; break;
      case '\'': entity = "&apos;"; break;
      case '\r': entity = "&#13;"; break;
      case '\t':
        if (!attribute) continue;
        entity = "&#9;";
        break;
      case '\n':
        if (!attribute) continue;
        entity = "&#10;";
        break;
      default: continue;
    }
    WriteBytes(w, s + run, i - run);
    WriteLiteral(w, entity);
    run = i + 1;
  }
  WriteBytes(w, s + run, n - run);
}

// PLAIN names; ESCAPED character data; ATTRIBUTE attribute values; CHECKED markup of an internal subset;
// INSTRUCTION the text of a processing instruction, which a reader takes literally (entity
// references are not recognised there), so it is checked but not escaped, and a "?>" inside it,
// which would end the instruction early, counts as an invalid character.
enum class Out { PLAIN, ESCAPED, ATTRIBUTE, CHECKED, INSTRUCTION };

// A converted text owned for the length of one write.
class Converted {
 public:
  Converted(XmlWriter *w, const char *text) {
    if (!text) text = "";
    if (!xml_write_converter) {
      data_ = text;
      length_ = std::strlen(text);
      return;
    }
    size_t need = 3 * std::strlen(text) + 1;
    char *area = small_;
    if (need > kWorkArea) {
      if (need > size_t(INT32_MAX) || !(owned_ = static_cast<char *>(al_alloc(int32_t(need), AL_DEFAULT | AL_FREEABLE)))) {
        w->status = -1;
        return;
      }
      area = owned_;
    } else {
      need = kWorkArea;
    }
    int n = xml_write_converter(area, text, int(need));
    if (n < 0) {
      w->status = -1;
      return;
    }
    data_ = area;
    length_ = size_t(n);
  }
  ~Converted() { al_free(owned_); }
  Converted(const Converted &) = delete;
  Converted &operator=(const Converted &) = delete;
  const char *data() const { return data_; }
  size_t length() const { return length_; }

 private:
  char small_[kWorkArea];
  char *owned_ = nullptr;
  const char *data_ = nullptr;
  size_t length_ = 0;
};

// Writes one text: -1 when it could not be converted or held invalid characters.
int WriteText(XmlWriter *w, const char *text, Out out) {
  Converted c(w, text);
  if (!c.data()) return -1;
  if (out == Out::PLAIN) {
    WriteBytes(w, c.data(), c.length());
    return 0;
  }
  size_t valid = 0;
  int ok = IsXmlCharData(c.data(), c.length(), &valid);
  if (out == Out::INSTRUCTION) {
    for (size_t i = 0; i + 1 < valid; ++i)
      if (c.data()[i] == '?' && c.data()[i + 1] == '>') {
        valid = i;
        ok = 0;
        break;
      }
  }
  if (out == Out::ESCAPED || out == Out::ATTRIBUTE) WriteEscaped(w, c.data(), valid, out == Out::ATTRIBUTE);
  else WriteBytes(w, c.data(), valid);
  if (!ok) {
    w->status = -2;
    return -1;
  }
  return 0;
}

bool IsPubidChar(unsigned char c) {
  return c == 0x20 || c == 0x0D || c == 0x0A || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         (c >= '0' && c <= '9') || std::strchr("-'()+,./:=?;!*#@$_%", c) != nullptr;
}

// A DOCTYPE identifier as a quoted literal: converted like every text, checked, and quoted with
// the quote it does not contain. A public id holds only the public-id characters.
int WriteLiteralId(XmlWriter *w, const char *value, bool pubid) {
  Converted c(w, value);
  if (!c.data()) return -1;
  size_t valid = 0;
  bool ok = IsXmlCharData(c.data(), c.length(), &valid) != 0;
  bool dquote = std::memchr(c.data(), '"', c.length()) != nullptr;
  bool squote = std::memchr(c.data(), '\'', c.length()) != nullptr;
  for (size_t i = 0; ok && pubid && i < c.length(); ++i) ok = IsPubidChar((unsigned char)c.data()[i]);
  if (!ok || (dquote && squote)) {
    w->status = -2;
    return -1;
  }
  const char *q = dquote ? "'" : "\"";
  WriteLiteral(w, q);
  WriteBytes(w, c.data(), c.length());
  WriteLiteral(w, q);
  return 0;
}

enum class Where { TOP, ELEMENT, DTD };

int WriteNode(XmlWriter *w, const XmlNode *node, int depth, int indent, Where where) {
  switch (node->kind) {
    case XML_ELEMENT: {
      if (indent) Indent(w, depth);
      WriteLiteral(w, "<");
      if (WriteText(w, node->text, Out::PLAIN) < 0) return -1;
      for (const XmlAttribute *a = node->attributes; a; a = a->next) {
        if (indent) Indent(w, depth + 1);
        else WriteLiteral(w, " ");
        if (WriteText(w, a->name, Out::PLAIN) < 0) return -1;
        WriteLiteral(w, "=\"");
        if (WriteText(w, a->value, Out::ATTRIBUTE) < 0) return -1;
        WriteLiteral(w, "\"");
      }
      if (!node->fchild) {
        if (indent && node->attributes) Indent(w, depth);
        WriteLiteral(w, "/>");
        return 0;
      }
      WriteLiteral(w, ">");
      int last = 0;
      for (const XmlNode *c = node->fchild; c; c = c->right) {
        last = WriteNode(w, c, depth + 1, indent, Where::ELEMENT);
        if (last < 0 || w->status) return -1;
      }
      if (indent && last != 1) Indent(w, depth);
      WriteLiteral(w, "</");
      if (WriteText(w, node->text, Out::PLAIN) < 0) return -1;
      WriteLiteral(w, ">");
      return 0;
    }
    case XML_DATA:
      // Character data is escaped and checked wherever it stands; inside a DOCTYPE it is the
      // internal subset's markup and is only checked.
      return WriteText(w, node->text, where == Where::DTD ? Out::CHECKED : Out::ESCAPED) < 0 ? -1 : 1;
    case XML_DTD: {
      if (indent) Indent(w, depth);
      WriteLiteral(w, "<!DOCTYPE ");
      if (WriteText(w, node->text, Out::PLAIN) < 0) return -1;
      if (const char *url = XmlLookupAttribute(node, "NAMEURL")) {
        if (const char *pub = XmlLookupAttribute(node, "NAMEPUBLICID")) {
          WriteLiteral(w, " PUBLIC ");
          if (WriteLiteralId(w, pub, true) < 0) return -1;
          WriteLiteral(w, " ");
        } else {
          WriteLiteral(w, " SYSTEM ");
        }
        if (WriteLiteralId(w, url, false) < 0) return -1;
      }
      if (node->fchild) {
        WriteLiteral(w, " [");
        for (const XmlNode *c = node->fchild; c; c = c->right) {
          if (indent) Indent(w, depth + 1);
          if (WriteNode(w, c, depth + 1, indent, Where::DTD) < 0 || w->status) return -1;
        }
        if (indent) Indent(w, depth);
        WriteLiteral(w, "]");
      }
      WriteLiteral(w, ">");
      return 0;
    }
    case XML_PI:
      if (indent) Indent(w, depth);
      WriteLiteral(w, "<?");
      if (WriteText(w, node->text, Out::INSTRUCTION) < 0) return -1;
      // No blank before "?>": a reader keeps it as part of the data, so every write and read
      // would add one.
      WriteLiteral(w, "?>");
      return 0;
    default:
      return 0;
  }
}

}  // namespace

int IsXmlCharData(const char *bytes, size_t length, size_t *valid_prefix) {
  const auto *s = reinterpret_cast<const unsigned char *>(bytes);
  size_t i = 0;
  while (i < length) {
    unsigned c = s[i];
    size_t n;
    uint32_t cp;
    if (c < 0x80) {
      if (c < 32 && c != '\t' && c != '\n' && c != '\r') break;
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      n = 2, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4, cp = c & 0x07;
    } else {
      break;
    }
    if (i + n > length) break;
    size_t k = 1;
    for (; k < n && (s[i + k] & 0xC0) == 0x80; ++k) cp = (cp << 6) | (s[i + k] & 0x3F);
    if (k < n) break;
    // Overlong forms, surrogates, code points beyond U+10FFFF, U+FFFE and U+FFFF.
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF))) break;
    if ((cp >= 0xD800 && cp <= 0xDFFF) || cp == 0xFFFE || cp == 0xFFFF) break;
    i += n;
  }
  if (valid_prefix) *valid_prefix = i;
  return i == length;
}

void xmlWriterInit(XmlWriter *w, void *buffer, uint32_t size, XmlStream *stream) {
  w->base = static_cast<char *>(buffer);
  w->position = w->base;
  w->room = size;
  w->size = size;
  w->status = 0;
  w->stream = stream;
  w->count = 0;
}

int32_t xmlWriteTo(XmlTextConverter converter, XmlWriter *writer, XmlNode *first, XmlNode *last, int indent) {
  if ((!first && !last) || !XmlCheckOptional(first, "xmlWriteTo*") || !XmlCheckOptional(last, "xmlWriteTo*"))
    return -1;
  if (!first) first = XmlFirstOfList(last);
  xml_write_converter = converter;
  WriteBytes(writer, kDeclaration, sizeof kDeclaration - 1);
  if (writer->status) return -2;
  for (const XmlNode *n = first; n && writer->status == 0; n = n->right) {
    WriteNode(writer, n, 0, indent, Where::TOP);
    if (n == last) break;
  }
  if (indent && writer->status == 0) Indent(writer, 0);
  Flush(writer);
  return writer->status == 0 ? int32_t(writer->count) : writer->status - 2;
}

int32_t xmlWriteBuffered(XmlStream *stream, XmlNode *first, XmlNode *last, int indent, XmlTextConverter converter) {
  char buffer[kBufferSize];
  XmlWriter w;
  xmlWriterInit(&w, buffer, kBufferSize, stream);
  return xmlWriteTo(converter, &w, first, last, indent);
}

int32_t xmlWriteToArea(void *area, uint32_t size, XmlNode *first, XmlNode *last, int indent,
                       XmlTextConverter converter) {
  XmlWriter w;
  xmlWriterInit(&w, area, size, nullptr);
  return xmlWriteTo(converter, &w, first, last, indent);
}

int32_t xmlWriteToMemory(void *area, uint32_t size, XmlNode *first, XmlNode *last, int indent) {
  XmlMemBuffer m;
  xmlMemBufferInit(&m, area, size);
  return xmlWriteBuffered(reinterpret_cast<XmlStream *>(&m), first, last, indent, xmlTssToUtf8Converter);
}

int32_t xmlTssWriteStrm(STRM *strm, XmlNode *first, XmlNode *last, int indent) {
  return xmlWriteStrmWith(strm, xmlTssToUtf8Converter, indent, first, last);
}

int32_t xmlTssWriteArea(void *area, uint32_t size, XmlNode *first, XmlNode *last, int indent) {
  return xmlWriteToArea(area, size, first, last, indent, xmlTssToUtf8Converter);
}

int32_t xmlTssWriteMemory(void *area, uint32_t size, XmlNode *first, XmlNode *last, int indent) {
  return xmlWriteToMemory(area, size, first, last, indent);
}

int32_t xmlWriteStrmWith(STRM *strm, XmlTextConverter converter, int indent, XmlNode *first, XmlNode *last) {
  XmlStrmStream s;
  xmlStrmStreamInit(&s, strm);
  return xmlWriteBuffered(reinterpret_cast<XmlStream *>(&s), first, last, indent, converter);
}
