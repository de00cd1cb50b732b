// The display-server wire format: the open request and its writer, attribute values by data type
// in both modes (the UTF-8 mode's text conversions and rewritten structures), and the decoders
// of frames from the server. Sources named in reports: ds_smess (sending), ds_rmess (receiving).
#include "ui/ds_wire.h"

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_bytes.h"
#include "base/al_log.h"
#include "base/services.h"
#include "base/strm.h"
#include "text/codeweave_binding.h"
#include "text/tss_locale.h"
#include "ui/ds_session.h"

namespace {

// Installed by DsWireSetStreams and never closed here. Input falls back to DsInputStream when none
// is set; output has no fallback, so the senders fail without a stream.
STRM *in_stream, *out_stream;
// Chosen for the connection and read by writers and readers alike. Both ends must agree on it,
// because the same text is NUL-terminated in one mode and length-prefixed in the other.
int utf8_mode;
// Once set, DsSendMessage refuses to write until DsWireReset clears it.
int fatal_raised;
void (*fatal_hook)(const char *);
int nack_sent;

// The one request being built; type -1 means none is open. The attributes hold the callers'
// pointers and no copies, so the data must stay alive and unchanged until DsSendMessage returns.
struct Request {
  int type = -1;
  int32_t process = 0, object = 0;
  int count = 0;
  DsAttribute attrs[DS_MAX_ATTRIBUTES] = {};
  std::bitset<DS_ATTR_COUNT> seen;
} request;

STRM *In() { return in_stream ? in_stream : DsInputStream; }

// These blocks are runs of NUL-terminated strings in memory; in UTF-8 mode each string gets its
// own length on the wire.
bool IsStringArray(int id) {
  using A = DsAttr;
  for (A a : {A::DsNlabelText, A::DsNyLabelText, A::DsNzLabelText, A::DsNlegendText, A::DsNstringArray, A::DsNenumArray})
    if (id == static_cast<int>(a)) return true;
  return false;
}
// DsNdata counts as text only inside PrintPrimitive and goes as plain bytes in other messages,
// which is why the writer passes the message type down.
bool IsUnicodeBlock(int id, int type) {
  return id == static_cast<int>(DsAttr::DsNfieldData) || id == static_cast<int>(DsAttr::DsNfunctionCallVoid) ||
         (id == static_cast<int>(DsAttr::DsNdata) && type == static_cast<int>(DsMessageType::PrintPrimitive));
}

// ---- conversions of the UTF-8 mode -------------------------------------------------------

// in (length bytes) converted by fn into out; false on failure.
using Conv = int32_t (*)(const void *, void *, TssConversionControl *);
bool Convert(Conv fn, const void *in, uint32_t length, uint32_t capacity, std::string *out) {
  // The buffer is filled to capacity first and cut to the converted length afterwards. A capacity
  // of 0 still gets one byte of storage, while the converter is told 0.
  out->assign(capacity ? capacity : 1, '\0');
  TssConversionControl c = {length, 0xFFFFFFFFu, capacity, TssFlagNoTerminator, 0, 0, 0};
  int32_t n = fn(in, out->data(), &c);
  if (n < 0) return false;
  out->resize(size_t(n));
  return true;
}
bool TssToUtf8(const char *in, size_t n, std::string *out) {
  // Reserves three output bytes for each input byte: a 10-byte name gets room for 30.
  return Convert(codeweave.CodeweaveTssToUtf8, in, uint32_t(n), uint32_t(3 * n), out);
}

// ---- writing -----------------------------------------------------------------------------

size_t bytes_written;  // of the message being written

// The comma adds to the count before writing, so a failed write is counted too; DsSendMessage
// compares the total with the room the buffer had.
bool Put16(uint32_t v) { return bytes_written += 2, sput16(out_stream, v) >= 0; }
bool Put32(uint32_t v) { return bytes_written += 4, sput32(out_stream, v) >= 0; }
bool PutBytes(const void *p, size_t n) {
  bytes_written += n;
  // Zero bytes succeed without touching p, which may then be null.
  return n == 0 || swrite(out_stream, p, int32_t(n)) == int32_t(n);
}
bool PutBlock(const std::string &b) { return Put32(uint32_t(b.size())) && PutBytes(b.data(), b.size()); }

// A NUL-terminated name at p within [p, end): its length, or the rest when no NUL comes.
size_t NameLength(const uint8_t *p, const uint8_t *end) {
  const void *z = std::memchr(p, 0, size_t(end - p));
  return z ? size_t(static_cast<const uint8_t *>(z) - p) : size_t(end - p);
}

// Appends a u16 length and the name's UTF-8 form, consuming the name and its NUL.
bool RewriteName(const uint8_t *&p, const uint8_t *end, std::string *out) {
  size_t n = NameLength(p, end);
  std::string u;
  // The length field has 16 bits, so a name whose UTF-8 form exceeds 65535 bytes is refused just
  // like a failed conversion.
  if (!TssToUtf8(reinterpret_cast<const char *>(p), n, &u) || u.size() > 0xFFFF) return false;
  uint8_t len[2];
  al_put_be(len, 2, uint32_t(u.size()));
  out->append(reinterpret_cast<char *>(len), 2).append(u);
  // Steps over the NUL only when there was one; a last name without it must not carry p beyond
  // end.
  p += n < size_t(end - p) ? n + 1 : n;
  return true;
}
bool Copy(const uint8_t *&p, const uint8_t *end, size_t n, std::string *out) {
  // All or nothing: when fewer than n bytes remain, neither p nor the output changes.
  if (size_t(end - p) < n) return false;
  out->append(reinterpret_cast<const char *>(p), n);
  p += n;
  return true;
}

// The three structures with every name rewritten; a refusal is the fatal error of its text.
bool RewriteMenuData(const uint8_t *p, const uint8_t *end, std::string *out, const char **why) {
  const char *bad = "DsWriteUTF8MenuData: CodeweaveTssToUtf8 failed";
  // The version and the entry count take eight bytes, which must be there before either is read.
  if (end - p < 8) { *why = "DsWriteUTF8MenuData: Illegal DsNmenuData version"; return false; }
  uint32_t version = al_get_be(p, 4), count = al_get_be(p + 4, 4);
  size_t prefix, suffix;
  // The versions differ in the fixed bytes around each name. A version 2 entry named Open takes 3
  // + 5 + 1 = 9 bytes here and 3 + 2 + 4 + 1 = 10 once rewritten.
  switch (version) {
    case 1: prefix = 8, suffix = 4; break;
    case 2: prefix = 3, suffix = 1; break;
    case 3: prefix = 3, suffix = 5; break;
    default: *why = "DsWriteUTF8MenuData: Illegal DsNmenuData version"; return false;
  }
  Copy(p, end, 8, out);
  // Stops at the count or at the end of the data, whichever comes first. An entry cut short ends
  // the loop without an error; a failed name conversion is refused.
  for (uint32_t i = 0; i < count && p < end; ++i) {
    if (!Copy(p, end, prefix, out)) break;
    if (!RewriteName(p, end, out)) { *why = bad; return false; }
    if (!Copy(p, end, suffix, out)) break;
  }
  return true;
}
bool RewriteCommandStrings(const uint8_t *p, const uint8_t *end, std::string *out, const char **why) {
  if (end - p < 8 || al_get_be(p, 4) != 1) {
    *why = "DsWriteUTF8CommandStrings: Illegal DsNcommandStrings version";
    return false;
  }
  uint32_t count = al_get_be(p + 4, 4);
  Copy(p, end, 8, out);
  for (uint32_t i = 0; i < count && p < end; ++i) {
    if (!Copy(p, end, 4, out)) break;
    // Each record is four fixed bytes followed by two names.
    for (int k = 0; k < 2 && p < end; ++k)
      if (!RewriteName(p, end, out)) { *why = "DsWriteUTF8CommandStrings: CodeweaveTssToUtf8 failed"; return false; }
  }
  return true;
}
bool RewriteTreeData(const uint8_t *p, const uint8_t *end, std::string *out, const char **why) {
  // Fewer than 12 header bytes yield version 0, which the next test refuses, so later lines can
  // rely on a full header.
  uint32_t version = end - p >= 12 ? al_get_be(p, 4) : 0;
  if (version != 1 && version != 2) { *why = "DsWriteUTF8TreeData: Illegal DsNTreeData version"; return false; }
  uint64_t nodes = al_get_be(p + 4, 4), strings = al_get_be(p + 8, 4);
  // Computed in 64 bits because a 32-bit node count times 22 could wrap and slip past the size
  // test. Three version 2 nodes take 66 bytes and are copied together with the 12-byte header.
  uint64_t node_bytes = nodes * (version == 1 ? 18 : 22);
  if (node_bytes > uint64_t(end - p - 12)) { *why = "DsWriteUTF8TreeData: Illegal DsNTreeData size"; return false; }
  Copy(p, end, 12 + size_t(node_bytes), out);
  for (uint64_t i = 0; i < strings && p < end; ++i) {
    // Each string has one leading byte, copied as it stands before the name.
    Copy(p, end, 1, out);
    if (p < end && !RewriteName(p, end, out)) { *why = "DsWriteUTF8TreeData: CodeweaveTssToUtf8 failed"; return false; }
  }
  return true;
}

// A run of NUL-terminated strings as u32 L, u16 count, each u16 length and UTF-8.
bool WriteStringArray(const uint8_t *p, const uint8_t *end) {
  std::string body;
  uint32_t count = 0;
  // The body is built in full first because its length goes ahead of it. The strings ab and c give
  // 4 + 3 = 7 body bytes, so L is 9 and the count 2.
  while (p < end) {
    if (!RewriteName(p, end, &body)) return false;
    ++count;
  }
  // L covers the two bytes of the count as well; the reader takes them off again.
  return Put32(uint32_t(body.size() + 2)) && Put16(count) && PutBytes(body.data(), body.size());
}

void TraceAttribute(const DsAttribute &a, int type) {
  const char *name = DsAttributeName(a.id);
  DsTrace(DsTextOf(DsText::DS_ATTR), name);
  auto bytes = [](const void *p, int32_t n) {
    std::string s = "\"";
    for (int32_t i = 0; i < n; ++i) {
      // Read as unsigned, since a signed byte above 127 would be negative and be shown as a
      // control code.
      unsigned char c = static_cast<const unsigned char *>(p)[i];
      s += c < 32 || c == 127 ? "<" + std::to_string(c) + ">" : std::string(1, char(c));
    }
    return s + "\"\n";
  };
  switch (type) {
    case DS_TYPE_INT:
      if (a.id == static_cast<int>(DsAttr::DsNobjectType))
        DsTrace("(enum)\t=%s\n", DsObjectTypeName(a.value));
      else
        DsTrace("(int)\t=%ld\n", long(a.value));
      break;
    case DS_TYPE_LONG: DsTrace("(long)\t=%ld\n", long(a.value)); break;
    case DS_TYPE_TEXT: DsTrace("(char *)(%d)=%s", a.length, bytes(a.data, a.length).c_str()); break;
    case DS_TYPE_BLOCK:
      // Blocks of 128 bytes or more show their size alone, which keeps trace lines short.
      if (a.length < 128)
        DsTrace("(void *)(%d)=%s", a.length, bytes(a.data, a.length).c_str());
      else
        DsTrace("(void *) : size=%d\n", a.length);
      break;
    case DS_TYPE_SHORTS:
    case DS_TYPE_LONGS:
    case DS_TYPE_POINTS: {
      std::string s = type == DS_TYPE_SHORTS ? "(short *)=\"" : "(long *)=\"";
      for (int32_t i = 0; i < a.length; ++i)
        s += "<" + std::to_string(type == DS_TYPE_SHORTS ? int(static_cast<const int16_t *>(a.data)[i])
                                                          : int(static_cast<const int32_t *>(a.data)[i])) + ">";
      DsTrace("%s\"\n", s.c_str());
      break;
    }
    default: DsTrace("(void)\n");
  }
}

// One queued attribute: its id and its value by data type and mode.
bool WriteAttribute(int msg_type, const DsAttribute &a) {
  // The type comes from the attribute table again, so it decides the wire form regardless of which
  // DsSetAttribute overload queued the value.
  int type = DsDataTypeOfAttribute(a.id);
  if (DsGetTrace()) {
    // Masking works on a copy made for the trace; the value written further down is the one that
    // was queued.
    if (msg_type == int(DsMessageType::InitServer) && type == DS_TYPE_BLOCK && a.data) {
      // The list holds the user's password: traced with it masked.
      std::string masked =
          ds_mask_init_list(std::string(static_cast<const char *>(a.data), size_t(a.length < 0 ? 0 : a.length)), utf8_mode);
      TraceAttribute(DsAttribute{a.id, 0, int32_t(masked.size()), 0, masked.data()}, type);
    } else {
      TraceAttribute(a, type);
    }
  }
  if (!Put16(uint32_t(a.id))) return false;
  const uint8_t *p = static_cast<const uint8_t *>(a.data);
  switch (type) {
    case DS_TYPE_INT:
    case DS_TYPE_LONG: return Put32(uint32_t(a.value));
    case DS_TYPE_TEXT: {
      // A null pointer goes out as the empty text.
      const char *t = a.data ? static_cast<const char *>(a.data) : "";
      size_t n = std::strlen(t);
      // Without UTF-8 the text Hi goes as H, i, 0; with it, as the 16-bit length 2 followed by H,
      // i.
      if (!utf8_mode) return PutBytes(t, n + 1);
      std::string u;
      if (!TssToUtf8(t, n, &u) || u.size() > 0xFFFF) {
        DsFatal("DsWriteUTF8Text: CodeweaveTssToUtf8 failed");
        return false;
      }
      return Put16(uint32_t(u.size())) && PutBytes(u.data(), u.size());
    }
    case DS_TYPE_BLOCK: {
      int32_t n = a.length < 0 ? 0 : a.length;
      if (!utf8_mode) return Put32(uint32_t(n)) && PutBytes(p, size_t(n));
      const uint8_t *end = p + n;
      if (IsUnicodeBlock(a.id, msg_type)) {
        std::string u;
        // Reserves two output bytes for each input byte; the length sent by PutBlock is that of
        // the converted data.
        if (!Convert(codeweave.CodeweaveTssToUtf16Bytes, p, uint32_t(n), uint32_t(2 * n), &u)) {
          DsFatal("DsWriteUnicode: CodeweaveTssToUtf16Bytes failed");
          return false;
        }
        return PutBlock(u);
      }
      if (IsStringArray(a.id)) {
        if (WriteStringArray(p, end)) return true;
        DsFatal("DsWriteUTF8StringArray: CodeweaveTssToUtf8 failed");
        return false;
      }
      std::string r;
      const char *why = nullptr;
      bool ok = true;
      // The three structured blocks contain names and need their own rewriting. A block of another
      // kind goes out byte for byte, even in UTF-8 mode.
      if (a.id == static_cast<int>(DsAttr::DsNmenuData))
        ok = RewriteMenuData(p, end, &r, &why);
      else if (a.id == static_cast<int>(DsAttr::DsNcommandStrings))
        ok = RewriteCommandStrings(p, end, &r, &why);
      else if (a.id == static_cast<int>(DsAttr::DsNtreeData))
        ok = RewriteTreeData(p, end, &r, &why);
      else
        return Put32(uint32_t(n)) && PutBytes(p, size_t(n));
      if (!ok) {
        DsFatal(why);
        return false;
      }
      return PutBlock(r);
    }
    case DS_TYPE_SHORTS:
    case DS_TYPE_LONGS:
    case DS_TYPE_POINTS: {
      // The prefix counts elements, not bytes: three shorts send the number 3 and then six bytes.
      if (!Put32(uint32_t(a.length))) return false;
      for (int32_t i = 0; i < a.length; ++i)
        if (!(type == DS_TYPE_SHORTS ? Put16(static_cast<const uint16_t *>(a.data)[i])
                                     : Put32(static_cast<const uint32_t *>(a.data)[i])))
          return false;
      return true;
    }
  }
  return false;  // not transferable: refused when it was set
}

// ---- reading -----------------------------------------------------------------------------

bool GetBytes(void *p, size_t n) { return n == 0 || sread(In(), p, int32_t(n)) == int32_t(n); }
// The width may be at most 4, the size of the local buffer. On a short read the result is false
// and *v keeps its old value.
bool Get(int width, uint32_t *v) {
  uint8_t b[4];
  if (!GetBytes(b, size_t(width))) return false;
  *v = al_get_be(b, width);
  return true;
}

// Reads n bytes whose count the server named: refused beyond 16 MB, and grown as the bytes
// come so that a count beyond what the stream holds allocates nothing it cannot fill.
bool GetCounted(uint64_t n, std::string *out) {
  if (n > uint64_t(DS_MAX_BLOCK)) {
    DsError("ds_rmess", "DsReadAttribute", DsText::DS_CANNOTALLOC, int(n > 0x7FFFFFFF ? 0x7FFFFFFF : n));
    return false;
  }
  out->clear();
  char chunk[4096];
  while (out->size() < n) {
    // The last piece is cut to what is left, so the following attribute is not eaten: 10000 bytes
    // come as 4096, 4096 and 1808.
    size_t k = std::min(sizeof chunk, size_t(n - out->size()));
    if (!GetBytes(chunk, k)) return false;
    out->append(chunk, k);
  }
  return true;
}

// Keeps a received value: in a free scratch buffer when short, else allocated. A NUL follows.
void Keep(DsAttrList *list, DsAttribute *a, const void *p, size_t n) {
  // The strict comparison leaves a byte for the NUL. A scratch buffer belongs to the list, so
  // allocated stays 0 and DsAttrFree does not release it; a list has two of them, and further
  // values go to the heap.
  if (n < DS_SCRATCH && list->scratch_used < 2) {
    a->data = list->scratch[list->scratch_used++];
    a->allocated = 0;
  } else {
    a->data = std::malloc(n + 1);
    a->allocated = 1;
  }
  if (n) std::memcpy(a->data, p, n);
  static_cast<char *>(a->data)[n] = '\0';
}

// A received text normalised; the result may grow past the capacity.
void KeepText(DsAttrList *list, DsAttribute *a, std::string t) {
  int needed = 0;
  std::string buf = t;
  // Both callers hold t to DS_TEXT_CAPACITY - 1 bytes, so this lengthens the buffer and never cuts
  // the text.
  buf.resize(DS_TEXT_CAPACITY);
  int n = TSSnormalize(buf.data(), int(t.size()), DS_TEXT_CAPACITY - 1, &needed);
  // The first attempt worked in place, so the retry starts again from t with the size that was
  // asked for.
  if (n < 0 && needed > 0) {
    buf = t;
    buf.resize(size_t(needed) + 1);
    n = TSSnormalize(buf.data(), int(t.size()), needed, &needed);
  }
  // If normalising fails altogether, the text is kept as it was received.
  if (n >= 0) t.assign(buf.data(), size_t(n));
  a->length = int32_t(t.size());
  Keep(list, a, t.data(), t.size());
}

// Returns 1 when the value was read, 0 when the stream ended or failed, and -1 when the content
// was refused. DsReadAttributes passes these on to its caller.
int ReadAttribute(int msg_type, DsAttrList *list, DsAttribute *a, std::bitset<DS_ATTR_COUNT> *seen) {
  uint32_t id;
  if (!Get(2, &id)) return 0;
  *a = DsAttribute{int32_t(id), 0, 0, 0, nullptr};
  int type = DsDataTypeOfAttribute(int(id));
  // An unknown or untransferable attribute cannot be stepped over, since its length is unknown.
  // Leaving here also keeps an id outside the table from seen->test, which would throw.
  if (type == DS_TYPE_NONE) return -1;  // reported by the lookup
  // A repeat is reported but still stored; DsAttrIndex later finds the first of the two.
  if (seen->test(id)) DsReportText("ds_rmess", __LINE__, "DsReadAttribute", 4, "Attribute received twice in one message");
  seen->set(id);
  (void)msg_type;
  uint32_t n;
  std::string raw;
  switch (type) {
    case DS_TYPE_INT:
    case DS_TYPE_LONG:
      if (!Get(4, &n)) return 0;
      a->value = int32_t(n);
      a->length = 4;
      return 1;
    case DS_TYPE_TEXT: {
      if (!utf8_mode) {
        // Reads on to the NUL even when the text is too long, dropping the excess, so the stream
        // stands at the next attribute afterwards.
        for (int c; (c = sgetc(In())) != 0;) {
          if (c < 0) return 0;
          if (raw.size() < size_t(DS_TEXT_CAPACITY - 1)) raw += char(c);
        }
        KeepText(list, a, raw);
        return 1;
      }
      if (!Get(2, &n) || !GetCounted(n, &raw)) return 0;
      std::string t;
      if (!Convert(codeweave.CodeweaveUtf8ToTss, raw.data(), n, DS_TEXT_CAPACITY - 1, &t)) {
        DsFatal("DsReadUTF8Text: CodeweaveUtf8ToTss failed");
        return -1;
      }
      KeepText(list, a, t);
      return 1;
    }
    case DS_TYPE_BLOCK: {
      if (utf8_mode) {
        // These three can be written in UTF-8 mode but not read back; each raises the fatal error
        // before its bytes are consumed.
        if (id == static_cast<uint32_t>(DsAttr::DsNmenuData) || id == static_cast<uint32_t>(DsAttr::DsNcommandStrings) ||
            id == static_cast<uint32_t>(DsAttr::DsNtreeData)) {
          DsFatal(id == static_cast<uint32_t>(DsAttr::DsNmenuData)
                      ? "DsReadAttribute: no get on DsNmenuData supported"
                      : id == static_cast<uint32_t>(DsAttr::DsNcommandStrings)
                            ? "DsReadAttribute: no get on DsNcommandStrings supported"
                            : "DsReadAttribute: no get on DsNtreeData supported");
          return -1;
        }
        if (IsStringArray(int(id))) {
          uint32_t count, len;
          if (!Get(4, &n)) return 0;
          if (n < 2) {
            DsReportText("ds_rmess", __LINE__, "DsReadUTF8StringArray", 3, "DsReadUTF8StringArray: illegal data length");
            return -1;
          }
          if (n > uint32_t(DS_MAX_BLOCK)) return GetCounted(n, &raw) ? 0 : -1;  // always refused (reported)
          if (!Get(2, &count)) return 0;
          // Tracks how much of the announced length remains. For the strings ab and c it starts at
          // 7, falls to 3 after the first and to 0 after the second.
          uint32_t left = n - 2;
          std::string joined, part, t;
          for (uint32_t i = 0; i < count; ++i) {
            // A string that does not fit the announced length is refused with -1, whereas a stream
            // that ends gives 0.
            if (left < 2 || !Get(2, &len)) return left < 2 ? -1 : 0;
            if (len > left - 2) return -1;
            left -= 2 + len;
            if (!GetCounted(len, &part)) return 0;
            if (!Convert(codeweave.CodeweaveUtf8ToTss, part.data(), len, 3 * len + 4, &t)) {
              DsFatal("DsReadUTF8Text: CodeweaveUtf8ToTss failed");
              return -1;
            }
            joined += t;
            // Puts the NUL back after each string, so the result is the same run of strings that
            // WriteStringArray accepts; the length includes the last NUL.
            joined += '\0';
          }
          a->length = int32_t(joined.size());
          Keep(list, a, joined.data(), joined.size());
          return 1;
        }
      }
      if (!Get(4, &n)) return 0;
      // GetCounted fails for two reasons, told apart here: a count over the limit is a refusal,
      // anything else an ended stream.
      if (!GetCounted(n, &raw)) return n > uint32_t(DS_MAX_BLOCK) ? -1 : 0;
      if (utf8_mode && (id == static_cast<uint32_t>(DsAttr::DsNfieldData) ||
                        id == static_cast<uint32_t>(DsAttr::DsNfunctionCallVoid))) {
        std::string t;
        if (!Convert(codeweave.CodeweaveUtf16BytesToTss, raw.data(), n, 2 * n + 2, &t)) {
          DsFatal("DsReadUnicodeData: CodeweaveUtf16BytesToTss failed");
          return -1;
        }
        raw = t;
      }
      a->length = int32_t(raw.size());
      a->data = std::malloc(raw.size() + 1);
      a->allocated = 1;
      std::memcpy(a->data, raw.data(), raw.size());
      static_cast<char *>(a->data)[raw.size()] = '\0';
      return 1;
    }
    case DS_TYPE_SHORTS:
    case DS_TYPE_LONGS:
    case DS_TYPE_POINTS: {
      int w = type == DS_TYPE_SHORTS ? 2 : 4;
      if (!Get(4, &n)) return 0;
      // The product is taken in 64 bits, since a count near the 32-bit limit times 4 would wrap to
      // a small size and pass the limit.
      if (!GetCounted(uint64_t(n) * w, &raw)) return uint64_t(n) * w > uint64_t(DS_MAX_BLOCK) ? -1 : 0;
      // The extra byte keeps the allocation from being zero bytes long when the array is empty.
      void *v = std::malloc(size_t(n) * w + 1);
      const uint8_t *p = reinterpret_cast<const uint8_t *>(raw.data());
      // The bytes arrive high byte first and are turned into host-order elements, so users of the
      // array can index it directly.
      for (uint32_t i = 0; i < n; ++i) {
        if (w == 2)
          static_cast<uint16_t *>(v)[i] = uint16_t(al_get_be(p + 2 * i, 2));
        else
          static_cast<uint32_t *>(v)[i] = al_get_be(p + 4 * i, 4);
      }
      a->data = v;
      a->allocated = 1;
      a->length = int32_t(n);
      return 1;
    }
  }
  // Reached by a type the table knows but that has no wire form, such as 7 or 9.
  DsError("ds_rmess", "DsReadAttribute", DsText::DS_UNKNOWNDATA, type);
  return -1;
}

}  // namespace

