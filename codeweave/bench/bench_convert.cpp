// Throughput of Codeweave conversions against glibc iconv on the same deterministic text:
// UTF-8 -> TSS -> UTF-8 and UTF-8 -> UTF-16 -> UTF-8 round trips and native -> UTF-8 for
// ISO-8859-1, CP1252 and CP932.
// Every benchmark checks its output once against the source text before timing.
#include <iconv.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include <benchmark/benchmark.h>

#include "codeweave/codeweave.h"

namespace {

using Fn = int32_t (*)(const void*, void*, TssConversionControl*);

// Ends the whole run, so a converter that gives wrong output or cannot be opened never gets a
// timing.
[[noreturn]] void Fail(const char* what) {
  std::fprintf(stderr, "bench_convert: %s\n", what);
  std::exit(1);
}

// Covers code points up to U+FFFF in one to three bytes, which is enough for the texts here.
// Shifts bind tighter than |, so é (U+00E9) becomes 0xC0 | 3 = C3 and 0x80 | 0x29 = A9.
void AppendUtf8(std::string& s, uint32_t c) {
  if (c < 0x80) {
    s += char(c);
  } else if (c < 0x800) {
    s += char(0xC0 | c >> 6), s += char(0x80 | (c & 0x3F));
  } else {
    s += char(0xE0 | c >> 12), s += char(0x80 | (c >> 6 & 0x3F)), s += char(0x80 | (c & 0x3F));
  }
}

// Words of lower-case ASCII with about one accented letter in six; extra (if any) adds
// characters of a code page beyond Latin-1 between the words. About 400 KB.
std::string LatinText(const char32_t* extra) {
  static const char32_t kAccented[] = U"àáâäçèéêëìíîïñòóôöùúûüýÿÀÉÈÇÖÜßæøåÆØÅ";
  std::string s;
  // The fixed seed gives the same text in every run, so results can be compared. Draws use the
  // bits from 16 up, since the low bits of such a generator repeat after a short period.
  uint32_t x = 12345;
  size_t extras = extra ? std::char_traits<char32_t>::length(extra) : 0;
  while (s.size() < 400000) {
    x = x * 1103515245 + 12345;
    int len = 2 + (x >> 16) % 9;
    for (int i = 0; i < len; ++i) {
      x = x * 1103515245 + 12345;
      uint32_t r = x >> 16;
      // One draw serves two choices: the remainder picks the kind of letter and the quotient the
      // letter itself. For example, 12 gives remainder 0 and entry 2 (â), while 13 gives remainder
      // 1 and 'a' + 2 = c. The 37 is the length of kAccented and must change with it.
      AppendUtf8(s, r % 6 == 0 ? kAccented[r / 6 % 37] : char32_t('a' + r / 6 % 26));
    }
    x = x * 1103515245 + 12345;
    uint32_t r = x >> 16;
    // The test of extras comes first, so the remainder by zero is never computed when there is no
    // extra set.
    if (extras && r % 5 == 0) AppendUtf8(s, ' '), AppendUtf8(s, extra[r / 5 % extras]);
    s += r % 13 == 0 ? ". " : r % 7 == 0 ? ", " : " ";
    if (r % 97 == 0) s += '\n';
  }
  return s;
}

// Japanese text held by CP932: kana, common kanji, full-width punctuation, some ASCII.
std::string JapaneseText() {
  static const char32_t kKanji[] =
      U"日本語文字変換試験東京大学中国人生時間年月分上下左右前後出入電話会社学校先生名前"
      U"食事新聞天気雨雪山川海空花火水木金土曜今朝昼夜夕方毎週末始終行来見聞書読話言葉";
  std::string s;
  uint32_t x = 777;
  while (s.size() < 400000) {
    x = x * 1103515245 + 12345;
    uint32_t r = x >> 16;
    switch (r % 8) {
      // The counts keep to the kana that CP932 holds: 83 from U+3041 to U+3093, and 86 from U+30A1
      // to U+30F6 in the next case.
      case 0: case 1: case 2: AppendUtf8(s, 0x3041 + r / 8 % 83); break;  // hiragana
      case 3: AppendUtf8(s, 0x30A1 + r / 8 % 86); break;                  // katakana
      case 4: case 5: AppendUtf8(s, kKanji[r / 8 % 80]); break;
      case 6: AppendUtf8(s, r / 8 % 3 ? 0x3001 : 0x3002); break;          // 、 。
      default: s += char('A' + r / 8 % 26); break;
    }
    if (r % 211 == 0) s += '\n';
  }
  return s;
}

// These texts are built on the first call and then kept. The benchmarks fetch them before their
// timing loops, so generating them is not measured.
const std::string& Latin1() { static std::string s = LatinText(nullptr); return s; }
const std::string& Cp1252() { static std::string s = LatinText(U"€“”‘’–—…™Œœš"); return s; }
const std::string& Japanese() { static std::string s = JapaneseText(); return s; }

// One whole-buffer iconv; returns the bytes written.
size_t RunIconv(iconv_t cd, const std::string& in, std::string& out) {
  // Null buffers put the descriptor back into its initial state, so one descriptor can serve many
  // passes.
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char* ip = const_cast<char*>(in.data());
  char* op = out.data();
  size_t il = in.size(), ol = out.size();
  // Input left over counts as a failure too. The output buffer is never enlarged, so the caller
  // must size it for the worst case.
  if (iconv(cd, &ip, &il, &op, &ol) == size_t(-1) || il) Fail("iconv failed");
  return out.size() - ol;
}

iconv_t OpenIconv(const char* to, const char* from) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) Fail("iconv_open failed");
  return cd;
}

