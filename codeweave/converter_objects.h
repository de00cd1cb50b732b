// The converter objects of the library: every native converter, its character maps and
// every TSS converter, wired together once at load (the tables each converter describes
// itself with are built on its first use), and the registry rows that name them.
#pragma once

#include <cstdint>

#include "codeweave/native_converters.h"
#include "codeweave/tss_converters.h"

namespace codeweave {

constexpr int kIsoFamilyCount = 9;  // ORDER: 8859-1, -2, -5, -6, -7, -8, -9, -11, -13

struct ConverterObjects {
  ConverterObjects();
  ConverterObjects(const ConverterObjects&) = delete;

  CUnassigned_Converter unassigned;
  CIso8859n_Converter iso[kIsoFamilyCount];
  CSingleByteCodePage_Converter codePage[kIsoFamilyCount];
  TssCodePageBytes codePageBytes[kIsoFamilyCount];
  CIso8859n_Converter nonIso, nonIsoAlternative;
  CSimplifiedChinese_Converter simplifiedChinese;
  CJohab_Converter johab;
  CKorean_Converter korean;
  CKanjiEuc_Converter kanjiEuc;
  CKanji_Converter kanji;
  CHalfWidthJapanese_Converter halfWidthJapanese;
  CShiftJis_Converter shiftJis;
  CCodePage932_Converter codePage932;
  CTraditionalChinese_Converter traditionalChinese;
  // The native converters above; their high-byte descriptions, pair tables and code-point
  // code tables, built on first use, lie outside the objects.
  static constexpr int kNativeCount = 12 + 2 * kIsoFamilyCount;

  CTss_Converter tssNonIso{&nonIso, "TSS non-ISO"};
  CTss_Converter tssNonIsoAlternative{&nonIsoAlternative, "TSS non-ISO Alternative"};
  CTss_Unassigned_Converter tssUnassigned{&unassigned, "Unassigned TSS"};
  CTss_Iso8859n_Converter tssIso[kIsoFamilyCount];
  CTss_SimplifiedChinese_Converter tssSimplifiedChinese{&simplifiedChinese,
                                                        "TSS Simplified Chinese"};
  CTss_Johab_Converter tssJohab{&johab, "TSS Johab"};
  CTss_Korean_Converter tssKorean{&korean, "TSS Korean"};
  CTss_Kanji_Converter tssKanji{&kanji, "TSS Kanji", &halfWidthJapanese};
  CTss_HalfWidthJapanese_Converter tssHalfWidthJapanese{&halfWidthJapanese,
                                                        "TSS Half Width Japanese"};
  CTss_TraditionalChinese_Converter tssTraditionalChinese{&traditionalChinese,
                                                          "TSS Traditional Chinese"};
  static constexpr int kTssCount = 9 + kIsoFamilyCount;
};

// The objects of the process, built on first use (the library builds them at load).
const ConverterObjects& Objects();

struct TssRegistryEntry {
  const char* name;
  const CDbcs_Converter* converter;
};

constexpr uint8_t kConverterCount = 29;
// Row 0 is ISO88591; rows 1 to 28 are sorted by name (byte order).
const TssRegistryEntry* Registry();

}  // namespace codeweave
