// The display-server wire format: golden frames of requests in the native and the UTF-8 mode
// (texts, the blocks that the UTF-8 mode codes differently, the rewritten structures), the
// limits of the open request, and what the decoders do with bad input from the server.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/strm.h"
#include "text/codeweave_binding.h"
#include "ui/ds_wire.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Filled by the two hooks that SetUp installs. A request test compares the bytes written to a
// memory stream, a decoding test reads bytes built by hand, and both look here for what was
// reported or declared fatal. The fatal hook returns, so the code under test runs on after a fatal
// error and its later behaviour can be checked.
std::vector<std::string> reports, fatals;

// Takes pairs of width in bytes and value and writes them most significant byte first: {2, 7}
// becomes 00 07 and {4, 0x01020304} becomes 01 02 03 04. Negative numbers are given as their two's
// complement, such as 0xFFFF for a 16-bit -1.
Bytes Be(std::initializer_list<std::pair<int, uint32_t>> fields) {
  Bytes b;
  for (auto [w, v] : fields)
    for (int i = w - 1; i >= 0; --i) b.push_back(uint8_t(v >> (8 * i)));
  return b;
}
// The left side is taken by value and extended, so a frame can be spelled as a chain of parts in
// wire order.
Bytes operator+(Bytes a, const Bytes &b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// No terminating NUL is added; where the wire has one the tests append Bytes{0}, which is a single
// zero byte, whereas Bytes(30, 0) is thirty of them.
Bytes Str(const std::string &s) { return Bytes(s.begin(), s.end()); }
// Marker, class, and the message header.
Bytes Head(int cls, int type, uint32_t pid, uint32_t obj, uint32_t count) {
  // The widths add up to 2 + 2 + 2 + 4 + 4 + 4 = 18 bytes, the size of a frame without attributes.
  return Be({{1, 0x9A}, {1, 0xEA}, {2, uint32_t(cls)}, {2, uint32_t(type)}, {4, pid}, {4, obj}, {4, count}});
}

class DsWire : public ::testing::Test {
 protected:
  // Runs more than once in a test: the table-driven tests call SetUp and TearDown around each
  // case, on top of the calls made by the framework. It must therefore cope with streams that are
  // still open and with the state a fatal error left behind.
  void SetUp() override {
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
    reports.clear();
    fatals.clear();
    DsSetReportHooks([](const char *, int, const char *, const char *) {},
                     [](int severity, const char *, const char *report) {
                       reports.push_back(std::to_string(severity) + ":" + report);
                     });
    DsSetFatalHook([](const char *text) { fatals.push_back(text); });
    DsWireReset();
    if (out_) sclose(out_);  // a case of a table starts afresh
    if (in_) sclose(in_);
    // Cleared because it has just been closed; otherwise TearDown would close it a second time in
    // a test that receives nothing.
    in_ = nullptr;
    out_ = smemopen_grow("w", 256, 256);
    // Requests need no input stream; Receive supplies one later.
    DsWireSetStreams(nullptr, out_);
  }
  // The streams are detached before they are closed, so the wire code is not left holding a closed
  // one. The pointers are cleared because the framework calls this again after the last case of a
  // table. The UTF-8 mode is switched off here and not in SetUp, so a case that turns it on relies
  // on this call.
  void TearDown() override {
    DsWireSetUtf8(0);
    DsWireSetStreams(nullptr, nullptr);
    if (out_) sclose(out_);
    if (in_) sclose(in_);
    out_ = in_ = nullptr;
    DsSetReportHooks(nullptr, nullptr);
    DsSetFatalHook(nullptr);
    DsWireReset();
  }
  // Flushes first, so that buffered bytes are in the memory buffer, and then copies everything
  // written since SetUp. Nothing is consumed, so a second call gives the same bytes. A failure
  // gives an empty result, which the comparison in the test then shows.
  Bytes Sent() {
    sflush(out_);
    unsigned char *base;
    int32_t n;
    if (smemgetbuf(out_, &base, &n) != 0) return {};
    return Bytes(base, base + n);
  }
  // Whatever the server sends, as the input stream.
  void Receive(const Bytes &b) {
    // The old stream goes before input_ is overwritten, since it was opened on that buffer. The
    // bytes are kept in a member because the new stream reads them after this method has returned.
    if (in_) sclose(in_);
    input_.assign(b.begin(), b.end());
    in_ = smemopen(input_.data(), int32_t(input_.size()), "r");
    DsWireSetStreams(in_, out_);
  }
  // Searches for a part of a report, because the full text also holds details such as line
  // numbers.
  bool Reported(const std::string &text) {
    for (const std::string &r : reports)
      if (r.find(text) != std::string::npos) return true;
    return false;
  }

  // Null means closed, which is what lets SetUp and TearDown run repeatedly.
  STRM *out_ = nullptr, *in_ = nullptr;
  std::vector<uint8_t> input_;
};

TEST_F(DsWire, RequestWithoutAttributesIs18Bytes) {
  DsMessage(12, 5, 7);
  ASSERT_EQ(DsSendMessage(), 1);
  EXPECT_EQ(Sent(), Head(1, 12, 5, 7, 0));
  EXPECT_EQ(Sent().size(), 18u);
  // Sending closes the request, and -1 says that none is open.
  EXPECT_EQ(DsCurrentRequest(), -1);
}

// The second value does not replace the first: the header counts 2 and both go out in the order
// they were set. The report has severity 4 and does not stop the request.
TEST_F(DsWire, DuplicateAttributeIsReportedAndSentTwice) {
  DsMessage(24, 1, 2);
  DsSetAttribute(3, int32_t(10));  // DsNx
  DsSetAttribute(3, int32_t(11));
  DsSendMessage();
  EXPECT_EQ(Sent(), Head(1, 24, 1, 2, 2) + Be({{2, 3}, {4, 10}, {2, 3}, {4, 11}}));
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].substr(0, 2), "4:");
  EXPECT_TRUE(Reported("DsSetMessageAttribute"));
}

