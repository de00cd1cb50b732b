// The conversions of mb.import$/mb.export$ (native ISO-8859-1 and TSS) and of utf8.import/
// utf8.export (UTF-8 and TSS) over 100 MB of text, as the built-ins make them (through the
// conversion library into targets of 4096 bytes, the input cut where a character ends), beside
// iconv(3) converting the same text in the same pieces (ISO-8859-1 to UTF-8 and back, UTF-8 to
// UTF-16 and back) in the same run, the text cut into its pieces before either clock starts.
// Each side joins its pieces' output (the next leg's input) in storage allocated and touched
// before its clock starts: the built-ins keep no such text, and the first touch of fresh pages
// (and a reallocation where the text outgrows its reserve) would be charged by the size of
// the output, which is larger for TSS than for iconv's UTF-8 and UTF-16. Each leg runs three
// times, ours and iconv's in turn, and the fastest run of each counts (the machine is shared).
// Prints MB/s of each and the ratio (goal: within 1.5x).
#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "text/codeweave_binding.h"

namespace {

constexpr size_t kTotal = 100u << 20;
constexpr size_t kPiece = 1024;  // input bytes per call: at most 4096 bytes of output
constexpr int kRuns = 3;

using Conversion = int32_t (*)(const void *, void *, TssConversionControl *);

// The pieces of a text, never cut inside a character: kind 0 single bytes or UTF-16 units, 1 UTF-8,
// 2 TSS (an extended character is 0x9B and three bytes).
std::vector<std::pair<size_t, size_t>> Pieces(const std::string &t, int kind) {
  std::vector<std::pair<size_t, size_t>> p;
  for (size_t at = 0; at < t.size();) {
    size_t end = std::min(t.size(), at + kPiece);
    if (kind == 1)
      while (end < t.size() && (uint8_t(t[end]) & 0xC0) == 0x80) --end;
    if (kind == 2)
      for (end = at; end < t.size() && end - at < kPiece;) end += uint8_t(t[end]) == 0x9B ? 4 : 1;
    p.emplace_back(at, std::min(end, t.size()) - at);
    at = std::min(end, t.size());
  }
  return p;
}

double Seconds(const std::chrono::steady_clock::time_point &from) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
}

// Storage for the joined output of t: four bytes per input byte hold every leg's output
// (the most is four TSS bytes of a native byte), written once so that its pages are there.
std::string Storage(const std::string &t) { return std::string(4 * t.size() + 4096, '\0'); }

// Runs f over the pieces of t; the output joined (for the next leg), the seconds taken.
std::string Ours(Conversion f, const std::string &t, int kind, double *seconds) {
  std::string all = Storage(t);
  size_t used = 0;
  char out[4097];
  const auto pieces = Pieces(t, kind);  // cut before the clock starts, as for the peer
  auto start = std::chrono::steady_clock::now();
  for (auto [at, n] : pieces) {
    TssConversionControl c = {uint32_t(n), 0xFFFFFFFFu, 4096, 0, 0, 0, 0};
    int32_t r = f(t.data() + at, out, &c);
    if (r < 0) {
      std::fprintf(stderr, "conversion failed: %d\n", r);
      std::exit(1);
    }
    std::memcpy(all.data() + used, out, size_t(r));
    used += size_t(r);
  }
  *seconds = Seconds(start);
  all.resize(used);
  return all;
}

std::string Iconv(const char *to, const char *from, const std::string &t, int kind, double *seconds) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) {
    std::perror("iconv_open");
    std::exit(1);
  }
  std::string all = Storage(t);
  size_t used = 0;
  char out[4097];
  const auto pieces = Pieces(t, kind);
  auto start = std::chrono::steady_clock::now();
  for (auto [at, n] : pieces) {
    char *in = const_cast<char *>(t.data() + at), *o = out;
    size_t left = n, room = 4096;
    if (iconv(cd, &in, &left, &o, &room) == size_t(-1)) {
      std::perror("iconv");
      std::exit(1);
    }
    std::memcpy(all.data() + used, out, size_t(o - out));
    used += size_t(o - out);
  }
  *seconds = Seconds(start);
  iconv_close(cd);
  all.resize(used);
  return all;
}

// One leg: kRuns runs of each side in turn, the fastest of each; our output and iconv's.
std::pair<std::string, std::string> Leg(Conversion f, const std::string &t, int kind, const char *to,
                                        const char *from, const std::string &peer_in, int peer_kind,
                                        double *ours, double *peer) {
  std::pair<std::string, std::string> out;
  *ours = *peer = 1e9;
  for (int run = 0; run < kRuns; ++run) {
    double s = 0;
    out = {};  // (the storage of one run at a time)
    out.first = Ours(f, t, kind, &s);
    *ours = std::min(*ours, s);
    out.second = Iconv(to, from, peer_in, peer_kind, &s);
    *peer = std::min(*peer, s);
  }
  return out;
}

void Report(const char *what, size_t bytes, double ours, double peer) {
  double mb = double(bytes) / (1 << 20);
  std::printf("%-34s ours %8.1f MB/s  iconv %8.1f MB/s  ratio %.2f\n", what, mb / ours, mb / peer, ours / peer);
}

}  // namespace

int main() {
  setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
  unsetenv("VSE_LIB_PATH");
  CodeweaveInitialize();
  codeweave.TssSetCurrentConverterIndex(codeweave.TssFindConverter("ISO88591"));
  std::mt19937 rng(7);
  std::string latin1(kTotal, ' ');
  for (char &c : latin1) {
    uint32_t v = rng() % 190;
    c = char(v < 95 ? 0x20 + v : 0xA0 + (v - 95));
  }
  std::string utf8;
  utf8.reserve(kTotal + 8);
  const std::pair<uint32_t, uint32_t> ranges[] = {{0x20, 0x7E}, {0xA0, 0xFF}, {0x391, 0x3C9}, {0x4E00, 0x4FFF}};
  while (utf8.size() < kTotal) {
    auto [lo, hi] = ranges[rng() % 4];
    uint32_t c = lo + rng() % (hi - lo + 1);
    if (c < 0x80) utf8 += char(c);
    else if (c < 0x800) utf8 += char(0xC0 | (c >> 6)), utf8 += char(0x80 | (c & 0x3F));
    else utf8 += char(0xE0 | (c >> 12)), utf8 += char(0x80 | ((c >> 6) & 0x3F)), utf8 += char(0x80 | (c & 0x3F));
  }
  double ours = 0, peer = 0;
  auto [tss, peer_out] =
      Leg(codeweave.CodeweaveNativeToTss, latin1, 0, "UTF-8", "ISO-8859-1", latin1, 0, &ours, &peer);
  Report("mb.import$ ISO-8859-1 to TSS", latin1.size(), ours, peer);
  Leg(codeweave.CodeweaveTssToNative, tss, 2, "ISO-8859-1", "UTF-8", peer_out, 1, &ours, &peer);
  Report("mb.export$ TSS to ISO-8859-1", tss.size(), ours, peer);
  std::tie(tss, peer_out) =
      Leg(codeweave.CodeweaveUtf8ToTss, utf8, 1, "UTF-16LE", "UTF-8", utf8, 1, &ours, &peer);
  Report("utf8.import UTF-8 to TSS", utf8.size(), ours, peer);
  Leg(codeweave.CodeweaveTssToUtf8, tss, 2, "UTF-8", "UTF-16LE", peer_out, 0, &ours, &peer);
  Report("utf8.export TSS to UTF-8", tss.size(), ours, peer);
  return 0;
}