// ---- attribute records --------------------------------------------------------------------

void DsAttrFree(DsAttribute *a) {
  // Only heap memory is released; a scratch pointer is merely forgotten. The record is then
  // cleared, so freeing it again does nothing.
  if (a->allocated) std::free(a->data);
  *a = DsAttribute{};
}

void DsAttrListFree(DsAttrList *list) {
  // Goes over all slots and not just the counted ones, because a slot whose read failed already
  // holds an id without being included in count.
  for (int i = 0; i < DS_MAX_ATTRIBUTES; ++i) DsAttrFree(&list->attrs[i]);
  list->count = 0;
  list->scratch_used = 0;
}

int DsAttrIndex(const DsAttribute *attrs, int n, int id) {
  // An id of 0 marks the first unused slot and ends the search before n is reached.
  for (int i = 0; i < n && attrs[i].id != 0; ++i)
    if (attrs[i].id == id) return i;
  return -1;
}

void DsAttrCopy(DsAttribute *to, const DsAttribute *from) {
  *to = *from;
  // Makes a copy that owns its data. What the target held before is not released, so it must be
  // empty or freed beforehand.
  int type = DsDataTypeOfAttribute(from->id);
  if (type == DS_TYPE_INT || type == DS_TYPE_LONG || !from->data) {
    to->allocated = 0;
    return;
  }
  // The length counts elements for arrays and bytes otherwise: three longs copy 12 bytes.
  size_t bytes = type == DS_TYPE_SHORTS ? 2 * size_t(from->length)
                 : type == DS_TYPE_LONGS || type == DS_TYPE_POINTS ? 4 * size_t(from->length)
                                                                   : size_t(from->length);
  to->data = std::malloc(bytes + 1);
  std::memcpy(to->data, from->data, bytes);
  static_cast<char *>(to->data)[bytes] = '\0';
  to->allocated = 1;
}

