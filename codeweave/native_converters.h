// The native converters: CDbcs_Converter and its derived classes, one object per code page,
// deciding which bytes form a character and mapping characters to code indexes and back.
// The objects themselves are built in converter_objects.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

#include "codeweave/character_maps.h"

namespace codeweave {

class CTss_Converter;
struct CodePageBytes;

// What the single-byte operations of a converter say of one byte of 0x80 to 0xFF.
struct HighByte {
  enum Kind : uint8_t { LEAD, SINGLE, INVALID };  // IsLeadByte, else IsValidSingleByte
  Kind kind;
  bool combining;          // IsCombiningSingleByte
  uint8_t combiningClass;  // CombiningClassOfSingleByte, 0 when not combining
  uint16_t codeIndex;      // SingleByteIndex
  uint16_t unicode;        // maps->UnicodeOfCodeIndex(codeIndex)
};

class CDbcs_Converter;

// The HighByte of each byte 0x80 to 0xFF of one converter (DescribeHighBytes), worked out on
// first use (the converters are shared by every thread of the process), and whether any of them
// is a lead byte.
class HighBytes {
 public:
  constexpr HighBytes() = default;
  HighBytes(const HighBytes&) = delete;
  const HighByte* Of(const CDbcs_Converter& c) const {
    const HighByte* t = published_.load(std::memory_order_acquire);
    return t ? t : Build(c);
  }
  bool AnyLead(const CDbcs_Converter& c) const {
    Of(c);
    return anyLead_;
  }

 private:
  const HighByte* Build(const CDbcs_Converter& c) const;
  mutable std::once_flag once_;
  mutable HighByte table_[128] = {};
  mutable bool anyLead_ = false;
  mutable std::atomic<const HighByte*> published_{nullptr};
};

// Room for a table built on first use: every such table lives until the library is unloaded
// (or the process ends), when all are freed together; null without memory. The holders below
// keep only the published address, so that they need no destructor and sit in zero-initialised
// storage that nothing touches before the table is first asked for.
void* AllocateBuiltTable(size_t bytes);

// What the pair operations of a double-byte converter say of a lead byte 0x80 to 0xFF and
// any trail byte, for the pairs that are one character of their own: a valid trail byte
// (not 0), a code index and no combining character. Every other pair (an invalid trail
// byte, a pair without a code index, a combining pair) has codeIndex kNoIndex: ask the
// operations.
struct PairCode {
  uint16_t codeIndex;  // DoubleByteIndex; kNoIndex: ask the operations
  uint16_t unicode;    // maps->UnicodeOfCodeIndex(codeIndex)
};

// The PairCode table of one converter, [128 leads][256 trails], built on first use (the
// converters are shared by every thread of the process). Without memory for it the table
// is null and the decoders ask the operations.
class PairCodes {
 public:
  constexpr PairCodes() = default;
  PairCodes(const PairCodes&) = delete;
  static constexpr size_t kSize = 128 * 256;
  static size_t At(uint8_t lead, uint8_t trail) { return size_t(lead - 0x80) << 8 | trail; }
  const PairCode* Of(const CDbcs_Converter& c) const {
    const PairCode* t = published_.load(std::memory_order_acquire);
    return t ? t : Build(c);
  }

 private:
  const PairCode* Build(const CDbcs_Converter& c) const;
  mutable std::once_flag once_;
  mutable std::atomic<const PairCode*> published_{nullptr};
};

// The native codes that a converter gives the code points U+0000 to U+FFFF through their
// unified index (IndexToNative of CodeIndexOfUnified of UnicodeToUnified), tabled a page of
// 256 code points at a time on first use (built and published as the pair table is). Without
// memory for a page its code points are looked up each.
class UnicodeNativeCodes {
 public:
  constexpr UnicodeNativeCodes() = default;
  UnicodeNativeCodes(const UnicodeNativeCodes&) = delete;
  // The native code of cp (at most 0xFFFF) under c, or -1 when its page could not be built.
  int32_t Find(const CDbcs_Converter& c, uint32_t cp) const {
    const uint16_t* page = published_[cp >> 8].load(std::memory_order_acquire);
    if (!page && !(page = Build(c, cp >> 8))) return -1;
    return page[cp & 0xFF];
  }

 private:
  const uint16_t* Build(const CDbcs_Converter& c, uint32_t page) const;
  mutable std::once_flag once_[256];
  mutable std::atomic<const uint16_t*> published_[256] = {};
};

// The operations take a pointer to the character's bytes (one byte, or a lead byte and
// its trail byte).
class CDbcs_Converter {
 public:
  // The description of the bytes 0x80 to 0xFF, so that the decoders make no call for a single
  // byte (HighByteTable); null: ask the operations.
  const HighBytes* highBytes = nullptr;
  const CTss_Converter* tssPeer = nullptr;
  const char* description = "";
  uint8_t ambiguousWidth = 1;
  int32_t ebcdicCcsid = 37;
  bool isMultibyte = false;
  TssCharacterMaps* maps = nullptr;
  // Set at load; used by the converters that have lead bytes (Pairs); null: ask the operations.
  const PairCodes* pairCodes = nullptr;
  // Set at load: the native codes of code points; null: look each up.
  const UnicodeNativeCodes* unicodeCodes = nullptr;

