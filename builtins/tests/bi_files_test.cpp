// The internal file table and its stream families: line reading with its modes, the binary
// items, handles shared by the processes and closed by the one that ends, a full table, memory
// streams over variables that move or grow, and directory listings.
#include <sys/stat.h>

#include <algorithm>
#include <set>

#include "base/strm.h"
#include "builtins/tests/files_fixture.h"

namespace {

using files_test::FilesTest;

TEST_F(FilesTest, LinesAreCutPushedBackOrRefusedByMode) {
  Write("lines", "abcdefgh\r\nnext\r\nlast");
  Write("tail", "abcdefg\nx\nlast");
  Table({
      {"seq.open", {Arg("lines"), "\"r\""}, "1"},
      {"seq.gets", {"@b:S5", "5", "1", "0", "@t"}, "0|abcde|1"},
      {"seq.gets", {"@b", "5", "1", "0", "@t"}, "0|next |0"},
      {"seq.gets", {"@b", "5", "1", "0", "@t"}, "0|last |0"},  // mode 0: a last line without LF
      {"seq.gets", {"@b", "5", "1", "0", "@t"}, "-1|last |0"},
      {"seq.rewind", {"1"}, "0"},
      {"seq.gets", {"@b", "5", "1", "1", "@t"}, "0|abcde|1"},  // mode 1: the rest stays
      {"seq.getc$", {"1"}, "f"},
      {"seq.gets", {"@b", "3", "1", "1", "@t"}, "0|gh   |0"},
      {"seq.gets", {"@b", "0", "1"}, "-1|gh   "},  // no room
      {"seq.open", {Arg("tail"), "\"r\""}, "2"},
      {"seq.gets", {"@b", "5", "2", "0", "@t"}, "0|abcde|1"},  // without CR, cut as well
      {"seq.gets", {"@b", "5", "2", "2", "@t"}, "0|x    |0"},
      {"seq.gets", {"@b", "5", "2", "2", "@t"}, "-1|last |1"},  // mode 2 refuses it
      {"seq.eof", {"2"}, "16"},
      {"seq.clearerr", {"2"}, "0"},
      {"seq.eof", {"2"}, "0"},
  });
}

// A based string that points nowhere takes no line: the call is refused and the line stays.
TEST_F(FilesTest, ALineIntoAStringWithoutStorageIsRefused) {
  Write("one", "first\nsecond\n");
  std::vector<std::string> lines = RunLines({{"seq.open", {Arg("one"), "\"r\""}},
                                              {"seq.gets", {"[bs]", "8", "1"}},
                                              {"seq.gets", {"@b:S6", "6", "1"}}},
                                             "symbol bs STRING|BASED|EXTERN 1\n");
  EXPECT_EQ(lines, (std::vector<std::string>{"1", "-1", "0|first "})) << AllMessages();
}

// The buffer of a stream as seq.open makes it: a file opened only for reading has a larger one
// than a file opened for reading and writing. The tests of buffer ends run with both.
struct BufferCase {
  const char *mode;
  int32_t size;
};
constexpr BufferCase kBuffers[] = {{"\"r\"", SIO_READ_BUFFER}, {"\"r+\"", 4096}};

// Lines of every length up to 40 with or without a CR at varied places (before, inside and
// after a 16-byte block), the first ones crossing the end of the first buffer; with both searches
// for a line's end (the processor's 32-byte compares and the portable one).
TEST_F(FilesTest, LinesOfEveryLengthDropTheirCarriageReturnsWhereverTheyAre) {
  for (bool portable : {false, true})
    for (const BufferCase &b : kBuffers) {
      SCOPED_TRACE(std::string(b.mode) + (portable ? ", portable search" : ""));
      sio_portable_for_test(portable);
      std::string file = std::string(size_t(b.size - 6), 'z') + "\n";
      std::vector<text_test::Call> calls = {{"seq.open", {Arg("mixed"), b.mode}, "1"},
                                            {"seq.gets", {"@b:S64", "64", "1", "0", "@t"}, "0|" + std::string(64, 'z') + "|1"}};
      std::string text;
      for (int len = 0; len <= 40; ++len) {
        text.clear();
        for (int i = 0; i < len; ++i) text += char('a' + (i + len) % 26);
        std::string line = text;
        if (len % 3 == 1) line.insert(size_t(len * 7 % (len + 1)), "\r");
        if (len % 3 == 2) line += "\r";
        if (len % 5 == 0) line.insert(line.size() / 2, "\r\r");
        file += line + "\n";
        calls.push_back({"seq.gets", {"@b", "64", "1", "0", "@t"}, "0|" + text + std::string(size_t(64 - len), ' ') + "|0"});
      }
      calls.push_back({"seq.gets", {"@b", "64", "1", "0", "@t"}, "-1|" + text + std::string(64 - text.size(), ' ') + "|0"});
      Write("mixed", file);
      Table(calls);
    }
  sio_portable_for_test(false);
}

// A line of 70 bytes whose end lies 0 to 40 bytes before the end of a buffer (each block of the
// file one buffer: a long line cut, the line, a short line up to the buffer's end), with no CR,
// a CR before its LF or one inside: the search for its end runs out of the buffer's bytes at
// every distance. The last line has no LF and fills the last buffer short, 5 bytes before the
// LF that the buffer still holds from the block before: the search stops at the bytes read. Both
// searches, as above.
TEST_F(FilesTest, LineEndsAtEveryDistanceFromTheEndOfTheBuffer) {
  for (bool portable : {false, true})
    for (const BufferCase &b : kBuffers) {
      SCOPED_TRACE(std::string(b.mode) + (portable ? ", portable search" : ""));
      sio_portable_for_test(portable);
      std::string file;
      std::vector<text_test::Call> calls = {{"seq.open", {Arg("blocks"), b.mode}, "1"}};
      auto expect = [&](const std::string &text, const std::string &truncated) {
        calls.push_back({"seq.gets", {calls.size() == 1 ? "@b:S80" : "@b", "80", "1", "0", "@t"},
                         "0|" + text.substr(0, 80) + std::string(size_t(80 - std::min<size_t>(text.size(), 80)), ' ') + "|" + truncated});
      };
      for (int d = 0; d <= 40; ++d) {
        std::string text;
        for (int i = 0; i < 70; ++i) text += char('a' + (i + d) % 26);
        std::string line = text;
        if (d % 3 == 1) line += "\r";
        if (d % 3 == 2) line.insert(size_t(d + 10), "\r");
        std::string rest = d ? std::string(size_t(d - 1), 'r') + "\n" : "";
        std::string filler(size_t(b.size - int(line.size()) - 1 - d - 1), 'y');
        file += filler + "\n" + line + "\n" + rest;
        expect(filler, "1");
        expect(text, "0");
        if (d) expect(std::string(size_t(d - 1), 'r'), "0");
      }
      ASSERT_EQ(file.size(), 41u * size_t(b.size));
      std::string last(size_t(b.size - 46), 'w');
      file += last;
      expect(last, "1");
      calls.push_back({"seq.gets", {"@b", "80", "1", "0", "@t"}, "-1|" + last.substr(0, 80) + "|1"});
      Write("blocks", file);
      Table(calls);
    }
  sio_portable_for_test(false);
}

// Positions over a file of several buffers of 12-byte lines, for both buffers: a line across
// the end of the first buffer, tell, skips back inside the buffer and forward past it, seeks from
// the start, the position and the end, push-back, the end and a rewind. The bytes read ahead
// never show: every answer is the one the position gives.
TEST_F(FilesTest, PositionsCountTheBytesTakenNotTheBytesReadAhead) {
  constexpr int32_t kLine = 12;
  auto line = [](int32_t n) {
    char text[16];
    std::snprintf(text, sizeof text, "line %06d", int(n));
    return std::string(text);
  };
  for (const BufferCase &b : kBuffers) {
    SCOPED_TRACE(b.mode);
    int32_t lines = 3 * b.size / kLine + 7, size = lines * kLine;
    std::string file;
    for (int32_t n = 0; n < lines; ++n) file += line(n) + "\n";
    Write("positions", file);
    int32_t edge = (b.size - 16) / kLine;  // the line 16 bytes before the end of the first buffer
    auto gets = [&](int32_t n) { return text_test::Call{"seq.gets", {"@b", "11", "1", "0", "@t"}, "0|" + line(n) + "|0"}; };
    auto num = [](int64_t v) { return std::to_string(v); };
    int32_t jump = (b.size / kLine + 1) * kLine, far = edge + 1 + jump / kLine;
    Table({
        {"seq.open", {Arg("positions"), b.mode}, "1"},
        {"seq.gets", {"@b:S11", "11", "1", "0", "@t"}, "0|" + line(0) + "|0"},
        {"seq.tell", {"1"}, "12"},
        {"seq.seek", {num(edge * kLine), "0", "1"}, num(edge * kLine)},
        gets(edge),
        gets(edge + 1),  // across the end of the first buffer
        {"seq.tell", {"1"}, num((edge + 2) * kLine)},
        {"seq.skip", {"-24", "1"}, num(edge * kLine)},  // back into the bytes taken
        gets(edge),
        {"seq.skip", {num(jump), "1"}, num(far * kLine)},  // past the buffer
        {"seq.getc$", {"1"}, "l"},
        {"seq.ungetc$", {"\"l\"", "1"}, "l"},
        {"seq.tell", {"1"}, num(far * kLine)},
        gets(far),
        {"seq.seek", {"-12", "1", "1"}, num(far * kLine)},
        gets(far),
        {"seq.seek", {num(-kLine), "2", "1"}, num(size - kLine)},
        gets(lines - 1),
        {"seq.tell", {"1"}, num(size)},
        {"seq.gets", {"@b", "11", "1", "0", "@t"}, "-1|" + line(lines - 1) + "|0"},
        {"seq.rewind", {"1"}, "0"},
        gets(0),
        {"seq.seek", {num(2 * b.size), "0", "1"}, num(2 * b.size)},
        {"seq.getc$", {"1"}, std::string(1, file[size_t(2 * b.size)])},
        {"seq.tell", {"1"}, num(2 * b.size + 1)},
        {"seq.close", {"1"}, "0"},
    });
  }
}

TEST_F(FilesTest, BinaryItemsAndWritesAreBigEndianBytes) {
  Table({
      {"seq.open", {Arg("bin"), "\"w+\""}, "1"},
      {"seq.w.short", {"65534", "1"}, "0"},
      {"seq.w.long", {"-2", "1"}, "0"},
      {"seq.w.short", {"65536", "1"}, "0"},  // the low 16 bits
      {"seq.puts", {"\"hi\"", "1"}, "0"},
      {"seq.write", {"\"xyz\"", "2", "1"}, "2"},
      {"seq.putc$", {"\"Q\"", "1"}, "Q"},
      {"seq.putc$", {"\"\"", "1"}, ""},
      {"seq.tell", {"1"}, "14"},
      {"seq.rewind", {"1"}, "0"},
      {"seq.r.short", {"1"}, "65534"},
      {"seq.r.long", {"1"}, "-2"},
      {"seq.skip", {"2", "1"}, "8"},
      {"seq.getc$", {"1"}, "h"},
      {"seq.ungetc$", {"\"Z\"", "1"}, "Z"},
      {"seq.ungetc$", {"\"ZZ\"", "1"}, ""},
      {"seq.read", {"@r:S4", "9", "1"}, "4|x:5a690a78"},
      {"seq.skip", {"-3", "1"}, "9"},
      {"seq.seek", {"-1", "2", "1"}, "13"},
      {"seq.getc$", {"1"}, "Q"},
      {"seq.getc$", {"1"}, ""},
      {"seq.close", {"1"}, "0"},
  });
  EXPECT_EQ(Read("bin"), std::string("\xFF\xFE\xFF\xFF\xFF\xFE\0\0hi\nxyQ", 14));
}

TEST_F(FilesTest, SpoolLineWritesWithoutTrailingBlanksAndZeroFills) {
  Table({
      {"seq.open", {Arg("spool"), "\"w\""}, "1"},
      {"=", {"@s:S10", "\"ab  \""}},
      {"seq.spool.line", {"@s", "1"}, "0|"},
      {"=", {"@s", "\"   \""}},
      {"seq.spool.line", {"@s", "1"}, "0|"},
      {"ims.spool.line", {"@s", "7"}, "-1|"},
      {"seq.close", {"1"}, "0"},
  });
  EXPECT_EQ(Read("spool"), "ab\n\n");
  // The variable is all zero bytes, not blanks.
  std::vector<std::string> lines = RunLines({{"=", {"@s:S4", "\"abcd\""}},
                                             {"seq.open", {Arg("z"), "\"w\""}},
                                             {"seq.spool.line", {"@s", "1"}},
                                             {"!times.total", {"@s", "\"00\""}},
                                             {"?", {"@s"}}});
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back(), "");
}