TEST_F(DsWire, ThirtyThirdAttributeIsDropped) {
  DsMessage(24, 1, 2);
  Bytes want;
  // Ids 69 to 101 make 33 attributes. The first 32, up to id 100, are expected with a header count
  // of 32, and id 101 is left out and reported.
  for (int id = 69; id <= 101; ++id) {  // all integers or longs
    DsSetAttribute(id, int32_t(id));
    if (id <= 100) want = want + Be({{2, uint32_t(id)}, {4, uint32_t(id)}});
  }
  DsSendMessage();
  EXPECT_EQ(Sent(), Head(1, 24, 1, 2, 32) + want);
  EXPECT_TRUE(Reported("DS_INTERR"));
}

TEST_F(DsWire, AttributeWithoutRequestOrOfAnotherTypeIsNotQueued) {
  // No DsMessage has been called yet, so there is no request to hold the attribute.
  DsSetAttribute(3, int32_t(1));
  EXPECT_TRUE(Reported("DS_REQNOTSET"));
  DsMessage(24, 1, 2);
  DsSetAttribute(68, "x");  // DsNargList: not transferable
  DsSendMessage();
  // The refused attribute does not spoil the request, which still goes out with a count of 0.
  EXPECT_EQ(Sent(), Head(1, 24, 1, 2, 0));
}

// One attribute sent alone in a request. An empty value with text set stands for a null pointer,
// not for an empty string.
struct Golden {
  const char *what;
  int utf8;
  int type, id;
  Bytes value;     // what the caller hands (a text: its bytes without NUL)
  bool text;
  Bytes wire;      // the attribute on the wire after its id
};

