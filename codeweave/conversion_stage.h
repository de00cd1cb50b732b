// The shared machinery of every conversion and iterator: the character a source hands to a
// target, the output stage that keeps the counting, capacity, blank and terminator rules,
// the queue that puts runs of combining characters in canonical order, and the walk that
// drives a source into a target. Sources are conversion_sources.*, targets conversion_targets.h.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>

#include "codeweave/codeweave.h"
#include "codeweave/tss_converters.h"

namespace codeweave {

constexpr uint32_t kUnbounded = 0xFFFFFFFF;  // a capacity, length or limit without bound

// One decoded input character. Sources that know it by a code index of a native converter
// (native text, TSS single bytes 0x9C-0xFF and set forms) give the decoder and the index as
// well as the code point, since native and legacy TSS targets look it up by its index.
struct Character {
  uint32_t codePoint = kNoCodePoint;  // kNoCodePoint: the character has no Unicode form
  const CDbcs_Converter* decoder = nullptr;
  uint16_t codeIndex = kNoIndex;
  bool plain = false;  // an input unit below 0x80, written as itself by native and TSS targets
  bool combining = false;
  uint8_t combiningClass = 0;
};

enum class Decoded { CHARACTER, END, INVALID };

// A common character beyond ASCII at a source's input, seen without taking it (GlanceUnit):
// its code point and its input units, 0 when the source would not take it in line.
struct Glance {
  uint32_t codePoint;
  uint32_t units;
};

// The form a target writes in line for a character (FormOf): its units in memory order in a
// word, and their number, 0 when it writes none in line.
struct InlineForm {
  uint32_t word;
  uint32_t length;
};

// Calls the conversion-error hook, when one is installed, with the name, format and the
// arguments that the format consumes.
void ReportConversionError(const char* conversionName, const char* format, ...);

// The output units a target writes for a blank and for the terminator.
template <typename Unit>
struct UnitForm {
  Unit units[2];
  int count;
};

// Copies n bytes (mostly a word's worth) by fixed-size moves, the last two overlapping where n is not
// a multiple of their size, without a call and without touching any byte past n.
[[gnu::always_inline]] inline void CopyFew(uint8_t* out, const uint8_t* in, uint32_t n) {
  auto move = [&](uint32_t at, auto word) {
    std::memcpy(&word, in + at, sizeof word);
    std::memcpy(out + at, &word, sizeof word);
  };
  if (n >= 8) {
    for (uint32_t k = 0; k < n - 8; k += 8) move(k, uint64_t());
    move(n - 8, uint64_t());
  } else if (n >= 4) {
    move(0, uint32_t()), move(n - 4, uint32_t());
  } else if (n >= 2) {
    move(0, uint16_t()), move(n - 2, uint16_t());
  } else if (n == 1) {
    out[0] = in[0];
  }
}

// Stores into the caller's buffer.
template <typename Unit>
struct MemorySink {
  Unit* out;
  [[gnu::always_inline]] void Store(const Unit* u, int n) {
    if constexpr (sizeof(Unit) == 1) {
      // (The forms of two, three and four bytes in one move where n is known in line.)
      CopyFew(out, u, uint32_t(n));
      out += n;
    } else {
      for (int k = 0; k < n; ++k) *out++ = u[k];
    }
  }
  // Input units that are their own output units (a run of plain characters).
  template <typename In>
  [[gnu::always_inline]] void StoreRun(const In* in, uint32_t n) {
    if constexpr (sizeof(In) == 1 && sizeof(Unit) == 1) {
      CopyFew(out, in, n);
    } else {
      for (uint32_t k = 0; k < n; ++k) out[k] = Unit(in[k]);
    }
    out += n;
  }
  // Padding of an unbounded buffer would run past any real buffer: it writes nothing.
  void Pad(const UnitForm<Unit>& blank, uint32_t left) {
    if (left == kUnbounded) return;
    for (; left >= uint32_t(blank.count); left -= blank.count) Store(blank.units, blank.count);
  }
};

// Counting, capacity, held-back blanks, padding and terminator: the one place where output
// units are accounted for. A character is written whole or not at all, and nothing is
// written after the first character that did not fit.
template <typename Unit, typename Sink>
class OutputStage {
 public:
  OutputStage(Sink sink, uint32_t capacity, uint32_t flags, UnitForm<Unit> blank,
              UnitForm<Unit> terminator)
      : sink_(sink), left_(capacity), unbounded_(capacity == kUnbounded), blank_(blank),
        terminator_(terminator),
        holdBack_(flags & TssFlagHoldBackBlanks), pad_(flags & TssFlagPadWithBlanks),
        noTerminator_(flags & TssFlagNoTerminator) {}

