// The multibyte text built-ins: widths, positions and character tests of TSS text, cleaning in
// place, the six conversions into a target variable (with the native escapes of mb.import$ and
// mb.export$ and the composing of incoming Unicode), and the locale and converter facts.
#include "builtins/bi_multibyte.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_esc.h"
#include "builtins/bi_xml_answers.h"
#include "text/codeweave_binding.h"
#include "text/tss.h"
#include "text/tss_icu.h"
#include "text/tss_locale.h"
#include "text/tss_width.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "xml/xml.h"

namespace {

// Starts a four-byte extended character; any other byte is a character by itself. char_bytes and
// the cleaning and lookup functions all go by this.
constexpr unsigned char TSS_EXT = 0x9B;
// The most bytes one conversion delivers, applied through mb_capacity; mb.export$ also cuts its
// input to this length before escaping.
constexpr int32_t kMaxCapacity = 4096;
constexpr uint32_t kNone = 0xFFFFFFFFu;

// A private copy of a text argument, so functions such as mb.tss.clean$ can change the bytes and
// write them back only when needed.
struct Text {
  std::string bytes;  // up to the first zero byte within the size
  bool tss = false;
};

Text arg_text(int i) {
  Text x;
  vm_symbol *s = bi_arg(i);
  const char *t = "";
  int32_t n = 0;
  // A value that cannot be read as text counts as an empty one, without a TSS mark.
  if (get_sval(&t, s, &n, 0) != 0) return x;
  int32_t m = 0;
  while (m < n && t[m]) ++m;
  x.bytes.assign(t, size_t(m));
  x.tss = (s->flags & SYM_TSS_STRING) != 0;
  return x;
}

// The raw bytes of an argument (zero bytes kept, as UTF-16 input has them): a string's whole
// storage, the text of any other value.
std::string arg_bytes(int i) {
  vm_symbol *s = bi_arg(i);
  // Only a plain string variable with storage is read whole. Arrays, and values without contents,
  // go through get_sval below, with the length it reports.
  if ((s->flags & SYM_STRING) && !(s->flags & SYM_ARRAY) && s->contents) {
    const char *p = static_cast<const char *>(sym_value_address(s));
    int32_t n = sym_string_size(s);
    if (p && n > 0) return std::string(p, size_t(n));
  }
  const char *t = "";
  int32_t n = 0;
  if (get_sval(&t, s, &n, 0) != 0) return {};
  return std::string(t, size_t(n));
}

void result_text(const char *t, int n, bool tss) {
  result_sval(t, n);
  // The mark belongs to the entry result_sval has just made, so it is set afterwards. It is
  // cleared explicitly too, so the result never depends on what the entry held before.
  vm_regs.s_stack_top->sym->flags = tss ? (vm_regs.s_stack_top->sym->flags | SYM_TSS_STRING)
                                        : (vm_regs.s_stack_top->sym->flags & ~SYM_TSS_STRING);
}

int char_bytes(const std::string &t, size_t at) {
  // The step is cut at the end of the text: an extended lead byte with only 2 bytes left gives 2.
  // Callers must pass a position inside the text; the step is then at least 1 and their loops end.
  size_t step = uint8_t(t[at]) == TSS_EXT ? 4 : 1;
  return int(step > t.size() - at ? t.size() - at : step);
}

// ---- measuring and positions -------------------------------------------------------------------

int mb_width(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  Text x = arg_text(1);
  result_lval(x.bytes.empty() ? 0 : TSSmbswidth(x.bytes.data(), int(x.bytes.size())));
  return BI_DONE;
}

int mb_strpos(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  Text x = arg_text(1);
  int32_t n = get_lval(bi_arg(2));
  // Characters are counted from 1, and so are the bytes in the answer. In a text of "A", one
  // extended character and "B", character 3 starts at byte 6. A number below 1 or past the end
  // gives -1.
  int32_t k = 1;
  for (size_t at = 0; at < x.bytes.size(); at += size_t(char_bytes(x.bytes, at)), ++k)
    if (k == n) {
      result_lval(int32_t(at) + 1);
      return BI_DONE;
    }
  result_lval(-1);
  return BI_DONE;
}

int mb_scrpos(int argc) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  Text x = arg_text(1);
  int32_t column = get_lval(bi_arg(2));
  int32_t reached = 0;
  for (size_t at = 0; at < x.bytes.size();) {
    int step = char_bytes(x.bytes, at);
    // Adds up the columns covered so far; the first character that reaches the wanted column is
    // the answer. After a one-column character, a two-column one answers byte 2 for both column 2
    // and column 3. A character of width 0 is never chosen for a column already covered.
    reached += TSSmbswidth(x.bytes.data() + at, step);
    if (column >= 1 && column <= reached) {
      result_lval(int32_t(at) + 1);
      return BI_DONE;
    }
    at += size_t(step);
  }
  result_lval(-1);
  return BI_DONE;
}