  virtual ~CDbcs_Converter() = default;
  // [128] for the bytes 0x80 to 0xFF, worked out on the converter's first use; null: ask the
  // operations.
  const HighByte* HighByteTable() const { return highBytes ? highBytes->Of(*this) : nullptr; }
  // The pair table of a converter that has lead bytes; null for the others, or: ask the
  // operations.
  const PairCodes* Pairs() const {
    return pairCodes && highBytes && highBytes->AnyLead(*this) ? pairCodes : nullptr;
  }
  virtual bool IsLeadByte(const uint8_t* c) const { return false; }
  virtual bool IsValidSingleByte(const uint8_t* c) const { return true; }
  virtual bool IsCombiningSingleByte(const uint8_t* c) const { return false; }
  virtual uint8_t CombiningClassOfSingleByte(const uint8_t* c) const { return 0; }
  virtual uint16_t SingleByteIndex(const uint8_t* c) const = 0;
  virtual bool IsTrailByte(const uint8_t* pair) const { return true; }
  virtual bool IsCombiningDoubleByte(const uint8_t* pair) const { return false; }
  virtual uint8_t CombiningClassOfDoubleByte(const uint8_t* pair) const { return 0; }
  virtual uint16_t DoubleByteIndex(const uint8_t* pair) const = 0;
  virtual uint8_t DoubleByteWidth(const uint8_t* pair) const { return 2; }
  virtual uint16_t ReplacementChar() const { return '?'; }
  virtual uint16_t IndexToNative(uint16_t codeIndex) const = 0;
  virtual const CTss_Converter& GetSingleByteTssPeer() const;
  virtual const CTss_Converter& GetNonIsoTssPeer() const;
  virtual bool IsCompatibleWith(const CDbcs_Converter* other) const { return false; }
};

// Every byte of 0x80 or above stands alone and maps to nothing.
class CUnassigned_Converter : public CDbcs_Converter {
 public:
  uint16_t SingleByteIndex(const uint8_t*) const override { return kNoIndex; }
  uint16_t DoubleByteIndex(const uint8_t*) const override { return kNoIndex; }
  uint16_t IndexToNative(uint16_t) const override { return 0; }
};

// An ISO-8859 family (and the two non-ISO sets, whose positions are read by slot 8).
class CIso8859n_Converter : public CDbcs_Converter {
 public:
  bool hasCombining = false;
  const CTss_Converter* nonIsoTssPeer = nullptr;

  bool IsCombiningSingleByte(const uint8_t* c) const override;
  uint8_t CombiningClassOfSingleByte(const uint8_t* c) const override;
  uint16_t SingleByteIndex(const uint8_t* c) const override;
  bool IsCombiningDoubleByte(const uint8_t* pair) const override;
  uint8_t CombiningClassOfDoubleByte(const uint8_t* pair) const override;
  uint16_t DoubleByteIndex(const uint8_t* pair) const override;
  uint8_t DoubleByteWidth(const uint8_t*) const override { return 1; }
  uint16_t IndexToNative(uint16_t codeIndex) const override;
  const CTss_Converter& GetSingleByteTssPeer() const override { return *tssPeer; }
  const CTss_Converter& GetNonIsoTssPeer() const override { return *nonIsoTssPeer; }
  bool IsCompatibleWith(const CDbcs_Converter* other) const override;

  bool IsCombiningIndex(uint16_t codeIndex) const;
  uint8_t CombiningClassOfIndex(uint16_t codeIndex) const;
};

struct TssCodePageBytes {
  const uint8_t* indexToByte;  // [128] code index -> native byte, 0 when none
  const uint8_t* byteToIndex;  // [128] native byte 0x80..0xFF -> code index
};

// A Windows code page that varies an ISO-8859 family: own byte tables, family's maps.
class CSingleByteCodePage_Converter : public CIso8859n_Converter {
 public:
  const TssCodePageBytes* codePageBytes = nullptr;
  uint16_t SingleByteIndex(const uint8_t* c) const override;
  uint16_t IndexToNative(uint16_t codeIndex) const override;
};

// Double-byte code pages laid out as rows of one lead byte range times one or two trail
// byte ranges; the code index is row * row length + position of the trail byte.
class CRowCell_Converter : public CDbcs_Converter {
 public:
  CRowCell_Converter(uint8_t leadLow, uint8_t leadHigh, uint8_t trail1Low, uint8_t trail1High,
                     uint8_t trail2Low, uint8_t trail2High);
  bool IsLeadByte(const uint8_t* c) const override { return *c >= leadLow_ && *c <= leadHigh_; }
  bool IsValidSingleByte(const uint8_t*) const override { return false; }
  uint16_t SingleByteIndex(const uint8_t*) const override { return kNoIndex; }
  bool IsTrailByte(const uint8_t* pair) const override { return TrailPosition(pair[1]) >= 0; }
  uint16_t DoubleByteIndex(const uint8_t* pair) const override;
  uint16_t IndexToNative(uint16_t codeIndex) const override;