  [[gnu::always_inline]] void Write(const Unit* u, int n, bool isBlank) {
    if (isBlank && holdBack_) {
      ++held_;
      return;
    }
    for (; held_ > 0; --held_) Put(blank_.units, blank_.count);
    Put(u, n);
  }

  // A run of n characters of one unit each, none of them a blank held back: the same
  // accounting as n calls of Write, in one step.
  template <typename In>
  [[gnu::always_inline]] void WriteRun(const In* in, uint32_t n) {
    for (; held_ > 0; --held_) Put(blank_.units, blank_.count);
    written_ += n;
    if (n <= left_) {
      sink_.StoreRun(in, n);
      left_ -= n;
    } else {
      sink_.StoreRun(in, left_);
      left_ = 0;
    }
  }

  // The end step: padding, or the terminator when it fits; neither is counted.
  void Finish() {
    if (pad_) {
      // An unbounded buffer has no end to pad to, also after output was written.
      if (!unbounded_) sink_.Pad(blank_, left_);
      left_ = 0;
    } else if (!noTerminator_ && uint32_t(terminator_.count) <= left_) {
      sink_.Store(terminator_.units, terminator_.count);
      left_ -= terminator_.count;
    }
  }

  // The units that a run written whole (WriteRun) may take: 0 when blanks are held back,
  // since each blank goes through Write.
  uint32_t RunRoom() const { return holdBack_ ? 0 : left_; }

  void Substituted() { substituted_ = true; }
  bool substituted() const { return substituted_; }
  uint32_t written() const { return written_; }
  uint32_t held() const { return held_; }
  Sink& sink() { return sink_; }

 private:
  [[gnu::always_inline]] void Put(const Unit* u, int n) {
    written_ += n;
    if (uint32_t(n) <= left_) {
      sink_.Store(u, n);
      left_ -= n;
    } else {
      left_ = 0;
    }
  }

  Sink sink_;
  uint32_t left_;
  bool unbounded_;
  uint32_t written_ = 0;
  uint32_t held_ = 0;
  UnitForm<Unit> blank_, terminator_;
  bool holdBack_, pad_, noTerminator_;
  bool substituted_ = false;
};

// The run of combining characters waiting to be written, and the character that closed it.
struct TssCombiningQueue {
  struct Entry {
    Entry* next;
    uint32_t codePoint;
    uint8_t combiningClass;
  };
  Entry* head = nullptr;
  Entry** tail = &head;
  bool ready = false;  // closed by a non-combining character, or the input ended
  bool hasClosing = false;
  Character closing;