// ---- state -------------------------------------------------------------------------------

void DsWireSetStreams(STRM *in, STRM *out) {
  in_stream = in;
  out_stream = out;
}
void DsWireSetUtf8(int on) { utf8_mode = on != 0; }
int DsWireUtf8() { return utf8_mode; }

// Returns if the hook returns or none is set, so each caller must still hand back a failure of its
// own.
void DsFatal(const char *text) {
  fatal_raised = 1;
  if (fatal_hook) fatal_hook(text);
}
void DsSetFatalHook(void (*hook)(const char *)) { fatal_hook = hook; }
int DsFatalRaised() { return fatal_raised; }
// Prepares for a new connection: streams, mode and hook stay, and a request still open is dropped.
// The seen bits can wait, as DsMessage clears them.
void DsWireReset() {
  fatal_raised = 0;
  nack_sent = 0;
  request.type = -1;
  request.count = 0;
}

// ---- the open request --------------------------------------------------------------------

void DsMessage(int type, int32_t process, int32_t object) {
  // Opens a request with its header; attributes are queued next and DsSendMessage writes it all. A
  // request still open is discarded without being sent.
  request.type = type;
  request.process = process;
  request.object = object;
  request.count = 0;
  request.seen.reset();
  if (DsGetTrace()) DsTrace("** Request %s send to process %d,object %d\n", DsMessageName(type), process, object);
}

