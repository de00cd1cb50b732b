// The conversions of mb.import$/mb.export$ (native ISO-8859-1 and TSS) and of utf8.import/
// utf8.export (UTF-8 and TSS) over 100 MB of text, as the built-ins make them (through the
// conversion library into targets of 4096 bytes, the input cut where a character ends), beside
// iconv(3) converting the same text in the same pieces (ISO-8859-1 to UTF-8 and back, UTF-8 to
// UTF-16 and back) in the same run, the text cut into its pieces before either clock starts.
// Prints MB/s of each and the ratio (goal: within 1.5x).
#include <iconv.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "text/codeweave_binding.h"

namespace {

constexpr size_t kTotal = 100u << 20;
constexpr size_t kPiece = 1024;  // input bytes per call: at most 4096 bytes of output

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

// Runs f over the pieces of t; the output joined (for the next leg), the seconds taken.
std::string Ours(Conversion f, const std::string &t, int kind, double *seconds) {
  std::string all;
  all.reserve(t.size() * 2);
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
    all.append(out, size_t(r));
  }
  *seconds = Seconds(start);
  return all;
}

std::string Iconv(const char *to, const char *from, const std::string &t, int kind, double *seconds) {
  iconv_t cd = iconv_open(to, from);
  if (cd == iconv_t(-1)) {
    std::perror("iconv_open");
    std::exit(1);
  }
  std::string all;
  all.reserve(t.size() * 2);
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
    all.append(out, size_t(o - out));
  }
  *seconds = Seconds(start);
  iconv_close(cd);
  return all;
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
  std::string tss = Ours(codeweave.CodeweaveNativeToTss, latin1, 0, &ours);
  std::string peer_out = Iconv("UTF-8", "ISO-8859-1", latin1, 0, &peer);
  Report("mb.import$ ISO-8859-1 to TSS", latin1.size(), ours, peer);
  Ours(codeweave.CodeweaveTssToNative, tss, 2, &ours);
  Iconv("ISO-8859-1", "UTF-8", peer_out, 1, &peer);
  Report("mb.export$ TSS to ISO-8859-1", tss.size(), ours, peer);
  tss = Ours(codeweave.CodeweaveUtf8ToTss, utf8, 1, &ours);
  peer_out = Iconv("UTF-16LE", "UTF-8", utf8, 1, &peer);
  Report("utf8.import UTF-8 to TSS", utf8.size(), ours, peer);
  Ours(codeweave.CodeweaveTssToUtf8, tss, 2, &ours);
  Iconv("UTF-8", "UTF-16LE", peer_out, 0, &peer);
  Report("utf8.export TSS to UTF-8", tss.size(), ours, peer);
  return 0;
}