int mb_char(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  uint32_t code = uint32_t(get_lval(bi_arg(1)));
  // The code is compared as unsigned because a four-byte code starting with 0x9B is negative as a
  // long. Zero and the values between the two ranges give 0.
  result_lval(code >= 1 && code <= 255 ? 1 : code >= 0x9B000000u ? 2 : 0);
  return BI_DONE;
}

int mb_type(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  // Goes by the variable's flag alone; the content is not examined.
  result_lval((bi_arg(1)->flags & SYM_TSS_STRING) ? 1 : 0);
  return BI_DONE;
}

// Changes only the TSS mark of the result: the bytes are copied up to the first zero byte and no
// character is converted.
int cast_to(int argc, bool tss) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  Text x = arg_text(1);
  result_text(x.bytes.data(), int(x.bytes.size()), tss);
  return BI_DONE;
}
int mb_cast(int argc) { return cast_to(argc, true); }
int mb_cast_to_str(int argc) { return cast_to(argc, false); }

int mb_rev(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  Text x = arg_text(1);
  result_text(x.bytes.data(), int(x.bytes.size()), x.tss);
  return BI_DONE;
}

int mb_long_to_str(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  uint32_t code = uint32_t(get_lval(bi_arg(1)));
  char t[4];
  // Codes below 256 make a single byte, and 0 makes the empty text.
  if (code < 256) {
    t[0] = char(code);
    result_text(t, code ? 1 : 0, false);
    return BI_DONE;
  }
  // Highest byte first: 0x9B414243 becomes 9B 41 42 43. The result is marked TSS only when the
  // first byte is the extended lead byte.
  for (int i = 0; i < 4; i++) t[i] = char(code >> (24 - 8 * i));
  result_text(t, 4, uint8_t(t[0]) == TSS_EXT);
  return BI_DONE;
}

int mb_display(int argc) {
  if (bi_too_few(argc, 3, 0)) return BI_DONE;
  Text x = arg_text(1);
  int32_t columns = get_lval(bi_arg(3));
  int32_t flags = bi_opt_lval(argc, 4, 1);
  // One byte larger than the limit passed below and zeroed, so the strlen that follows finds an
  // end even when the limit is used up.
  char out[1025] = {};
  int r = TSSfit_width(x.bytes.c_str(), out, int(x.bytes.size()), 1024, columns < 0 ? 0 : columns, nullptr, 0, flags);
  put_sval(bi_arg(2), out, int32_t(std::strlen(out)));
  // Zero is passed on as zero; any other answer is moved up by one, so 4 becomes 5.
  result_lval(r != 0 ? r + 1 : 0);
  return BI_DONE;
}

// Replaces every extended lead byte that does not start a valid character with '?'.
int mb_tss_clean(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  Text x = arg_text(1);
  int count = 0;
  for (size_t at = 0; at < x.bytes.size();) {
    if (uint8_t(x.bytes[at]) != TSS_EXT) {
      ++at;
      continue;
    }
    // The length test must come first: a lead byte close to the end has no full four-byte
    // character behind it to convert.
    if (at + 4 <= x.bytes.size() && TSSis_valid_wc(TSSmbs2wc(x.bytes.data() + at))) {
      at += 4;
      continue;
    }
    // Only the lead byte is replaced and passed. The bytes after it are then examined one by one,
    // so a valid character starting among them is still recognised. The text keeps its length.
    x.bytes[at++] = '?';
    ++count;
  }
  // An unchanged text is not assigned back; the argument is written only when something was
  // replaced.
  if (count) put_sval(bi_arg(1), x.bytes.data(), int32_t(x.bytes.size()));
  result_lval(count);
  return BI_DONE;
}

