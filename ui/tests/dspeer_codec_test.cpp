// The scripted display server (tests/dspeer) against the client: its tables, written apart from
// the client's, entry by entry; and requests the client's codec writes, in both modes, as the
// peer's decoder reads them back (texts with their NUL or 16-bit length, attribute 33 as UTF-16
// only inside PrintPrimitive, string arrays, a duplicate attribute sent twice, extended
// characters of the UTF-8 mode).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "base/strm.h"
#include "tests/test_util.h"
#include "ui/ds_tables.h"
#include "ui/ds_wire.h"

namespace {

// Runs the peer's Python script as a child process and compares the text it prints with what the
// client's tables and codec yield. One test checks the tables straight from that output; the
// others write requests through the codec's global stream into memory, which the fixture dumps to
// a temporary file for the script to decode. The stream, the UTF-8 mode and the report hooks
// belong to the whole process, so the fixture sets them before a test and takes them back after
// it. A script that cannot start gives empty text, which fails the comparisons.
std::string Peer(const std::string &args) {
  std::string cmd = "PYTHONIOENCODING=utf-8 python3 " + std::string(DSPEER_DIR) + "/dspeer.py " + args;
  std::string out;
  FILE *p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  pclose(p);
  return out;
}

std::vector<std::string> Split(const std::string &text) {
  std::vector<std::string> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    // Text that does not end in a newline still gives its last piece, and a final newline adds no
    // empty line: "a\nb" and "a\nb\n" both give two lines.
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

TEST(DsPeerTables, SameAsTheClients) {
  std::vector<std::string> lines = Split(Peer("--tables"));
  std::vector<std::string> expected;
  for (int i = 1; i < DS_ATTR_COUNT; ++i)
    expected.push_back("attribute " + std::to_string(i) + " " + std::to_string(DsDataTypeOfAttribute(i)) + " " +
                       DsAttributeName(i));
  for (int i = 0; i < DS_MESSAGE_COUNT; ++i)
    expected.push_back("message " + std::to_string(i) + " " + DsMessageName(i));
  for (int i = 0; i < DS_EVENT_COUNT; ++i) {
    char mask[16];
    std::snprintf(mask, sizeof mask, "0x%x", unsigned(DsEventMask(i)));
    expected.push_back("event " + std::to_string(i) + " " + DsEventTypeName(i) + " " + mask + " " +
                       DsEventMaskName(i));
  }
  std::vector<std::string> got;
  for (const std::string &l : lines)
    if (l.rfind("attribute 0 ", 0) != 0) got.push_back(l);  // entry 0 is no attribute the client names
  // Ends the test on unequal sizes, since the loop below indexes expected by the size of got.
  ASSERT_EQ(got.size(), expected.size());
  for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], expected[i]);
}

class DsPeerCodec : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("VSE_SHLIB", CODEWEAVE_DIR, 1);
    // BothModes sets one attribute twice, which the codec reports; these empty hooks swallow such
    // reports.
    DsSetReportHooks([](const char *, int, const char *, const char *) {}, [](int, const char *, const char *) {});
    DsWireReset();
    out_ = smemopen_grow("w", 256, 256);
    DsWireSetStreams(nullptr, out_);
  }
  void TearDown() override {
    // The codec gives up out_ before it is closed, or its global pointer would outlive the stream.
    DsWireSetUtf8(0);
    DsWireSetStreams(nullptr, nullptr);
    sclose(out_);
    DsSetReportHooks(nullptr, nullptr);
  }
  // The frames written so far, as the peer's transcript shows them.
  std::vector<std::string> Decoded(bool utf8, bool screen = false) {
    // Bytes still buffered must reach the memory block before smemgetbuf gives its address and
    // length. The string is built with that length because the frames hold NUL bytes.
    sflush(out_);
    unsigned char *base;
    int32_t n;
    smemgetbuf(out_, &base, &n);
    std::string path = dir_.file("frames");
    ntv_test::WriteFile(path, std::string(reinterpret_cast<char *>(base), size_t(n)));
    return Split(Peer(std::string(utf8 ? "--utf8 " : "") + (screen ? "--screens - " : "") + "--decode " + path));
  }
  STRM *out_ = nullptr;
  ntv_test::TempDir dir_;
};

