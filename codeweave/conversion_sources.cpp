// The decoders of the five source encodings. Each hands one character at a time to the
// walk of conversion_stage.h and formats the offending input of the first invalid sequence
// for the conversion-error hook.
#include "codeweave/conversion_sources.h"

#include <cstdio>

#include "codeweave/library_state.h"

namespace codeweave {

namespace {

constexpr const char* kPrematureEnd = "Premature end of data: %s";
constexpr const char* kIncorrectlyTerminated = "Incorrectly terminated sequence: %s";
constexpr const char* kIncorrectScalar = "Incorrect scalar value: %s";

// Formats the text of the offending input and reports it with `format`.
template <typename... Args>
Decoded Invalid(const char* name, const char* format, const char* textFormat, Args... args) {
  // Longer text, such as one with a long converter description, is cut to 63 characters and still
  // terminated.
  char text[64];
  std::snprintf(text, sizeof text, textFormat, args...);
  ReportConversionError(name, format, text);
  return Decoded::INVALID;
}

// The code point of a native character: none for an unmapped one and for U+0000.
uint32_t NativeCodePoint(uint16_t cp) { return cp == kNoIndex || cp == 0 ? kNoCodePoint : cp; }

// A code index without a Unicode value, or with U+0000, yields kNoCodePoint here, so callers need
// no check of their own.
uint32_t CodePointOfIndex(const CDbcs_Converter& c, uint16_t codeIndex) {
  return NativeCodePoint(c.maps->UnicodeOfCodeIndex(codeIndex));
}

// The flag is set only below 0x80, so callers may pass larger values too: 0x41 is plain, 0xE9 is
// not.
void Plain(Character* ch, uint32_t cp) {
  ch->codePoint = cp;
  ch->plain = cp < 0x80;
}

}  // namespace

// --- native text --------------------------------------------------------------------------

Decoded NativeSource::Decode(Character* ch) {
  if (left == 0) return Decoded::END;
  // b stays on the first byte while p moves on, so b[1] below is the second byte of a pair.
  const uint8_t* b = p++;
  --left;
  if (*b == 0 && nulEnds) return Decoded::END;
  if (*b < 0x80) {
    Plain(ch, *b);
    return Decoded::CHARACTER;
  }
  const CDbcs_Converter& c = *converter;
  ch->decoder = &c;
  // Bytes below 0x80 have already returned, so the table index cannot be negative. Without a table
  // the lead test comes first, and a byte that passes both tests counts as a lead.
  HighByte::Kind kind = highBytes ? highBytes[*b - 0x80].kind
                        : c.IsLeadByte(b)          ? HighByte::LEAD
                        : c.IsValidSingleByte(b)   ? HighByte::SINGLE
                                                   : HighByte::INVALID;
  if (kind == HighByte::LEAD) {
    // The second byte does not exist here, so it is shown as 00 and b[1] is not read.
    if (left == 0) return Invalid(name, kPrematureEnd, "%02X%02X (%s)", b[0], 0, c.description);
    ++p;
    --left;
    // A pair with a code index and no combining character comes from the table (and the
    // pairs after it from Next); the rest from the operations below.
    if (!pairs)
      if (const PairCodes* codes = c.Pairs()) pairs = codes->Of(c);
    if (pairs) {
      const PairCode e = pairs[PairCodes::At(b[0], b[1])];
      // kNoIndex does not yet mean an invalid pair: it may also be a combining character, so the
      // checks below decide.
      if (e.codeIndex != kNoIndex) {
        ch->codeIndex = e.codeIndex;
        ch->codePoint = NativeCodePoint(e.unicode);
        return Decoded::CHARACTER;
      }
    }
    // Both bytes are already taken at this point, so a refused pair counts as consumed in full.
    if (b[1] == 0 || !c.IsTrailByte(b))
      return Invalid(name, kIncorrectlyTerminated, "%02X%02X (%s)", b[0], b[1], c.description);
    ch->codeIndex = c.DoubleByteIndex(b);
    ch->combining = c.IsCombiningDoubleByte(b);
    if (ch->combining) ch->combiningClass = c.CombiningClassOfDoubleByte(b);
    ch->codePoint = CodePointOfIndex(c, ch->codeIndex);
  } else if (kind == HighByte::INVALID) {
    return Invalid(name, kIncorrectScalar, "%02X (%s)", b[0], c.description);
  } else if (highBytes) {
    const HighByte& h = highBytes[*b - 0x80];
    ch->codeIndex = h.codeIndex;
    ch->combining = h.combining;
    ch->combiningClass = h.combiningClass;
    ch->codePoint = NativeCodePoint(h.unicode);
  } else {
    ch->codeIndex = c.SingleByteIndex(b);
    ch->combining = c.IsCombiningSingleByte(b);
    if (ch->combining) ch->combiningClass = c.CombiningClassOfSingleByte(b);
    ch->codePoint = CodePointOfIndex(c, ch->codeIndex);
  }
  return Decoded::CHARACTER;
}

// --- TSS text -----------------------------------------------------------------------------

Decoded TssSource::Next(Character* ch) {
  if (left == 0) return Decoded::END;
  // The terminator is stepped over, so it counts as consumed input.
  if (*p == 0 && nulEnds) {
    ++p;
    --left;
    return Decoded::END;
  }
  // When this returns false it has moved neither p nor left, so the general decoder starts at the
  // same byte.
  if (TakeCommonForm(ch)) return Decoded::CHARACTER;
  TssDecoded d;
  TssDecodeStatus status = TssDecodeChar(p, left, CurrentConverter(), &d);
  // Advancing before the status check makes the bytes of a broken character count as consumed as
  // well.
  p += d.length;
  left -= d.length;
  if (status != TssDecodeStatus::OK) {
    // The bytes taken, a 00 for the first missing one, then the label.
    char text[32];
    int n = 0;
    for (int k = 0; k < d.length; ++k) n += std::snprintf(text + n, sizeof text - n, "%02X", d.bytes[k]);
    std::snprintf(text + n, sizeof text - n, "%s (TSS)",
                  status == TssDecodeStatus::MISSING_BYTE ? "00" : "");
    ReportConversionError(name, status == TssDecodeStatus::MISSING_BYTE ? kPrematureEnd
                                                                        : kIncorrectlyTerminated,
                          text);
    return Decoded::INVALID;
  }
  // No decoder means that the character came as a bare code point, without a code index or
  // combining data.
  if (!d.decoder) {
    // A code-point form of value 0 stands for a character without a code point.
    if (d.length == 4 && d.codePoint == 0)
      ch->codePoint = kNoCodePoint;
    else
      Plain(ch, d.codePoint);
    // Plain looks at the value alone. A four-byte form of U+0041 would pass as plain, so the flag
    // is kept only when the input was a single byte.
    ch->plain = ch->plain && d.length == 1;
    return Decoded::CHARACTER;
  }
  const CDbcs_Converter& c = *d.decoder;
  // In a pair the native bytes follow two leading bytes; a single byte stands at the start.
  const uint8_t* unit = d.isPair ? d.bytes + 2 : d.bytes;
  ch->decoder = &c;
  ch->codeIndex = d.codeIndex;
  ch->codePoint = TssDecodedCodePoint(d);
  ch->combining = d.isPair ? c.IsCombiningDoubleByte(unit) : c.IsCombiningSingleByte(unit);
  if (ch->combining)
    ch->combiningClass =
        d.isPair ? c.CombiningClassOfDoubleByte(unit) : c.CombiningClassOfSingleByte(unit);
  return Decoded::CHARACTER;
}

// --- UTF-16 -------------------------------------------------------------------------------

UnitTaken ByteUnits::Take(uint16_t* u, const char* name) {
  if (left == 0) return UnitTaken::NONE;
  uint8_t first = *p++;
  // The odd byte is consumed and reported here because only this level knows that the input is
  // bytes.
  if (--left == 0) {
    ReportConversionError(name, "Premature end of data: %02X (Byte sequentialized Word)",
                          int(first));
    return UnitTaken::BROKEN;
  }
  uint8_t second = *p++;
  --left;
  *u = bigEndian ? uint16_t(first << 8 | second) : uint16_t(second << 8 | first);
  return UnitTaken::OK;
}

template <class Units>
Decoded Utf16Source<Units>::Next(Character* ch) {
  uint16_t u, v = 0;
  switch (in.Take(&u, name)) {
    case UnitTaken::NONE: return Decoded::END;
    // Take has already reported the odd byte.
    case UnitTaken::BROKEN: return Decoded::INVALID;
    case UnitTaken::OK: break;
  }
  // A low surrogate can only follow a high one, which the branch below takes together with it.
  if (u >= 0xDC00 && u <= 0xDFFF)
    return Invalid(name, kIncorrectlyTerminated, "%04X (UTF-16 U+%04X)", u, u);
  if (u >= 0xD800 && u <= 0xDBFF) {
    UnitTaken taken = in.Take(&v, name);
    // D83D DE00 gives 0xF400 | 0x200, plus 0x10000, which is U+1F600. v starts at 0, so the value
    // is defined even when no second unit was taken.
    uint32_t cp = ((uint32_t(u & 0x3FF) << 10) | (v & 0x3FF)) + 0x10000;
    if (taken != UnitTaken::OK)
      return Invalid(name, kPrematureEnd, "%04X%04X (UTF-16 U+%06X)", u, 0,
                     ((uint32_t(u & 0x3FF) << 10)) + 0x10000);
    if (v < 0xDC00 || v > 0xDFFF)
      return Invalid(name, kIncorrectlyTerminated, "%04X%04X (UTF-16 U+%06X)", u, v, cp);
    ch->codePoint = cp;
    return Decoded::CHARACTER;
  }
  if (u == 0 && nulEnds) return Decoded::END;
  Plain(ch, u);
  return Decoded::CHARACTER;
}

// The header declares both instantiations extern and Next is defined only in this file, so users
// of either source link against these two.
template struct Utf16Source<HostUnits>;
template struct Utf16Source<ByteUnits>;

// --- UTF-8 --------------------------------------------------------------------------------

bool Utf8Source::TakeByte(uint8_t* b) {
  // Modified UTF-8 writes U+0000 as C0 80, so a raw zero byte ends the input there and is left
  // untaken. Inside a sequence it therefore reads as premature end.
  if (left == 0 || (modified && *p == 0)) return false;
  *b = *p++;
  --left;
  return true;
}

namespace {

bool Continuation(uint8_t b) { return b >= 0x80 && b <= 0xBF; }

// The text of the bytes b[0..n), with the value of the sequence of that length.
Decoded Utf8Invalid(const char* name, const char* format, const uint8_t* b, int n) {
  // h and l are the values of two three-byte forms: h serves the three-byte case, and both serve
  // the six-byte surrogate pair. Bytes not taken are 0 and add nothing.
  uint32_t h = ((b[0] & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F);
  uint32_t l = ((b[3] & 0x0F) << 12) | ((b[4] & 0x3F) << 6) | (b[5] & 0x3F);
  switch (n) {
    case 2:
      return Invalid(name, format, "%02X%02X (UTF-8 U+%04X)", b[0], b[1],
                     ((b[0] & 0x1F) << 6) | (b[1] & 0x3F));
    case 3:
      return Invalid(name, format, "%02X%02X%02X (UTF-8 U+%04X)", b[0], b[1], b[2], h);
    case 4:
      return Invalid(name, format, "%02X%02X%02X%02X (UTF-8 U+%06X)", b[0], b[1], b[2], b[3],
                     ((b[0] & 0x07) << 18) | ((b[1] & 0x3F) << 12) | ((b[2] & 0x3F) << 6) |
                         (b[3] & 0x3F));
    case 5:
      // The backslashes keep the question marks and the parenthesis from being read as a trigraph.
      return Invalid(name, format, "%02X%02X%02X%02X%02X (UTF-8 U+?\?\?\?)", b[0], b[1], b[2],
                     b[3], b[4]);
    default:
      return Invalid(name, format, "%02X%02X%02X%02X%02X%02X (UTF-8 U+%06X)", b[0], b[1], b[2],
                     b[3], b[4], b[5], (((h & 0x3FF) << 10) | (l & 0x3FF)) + 0x10000);
  }
}

}  // namespace

// Bytes are taken one at a time, each checked before the next is read, so a report shows just the
// bytes taken, plus a 00 for a missing one. Range errors wait until the sequence is complete.
Decoded Utf8Source::Next(Character* ch) {
  uint8_t b[6] = {0, 0, 0, 0, 0, 0};
  if (!TakeByte(&b[0])) return Decoded::END;
  const uint8_t b1 = b[0];
  if (b1 < 0x80) {
    if (b1 == 0 && nulEnds) return Decoded::END;
    Plain(ch, b1);
    return Decoded::CHARACTER;
  }
  // Takes byte k or reports the sequence cut off after k bytes.
  auto premature = [&](int k) { return Utf8Invalid(name, kPrematureEnd, b, k + 1); };
  auto terminated = [&](int n) { return Utf8Invalid(name, kIncorrectlyTerminated, b, n); };
  auto scalar = [&](int n) { return Utf8Invalid(name, kIncorrectScalar, b, n); };

  if (!TakeByte(&b[1])) return premature(1);
  if (!Continuation(b[1])) return terminated(2);
  // C2 A9 gives 0x80 | 0x29, which is U+00A9. The smallest value here is 0x80, so plain need not
  // be set.
  if (b1 >= 0xC2 && b1 <= 0xDF) {
    ch->codePoint = ((b1 & 0x1F) << 6) | (b[1] & 0x3F);
    return Decoded::CHARACTER;
  }
  if (b1 == 0xC0 && b[1] == 0x80 && modified) {
    if (nulEnds) return Decoded::END;
    Plain(ch, 0);
    return Decoded::CHARACTER;
  }
  // These leads could only spell values below 0x80, which belong in one byte: C1 BF would be 0x7F.
  if (b1 <= 0xC1 && b1 >= 0xC0) return scalar(2);

  if (!TakeByte(&b[2])) return premature(2);
  if (!Continuation(b[2])) return terminated(3);
  const bool threeByteLead = b1 >= 0xE0 && b1 <= 0xEF;
  // In modified form ED A0 to ED AF opens a high surrogate, the first half of a six-byte
  // character, and must go on to the code below.
  if (threeByteLead && !(modified && b1 == 0xED && b[1] >= 0xA0 && b[1] <= 0xAF)) {
    // E0 9F BF would be 0x7FF, which fits in two bytes.
    if (b1 == 0xE0 && b[1] <= 0x9F) return scalar(3);
    // ED A0 80 would be the surrogate 0xD800. In modified form this catches a low surrogate
    // without its high half.
    if (b1 == 0xED && b[1] >= 0xA0) return scalar(3);
    ch->codePoint = ((b1 & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F);
    return Decoded::CHARACTER;
  }

  if (!TakeByte(&b[3])) return premature(3);
  // The fourth byte either continues a four-byte sequence or, after a high surrogate, is the ED
  // that opens the second half.
  if (!Continuation(b[3]) && !(threeByteLead && b[3] == 0xED)) return terminated(4);
  if (b1 >= 0xF0 && b1 <= 0xF7) {
    // Modified UTF-8 has no four-byte form. F0 8F stays below 0x10000, and F4 90 and leads from F5
    // on exceed 0x10FFFF.
    if (modified || (b1 == 0xF0 && b[1] <= 0x8F) || (b1 == 0xF4 && b[1] > 0x8F) || b1 >= 0xF5)
      return scalar(4);
    ch->codePoint = ((b1 & 0x07) << 18) | ((b[1] & 0x3F) << 12) | ((b[2] & 0x3F) << 6) |
                    (b[3] & 0x3F);
    return Decoded::CHARACTER;
  }

  if (!TakeByte(&b[4])) return premature(4);
  // Leads 80 to BF and F8 to FF arrive with a continuation byte in b[3], never ED, so they are
  // refused here after five bytes.
  if (!(b[3] == 0xED && b[4] >= 0xB0 && b[4] <= 0xBF)) return terminated(5);
  if (!TakeByte(&b[5])) return premature(5);
  if (!Continuation(b[5])) return terminated(6);
  // ED A0 BD ED B8 80 gives h = D83D and l = DE00, which combine to U+1F600.
  uint32_t h = ((b1 & 0x0F) << 12) | ((b[1] & 0x3F) << 6) | (b[2] & 0x3F);
  uint32_t l = ((b[3] & 0x0F) << 12) | ((b[4] & 0x3F) << 6) | (b[5] & 0x3F);
  ch->codePoint = (((h & 0x3FF) << 10) | (l & 0x3FF)) + 0x10000;
  return Decoded::CHARACTER;
}

}  // namespace codeweave
