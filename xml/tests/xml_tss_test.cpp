// The bridges between TSS and UTF-8: the writer's and the parser's converters, their warnings
// (characters the plain TSS sets lack, a normalised text too long for its area), and the check
// that a TSS text can go into a document.
#include <cstring>
#include <string>
#include <vector>

#include "base/al_log.h"
#include "tests/captured_log.h"
#include "text/codeweave_binding.h"
#include "text/tss_icu_text.h"
#include "text/tss_locale.h"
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

// The text settings a case changes, put back at its end: the UTF-T handler, the store mode and
// the normalisation hook (none by default: texts are kept as converted).
struct TextSettings {
  TssUtftModeHandler utft = codeweave.TssGetUtftModeHandler();
  int store_mode = TSSstore_mode();
  ~TextSettings() {
    codeweave.TssSetUtftModeHandler(utft);
    TSSset_store_mode(store_mode);
    TSSset_normalize_hook(nullptr);
  }
};

// UTF-8 as TSS in UTF-T form, straight from the conversion library.
std::string UtftOf(const std::string &utf8) {
  char out[64];
  TssConversionControl c = {uint32_t(utf8.size()), 0xFFFFFFFFu, sizeof out, TssFlagNoTerminator, 0, 0, 0};
  int32_t n = codeweave.CodeweaveUtf8ToTss(utf8.data(), out, &c);
  return n < 0 ? std::string("?") : std::string(out, size_t(n));
}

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

// Plain TSS (no UTF-T) holds only the characters of the current sets: the parser's converter
// substitutes the others, says so with what it made, and answers -3.
TEST(XmlTss, CharactersThePlainSetsLackAreLogged) {
  TextSettings settings;
  codeweave.TssSetUtftModeHandler([] { return 0; });
  LogCapture capture;
  char out[64];
  EXPECT_EQ(xmlUtf8ToCodeweaveer(out, "caf\xc3\xa9 \xe4\xb8\xad", sizeof out), -3);
  EXPECT_STREQ(out, "caf\xe9 ?");
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "Could not map one or more characters to TSS\n(resulting in caf\xe9 ?)");
  // What the sets hold converts without a word.
  EXPECT_EQ(xmlUtf8ToCodeweaveer(out, "caf\xc3\xa9", sizeof out), 4);
  EXPECT_EQ(logged.size(), 1u);
}

// Normalisation to composed form can lengthen a text: U+0958 has no composed form of its own and
// becomes U+0915 U+093C (as Python's unicodedata.normalize("NFC") also gives), 4 bytes of UTF-T
// becoming 8. When the area holds the converted text but not the normalised one, the converter
// says so and answers -2.
TEST(XmlTss, NormalisedTextLongerThanItsArea) {
  TextSettings settings;
  codeweave.TssSetUtftModeHandler([] { return 1; });
  TSSset_store_mode(2);
  TSSset_normalize_hook(TssUniNormalize);
  LogCapture capture;
  const char qa[] = "\xe0\xa5\x98";
  char out[16];
  EXPECT_EQ(xmlUtf8ToCodeweaveer(out, qa, 6), -2);
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0], "Could not Normalize due to buffer overflow (max size 6, needed 8)");
  EXPECT_EQ(xmlUtf8ToCodeweaveer(out, qa, sizeof out), 8);
  EXPECT_EQ(std::string(out, 8), UtftOf("\xe0\xa4\x95\xe0\xa4\xbc"));
  EXPECT_EQ(logged.size(), 1u);

  // In a document: 1300 of them are 3900 bytes, converted into the data text's smallest area
  // (10240 bytes) as 5200, normalised as 10400.
  Context ctx;
  char message[XML_MESSAGE_SIZE];
  std::string text;
  for (int i = 0; i < 1300; ++i) text += qa;
  std::string doc = "<r>" + text + "</r>";
  EXPECT_EQ(xmlTssReadBuffer(message, doc.data(), int32_t(doc.size()), ctx), nullptr);
  EXPECT_STREQ(message, "Conversion to LOCAL failed");
  EXPECT_EQ(logged.back(), "Could not Normalize due to buffer overflow (max size 10240, needed 10400)");
}