TEST_F(DsPeerCodec, BothModes) {
  for (int utf8 : {0, 1}) {
    SCOPED_TRACE(utf8);
    // The fixture has already run SetUp once; this pair gives each mode an empty stream, or the
    // second pass would decode the first one's frames too. The mode is set after it because
    // TearDown puts it back to 0.
    TearDown();
    SetUp();
    DsWireSetUtf8(utf8);
    DsMessage(int(DsMessageType::CloseServer), 0, 0);
    DsSendMessage();
    DsMessage(int(DsMessageType::SetStatusField), 5, 12);
    DsSetAttribute(int(DsAttr::DsNfieldNumber), 2);
    DsSetAttribute(int(DsAttr::DsNstring), "a\xE9 b");  // an extended character of Latin-1 text
    DsSetAttribute(int(DsAttr::DsNfieldNumber), 3);     // reported, and sent twice
    DsSendMessage();
    DsMessage(int(DsMessageType::PrintPrimitive), 5, 13);
    DsSetAttribute(int(DsAttr::DsNdata), "AB", 2);
    DsSendMessage();
    DsMessage(int(DsMessageType::ChangeObject), 5, 13);
    DsSetAttribute(int(DsAttr::DsNdata), "AB", 2);
    DsSetAttribute(int(DsAttr::DsNstringArray), "one\0two", 7);  // a last string without NUL
    DsSendMessage();
    std::vector<std::string> want = {
        "> request CloseServer process=0 object=0",
        "> request SetStatusField process=5 object=12 DsNfieldNumber=2 DsNstring=\"a\xC3\xA9 b\" DsNfieldNumber=3",
        "> request PrintPrimitive process=5 object=13 DsNdata=\"AB\"",
        "> request ChangeObject process=5 object=13 DsNdata=\"AB\" DsNstringArray=[\"one\" \"two\"]",
    };
    // One expectation serves both modes: the byte E9 comes back as C3 A9 either way, since the
    // script prints UTF-8 whatever the frames hold.
    EXPECT_EQ(Decoded(utf8), want);
  }
}

// What character-window requests draw in the peer's model: a cursor and PrintPrimitive, PrintString,
// a box of DrawCPrim, a status field.
TEST_F(DsPeerCodec, ModelDrawsCharacterWindows) {
  auto attr = [](DsAttr a) { return int(a); };
  DsMessage(int(DsMessageType::CreateCWindow), 5, 20);
  DsSetAttribute(attr(DsAttr::DsNparent), 11);
  DsSetAttribute(attr(DsAttr::DsNtype), 1);
  DsSetAttribute(attr(DsAttr::DsNcolumn), 0);
  DsSetAttribute(attr(DsAttr::DsNrow), 0);
  DsSetAttribute(attr(DsAttr::DsNcolumns), 10);
  DsSetAttribute(attr(DsAttr::DsNrows), 3);
  DsSendMessage();
  DsMessage(int(DsMessageType::ChangeCWindow), 5, 20);
  DsSetAttribute(attr(DsAttr::DsNtype), 9);
  DsSetAttribute(attr(DsAttr::DsNrow), 1);
  DsSetAttribute(attr(DsAttr::DsNcolumn), 2);
  DsSendMessage();
  DsMessage(int(DsMessageType::PrintPrimitive), 5, 20);
  DsSetAttribute(attr(DsAttr::DsNdata), "hi", 2);
  DsSendMessage();
  DsMessage(int(DsMessageType::PrintString), 5, 20);
  DsSetAttribute(attr(DsAttr::DsNx), 0);
  DsSetAttribute(attr(DsAttr::DsNy), 2);
  DsSetAttribute(attr(DsAttr::DsNattribute), 0);
  DsSetAttribute(attr(DsAttr::DsNstring), "abc");
  DsSendMessage();
  DsMessage(int(DsMessageType::DrawCPrim), 5, 20);
  // The box covers columns 5 to 8 (5 + 4 - 1) and rows 0 to 2, beside "hi" at row 1, column 2 and
  // "abc" at row 2, column 0. The tenth column stays blank, and the expected lines end before it.
  DsSetAttribute(attr(DsAttr::DsNtype), 5);
  DsSetAttribute(attr(DsAttr::DsNx), 5);
  DsSetAttribute(attr(DsAttr::DsNy), 0);
  DsSetAttribute(attr(DsAttr::DsNwidth), 4);
  DsSetAttribute(attr(DsAttr::DsNheight), 3);
  DsSetAttribute(attr(DsAttr::DsNattribute), 0);
  DsSendMessage();
  DsMessage(int(DsMessageType::SetStatusField), 5, 0);
  DsSetAttribute(attr(DsAttr::DsNfieldNumber), 2);
  DsSetAttribute(attr(DsAttr::DsNstring), "st");
  DsSendMessage();
  std::vector<std::string> screen;
  // The transcript mixes requests with the picture; only lines that start with "| " belong to the
  // picture, and that prefix is cut off.
  for (const std::string &l : Decoded(false, true))
    if (l.rfind("| ", 0) == 0) screen.push_back(l.substr(2));
  EXPECT_EQ(screen, (std::vector<std::string>{"window 20 (3x10)", "     +--+", "  hi |  |", "abc  +--+",
                                              "status  |  | st |  | "}));
}

}  // namespace