int mb_ext_clean(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  Text x = arg_text(1);
  // The library cleans the copy in place and its answer is the result. The argument is rewritten
  // only for a positive count.
  int32_t count = x.bytes.empty() ? 0
                                  : codeweave.TssCleanNative(reinterpret_cast<uint8_t *>(x.bytes.data()), int32_t(x.bytes.size()));
  if (count > 0) put_sval(bi_arg(1), x.bytes.data(), int32_t(x.bytes.size()));
  result_lval(count);
  return BI_DONE;
}

// ---- conversions -------------------------------------------------------------------------------

enum Kind { NATIVE_IN, NATIVE_OUT, UTF16_IN, UTF16_OUT, UTF8_IN, UTF8_OUT };

bool escapes_on() {
  // A positive setting turns the escapes on, -1 lets the locale decide, and any other value turns
  // them off.
  if (cvt_ldc_cf > 0) return true;
  if (cvt_ldc_cf != -1) return false;
  const TssLocale *l = TSScurrent_locale();
  const char *name = l && l->name ? l->name : "";
  // In automatic mode the escapes are off only for the two spellings of ISO-8859-1, and then only
  // if the store mode is not 2. A missing locale name counts as another locale, so they are on.
  return TSSstore_mode() == 2 || (std::strcmp(name, "ISO-8859-1") != 0 && std::strcmp(name, "ISO88591") != 0);
}

using Conversion = int32_t (*)(const void *, void *, TssConversionControl *);

// One conversion of input into out (capacity bytes): the library's result; *written the bytes
// that are in out.
int32_t run(Conversion f, const void *input, uint32_t input_units, uint32_t flags, char *out, int32_t capacity,
            int32_t *written) {
  // The input length is in the units of the function called: bytes for most, 16-bit units for
  // UTF-16 input. The capacity is in bytes of out.
  TssConversionControl c = {input_units, kNone, uint32_t(capacity), flags, 0, 0, 0};
  int32_t r = f(input, out, &c);
  *written = int32_t(c.outputWritten < uint32_t(capacity) ? c.outputWritten : uint32_t(capacity));
  // The count is already held to the capacity; a smaller non-negative result lowers it further.
  // Callers can therefore use *written as an index into out.
  if (r >= 0 && r < *written) *written = r;
  return r;
}

// Unicode input through the composing hook: UTF-16 units, composed, then to TSS.
int32_t composed_to_tss(std::vector<uint16_t> units, char *out, int32_t capacity, int32_t *written) {
  // The units come by value because normalising may replace them with a buffer of another length;
  // pointer and size are read only after that.
  unicode_normalise(units);
  return run(codeweave.CodeweaveUtf16ToTss, units.data(), uint32_t(units.size()), 0, out, capacity, written);
}

// The units of UTF-16 bytes (big-endian for byte order 1, else little-endian), up to a zero unit.
std::vector<uint16_t> utf16_units(const std::string &b, uint32_t flags) {
  std::vector<uint16_t> u;
  bool big = (flags & 3) == 1;
  // A single byte left over at the end is dropped. Bytes 00 41 give 0x0041 in big-endian order and
  // 0x4100 otherwise.
  for (size_t i = 0; i + 1 < b.size(); i += 2) {
    uint16_t v = big ? uint16_t(uint8_t(b[i]) << 8 | uint8_t(b[i + 1])) : uint16_t(uint8_t(b[i + 1]) << 8 | uint8_t(b[i]));
    // A zero unit ends the text only when the flag asks for it; otherwise it is kept like any
    // other unit.
    if (v == 0 && (flags & TssFlagNulEndsInput)) break;
    u.push_back(v);
  }
  return u;
}