TEST_F(FilesTest, BadHandlesAreRefusedWithNine) {
  Table({
      {"=", {"@e", "77"}},
      {"fstat.info", {"5", "@size"}, "2|0"},
      {"?", {"@e"}, "77"},  // fstat.info leaves e alone
      {"seq.close", {"0"}, "-1"},
      {"?", {"@e"}, "9"},
      {"=", {"@e", "0"}},
      {"seq.close", {"353"}, "-1"},
      {"?", {"@e"}, "9"},
      {"seq.eof", {"0"}, "-1"},
      {"seq.read", {"@b:S4", "4", "353"}, "-1|"},
      {"seq.clearerr", {"1"}, "-1"},
      {"seq.gets", {"@b", "4", "1"}, "-1|"},
      {"pipe.open", {"\"ls\"", "\"r\""}, "-1"},
      {"seq.open", {Arg("none/such"), "\"r\""}, "-2"},
      {"dir.open", {Arg("none")}, "-2"},
      {"dir.entry", {"1"}, ""},
      {"seq.open", {Arg("f"), "\"w\"", "@res:S200"}, "1|" + Path("f")},
      {"fstat.info", {"1", "@size"}, "0|0"},
      {"dir.rewind", {"1"}, "-1"},  // a file is not a listing
      {"sock.clearerr", {"1"}, "0"},
      {"seq.lock", {"2", "0", "10", "1"}, "0"},
      {"seq.unlock", {"2", "0", "10", "1"}, "0"},
      {"seq.lock", {"1", "-1", "1", "1"}, "-22"},
      {"seq.islocked", {"1", "0", "1", "1"}, "-22"},  // a question for the file server only
      {"seq.close", {"1"}, "0"},
      {"seq.close", {"1"}, "-1"},
      {"seq.unlink", {Arg("f")}, "0"},
      {"seq.unlink", {Arg("f")}, "-2"},
  });
}

