// Tests the pair tables of the double-byte converters against the pair operations they are
// built from, with each converter's table and a copy without one: the decoder gives every
// pair (and a lead byte at the end) the same character or report; the native conversions
// agree in every output unit, count, result and report on text of random pairs (invalid
// ones included) for every input length, output capacity and character limit; combining
// pairs are left to the operations; a table built by several threads at once is built once.
// The description of the high bytes, worked out on a converter's first use, agrees with the
// single-byte operations of every converter, and is built once however many threads ask.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <thread>

#include "codeweave/conversion_sources.h"
#include "codeweave/conversion_targets.h"
#include "codeweave/converter_objects.h"
#include "codeweave/tests/conversion_test_util.h"

namespace {

using namespace cwtest;
using namespace codeweave;

constexpr uint32_t kAll = 0xFFFFFFFF;

// Shift JIS in which some pairs are combining characters, for the table's combining rule.
class CombiningShiftJis : public CShiftJis_Converter {
 public:
  bool IsCombiningDoubleByte(const uint8_t* pair) const override { return pair[1] % 7 == 0; }
  uint8_t CombiningClassOfDoubleByte(const uint8_t* pair) const override {
    return uint8_t(pair[1] % 3 * 10 + 220);
  }
};

// A converter with its table (the path under test) and a copy without (the operations).
struct TwoPaths {
  const char* name;
  const CDbcs_Converter* table;
  std::unique_ptr<CDbcs_Converter> operations;
};

template <class C>
TwoPaths Paths(const char* name, const C& c) {
  auto copy = std::make_unique<C>(c);
  copy->pairCodes = nullptr;
  return {name, &c, std::move(copy)};
}

std::vector<TwoPaths>& Converters() {
  static std::vector<TwoPaths> converters = [] {
    const ConverterObjects& o = Objects();
    static CombiningShiftJis combining = [&] {
      CombiningShiftJis c;
      static_cast<CShiftJis_Converter&>(c) = o.shiftJis;
      static PairCodes codes;
      c.pairCodes = &codes;
      return c;
    }();
    std::vector<TwoPaths> v;
    v.push_back(Paths("GBK", o.simplifiedChinese));
    v.push_back(Paths("Johab", o.johab));
    v.push_back(Paths("Wansung", o.korean));
    v.push_back(Paths("Kanji EUC", o.kanjiEuc));
    v.push_back(Paths("Kanji", o.kanji));
    v.push_back(Paths("Half Width Japanese", o.halfWidthJapanese));
    v.push_back(Paths("Shift JIS", o.shiftJis));
    v.push_back(Paths("CP932", o.codePage932));
    v.push_back(Paths("Big5", o.traditionalChinese));
    v.push_back(Paths("combining Shift JIS", combining));
    return v;
  }();
  return converters;
}

// The native conversions, run as the exports run them but with a given converter.
struct Direction {
  const char* name;
  int32_t (*run)(const CDbcs_Converter* c, const void* in, void* out, TssConversionControl* k);
};

template <class Target>
int32_t Walked(const CDbcs_Converter* c, const Target& t, const void* in, void* out,
               TssConversionControl* k) {
  using Unit = typename Target::Unit;
  using Stage = OutputStage<Unit, MemorySink<Unit>>;
  NativeSource s{static_cast<const uint8_t*>(in), k->inputLength, c, "CodeweaveNativeTest",
                 bool(k->flags & TssFlagNulEndsInput)};
  Walk<NativeSource, Target, Stage> walk(
      s, t,
      Stage(MemorySink<Unit>{static_cast<Unit*>(out)}, k->outputCapacity, k->flags, t.Blank(),
            t.Terminator()),
      k->maxCharacters, k->flags);
  walk.Run();
  return walk.Report(k);
}

const Direction kDirections[] = {
    {"ToUtf8",
     [](const CDbcs_Converter* c, const void* in, void* out, TssConversionControl* k) {
       return Walked(c, Utf8Target{bool(k->flags & TssFlagModifiedUtf8)}, in, out, k);
     }},
    {"ToUtf16",
     [](const CDbcs_Converter* c, const void* in, void* out, TssConversionControl* k) {
       return Walked(c, Utf16Target{}, in, out, k);
     }},
    {"ToUtf16Bytes",
     [](const CDbcs_Converter* c, const void* in, void* out, TssConversionControl* k) {
       return Walked(c, Utf16BytesTarget{(k->flags & TssFlagByteOrderMask) == 1}, in, out, k);
     }},
    {"ToTss UTF-T",
     [](const CDbcs_Converter* c, const void* in, void* out, TssConversionControl* k) {
       return Walked(c, TssTarget{c, SourceKind::NATIVE, true, false}, in, out, k);
     }},
    {"ToTss legacy",
     [](const CDbcs_Converter* c, const void* in, void* out, TssConversionControl* k) {
       return Walked(c, TssTarget{c, SourceKind::NATIVE, false, false}, in, out, k);
     }},
};

struct Result {
  int32_t result;
  TssConversionControl control;
  std::vector<uint8_t> buffer;  // the whole output buffer, filled with 0xEE before
  std::vector<Report> reports;
};

Result Run(const Direction& d, const CDbcs_Converter* c, const Bytes& in,
           TssConversionControl control) {
  Result r{0, control, std::vector<uint8_t>(8 * in.size() + 16, 0xEE), {}};
  Reports().clear();
  r.result = d.run(c, in.data(), r.buffer.data(), &r.control);
  r.reports = Reports();
  return r;
}

void ExpectSame(const Direction& d, const TwoPaths& p, const Bytes& in, TssConversionControl c) {
  Result table = Run(d, p.table, in, c), operations = Run(d, p.operations.get(), in, c);
  SCOPED_TRACE(testing::Message() << p.name << " " << d.name << " flags " << c.flags
                                  << " capacity " << c.outputCapacity << " limit "
                                  << c.maxCharacters << " length " << c.inputLength
                                  << " input size " << in.size() << " first bytes " << std::hex
                                  << int(in[0]) << " " << (in.size() > 1 ? int(in[1]) : -1));
  ASSERT_EQ(table.result, operations.result);
  ASSERT_EQ(table.buffer, operations.buffer);
  ASSERT_EQ(table.control.inputConsumed, operations.control.inputConsumed);
  ASSERT_EQ(table.control.charactersConverted, operations.control.charactersConverted);
  ASSERT_EQ(table.control.outputWritten, operations.control.outputWritten);
  ASSERT_EQ(table.reports.size(), operations.reports.size());
  for (size_t k = 0; k < table.reports.size(); ++k) {
    ASSERT_EQ(table.reports[k].name, operations.reports[k].name);
    ASSERT_EQ(table.reports[k].message, operations.reports[k].message);
  }
}

TEST(PairTables, EveryConverterWithLeadBytesHasOne) {
  for (const TwoPaths& p : Converters()) {
    SCOPED_TRACE(p.name);
    ASSERT_NE(p.table->Pairs(), nullptr);
    ASSERT_EQ(p.operations->Pairs(), nullptr);
  }
  EXPECT_EQ(Objects().unassigned.Pairs(), nullptr);
  EXPECT_EQ(Objects().iso[0].Pairs(), nullptr);
  EXPECT_EQ(Objects().codePage[3].Pairs(), nullptr);
}

// Decodes in[0..length) with both paths, one character at a time, until the input ends.
void SameDecoding(const TwoPaths& p, const uint8_t* in, uint32_t length) {
  NativeSource sources[2] = {{in, length, p.table, "CodeweaveNativeTest", false},
                             {in, length, p.operations.get(), "CodeweaveNativeTest", false}};
  for (Decoded d[2] = {Decoded::CHARACTER, Decoded::CHARACTER}; d[0] == Decoded::CHARACTER;) {
    Character ch[2];
    std::vector<Report> reports[2];
    for (int k = 0; k < 2; ++k) {
      Reports().clear();
      d[k] = sources[k].Next(&ch[k]);
      reports[k] = Reports();
    }
    ASSERT_EQ(d[0], d[1]);
    ASSERT_EQ(sources[0].left, sources[1].left);
    ASSERT_EQ(ch[0].codePoint, ch[1].codePoint);
    ASSERT_EQ(ch[0].codeIndex, ch[1].codeIndex);
    ASSERT_EQ(ch[0].plain, ch[1].plain);
    ASSERT_EQ(ch[0].combining, ch[1].combining);
    ASSERT_EQ(ch[0].combiningClass, ch[1].combiningClass);
    ASSERT_EQ(ch[0].decoder == p.table, ch[1].decoder == p.operations.get());
    ASSERT_EQ(reports[0].size(), reports[1].size());
    for (size_t k = 0; k < reports[0].size(); ++k)
      ASSERT_EQ(reports[0][k].message, reports[1][k].message);
  }
}

// The decoder itself: each character of "lead trail x", and the lead byte alone.
TEST(PairTables, EveryPairDecodesAsTheOperationsDecodeIt) {
  CaptureReports capture;
  for (const TwoPaths& p : Converters()) {
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
      for (int trail = 0; trail <= 0xFF; ++trail) {
        const uint8_t in[3] = {uint8_t(lead), uint8_t(trail), 'x'};
        for (uint32_t length : {3u, 1u}) {
          SameDecoding(p, in, length);
          if (HasFatalFailure()) {
            FAIL() << p.name << " " << std::hex << lead << " " << trail << " length " << length;
          }
        }
      }
    }
  }
}

