// Public interface of the conversion library Codeweave: the conversion control block, its
// flags and result codes, the hook types and the 69 exported C functions. Programs load the
// library at run time and bind these names; see codeweave/README.md.
#pragma once

#include <cstdarg>
#include <cstdint>

#define CODEWEAVE_API __attribute__((visibility("default")))

extern "C" {

struct TssConversionControl {
  uint32_t inputLength;          // input units available (0xFFFFFFFF: rely on NUL or limit)
  uint32_t maxCharacters;        // characters to convert at most (0xFFFFFFFF: no limit)
  uint32_t outputCapacity;       // output units the buffer holds (0xFFFFFFFF: unbounded)
  uint32_t flags;                // TssConversionFlag bits
  uint32_t inputConsumed;        // out: input units read
  uint32_t charactersConverted;  // out: characters taken
  uint32_t outputWritten;        // out: output units produced, also those that did not fit
};

enum TssConversionFlag : uint32_t {
  TssFlagByteOrderMask = 0x03,
  TssFlagNulEndsInput = 0x04,
  TssFlagNoTerminator = 0x08,
  TssFlagHoldBackBlanks = 0x10,
  TssFlagPadWithBlanks = 0x20,
  TssFlagModifiedUtf8 = 0x40,
  TssFlagNoBoxDrawing = 0x80,
  TssFlagNoCombiningReorder = 0x100,
};

enum TssConversionResult : int32_t {
  TssResultInvalidInput = -1,
  TssResultOutputTooSmall = -2,
  TssResultSubstituted = -3,
};

typedef void (*TssConversionErrorHandler)(const char* conversionName, const char* format,
                                          va_list args);
typedef char (*TssSingleByteMetaMaxHandler)(void);
typedef uint16_t (*TssMetaMaxToNativeHandler)(void);
typedef uint32_t (*TssMetaMaxToTssHandler)(void);
typedef int (*TssUtftModeHandler)(void);

// Conversions: (input, output, control) -> outputWritten or a TssConversionResult.
#define CODEWEAVE_CONVERSION(name) \
  CODEWEAVE_API int32_t name(const void* input, void* output, TssConversionControl* control);
CODEWEAVE_CONVERSION(CodeweaveNativeToTss)
CODEWEAVE_CONVERSION(CodeweaveNativeToUtf8)
CODEWEAVE_CONVERSION(CodeweaveNativeToUtf16)
CODEWEAVE_CONVERSION(CodeweaveNativeToUtf16Bytes)
CODEWEAVE_CONVERSION(CodeweaveTssToNative)
CODEWEAVE_CONVERSION(CodeweaveTssToUtf8)
CODEWEAVE_CONVERSION(CodeweaveTssToUtf16)
CODEWEAVE_CONVERSION(CodeweaveTssToUtf16Bytes)
CODEWEAVE_CONVERSION(CodeweaveUtf16BytesToNative)
CODEWEAVE_CONVERSION(CodeweaveUtf16BytesToTss)
CODEWEAVE_CONVERSION(CodeweaveUtf16BytesToUtf8)
CODEWEAVE_CONVERSION(CodeweaveUtf16ToNative)
CODEWEAVE_CONVERSION(CodeweaveUtf16ToTss)
CODEWEAVE_CONVERSION(CodeweaveUtf16ToUtf8)
CODEWEAVE_CONVERSION(CodeweaveUtf8ToNative)
CODEWEAVE_CONVERSION(CodeweaveUtf8ToTss)
CODEWEAVE_CONVERSION(CodeweaveUtf8ToUtf16)
CODEWEAVE_CONVERSION(CodeweaveUtf8ToUtf16Bytes)
#undef CODEWEAVE_CONVERSION

// Registry and current converter.
CODEWEAVE_API uint8_t TssGetConverterCount(void);
CODEWEAVE_API uint8_t TssFindConverter(const char* name);
CODEWEAVE_API uint8_t TssSetCurrentConverterIndex(uint8_t index);
CODEWEAVE_API uint8_t TssGetCurrentConverterIndex(void);
CODEWEAVE_API const char* TssGetConverterName(uint8_t index);
CODEWEAVE_API const char* TssGetConverterDescription(uint8_t index);
CODEWEAVE_API const char* TssGetCurrentConverterName(void);
CODEWEAVE_API const char* TssGetCurrentConverterDescription(void);

// Properties of the current converter.
CODEWEAVE_API int32_t TssGetEbcdicCCSID(void);
CODEWEAVE_API uint8_t TssGetWidthOfAmbiguousEastAsianWidth(void);
CODEWEAVE_API int TssIsMultibyte(void);
CODEWEAVE_API int TssIsHighAsciiCompatible(uint8_t index);
CODEWEAVE_API uint8_t TssGetMaximallyCollatingSingleByteTssPoint(void);
CODEWEAVE_API void TssSetMaximallyCollatingSingleByteTssPoint(uint8_t point);

// Hooks: each Set returns the previous hook, each Get the installed one (null: none).
CODEWEAVE_API TssConversionErrorHandler TssSetConversionErrorHandler(TssConversionErrorHandler);
CODEWEAVE_API TssConversionErrorHandler TssGetConversionErrorHandler(void);
CODEWEAVE_API TssSingleByteMetaMaxHandler
TssSetSingleByteMetaMaxToNativeHandler(TssSingleByteMetaMaxHandler);
CODEWEAVE_API TssSingleByteMetaMaxHandler TssGetSingleByteMetaMaxToNativeHandler(void);
CODEWEAVE_API TssMetaMaxToNativeHandler TssSetMetaMaxToNativeHandler(TssMetaMaxToNativeHandler);
CODEWEAVE_API TssMetaMaxToNativeHandler TssGetMetaMaxToNativeHandler(void);
CODEWEAVE_API TssSingleByteMetaMaxHandler
TssSetSingleByteMetaMaxToTssHandler(TssSingleByteMetaMaxHandler);
CODEWEAVE_API TssSingleByteMetaMaxHandler TssGetSingleByteMetaMaxToTssHandler(void);
CODEWEAVE_API TssMetaMaxToTssHandler TssSetMetaMaxToTssHandler(TssMetaMaxToTssHandler);
CODEWEAVE_API TssMetaMaxToTssHandler TssGetMetaMaxToTssHandler(void);
CODEWEAVE_API TssUtftModeHandler TssSetUtftModeHandler(TssUtftModeHandler);
CODEWEAVE_API TssUtftModeHandler TssGetUtftModeHandler(void);

// Iterators over TSS text, as UTF-16 units and as UTF-32 code points. The walk lives in
// the caller's TssIteratorState (normally a local variable); its contents are the library's
// own and callers never read or write them.
struct TssIteratorState {
  alignas(8) unsigned char opaque[256];
};
#define CODEWEAVE_ITERATOR(prefix, unit)                                                   \
  CODEWEAVE_API void prefix##Initialize(TssIteratorState* state, const uint8_t* input,     \
                                        TssConversionControl* control);                    \
  CODEWEAVE_API bool prefix##HasNext(TssIteratorState* state);                             \
  CODEWEAVE_API unit prefix##GetCurrent(TssIteratorState* state);                          \
  CODEWEAVE_API unit prefix##GetNext(TssIteratorState* state);                             \
  CODEWEAVE_API bool prefix##SkipCurrent(TssIteratorState* state);                         \
  CODEWEAVE_API bool prefix##HasNextInputUnit(TssIteratorState* state);                    \
  CODEWEAVE_API uint8_t prefix##GetCurrentInputUnit(TssIteratorState* state);              \
  CODEWEAVE_API uint8_t prefix##GetNextInputUnit(TssIteratorState* state);                 \
  CODEWEAVE_API bool prefix##SkipCurrentInputUnit(TssIteratorState* state);                \
  CODEWEAVE_API int32_t prefix##Reset(TssIteratorState* state);                            \
  CODEWEAVE_API int32_t prefix##Finalize(TssIteratorState* state, TssConversionControl* control);
CODEWEAVE_ITERATOR(TssIteratorTssToUtf16_, uint16_t)
CODEWEAVE_ITERATOR(TssIteratorTssToUtf32_, uint32_t)
#undef CODEWEAVE_ITERATOR

// Character utilities.
CODEWEAVE_API int32_t TssCleanNative(uint8_t* buffer, int32_t length);
CODEWEAVE_API int32_t TssWcLegacyWidth(uint32_t tssChar);
CODEWEAVE_API int32_t TssFindTss(uint32_t tssChar, uint8_t hint);

}  // extern "C"