int DsCurrentRequest() { return request.type; }

namespace {
void Queue(int id, int32_t value, const void *data, int32_t length, int want) {
  // Also catches an attribute set after DsSendMessage, which closes the request.
  if (request.type < 0) {
    DsError("ds_smess", "DsSetAttribute", DsText::DS_REQNOTSET);
    return;
  }
  int type = DsDataTypeOfAttribute(id);
  // The overload used has to suit the table's type: the integer form serves INT and LONG, and the
  // pointer-and-length form serves blocks and the three array types.
  bool fits = want == DS_TYPE_INT ? (type == DS_TYPE_INT || type == DS_TYPE_LONG)
              : want == DS_TYPE_TEXT ? type == DS_TYPE_TEXT
                                     : (type == DS_TYPE_BLOCK || type == DS_TYPE_SHORTS || type == DS_TYPE_LONGS ||
                                        type == DS_TYPE_POINTS);
  if (!fits) {  // a type that cannot go, or a value of another type: nothing is queued
    // The lookup has already reported an id of type NONE, so it is not reported twice.
    if (type != DS_TYPE_NONE) DsError("ds_smess", "DsSetAttribute", DsText::DS_UNKNOWNDATA, type);
    return;
  }
  if (request.count >= DS_MAX_ATTRIBUTES) {
    DsError("ds_smess", "DsSetAttribute", DsText::DS_INTERR);
    return;
  }
  // A repeat is only reported; both values are queued and sent.
  if (request.seen.test(size_t(id)))
    DsReportText("ds_smess", __LINE__, "DsSetMessageAttribute", 4, "Attribute set twice in one message");
  request.seen.set(size_t(id));
  // The second field, allocated, is 0: the data stays the caller's and is not freed here.
  request.attrs[request.count++] = DsAttribute{id, 0, length, value, const_cast<void *>(data)};
}
}  // namespace