TEST_F(FilesTest, TheFullTableLogsOnceAndTheFreedNumberComesNext) {
  for (int i = 0; i < SIO_ENTRIES - 1; ++i) ASSERT_EQ(sio_alloc_entry(), i + 1);
  ntv_test::CaptureLog();
  Table({
      {"seq.open", {Arg("x"), "\"w\""}, "352"},
      {"seq.open", {Arg("y"), "\"w\""}, "-11"},
      {"ims.openvba", {"\"w+\""}, "-11"},
      {"dir.open", {"\"/\""}, "-11"},
  });
  ntv_test::StopCapturingLog();
  std::string log = ntv_test::CapturedText();
  size_t n = 0;
  for (size_t at = log.find("Internal file table is full (352)"); at != std::string::npos;
       at = log.find("Internal file table is full (352)", at + 1))
    ++n;
  EXPECT_EQ(n, 3u) << log;  // once for each refused open
  sio_free_entry(100);
  sio_free_entry(7);
  Table({{"seq.open", {Arg("x"), "\"r\""}, "7"}, {"seq.open", {Arg("x"), "\"r\""}, "100"}});
}

TEST_F(FilesTest, HandlesAreSharedAndTheEndingProcessClosesItsOwn) {
  Write("shared", "data\n");
  // An entry of another process: usable and closable by this one.
  int32_t h = sio_alloc_entry();
  ASSERT_EQ(h, 1);
  sio_entry *e = sio_entry_of_handle(h);
  e->first = sopen_default(Path("shared").c_str(), "r");
  e->kind = SIO_FILE;
  e->state = -1;
  Table({
      {"seq.gets", {"@b:S4", "4", "1"}, "0|data"},
      {"seq.close", {"1"}, "0"},
      {"seq.open", {Arg("shared"), "\"r\""}, "1"},
      {"seq.open", {Arg("shared"), "\"r\""}, "2"},
      {"seq.close", {"1"}, "0"},
  });
  EXPECT_EQ(sio_kind_of_handle(1), 0);
  EXPECT_EQ(sio_kind_of_handle(2), 0) << "the process's end closed the handle it left open";
}

