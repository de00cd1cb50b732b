// The bridges between TSS and UTF-8: the writer's and the parser's converters, their warnings,
// and the check that a TSS text can go into a document.
#include <cstring>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "tests/captured_log.h"
#include "xml/tests/xml_test_util.h"
#include "xml/xml_int.h"

using xml_test::Context;
using xml_test::Dump;

namespace {

std::vector<std::string> &logged = ntv_test::CapturedMessages();

// Catches the log's messages, and only sends them to the hook, for its lifetime.
struct LogCapture {
  uint32_t mask;
  LogCapture() : mask(log_mask()) {
    log_set_mask(LOG_HOOK);
    ntv_test::CaptureLog();
  }
  ~LogCapture() {
    ntv_test::StopCapturingLog();
    log_set_mask(mask);
  }
};

}  // namespace

TEST(XmlTss, CheckTssString) {
  LogCapture capture;
  EXPECT_EQ(xmlCheckTssString(""), 1);
  EXPECT_EQ(xmlCheckTssString("plain text & <markup>"), 1);
  EXPECT_EQ(xmlCheckTssString("bad\x01"), 0);
  std::string big(20000, 'a');
  EXPECT_EQ(xmlCheckTssString(big.c_str()), 1);
  big[15000] = '\x02';
  EXPECT_EQ(xmlCheckTssString(big.c_str()), 0);
  EXPECT_EQ(xml_quiet_conversion, 0);
  EXPECT_TRUE(logged.empty());
}

TEST(XmlTss, ConvertersAndTheirLimits) {
  LogCapture capture;
  char out[16];
  EXPECT_EQ(xmlTssToUtf8Converter(out, "abc", sizeof out), 3);
  EXPECT_STREQ(out, "abc");
  EXPECT_EQ(xmlTssToUtf8Converter(out, "abcdefgh", 4), -2);
  EXPECT_EQ(xmlUtf8ToCodeweaveer(out, "xyz", sizeof out), 3);
  EXPECT_STREQ(out, "xyz");
  EXPECT_EQ(xmlUtf8ToCodeweaveer(out, "abcdefgh", 4), -2);
  EXPECT_TRUE(logged.empty());
}

TEST(XmlTss, TssReadersAndWritersRoundTrip) {
  Context ctx;
  char message[XML_MESSAGE_SIZE];
  const char doc[] = "<?xml version=\"1.0\"?><r a=\"1\"><c>t &amp; u</c><e/></r>";
  XmlNode *r = xmlTssReadBuffer(message, doc, int32_t(sizeof doc - 1), ctx);
  ASSERT_NE(r, nullptr) << message;
  EXPECT_EQ(Dump(r), "r(a=1)[c['t & u'] e]");
  char area[128];
  int32_t n = xmlTssWriteArea(area, sizeof area, r, r, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(area, size_t(n)), doc);
  EXPECT_EQ(xmlTssWriteMemory(area, 10, r, r, 0), n);
}

TEST(XmlTss, DocumentsRoundTripThroughTss) {
  Context ctx;
  char message[XML_MESSAGE_SIZE];
  const std::string doc = "<?xml version=\"1.0\"?><r v=\"\xe2\x82\xac\"><t>caf\xc3\xa9 \xe4\xb8\xad "
                          "\xf0\x9f\x98\x80</t><\xc3\xa9l\xc3\xa9ment/></r>";
  XmlNode *r = xmlTssReadBuffer(message, doc.data(), int32_t(doc.size()), ctx);
  ASSERT_NE(r, nullptr) << message;
  // Each text is TSS now: checked as such, and written back as the same UTF-8.
  EXPECT_EQ(xmlCheckTssString(xmlGetAttributeValue(r, "v")), 1);
  EXPECT_EQ(std::strstr(r->fchild->fchild->text, "caf\xc3\xa9"), nullptr);
  char area[256];
  int32_t n = xmlTssWriteArea(area, sizeof area, r, r, 0);
  ASSERT_GT(n, 0);
  EXPECT_EQ(std::string(area, size_t(n)), doc);
  // A single-byte TSS text with high bytes becomes UTF-8 on the way out.
  XmlNode *e = xmlNewDataElement(nullptr, "e", ctx, "caf\xe9");
  n = xmlTssWriteArea(area, sizeof area, e, e, 0);
  EXPECT_EQ(std::string(area, size_t(n)), "<?xml version=\"1.0\"?><e>caf\xc3\xa9</e>");
}

TEST(XmlTss, SubstitutionsAreLoggedUnlessQuiet) {
  LogCapture capture;
  char out[64];
  const char substituted[] = "x\x9b\x30\xa1\xa1";
  EXPECT_EQ(xmlTssToUtf8Converter(out, substituted, sizeof out), -3);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].rfind("Could not map one or more characters to UTF8\n(from x", 0), 0u);
  // The check converts quietly.
  EXPECT_EQ(xmlCheckTssString(substituted), 0);
  EXPECT_EQ(logged.size(), 1u);
}

TEST(XmlTss, ANameLongerThanItsAreaFailsToConvert) {
  Context ctx;
  char message[XML_MESSAGE_SIZE];
  std::string name;
  for (int i = 0; i < 3000; ++i) name += "\xc3\xa9";  // 6000 bytes of UTF-8, 12000 of TSS
  std::string doc = "<" + name + "/>";
  EXPECT_EQ(xmlTssReadBuffer(message, doc.data(), int32_t(doc.size()), ctx), nullptr);
  EXPECT_STREQ(message, "Conversion to LOCAL failed");
  // Data texts get an area of their own size.
  doc = "<r>" + name + "</r>";
  EXPECT_NE(xmlTssReadBuffer(message, doc.data(), int32_t(doc.size()), ctx), nullptr) << message;
}
