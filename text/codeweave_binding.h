// The binding of the conversion library Codeweave: the library is loaded by name at run time and
// its 69 exports are bound into the slots of `codeweave`, one function pointer per export, named
// after it. Call a conversion as `codeweave.CodeweaveTssToNative(in, out, &control)`. Before
// binding every slot holds a first-call stub that binds the library and then calls the export.
#pragma once

#include "codeweave/codeweave.h"

// The 69 exports in table order: the order in which they are resolved and failures are logged.
#define CODEWEAVE_EXPORTS(X)                                                                      \
  X(CodeweaveUtf8ToUtf16) X(CodeweaveUtf8ToUtf16Bytes) X(CodeweaveUtf8ToNative)                   \
  X(CodeweaveUtf8ToTss) X(CodeweaveUtf16ToUtf8) X(CodeweaveUtf16BytesToUtf8)                      \
  X(CodeweaveUtf16ToNative) X(CodeweaveUtf16BytesToNative) X(CodeweaveUtf16ToTss)                 \
  X(CodeweaveUtf16BytesToTss) X(CodeweaveNativeToUtf8) X(CodeweaveNativeToUtf16)                  \
  X(CodeweaveNativeToUtf16Bytes) X(CodeweaveNativeToTss) X(CodeweaveTssToUtf8)                    \
  X(CodeweaveTssToUtf16) X(CodeweaveTssToUtf16Bytes) X(CodeweaveTssToNative)                      \
  X(TssIteratorTssToUtf16_Initialize) X(TssIteratorTssToUtf16_HasNext)                            \
  X(TssIteratorTssToUtf16_SkipCurrent) X(TssIteratorTssToUtf16_GetCurrent)                        \
  X(TssIteratorTssToUtf16_GetNext) X(TssIteratorTssToUtf16_HasNextInputUnit)                      \
  X(TssIteratorTssToUtf16_SkipCurrentInputUnit) X(TssIteratorTssToUtf16_GetCurrentInputUnit)      \
  X(TssIteratorTssToUtf16_GetNextInputUnit) X(TssIteratorTssToUtf16_Reset)                        \
  X(TssIteratorTssToUtf16_Finalize)                                                               \
  X(TssIteratorTssToUtf32_Initialize) X(TssIteratorTssToUtf32_HasNext)                            \
  X(TssIteratorTssToUtf32_SkipCurrent) X(TssIteratorTssToUtf32_GetCurrent)                        \
  X(TssIteratorTssToUtf32_GetNext) X(TssIteratorTssToUtf32_HasNextInputUnit)                      \
  X(TssIteratorTssToUtf32_SkipCurrentInputUnit) X(TssIteratorTssToUtf32_GetCurrentInputUnit)      \
  X(TssIteratorTssToUtf32_GetNextInputUnit) X(TssIteratorTssToUtf32_Reset)                        \
  X(TssIteratorTssToUtf32_Finalize)                                                               \
  X(TssGetConverterCount) X(TssFindConverter) X(TssSetCurrentConverterIndex)                      \
  X(TssGetCurrentConverterIndex) X(TssGetConverterName) X(TssGetConverterDescription)             \
  X(TssGetCurrentConverterName) X(TssGetCurrentConverterDescription)                              \
  X(TssGetWidthOfAmbiguousEastAsianWidth) X(TssGetEbcdicCCSID) X(TssIsMultibyte)                  \
  X(TssIsHighAsciiCompatible) X(TssSetMaximallyCollatingSingleByteTssPoint)                       \
  X(TssGetMaximallyCollatingSingleByteTssPoint)                                                   \
  X(TssSetSingleByteMetaMaxToNativeHandler) X(TssGetSingleByteMetaMaxToNativeHandler)             \
  X(TssSetMetaMaxToNativeHandler) X(TssGetMetaMaxToNativeHandler)                                 \
  X(TssSetSingleByteMetaMaxToTssHandler) X(TssGetSingleByteMetaMaxToTssHandler)                   \
  X(TssSetMetaMaxToTssHandler) X(TssGetMetaMaxToTssHandler) X(TssSetConversionErrorHandler)       \
  X(TssGetConversionErrorHandler) X(TssSetUtftModeHandler) X(TssGetUtftModeHandler)               \
  X(TssCleanNative) X(TssWcLegacyWidth) X(TssFindTss)

// One slot per export, with the export's own prototype (codeweave.h only declares them; no
// program links the library).
struct CodeweaveSlots {
#define CODEWEAVE_SLOT(name) decltype(&::name) name;
  CODEWEAVE_EXPORTS(CODEWEAVE_SLOT)
#undef CODEWEAVE_SLOT
};
extern CodeweaveSlots codeweave;

// One entry of the binding table: the export's name and its slot; the table ends with a null name.
struct CodeweaveBindingEntry {
  const char *name;
  void **slot;
};
extern const CodeweaveBindingEntry codeweave_binding_table[];
inline constexpr int CODEWEAVE_EXPORT_COUNT = 69;

// Loads the library (default name "Codeweave", searched by the base library's loader) and binds
// every slot; returns only on success, else logs "Fatal error: CodeweaveInitialize failed." and
// exits with code 1. A second call does nothing.
void CodeweaveInitialize();
// Loads the library without resolving any name (nothing when it is loaded already).
void CodeweaveLoadLibrary();
// Resolves every name of the table in the loaded library: 1 when all were found.
int CodeweaveBindSymbols();
// 0 nothing loaded, 1 loading or loaded but not completely bound, 2 every name resolved.
int CodeweaveGetState();
#ifdef NTV_TEST_SEAMS
// Unloads the library and puts every slot back to its first-call stub, state 0, as in a new
// program (tests of the first call).
void codeweave_binding_reset_for_test();
#endif
