// The TSS converters' encoding operations and the TSS forms: writing the legacy form of a
// native character, the UTF-T form of a code point, and decoding one TSS character under
// the current converter.
#include "codeweave/tss_converters.h"

#include <new>

#include "codeweave/converter_objects.h"

namespace codeweave {

// Translates between characters and TSS bytes in both directions. For output, TssUnicodeForm tries
// the fixed single bytes first, then either the UTF-T form or the set form of the current
// converter's TSS peer, which is reached through a unified index and EncodeTss. Those set forms
// are cached in pages that threads share, built once and then only read. For input, TssDecodeChar
// yields either a code point or a converter with a code index, which TssDecodedCodePoint resolves.
const uint16_t kTssBoxDrawing[11] = {0x250C, 0x2510, 0x2514, 0x2518, 0x252C, 0x2524,
                                     0x251C, 0x2534, 0x2500, 0x2502, 0x253C};

namespace {
void Put4(TssEncodedChar* out, uint8_t b1, uint8_t b2, uint8_t b3) {
  out->bytes[0] = kTssExtended;
  out->bytes[1] = b1;
  out->bytes[2] = b2;
  out->bytes[3] = b3;
}
}  // namespace

// A native value of 1 is a marker for the 9C 9D form, whose last byte is the index's low byte less
// 0x40, so E9 gives A9. A value of 0 leaves the first byte 0, meaning no form.
void CTss_Iso8859n_Converter::EncodeTss(const uint16_t* codeIndex, TssEncodedChar* out) const {
  out->converter = this;
  uint16_t n = nativeConverter->IndexToNative(*codeIndex);
  if (n == 1)
    Put4(out, 0x9C, 0x9D, uint8_t((*codeIndex & 0xFF) - 0x40));
  else
    out->bytes[0] = uint8_t(n);
}

// Nothing is written to the bytes when the native value is 0, so the caller must pass a fresh,
// zeroed TssEncodedChar.
void CTss_DoubleByteSet_Converter::EncodeTss(const uint16_t* codeIndex,
                                             TssEncodedChar* out) const {
  out->converter = this;
  uint16_t n = nativeConverter->IndexToNative(*codeIndex);
  if (n != 0) Put4(out, selector, uint8_t(n >> 8), uint8_t(n));
}

void CTss_Kanji_Converter::EncodeTss(const uint16_t* codeIndex, TssEncodedChar* out) const {
  out->converter = this;
  if (uint16_t n = nativeConverter->IndexToNative(*codeIndex); n != 0)
    Put4(out, 0x21, uint8_t(n >> 8), uint8_t(n));
  else if (uint16_t h = halfWidthConverter->IndexToNative(*codeIndex); h != 0)
    Put4(out, 0x23, 0x21, uint8_t(h));
}

// Writes four bytes, where the base class writes one, so out needs room for all of them.
void CTss_Kanji_Converter::TssReplacement(uint8_t* out) const {
  TssEncodedChar c;
  const uint16_t index = CKanjiEuc_Converter::kReplacementIndex;
  EncodeTss(&index, &c);
  for (int k = 0; k < 4; ++k) out[k] = c.bytes[k];
}

// For example, U+2500 is entry 8 and gives 0x88. Zero can mean "none" because the real results run
// from 0x80 to 0x8A.
uint8_t TssBoxDrawingByte(uint32_t cp) {
  if (cp < 0x2500 || cp > 0x253C) return 0;  // the range of kTssBoxDrawing
  for (uint8_t k = 0; k < 11; ++k)
    if (kTssBoxDrawing[k] == cp) return uint8_t(0x80 + k);
  return 0;
}

void TssEncodeUnified(const CTss_Converter& t, uint16_t unified, TssEncodedChar* out) {
  uint16_t codeIndex = t.nativeConverter->maps->CodeIndexOfUnified(unified);
  t.EncodeTss(&codeIndex, out);
}

namespace {
int CopyForm(const TssEncodedChar& c, uint8_t out[4]) {
  if (c.bytes[0] == 0) return 0;
  int n = TssFormLength(c.bytes[0]);
  for (int k = 0; k < n; ++k) out[k] = c.bytes[k];
  return n;
}
}  // namespace

int TssLegacyForm(const CDbcs_Converter& c, uint16_t codeIndex, uint8_t out[4]) {
  const CTss_Converter& t = *c.tssPeer;
  TssEncodedChar e;
  // A code index has meaning only within its own maps, so it is used directly when both converters
  // share them and otherwise goes through the unified index.
  if (t.nativeConverter->maps == c.maps)
    t.EncodeTss(&codeIndex, &e);
  else
    TssEncodeUnified(t, c.maps->UnifiedOfCodeIndex(codeIndex), &e);
  return CopyForm(e, out);
}

const uint32_t* UnicodeTssForms::Build(const CTss_Converter& t, uint32_t page) const {
  // The flag counts as done even when the allocation fails, so that page is not retried and Find
  // keeps returning -1. The page keeps the forms of the converter that first asked, so one object
  // must serve one converter.
  std::call_once(once_[page], [&] {
    auto* forms = static_cast<uint32_t*>(AllocateBuiltTable(sizeof(uint32_t) * 256));
    if (!forms) return;
    const CharacterTables& tables = Tables();
    for (uint32_t k = 0; k < 256; ++k) {
      TssEncodedChar e;
      TssEncodeUnified(t, tables.UnicodeToUnified(page << 8 | k), &e);
      uint8_t form[4] = {0, 0, 0, 0};
      CopyForm(e, form);
      std::memcpy(&forms[k], form, 4);
    }
    // Published only after the page is filled; the release pairs with the acquire in Find, which
    // reads without the once flag.
    published_[page].store(forms, std::memory_order_release);
  });
  return published_[page].load(std::memory_order_acquire);
}

int TssUnicodeForm(uint32_t cp, const CDbcs_Converter& current, bool utft, bool noBoxDrawing,
                   uint8_t out[4]) {
  if (cp < 0x80) {
    out[0] = uint8_t(cp);
    return 1;
  }
  if (uint8_t b = noBoxDrawing ? 0 : TssBoxDrawingByte(cp)) {
    out[0] = b;
    return 1;
  }
  if (cp >= kTssPrivateUseFirst && cp < kTssPrivateUseFirst + 16) {
    out[0] = uint8_t(cp - kTssPrivateUseFirst + kTssPrivateUseByte);
    return 1;
  }
  // This bound also keeps cp + 0xF0000 within the 21 bits of a UTF-T form: 0x10FFFF gives exactly
  // 0x1FFFFF.
  if (cp > 0x10FFFF) return 0;
  if (utft) {
    TssUtftForm(cp, out);
    return 4;
  }
  const CTss_Converter& peer = *current.tssPeer;
  if (cp <= 0xFFFF && peer.unicodeForms) {
    // A result of 0 is a final answer, no form; only -1 falls through to direct encoding.
    if (int n = peer.unicodeForms->Find(peer, cp, out); n >= 0) return n;
  }
  TssEncodedChar e;
  TssEncodeUnified(peer, Tables().UnicodeToUnified(cp), &e);
  return CopyForm(e, out);
}

// --- decoding -----------------------------------------------------------------------------

const CTss_Converter& TssSetOfSelector(uint8_t c, uint8_t d, const CDbcs_Converter& current) {
  const ConverterObjects& o = Objects();
  switch (c) {
    case 0x21: return o.tssKanji;
    case 0x23: return d == 0x21 ? static_cast<const CTss_Converter&>(o.tssHalfWidthJapanese)
                                : o.tssUnassigned;
    case 0x25: return o.tssSimplifiedChinese;
    case 0x27: return o.tssTraditionalChinese;
    case 0x31: return o.tssKorean;
    case 0x32: return o.tssJohab;
    case 0x9C: return d == 0x9D ? current.GetNonIsoTssPeer() : o.tssUnassigned;
    default: return o.tssUnassigned;
  }
}

TssDecodeStatus TssDecodeChar(const uint8_t* p, size_t avail, const CDbcs_Converter& current,
                              TssDecoded* out) {
  *out = TssDecoded{};
  if (avail == 0) return TssDecodeStatus::MISSING_BYTE;
  uint8_t b = p[0];
  out->bytes[0] = b;
  out->length = 1;
  if (b < 0x80) {
    out->codePoint = b;
  } else if (b <= 0x8A) {
    out->codePoint = kTssBoxDrawing[b - 0x80];
  } else if (b < kTssExtended) {
    out->codePoint = kTssPrivateUseFirst + (b - kTssPrivateUseByte);
  } else if (b > kTssExtended) {
    out->set = &current.GetSingleByteTssPeer();
    out->decoder = out->set->nativeConverter;
    out->codeIndex = out->decoder->SingleByteIndex(&b);
  } else {
    // Bytes are recorded one at a time so that an error reports just those taken: 9B BC 00 gives
    // ZERO_BYTE with length 3.
    for (int k = 1; k < 4; ++k) {
      if (size_t(k) >= avail) return TssDecodeStatus::MISSING_BYTE;
      out->bytes[k] = p[k];
      out->length = k + 1;
      if (p[k] == 0) return TssDecodeStatus::ZERO_BYTE;
    }
    uint8_t c = p[1], d = p[2], e = p[3];
    // The lowest UTF-T code point, U+0080, becomes 0xF0080, whose top seven bits give 0xBC, so
    // smaller values are set selectors.
    if (c >= 0xBC) {
      out->codePoint = TssUtftCodePoint(c, d, e);
    } else {
      out->set = &TssSetOfSelector(c, d, current);
      out->decoder = out->set->nativeConverter;
      out->isPair = true;
      out->codeIndex = out->decoder->DoubleByteIndex(p + 2);
    }
  }
  return TssDecodeStatus::OK;
}

uint32_t TssDecodedCodePoint(const TssDecoded& d) {
  if (!d.decoder) return d.codePoint;
  uint16_t cp = d.decoder->maps->UnicodeOfCodeIndex(d.codeIndex);
  // Widens the 16-bit "no index" to the 32-bit "no code point", which callers test for.
  return cp == kNoIndex ? kNoCodePoint : cp;
}

}  // namespace codeweave
