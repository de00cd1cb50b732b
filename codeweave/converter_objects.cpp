// Builds the converter objects at load: the ISO-8859 families and their Windows code-page
// variants, the non-ISO sets, the double-byte converters and the TSS converters, each with
// its description, properties, character maps and peers; and the registry of 29 rows.
#include "codeweave/converter_objects.h"

namespace codeweave {
namespace {

struct IsoFamilyRow {
  const char* isoDescription;
  const char* codePageDescription;
  const char* tssDescription;
  bool hasCombining;
  bool alternativeNonIso;
};

// ORDER: kIsoFamilyCount families, as MapsFamily.
const IsoFamilyRow kIsoFamilies[kIsoFamilyCount] = {
    {"ISO8859-1: Latin1", "CP1252 to ISO8859-1: Latin1", "TSS ISO 8859-1", false, false},
    {"ISO8859-2: Latin2", "CP1250 to ISO8859-2: Latin2", "TSS ISO 8859-2", false, false},
    {"ISO8859-5: Cyrillic", "CP1251 to ISO8859-5: Cyrillic", "TSS ISO 8859-5", false, false},
    {"ISO8859-6: Arabic", "CP1256 to ISO8859-6: Arabic", "TSS ISO 8859-6", true, true},
    {"ISO8859-7: Greek", "CP1253 to ISO8859-7: Greek", "TSS ISO 8859-7", false, false},
    {"ISO8859-8: Hebrew", "CP1255 to ISO8859-8: Hebrew", "TSS ISO 8859-8", true, false},
    {"ISO8859-9: Latin5", "CP1254 to ISO8859-9: Latin5", "TSS ISO 8859-9", false, false},
    {"ISO8859-11: Thai", "CP874 to ISO8859-11: Thai", "TSS ISO 8859-11", true, false},
    {"ISO8859-13: BalticRim", "CP1257 to ISO8859-13: BalticRim", "TSS ISO 8859-13", false,
     true},
};

// The tables built on first use of each converter: the description of its high bytes, its pair
// table (used by the converters with lead bytes) and code-point codes, and the code-point forms
// of each TSS converter, in the order of the converters in the constructor below.
// Zero-initialised storage without destructors: nothing of it is touched before a conversion
// asks for a table.
constinit HighBytes highBytes[ConverterObjects::kNativeCount];
constinit PairCodes pairCodes[ConverterObjects::kNativeCount];
constinit UnicodeNativeCodes unicodeCodes[ConverterObjects::kNativeCount];
constinit UnicodeTssForms unicodeForms[ConverterObjects::kTssCount];

void SetProperties(CDbcs_Converter& c, const CTss_Converter* peer, const char* description,
                   TssCharacterMaps& maps, int32_t ccsid, uint8_t width, bool multibyte) {
  c.tssPeer = peer;
  c.description = description;
  c.maps = &maps;
  c.ebcdicCcsid = ccsid;
  c.ambiguousWidth = width;
  c.isMultibyte = multibyte;
}

}  // namespace

ConverterObjects::ConverterObjects() {
  CharacterTables& t = Tables();
  SetProperties(unassigned, &tssUnassigned, "Unassigned", t.Maps(MapsFamily::ISO8859_1), 37, 2,
                true);
  SetProperties(nonIso, &tssNonIso, "non-ISO", t.Maps(MapsFamily::NON_ISO), 37, 1, false);
  nonIso.nonIsoTssPeer = &tssNonIso;
  SetProperties(nonIsoAlternative, &tssNonIsoAlternative, "non-ISO Alternative",
                t.Maps(MapsFamily::NON_ISO_ALTERNATIVE), 37, 1, false);
  nonIsoAlternative.nonIsoTssPeer = &tssNonIsoAlternative;

  for (int f = 0; f < kIsoFamilyCount; ++f) {
    const IsoFamilyRow& row = kIsoFamilies[f];
    CIso8859n_Converter& i = iso[f];
    SetProperties(i, &tssIso[f], row.isoDescription, t.Maps(MapsFamily(f)), 37, 1, false);
    i.hasCombining = row.hasCombining;
    i.nonIsoTssPeer = row.alternativeNonIso ? &tssNonIsoAlternative : &tssNonIso;
    // The code-page variant is a copy of its ISO-8859 object with its own byte tables.
    static_cast<CIso8859n_Converter&>(codePage[f]) = i;
    codePage[f].description = row.codePageDescription;
    const data::CodePageBytes& bytes = data::kSingleByteFamilies[f].codePage;
    codePageBytes[f] = TssCodePageBytes{bytes.indexToByte, bytes.byteToIndex};
    codePage[f].codePageBytes = &codePageBytes[f];
    tssIso[f].nativeConverter = &i;
    tssIso[f].description = row.tssDescription;
    tssIso[f].codePageVariant = &codePage[f];
  }

  SetProperties(simplifiedChinese, &tssSimplifiedChinese,
                "CP936 / GB2312-80: Simplified Chinese", t.Maps(MapsFamily::GBK), 935, 2, true);
  SetProperties(johab, &tssJohab, "CP1361 / Johab: Korean", t.Maps(MapsFamily::JOHAB), 933, 2,
                true);
  SetProperties(korean, &tssKorean, "CP949 / Wansung: Korean", t.Maps(MapsFamily::UHC), 933, 2,
                true);
  SetProperties(traditionalChinese, &tssTraditionalChinese,
                "CP950 / BIG5: Traditional Chinese", t.Maps(MapsFamily::BIG5), 937, 2, true);
  TssCharacterMaps& japanese = t.Maps(MapsFamily::JAPANESE);
  SetProperties(kanjiEuc, &tssKanji, "Kanji EUC: Japanese", japanese, 5035, 2, true);
  SetProperties(kanji, &tssKanji, "Kanji: Japanese", japanese, 5035, 2, true);
  SetProperties(halfWidthJapanese, &tssHalfWidthJapanese, "Half Width Japanese", japanese, 5035,
                2, true);
  SetProperties(shiftJis, &tssKanji, "Shift JIS to Kanji EUC: Japanese", japanese, 5035, 2,
                true);
  SetProperties(codePage932, &tssKanji, "CP932 to Kanji EUC: Japanese", japanese, 5035, 2,
                true);

  // Last, as the code-page variants above are copies of their families: the twelve
  // converters outside the families, then each family and its code-page variant.
  CDbcs_Converter* natives[kNativeCount] = {&unassigned, &nonIso, &nonIsoAlternative,
                                            &simplifiedChinese, &johab, &korean, &kanjiEuc,
                                            &kanji, &halfWidthJapanese, &shiftJis,
                                            &codePage932, &traditionalChinese};
  for (int f = 0; f < kIsoFamilyCount; ++f) {
    natives[12 + 2 * f] = &iso[f];
    natives[13 + 2 * f] = &codePage[f];
  }
  for (int k = 0; k < kNativeCount; ++k) {
    natives[k]->highBytes = &highBytes[k];
    natives[k]->pairCodes = &pairCodes[k];
    natives[k]->unicodeCodes = &unicodeCodes[k];
  }
  CTss_Converter* tss[kTssCount] = {&tssNonIso, &tssNonIsoAlternative, &tssUnassigned,
                                    &tssSimplifiedChinese, &tssJohab, &tssKorean, &tssKanji,
                                    &tssHalfWidthJapanese, &tssTraditionalChinese};
  for (int f = 0; f < kIsoFamilyCount; ++f) tss[9 + f] = &tssIso[f];
  for (int k = 0; k < kTssCount; ++k) tss[k]->unicodeForms = &unicodeForms[k];
}

const ConverterObjects& Objects() {
  static const ConverterObjects objects;
  return objects;
}

const CTss_Converter& CDbcs_Converter::GetSingleByteTssPeer() const {
  return Objects().tssIso[0];
}

const CTss_Converter& CDbcs_Converter::GetNonIsoTssPeer() const { return Objects().tssNonIso; }

const TssRegistryEntry* Registry() {
  static const TssRegistryEntry* rows = [] {
    const ConverterObjects& o = Objects();
    static const TssRegistryEntry table[kConverterCount] = {
        {"ISO88591", &o.iso[0]},          {"BIG5", &o.traditionalChinese},
        {"CP1250", &o.codePage[1]},       {"CP1251", &o.codePage[2]},
        {"CP1252", &o.codePage[0]},       {"CP1253", &o.codePage[4]},
        {"CP1254", &o.codePage[6]},       {"CP1255", &o.codePage[5]},
        {"CP1256", &o.codePage[3]},       {"CP1257", &o.codePage[8]},
        {"CP1361", &o.johab},             {"CP874", &o.codePage[7]},
        {"CP932", &o.codePage932},        {"CP936", &o.simplifiedChinese},
        {"CP949", &o.korean},             {"CP950", &o.traditionalChinese},
        {"GB2312", &o.simplifiedChinese}, {"ISO88592", &o.iso[1]},
        {"ISO88595", &o.iso[2]},          {"ISO88596", &o.iso[3]},
        {"ISO88597", &o.iso[4]},          {"ISO88598", &o.iso[5]},
        {"ISO88599", &o.iso[6]},          {"ISO8859B", &o.iso[7]},
        {"ISO8859D", &o.iso[8]},          {"JOHAB", &o.johab},
        {"KANJIEUC", &o.kanjiEuc},        {"SHIFTJIS", &o.shiftJis},
        {"WANSUNG", &o.korean},
    };
    return table;
  }();
  return rows;
}

}  // namespace codeweave
