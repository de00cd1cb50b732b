// Memory streams: fixed buffers (reading and writing at their end), growable buffers and their
// growth sizes, seeking, and the memory-stream queries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "base/strm.h"

namespace {

// Checks streams whose device is a block of memory, either an array of the caller's or a buffer
// that grows on demand. Each test opens one, moves data through the ordinary stream calls, and
// then looks at the flags, the position and the buffer. membuf() treats the stream's handle as the
// address of its StrmMemBuf, so it and allocation() may be used on memory streams only.
// allocation() measures capacity, while smemgetbuf reports the bytes in use.
StrmMemBuf *membuf(STRM *s) { return reinterpret_cast<StrmMemBuf *>(s->handle); }
int64_t allocation(STRM *s) { return membuf(s)->mlimit - membuf(s)->mbase; }

TEST(StrmMem, FixedBufferReadPastTheEndIsAnError) {
  char data[10];
  std::memcpy(data, "0123456789", 10);
  STRM *s = smemopen(data, 10, "r");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->bufsize, 0u);
  EXPECT_EQ(s->flags, STRM_READ | STRM_MEM);
  EXPECT_EQ(smem_isfixed(s), 1);
  char buf[16];
  // A request beyond the end still delivers the ten bytes there are; the error shows only in the
  // flags, not in the result.
  EXPECT_EQ(sread(s, buf, 16), 10);
  EXPECT_EQ(std::string(buf, 10), "0123456789");
  EXPECT_TRUE(s->flags & STRM_ERR) << "the memory read function reports the end as an error";
  EXPECT_EQ(stell(s), 10) << "the end of the buffer is a position";
  EXPECT_EQ(sseek(s, 4, 0), 4);
  EXPECT_FALSE(s->flags & STRM_ERR);
  // Six bytes from offset 4 reach the end exactly and are no error; only the next read, which
  // finds nothing, sets the flag.
  EXPECT_EQ(sread(s, buf, 6), 6);
  EXPECT_EQ(sread(s, buf, 1), 0);
  EXPECT_TRUE(s->flags & STRM_ERR);
  EXPECT_EQ(sseek(s, 0, 0), 0);
  EXPECT_EQ(sgetc(s), '0');
  EXPECT_EQ(sseek(s, 0, 2), 10);
  EXPECT_EQ(sgetc(s), -1);
  EXPECT_EQ(s->flags & (STRM_EOF | STRM_ERR), STRM_EOF | STRM_ERR);
  // Offset 10, the end itself, was accepted above; one further is refused, as is a negative
  // target.
  EXPECT_EQ(sseek(s, 11, 0), -1);
  EXPECT_EQ(sseek(s, -1, 0), -1);
  EXPECT_EQ(swrite(s, "x", 1), -1) << "opened for reading";
  EXPECT_EQ(sclose(s), 0);
}

TEST(StrmMem, FixedBufferWriteIsCutAtItsEnd) {
  char data[8] = {};
  // The stream gets six of the eight bytes. The last two must stay zero, which proves that nothing
  // is written past the given length.
  STRM *s = smemopen(data, 6, "r+");
  EXPECT_EQ(swrite(s, "abcd", 4), 4);
  // The bytes that fit, "ef", are stored even though the call reports failure.
  EXPECT_EQ(swrite(s, "efgh", 4), -1) << "only two bytes fit: an unbuffered write that is cut fails";
  EXPECT_TRUE(s->flags & STRM_ERR);
  EXPECT_EQ(std::string(data, 8), std::string("abcdef\0\0", 8));
  EXPECT_EQ(sputc('z', s), -1);
  unsigned char *base;
  int32_t length;
  EXPECT_EQ(smemgetbuf(s, &base, &length), 0);
  EXPECT_EQ(base, reinterpret_cast<unsigned char *>(data));
  EXPECT_EQ(length, 6);
  EXPECT_EQ(sseek(s, 0, 0), 0);
  char line[8];
  // The end of the buffer ends the line just as a newline would.
  EXPECT_STREQ(sgets_lf(s, line, sizeof line), "abcdef");
  sclose(s);
}