  TssCombiningQueue() = default;
  TssCombiningQueue(const TssCombiningQueue&) = delete;
  ~TssCombiningQueue();
  bool Add(uint32_t codePoint, uint8_t combiningClass);  // false when out of memory
  // Removes the entry of lowest class (the earliest of equal ones); false when none is left.
  bool TakeLowest(uint32_t* codePoint);
};

// Test seam: when set, the next allocation of the combining queue fails.
extern bool gFailNextQueueAllocation;
TssCombiningQueue* NewCombiningQueue();
bool AddToQueue(TssCombiningQueue* q, uint32_t codePoint, uint8_t combiningClass);

// The result of a conversion by the return-code rules: -1, else -2, else -3, else written.
inline int32_t ConversionResult(bool invalid, uint32_t written, uint32_t capacity,
                                bool substituted) {
  if (invalid) return TssResultInvalidInput;
  if (written > capacity) return TssResultOutputTooSmall;
  if (substituted) return TssResultSubstituted;
  return int32_t(written);
}

// Classes of the units below 0x80 that a run of plain characters (see Walk) may stop at: the
// NUL (which may end the input or have a form of its own), the blank (when blanks are held
// back) and U+007F (the meta-max character of Unicode input, written by a hook).
enum : uint8_t { kRunNul = 1, kRunBlank = 2, kRunDelete = 4 };
extern const uint8_t kPlainRunClass[0x80];

constexpr uint8_t PlainRunStops(bool holdBackBlanks, bool deleteStops) {
  return kRunNul | (holdBackBlanks ? kRunBlank : 0) | (deleteStops ? kRunDelete : 0);
}

// The number of units from the start of in[0..max) that are plain characters and of no
// class in `stops`. readAhead: all of in[0..max) may be read, not only the units up to the
// first that stops the run.
template <typename In>
uint32_t PlainRunLength(const In* in, uint32_t max, uint8_t stops, bool) {
  uint32_t n = 0;
  while (n < max && in[n] < 0x80 && !(kPlainRunClass[in[n]] & stops)) ++n;
  return n;
}

// The high bit of each byte of the eight bytes w (in memory order) that stops a run of plain
// characters under `stops`: beyond ASCII or of a class in stops. Exact up to the first such
// byte in memory order (a borrow reaches only later bytes), which is all that is used.
// (Below the first such byte every byte is 01-7E, so that neither w - 0x01.. nor w + 0x01..
// carries into it: its own high bit, or that of 00 - 1 or of 7F + 1, marks it.)
[[gnu::always_inline]] inline uint64_t PlainRunStopBits(uint64_t w, uint8_t stops) {
  constexpr uint64_t kOnes = 0x0101010101010101, kHigh = 0x8080808080808080;
  uint64_t stop = w | (w - kOnes);
  if (stops & kRunDelete) stop |= w + kOnes;
  if (stops & kRunBlank) stop |= (w ^ (0x20 * kOnes)) - kOnes;
  return stop & kHigh;
}

// Bytes: eight at a time while eight are left and may be read, then one at a time.
template <>
inline uint32_t PlainRunLength(const uint8_t* in, uint32_t max, uint8_t stops, bool readAhead) {
  if (max == 0 || in[0] >= 0x80) return 0;  // (text of few plain characters)
  uint32_t n = 0;
  for (; readAhead && max - n >= 8; n += 8) {
    uint64_t w;
    std::memcpy(&w, in + n, 8);
    if (uint64_t stop = PlainRunStopBits(w, stops)) {
      if constexpr (std::endian::native == std::endian::little)
        return n + uint32_t(std::countr_zero(stop)) / 8;  // the first byte that stops
      break;
    }
  }
  while (n < max && in[n] < 0x80 && !(kPlainRunClass[in[n]] & stops)) ++n;
  return n;
}

// Drives one source into one target, one step at a time: a step hands out one character of
// a ready combining queue, or decodes one input character, or takes the end step. Run (the
// conversions) also takes each run of plain characters between steps in one go.
template <class Source, class Target, class Stage>
struct Walk {
  Source source;
  Target target;
  Stage stage;
  uint32_t allowed;  // characters still allowed
  bool reorder;
  TssCombiningQueue* queue = nullptr;
  bool ended = false;  // no further input is decoded
  bool finished = false;
  bool invalid = false;
  uint8_t runStops;  // the kPlainRun classes that end a run of plain characters
  // The input length is a real bound (not kUnbounded, where NUL or the character limit
  // ends the input), so a run may read ahead up to it.
  bool readAhead;
  // The source and the target take blocks (TakeBlocks) in this conversion. Blocks that end
  // soon (text of many combining characters ends them) leave the next blocksPause characters
  // to the loop, a pause that doubles while they do: blocks are tried again when no more than
  // blocksAgain characters are allowed.
  bool blocks;
  uint32_t blocksAgain = kUnbounded;
  uint32_t blocksPause = 0;

  Walk(Source s, Target t, Stage st, uint32_t maxCharacters, uint32_t flags)
      : source(s), target(t), stage(st), allowed(maxCharacters),
        reorder(!(flags & TssFlagNoCombiningReorder) && t.TakesCombiningQueue()),
        runStops(PlainRunStops(flags & TssFlagHoldBackBlanks, t.StopsRunsAtDelete())),
        readAhead(s.Left() != kUnbounded), blocks(readAhead && TakesBlocks(s, t)) {}

  void Step() {
    if (finished) return;
    if (queue && (queue->ready || ended)) return HandOut();
    if (ended || allowed == 0) {
      ended = true;
      if (queue) return HandOut();
      stage.Finish();
      finished = true;
      return;
    }
    Character ch;
    switch (source.Next(&ch)) {
      case Decoded::END: ended = true; break;
      case Decoded::INVALID: ended = invalid = true; break;
      case Decoded::CHARACTER: --allowed; Deliver(ch); break;
    }
  }