void DsSetAttribute(int id, int32_t value) { Queue(id, value, nullptr, 4, DS_TYPE_INT); }
void DsSetAttribute(int id, const char *text) {
  Queue(id, 0, text, text ? int32_t(std::strlen(text)) : 0, DS_TYPE_TEXT);
}
// For array attributes the length is a number of elements, since WriteAttribute sends that many;
// for blocks it is a number of bytes.
void DsSetAttribute(int id, const void *data, int32_t length) { Queue(id, 0, data, length, DS_TYPE_BLOCK); }

int DsSendMessage() {
  if (fatal_raised || request.type < 0) return 0;
  int type = request.type;
  // Closed before writing, so even a failed send leaves no open request and the next one must
  // begin with DsMessage.
  request.type = -1;
  uint8_t marker[2] = {DS_MARKER0, DS_MARKER1};
  // The room the buffer had: a message that did not fit is flushed at its end.
  size_t room = !out_stream ? 0 : out_stream->base && (out_stream->flags & STRM_WDATA) ? size_t(out_stream->wcnt)
                                                                                      : out_stream->bufsize;
  bytes_written = 0;
  if (!out_stream || !PutBytes(marker, 2)) {
    DsError("ds_smess", "DsSendMessage", DsText::DS_NOWRITEMESS);
    return 0;
  }
  // With the marker this makes 18 bytes ahead of the attributes: 2 for the marker, 2 for the
  // class, 2 for the type and 4 each for process, object and count.
  bool ok = Put16(DS_CLASS_REQUEST) && Put16(uint32_t(type)) && Put32(uint32_t(request.process)) &&
            Put32(uint32_t(request.object)) && Put32(uint32_t(request.count));
  // The first attribute that fails ends the message, although the header has already announced the
  // full count.
  for (int i = 0; ok && i < request.count; ++i) ok = WriteAttribute(type, request.attrs[i]);
  // A message that fitted the buffer stays there until a later flush, unless flush-always is on.
  if (DsFlushAlways() || bytes_written > room) sflush(out_stream);
  return ok ? 1 : 0;
}