int32_t import_utf8_composed(const std::string &in, char *out, int32_t capacity, int32_t *written) {
  // One unit per input byte is enough, because UTF-8 never needs fewer bytes than UTF-16 needs
  // units: a four-byte sequence becomes two units. The extra one keeps the buffer from being
  // empty.
  std::vector<uint16_t> units(in.size() + 1);
  TssConversionControl c = {uint32_t(in.size()), kNone, uint32_t(units.size()), 0, 0, 0, 0};
  int32_t r = codeweave.CodeweaveUtf8ToUtf16(in.data(), units.data(), &c);
  if (r == TssResultInvalidInput) {
    *written = 0;
    return r;
  }
  // A non-negative result is the number of units. For another code, what the control block reports
  // is used, held to the buffer's size.
  units.resize(r >= 0 ? size_t(r) : std::min<size_t>(c.outputWritten, units.size()));
  return composed_to_tss(std::move(units), out, capacity, written);
}

int convert(int argc, Kind kind, bool escaped, const char *) {
  if (bi_too_few(argc, 2, -1)) return BI_DONE;
  vm_symbol *target = bi_arg(1);
  bool export_escaped = kind == NATIVE_OUT && escaped;
  // The target's size sets the capacity, so the conversion stops at what the variable can hold
  // instead of being cut afterwards.
  int32_t capacity = mb_capacity(sym_string_size(target), export_escaped);
  // UTF-16 has zero bytes inside ordinary characters, so its input is read raw; the other kinds
  // end at the first zero byte.
  std::string in = (kind == UTF16_IN) ? arg_bytes(2) : arg_text(2).bytes;
  bool native = kind == NATIVE_IN || kind == NATIVE_OUT;
  uint8_t saved = 0;
  bool switched = native && argc >= 3;
  // The converter index is state shared through the library. It is saved here and put back right
  // after the conversion, so no return may be added in between.
  if (switched) {
    saved = codeweave.TssGetCurrentConverterIndex();
    codeweave.TssSetCurrentConverterIndex(uint8_t(get_lval(bi_arg(3))));
  }
  uint32_t flags = 0;
  // The low two bits of the third argument choose the byte order, 1 when it is missing. The extra
  // flag makes input end at a zero unit, since arg_bytes delivers the variable's whole storage.
  if (kind == UTF16_IN) flags = (uint32_t(bi_opt_lval(argc, 3, 1)) & 3) | TssFlagNulEndsInput;
  if (kind == UTF16_OUT) flags = uint32_t(bi_opt_lval(argc, 3, 1)) & 3;
  if (kind == UTF8_IN || kind == UTF8_OUT) flags = uint32_t(bi_opt_lval(argc, 3, 0)) & 3;
  // Export escapes the text before converting it, while import unescapes after converting, so both
  // handle the escapes on the TSS side.
  if (export_escaped && escapes_on()) {
    // Room for four bytes per input byte and a margin; the input is cut to the maximum just below,
    // which keeps this bound valid.
    std::vector<char> e(size_t(kMaxCapacity) * 4 + 16);
    in.resize(std::min<size_t>(in.size(), size_t(kMaxCapacity)));
    int n = al_escape(int(e.size()) - 1, in.c_str(), e.data(), 316, int(in.size()));
    in.assign(e.data(), size_t(n > 0 ? n : 0));
  }
  // One byte beyond the capacity, for the zero that ends the text before unescaping.
  std::vector<char> out(size_t(capacity) + 1);
  int32_t written = 0, r = 0;
  switch (kind) {
    case NATIVE_IN: r = run(codeweave.CodeweaveNativeToTss, in.data(), uint32_t(in.size()), 0, out.data(), capacity, &written); break;
    case NATIVE_OUT: r = run(codeweave.CodeweaveTssToNative, in.data(), uint32_t(in.size()), 0, out.data(), capacity, &written); break;
    case UTF16_IN:
      // With ICU bound, the input is decoded to units here so that it can be composed; otherwise
      // the library reads the bytes itself and needs the byte order in the flags.
      if (tss_icu_bound())
        r = composed_to_tss(utf16_units(in, flags), out.data(), capacity, &written);
      else
        r = run(codeweave.CodeweaveUtf16BytesToTss, in.data(), uint32_t(in.size() / 2), flags, out.data(), capacity, &written);
      break;
    case UTF16_OUT: r = run(codeweave.CodeweaveTssToUtf16Bytes, in.data(), uint32_t(in.size()), flags, out.data(), capacity, &written); break;
    case UTF8_IN:
      if (tss_icu_bound())
        r = import_utf8_composed(in, out.data(), capacity, &written);
      else
        r = run(codeweave.CodeweaveUtf8ToTss, in.data(), uint32_t(in.size()), flags, out.data(), capacity, &written);
      break;
    case UTF8_OUT: r = run(codeweave.CodeweaveTssToUtf8, in.data(), uint32_t(in.size()), flags, out.data(), capacity, &written); break;
  }
  if (switched) codeweave.TssSetCurrentConverterIndex(saved);
  bool to_tss = kind == NATIVE_IN || kind == UTF16_IN || kind == UTF8_IN;
  int32_t result = r;
  if (r == TssResultInvalidInput) {
    if (to_tss) written = 0;  // the target is left empty
  } else if (r == TssResultOutputTooSmall) {
    // The part that fitted is still stored, and the result is the capacity. Invalid input is the
    // case where an import stores nothing.
    result = capacity;
  } else if (r == TssResultSubstituted) {
    // Substituted characters do not count as a failure: the caller gets the number of bytes
    // written.
    result = written;
  }
  if (kind == NATIVE_IN && escaped && r != TssResultInvalidInput && escapes_on()) {
    out[size_t(written)] = 0;
    std::vector<char> u(size_t(written) + 1);
    // Unescaping goes through a second buffer, and the count then becomes that of the unescaped
    // text, which is what gets stored.
    written = al_unescape(out.data(), u.data(), 0);
    std::memcpy(out.data(), u.data(), size_t(written));
    // Only a plain success reports the new count; the results set above for a full target or for
    // substitutions stay.
    if (r >= 0) result = written;
  }
  int32_t stored = written;
  // The zero unit is added only if both its bytes fit, and the result does not count it: 6 bytes
  // of text in a target of 8 or more store 8.
  if (kind == UTF16_OUT && written + 2 <= sym_string_size(target)) {
    // A zero unit behind the text, so that the variable read back as UTF-16 ends there.
    out.resize(size_t(written) + 2);
    out[size_t(written)] = out[size_t(written) + 1] = 0;
    stored = written + 2;
  }
  char *raw = nullptr;
  if (kind == UTF16_OUT && (target->flags & SYM_STRING) && !(target->flags & SYM_ARRAY) && target->contents)
    raw = static_cast<char *>(sym_value_address(target));
  if (raw) {
    // UTF-16 holds zero bytes: an assignment would end the text at the first of them.
    int32_t room = sym_string_size(target);
    // Held to the variable's own size, because this path writes straight into its storage.
    int32_t n = stored < room ? stored : room;
    std::memcpy(raw, out.data(), size_t(n > 0 ? n : 0));
    // Ends the text behind the copied bytes. When the variable is exactly full there is no place
    // for it and none is written.
    if (n < room) raw[n] = 0;
  } else {
    put_sval(target, out.data(), stored);
  }
  result_lval(result);
  return BI_DONE;
}