// One whole-buffer Codeweave conversion; returns the units written.
size_t RunCodeweave(Fn f, const std::string& in, std::string& out) {
  TssConversionControl c{uint32_t(in.size()), 0xFFFFFFFF, uint32_t(out.size()),
                         TssFlagNoTerminator, 0, 0, 0};
  int32_t n = f(in.data(), out.data(), &c);
  // A result that is not negative is not enough: the converter must also have taken the whole
  // input, or a shortened conversion would look fast.
  if (n < 0 || c.inputConsumed != in.size()) Fail("Codeweave conversion failed");
  return size_t(n);
}

// The choice holds for the process, not for one call, so a benchmark that depends on a converter
// selects it before converting. An index at or past the converter count means that the name was
// not found.
void Select(const char* name) {
  uint8_t i = TssFindConverter(name);
  if (i >= TssGetConverterCount()) Fail("unknown converter");
  TssSetCurrentConverterIndex(i);
}

// Source text in a native code page, made from the UTF-8 text by iconv.
std::string ToNative(const char* code, const std::string& utf8) {
  iconv_t cd = OpenIconv(code, "UTF-8");
  // The UTF-8 size is enough room, because no character here takes more bytes in its code page
  // than in UTF-8: é needs 1 against 2, a kanji 2 against 3. RunIconv fills the buffer before
  // resize cuts it to the returned length.
  std::string out(utf8.size(), '\0');
  out.resize(RunIconv(cd, utf8, out));
  iconv_close(cd);
  return out;
}

int LegacyTss() { return 0; }