int DsWriteSync() {
  if (!out_stream) return 0;
  // A sync frame is the marker and the class alone, with no header; it is flushed at once.
  uint8_t frame[4] = {DS_MARKER0, DS_MARKER1, 0, DS_CLASS_SYNC};
  return PutBytes(frame, 4) && sflush(out_stream) >= 0 ? 1 : 0;
}

// The five bytes include the terminating NUL.
int DsSendOK() { return out_stream && PutBytes("O.K.", 5) && sflush(out_stream) >= 0 ? 1 : 0; }

int DsSendNAck(const char *text) {
  if (nack_sent) {
    Log_mesg("ds_smess", __LINE__, "", LOG_FILE, "DsSendNAck called twice");
    return -1;
  }
  // Set before the write, so a failed attempt also counts and a further call returns -1 without
  // sending.
  nack_sent = 1;
  if (!text || !*text) text = "ERROR (empty message)\n";
  Log_mesg("ds_smess", __LINE__, "", LOG_FILE, "%s", text);
  return out_stream && PutBytes(text, std::strlen(text) + 1) && sflush(out_stream) >= 0 ? 0 : -1;
}

int DsReadOK() {
  char answer[264];
  if (sgetstr(In(), answer, sizeof answer) < 0) return -1;
  // Looks at the first four characters only; a differing answer, such as the text of a refusal,
  // gives -1.
  return std::strncmp(answer, "O.K.", 4) == 0 ? 0 : -1;
}

// ---- incoming ----------------------------------------------------------------------------

int DsReadMessageNumber() {
  int a = sgetc(In()), b = a < 0 ? -1 : sgetc(In());
  // Slides along one byte at a time, so a first marker byte that comes twice still matches with
  // its second occurrence. Whatever lies before the marker is dropped, which also lets reading
  // recover after a refused frame.
  while (b >= 0 && !(a == DS_MARKER0 && b == DS_MARKER1)) {
    a = b;
    b = sgetc(In());
  }
  if (b < 0) {
    DsError("ds_rmess", "DsReadMessageNumber", DsText::DS_NOMESS);
    return 0;
  }
  return 1;
}

int DsReadClass(uint16_t *cls) {
  uint32_t v;
  if (!Get(2, &v)) return 0;
  *cls = uint16_t(v);
  return 1;
}

int DsReadMessageHeader(DsHeader *h) {
  uint32_t type, process, object, count;
  // Fourteen bytes in all. The count is passed on unchecked; DsReadAttributes compares it with the
  // limit.
  if (!Get(2, &type) || !Get(4, &process) || !Get(4, &object) || !Get(4, &count)) return 0;
  *h = DsHeader{uint16_t(type), int32_t(process), int32_t(object), count};
  if (DsGetTrace()) DsTrace("%s\n", DsMessageName(int(type)));
  return 1;
}

int DsReadAttributes(int type, uint32_t count, DsAttrList *list) {
  // The list is released before it is filled, so it must have been initialised or used before; raw
  // memory would be freed as pointers.
  DsAttrListFree(list);
  // Must come before the loop, which indexes the fixed array by this count.
  if (count > uint32_t(DS_MAX_ATTRIBUTES)) {
    DsError("ds_rmess", "DsReadAttributes", DsText::DS_TOOMANYSTR);
    return -1;
  }
  std::bitset<DS_ATTR_COUNT> seen;
  for (uint32_t i = 0; i < count; ++i) {
    int r = ReadAttribute(type, list, &list->attrs[i], &seen);
    if (r <= 0) {
      // There is no partial result: one bad attribute releases those already read.
      DsAttrListFree(list);
      return r;
    }
    list->count = int32_t(i + 1);
    if (DsGetTrace()) TraceAttribute(list->attrs[i], DsDataTypeOfAttribute(list->attrs[i].id));
  }
  return 1;
}