// The eight conversions differ only in direction, encoding and escapes. Of the native ones, the
// two names ending in $ use escapes and the raw ones do not.
int mb_import(int argc) { return convert(argc, NATIVE_IN, true, "mb.import$"); }
int mb_export(int argc) { return convert(argc, NATIVE_OUT, true, "mb.export$"); }
int mb_import_raw(int argc) { return convert(argc, NATIVE_IN, false, "mb.import.raw"); }
int mb_export_raw(int argc) { return convert(argc, NATIVE_OUT, false, "mb.export.raw"); }
int uni_import(int argc) { return convert(argc, UTF16_IN, false, "uni.import"); }
int uni_export(int argc) { return convert(argc, UTF16_OUT, false, "uni.export"); }
int utf8_import(int argc) { return convert(argc, UTF8_IN, false, "utf8.import"); }
int utf8_export(int argc) { return convert(argc, UTF8_OUT, false, "utf8.export"); }

// ---- locales and converters --------------------------------------------------------------------

int mb_localename(int) {
  const TssLocale *l = TSScurrent_locale();
  const char *name = l && l->name ? l->name : "";
  result_sval(name, -1);
  return BI_DONE;
}

int mb_isbidi(int) {
  result_lval(TSSlocale_is_bidi() ? 1 : 0);
  return BI_DONE;
}

