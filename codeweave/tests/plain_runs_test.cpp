// Tests the conversions' runs of plain characters (taken many at a time), and the blocks of
// native text into TSS, against the same walk driven one character at a time: on mixed text
// with blanks, NULs, U+007F, characters beyond ASCII, invalid and cut-off sequences, every
// output unit, count, result and report agree for each flag set, capacity, character limit
// and input length.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "codeweave/conversion_sources.h"
#include "codeweave/conversion_targets.h"
#include "codeweave/tests/conversion_test_util.h"

namespace {

using namespace cwtest;
using namespace codeweave;

int Legacy() { return 0; }

constexpr uint32_t kAll = 0xFFFFFFFF;

struct Result {
  int32_t result;
  TssConversionControl control;
  std::vector<uint8_t> buffer;  // the whole output buffer, filled with 0xEE before
  std::vector<Report> reports;
};

// The walk of one conversion, one Step at a time (no runs).
template <class Source, class Target>
int32_t OneAtATime(const Source& s, const Target& t, void* output, TssConversionControl* c) {
  using Unit = typename Target::Unit;
  using Stage = OutputStage<Unit, MemorySink<Unit>>;
  Walk<Source, Target, Stage> walk(
      s, t,
      Stage(MemorySink<Unit>{static_cast<Unit*>(output)}, c->outputCapacity, c->flags,
            t.Blank(), t.Terminator()),
      c->maxCharacters, c->flags);
  while (!walk.finished) walk.Step();
  return walk.Report(c);
}

// One direction: the export, and the same source and target for the one-at-a-time walk.
struct Direction {
  const char* name;
  Conversion f;
  int inWidth;  // bytes per input unit
  int32_t (*reference)(const void* in, void* out, TssConversionControl* c, const char* name);
};

bool NulEnds(const TssConversionControl* c) { return c->flags & TssFlagNulEndsInput; }
bool Utft() { return !TssGetUtftModeHandler(); }
const uint8_t* B(const void* in) { return static_cast<const uint8_t*>(in); }

NativeSource FromNative(const void* in, const TssConversionControl* c, const char* n) {
  return {B(in), c->inputLength, &CurrentConverter(), n, NulEnds(c)};
}
TssSource FromTss(const void* in, const TssConversionControl* c, const char* n) {
  return {B(in), c->inputLength, n, NulEnds(c)};
}
Utf8Source FromUtf8(const void* in, const TssConversionControl* c, const char* n) {
  return {B(in), c->inputLength, n, NulEnds(c), bool(c->flags & TssFlagModifiedUtf8)};
}
Utf16Source<HostUnits> FromUtf16(const void* in, const TssConversionControl* c, const char* n) {
  return {{static_cast<const uint16_t*>(in), c->inputLength}, n, NulEnds(c)};
}
Utf8Target ToUtf8(const TssConversionControl* c) { return {bool(c->flags & TssFlagModifiedUtf8)}; }
TssTarget ToTss(const TssConversionControl* c, SourceKind k) {
  return {&CurrentConverter(), k, Utft(), k == SourceKind::UNICODE && (c->flags & TssFlagNoBoxDrawing)};
}
NativeTarget ToNative(SourceKind k) { return {&CurrentConverter(), k}; }

#define DIRECTION(name, width, source, target)                                          \
  Direction {                                                                           \
    #name, Codeweave##name, width, [](const void* in, void* out, TssConversionControl* c, \
                                      const char* n) {                                  \
      return OneAtATime(source(in, c, n), target, out, c);                              \
    }                                                                                   \
  }

const Direction kDirections[] = {
    DIRECTION(NativeToUtf8, 1, FromNative, ToUtf8(c)),
    DIRECTION(NativeToUtf16, 1, FromNative, Utf16Target{}),
    DIRECTION(NativeToTss, 1, FromNative, ToTss(c, SourceKind::NATIVE)),
    DIRECTION(TssToUtf8, 1, FromTss, ToUtf8(c)),
    DIRECTION(TssToUtf16, 1, FromTss, Utf16Target{}),
    DIRECTION(TssToNative, 1, FromTss, ToNative(SourceKind::TSS)),
    DIRECTION(Utf8ToTss, 1, FromUtf8, ToTss(c, SourceKind::UNICODE)),
    DIRECTION(Utf8ToNative, 1, FromUtf8, ToNative(SourceKind::UNICODE)),
    DIRECTION(Utf8ToUtf16, 1, FromUtf8, Utf16Target{}),
    DIRECTION(Utf16ToUtf8, 2, FromUtf16, ToUtf8(c)),
    DIRECTION(Utf16ToTss, 2, FromUtf16, ToTss(c, SourceKind::UNICODE)),
    DIRECTION(Utf16ToNative, 2, FromUtf16, ToNative(SourceKind::UNICODE)),
};