// Text of pairs of any lead and trail byte between runs of letters, blanks and NULs.
Bytes Text(std::mt19937& rng) {
  Bytes s;
  int pieces = 1 + int(rng() % 8);
  for (int k = 0; k < pieces; ++k) {
    switch (rng() % 6) {
      case 0: s.push_back(uint8_t('a' + rng() % 26)); break;
      case 1: s.push_back(rng() % 2 ? ' ' : 0); break;
      case 2: s.push_back(uint8_t(0x80 + rng() % 0x80)); break;  // a lead byte alone, or not
      default:
        s.push_back(uint8_t(0x80 + rng() % 0x80));
        s.push_back(uint8_t(rng() % 0x100));
    }
  }
  if (rng() % 3 == 0) s.push_back(uint8_t(0x80 + rng() % 0x80));  // a lead byte at the end
  return s;
}

TEST(PairTables, TextAgreesWithTheOperationsForEveryLengthCapacityAndLimit) {
  CaptureReports capture;
  const uint32_t kFlags[] = {0, TssFlagNoTerminator, TssFlagNulEndsInput,
                             TssFlagHoldBackBlanks | TssFlagPadWithBlanks,
                             TssFlagModifiedUtf8 | TssFlagNoCombiningReorder | 1};
  std::mt19937 rng(932);
  for (const TwoPaths& p : Converters()) {
    for (const Direction& d : kDirections) {
      for (int t = 0; t < 12; ++t) {
        const Bytes in = Text(rng);
        const uint32_t n = uint32_t(in.size());
        for (uint32_t flags : kFlags) {
          ExpectSame(d, p, in, {n, kAll, kAll, flags & ~TssFlagPadWithBlanks, 0, 0, 0});
          // Every capacity up to beyond the whole output: the last pair that fits, the
          // first that does not, a pair exactly filling the buffer.
          for (uint32_t capacity = 0; capacity <= 4 * n + 2; ++capacity)
            ExpectSame(d, p, in, {n, kAll, capacity, flags, 0, 0, 0});
          // Every input length (a lead byte cut off at each pair) and character limit.
          for (uint32_t k = 0; k <= n; ++k) {
            ExpectSame(d, p, in, {k, kAll, 4 * n + 4, flags, 0, 0, 0});
            ExpectSame(d, p, in, {n, k, 4 * n + 4, flags, 0, 0, 0});
          }
        }
      }
    }
  }
}