int mb_hasbidi(int) {
  result_lval(0);
  return BI_DONE;
}

int mb_locale_info(int argc) {
  if (bi_too_few(argc, 1, BI_EMPTY_TEXT)) return BI_DONE;
  const TssLocale *l = TSScurrent_locale();
  // Declared outside the switch because text may point into it until result_sval has taken the
  // value.
  char buf[32];
  const char *text = "";
  auto number = [&](int v) {
    std::snprintf(buf, sizeof buf, "%d", v);
    text = buf;
  };
  switch (get_lval(bi_arg(1))) {
    case 1: text = l && l->name ? l->name : ""; break;
    case 2: text = l && l->nls_locale ? l->nls_locale : ""; break;
    case 3: text = l && l->tss_charset ? l->tss_charset : ""; break;
    // Without a current locale both factors are reported as 0 and the texts as empty. A selector
    // outside 1 to 8 gives the empty text.
    case 4: number(l ? l->internal_factor : 0); break;
    case 5: number(l ? l->database_factor : 0); break;
    case 6: number(TSSstore_mode()); break;
    case 7: number(TSSutft_n()); break;
    case 8: text = TSSstore_charset() ? TSSstore_charset() : ""; break;
    default: break;
  }
  result_sval(text, -1);
  return BI_DONE;
}

// Holds the parent node for add_locale, which TSSforeach_locale calls with nothing but the locale.
// It is set only while mb.locale.enumerate runs.
XmlNode *enumeration_node;
void add_locale(TssLocale *l) {
  XmlContext *c = builtins_xml_context();
  XmlNode *n = NewElement(enumeration_node, c, "locale");
  char buf[16];
  xmlSetAttribute(l->name ? l->name : "", "name", n, c);
  xmlSetAttribute(l->nls_locale ? l->nls_locale : "", "nlsname", n, c);
  xmlSetAttribute(l->tss_charset ? l->tss_charset : "", "tssname", n, c);
  std::snprintf(buf, sizeof buf, "%d", l->set);
  xmlSetAttribute(buf, "tss_characterset_id", n, c);
  std::snprintf(buf, sizeof buf, "%d", l->internal_factor);
  xmlSetAttribute(buf, "internal_factor", n, c);
  // The database factor appears in the XML under the name external_factor; mb.locale.info gives
  // the same number for selector 5.
  std::snprintf(buf, sizeof buf, "%d", l->database_factor);
  xmlSetAttribute(buf, "external_factor", n, c);
}

int mb_locale_enumerate(int argc) {
  XmlContext *c = builtins_xml_context();
  enumeration_node = NewElement(nullptr, c, "enumeration");
  // Without a root node there is nothing to attach locales to, and the answer is 0 instead of a
  // handle.
  if (!enumeration_node) {
    result_lval(0);
    return BI_DONE;
  }
  xmlSetAttribute("locales", "type", enumeration_node, c);
  if (argc >= 1) {
    Text name = arg_text(1);
    xmlSetAttribute(name.bytes.c_str(), "name", enumeration_node, c);
    // A name that is not found still gives an enumeration node, just without a locale in it.
    if (TssLocale *l = TSSfind_locale(name.bytes.c_str())) add_locale(l);
  } else {
    TSSforeach_locale(add_locale);
  }
  // The tree is not deleted here: the caller receives its handle and goes on using it. Only the
  // shared pointer is cleared.
  result_lval(xmlNodeHandle(enumeration_node));
  enumeration_node = nullptr;
  return BI_DONE;
}

int mb_nsets(int) {
  result_lval(codeweave.TssGetConverterCount());
  return BI_DONE;
}

int mb_set_info(int argc) {
  if (bi_too_few(argc, 4, -1)) return BI_DONE;
  int32_t index = get_lval(bi_arg(1));
  // Indexes start at 0. The range is checked on the full long, before the casts to uint8_t, which
  // would turn 256 into 0.
  if (index < 0 || index >= int32_t(codeweave.TssGetConverterCount())) {
    result_lval(-1);
    return BI_DONE;
  }
  const char *name = codeweave.TssGetConverterName(uint8_t(index));
  const char *description = codeweave.TssGetConverterDescription(uint8_t(index));
  put_sval(bi_arg(2), name ? name : "", -1);
  put_sval(bi_arg(3), description ? description : "", -1);
  put_lval(bi_arg(4), 0);
  result_lval(0);
  return BI_DONE;
}