Result Run(const Direction& d, bool runs, const std::vector<uint8_t>& in,
           TssConversionControl control) {
  Result r{0, control, std::vector<uint8_t>(16 * in.size() + 32, 0xEE), {}};
  Reports().clear();
  r.result = runs ? d.f(in.data(), r.buffer.data(), &r.control)
                  : d.reference(in.data(), r.buffer.data(), &r.control,
                                (std::string("Codeweave") + d.name).c_str());
  r.reports = Reports();
  return r;
}

// Input text of the direction's source: runs of letters of every length around the eight
// bytes taken at a time, broken by blanks, NULs, U+007F and other characters, some of them
// invalid, the last one sometimes cut off.
std::vector<uint8_t> Text(const Direction& d, std::mt19937& rng) {
  std::vector<uint8_t> s;
  auto unit = [&](uint32_t u) {
    s.push_back(uint8_t(u));
    if (d.inWidth == 2) s.push_back(uint8_t(u >> 8));
  };
  const bool utf8 = std::strncmp(d.name, "Utf8", 4) == 0, utf16 = d.inWidth == 2;
  const bool tss = std::strncmp(d.name, "Tss", 3) == 0;
  int pieces = 1 + int(rng() % 6);
  for (int k = 0; k < pieces; ++k) {
    int run = int(rng() % 20);
    for (int i = 0; i < run; ++i) unit('a' + rng() % 26);
    switch (rng() % 8) {
      case 0: unit(' '); break;
      case 1: unit(0); break;
      case 2: unit(0x7F); break;
      case 3: unit(0x80 + rng() % 0x80); break;  // native or TSS high byte, invalid UTF-8
      default:
        if (utf16) {
          unit(0xC0 + rng() % 0xFF40);  // surrogates included
        } else if (utf8) {
          const uint8_t forms[][4] = {{0xC3, 0xA9}, {0xE2, 0x82, 0xAC}, {0xF0, 0x9F, 0x98, 0x80},
                                      {0xC0, 0x80}, {0xE2, 0x94, 0x80}, {0xEF, 0xBF, 0xBD}};
          const uint8_t* f = forms[rng() % 6];
          for (int i = 0; i < 4 && f[i]; ++i) s.push_back(f[i]);
        } else if (tss) {
          const uint8_t forms[][4] = {{0x9B, 0xBC, 0x81, 0xE9}, {0x9B, 0xBC, 0x80, 0x80},
                                      {0x9B, 0x21, 0x30, 0x21}, {0x9B, 0x9C, 0x9D, 0x45},
                                      {0x9B, 0xBC, 0x00, 0x41}, {0xE9}};
          const uint8_t* f = forms[rng() % 6];
          for (int i = 0; i < (f[0] == 0x9B ? 4 : 1); ++i) s.push_back(f[i]);
        } else {
          unit(0x80 + rng() % 0x80);
          unit(0x40 + rng() % 0xC0);  // a trail byte when the first byte leads
        }
    }
  }
  if (rng() % 4 == 0 && s.size() > 1) s.pop_back();  // cut off
  return s;
}

void ExpectSame(const Direction& d, const std::vector<uint8_t>& in, TssConversionControl c) {
  Result runs = Run(d, true, in, c), steps = Run(d, false, in, c);
  SCOPED_TRACE(testing::Message() << d.name << " " << TssGetCurrentConverterName() << " flags "
                                  << c.flags << " capacity " << c.outputCapacity << " limit "
                                  << c.maxCharacters << " length " << c.inputLength
                                  << " input size " << in.size());
  ASSERT_EQ(runs.result, steps.result);
  ASSERT_EQ(runs.buffer, steps.buffer);
  ASSERT_EQ(runs.control.inputConsumed, steps.control.inputConsumed);
  ASSERT_EQ(runs.control.charactersConverted, steps.control.charactersConverted);
  ASSERT_EQ(runs.control.outputWritten, steps.control.outputWritten);
  ASSERT_EQ(runs.reports.size(), steps.reports.size());
  for (size_t k = 0; k < runs.reports.size(); ++k) {
    ASSERT_EQ(runs.reports[k].name, steps.reports[k].name);
    ASSERT_EQ(runs.reports[k].message, steps.reports[k].message);
  }
}

