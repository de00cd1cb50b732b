// Checks every native character map code by code against Python's codecs and, where named,
// ICU's converters: each registry row decodes every single byte and byte pair as the
// platform's code page does, except for the differences listed in kDeviations; and every
// mapped character converts back to a native code of the same character.
#include <gtest/gtest.h>
#include <unicode/normalizer2.h>
#include <unicode/ucnv.h>
#include <unicode/utf16.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "codeweave/converter_objects.h"

using namespace codeweave;

namespace {

using CodeMap = std::map<uint16_t, uint32_t>;  // native code -> code point

enum class Kind {
  UNMAPPED,  // the code is no character
  RUN,       // code point value + (code - first)
  CODEC,     // as the codec named in `codec` decodes it
  ICU,       // as ICU's converter named in `codec` decodes it
  SJIS_OF,   // a Kanji EUC code: as the SHIFTJIS row has the same JIS character
};

struct Deviation {
  const char* row;
  uint16_t first, last;
  Kind kind;
  uint32_t value = 0;
  const char* codec = nullptr;
};

// The differences from the platform's code pages that the library requires. Every CJK row
// also stores compatibility ideographs as the unified ideograph they duplicate (checked
// with ICU's NFC), and JOHAB/CP1361 keep the Hangul syllables only.
const Deviation kDeviations[] = {
    // ISO-8859 rows: the bytes 0x80 to 0x9F are no characters; the euro sign.
    {"ISO88591", 0x80, 0x9F, Kind::UNMAPPED}, {"ISO88591", 0xA4, 0xA4, Kind::RUN, 0x20AC},
    {"ISO88592", 0x80, 0x9F, Kind::UNMAPPED}, {"ISO88592", 0xA4, 0xA4, Kind::RUN, 0x20AC},
    {"ISO88599", 0x80, 0x9F, Kind::UNMAPPED}, {"ISO88599", 0xA4, 0xA4, Kind::RUN, 0x20AC},
    {"ISO8859D", 0x80, 0x9F, Kind::UNMAPPED}, {"ISO8859D", 0xA4, 0xA4, Kind::RUN, 0x20AC},
    {"ISO88595", 0x80, 0x9E, Kind::UNMAPPED}, {"ISO88595", 0x9F, 0x9F, Kind::RUN, 0x20AC},
    {"ISO88596", 0x80, 0x9F, Kind::UNMAPPED}, {"ISO88596", 0xA4, 0xA4, Kind::RUN, 0x20AC},
    {"ISO88596", 0xA2, 0xA3, Kind::RUN, 0xA2}, {"ISO88596", 0xA5, 0xA9, Kind::RUN, 0xA5},
    {"ISO88596", 0xAB, 0xAB, Kind::RUN, 0xAB}, {"ISO88596", 0xAE, 0xAE, Kind::RUN, 0xE0},
    {"ISO88596", 0xAF, 0xAF, Kind::RUN, 0xE2}, {"ISO88596", 0xB0, 0xB0, Kind::RUN, 0xE7},
    {"ISO88596", 0xB1, 0xB4, Kind::RUN, 0xE8}, {"ISO88596", 0xB5, 0xB6, Kind::RUN, 0xEE},
    {"ISO88596", 0xB7, 0xB7, Kind::RUN, 0xF4}, {"ISO88596", 0xB8, 0xB8, Kind::RUN, 0xF9},
    {"ISO88596", 0xB9, 0xBA, Kind::RUN, 0xFB}, {"ISO88596", 0xBC, 0xBE, Kind::RUN, 0xBC},
    {"ISO88596", 0xDC, 0xDF, Kind::RUN, 0x200C}, {"ISO88596", 0xF4, 0xF4, Kind::RUN, 0x0679},
    {"ISO88596", 0xF5, 0xF5, Kind::RUN, 0x067E}, {"ISO88596", 0xF6, 0xF6, Kind::RUN, 0x0686},
    {"ISO88596", 0xF7, 0xF7, Kind::RUN, 0x0688}, {"ISO88596", 0xF8, 0xF8, Kind::RUN, 0x0691},
    {"ISO88596", 0xF9, 0xF9, Kind::RUN, 0x0698}, {"ISO88596", 0xFA, 0xFA, Kind::RUN, 0x06A9},
    {"ISO88596", 0xFB, 0xFB, Kind::RUN, 0x06AF}, {"ISO88596", 0xFC, 0xFC, Kind::RUN, 0x06BA},
    {"ISO88596", 0xFD, 0xFD, Kind::RUN, 0x06BE}, {"ISO88596", 0xFE, 0xFE, Kind::RUN, 0x06C1},
    {"ISO88596", 0xFF, 0xFF, Kind::RUN, 0x06D2},
    {"ISO88597", 0x80, 0x9F, Kind::UNMAPPED}, {"ISO88597", 0xA5, 0xA5, Kind::RUN, 0xA5},
    {"ISO88597", 0xAA, 0xAA, Kind::UNMAPPED}, {"ISO88597", 0xAE, 0xAE, Kind::RUN, 0xAE},
    {"ISO88598", 0x80, 0x9F, Kind::UNMAPPED}, {"ISO88598", 0xA1, 0xA1, Kind::RUN, 0x20AC},
    {"ISO88598", 0xA4, 0xA4, Kind::RUN, 0x20AA}, {"ISO88598", 0xBF, 0xBF, Kind::RUN, 0xBF},
    {"ISO88598", 0xC0, 0xC9, Kind::RUN, 0x05B0}, {"ISO88598", 0xCB, 0xD3, Kind::RUN, 0x05BB},
    {"ISO88598", 0xD4, 0xD8, Kind::RUN, 0x05F0},
    {"ISO8859B", 0x80, 0x9F, Kind::UNMAPPED}, {"ISO8859B", 0xDE, 0xDE, Kind::RUN, 0x20AC},
    {"CP1255", 0xDF, 0xDF, Kind::RUN, 0x2017},
    // Simplified Chinese: the compatibility ideographs of GBK.
    {"CP936", 0xFD9C, 0xFD9C, Kind::RUN, 0x90CE}, {"CP936", 0xFD9D, 0xFD9D, Kind::RUN, 0x51C9},
    {"CP936", 0xFD9E, 0xFD9E, Kind::RUN, 0x79CA}, {"CP936", 0xFD9F, 0xFD9F, Kind::RUN, 0x88CF},
    {"CP936", 0xFDA0, 0xFDA0, Kind::RUN, 0x96A3}, {"CP936", 0xFE40, 0xFE40, Kind::RUN, 0x5140},
    {"CP936", 0xFE41, 0xFE41, Kind::RUN, 0x55C0}, {"CP936", 0xFE47, 0xFE47, Kind::RUN, 0x793C},
    {"CP936", 0xFE49, 0xFE49, Kind::RUN, 0x8612},
    // Korean.
    {"CP949", 0xA1CA, 0xA1CA, Kind::RUN, 0x00C5}, {"CP949", 0xA7D9, 0xA7D9, Kind::RUN, 0x03A9},
    {"CP949", 0xA2E6, 0xA2E7, Kind::UNMAPPED},
    // Traditional Chinese: the further lead bytes and the ETEN rows from the Hong Kong
    // extension of Big5, and three single differences.
    {"BIG5", 0x8840, 0xA0FE, Kind::ICU, 0, "ibm-5471"},
    {"BIG5", 0xFA40, 0xFEFE, Kind::ICU, 0, "ibm-5471"},
    {"BIG5", 0xC6A1, 0xC8FE, Kind::CODEC, 0, "big5hkscs"},
    {"BIG5", 0xA1C2, 0xA1C2, Kind::RUN, 0x203E}, {"BIG5", 0xA3E1, 0xA3E1, Kind::UNMAPPED},
    // Shift JIS: the code page 932 forms of seven JIS characters, the NEC row 13 and the
    // NEC-selected IBM extensions (rows 89 to 92).
    {"SHIFTJIS", 0x8160, 0x8160, Kind::RUN, 0xFF5E}, {"SHIFTJIS", 0x8161, 0x8161, Kind::RUN, 0x2225},
    {"SHIFTJIS", 0x817C, 0x817C, Kind::RUN, 0xFF0D}, {"SHIFTJIS", 0x8191, 0x8191, Kind::RUN, 0xFFE0},
    {"SHIFTJIS", 0x8192, 0x8192, Kind::RUN, 0xFFE1}, {"SHIFTJIS", 0x81CA, 0x81CA, Kind::RUN, 0xFFE2},
    {"SHIFTJIS", 0x81F0, 0x81F0, Kind::RUN, 0x00C5},
    {"SHIFTJIS", 0x8740, 0x879E, Kind::CODEC, 0, "cp932"},
    {"SHIFTJIS", 0xED40, 0xEEFC, Kind::CODEC, 0, "cp932"},
    // Kanji EUC: as Shift JIS for the same JIS characters.
    {"KANJIEUC", 0xA1C1, 0xA1C2, Kind::SJIS_OF}, {"KANJIEUC", 0xA1DD, 0xA1DD, Kind::SJIS_OF},
    {"KANJIEUC", 0xA1F1, 0xA1F2, Kind::SJIS_OF}, {"KANJIEUC", 0xA2CC, 0xA2CC, Kind::SJIS_OF},
    {"KANJIEUC", 0xA2F2, 0xA2F2, Kind::SJIS_OF}, {"KANJIEUC", 0xADA1, 0xADFE, Kind::SJIS_OF},
    {"KANJIEUC", 0xF9A1, 0xFCFE, Kind::SJIS_OF},
    // CP932: only the bytes of the Shift JIS ranges; no user-defined area.
    {"CP932", 0x81F0, 0x81F0, Kind::RUN, 0x00C5}, {"CP932", 0x80, 0x80, Kind::UNMAPPED},
    {"CP932", 0xA0, 0xA0, Kind::UNMAPPED}, {"CP932", 0xFD, 0xFF, Kind::UNMAPPED},
    {"CP932", 0xF040, 0xF9FC, Kind::UNMAPPED},
};

struct RowCodec {
  const char* row;
  const char* codec;
};
const RowCodec kRowCodecs[] = {
    {"ISO88591", "iso8859_1"}, {"BIG5", "cp950"},     {"CP1250", "cp1250"},
    {"CP1251", "cp1251"},      {"CP1252", "cp1252"},  {"CP1253", "cp1253"},
    {"CP1254", "cp1254"},      {"CP1255", "cp1255"},  {"CP1256", "cp1256"},
    {"CP1257", "cp1257"},      {"CP1361", "johab"},   {"CP874", "cp874"},
    {"CP932", "cp932"},        {"CP936", "gbk"},      {"CP949", "cp949"},
    {"CP950", "cp950"},        {"GB2312", "gbk"},     {"ISO88592", "iso8859_2"},
    {"ISO88595", "iso8859_5"}, {"ISO88596", "iso8859_6"}, {"ISO88597", "iso8859_7"},
    {"ISO88598", "iso8859_8"}, {"ISO88599", "iso8859_9"}, {"ISO8859B", "iso8859_11"},
    {"ISO8859D", "iso8859_13"}, {"JOHAB", "johab"},   {"KANJIEUC", "euc_jp"},
    {"SHIFTJIS", "shift_jis"}, {"WANSUNG", "cp949"},
};

// Rows that share a converter with another row carry that row's deviations.
const char* DeviationRow(const std::string& row) {
  if (row == "CP950") return "BIG5";
  if (row == "GB2312") return "CP936";
  if (row == "WANSUNG") return "CP949";
  if (row == "JOHAB") return "CP1361";
  return nullptr;
}

// The characters of one codec, dumped by python3 on first use.
const CodeMap& Codec(const std::string& codec) {
  static std::map<std::string, CodeMap> loaded;
  auto it = loaded.find(codec);
  if (it != loaded.end()) return it->second;
  CodeMap& m = loaded[codec];
  std::string cmd = std::string(CODEWEAVE_PYTHON) + " " CODEWEAVE_SOURCE_DIR "/tests/codec_dump.py " + codec;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return m;
  char name[32];
  unsigned code, cp;
  while (std::fscanf(p, "%31s %x %x", name, &code, &cp) == 3) m[uint16_t(code)] = cp;
  pclose(p);
  return m;
}

// The two-byte characters of one of ICU's converters: every code of the lead bytes 0x81-0xFE
// decoded on its own; a code that gives anything but one character is unmapped.
const CodeMap& IcuConverter(const std::string& name) {
  static std::map<std::string, CodeMap> loaded;
  auto it = loaded.find(name);
  if (it != loaded.end()) return it->second;
  CodeMap& m = loaded[name];
  UErrorCode err = U_ZERO_ERROR;
  UConverter* c = ucnv_open(name.c_str(), &err);
  if (U_FAILURE(err)) return m;
  ucnv_setToUCallBack(c, UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr, &err);
  for (unsigned code = 0x8140; code <= 0xFEFE; ++code) {
    const char in[2] = {char(code >> 8), char(code & 0xFF)};
    UChar out[4];
    err = U_ZERO_ERROR;
    ucnv_reset(c);
    int32_t n = ucnv_toUChars(c, out, 4, in, 2, &err);
    if (U_FAILURE(err) || n < 1) continue;
    UChar32 cp;
    int32_t i = 0;
    U16_NEXT(out, i, n, cp);
    if (i == n) m[uint16_t(code)] = uint32_t(cp);
  }
  ucnv_close(c);
  return m;
}

uint32_t Lookup(const CodeMap& m, uint16_t code) {
  auto it = m.find(code);
  return it == m.end() ? kNoCodePoint : it->second;
}

uint32_t FoldCompatibility(uint32_t cp) {
  if (cp < 0xF900 || cp > 0xFAFF) return cp;
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
  UChar32 d = 0;
  icu::UnicodeString s;
  if (nfc->getDecomposition(cp, s) && s.countChar32() == 1) d = s.char32At(0);
  return d ? uint32_t(d) : cp;
}

uint16_t EucToSjis(uint16_t euc) {
  unsigned j1 = (euc >> 8) - 0xA1, j2 = (euc & 0xFF) - 0xA1;  // row - 1, cell - 1
  unsigned lead = j1 / 2 + (j1 < 62 ? 0x81 : 0xC1);
  unsigned trail = j1 % 2 ? j2 + 0x9F : j2 + 0x40 + (j2 >= 63);
  return uint16_t(lead << 8 | trail);
}

uint32_t Expected(const std::string& row, uint16_t code);

uint32_t ExpectedByCodec(const std::string& row, const std::string& codec, uint16_t code) {
  for (const Deviation& d : kDeviations) {
    if (row != d.row || code < d.first || code > d.last) continue;
    switch (d.kind) {
      case Kind::UNMAPPED: return kNoCodePoint;
      case Kind::RUN: return d.value + (code - d.first);
      case Kind::CODEC: return FoldCompatibility(Lookup(Codec(d.codec), code));
      case Kind::ICU: return FoldCompatibility(Lookup(IcuConverter(d.codec), code));
      case Kind::SJIS_OF: return Expected("SHIFTJIS", EucToSjis(code));
    }
  }
  uint32_t cp = Lookup(Codec(codec), code);
  if (row == "CP1361" && (cp < 0xAC00 || cp > 0xD7A3)) return kNoCodePoint;
  return FoldCompatibility(cp);
}

uint32_t Expected(const std::string& row, uint16_t code) {
  std::string devRow = DeviationRow(row) ? DeviationRow(row) : row;
  for (const RowCodec& r : kRowCodecs)
    if (row == r.row) return ExpectedByCodec(devRow, r.codec, code);
  return kNoCodePoint;
}

// What the converter gives every native code, through the lookup path of the library.
CodeMap Decode(const CDbcs_Converter& c) {
  CodeMap out;
  const CharacterTables& t = Tables();
  auto put = [&](uint16_t code, uint16_t codeIndex) {
    uint16_t cp = t.UnifiedToUnicode(c.maps->UnifiedOfCodeIndex(codeIndex));
    if (cp != kNoIndex) out[code] = cp;
  };
  for (unsigned b = 0x80; b <= 0xFF; ++b) {
    const uint8_t pair[2] = {uint8_t(b), 0};
    if (!c.IsLeadByte(pair)) {
      if (c.IsValidSingleByte(pair)) put(uint16_t(b), c.SingleByteIndex(pair));
      continue;
    }
    for (unsigned tb = 0x01; tb <= 0xFF; ++tb) {
      const uint8_t p[2] = {uint8_t(b), uint8_t(tb)};
      if (c.IsTrailByte(p)) put(uint16_t(b << 8 | tb), c.DoubleByteIndex(p));
    }
  }
  return out;
}

// The Big5 rows of the Hong Kong lead bytes come from ICU's "ibm-5471": its examples, and
// how many of the rows' codes it maps.
TEST(Big5FromIcu, TheConverterAndItsExamples) {
  const CodeMap& m = IcuConverter("ibm-5471");
  ASSERT_FALSE(m.empty()) << "ICU has no converter ibm-5471";
  EXPECT_EQ(Lookup(m, 0x8840), 0xF303u);
  EXPECT_EQ(Lookup(m, 0xFA40), 0xE000u);
  EXPECT_EQ(Lookup(m, 0xFA41), 0x92DBu);
  size_t n = 0;
  for (auto& [code, cp] : m) n += ((code >> 8) >= 0x88 && (code >> 8) <= 0xA0) || (code >> 8) >= 0xFA;
  EXPECT_EQ(n, 4418u);  // of 4710 codes in the rows
}

class NativeMapTest : public ::testing::TestWithParam<uint8_t> {};

TEST_P(NativeMapTest, AgreesWithThePlatformCodePageAndRoundTrips) {
  const TssRegistryEntry& row = Registry()[GetParam()];
  const CDbcs_Converter& c = *row.converter;
  CodeMap ours = Decode(c);
  std::set<uint16_t> codes;
  for (auto& [code, cp] : ours) codes.insert(code);
  for (const RowCodec& r : kRowCodecs)
    if (std::string(r.row) == row.name)
      for (auto& [code, cp] : Codec(r.codec)) codes.insert(code);
  const std::string devRow = DeviationRow(row.name) ? DeviationRow(row.name) : row.name;
  for (const Deviation& d : kDeviations)
    if (d.kind == Kind::ICU && devRow == d.row)
      for (auto& [code, cp] : IcuConverter(d.codec))
        if (code >= d.first && code <= d.last) codes.insert(code);
  ASSERT_GT(codes.size(), 90u) << "python3 codec dump failed";
  int failures = 0;
  for (uint16_t code : codes) {
    uint32_t want = Expected(row.name, code), got = Lookup(ours, code);
    if (want != got && ++failures <= 10)
      ADD_FAILURE() << row.name << " code " << std::hex << code << ": expected " << want
                    << ", got " << got;
  }
  EXPECT_EQ(failures, 0);
  // Every mapped character converts back to a native code of the same character.
  const CharacterTables& t = Tables();
  for (auto& [code, cp] : ours) {
    uint16_t index = c.maps->CodeIndexOfUnified(t.UnicodeToUnified(cp));
    uint16_t native = c.IndexToNative(index);
    ASSERT_NE(native, 0) << row.name << " " << std::hex << code;
    ASSERT_EQ(Lookup(ours, native), cp) << row.name << " " << std::hex << code;
  }
}

INSTANTIATE_TEST_SUITE_P(EveryRow, NativeMapTest, ::testing::Range<uint8_t>(0, kConverterCount),
                         [](const auto& info) { return std::string(Registry()[info.param].name); });

}  // namespace