 private:
  int TrailPosition(uint8_t t) const;
  uint8_t leadLow_, leadHigh_, t1Low_, t1High_, t2Low_, t2High_;
  uint16_t rowLength_;
};

class CSimplifiedChinese_Converter : public CRowCell_Converter {
 public:
  CSimplifiedChinese_Converter() : CRowCell_Converter(0x81, 0xFE, 0x40, 0x7E, 0x80, 0xFE) {}
};
class CKorean_Converter : public CRowCell_Converter {
 public:
  CKorean_Converter() : CRowCell_Converter(0x81, 0xFE, 0x41, 0xFE, 1, 0) {}
};
class CJohab_Converter : public CRowCell_Converter {
 public:
  CJohab_Converter() : CRowCell_Converter(0x84, 0xF9, 0x41, 0xFE, 1, 0) {}
};
class CTraditionalChinese_Converter : public CRowCell_Converter {
 public:
  CTraditionalChinese_Converter() : CRowCell_Converter(0x88, 0xFE, 0x40, 0x7E, 0xA1, 0xFE) {}
};

// Kanji EUC: half-width katakana 0x8E xx are code indexes 0 to 62, JIS X 0208 follows.
class CKanjiEuc_Converter : public CDbcs_Converter {
 public:
  static constexpr uint16_t kReplacementIndex = 68;  // the middle dot, JIS row 1 cell 6
  bool IsLeadByte(const uint8_t* c) const override { return *c == 0x8E || *c >= 0xA1; }
  bool IsValidSingleByte(const uint8_t*) const override { return false; }
  uint16_t SingleByteIndex(const uint8_t*) const override { return kNoIndex; }
  bool IsTrailByte(const uint8_t* pair) const override;
  uint16_t DoubleByteIndex(const uint8_t* pair) const override;
  uint8_t DoubleByteWidth(const uint8_t* pair) const override;
  uint16_t ReplacementChar() const override { return IndexToNative(kReplacementIndex); }
  uint16_t IndexToNative(uint16_t codeIndex) const override;
};

// Seven-bit JIS codes (the TSS Kanji form).
class CKanji_Converter : public CKanjiEuc_Converter {
 public:
  uint16_t DoubleByteIndex(const uint8_t* pair) const override;
  uint16_t IndexToNative(uint16_t codeIndex) const override;
};

// Half-width katakana by their second Kanji EUC byte (the TSS half-width form).
class CHalfWidthJapanese_Converter : public CKanjiEuc_Converter {
 public:
  uint16_t DoubleByteIndex(const uint8_t* pair) const override;
  uint8_t DoubleByteWidth(const uint8_t*) const override { return 1; }
  uint16_t ReplacementChar() const override {
    return CKanjiEuc_Converter::IndexToNative(kReplacementIndex);
  }
  uint16_t IndexToNative(uint16_t codeIndex) const override;
};

class CShiftJis_Converter : public CKanjiEuc_Converter {
 public:
  bool IsLeadByte(const uint8_t* c) const override;
  bool IsValidSingleByte(const uint8_t* c) const override { return *c >= 0xA1 && *c <= 0xDF; }
  uint16_t SingleByteIndex(const uint8_t* c) const override;
  bool IsTrailByte(const uint8_t* pair) const override;
  uint16_t DoubleByteIndex(const uint8_t* pair) const override;
  uint16_t IndexToNative(uint16_t codeIndex) const override;
};

// Shift JIS plus the IBM extensions (leads 0xFA-0xFC), folded onto the NEC codes.
class CCodePage932_Converter : public CShiftJis_Converter {
 public:
  bool IsLeadByte(const uint8_t* c) const override;
  uint16_t DoubleByteIndex(const uint8_t* pair) const override;
};

// Fills out[128] from the operations of c, whose maps must be in place.
void DescribeHighBytes(const CDbcs_Converter& c, HighByte out[128]);
// Fills out[PairCodes::kSize] from the pair operations of c, whose maps must be in place.
void DescribePairs(const CDbcs_Converter& c, PairCode* out);

}  // namespace codeweave
