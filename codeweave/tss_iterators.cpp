// The TSS iterators: the TssIteratorTssToUtf16_ and TssIteratorTssToUtf32_ families walk
// TSS text one output unit at a time. The walk is the conversions' own (TSS decoder,
// combining queue, output stage) with a one-unit slot as its sink, kept in the caller's
// TssIteratorState; the input operations take raw bytes from the same position.
#include <type_traits>

#include "codeweave/conversion_sources.h"
#include "codeweave/conversion_targets.h"

namespace codeweave {
namespace {

// The unit ready to be handed out: `blanksBefore` blanks, then the slot (one unit, or the
// two units of a surrogate pair).
template <typename Unit>
struct SlotSink {
  // All bits set is the end mark that Current and Take give for an empty slot: 0xFFFF for 16-bit
  // units, 0xFFFFFFFF for 32-bit ones. The outer cast brings the int that ~ makes from a 16-bit
  // operand back to Unit.
  static constexpr Unit kNone = Unit(~Unit(0));
  Unit unit = 0;
  // Has meaning only while kind is 2 or 3.
  uint16_t second = 0;
  uint32_t blanksBefore = 0;
  int32_t kind = 0;  // 0 empty; 1 one unit; 2 a pair, first unit current; 3 second current
  // Fill steps the walk only while this is false, so a path that leaves something to hand out must
  // set it.
  bool hasCurrent = false;

  // Only released blanks precede a unit in one fill, so a blank in the slot moves ahead.
  void Store(const Unit* u, int n) {
    // Blanks are handed out before the slot, so an earlier blank must be counted before it is
    // overwritten. With a blank in the slot and two counted, storing 'A' leaves blanksBefore at 3
    // and 'A' in the slot.
    if (kind == 1 && unit == 0x20) ++blanksBefore;
    unit = u[0];
    kind = n == 2 ? 2 : 1;
    if (n == 2) second = uint16_t(u[1]);
    hasCurrent = true;
  }
  void Pad(const UnitForm<Unit>&, uint32_t left) {
    // A padding of zero must leave hasCurrent alone, or Fill would stop on an empty slot and
    // report a unit that is not there.
    if (left == 0) return;
    // An empty slot takes the first blank and the rest are counted: left 3 gives a blank in the
    // slot and blanksBefore 2, so Take hands out three.
    if (kind == 0) {
      unit = 0x20;
      kind = 1;
      --left;
    }
    blanksBefore += left;
    hasCurrent = true;
  }
  Unit Current() const {
    if (blanksBefore) return 0x20;
    switch (kind) {
      case 1: case 2: return unit;
      case 3: return Unit(second);
      default: return kNone;
    }
  }
  // Hands out one unit and moves on. On an empty sink it returns kNone and changes nothing, so
  // asking past the end can be repeated.
  Unit Take() {
    if (blanksBefore) {
      if (--blanksBefore == 0 && kind == 0) hasCurrent = false;
      return 0x20;
    }
    // The value is read before kind changes, because kind selects which half of a pair Current
    // returns.
    Unit r = Current();
    // After the first half hasCurrent stays true, so Fill cannot step the walk and overwrite the
    // second half. U+1F600 goes out as 0xD83D, then 0xDE00, over two calls.
    if (kind == 2) {
      kind = 3;
    } else if (kind != 0) {
      kind = 0;
      hasCurrent = false;
    }
    return r;
  }
};

template <class Target>
struct Iterator {
  using Unit = typename Target::Unit;
  using Stage = OutputStage<Unit, SlotSink<Unit>>;
  Walk<TssSource, Target, Stage> walk;
  // The source's own pointer moves as bytes are read, so Reset needs the first address kept apart.
  // It points into the caller's text, which must stay valid for the whole iteration.
  const uint8_t* start;
  // Reset is given no control block, so the values from Initialize are kept here, the flags
  // already masked.
  uint32_t savedLength, savedLimit, savedCapacity, flags;
  const char* name;

  Iterator(const uint8_t* input, uint32_t length, uint32_t limit, uint32_t capacity,
           uint32_t f, const char* n)
      : walk(TssSource{input, length, n, bool(f & TssFlagNulEndsInput)}, Target{},
             Stage(SlotSink<Unit>{}, capacity, f, Target{}.Blank(), Target{}.Terminator()),
             limit, f),
        start(input), savedLength(length), savedLimit(limit), savedCapacity(capacity),
        flags(f), name(n) {}