TEST_F(DsWire, GoldenAttributes) {
  // Lengths are big-endian and count bytes, while the UTF-16 units have their low byte first: "AB"
  // becomes 41 00 42 00 with length 4. Attribute 33 is converted in message 15 but not in message
  // 24, where 327 and 355 are.
  const Golden cases[] = {
      {"native text carries its NUL", 0, 13, 11, Str("Hi"), true, Str("Hi") + Bytes{0}},
      {"native missing text is one NUL", 0, 13, 11, {}, true, Bytes{0}},
      {"UTF-8 text has a 16-bit length", 1, 13, 11, Str("Hi"), true, Be({{2, 2}}) + Str("Hi")},
      {"native block", 0, 15, 33, Str("AB"), false, Be({{4, 2}}) + Str("AB")},
      {"33 as UTF-16 inside message 15", 1, 15, 33, Str("AB"), false, Be({{4, 4}, {2, 0x4100}, {2, 0x4200}})},
      {"33 as bytes outside message 15", 1, 24, 33, Str("AB"), false, Be({{4, 2}}) + Str("AB")},
      {"327 as UTF-16", 1, 24, 327, Str("A"), false, Be({{4, 2}, {2, 0x4100}})},
      {"355 as UTF-16", 1, 24, 355, Str("A"), false, Be({{4, 2}, {2, 0x4100}})},
      {"native string array goes as it is", 0, 24, 328, Str("ab") + Bytes{0} + Str("c"), false,
       Be({{4, 4}}) + Str("ab") + Bytes{0} + Str("c")},
  };
  for (const Golden &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    // Set again for every case, since TearDown goes back to the native mode.
    DsWireSetUtf8(c.utf8);
    std::string v(c.value.begin(), c.value.end());
    DsMessage(c.type, 3, 4);
    if (c.text)
      DsSetAttribute(c.id, c.value.empty() ? nullptr : v.c_str());
    else
      DsSetAttribute(c.id, v.data(), int32_t(v.size()));
    DsSendMessage();
    EXPECT_EQ(Sent(), Head(1, c.type, 3, 4, 1) + Be({{2, uint32_t(c.id)}}) + c.wire);
    EXPECT_TRUE(fatals.empty());
    TearDown();
  }
}

TEST_F(DsWire, StringArraysOfTheUtf8Mode) {
  // Sent as a 16-bit count of strings, then each string behind its own 16-bit length. For this run
  // that is 2 + (2 + 2) + (2 + 1) = 9 bytes, the 32-bit length in front. The explicit size 4 keeps
  // the inner NUL in the std::string.
  const std::string run("ab\0c", 4);  // the last string without NUL counts too
  for (int id : {308, 309, 310, 314, 328, 365}) {
    SCOPED_TRACE(id);
    SetUp();
    DsWireSetUtf8(1);
    DsMessage(24, 1, 1);
    DsSetAttribute(id, run.data(), int32_t(run.size()));
    DsSendMessage();
    EXPECT_EQ(Sent(), Head(1, 24, 1, 1, 1) + Be({{2, uint32_t(id)}, {4, 9}, {2, 2}, {2, 2}}) + Str("ab") +
                          Be({{2, 1}}) + Str("c"));
    TearDown();
  }
}