namespace {
// The fields after the first word, by event type: width (2 or 4), signed, into which word (an
// index of data[], -1 dropped, 100 + k the high half of data[k]).
struct Field {
  // Bytes on the wire, 2 or 4; the order of the fields is the order of reading.
  int8_t width;
  bool sign;
  int8_t word;
};
// One row serves all event types whose fields have the same shape.
struct Layout {
  std::vector<int> types;
  std::vector<Field> fields;
};
const std::vector<Layout> &Layouts() {
  static const std::vector<Layout> layouts = {
      {{1, 2, 14}, {{4, 0, 0}, {2, 1, 1}, {2, 1, 2}, {4, 0, 3}, {4, 0, 4}, {2, 1, 5}, {2, 1, 6}}},
      {{3}, {{4, 0, 0}, {2, 1, 1}, {2, 1, 2}, {4, 0, 3}, {2, 1, 4}, {2, 1, 5}}},
      {{4}, {{4, 0, 0}, {4, 0, 1}, {2, 1, 4}}},
      {{5, 6}, {{4, 0, 0}, {2, 1, 1}, {2, 1, 2}, {2, 1, 3}, {2, 1, 4}}},
      {{7, 31}, {{4, 0, 0}, {2, 0, 1}}},
      {{8, 12, 16, 30}, {{4, 0, 0}}},
      {{9, 21}, {{4, 0, 0}, {2, 0, 1}, {4, 0, 2}}},
      {{10, 11}, {{4, 0, 0}, {2, 1, -1}, {2, 1, -1}, {2, 1, 1}, {2, 1, 2}}},
      {{17, 25, 26}, {{4, 0, 0}, {2, 0, 1}, {2, 0, 2}, {2, 0, 3}}},
      {{20}, {{4, 0, 0}, {4, 0, 1}}},
      {{23, 33}, {{4, 0, 0}, {4, 0, 1}, {4, 0, 2}, {2, 0, 3}}},
      {{27, 32}, {{4, 0, 0}, {4, 0, 1}, {4, 0, 2}, {4, 0, 3}, {4, 0, 4}}},
      {{28}, {{4, 0, 0}, {4, 0, 1}, {4, 0, 2}}},
      {{29},
       {{4, 0, 0}, {4, 0, 1}, {4, 0, 2}, {4, 0, 3}, {4, 0, 4}, {4, 0, 5}, {4, 0, 6}, {4, 0, 7}, {4, 0, 8}, {2, 0, 9},
        {2, 0, 109}}},
  };
  return layouts;
}
}  // namespace

int DsReadEvent(DsEvent *ev) {
  *ev = DsEvent{};
  uint32_t type, target;
  if (!Get(2, &type) || !Get(4, &target)) return 0;
  ev->type = int32_t(type);
  ev->target = int32_t(target);
  for (const Layout &l : Layouts())
    for (int t : l.types)
      if (t == int(type)) {
        // A dropped field is still read, so that those after it are taken from the right place.
        for (const Field &f : l.fields) {
          uint32_t v;
          if (!Get(f.width, &v)) return 0;
          // A signed 16-bit field is extended, 0xFFFF becoming -1, while an unsigned one gives
          // 65535. A low half must be unsigned, or its sign would fill the high half it shares a
          // word with.
          int32_t w = f.width == 2 ? (f.sign ? int32_t(int16_t(v)) : int32_t(v)) : int32_t(v);
          // The event was zeroed at the start, so OR both stores a value and joins two halves: 3
          // and then 5 for data[9] give 0x00050003.
          if (f.word >= 100)
            ev->data[f.word - 100] |= int32_t(uint32_t(w) << 16);
          else if (f.word >= 0)
            ev->data[f.word] |= w;
        }
        return 1;
      }
  // The event is still delivered with its type and target. Its unread fields are passed over by
  // the marker search of the next frame.
  DsError("ds_revnt", "DsReadEvent", DsText::DS_UNKNOWNEVENT, int(type));
  return 1;
}

int DsReadExtEvent(DsEvent *ev, DsAttrList *list) {
  *ev = DsEvent{};
  DsAttrListFree(list);
  uint32_t type, w1, w2, count;
  if (!Get(2, &type) || !Get(4, &w1) || !Get(4, &w2) || !Get(4, &count)) return 0;
  ev->type = int32_t(type);
  ev->target = int32_t(w1);
  ev->data[0] = int32_t(w2);
  if (count > uint32_t(DS_MAX_ATTRIBUTES)) {
    DsReportText("ds_revnt", __LINE__, "DsReadExtEvent", 3, "Too many attributes received ");
    return -1;
  }
  int r = DsReadAttributes(int(type), count, list);
  // Only grid events go on to have attributes copied into the data words; for others the list
  // holds the values.
  if (r <= 0 || type != uint32_t(DsNgridEvent)) return r;
  auto first = [&](DsAttr id, int k) -> const DsAttribute * {
    int i = DsAttrIndex(list->attrs, list->count, static_cast<int>(id));
    const DsAttribute *a = i < 0 ? nullptr : &list->attrs[i];
    // An array too short for element k is treated like a missing attribute, so elem gives 0 and
    // does not read beyond its end.
    return a && a->length > k ? a : nullptr;
  };
  auto scalar = [&](DsAttr id) {
    int i = DsAttrIndex(list->attrs, list->count, static_cast<int>(id));
    return i < 0 ? 0 : list->attrs[i].value;
  };
  auto elem = [&](DsAttr id, int k) {
    const DsAttribute *a = first(id, k);
    return a ? static_cast<const int32_t *>(a->data)[k] : 0;
  };
  ev->data[1] = scalar(DsAttr::DsNrow);
  ev->data[2] = scalar(DsAttr::DsNcolumn);
  ev->data[3] = elem(DsAttr::DsNcolWidth, 0);
  ev->data[4] = elem(DsAttr::DsNrowHeight, 0);
  // The range's elements land pairwise swapped: 1, 2, 3, 4 fill data[5] to data[8] as 2, 1, 4, 3.
  ev->data[6] = elem(DsAttr::DsNrange, 0);
  ev->data[5] = elem(DsAttr::DsNrange, 1);
  ev->data[8] = elem(DsAttr::DsNrange, 2);
  ev->data[7] = elem(DsAttr::DsNrange, 3);
  // Packs two 16-bit values into one word, as the last two fields of event type 29 do: selected 1
  // with reason 2 gives 0x00020001.
  ev->data[9] = int32_t((uint32_t(scalar(DsAttr::DsNselected)) & 0xFFFF) |
                        ((uint32_t(scalar(DsAttr::DsNreason)) & 0xFFFF) << 16));
  return 1;
}