  void Run() {
    while (!finished) {
      if constexpr (kPlainRuns) {
        if (!queue && !ended) TakeRuns();
      }
      Step();
    }
  }

  void Release() {
    delete queue;
    queue = nullptr;
  }

  // The out fields of the control block and the result.
  int32_t Report(TssConversionControl* c) const {
    c->inputConsumed = c->inputLength - source.Left();
    c->charactersConverted = c->maxCharacters - allowed - stage.held();
    c->outputWritten = stage.written();
    return ConversionResult(invalid, c->outputWritten, c->outputCapacity, stage.substituted());
  }

 private:
  // Sources that show their units, into targets that write a plain character as one unit
  // of its own value, take whole runs of plain characters at a time.
  static constexpr bool kPlainRuns =
      Target::kWritesPlainAsUnit && requires(Source& s) { s.RunUnits(); };

  // Targets that write their common characters beyond ASCII in line (EncodeInline, false
  // for the others, which go to Encode).
  static constexpr bool kInlineForms = requires(const Target& t, const Character& ch, Stage& st) {
    t.EncodeInline(ch, st);
  };

  // Sources that can take their common characters beyond ASCII without the general decoder.
  static constexpr bool kCommonForms = requires(Source& s, Character* ch) { s.TakeCommon(ch); };

  // Byte sources of one unit per character that can glance at their common characters, into
  // byte targets that give their forms as words, take blocks of runs and characters
  // (TakeBlocks).
  static constexpr bool kBlocks =
      kPlainRuns && kCommonForms && std::is_same_v<typename Target::Unit, uint8_t> &&
      std::endian::native == std::endian::little && requires(const Source& s, const Target& t) {
        { s.RunUnits() } -> std::same_as<const uint8_t*>;
        { s.GlanceUnit(uint32_t()) } -> std::same_as<Glance>;
        { s.GlancesInLine() } -> std::same_as<bool>;
        { t.FormOf(uint32_t()) } -> std::same_as<InlineForm>;
        { t.FormsInLine() } -> std::same_as<bool>;
      };

  static bool TakesBlocks(const Source& s, const Target& t) {
    if constexpr (kBlocks) return s.GlancesInLine() && t.FormsInLine();
    return false;
  }

  // Runs of plain characters and, between them, the source's common characters, each of these
  // decoded and delivered as Step would, until the input needs Step. The loop works on copies
  // of the source, the stage and the count held in locals, which the units it stores cannot
  // alias, and puts them back when it ends.
  void TakeRuns() {
    Source s = source;
    Stage st = stage;
    uint32_t left = allowed;
    bool deliver = false;
    Character ch;
    for (;;) {
      if constexpr (kBlocks) {
        if (blocks && left <= blocksAgain) {
          constexpr uint32_t kSoon = 16, kLongest = 1024;
          const uint32_t before = left;
          TakeBlocks(s, st, left);
          if (before - left >= kSoon)
            blocksPause = 0;
          else
            blocksPause = blocksPause == 0 ? kSoon : std::min(2 * blocksPause, kLongest);
          blocksAgain = left < blocksPause ? 0 : left - blocksPause;
        }
      }
      TakePlainRun(s, st, left);
      if constexpr (kCommonForms) {
        if (left == 0) break;
        ch = Character();
        if (!s.TakeCommon(&ch)) break;
        --left;
        // A combining character waits in the queue for the ones after it; a character of no
        // form the target writes in line is delivered by the walk.
        if (reorder && ch.combining) {
          deliver = true;
          break;
        }
        if constexpr (kInlineForms) {
          if (!target.EncodeInline(ch, st)) {
            deliver = true;
            break;
          }
        } else {
          target.Encode(ch, st);
        }
      } else {
        break;
      }
    }
    source = s;
    stage = st;
    allowed = left;
    if (deliver) Deliver(ch);
  }