TEST(PlainRuns, AgreeWithOneCharacterAtATime) {
  CaptureReports capture;
  const uint32_t kFlags[] = {0,
                             TssFlagNoTerminator,
                             TssFlagNulEndsInput,
                             TssFlagHoldBackBlanks,
                             TssFlagHoldBackBlanks | TssFlagPadWithBlanks,
                             TssFlagPadWithBlanks | TssFlagNulEndsInput,
                             TssFlagModifiedUtf8 | TssFlagNoCombiningReorder};
  std::mt19937 rng(2024);
  for (const char* row : {"ISO88591", "CP1255", "CP932"}) {
    TssSetCurrentConverterIndex(TssFindConverter(row));
    for (bool legacy : {false, true}) {
      TssSetUtftModeHandler(legacy ? Legacy : nullptr);
      for (const Direction& d : kDirections) {
        for (int t = 0; t < 40; ++t) {
          std::vector<uint8_t> in = Text(d, rng);
          const uint32_t units = uint32_t(in.size()) / d.inWidth;
          for (uint32_t flags : kFlags) {
            // (Padding asks for a bounded buffer.)
            ExpectSame(d, in, {units, kAll, kAll, flags & ~TssFlagPadWithBlanks, 0, 0, 0});
            // Ended by a NUL, without a length: nothing past the NUL is read.
            if (flags & TssFlagNulEndsInput) {
              std::vector<uint8_t> ended(in.begin(), in.begin() + units * d.inWidth);
              ended.insert(ended.end(), d.inWidth, 0);
              ended.shrink_to_fit();
              ExpectSame(d, ended, {kAll, kAll, 8 * units + 8, flags, 0, 0, 0});
            }
            // Capacities, limits and input lengths that end inside and at the end of runs.
            for (int k = 0; k < 4; ++k) {
              ExpectSame(d, in, {units, kAll, uint32_t(rng() % (2 * units + 4)), flags, 0, 0, 0});
              const uint32_t capacity = 8 * units + 8;
              ExpectSame(d, in, {units, uint32_t(rng() % (units + 2)), capacity, flags, 0, 0, 0});
              ExpectSame(d, in, {uint32_t(rng() % (units + 1)), kAll, capacity, flags, 0, 0, 0});
            }
          }
        }
      }
    }
  }
  TssSetUtftModeHandler(nullptr);
  TssSetCurrentConverterIndex(0);
}

// Native text for the blocks of NativeToTss: runs of letters and runs of bytes beyond ASCII of
// every length around the eight units a step reads, now and then a blank, NUL, U+007F or any
// byte beyond ASCII (combining, unassigned, a lead byte), long enough for many blocks and for a
// full target.
std::vector<uint8_t> BlockText(std::mt19937& rng) {
  std::vector<uint8_t> s;
  const size_t size = 50 + rng() % 3000;
  while (s.size() < size) {
    for (int i = int(rng() % 20); i > 0; --i) s.push_back(uint8_t('a' + rng() % 26));
    for (int i = int(rng() % 20); i > 0; --i) s.push_back(uint8_t(0xE0 + rng() % 27));
    if (rng() % 4 == 0) {
      const uint8_t odd[] = {' ', 0, 0x7F, uint8_t(0x80 + rng() % 0x80)};
      s.push_back(odd[rng() % 4]);
    }
  }
  return s;
}

TEST(PlainRuns, BlocksAgreeWithOneCharacterAtATime) {
  CaptureReports capture;
  const Direction& d = kDirections[2];
  ASSERT_STREQ(d.name, "NativeToTss");
  const uint32_t kFlags[] = {0, TssFlagNoTerminator, TssFlagNulEndsInput, TssFlagHoldBackBlanks,
                             TssFlagPadWithBlanks | TssFlagNoCombiningReorder};
  std::mt19937 rng(2025);
  // Single bytes without combining ones, with unassigned bytes, with combining ones; and lead
  // bytes, which take no blocks.
  for (const char* row : {"ISO88591", "CP1252", "ISO88596", "CP1255", "CP932"}) {
    TssSetCurrentConverterIndex(TssFindConverter(row));
    for (bool legacy : {false, true}) {
      TssSetUtftModeHandler(legacy ? Legacy : nullptr);
      for (int t = 0; t < 12; ++t) {
        const std::vector<uint8_t> in = BlockText(rng);
        const uint32_t units = uint32_t(in.size());
        for (uint32_t flags : kFlags) {
          const uint32_t capacity = 4 * units + 8;  // room for all
          if (!(flags & TssFlagPadWithBlanks)) ExpectSame(d, in, {units, kAll, kAll, flags, 0, 0, 0});
          ExpectSame(d, in, {units, kAll, capacity, flags, 0, 0, 0});
          for (int k = 0; k < 3; ++k) {
            ExpectSame(d, in, {units, kAll, uint32_t(rng() % capacity), flags, 0, 0, 0});
            ExpectSame(d, in, {units, uint32_t(rng() % (units + 2)), capacity, flags, 0, 0, 0});
            ExpectSame(d, in, {uint32_t(rng() % (units + 1)), kAll, capacity, flags, 0, 0, 0});
          }
        }
      }
    }
  }
  TssSetUtftModeHandler(nullptr);
  TssSetCurrentConverterIndex(0);
}

}  // namespace