TEST(StrmMem, GrowthSizes) {
  struct Case {
    int32_t step, initial;
    std::vector<int32_t> writes;
    int64_t allocation;
  };
  // Without a step the size doubles if that is enough. Otherwise the need is rounded down to a
  // multiple of 4096 and 4096 is added: 10000 gives 8192 + 4096 = 12288. With a step of 1000 a
  // need of exactly 5000 goes to 6000, not 5000, because the multiple must lie above it.
  const Case cases[] = {
      {0, 4096, {5000}, 8192},         // first size, then doubled
      {0, 0, {10}, 4096},              // initial 0 means 4096
      {0, 100, {5000}, 8192},          // need above the double: rounded down to 4096 plus 4096
      {0, 4096, {10000}, 12288},
      {0, 4096, {4000, 96}, 4096},     // exactly full: no growth
      {0, 4096, {4000, 97}, 8192},
      {1000, 4096, {5000}, 6000},      // next multiple of the step strictly above the need
      {1000, 4096, {4096, 904}, 6000},
      {1000, 4096, {4096, 1904}, 7000},
      {512, 4096, {4096, 1}, 4608},
  };
  for (const Case &c : cases) {
    STRM *s = smemopen_grow("w", c.step, c.initial);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(smem_isfixed(s), 0);
    int32_t total = 0;
    for (int32_t n : c.writes) {
      std::string bytes(size_t(n), 'x');
      ASSERT_EQ(swrite(s, bytes.data(), n), n);
      total += n;
    }
    EXPECT_EQ(allocation(s), c.allocation) << "step " << c.step << " initial " << c.initial << " total " << total;
    unsigned char *base;
    int32_t length;
    ASSERT_EQ(smemgetbuf(s, &base, &length), 0);
    EXPECT_EQ(length, total);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(base), size_t(length)), std::string(size_t(total), 'x'));
    EXPECT_EQ(sclose(s), 0);
  }
}

TEST(StrmMem, GrowableReadBackAndSeekBeyondTheEnd) {
  STRM *s = smemopen_grow("w+", 0, 16);
  unsigned char *base;
  int32_t length;
  // The initial size is only noted at the open; memory is there after the first write.
  EXPECT_EQ(smemgetbuf(s, &base, &length), -1) << "no buffer yet";
  EXPECT_EQ(stell(s), 0);
  EXPECT_EQ(sput32(s, 0x01020304), 0);
  EXPECT_EQ(sseek(s, 40, 0), 40) << "a writable growable stream grows to the target";
  // Twice the initial 16 is less than the 40 needed, so 40 is rounded down to 0 and 4096 is added.
  EXPECT_EQ(allocation(s), 4096);
  EXPECT_EQ(sputs(s, "end"), 3);
  EXPECT_EQ(sseek(s, 0, 0), 0);
  EXPECT_EQ(sget32(s), 0x01020304u);
  EXPECT_EQ(sget32(s), 0u) << "the gap reads as zero bytes";
  // The last write ended at 43, so three before the end is 40, where "end" starts.
  EXPECT_EQ(sseek(s, -3, 2), 40);
  char text[8];
  EXPECT_STREQ(sgets_lf(s, text, sizeof text), "end");
  // The step can be changed on a stream in use and applies from the next growth: a need of 5000
  // then gives 5100.
  EXPECT_EQ(smemsetstep(s, 100), 0);
  EXPECT_EQ(sseek(s, 5000, 0), 5000);
  EXPECT_EQ(allocation(s), 5100);
  EXPECT_EQ(sclose(s), 0);

  STRM *r = smemopen_grow("r", 0, 0);
  EXPECT_EQ(sseek(r, 10, 0), -1) << "a read-only stream does not grow";
  EXPECT_EQ(sgetc(r), -1);
  EXPECT_EQ(sclose(r), 0);
}

TEST(StrmMem, LinesWithCarriageReturnsOnAnUnbufferedStream) {
  // The length leaves out the array's terminating zero, so the stream ends right after 'c'.
  char data[] = "a\rb\r\nc";
  STRM *s = smemopen(data, int32_t(std::strlen(data)), "r");
  char line[8];
  // Telling a lone CR from CR LF takes one byte of look-ahead, and a stream without a buffer has
  // no place to push that byte back.
  EXPECT_STREQ(sgets_crlf(s, line, sizeof line), "a\rb") << "the byte after a lone CR is not lost";
  EXPECT_STREQ(sgets_crlf(s, line, sizeof line), "c");
  EXPECT_EQ(sgets_crlf(s, line, sizeof line), nullptr);
  sclose(s);
}

TEST(StrmMem, Queries) {
  char data[4] = {};
  STRM *s = smemopen(data, 4, "rt");
  EXPECT_TRUE(sisbinary(s)) << "memory is always binary";
  EXPECT_EQ(sfileno(s), -1);
  EXPECT_EQ(smemsetstep(s, 10), -1) << "a fixed stream has no step";
  EXPECT_EQ(smemopen(data, 4, "q"), nullptr);
  EXPECT_EQ(smemopen(nullptr, 4, "r"), nullptr);
  EXPECT_EQ(smemopen_grow("rw", 0, 0), nullptr);
  sclose(s);

  // A stream over a descriptor: the memory queries must turn it down and not take its handle for a
  // StrmMemBuf. smem_isfixed answers 0 here as it does for a growable stream, so 0 alone does not
  // mean growable.
  STRM *local = sfdopen(0, "r");
  unsigned char *base;
  int32_t length;
  EXPECT_EQ(smemgetbuf(local, &base, &length), -1);
  EXPECT_EQ(smem_isfixed(local), 0);
  EXPECT_EQ(smemsetstep(local, 1), -1);
  local->handle = -1;  // keep standard input open
  sclose(local);
}

}  // namespace
