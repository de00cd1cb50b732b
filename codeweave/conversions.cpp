// The 18 conversion exports. Each pairs the decoder of its source (conversion_sources.h)
// with the encoder of its target (conversion_targets.h); the walk and the output stage of
// conversion_stage.h keep the common counting, capacity and result rules for all of them.
#include "codeweave/conversion_sources.h"
#include "codeweave/conversion_targets.h"

namespace codeweave {
namespace {

// Builds one conversion per pair of source and target: an export checks its control block, wraps
// the caller's input in a source, and hands that and a target to Convert, which joins them in a
// Walk writing through an OutputStage into the caller's memory. Run must come before Report, whose
// value becomes the export's result. Limits and flags come from the control block, while the
// current converter and the UTF-T hook are read from the library state as the source and target
// are built.
template <class Source, class Target>
int32_t Convert(const Source& source, const Target& target, void* output,
                TssConversionControl* c) {
  using Unit = typename Target::Unit;
  using Stage = OutputStage<Unit, MemorySink<Unit>>;
  // The capacity counts units of the target, not bytes: with 16-bit units, a capacity of 10 needs
  // 20 bytes of output.
  Walk<Source, Target, Stage> walk(
      source, target,
      Stage(MemorySink<Unit>{static_cast<Unit*>(output)}, c->outputCapacity, c->flags,
            target.Blank(), target.Terminator()),
      c->maxCharacters, c->flags);
  walk.Run();
  return walk.Report(c);
}

bool NulEnds(const TssConversionControl* c) { return c->flags & TssFlagNulEndsInput; }
// Byte order is a masked field, not a flag bit: only the value 1 means big-endian. The inner
// parentheses are needed because == binds tighter than &.
bool BigEndian(const TssConversionControl* c) { return (c->flags & TssFlagByteOrderMask) == 1; }
const uint8_t* Bytes(const void* input) { return static_cast<const uint8_t*>(input); }

// --- sources ------------------------------------------------------------------------------

NativeSource FromNative(const void* in, const TssConversionControl* c, const char* name) {
  return {Bytes(in), c->inputLength, &CurrentConverter(), name, NulEnds(c)};
}
TssSource FromTss(const void* in, const TssConversionControl* c, const char* name) {
  return {Bytes(in), c->inputLength, name, NulEnds(c)};
}
// The length counts 16-bit units here but bytes in FromUtf16Bytes, so the same three units are
// passed as 3 here and as 6 there.
Utf16Source<HostUnits> FromUtf16(const void* in, const TssConversionControl* c,
                                 const char* name) {
  return {{static_cast<const uint16_t*>(in), c->inputLength}, name, NulEnds(c)};
}
Utf16Source<ByteUnits> FromUtf16Bytes(const void* in, const TssConversionControl* c,
                                      const char* name) {
  return {{Bytes(in), c->inputLength, BigEndian(c)}, name, NulEnds(c)};
}
// The explicit bool is required, as brace initialisation rejects the narrowing from an integer.
Utf8Source FromUtf8(const void* in, const TssConversionControl* c, const char* name) {
  return {Bytes(in), c->inputLength, name, NulEnds(c), bool(c->flags & TssFlagModifiedUtf8)};
}

// --- targets ------------------------------------------------------------------------------

Utf8Target ToUtf8(const TssConversionControl* c) { return {bool(c->flags & TssFlagModifiedUtf8)}; }
Utf16Target ToUtf16(const TssConversionControl*) { return {}; }
Utf16BytesTarget ToUtf16Bytes(const TssConversionControl* c) { return {BigEndian(c)}; }
NativeTarget ToNative(SourceKind source) { return {&CurrentConverter(), source}; }
// The UTF-T mode hook is asked once per conversion to TSS; without a hook UTF-T mode is on.
TssTarget ToTss(const TssConversionControl* c, SourceKind source) {
  TssUtftModeHandler hook = State().utftMode;
  // The null test must precede the call. The box-drawing flag has effect only for Unicode sources;
  // native to TSS ignores it.
  return {&CurrentConverter(), source, !hook || hook() != 0,
          source == SourceKind::UNICODE && (c->flags & TssFlagNoBoxDrawing)};
}

}  // namespace
}  // namespace codeweave

using namespace codeweave;

// The null check must stay first, because the source and target expressions both read c. The
// target argument is pasted into the body as an expression, so it depends on the parameter being
// called c; the source argument is a function name, called with the export's own name as text.
#define CODEWEAVE_DIRECTION(name, source, target)                            \
  int32_t name(const void* input, void* output, TssConversionControl* c) {   \
    if (!c) return TssResultInvalidInput;                                    \
    return Convert(source(input, c, #name), target, output, c);              \
  }

extern "C" {
CODEWEAVE_DIRECTION(CodeweaveNativeToTss, FromNative, ToTss(c, SourceKind::NATIVE))
CODEWEAVE_DIRECTION(CodeweaveNativeToUtf8, FromNative, ToUtf8(c))
CODEWEAVE_DIRECTION(CodeweaveNativeToUtf16, FromNative, ToUtf16(c))
CODEWEAVE_DIRECTION(CodeweaveNativeToUtf16Bytes, FromNative, ToUtf16Bytes(c))
CODEWEAVE_DIRECTION(CodeweaveTssToNative, FromTss, ToNative(SourceKind::TSS))
CODEWEAVE_DIRECTION(CodeweaveTssToUtf8, FromTss, ToUtf8(c))
CODEWEAVE_DIRECTION(CodeweaveTssToUtf16, FromTss, ToUtf16(c))
CODEWEAVE_DIRECTION(CodeweaveTssToUtf16Bytes, FromTss, ToUtf16Bytes(c))
CODEWEAVE_DIRECTION(CodeweaveUtf16BytesToNative, FromUtf16Bytes, ToNative(SourceKind::UNICODE))
CODEWEAVE_DIRECTION(CodeweaveUtf16BytesToTss, FromUtf16Bytes, ToTss(c, SourceKind::UNICODE))
CODEWEAVE_DIRECTION(CodeweaveUtf16BytesToUtf8, FromUtf16Bytes, ToUtf8(c))
CODEWEAVE_DIRECTION(CodeweaveUtf16ToNative, FromUtf16, ToNative(SourceKind::UNICODE))
CODEWEAVE_DIRECTION(CodeweaveUtf16ToTss, FromUtf16, ToTss(c, SourceKind::UNICODE))
CODEWEAVE_DIRECTION(CodeweaveUtf16ToUtf8, FromUtf16, ToUtf8(c))
CODEWEAVE_DIRECTION(CodeweaveUtf8ToNative, FromUtf8, ToNative(SourceKind::UNICODE))
CODEWEAVE_DIRECTION(CodeweaveUtf8ToTss, FromUtf8, ToTss(c, SourceKind::UNICODE))
CODEWEAVE_DIRECTION(CodeweaveUtf8ToUtf16, FromUtf8, ToUtf16(c))
CODEWEAVE_DIRECTION(CodeweaveUtf8ToUtf16Bytes, FromUtf8, ToUtf16Bytes(c))
}  // extern "C"
