// The compress engine without the program: option parsing, ratio texts, the header check, and
// the coder and expander over file streams, with the expander's checks on bad code streams.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "base/al_lzw.h"
#include "base/al_lzw_int.h"
#include "base/strm.h"
#include "tests/test_util.h"

namespace {

struct Parsed {
  int result;
  uint32_t mode, flags;
  std::vector<std::string> files;
  std::string error;
};

Parsed Parse(std::vector<std::string> args) {
  args.insert(args.begin(), "compress");
  std::vector<char *> argv;
  for (auto &a : args) argv.push_back(a.data());
  std::vector<char *> list(args.size() + 1, reinterpret_cast<char *>(1));
  char err[LZW_ERRBUF_SIZE];
  Parsed p{};
  p.result = parse_compress_arguments(argv.data(), list.data(), &p.mode, int(argv.size()), &p.flags, err);
  for (char **f = list.data(); *f; f++) p.files.push_back(*f);
  p.error = err;
  return p;
}

TEST(LzwArgs, OptionTable) {
  struct Case {
    std::vector<std::string> args;
    int result;
    uint32_t mode, flags;
    std::vector<std::string> files;
    const char *error;
  } cases[] = {
      {{}, 0, 0x90, 0, {}, ""},
      {{"-b12"}, 0, 0x8C, 0, {}, ""},
      {{"-b", "12", "f"}, 0, 0x8C, 0, {"f"}, ""},
      {{"-b", "20"}, 0, 0x90, 0, {}, ""},
      {{"-b4"}, 0, 0x89, 0, {}, ""},
      {{"-C"}, 0, 0x10, 0, {}, ""},
      {{"-D"}, 0, 0x990, 0, {}, ""},
      {{"-uq"}, 0, 0x90, 0, {}, ""},
      {{"-u"}, 0, 0x190, 0, {}, ""},
      {{"-fcn"}, 0, 0x6D0, 0, {}, ""},
      {{"-F"}, 0, 0xD0, 0, {}, ""},
      {{"a", "-d", "b"}, 0, 0x90, 1, {"a", "b"}, ""},
      // -v, -V and -h end the parsing after the rest of their group.
      {{"-vd", "a"}, 0, 0x90, 3, {}, ""},
      {{"-h", "-x"}, 0, 0x90, 4, {}, ""},
      {{"-x", "a"}, 1, 0x90, 0, {}, "Unknown flag: 'x'; "},
      {{"-b"}, 1, 0x90, 0, {}, "Missing maxbits\n"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    Parsed p = Parse(c.args);
    EXPECT_EQ(p.result, c.result);
    EXPECT_EQ(p.mode, c.mode);
    EXPECT_EQ(p.flags, c.flags);
    EXPECT_EQ(p.files, c.files);
    EXPECT_EQ(p.error, c.error);
  }
}

std::string Ratio(int64_t num, int64_t den) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *f = open_memstream(&buf, &len);
  lzw_prratio(f, num, den);
  std::fclose(f);
  std::string r(buf, len);
  std::free(buf);
  return r;
}

TEST(LzwArgs, RatioTextsAndHashSizes) {
  EXPECT_EQ(Ratio(1, 2), "50.00%");
  EXPECT_EQ(Ratio(-1, 4), "-25.00%");
  EXPECT_EQ(Ratio(2, 3), "66.66%");
  EXPECT_EQ(Ratio(3000000, 4000000), "75.00%");  // the large branch: num / (den / 10000)
  struct {
    int64_t size;
    int32_t hsize;
  } sizes[] = {{-1, 69001}, {0, 5003}, {4095, 5003}, {4096, 9001}, {16383, 18013},
               {32767, 35023}, {46999, 50021}, {47000, 69001}};
  for (auto s : sizes) EXPECT_EQ(lzw_hash_size(s.size), s.hsize) << s.size;
}

// Runs the coder or the expander over files: the result and the bytes written.
std::pair<int, std::string> Code(bool expand, const std::string &input, uint32_t mode, int32_t hsize = LZW_HSIZE) {
  ntv_test::TempDir dir;
  ntv_test::WriteFile(dir.file("in"), input);
  STRM *in = sopen(dir.file("in").c_str(), -1, "r");
  STRM *out = sopen(dir.file("out").c_str(), -1, "w");
  int r = expand ? lzw_decompress(out, in, mode) : lzw_compress(out, in, hsize, mode);
  sclose(in);
  sclose(out);
  lzw_tables_release();
  return {r, ntv_test::ReadFile(dir.file("out"))};
}

// The header check on a file holding `bytes`.
int Header(const std::string &bytes, uint32_t *mode) {
  ntv_test::TempDir dir;
  ntv_test::WriteFile(dir.file("h"), bytes);
  STRM *s = sopen(dir.file("h").c_str(), -1, "r");
  int r = lzw_read_header(s, "m", mode);
  sclose(s);
  return r;
}

std::string Sample(size_t n, uint32_t seed) {
  std::string r;
  while (r.size() < n) {
    seed = seed * 1103515245u + 12345u;
    uint32_t v = seed >> 16;
    if (v % 3 == 0)
      r += char(v);  // noise
    else
      r += "lzw table " + std::to_string(v % 50) + " ";
  }
  r.resize(n);
  return r;
}

TEST(LzwCoder, RoundTripsInEveryMode) {
  const std::string inputs[] = {"", "a", std::string(70000, 'z'), Sample(200000, 1), Sample(5000, 2)};
  for (uint32_t bits = 9; bits <= 16; bits++) {
    for (uint32_t flags : {uint32_t(LZW_BLOCK), 0u, uint32_t(LZW_BLOCK | LZW_NOHEADER)}) {
      uint32_t mode = bits | flags | LZW_FORCE;
      for (const auto &in : inputs) {
        SCOPED_TRACE(std::to_string(bits) + " " + std::to_string(flags) + " " + std::to_string(in.size()));
        auto [rc, z] = Code(false, in, mode);
        ASSERT_EQ(rc, 0);
        std::string stream = z;
        if (!(flags & LZW_NOHEADER)) {
          ASSERT_GE(z.size(), 3u);
          EXPECT_EQ(uint8_t(z[2]), uint8_t(bits | (flags & LZW_BLOCK)));
          uint32_t read_mode = 16 | LZW_BLOCK;
          EXPECT_EQ(Header(z, &read_mode), 0);
          EXPECT_EQ(read_mode, bits | (flags & LZW_BLOCK));
          stream = z.substr(3);
        }
        auto [back_rc, back] = Code(true, stream, mode);
        EXPECT_EQ(back_rc, 0);
        EXPECT_TRUE(back == in);
      }
    }
  }
}

// Also the fault where an input that outgrows the size its table was chosen by (a FIFO, a
// growing file) ran the probes off the table.
TEST(LzwCoder, HashSizeDoesNotChangeTheOutput) {
  std::string in = Sample(300000, 3);
  EXPECT_EQ(Code(false, in, 16 | LZW_BLOCK, 5003).second, Code(false, in, 16 | LZW_BLOCK, 69001).second);
  // Each smaller table outgrown, in both modes and at a narrower width; and a size that is none
  // of the table sizes.
  for (uint32_t mode : {16u | LZW_BLOCK, 16u, 12u | LZW_BLOCK}) {
    std::string expected = Code(false, in, mode, LZW_HSIZE).second;
    for (int32_t hsize : {9001, 18013, 35023, 50021, 4096}) {
      SCOPED_TRACE(std::to_string(mode) + " " + std::to_string(hsize));
      EXPECT_TRUE(Code(false, in, mode, hsize).second == expected);
    }
  }
}

TEST(LzwCoder, NotSmallerUnlessForced) {
  EXPECT_EQ(Code(false, "abc", 16 | LZW_BLOCK).first, LZW_NOT_SMALLER);
  EXPECT_EQ(Code(false, "abc", 16 | LZW_BLOCK | LZW_FORCE).first, LZW_OK);
  EXPECT_EQ(Code(false, "", 16 | LZW_BLOCK).first, LZW_NOT_SMALLER);
}

// Packs 9-bit codes (a stream that stays below the first width change); -1 pads to the end of
// the group of 8 codes, as the coder does after CLEAR.
std::string Codes9(std::initializer_list<int> codes) {
  std::string r;
  uint32_t acc = 0;
  int bits = 0, in_group = 0;
  for (int c : codes) {
    if (c < 0) {
      if (bits) r += char(acc);
      acc = 0;
      bits = 0;
      r.resize((r.size() + 8) / 9 * 9, '\0');  // a group is 9 bytes; the stream begins with one
      in_group = 0;
      continue;
    }
    in_group = (in_group + 1) % 8;
    acc |= uint32_t(c) << bits;
    bits += 9;
    while (bits >= 8) {
      r += char(acc & 0xFF);
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits) r += char(acc);
  return r;
}

TEST(LzwExpander, RejectsBadCodeStreams) {
  const uint32_t mode = 16 | LZW_BLOCK;
  struct Case {
    const char *what;
    std::string stream;
    uint32_t mode;
    int result;
    std::string output;  // what is written before the fault is found
  } cases[] = {
      {"well formed", Codes9({'a', 'b', 257, 259}), mode, LZW_OK, "abababa"},
      {"next free code (KwKwK)", Codes9({'a', 257}), mode, LZW_OK, "aaa"},
      {"beyond the next free code", Codes9({'a', 'b', 259}), mode, LZW_CORRUPT, "ab"},
      {"first code not a byte", Codes9({300}), mode, LZW_CORRUPT, ""},
      {"string code right after CLEAR", Codes9({'a', 256, -1, 257}), mode, LZW_CORRUPT, "a"},
      {"CLEAR then a byte", Codes9({'a', 'b', 256, -1, 'c', 'c', 257}), mode, LZW_OK, "abcccc"},
      {"256 is a string without block mode", Codes9({'a', 'b', 256}), 16, LZW_OK, "abab"},
      {"width below 9", Codes9({'a'}), 8 | LZW_BLOCK, LZW_CORRUPT, ""},
      {"cut inside a code", Codes9({'a', 'b', 'c'}).substr(0, 3), mode, LZW_CORRUPT, "ab"},
      {"padding bits not zero", std::string(Codes9({'a'})).replace(1, 1, "\x80"), mode, LZW_CORRUPT, "a"},
      {"empty stream", "", mode, LZW_OK, ""},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    auto [rc, out] = Code(true, c.stream, c.mode);
    EXPECT_EQ(rc, c.result);
    EXPECT_EQ(out, c.output);
  }
}

TEST(LzwExpander, CutsAndFlippedBytesNeverCrash) {
  const uint32_t mode = 12 | LZW_BLOCK;
  std::string data = Sample(60000, 5);
  std::string z = Code(false, data, mode).second;
  // A cut gives corrupt input or a prefix of the data.
  for (size_t cut = 0; cut < z.size(); cut += 97) {
    auto [rc, out] = Code(true, z.substr(0, cut), mode);
    EXPECT_TRUE(rc == LZW_OK || rc == LZW_CORRUPT) << cut;
    EXPECT_EQ(data.compare(0, out.size(), out), 0) << cut;
  }
  // A flipped byte gives some result; the sanitizers watch for the rest.
  for (size_t at = 0; at < z.size(); at += 211) {
    std::string bad = z;
    bad[at] = char(bad[at] ^ 0x5A);
    int rc = Code(true, bad, mode).first;
    EXPECT_TRUE(rc == LZW_OK || rc == LZW_CORRUPT) << at;
  }
}

TEST(LzwExpander, HeaderChecks) {
  struct Case {
    std::string bytes;
    int result;
  } cases[] = {
      {"\x1F\x9D\x90", 0}, {"\x1F\x9D\x0C", 0}, {"\x1F\x9D\x91", LZW_TOO_MANY_BITS},
      {"\x1F\x9D\x88", LZW_BAD_HEADER}, {"\x1F\x8B\x08", LZW_BAD_HEADER}, {"\x1F", LZW_BAD_HEADER},
  };
  for (auto &c : cases) {
    uint32_t mode = 16 | LZW_BLOCK;
    EXPECT_EQ(Header(c.bytes, &mode), c.result) << c.bytes.size();
  }
}

}  // namespace