int mb_char_info(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  Text x = arg_text(1);
  if (x.bytes.empty()) {
    result_lval(-1);
    return BI_DONE;
  }
  uint32_t value = uint8_t(x.bytes[0]);
  // An extended character is looked up by all four bytes, highest first. A lead byte with fewer
  // than three bytes behind it is looked up as the single value 0x9B.
  if (value == TSS_EXT && x.bytes.size() >= 4)
    value = uint32_t(uint8_t(x.bytes[0])) << 24 | uint32_t(uint8_t(x.bytes[1])) << 16 |
            uint32_t(uint8_t(x.bytes[2])) << 8 | uint8_t(x.bytes[3]);
  result_lval(codeweave.TssFindTss(value, 0));
  return BI_DONE;
}

}  // namespace

void unicode_normalise(std::vector<uint16_t> &units) {
  // Without ICU the units stay as they are, so callers need no check of their own.
  if (units.empty() || !tss_icu_bound()) return;
  UErrorCode error = U_ZERO_ERROR;
  // Only a definite yes skips the work; the quick check may also answer maybe, and then the text
  // is normalised in full.
  if (tss_icu.icu_unorm_quickCheckWithOptions(reinterpret_cast<const UChar *>(units.data()), int32_t(units.size()), UNORM_NFC, 0, &error) == UNORM_YES &&
      U_SUCCESS(error))
    return;
  // Composed form (NFC) can grow a UTF-16 text to at most three times its length, so one call is
  // enough and no second try with a larger buffer is needed.
  std::vector<uint16_t> out(units.size() * 3 + 1);
  // ICU functions return at once when handed an error code that already shows a failure, so what
  // the quick check left is cleared.
  error = U_ZERO_ERROR;
  int32_t n = tss_icu.icu_unorm_normalize(reinterpret_cast<const UChar *>(units.data()), int32_t(units.size()), UNORM_NFC, 0,
                                          reinterpret_cast<UChar *>(out.data()),
                                          int32_t(out.size()), &error);
  if (U_FAILURE(error) || n < 0) return;  // the text stays as it came
  out.resize(size_t(n));
  units.swap(out);
}

int32_t mb_capacity(int32_t size, bool export_escaped) {
  // An escaped export gets one byte less than the others: a target of 5000 gives 4095 there and
  // 4096 elsewhere, one of 80 gives 80, and a negative size gives 0.
  int32_t most = export_escaped ? kMaxCapacity - 1 : kMaxCapacity;
  return size < 0 ? 0 : size > most ? most : size;
}

void bi_multibyte_install() {
  static const bi_row rows[] = {
      {"mb.width", mb_width},          {"mb.localename$", mb_localename},   {"mb.tss.clean$", mb_tss_clean},
      {"mb.ext.clean$", mb_ext_clean}, {"mb.import$", mb_import},           {"mb.export$", mb_export},
      {"mb.import.raw", mb_import_raw}, {"mb.export.raw", mb_export_raw},   {"uni.import", uni_import},
      {"uni.export", uni_export},      {"utf8.import", utf8_import},        {"utf8.export", utf8_export},
      {"mb.strpos", mb_strpos},        {"mb.scrpos", mb_scrpos},            {"mb.char", mb_char},
      {"mb.type", mb_type},            {"mb.cast$", mb_cast},               {"mb.cast.to.str$", mb_cast_to_str},
      {"mb.long.to.str$", mb_long_to_str}, {"mb.display", mb_display},      {"mb.isbidi", mb_isbidi},
      {"mb.rev$", mb_rev},             {"mb.hasbidi", mb_hasbidi},          {"mb.locale.info", mb_locale_info},
      {"mb.locale.enumerate", mb_locale_enumerate}, {"mb.nsets", mb_nsets}, {"mb.set.info", mb_set_info},
      {"mb.char.info", mb_char_info},
  };
  bi_install("builtins", rows);
}