TEST_F(FilesTest, MemoryStreamsFollowTheirVariables) {
  const std::string vars = "symbol bs STRING|BASED|EXTERN 1\nsymbol view STRING|BASED|EXTERN 1\n";
  std::vector<std::string> lines = RunLines(
      {
          // A stream over a BASED variable that alloc.mem moves writes into the new storage.
          {"alloc.mem", {"[bs]", "4"}},
          {"ims.openfba", {"[bs]", "4", "\"w+\""}},
          {"ims.write", {"\"ab\"", "2", "1"}},
          {"alloc.mem", {"[bs]", "64"}},
          {"ims.write", {"\"cdef\"", "4", "1"}},  // the stream keeps its size: a short write
          {"ims.rewind", {"1"}},
          {"ims.read", {"@r:S4", "4", "1"}},
          {"ims.close", {"1"}},
          // A growable stream's view follows it as it grows and is emptied when it closes.
          {"ims.openvba", {"\"w+\"", "16"}},
          {"ims.write", {"\"hello\"", "5", "1"}},
          {"ims.getproperties", {"1", "[view]", "@n"}},
          {"!times.on", {"[view]"}},
          {"ims.write", {"\"0123456789012345678901234567890123456789\"", "40", "1"}},
          {"!times.on", {"[view]"}},
          {"ims.setvbaproperties", {"1", "100"}},
          {"ims.close", {"1"}},
          {"array.get.size.in.bytes", {"[view]"}},
          {"ims.openfba", {"[r]", "4", "\"r\""}},
          {"ims.setvbaproperties", {"1", "100"}},
          {"ims.getproperties", {"2", "[view]"}},
      },
      vars);
  EXPECT_EQ(lines, (std::vector<std::string>{"0", "1", "2", "0", "-1", "0", "4|abcd", "0", "1", "5", "0|5", "hello",
                                             "40", "hello0123456789012345678901234567890123456789", "0", "0", "0",
                                             "1", "-1", "-1"}))
      << AllMessages();
}