// Each string loses its NUL and gains a 16-bit length in front, so the block grows by one byte a
// string, and the fields around it are copied as they are. Menu data version 1 shows it: 16 + 2 +
// 4 = 22 bytes go in and 23 come out.
TEST_F(DsWire, StructuresRewrittenInTheUtf8Mode) {
  struct Case {
    const char *what;
    int id;
    Bytes block, wire;
  };
  // In the last case the count says 5 but the block ends after one string. The rewriting stops at
  // the end of the block and passes the count on unchanged.
  const Case cases[] = {
      {"menu data version 2", 232,
       Be({{4, 2}, {4, 2}, {1, 1}, {2, 7}}) + Str("File") + Bytes{0} + Be({{1, 3}, {1, 2}, {2, 8}}) + Str("X") +
           Bytes{0} + Be({{1, 0}}),
       Be({{4, 2}, {4, 2}, {1, 1}, {2, 7}, {2, 4}}) + Str("File") + Be({{1, 3}, {1, 2}, {2, 8}, {2, 1}}) + Str("X") +
           Be({{1, 0}})},
      {"menu data version 1", 232, Be({{4, 1}, {4, 1}, {4, 1}, {4, 9}}) + Str("A") + Bytes{0} + Be({{4, 5}}),
       Be({{4, 1}, {4, 1}, {4, 1}, {4, 9}, {2, 1}}) + Str("A") + Be({{4, 5}})},
      {"command strings", 266, Be({{4, 1}, {4, 1}, {4, 77}}) + Str("a") + Bytes{0} + Str("bc") + Bytes{0},
       Be({{4, 1}, {4, 1}, {4, 77}, {2, 1}}) + Str("a") + Be({{2, 2}}) + Str("bc")},
      {"tree data version 1", 330, Be({{4, 1}, {4, 1}, {4, 1}}) + Bytes(18, 0xEE) + Be({{1, 9}}) + Str("n") + Bytes{0},
       Be({{4, 1}, {4, 1}, {4, 1}}) + Bytes(18, 0xEE) + Be({{1, 9}, {2, 1}}) + Str("n")},
      {"the count says more than the block holds", 266, Be({{4, 1}, {4, 5}, {4, 1}}) + Str("z") + Bytes{0},
       Be({{4, 1}, {4, 5}, {4, 1}, {2, 1}}) + Str("z")},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    DsWireSetUtf8(1);
    DsMessage(24, 1, 1);
    DsSetAttribute(c.id, c.block.data(), int32_t(c.block.size()));
    DsSendMessage();
    // The length on the wire is that of the rewritten block, not the one handed to DsSetAttribute.
    EXPECT_EQ(Sent(), Head(1, 24, 1, 1, 1) + Be({{2, uint32_t(c.id)}, {4, uint32_t(c.wire.size())}}) + c.wire);
    EXPECT_TRUE(fatals.empty());
    TearDown();
  }
}

TEST_F(DsWire, StructuresRefusedInTheUtf8Mode) {
  struct Case {
    int id;
    Bytes block;
    const char *fatal;
  };
  // The first three fail on their version number. The fourth has a version that is accepted, but
  // its 30 bytes do not hold the two entries it announces.
  const Case cases[] = {
      {232, Be({{4, 4}, {4, 0}}), "DsWriteUTF8MenuData: Illegal DsNmenuData version"},
      {266, Be({{4, 2}, {4, 0}}), "DsWriteUTF8CommandStrings: Illegal DsNcommandStrings version"},
      {330, Be({{4, 3}, {4, 0}, {4, 0}}), "DsWriteUTF8TreeData: Illegal DsNTreeData version"},
      {330, Be({{4, 2}, {4, 2}, {4, 0}}) + Bytes(30, 0), "DsWriteUTF8TreeData: Illegal DsNTreeData size"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.fatal);
    // Also ends the refusal to send that the previous case's fatal error caused; without it the
    // next case would send nothing.
    SetUp();
    DsWireSetUtf8(1);
    DsMessage(24, 1, 1);
    DsSetAttribute(c.id, c.block.data(), int32_t(c.block.size()));
    DsSendMessage();
    EXPECT_EQ(fatals, std::vector<std::string>{c.fatal});
    // After the fatal error nothing more is sent.
    DsMessage(12, 1, 1);
    EXPECT_EQ(DsSendMessage(), 0);
    TearDown();
  }
}

// A null text is replaced by a default one on the wire. The second DsSendNAck returns -1 and adds
// no bytes, which the comparison of the whole output shows. On the reading side an answer other
// than "O.K." gives -1.
TEST_F(DsWire, SyncOkAndNack) {
  DsWriteSync();
  DsSendOK();
  DsSendNAck(nullptr);
  EXPECT_EQ(DsSendNAck("again"), -1);
  EXPECT_EQ(Sent(), Be({{1, 0x9A}, {1, 0xEA}, {2, 7}}) + Str("O.K.") + Bytes{0} + Str("ERROR (empty message)\n") +
                        Bytes{0});
  Receive(Str("O.K.") + Bytes{0} + Str("NO") + Bytes{0});
  EXPECT_EQ(DsReadOK(), 0);
  EXPECT_EQ(DsReadOK(), -1);
}

// ---- decoding -------------------------------------------------------------------------------