// UTF-8 -> TSS -> UTF-8 with the ISO88591 converter; legacy: single-byte TSS, else UTF-T.
void BM_Codeweave_RoundTrip(benchmark::State& state, bool legacy) {
  const std::string& text = Latin1();
  Select("ISO88591");
  TssSetUtftModeHandler(legacy ? LegacyTss : nullptr);
  std::string tss(8 * text.size(), '\0'), back(text.size() + 16, '\0');
  auto once = [&] {
    std::string t = tss.substr(0, RunCodeweave(CodeweaveUtf8ToTss, text, tss));
    size_t chars = 0;
    // Counts characters by skipping continuation bytes (binary 10xxxxxx), so C3 A9 counts once.
    // Single-byte TSS must have exactly this length and UTF-T must not, which proves that the
    // handler took effect.
    for (char ch : text) chars += (uint8_t(ch) & 0xC0) != 0x80;
    if (legacy != (t.size() == chars)) Fail("TSS form is not the one asked for");
    return RunCodeweave(CodeweaveTssToUtf8, t, back);
  };
  // The argument is evaluated before substr copies, so once() has already filled back when its
  // start is taken.
  if (back.substr(0, once()) != text) Fail("Codeweave round trip differs from input");
  for (auto _ : state) {
    // The calls write their results into the control blocks, so both are built anew in each pass.
    // Unlike once(), the loop hands the TSS buffer straight on, without the copy or the character
    // count.
    TssConversionControl c{uint32_t(text.size()), 0xFFFFFFFF, uint32_t(tss.size()),
                           TssFlagNoTerminator, 0, 0, 0};
    int32_t n = CodeweaveUtf8ToTss(text.data(), tss.data(), &c);
    TssConversionControl d{uint32_t(n), 0xFFFFFFFF, uint32_t(back.size()),
                           TssFlagNoTerminator, 0, 0, 0};
    benchmark::DoNotOptimize(CodeweaveTssToUtf8(tss.data(), back.data(), &d));
    benchmark::ClobberMemory();
  }
  // The handler outlives this function, and a later benchmark would otherwise run with single-byte
  // TSS.
  TssSetUtftModeHandler(nullptr);
  // A round trip counts the source text once, although it is converted twice. The iconv peers
  // count the same way.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// UTF-8 -> UTF-16 -> UTF-8 (its peer: the iconv round trip through UTF-16LE).
void BM_Codeweave_Utf16RoundTrip(benchmark::State& state) {
  const std::string& text = Latin1();
  // One UTF-16 unit per UTF-8 byte is always enough, since a character of one to three bytes takes
  // one unit and one of four bytes takes two. The size passed below is in units, not bytes.
  std::u16string u16(text.size(), u'\0');
  std::string back(text.size() + 16, '\0');
  auto once = [&] {
    TssConversionControl c{uint32_t(text.size()), 0xFFFFFFFF, uint32_t(u16.size()),
                           TssFlagNoTerminator, 0, 0, 0};
    int32_t n = CodeweaveUtf8ToUtf16(text.data(), u16.data(), &c);
    TssConversionControl d{uint32_t(n), 0xFFFFFFFF, uint32_t(back.size()),
                           TssFlagNoTerminator, 0, 0, 0};
    return CodeweaveUtf16ToUtf8(u16.data(), back.data(), &d);
  };
  int32_t n = once();
  // The sign is tested first, because a negative result cast to size_t would become a huge length.
  if (n < 0 || back.substr(0, size_t(n)) != text) Fail("Codeweave UTF-16 round trip differs");
  for (auto _ : state) {
    benchmark::DoNotOptimize(once());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// The iconv peer: UTF-8 -> mid -> UTF-8.
void BM_Iconv_RoundTrip(benchmark::State& state, const char* mid) {
  const std::string& text = Latin1();
  iconv_t to = OpenIconv(mid, "UTF-8"), from = OpenIconv("UTF-8", mid);
  std::string m(4 * text.size(), '\0'), back(text.size() + 16, '\0');
  std::string mt = m.substr(0, RunIconv(to, text, m));
  if (back.substr(0, RunIconv(from, mt, back)) != text) Fail("iconv round trip differs");
  for (auto _ : state) {
    // iconv moves the pointers and lowers the counts as it works, so they are all set again in
    // each pass. The bytes made by the first step, m.size() - ol, are the input of the second.
    iconv(to, nullptr, nullptr, nullptr, nullptr);
    char* ip = const_cast<char*>(text.data());
    char* op = m.data();
    size_t il = text.size(), ol = m.size();
    iconv(to, &ip, &il, &op, &ol);
    iconv(from, nullptr, nullptr, nullptr, nullptr);
    ip = m.data();
    il = m.size() - ol;
    op = back.data();
    ol = back.size();
    benchmark::DoNotOptimize(iconv(from, &ip, &il, &op, &ol));
    benchmark::ClobberMemory();
  }
  iconv_close(to);
  iconv_close(from);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}

// native -> UTF-8: Codeweave with converter `row`, iconv from `code`; bytes are native input.
void BM_NativeToUtf8(benchmark::State& state, bool codeweave, const char* row, const char* code,
                     const std::string& (*text)()) {
  // The text comes in as a function, so it is generated when a benchmark first needs it and not at
  // registration.
  const std::string& utf8 = text();
  std::string native = ToNative(code, utf8), out(utf8.size() + 16, '\0');
  iconv_t cd = iconv_t(-1);
  if (codeweave) {
    Select(row);
    if (out.substr(0, RunCodeweave(CodeweaveNativeToUtf8, native, out)) != utf8)
      Fail("Codeweave native -> UTF-8 differs from the text");
    // Both sides are timed through their checking wrappers, so the small cost of the checks falls
    // on each alike.
    for (auto _ : state) benchmark::DoNotOptimize(RunCodeweave(CodeweaveNativeToUtf8, native, out));
  } else {
    cd = OpenIconv("UTF-8", code);
    if (out.substr(0, RunIconv(cd, native, out)) != utf8) Fail("iconv native -> UTF-8 differs");
    for (auto _ : state) benchmark::DoNotOptimize(RunIconv(cd, native, out));
    iconv_close(cd);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(native.size()));
}

BENCHMARK_CAPTURE(BM_Codeweave_RoundTrip, UtfT, false);
// Naming the byte order keeps iconv from putting a byte order mark in front of the UTF-16 text.
BENCHMARK_CAPTURE(BM_Iconv_RoundTrip, Utf16, "UTF-16LE");
BENCHMARK(BM_Codeweave_Utf16RoundTrip);
BENCHMARK_CAPTURE(BM_Codeweave_RoundTrip, SingleByteTss, true);
BENCHMARK_CAPTURE(BM_Iconv_RoundTrip, Iso88591, "ISO-8859-1");
// The iconv rows also need code, and the Codeweave rows do too, because iconv makes the native
// input for both. The converter name is ignored when codeweave is false.
BENCHMARK_CAPTURE(BM_NativeToUtf8, Codeweave_ISO88591, true, "ISO88591", "ISO-8859-1", Latin1);
BENCHMARK_CAPTURE(BM_NativeToUtf8, Iconv_ISO88591, false, "ISO88591", "ISO-8859-1", Latin1);
BENCHMARK_CAPTURE(BM_NativeToUtf8, Codeweave_CP1252, true, "CP1252", "CP1252", Cp1252);
BENCHMARK_CAPTURE(BM_NativeToUtf8, Iconv_CP1252, false, "CP1252", "CP1252", Cp1252);
BENCHMARK_CAPTURE(BM_NativeToUtf8, Codeweave_CP932, true, "CP932", "CP932", Japanese);
BENCHMARK_CAPTURE(BM_NativeToUtf8, Iconv_CP932, false, "CP932", "CP932", Japanese);

}  // namespace

BENCHMARK_MAIN();