  SlotSink<Unit>& slot() { return walk.stage.sink(); }
  // Raw reads move the source the walk decodes from, so a byte taken through here is one the
  // decoder does not see.
  TssSource& input() { return walk.source; }
  // Loops because a step may leave the slot empty. With a unit already waiting it does nothing, so
  // HasNext and GetCurrent can be repeated without losing text.
  bool Fill() {
    while (!slot().hasCurrent && !walk.finished) walk.Step();
    // The slot decides, not walk.finished: the walk may be finished while units still wait to be
    // handed out.
    return slot().hasCurrent;
  }
};

using Utf16Iterator = Iterator<Utf16Target>;
using Utf32Iterator = Iterator<Utf32Target>;
// Initialize builds the iterator inside opaque, so a field added to Iterator, or to a type it
// holds, counts against the size of that buffer.
static_assert(sizeof(Utf16Iterator) <= sizeof(TssIteratorState::opaque) &&
              sizeof(Utf32Iterator) <= sizeof(TssIteratorState::opaque));
// Nothing here runs a destructor, so a member that needs one would not be cleaned up; Reset and
// Finalize call walk.Release() explicitly instead.
static_assert(std::is_trivially_destructible_v<Utf16Iterator> &&
              std::is_trivially_destructible_v<Utf32Iterator>);

template <class It>
It* Of(TssIteratorState* state) {
  // The object was built in the byte array by placement new, so launder is needed to reach it
  // through the array's address. A non-null state must have been through Initialize, as nothing
  // here can tell.
  return state ? std::launder(reinterpret_cast<It*>(state->opaque)) : nullptr;
}

template <class It>
void Initialize(TssIteratorState* state, const uint8_t* input, TssConversionControl* c,
                const char* name) {
  // The caller is not told of a null argument; the state is left as it was.
  if (!state || !c) return;
  // Flags outside this set are dropped without an error, so a further flag affects iteration only
  // once it is listed here.
  constexpr uint32_t kIteratorFlags = TssFlagNulEndsInput | TssFlagNoTerminator |
                                      TssFlagHoldBackBlanks | TssFlagPadWithBlanks |
                                      TssFlagNoCombiningReorder;
  new (state->opaque) It(input, c->inputLength, c->maxCharacters, c->outputCapacity,
                         c->flags & kIteratorFlags, name);
}

template <class It>
int32_t Reset(TssIteratorState* state) {
  if (It* it = Of<It>(state)) {
    // Release must come before the assignment, which replaces the walk it acts on.
    it->walk.Release();
    // Building from the saved arguments also rewinds the raw input operations and discards a unit
    // waiting in the slot.
    It fresh(it->start, it->savedLength, it->savedLimit, it->savedCapacity, it->flags, it->name);
    *it = fresh;
  }
  // A null state also gives 0.
  return 0;
}

template <class It>
int32_t Finalize(TssIteratorState* state, TssConversionControl* c) {
  It* it = Of<It>(state);
  // A null control returns before Release, leaving the iterator as it was.
  if (!it || !c) return TssResultInvalidInput;
  it->walk.Release();
  return it->walk.Report(c);
}

}  // namespace
}  // namespace codeweave

using namespace codeweave;

// The eleven operations of one family; It is the iterator type, unit its output unit.
#define CODEWEAVE_ITERATOR(prefix, It, unit, name)                                          \
  void prefix##Initialize(TssIteratorState* s, const uint8_t* input, TssConversionControl* c) { \
    Initialize<It>(s, input, c, name);                                                      \
  }                                                                                         \
  bool prefix##HasNext(TssIteratorState* s) {                                               \
    It* it = Of<It>(s);                                                                     \
    return it && it->Fill();                                                                \
  }                                                                                         \
  unit prefix##GetCurrent(TssIteratorState* s) {                                            \
    It* it = Of<It>(s);                                                                     \
    if (!it) return unit(~unit(0));                                                         \
    it->Fill();                                                                             \
    return it->slot().Current();                                                            \
  }                                                                                         \
  unit prefix##GetNext(TssIteratorState* s) {                                               \
    It* it = Of<It>(s);                                                                     \
    if (!it) return unit(~unit(0));                                                         \
    it->Fill();                                                                             \
    return it->slot().Take();                                                               \
  }                                                                                         \
  bool prefix##SkipCurrent(TssIteratorState* s) {                                           \
    It* it = Of<It>(s);                                                                     \
    if (!it) return false;                                                                  \
    it->slot().Take();                                                                      \
    return it->Fill();                                                                      \
  }                                                                                         \
  bool prefix##HasNextInputUnit(TssIteratorState* s) {                                      \
    It* it = Of<It>(s);                                                                     \
    return it && it->input().left > 0;                                                      \
  }                                                                                         \
  uint8_t prefix##GetCurrentInputUnit(TssIteratorState* s) {                                \
    It* it = Of<It>(s);                                                                     \
    return it && it->input().left > 0 ? *it->input().p : 0;                                 \
  }                                                                                         \
  uint8_t prefix##GetNextInputUnit(TssIteratorState* s) {                                   \
    It* it = Of<It>(s);                                                                     \
    if (!it || it->input().left == 0) return 0;                                             \
    --it->input().left;                                                                     \
    return *it->input().p++;                                                                \
  }                                                                                         \
  bool prefix##SkipCurrentInputUnit(TssIteratorState* s) {                                  \
    It* it = Of<It>(s);                                                                     \
    if (!it || it->input().left == 0) return false;                                         \
    ++it->input().p;                                                                        \
    return --it->input().left > 0;                                                          \
  }                                                                                         \
  int32_t prefix##Reset(TssIteratorState* s) { return Reset<It>(s); }                       \
  int32_t prefix##Finalize(TssIteratorState* s, TssConversionControl* c) {                  \
    return Finalize<It>(s, c);                                                              \
  }

extern "C" {
// The two families differ in unit width, and so in the end mark. The raw input operations return 0
// when no bytes are left, which a NUL byte in the text gives too, so HasNextInputUnit is what
// tells them apart.
CODEWEAVE_ITERATOR(TssIteratorTssToUtf16_, Utf16Iterator, uint16_t, "CodeweaveTssToUtf16")
CODEWEAVE_ITERATOR(TssIteratorTssToUtf32_, Utf32Iterator, uint32_t, "CodeweaveTssToUtf32")
}  // extern "C"