int DsReadSignal(int32_t out[3]) {
  uint32_t n, a, b;
  if (!Get(2, &n) || !Get(4, &a) || !Get(4, &b)) return 0;
  out[0] = int32_t(n), out[1] = int32_t(a), out[2] = int32_t(b);
  return 1;
}

int DsReadMulFatalError(int32_t *process, int32_t *object) {
  uint32_t p, o;
  if (!Get(4, &p) || !Get(4, &o)) return 0;
  *process = int32_t(p), *object = int32_t(o);
  if (DsGetTrace()) DsTrace("** DsReadMulFatalError received for process %ld, object %ld **\n", long(*process), long(*object));
  return 1;
}

void DsConvertUnicodeKey(DsEvent *ev) {
  uint32_t key = uint32_t(ev->data[1]);
  // Leaves other events alone, and also keys with none of the masked high bits set; the low 16
  // bits of the rest are taken as one UTF-16 unit.
  if (!utf8_mode || ev->type != DsNkeyPress || (key & 0x9A000000u) == 0) return;
  uint16_t unit = uint16_t(key);
  unsigned char out[8];
  TssConversionControl c = {1, 0xFFFFFFFFu, sizeof out, TssFlagNoTerminator, 0, 0, 0};
  int32_t n = codeweave.CodeweaveUtf16ToTss(&unit, out, &c);
  // The converted bytes are packed into a single 32-bit word, first byte highest, so more than
  // four cannot be held: 0x81, 0x42 becomes 0x8142.
  if (n <= 0 || n > 4) {
    DsReportText("ds_revnt", __LINE__, "DsConvertUnicodeKey", 3, "CodeweaveUtf16ToTss failed");
    // A failed conversion leaves key 0, so the unconverted code is not mistaken for a character.
    ev->data[1] = 0;
    return;
  }
  ev->data[1] = int32_t(al_get_be(out, n));
}

int DsReadReplyInto(DsReply *reply, const DsHeader &h) {
  reply->type = h.type;
  reply->object = h.object;
  int r = DsReadAttributes(h.type, h.count, &reply->list);
  // The state becomes 1 only when all attributes were read; otherwise it keeps its earlier value,
  // though type and object are already set.
  if (r == 1) reply->state = 1;
  if (DsGetTrace()) DsTrace("** reply type %s, object %ld **\n", DsMessageName(h.type), long(h.object));
  return r;
}

void DsSetReplyError(DsReply *reply, const DsHeader &h) {
  // An error reply carries no attributes, so those of an earlier reply are released and cannot be
  // read as its own.
  DsAttrListFree(&reply->list);
  reply->type = h.type;
  reply->object = h.object;
  reply->state = -1;
}

int DsGetAttribute(const DsAttrList *list, int id, int32_t *value, const void **data) {
  int i = DsAttrIndex(list->attrs, list->count, id);
  // Both outputs are cleared first, so a missing attribute reads as 0 or null. A pointer handed
  // out belongs to the list and lasts until the list is freed or refilled.
  if (value) *value = 0;
  if (data) *data = nullptr;
  if (i < 0) return 0;
  const DsAttribute &a = list->attrs[i];
  int type = DsDataTypeOfAttribute(id);
  if (type == DS_TYPE_INT || type == DS_TYPE_LONG) {
    if (value) *value = a.value;
  } else if (data) {
    *data = a.data;
  }
  return 1;
}

int32_t DsGetAttributeLength(const DsAttrList *list, int id) {
  int i = DsAttrIndex(list->attrs, list->count, id);
  // A missing attribute and an empty one both give 0; DsGetAttribute tells them apart.
  return i < 0 ? 0 : list->attrs[i].length;
}

int32_t DsDllAnswerText(const DsReply *reply, char *buf, size_t size) {
  const void *dll, *call;
  // Both texts are required; if either is missing the result is 0 and buf is not touched.
  if (!DsGetAttribute(&reply->list, static_cast<int>(DsAttr::DsNdllName), nullptr, &dll) ||
      !DsGetAttribute(&reply->list, static_cast<int>(DsAttr::DsNfunctionCall), nullptr, &call))
    return 0;
  std::snprintf(buf, size, "%s %s", static_cast<const char *>(dll), static_cast<const char *>(call));
  return reply->object;
}

int DsReadFrame(DsFrame *f) {
  // Gives 0 when the stream ended; refused content gives -1, so a caller can tell a lost
  // connection from a bad frame.
  if (!DsReadMessageNumber() || !DsReadClass(&f->cls)) return 0;
  // Header and event are cleared here but the list is not: it is renewed by frames that carry
  // attributes and emptied by an error reply. After the other classes it may still hold earlier
  // values.
  f->header = DsHeader{};
  f->event = DsEvent{};
  switch (f->cls) {
    case DS_CLASS_REPLY:
    case DS_CLASS_REQUEST:
    case DS_CLASS_DLL_ANSWER: {
      int r = DsReadMessageHeader(&f->header);
      return r <= 0 ? r : DsReadAttributes(f->header.type, f->header.count, &f->list);
    }
    case DS_CLASS_REPLY_ERROR:  // no attributes, whatever the count says
      DsAttrListFree(&f->list);
      return DsReadMessageHeader(&f->header);
    case DS_CLASS_EVENT: return DsReadEvent(&f->event);
    case DS_CLASS_EXT_EVENT: return DsReadExtEvent(&f->event, &f->list);
    case DS_CLASS_SIGNAL: return DsReadSignal(f->words);
    case DS_CLASS_SYNC: return 1;
    case DS_CLASS_FATAL: return DsReadMulFatalError(&f->words[0], &f->words[1]);
  }
  // The length of an unknown class cannot be known, so nothing more is read; the next call
  // searches for the following marker.
  DsError("ds_rmess", "DsReadFrame", DsText::DS_UNKNOWNMESSCLASS, int(f->cls));
  return -1;
}
