// Tests the library's boundary as programs see it: the exact set of exported names, and the
// registry, current-converter properties, maximally collating points and hooks reached
// through dlopen/dlsym.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>

#include "codeweave/codeweave.h"

namespace {

// Serves two checks: the symbol table of the built library must equal this set, and the fixture
// looks up each name with dlsym. A function added to or removed from the library's exports has to
// be changed here too, along with the count in the test below.
const std::set<std::string> kExports = {
    "CodeweaveNativeToTss", "CodeweaveNativeToUtf8", "CodeweaveNativeToUtf16",
    "CodeweaveNativeToUtf16Bytes", "CodeweaveTssToNative", "CodeweaveTssToUtf8",
    "CodeweaveTssToUtf16", "CodeweaveTssToUtf16Bytes", "CodeweaveUtf16BytesToNative",
    "CodeweaveUtf16BytesToTss", "CodeweaveUtf16BytesToUtf8", "CodeweaveUtf16ToNative",
    "CodeweaveUtf16ToTss", "CodeweaveUtf16ToUtf8", "CodeweaveUtf8ToNative", "CodeweaveUtf8ToTss",
    "CodeweaveUtf8ToUtf16", "CodeweaveUtf8ToUtf16Bytes",
    "TssGetConverterCount", "TssFindConverter", "TssSetCurrentConverterIndex",
    "TssGetCurrentConverterIndex", "TssGetConverterName", "TssGetConverterDescription",
    "TssGetCurrentConverterName", "TssGetCurrentConverterDescription",
    "TssGetEbcdicCCSID", "TssGetWidthOfAmbiguousEastAsianWidth", "TssIsMultibyte",
    "TssIsHighAsciiCompatible", "TssGetMaximallyCollatingSingleByteTssPoint",
    "TssSetMaximallyCollatingSingleByteTssPoint",
    "TssSetConversionErrorHandler", "TssGetConversionErrorHandler",
    "TssSetSingleByteMetaMaxToNativeHandler", "TssGetSingleByteMetaMaxToNativeHandler",
    "TssSetMetaMaxToNativeHandler", "TssGetMetaMaxToNativeHandler",
    "TssSetSingleByteMetaMaxToTssHandler", "TssGetSingleByteMetaMaxToTssHandler",
    "TssSetMetaMaxToTssHandler", "TssGetMetaMaxToTssHandler", "TssSetUtftModeHandler",
    "TssGetUtftModeHandler",
    "TssIteratorTssToUtf16_Initialize", "TssIteratorTssToUtf16_HasNext",
    "TssIteratorTssToUtf16_GetCurrent", "TssIteratorTssToUtf16_GetNext",
    "TssIteratorTssToUtf16_SkipCurrent", "TssIteratorTssToUtf16_HasNextInputUnit",
    "TssIteratorTssToUtf16_GetCurrentInputUnit", "TssIteratorTssToUtf16_GetNextInputUnit",
    "TssIteratorTssToUtf16_SkipCurrentInputUnit", "TssIteratorTssToUtf16_Reset",
    "TssIteratorTssToUtf16_Finalize",
    "TssIteratorTssToUtf32_Initialize", "TssIteratorTssToUtf32_HasNext",
    "TssIteratorTssToUtf32_GetCurrent", "TssIteratorTssToUtf32_GetNext",
    "TssIteratorTssToUtf32_SkipCurrent", "TssIteratorTssToUtf32_HasNextInputUnit",
    "TssIteratorTssToUtf32_GetCurrentInputUnit", "TssIteratorTssToUtf32_GetNextInputUnit",
    "TssIteratorTssToUtf32_SkipCurrentInputUnit", "TssIteratorTssToUtf32_Reset",
    "TssIteratorTssToUtf32_Finalize",
    "TssCleanNative", "TssWcLegacyWidth", "TssFindTss",
};

// Names that a sanitizer build's runtime or the C++ runtime may add to any shared library;
// they are not the library's own.
bool IsRuntimeName(const std::string& n) {
  // A match at position 0 is enough, because rfind with start 0 looks nowhere else. "_Z" is the
  // prefix of mangled C++ names, such as template instances from the standard library.
  for (const char* p : {"__asan", "__ubsan", "__sanitizer", "__lsan", "__odr_asan", "_Z", "__cxa",
                        "__gxx", "_ITM", "__gmon", "_init", "_fini", "_edata", "_end",
                        "__bss_start"})
    if (n.rfind(p, 0) == 0) return true;
  return false;
}

TEST(Exports, TheLibraryDefinesExactlyTheSixtyNineNames) {
  // A set drops duplicates silently, so a name listed twice would show up here as a wrong size.
  ASSERT_EQ(kExports.size(), 69u);
  // --defined-only leaves out imported symbols, whose lines have no address and would break the
  // three-field parse below. The path is joined by literal concatenation, so CODEWEAVE_PATH must
  // be a string literal.
  FILE* p = popen("nm -D --defined-only " CODEWEAVE_PATH, "r");
  ASSERT_NE(p, nullptr);
  std::set<std::string> own;
  // The scan widths 63, 7 and 255 are one less than the buffers, which leaves room for the
  // terminating zero.
  char addr[64], type[8], name[256];
  while (std::fscanf(p, "%63s %7s %255s", addr, type, name) == 3)
    if (!IsRuntimeName(name)) own.insert(name);
  // The exit status tells a failed nm, for example one that could not open the library, from a
  // library with wrong exports.
  ASSERT_EQ(pclose(p), 0);
  // Comparing whole sets catches a missing name as well as an extra one.
  EXPECT_EQ(own, kExports);
}

// The library as a program binds it: by name.
class Library : public ::testing::Test {
 protected:
  // Runs once for the suite, and the library then stays loaded, so its state carries over from one
  // test to the next. RTLD_NOW makes unresolved symbols fail here and not in the middle of a test;
  // RTLD_LOCAL keeps the names out of the global scope, so they are reached through the handle.
  static void SetUpTestSuite() {
    handle_ = dlopen(CODEWEAVE_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(handle_, nullptr) << dlerror();
    for (const std::string& n : kExports) ASSERT_NE(dlsym(handle_, n.c_str()), nullptr) << n;
  }
  // F is a function type, as decltype gives it, and the result is a pointer to it. The lookup is
  // not checked here, since SetUpTestSuite has already resolved the names in kExports; a name
  // outside that set could come back null.
  template <typename F>
  static F* Fn(const char* name) {
    return reinterpret_cast<F*>(dlsym(handle_, name));
  }
  // Puts back the current converter alone. A test that changes a hook or a maximally collating
  // point has to restore it itself.
  void TearDown() override { Fn<decltype(TssSetCurrentConverterIndex)>("TssSetCurrentConverterIndex")(0); }
  static void* handle_;
};
void* Library::handle_ = nullptr;

// decltype does not evaluate its operand, so the header's declaration supplies the type without a
// link-time reference to the function. The address comes from dlsym by the same spelling.
#define FN(name) Fn<decltype(name)>(#name)

struct RowCase {
  const char* name;
  const char* description;
  int32_t ccsid;
  uint8_t width;
  int multibyte;
  uint8_t maxCollating;
};
// The order is part of the check: position i must be the index the registry gives the row, and
// TssFindConverter must return it. Rows with equal descriptions, such as CP936 at 13 and GB2312 at
// 16, are still separate entries.
const RowCase kRows[29] = {
    {"ISO88591", "ISO8859-1: Latin1", 37, 1, 0, 0x5A},
    {"BIG5", "CP950 / BIG5: Traditional Chinese", 937, 2, 1, 0x5A},
    {"CP1250", "CP1250 to ISO8859-2: Latin2", 37, 1, 0, 0xAF},
    {"CP1251", "CP1251 to ISO8859-5: Cyrillic", 37, 1, 0, 0xCF},
    {"CP1252", "CP1252 to ISO8859-1: Latin1", 37, 1, 0, 0x5A},
    {"CP1253", "CP1253 to ISO8859-7: Greek", 37, 1, 0, 0xBF},
    {"CP1254", "CP1254 to ISO8859-9: Latin5", 37, 1, 0, 0x5A},
    {"CP1255", "CP1255 to ISO8859-8: Hebrew", 37, 1, 0, 0xFA},
    {"CP1256", "CP1256 to ISO8859-6: Arabic", 37, 1, 0, 0xFF},
    {"CP1257", "CP1257 to ISO8859-13: BalticRim", 37, 1, 0, 0xDD},
    {"CP1361", "CP1361 / Johab: Korean", 933, 2, 1, 0x5A},
    {"CP874", "CP874 to ISO8859-11: Thai", 37, 1, 0, 0xED},
    {"CP932", "CP932 to Kanji EUC: Japanese", 5035, 2, 1, 0x5A},
    {"CP936", "CP936 / GB2312-80: Simplified Chinese", 935, 2, 1, 0x5A},
    {"CP949", "CP949 / Wansung: Korean", 933, 2, 1, 0x5A},
    {"CP950", "CP950 / BIG5: Traditional Chinese", 937, 2, 1, 0x5A},
    {"GB2312", "CP936 / GB2312-80: Simplified Chinese", 935, 2, 1, 0x5A},
    {"ISO88592", "ISO8859-2: Latin2", 37, 1, 0, 0xAF},
    {"ISO88595", "ISO8859-5: Cyrillic", 37, 1, 0, 0xCF},
    {"ISO88596", "ISO8859-6: Arabic", 37, 1, 0, 0xFF},
    {"ISO88597", "ISO8859-7: Greek", 37, 1, 0, 0xBF},
    {"ISO88598", "ISO8859-8: Hebrew", 37, 1, 0, 0xFA},
    {"ISO88599", "ISO8859-9: Latin5", 37, 1, 0, 0x5A},
    {"ISO8859B", "ISO8859-11: Thai", 37, 1, 0, 0xED},
    {"ISO8859D", "ISO8859-13: BalticRim", 37, 1, 0, 0xDD},
    {"JOHAB", "CP1361 / Johab: Korean", 933, 2, 1, 0x5A},
    {"KANJIEUC", "Kanji EUC: Japanese", 5035, 2, 1, 0x5A},
    {"SHIFTJIS", "Shift JIS to Kanji EUC: Japanese", 5035, 2, 1, 0x5A},
    {"WANSUNG", "CP949 / Wansung: Korean", 933, 2, 1, 0x5A},
};

TEST_F(Library, EveryRowHasItsNameDescriptionAndProperties) {
  EXPECT_EQ(FN(TssGetConverterCount)(), 29);
  // Holds at this point because nothing has selected another row yet, or TearDown has gone back to
  // row 0.
  EXPECT_EQ(FN(TssGetCurrentConverterIndex)(), 0);  // row 0 at load
  for (uint8_t i = 0; i < 29; ++i) {
    const RowCase& r = kRows[i];
    SCOPED_TRACE(r.name);
    EXPECT_STREQ(FN(TssGetConverterName)(i), r.name);
    EXPECT_STREQ(FN(TssGetConverterDescription)(i), r.description);
    EXPECT_EQ(FN(TssFindConverter)(r.name), i);
    // The getters from here on take no index and answer for the current converter, so the row must
    // be selected first.
    FN(TssSetCurrentConverterIndex)(i);
    EXPECT_EQ(FN(TssGetCurrentConverterIndex)(), i);
    EXPECT_STREQ(FN(TssGetCurrentConverterName)(), r.name);
    EXPECT_STREQ(FN(TssGetCurrentConverterDescription)(), r.description);
    EXPECT_EQ(FN(TssGetEbcdicCCSID)(), r.ccsid);
    EXPECT_EQ(FN(TssGetWidthOfAmbiguousEastAsianWidth)(), r.width);
    EXPECT_EQ(FN(TssIsMultibyte)(), r.multibyte);
    // These are the values at load. The test that changes a point must therefore put it back, or
    // this check would depend on the test order.
    EXPECT_EQ(FN(TssGetMaximallyCollatingSingleByteTssPoint)(), r.maxCollating);
  }
}

TEST_F(Library, IndexesOfTwentyNineAndAboveAndUnknownNames) {
  // The match is exact and case-sensitive: neither a shortened name (CP125) nor a lengthened one
  // (CP9500) finds a row. The answer for no match is 29, the row count, which is one past the last
  // index.
  for (const char* name : {"iso88591", "ISO8859", "ISO885911", "", "A", "ZZZ", "CP125", "CP9500"})
    EXPECT_EQ(FN(TssFindConverter)(name), 29) << name;
  EXPECT_NE(FN(TssFindConverter)("CP936"), FN(TssFindConverter)("GB2312"));
  FN(TssSetCurrentConverterIndex)(13);
  // The setter returns the index it replaces, here 13, and an index out of range selects row 0.
  // Passing on a failed TssFindConverter result therefore selects ISO88591.
  EXPECT_EQ(FN(TssSetCurrentConverterIndex)(29), 13);
  EXPECT_EQ(FN(TssGetCurrentConverterIndex)(), 0);
  EXPECT_EQ(FN(TssSetCurrentConverterIndex)(255), 0);
  EXPECT_STREQ(FN(TssGetCurrentConverterName)(), "ISO88591");
  for (uint8_t i : {29, 30, 255}) {
    EXPECT_STREQ(FN(TssGetConverterName)(i), "unknown");
    EXPECT_STREQ(FN(TssGetConverterDescription)(i), "unknown");
  }
}

TEST_F(Library, HighAsciiCompatibility) {
  // Compatible: an ISO-8859 row, its code-page variant and itself; double-byte rows: none.
  auto family = [](uint8_t row) -> int {
    // Gives the position of the pair that holds the row, 0 to 8, or -1 for a double-byte row.
    const char* n = kRows[row].name;
    static const char* families[][2] = {{"ISO88591", "CP1252"}, {"ISO88592", "CP1250"},
        {"ISO88595", "CP1251"}, {"ISO88596", "CP1256"}, {"ISO88597", "CP1253"},
        {"ISO88598", "CP1255"}, {"ISO88599", "CP1254"}, {"ISO8859B", "CP874"},
        {"ISO8859D", "CP1257"}};
    for (int f = 0; f < 9; ++f)
      if (std::string(n) == families[f][0] || std::string(n) == families[f][1]) return f;
    return -1;
  };
  for (uint8_t cur = 0; cur < 29; ++cur) {
    FN(TssSetCurrentConverterIndex)(cur);
    for (uint8_t other = 0; other < 29; ++other) {
      // The test for >= 0 is needed because double-byte rows all give -1: without it CP936 and
      // CP949 would count as one family.
      int want = family(cur) >= 0 && family(cur) == family(other);
      EXPECT_EQ(FN(TssIsHighAsciiCompatible)(other), want) << kRows[cur].name << " " << kRows[other].name;
    }
    // An index out of range is answered as row 0, so under CP1252 index 29 gives 1.
    EXPECT_EQ(FN(TssIsHighAsciiCompatible)(29), FN(TssIsHighAsciiCompatible)(0));
  }
}

TEST_F(Library, MaximallyCollatingPointIsSharedByTheFamily) {
  FN(TssSetCurrentConverterIndex)(FN(TssFindConverter)("CP1252"));
  // The value is set through CP1252 and read back through ISO88591, which shows that the pair
  // shares one setting. ISO88592 must keep its own 0xAF.
  FN(TssSetMaximallyCollatingSingleByteTssPoint)(0xFE);
  FN(TssSetCurrentConverterIndex)(0);
  EXPECT_EQ(FN(TssGetMaximallyCollatingSingleByteTssPoint)(), 0xFE);
  FN(TssSetCurrentConverterIndex)(FN(TssFindConverter)("ISO88592"));
  EXPECT_EQ(FN(TssGetMaximallyCollatingSingleByteTssPoint)(), 0xAF);
  FN(TssSetCurrentConverterIndex)(0);
  // Restores the loaded value, since the library outlives this test. The setter acts on the
  // current converter's family, hence the switch to row 0 just before.
  FN(TssSetMaximallyCollatingSingleByteTssPoint)(0x5A);
}

// These hooks are installed and compared by address; the test runs no conversion that would call
// them, so their return values do not matter.
void ErrorHook(const char*, const char*, va_list) {}
char ByteHook() { return 'x'; }
uint16_t NativeHook() { return 1; }
uint32_t TssHook() { return 2; }
int UtftHook() { return 0; }

// Each hook goes from null to a function and back to null. Every set must return what was there
// before, and the final null leaves the library clean for other tests.
TEST_F(Library, EachHookSetReturnsThePreviousOne) {
  EXPECT_EQ(FN(TssGetConversionErrorHandler)(), nullptr);
  EXPECT_EQ(FN(TssSetConversionErrorHandler)(ErrorHook), nullptr);
  EXPECT_EQ(FN(TssSetConversionErrorHandler)(nullptr), &ErrorHook);
  EXPECT_EQ(FN(TssSetSingleByteMetaMaxToNativeHandler)(ByteHook), nullptr);
  EXPECT_EQ(FN(TssGetSingleByteMetaMaxToNativeHandler)(), &ByteHook);
  EXPECT_EQ(FN(TssGetSingleByteMetaMaxToTssHandler)(), nullptr);  // a hook of its own
  EXPECT_EQ(FN(TssSetSingleByteMetaMaxToNativeHandler)(nullptr), &ByteHook);
  EXPECT_EQ(FN(TssSetSingleByteMetaMaxToTssHandler)(ByteHook), nullptr);
  EXPECT_EQ(FN(TssSetSingleByteMetaMaxToTssHandler)(nullptr), &ByteHook);
  EXPECT_EQ(FN(TssSetMetaMaxToNativeHandler)(NativeHook), nullptr);
  EXPECT_EQ(FN(TssGetMetaMaxToNativeHandler)(), &NativeHook);
  EXPECT_EQ(FN(TssSetMetaMaxToNativeHandler)(nullptr), &NativeHook);
  EXPECT_EQ(FN(TssSetMetaMaxToTssHandler)(TssHook), nullptr);
  EXPECT_EQ(FN(TssGetMetaMaxToTssHandler)(), &TssHook);
  EXPECT_EQ(FN(TssSetMetaMaxToTssHandler)(nullptr), &TssHook);
  EXPECT_EQ(FN(TssSetUtftModeHandler)(UtftHook), nullptr);
  EXPECT_EQ(FN(TssGetUtftModeHandler)(), &UtftHook);
  EXPECT_EQ(FN(TssSetUtftModeHandler)(nullptr), &UtftHook);
}

}  // namespace