// The table that eight threads got from holder.Of(c), asked for at once: one table, the same
// for all (null when they got different ones).
template <class Holder>
auto AskedByThreads(const Holder& holder, const CDbcs_Converter& c) {
  using Table = decltype(holder.Of(c));
  Table seen[8] = {};
  std::vector<std::thread> threads;
  for (Table& s : seen) threads.emplace_back([&] { s = holder.Of(c); });
  for (std::thread& t : threads) t.join();
  for (Table s : seen)
    if (s != seen[0]) return Table{nullptr};
  return seen[0];
}

TEST(PairTables, BuiltOnceWhenThreadsAskTogether) {
  const CDbcs_Converter& c = Objects().codePage932;
  PairCodes codes;
  const PairCode* table = AskedByThreads(codes, c);
  std::vector<PairCode> expected(PairCodes::kSize);
  DescribePairs(c, expected.data());
  ASSERT_NE(table, nullptr);
  for (size_t k = 0; k < PairCodes::kSize; ++k) {
    ASSERT_EQ(table[k].codeIndex, expected[k].codeIndex) << k;
    ASSERT_EQ(table[k].unicode, expected[k].unicode) << k;
  }
  EXPECT_EQ(codes.Of(c), table);
}

// Every native converter of the library, by the registry and by the peers that the registry's
// converters reach (the TSS converters' native converters, the code-page variants).
std::vector<const CDbcs_Converter*> AllNatives() {
  const ConverterObjects& o = Objects();
  std::vector<const CDbcs_Converter*> v = {&o.unassigned, &o.nonIso, &o.nonIsoAlternative,
                                           &o.simplifiedChinese, &o.johab, &o.korean,
                                           &o.kanjiEuc, &o.kanji, &o.halfWidthJapanese,
                                           &o.shiftJis, &o.codePage932, &o.traditionalChinese};
  for (int f = 0; f < kIsoFamilyCount; ++f) v.insert(v.end(), {&o.iso[f], &o.codePage[f]});
  return v;
}