  // Plain characters and common ones of sources whose characters are one unit each, decoded,
  // counted and written exactly as TakePlainRun and the loop of TakeRuns would, with no branch
  // on the text while it is made of them. Each step reads the next eight input units as a
  // word. When all eight lie beyond ASCII and are characters of the kind below, the source
  // glances at each and the target gives each a form of four units, written as a word; none
  // of them waits for another. Else the step takes the plain characters among the eight (all
  // eight copied, the units after the run overwritten by what follows) and then, unless all
  // eight were plain, the character of the unit behind the run (shifted out of the word),
  // written so; the next step's address waits for no glance. A unit that is no such character
  // (one that stops a run, a combining character, one without a code point) ends the steps
  // behind the run and is left to the loop, as is the input below eight units. The steps
  // write into a block on the stack that goes to the stage whole, so that the caller's buffer
  // gets no unit that the conversion does not write. (The source and the target are held in
  // locals, which the block cannot alias.)
  void TakeBlocks(Source& source, Stage& st, uint32_t& count) {
    constexpr uint32_t kStep = 8, kMost = 4 * kStep, kBlock = 512;  // kMost: what a step writes
    constexpr uint64_t kHigh = 0x8080808080808080;
    uint32_t room = st.RunRoom();
    // (Blanks held back leave no room; a limit below the input's length is left to the loop.)
    if (room < kMost || count < source.Left()) return;
    Source s = source;
    const Target t = target;
    const uint8_t stops = runStops;
    uint32_t taken = 0;
    // Whether the unit u (the low byte) is a character with a form of four units, put at `to`.
    auto form = [&s, &t](uint64_t u, uint8_t* to) {
      const Glance g = s.GlanceUnit(uint32_t(u) & 0xFF);
      const InlineForm f = t.FormOf(g.codePoint);
      std::memcpy(to, &f.word, 4);
      return uint32_t(g.units != 0) & uint32_t(f.length == 4);
    };
    for (;;) {
      uint8_t block[kBlock];
      uint32_t at = 0;
      const uint32_t end = (room < kBlock ? room : kBlock) - kMost;
      bool stopped = false;
      while (at <= end && s.Left() >= kStep) {
        uint64_t w;
        std::memcpy(&w, s.RunUnits(), 8);
        if ((w & kHigh) == kHigh) {
          uint32_t good = 1;
#pragma GCC unroll 8
          for (uint32_t k = 0; k < kStep; ++k) good &= form(w >> (8 * k), block + at + 4 * k);
          if (good) {
            at += 4 * kStep;
            s.SkipRun(kStep);
            taken += kStep;
            continue;
          }
        }
        const uint32_t n = uint32_t(std::countr_zero(PlainRunStopBits(w, stops))) / 8;
        std::memcpy(block + at, &w, 8);
        if (n == kStep) {
          at += kStep;
          s.SkipRun(kStep);
          taken += kStep;
          continue;
        }
        const bool good = form(w >> (8 * n), block + at + n);
        at += n;
        s.SkipRun(n);
        taken += n;
        if (!good) {
          stopped = true;
          break;
        }
        at += 4;
        s.SkipRun(1);
        ++taken;
      }
      st.WriteRun(block, at);
      room -= at;
      if (stopped || s.Left() < kStep || room < kMost) break;
    }
    source = s;
    count -= taken;
  }

  // The run of plain characters at the input: decoded, counted and written exactly as one
  // step each would, without the steps. Its first non-plain unit is left to Step.
  [[gnu::always_inline]] void TakePlainRun(Source& s, Stage& st, uint32_t& left) {
    const auto* in = s.RunUnits();
    uint32_t max = s.Left() < left ? s.Left() : left;
    uint32_t n = PlainRunLength(in, max, runStops, readAhead);
    if (n == 0) return;
    st.WriteRun(in, n);
    s.SkipRun(n);
    left -= n;
  }

  void Deliver(const Character& ch) {
    if (reorder && ch.combining) {
      if (!queue) queue = NewCombiningQueue();
      if (queue && AddToQueue(queue, ch.codePoint, ch.combiningClass)) return;
      // Out of memory: write what waits, in order, then this character; nothing is lost.
      while (queue) HandOut();
      return target.Encode(ch, stage);
    }
    if (queue) {
      queue->closing = ch;
      queue->hasClosing = queue->ready = true;
      return;
    }
    target.Encode(ch, stage);
  }

  void HandOut() {
    Character ch;
    if (queue->TakeLowest(&ch.codePoint)) return target.Encode(ch, stage);
    bool closing = queue->hasClosing;
    ch = queue->closing;
    Release();
    if (closing) target.Encode(ch, stage);
  }
};

}  // namespace codeweave