TEST_F(FilesTest, PropertiesOfAVariableThatIsNotABasedStringEndTheProcess) {
  ExpectEachEnds({{{{"!ims.openvba", {"\"w+\""}}, {"!ims.write", {"\"ab\"", "2", "1"}}, {"!ims.getproperties", {"1", "[l]"}}},
                   "Variable Byte Array Get Properties type violation of buffer argument"}},
                 "symbol l LONG|EXTERN\n", "[l]");
}

TEST_F(FilesTest, DirectoryEntriesCarryKindSizeAndAccess) {
  ASSERT_EQ(mkdir(Path("d").c_str(), 0755), 0);
  Write("d/a.exe", "12345");
  Write("d/b.txt", "xy");
  Write("d/e.tar.exe", "");
  ASSERT_EQ(mkdir(Path("d/c").c_str(), 0755), 0);
  std::string d = "\"" + Path("d") + "\"";
  std::vector<text_test::Call> calls = {{"dir.open", {d}}};
  for (int i = 0; i < 5; ++i) calls.push_back({"dir.entry", {"1", "0", "@k", "@size", "@acc"}});
  std::vector<std::string> lines = RunLines(calls);
  ASSERT_EQ(lines.size(), 6u) << AllMessages();
  EXPECT_EQ(lines[0], "1");
  std::set<std::string> got(lines.begin() + 1, lines.begin() + 5);
  EXPECT_EQ(got, (std::set<std::string>{"a.exe|4|5|7", "b.txt|4|2|3", "c|1|0|3", "e.tar.exe|4|0|3"}));
  EXPECT_EQ(lines[5].substr(0, 1), "|") << "the end: the empty text";
  lines = RunLines({{"dir.open", {d}}, {"dir.entry", {"1", "1"}}, {"dir.entry", {"1", "1"}},
                    {"dir.rewind", {"1"}}, {"dir.entry", {"1", "1"}}, {"dir.close", {"1"}}});
  EXPECT_EQ(lines, (std::vector<std::string>{"1", "c", "", "0", "c", "0"}));
  // A tree listing two levels deep names the entries below by their paths.
  Write("d/c/x.com", "");
  calls = {{"dir.open.tree", {d, "2"}}};
  for (int i = 0; i < 6; ++i) calls.push_back({"dir.entry", {"1", "4", "@k", "@size", "@acc"}});
  lines = RunLines(calls);
  ASSERT_EQ(lines.size(), 7u) << AllMessages();
  got = std::set<std::string>(lines.begin() + 1, lines.begin() + 5);
  EXPECT_EQ(got, (std::set<std::string>{Path("d/a.exe") + "|4|5|7", Path("d/b.txt") + "|4|2|3",
                                        Path("d/e.tar.exe") + "|4|0|3", Path("d/c/x.com") + "|4|0|7"}));
  EXPECT_EQ(lines[5].substr(0, 1), "|");
}

}  // namespace