class DsFrames : public DsWire {
 protected:
  // The frame is reused from case to case, so attributes left by an earlier read are released
  // first.
  void SetUp() override {
    DsWire::SetUp();
    DsAttrListFree(&frame_.list);
  }
  void TearDown() override {
    // Must come before the frame is overwritten, or the pointers to allocated attribute data would
    // be lost.
    DsAttrListFree(&frame_.list);
    frame_ = DsFrame{};
    DsWire::TearDown();
  }
  DsFrame frame_{};
};

TEST_F(DsFrames, GarbageBeforeAFrameIsSkipped) {
  // 0xEA alone, 0x9A twice: the scan ends only at 0x9A 0xEA.
  Receive(Be({{1, 0xEA}, {1, 0}, {1, 0x9A}, {1, 0x9A}, {1, 0xEA}, {2, 7}}));
  // The second 0x9A has to count as a possible start of the marker; a scan that dropped back to
  // the beginning on it would miss this frame.
  EXPECT_EQ(DsReadFrame(&frame_), 1);
  EXPECT_EQ(frame_.cls, DS_CLASS_SYNC);
  // DsReadFrame returns 1 for a frame, 0 when the stream ends and -1 for a frame it refuses.
  EXPECT_EQ(DsReadFrame(&frame_), 0);
  EXPECT_TRUE(Reported("DS_NOMESS"));
}

// The 905 bytes beyond the limit are read and discarded up to the NUL. If they were left in the
// stream, the second attribute would be read from the middle of the text. Its value 0xFFFFFFFE
// comes back signed, as -2.
TEST_F(DsFrames, NativeTextOf5000BytesKeepsItsFirst4095) {
  Receive(Head(3, 25, 9, 10, 2) + Be({{2, 11}}) + Bytes(5000, 'x') + Bytes{0} + Be({{2, 3}, {4, 0xFFFFFFFE}}));
  ASSERT_EQ(DsReadFrame(&frame_), 1);
  EXPECT_EQ(frame_.header.type, 25);
  EXPECT_EQ(frame_.header.process, 9);
  ASSERT_EQ(frame_.list.count, 2);
  EXPECT_EQ(frame_.list.attrs[0].length, 4095);
  EXPECT_EQ(std::string(static_cast<char *>(frame_.list.attrs[0].data)), std::string(4095, 'x'));
  EXPECT_EQ(frame_.list.attrs[1].value, -2);
}

// The allocated flag tells whether the list owns the data. Two short texts fit in the scratch
// buffers, and the third gets memory of its own.
TEST_F(DsFrames, ShortTextsUseTheScratchBuffers) {
  Receive(Head(3, 25, 0, 0, 3) + Be({{2, 11}}) + Str("a") + Bytes{0} + Be({{2, 14}}) + Str("b") + Bytes{0} +
          Be({{2, 15}}) + Str("c") + Bytes{0});
  ASSERT_EQ(DsReadFrame(&frame_), 1);
  EXPECT_EQ(frame_.list.attrs[0].allocated, 0);
  EXPECT_EQ(frame_.list.attrs[1].allocated, 0);
  EXPECT_EQ(frame_.list.attrs[2].allocated, 1);  // both scratch buffers in use
  EXPECT_STREQ(static_cast<char *>(frame_.list.attrs[2].data), "c");
}

// The count of 33 is refused before an attribute is read, so the list stays empty and the
// attribute bytes remain in the stream, to be skipped as garbage by the next read.
TEST_F(DsFrames, ExtendedEventWith33AttributesIsReportedAndNotRead) {
  Receive(Be({{1, 0x9A}, {1, 0xEA}, {2, 10}, {2, 29}, {4, 5}, {4, 6}, {4, 33}, {2, 17}, {4, 1}}) +
          Be({{1, 0x9A}, {1, 0xEA}, {2, 7}}));
  EXPECT_EQ(DsReadFrame(&frame_), -1);
  EXPECT_EQ(frame_.list.count, 0);
  EXPECT_TRUE(Reported("Too many attributes received "));
  EXPECT_EQ(DsReadFrame(&frame_), 1);  // the marker scan finds the next frame
  EXPECT_EQ(frame_.cls, DS_CLASS_SYNC);
}