TEST(HighByteTables, AgreeWithTheSingleByteOperations) {
  for (const CDbcs_Converter* c : AllNatives()) {
    SCOPED_TRACE(c->description);
    const HighByte* table = c->HighByteTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(c->HighByteTable(), table);
    bool anyLead = false;
    for (int k = 0; k < 128; ++k) {
      const uint8_t b = uint8_t(0x80 + k);
      const HighByte& h = table[k];
      const HighByte::Kind kind = c->IsLeadByte(&b)           ? HighByte::LEAD
                                  : c->IsValidSingleByte(&b) ? HighByte::SINGLE
                                                             : HighByte::INVALID;
      ASSERT_EQ(h.kind, kind) << k;
      anyLead = anyLead || kind == HighByte::LEAD;
      ASSERT_EQ(h.combining, c->IsCombiningSingleByte(&b)) << k;
      ASSERT_EQ(h.combiningClass, h.combining ? c->CombiningClassOfSingleByte(&b) : 0) << k;
      ASSERT_EQ(h.codeIndex, c->SingleByteIndex(&b)) << k;
      ASSERT_EQ(h.unicode, c->maps->UnicodeOfCodeIndex(h.codeIndex)) << k;
    }
    // Only a converter with lead bytes hands out its pair table.
    EXPECT_EQ(c->Pairs() != nullptr, anyLead);
  }
  for (uint8_t row = 0; row < kConverterCount; ++row)
    EXPECT_NE(Registry()[row].converter->HighByteTable(), nullptr) << Registry()[row].name;
}

TEST(HighByteTables, ADescriptionAskedForByManyThreadsIsBuiltOnce) {
  const CDbcs_Converter& c = Objects().korean;
  HighBytes description;
  const HighByte* table = AskedByThreads(description, c);
  HighByte expected[128];
  DescribeHighBytes(c, expected);
  ASSERT_NE(table, nullptr);
  for (int k = 0; k < 128; ++k) {
    ASSERT_EQ(table[k].kind, expected[k].kind) << k;
    ASSERT_EQ(table[k].codeIndex, expected[k].codeIndex) << k;
    ASSERT_EQ(table[k].unicode, expected[k].unicode) << k;
  }
  EXPECT_EQ(description.Of(c), table);
  EXPECT_TRUE(description.AnyLead(c));
}

}  // namespace