// The header says 7, yet the next frame follows directly; reading attributes by that count would
// swallow it.
TEST_F(DsFrames, ReplyErrorCarriesNoAttributesWhateverItsCount) {
  Receive(Head(5, 25, 4, 8, 7) + Be({{1, 0x9A}, {1, 0xEA}, {2, 7}}));
  ASSERT_EQ(DsReadFrame(&frame_), 1);
  EXPECT_EQ(frame_.cls, DS_CLASS_REPLY_ERROR);
  EXPECT_EQ(frame_.list.count, 0);
  ASSERT_EQ(DsReadFrame(&frame_), 1);
  EXPECT_EQ(frame_.cls, DS_CLASS_SYNC);
}

TEST_F(DsFrames, BlockLengthsBeyondTheStreamOr16MbAreRefused) {
  struct Case {
    const char *what;
    Bytes frame;
    int result;
  };
  // The result is 0 where the length is acceptable but the stream ends too early, and -1 where the
  // frame itself is refused. Array lengths count elements: 0x00400001 values of 32 bits take
  // 16777220 bytes, 4 more than 16 MB.
  const Case cases[] = {
      {"block beyond the stream", Head(3, 25, 0, 0, 1) + Be({{2, 33}, {4, 0x00100000}}) + Str("short"), 0},
      {"block beyond 16 MB", Head(3, 25, 0, 0, 1) + Be({{2, 33}, {4, 0x01000001}}), -1},
      {"negative block", Head(3, 25, 0, 0, 1) + Be({{2, 33}, {4, 0xFFFFFFFF}}), -1},
      {"32-bit array beyond 16 MB", Head(3, 25, 0, 0, 1) + Be({{2, 28}, {4, 0x00400001}}), -1},
      {"16-bit array beyond the stream", Head(3, 25, 0, 0, 1) + Be({{2, 42}, {4, 1000}, {2, 1}}), 0},
      {"attribute 0", Head(3, 25, 0, 0, 1) + Be({{2, 0}, {4, 0}}), -1},
      {"attribute 368", Head(3, 25, 0, 0, 1) + Be({{2, 368}, {4, 0}}), -1},
      {"argument list", Head(3, 25, 0, 0, 1) + Be({{2, 68}, {4, 0}}), -1},
      {"33 attributes in a reply", Head(3, 25, 0, 0, 33), -1},
      {"class unknown", Be({{1, 0x9A}, {1, 0xEA}, {2, 2}}), -1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Receive(c.frame);
    EXPECT_EQ(DsReadFrame(&frame_), c.result);
    // A frame that fails leaves no partly read list behind.
    EXPECT_EQ(frame_.list.count, 0);
    TearDown();
  }
}

// The length of an array is its number of elements, not bytes, and the elements are in the byte
// order of the host after decoding.
TEST_F(DsFrames, Arrays) {
  Receive(Head(3, 25, 0, 0, 2) + Be({{2, 42}, {4, 2}, {2, 0xFFFF}, {2, 3}, {2, 28}, {4, 1}, {4, 0x01020304}}));
  ASSERT_EQ(DsReadFrame(&frame_), 1);
  ASSERT_EQ(frame_.list.attrs[0].length, 2);
  EXPECT_EQ(static_cast<uint16_t *>(frame_.list.attrs[0].data)[0], 0xFFFF);
  EXPECT_EQ(static_cast<uint32_t *>(frame_.list.attrs[1].data)[0], 0x01020304u);
}

TEST_F(DsFrames, InboundStructuresStopTheUtf8Mode) {
  const std::pair<int, const char *> cases[] = {
      {232, "DsReadAttribute: no get on DsNmenuData supported"},
      {266, "DsReadAttribute: no get on DsNcommandStrings supported"},
      {330, "DsReadAttribute: no get on DsNtreeData supported"},
  };
  for (auto [id, text] : cases) {
    SCOPED_TRACE(text);
    SetUp();
    DsWireSetUtf8(1);
    // The attribute id alone is enough for the refusal; the block is empty.
    Receive(Head(3, 25, 0, 0, 1) + Be({{2, uint32_t(id)}, {4, 0}}));
    EXPECT_EQ(DsReadFrame(&frame_), -1);
    EXPECT_EQ(fatals, std::vector<std::string>{text});
    TearDown();
  }
}

TEST_F(DsFrames, Utf8TextsAndStringArrays) {
  DsWireSetUtf8(1);
  // The length 7 covers the count (2), the length and text of "a" (2 + 1) and the length of an
  // empty string (2). Decoded, each string gets its NUL back, which gives 3 bytes. The second
  // frame announces 1 byte, too few even for the count.
  Receive(Head(3, 25, 0, 0, 2) + Be({{2, 11}, {2, 2}}) + Str("Hi") + Be({{2, 328}, {4, 7}, {2, 2}, {2, 1}}) +
          Str("a") + Be({{2, 0}}) + Head(3, 25, 0, 0, 1) + Be({{2, 328}, {4, 1}}));
  ASSERT_EQ(DsReadFrame(&frame_), 1);
  EXPECT_STREQ(static_cast<char *>(frame_.list.attrs[0].data), "Hi");
  EXPECT_EQ(std::string(static_cast<char *>(frame_.list.attrs[1].data), size_t(frame_.list.attrs[1].length)),
            std::string("a\0\0", 3));
  EXPECT_EQ(DsReadFrame(&frame_), -1);
  EXPECT_TRUE(Reported("DsReadUTF8StringArray: illegal data length"));
}

TEST_F(DsFrames, EventsByType) {
  struct Case {
    const char *what;
    Bytes body;
    DsEvent want;
  };
  // Some 16-bit fields are widened with their sign and some without: 0xFFFE in a key press becomes
  // -2, but 0xFFFF in a menu select stays 65535. Enter notify drops its first two short fields,
  // and the grid packs its last two into one slot, (11 << 16) | 10 = 720906.
  const Case cases[] = {
      {"key press", Be({{2, 4}, {4, 3}, {4, 11}, {4, 0x41}, {2, 0xFFFE}}), {4, 3, {11, 0x41, 0, 0, -2}}},
      {"button press", Be({{2, 1}, {4, 3}, {4, 11}, {2, 0xFFFF}, {2, 5}, {4, 6}, {4, 7}, {2, 8}, {2, 9}}),
       {1, 3, {11, -1, 5, 6, 7, 8, 9}}},
      {"menu select", Be({{2, 7}, {4, 2}, {4, 20}, {2, 0xFFFF}}), {7, 2, {20, 0xFFFF}}},
      {"enter notify", Be({{2, 10}, {4, 2}, {4, 20}, {2, 1}, {2, 2}, {2, 3}, {2, 0xFFFC}}), {10, 2, {20, 3, -4}}},
      {"list box", Be({{2, 23}, {4, 2}, {4, 1}, {4, 2}, {4, 3}, {2, 4}}), {23, 2, {1, 2, 3, 4}}},
      {"grid", Be({{2, 29}, {4, 2}, {4, 1}, {4, 2}, {4, 3}, {4, 4}, {4, 5}, {4, 6}, {4, 7}, {4, 8}, {4, 9}, {2, 10},
                   {2, 11}}),
       {29, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, (11 << 16) | 10}}},
      {"unknown type keeps its type and target", Be({{2, 13}, {4, 2}}), {13, 2, {}}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    Receive(Be({{1, 0x9A}, {1, 0xEA}, {2, 4}}) + c.body);
    ASSERT_EQ(DsReadFrame(&frame_), 1);
    // The records are compared byte for byte, so slots that an event does not fill must be zero.
    EXPECT_EQ(Bytes(reinterpret_cast<const uint8_t *>(&frame_.event), reinterpret_cast<const uint8_t *>(&frame_.event + 1)),
              Bytes(reinterpret_cast<const uint8_t *>(&c.want), reinterpret_cast<const uint8_t *>(&c.want + 1)));
    TearDown();
  }
}

TEST_F(DsFrames, GridExtendedEventFillsTheRecord) {
  Receive(Be({{1, 0x9A}, {1, 0xEA}, {2, 10}, {2, 29}, {4, 5}, {4, 6}, {4, 5}}) + Be({{2, 17}, {4, 3}}) +
          Be({{2, 18}, {4, 4}}) + Be({{2, 256}, {4, 4}, {4, 1}, {4, 2}, {4, 3}, {4, 4}}) + Be({{2, 138}, {4, 0x10007}}) +
          Be({{2, 252}, {4, 2}}));
  ASSERT_EQ(DsReadFrame(&frame_), 1);
  // The header gives target 5 and first slot 6, and attributes 17 and 18 give 3 and 4. The array
  // 1, 2, 3, 4 of attribute 256 is stored with its pairs swapped, as 2, 1, 4, 3. The last slot
  // joins the low half of 0x10007 with the 2 of attribute 252: (2 << 16) | 7 = 131079.
  const DsEvent want = {29, 5, {6, 3, 4, 0, 0, 2, 1, 4, 3, (2 << 16) | 7}};
  EXPECT_EQ(std::memcmp(&frame_.event, &want, sizeof want), 0);
  EXPECT_EQ(frame_.list.count, 5);
}

TEST_F(DsFrames, RepliesAndTheirAttributes) {
  Receive(Head(3, 40, 0, 77, 3) + Be({{2, 220}}) + Str("mylib") + Bytes{0} + Be({{2, 221}}) + Str("f(1)") + Bytes{0} +
          Be({{2, 5}, {4, 640}}) + Head(5, 40, 0, 78, 2));
  DsReply reply{};
  DsHeader h;
  uint16_t cls;
  // The steps of DsReadFrame done singly: marker, class, header and then the body, in the order of
  // the bytes on the wire.
  ASSERT_EQ(DsReadMessageNumber(), 1);
  ASSERT_EQ(DsReadClass(&cls), 1);
  ASSERT_EQ(DsReadMessageHeader(&h), 1);
  ASSERT_EQ(DsReadReplyInto(&reply, h), 1);
  EXPECT_EQ(reply.state, 1);
  int32_t v;
  const void *p;
  EXPECT_EQ(DsGetAttribute(&reply.list, 5, &v, &p), 1);
  EXPECT_EQ(v, 640);
  EXPECT_EQ(DsGetAttributeLength(&reply.list, 5), 4);
  EXPECT_EQ(DsGetAttributeLength(&reply.list, 221), 4);
  EXPECT_EQ(DsGetAttribute(&reply.list, 6, &v, &p), 0);
  char text[64];
  // Joins attributes 220 and 221 with a space and returns the object number from the header, 77
  // here.
  EXPECT_EQ(DsDllAnswerText(&reply, text, sizeof text), 77);
  EXPECT_STREQ(text, "mylib f(1)");
  ASSERT_EQ(DsReadMessageNumber(), 1);
  ASSERT_EQ(DsReadClass(&cls), 1);
  ASSERT_EQ(DsReadMessageHeader(&h), 1);
  // Reuses the reply that still holds three attributes; afterwards its state is -1, its list is
  // empty and the answer text call returns 0.
  DsSetReplyError(&reply, h);
  EXPECT_EQ(reply.state, -1);
  EXPECT_EQ(reply.list.count, 0);
  EXPECT_EQ(DsDllAnswerText(&reply, text, sizeof text), 0);
}

TEST_F(DsFrames, UnicodeKeysOfTheUtf8Mode) {
  DsEvent ev{DsNkeyPress, 1, {0, int32_t(0x9A000041u)}};
  DsConvertUnicodeKey(&ev);  // native mode: unchanged
  EXPECT_EQ(uint32_t(ev.data[1]), 0x9A000041u);
  DsWireSetUtf8(1);
  // In the UTF-8 mode the top byte is removed and 0x41 remains; a key without it, such as 0x0D
  // below, passes unchanged.
  DsConvertUnicodeKey(&ev);
  EXPECT_EQ(ev.data[1], 0x41);
  DsEvent plain{DsNkeyPress, 1, {0, 0x0D}};
  DsConvertUnicodeKey(&plain);
  EXPECT_EQ(plain.data[1], 0x0D);
}

}  // namespace
