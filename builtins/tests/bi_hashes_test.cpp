// Base64, SHA-1, the identifier texts and the key lists: the routines against coreutils base64 and
// sha1sum, openssl and Python's hashlib and uuid over random inputs; the built-ins in assembled
// programs (results, output variables too small, the SHA-1 object table, UUID texts).
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>

#include "base/al_mem.h"
#include "builtins/bi_codec.h"
#include "builtins/bi_codec_int.h"
#include "builtins/tests/core_fixture.h"
#include "driver/dbs_uuid.h"

namespace {

std::string Hex(const uint8_t *p, size_t n) {
  std::string out;
  char b[3];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    out += b;
  }
  return out;
}

// The lines a command prints.
std::vector<std::string> Output(const std::string &command) {
  std::vector<std::string> lines;
  FILE *f = popen(command.c_str(), "r");
  if (!f) return lines;
  std::string line;
  int c;
  while ((c = std::fgetc(f)) != EOF) {
    if (c == '\n') {
      lines.push_back(line);
      line.clear();
    } else {
      line += char(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  pclose(f);
  return lines;
}

std::string Sha1Of(const std::string &data) {
  sha1_context c = {};
  sha1_init(&c);
  // In uneven pieces, so that the block buffer fills across calls.
  size_t at = 0, piece = 1;
  while (at < data.size()) {
    size_t n = std::min(piece, data.size() - at);
    sha1_update(&c, data.data() + at, n);
    at += n;
    // The pieces are 1, 4, 13, 40, 121 bytes and so on, ending at 1, 5, 18, 58 and 179. The fifth
    // completes a 64-byte block that held 58 bytes, covers a whole one and leaves 51 bytes for the
    // next call.
    piece = piece * 3 + 1;
  }
  return Hex(sha1_final(&c), 20);
}

std::string Base64Of(const std::string &data) {
  std::string out(size_t(base64_encoded_length(int64_t(data.size()))), '?');
  EXPECT_EQ(base64_encode(data.data(), int32_t(data.size()), out.data(), int32_t(out.size())), int32_t(out.size()));
  return out;
}

class Peers : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/ntv_hashes_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    std::mt19937 rng(20261217);
    // SHA-1 pads with at least one byte and an 8-byte length: 55 bytes just fit a 64-byte block
    // with it (55 + 1 + 8), 56 need a second, and 119 and 120 are the same edge one block on. The
    // order matters too, as the line-break test takes entry 12, the 100000 bytes.
    std::vector<size_t> sizes = {0, 1, 2, 3, 55, 56, 63, 64, 65, 119, 120, 4096, 100000};
    for (int i = 0; i < 12; ++i) sizes.push_back(rng() % 100001);
    for (size_t k = 0; k < sizes.size(); ++k) {
      std::string data(sizes[k], '\0');
      for (char &ch : data) ch = char(rng());
      std::string path = dir_ + "/in" + std::to_string(k);
      // The unnamed stream closes at the end of the statement, so the file is complete before a
      // command reads it.
      std::ofstream(path, std::ios::binary) << data;
      inputs_.push_back({path, data});
    }
  }
  void TearDown() override { std::system(("rm -rf " + dir_).c_str()); }
  struct Input {
    std::string path, data;
  };
  std::string dir_;
  std::vector<Input> inputs_;
};

// Every input's digest from sha1sum, openssl and hashlib, and its Base64 from coreutils and Python,
// equal what the routines make (the digest with the processor's SHA instructions and without).
TEST_F(Peers, DigestAndBase64EqualThePeers) {
  // All paths go on one command line, and the peers print a line per file in that order, so line k
  // belongs to inputs_[k].
  std::string files;
  for (const Input &in : inputs_) files += " " + in.path;
  std::vector<std::string> sha1sum = Output("sha1sum" + files);
  std::vector<std::string> openssl = Output("openssl dgst -sha1 -r" + files);
  // Each line is 40 hex digits, a space and the Base64 text, hence substr(0, 40) and substr(41)
  // below. For the empty input the line is 41 characters long, and substr(41) is then an empty
  // text, not an error.
  std::vector<std::string> python = Output(
      "python3 -c 'import sys,hashlib,base64\n"
      "for p in sys.argv[1:]:\n"
      "  d=open(p,\"rb\").read(); print(hashlib.sha1(d).hexdigest(), base64.b64encode(d).decode())'" +
      files);
  ASSERT_EQ(sha1sum.size(), inputs_.size());
  ASSERT_EQ(openssl.size(), inputs_.size());
  ASSERT_EQ(python.size(), inputs_.size());
  for (bool portable : {false, true}) {
    sha1_portable_for_test(portable);
    for (size_t k = 0; k < inputs_.size(); ++k) {
      std::string digest = Sha1Of(inputs_[k].data);
      SCOPED_TRACE(std::to_string(inputs_[k].data.size()) + " bytes, portable " + std::to_string(portable));
      EXPECT_EQ(sha1sum[k].substr(0, 40), digest);
      EXPECT_EQ(openssl[k].substr(0, 40), digest);
      EXPECT_EQ(python[k].substr(0, 40), digest);
    }
  }
  // The switch outlives the loop, so it is turned off again for whatever runs next.
  sha1_portable_for_test(false);
  for (size_t k = 0; k < inputs_.size(); ++k) {
    std::string mine = Base64Of(inputs_[k].data);
    // For an empty file base64 prints nothing, so Output gives no line and the expected text is
    // empty.
    std::vector<std::string> coreutils = Output("base64 -w0 " + inputs_[k].path);
    EXPECT_EQ(coreutils.empty() ? "" : coreutils[0], mine) << inputs_[k].data.size();
    EXPECT_EQ(python[k].substr(41), mine) << inputs_[k].data.size();
    // And back, through both decoders.
    std::string back(inputs_[k].data.size(), '\0');
    EXPECT_EQ(base64_decode(back.data(), mine.data(), int32_t(mine.size()), int32_t(back.size())),
              int32_t(back.size()));
    EXPECT_EQ(back, inputs_[k].data);
    unsigned char *data = nullptr;
    int32_t length = -1;
    ASSERT_TRUE(xml_base64_decode(mine.c_str(), &data, &length));
    EXPECT_EQ(std::string(reinterpret_cast<char *>(data), size_t(length)), inputs_[k].data);
    al_free(data);
  }
}

// Line breaks of a wrapped text (coreutils' 76 columns) are skipped; other bytes refuse the text.
TEST_F(Peers, DecodingSkipsLineBreaksAndRefusesOtherBytes) {
  const Input &in = inputs_[12];  // 100000 bytes
  std::vector<std::string> wrapped = Output("base64 " + in.path);
  std::string text;
  // Output dropped the tool's newlines; a carriage return and a newline go in their place, so that
  // the decoder has to skip both.
  for (const std::string &l : wrapped) text += l + "\r\n";
  std::string back(in.data.size(), '\0');
  EXPECT_EQ(base64_decode(back.data(), text.data(), int32_t(text.size()), int32_t(back.size())), int32_t(back.size()));
  EXPECT_EQ(back, in.data);
  // Stops writing at the capacity but counts on.
  char two[3] = "??";
  EXPECT_EQ(base64_decode(two, "YWJj", 4, 2), 3);
  EXPECT_EQ(std::string(two, 2), "ab");
  // In the second text a sound group comes before the bad byte, and out must still be as it was: a
  // refused text may not be partly decoded.
  for (const char *bad : {"YW*j", "YWJj\x01", "YW-J", "Y\xc3\xa9Jj"}) {
    char out[8] = "unset";
    EXPECT_EQ(base64_decode(out, bad, int32_t(std::strlen(bad)), 8), -1) << bad;
    EXPECT_STREQ(out, "unset") << bad;
  }
  // No room: nothing written, the length still given.
  char small[3] = {'x', 'y', 'z'};
  EXPECT_EQ(base64_encode("abc", 3, small, 3), 4);
  EXPECT_EQ(std::string(small, 3), "xyz");
}

// Stricter than base64_decode: line breaks are refused, the length must be a multiple of 4, and =
// may stand only at the end. Bits left over by the padding must be 0. Q is 010000, so YQ== gives
// a; R is 010001, whose last four bits belong to no byte, so YR== is refused. YWJ= fails likewise
// on the last two bits of J.
TEST(XmlBase64, MalformedTextsAreRefused) {
  struct Case {
    const char *text;
    bool ok;
    const char *bytes;
  } cases[] = {
      {"YWJj", true, "abc"},  {"YQ==", true, "a"},    {"YWI=", true, "ab"}, {"", true, ""},
      {"YWJ", false, ""},     {"YQ=", false, ""},     {"Y===", false, ""},  {"=QWJ", false, ""},
      {"YW\nJj", false, ""},  {"YQ=a", false, ""},    {"YR==", false, ""},  {"YWJ=", false, ""},
      {"YWJjYQ==YWJj", false, ""},
  };
  for (const Case &c : cases) {
    // A start value other than null shows that the decoder itself sets data to null on refusal.
    unsigned char *data = reinterpret_cast<unsigned char *>(1);
    int32_t length = -1;
    EXPECT_EQ(xml_base64_decode(c.text, &data, &length), c.ok) << c.text;
    if (c.ok) EXPECT_EQ(std::string(reinterpret_cast<char *>(data), size_t(length)), c.bytes) << c.text;
    else EXPECT_EQ(data, nullptr) << c.text;
    al_free(data);
  }
  char *text = xml_base64_encode(1, "a");
  EXPECT_STREQ(text, "YQ==");
  al_free(text);
  // No bytes give a null pointer here, not an empty text, although decoding an empty text
  // succeeds.
  EXPECT_EQ(xml_base64_encode(0, "a"), nullptr);
}

// The 22-character form of a UUID and its text agree with Python's uuid on the same 16 bytes.
TEST(UuidTexts, FormsAgreeWithPython) {
  std::vector<std::string> forms;
  std::string args;
  for (int i = 0; i < 8; ++i) {
    uuid_rec u;
    uuid_create(&u);
    char b64[25], text[37], again[37];
    uuid_to_base64(u, b64);
    ASSERT_EQ(std::strlen(b64), 24u);
    EXPECT_EQ(std::string(b64 + 22), "==");
    uuid_format(u, text);
    // 16 bytes make 22 characters and ==; the count of 22 keeps the padding out of the read.
    ASSERT_TRUE(uuid_format_base64(true, 22, b64, again));
    EXPECT_STREQ(again, text);
    forms.push_back(text);
    args += std::string(" ") + b64;
  }
  std::vector<std::string> python = Output(
      "python3 -c 'import sys,uuid,base64\n"
      "for t in sys.argv[1:]: u=uuid.UUID(bytes=base64.b64decode(t)); print(u, u.version)'" + args);
  ASSERT_EQ(python.size(), forms.size());
  for (size_t i = 0; i < forms.size(); ++i) EXPECT_EQ(python[i], forms[i] + " 4");
  char out[37] = "unset";
  // With true as the first argument an x after the 22nd character fails and spaces pass; with
  // false the x passes as well. The 21-character call also shows that a failure empties out.
  EXPECT_FALSE(uuid_format_base64(true, 21, "AAAAAAAAAAAAAAAAAAAAAA", out));
  EXPECT_STREQ(out, "");
  EXPECT_FALSE(uuid_format_base64(true, 23, "AAAAAAAAAAAAAAAAAAAAAAx", out));
  EXPECT_TRUE(uuid_format_base64(true, 24, "AAAAAAAAAAAAAAAAAAAAAA  ", out));
  EXPECT_STREQ(out, "00000000-0000-0000-0000-000000000000");
  EXPECT_TRUE(uuid_format_base64(false, 23, "AAAAAAAAAAAAAAAAAAAAAAx", out));
  EXPECT_FALSE(uuid_format_base64(true, 22, "AAAAAAAAAAAAAAAAAAAA*A", out));
}

// The driver makes the identifiers of its new rows itself; for the same 16 bytes its text is the
// shell's 22-character form (the edges of the alphabet and the last character's 2 bits included).
TEST(UuidTexts, DriverIdentifierEqualsTheShellForm) {
  std::mt19937 rng(105);
  std::vector<std::array<uint8_t, 16>> cases = {{}, {}};
  // The 128 bits fill 21 characters of 6 bits and leave 2 for the last one. All zeros end in A;
  // all ones end in 110000, which is 48, the letter w.
  cases[1].fill(0xFF);
  for (int i = 0; i < 200; ++i) {
    std::array<uint8_t, 16> b;
    for (auto &x : b) x = uint8_t(rng());
    cases.push_back(b);
  }
  for (const auto &b : cases) {
    uuid_rec u;
    uuid_from_bytes(b.data(), &u);
    char shell[25];
    uuid_to_base64(u, shell);
    uint8_t driver[DBS_UUID_CHARS];
    dbs_uuid_text(b.data(), driver);
    ASSERT_EQ(std::string(reinterpret_cast<char *>(driver), DBS_UUID_CHARS), std::string(shell, UUID_BASE64_CHARS))
        << Hex(b.data(), b.size());
  }
}

TEST(KeyLists, CountedEntriesAndTheEndMark) {
  std::string list;
  list_put_string("a", "xy", &list);
  list_put_string("b", nullptr, &list);
  list_put_counted("c", 3, "p\0q", &list);
  list_put_counted(nullptr, 0, nullptr, &list);
  // An entry is name, length and bytes. list_put_string counts the closing null, so xy has length
  // 3 and a null pointer becomes an empty text of length 1; list_put_counted takes its count as
  // given. The size 25 (7 + 5 + 7 + 6) is spelled out because the list holds null bytes, at which
  // a plain literal would stop.
  EXPECT_EQ(list, std::string("a,3,xy\0b,1,\0c,3,p\0q<END>,", 25));
}

class HashBuiltins : public core_test::CoreTest {
 protected:
  void SetUp() override {
    CoreTest::SetUp();
    builtins_outside_install();
  }
};

TEST_F(HashBuiltins, Base64IntoVariables) {
  // Each row expects the result, then the output variable. The result is the full length even when
  // the variable is too short: YWJjZGVm is abcdef, so 6 comes back while S2 holds ab. The encoder,
  // unlike the decoder, stores nothing when short.
  RunRows({
      {"base64.encode", {"\"abc\"", "@o1:S4"}, "4|YWJj"},
      {"base64.encode", {"\"a\"", "@o2:S10"}, "4|YQ=="},
      {"base64.encode", {"\"abc\"", "@o3:S3"}, "4|"},  // no room: nothing written
      {"base64.encode", {"\"\"", "@o4:S3"}, "0|"},
      {"base64.decode", {"\"YW\\nJj\"", "@d1:S10"}, "3|abc"},
      {"base64.decode", {"\" Y W J j \\r\\n\"", "@d2:S10"}, "3|abc"},
      {"base64.decode", {"\"YWJjZGVm\"", "@d3:S2"}, "6|ab"},
      {"base64.decode", {"\"YW*Jj\"", "@d4:S10"}, "-1|"},
  });
}

TEST_F(HashBuiltins, ShaObjectsOfAProcess) {
  const std::string abc = "x:a9993e364706816aba3e25717850c26c9cd0d89d";
  const std::string empty = "x:da39a3ee5e6b4b0d3255bfef95601890afd80709";
  // Creation takes the highest free entry: 2, 1, 0. When none is free the table doubles and the
  // request gets the first new one: 3, then 5 and 4; 6, then 11 down to 7, with the freed 1 last.
  // The refused sha.compute.output at size 10 must leave the object as it was, since the next call
  // still expects the digest of abc.
  RunRows({
      {"sha.create", {}, "2"},
      {"sha.create", {}, "1"},
      {"sha.create", {}, "0"},
      {"sha.create", {}, "3"},  // the table doubles
      {"sha.create", {}, "5"},
      {"sha.create", {}, "4"},
      {"sha.create", {}, "6"},
      {"sha.create", {}, "11"},
      // Used without sha.initialize: set up at creation.
      {"!sha.add.data", {"2", "\"ab\""}},
      {"!sha.add.data", {"2", "\"c\""}},
      {"sha.compute.output", {"2", "@s1:S10"}, "-1|"},  // too small: nothing written
      {"sha.compute.output", {"2", "@s2:S20"}, "20|" + abc},
      {"!sha.initialize", {"1"}},
      {"sha.compute.output", {"1", "@s3:S20"}, "20|" + empty},
      {"!sha.destroy", {"1"}},
      {"sha.compute.output", {"1", "@s4:S20"}, "-1|"},  // a free entry
      {"sha.compute.output", {"99", "@s5:S20"}, "-1|"},
      {"sha.compute.output", {"-1", "@s6:S20"}, "-1|"},
      {"!sha.add.data", {"99", "\"x\""}},
      {"!sha.destroy", {"-1"}},
      {"sha.create", {}, "10"},
      {"sha.create", {}, "9"},
      {"sha.create", {}, "8"},
      {"sha.create", {}, "7"},
      {"sha.create", {}, "1"},  // the destroyed entry again
  });
  // A new process starts without a table.
  RunRows({{"sha.compute.output", {"2", "@s7:S20"}, "-1|"}, {"sha.create", {}, "2"}});
}

TEST_F(HashBuiltins, UuidTexts) {
  std::vector<std::string> got = RunLines({{"uuid.generate$", {}, ""}, {"uuid.generate$", {}, ""}});
  ASSERT_EQ(got.size(), 2u);
  EXPECT_NE(got[0], got[1]);
  for (const std::string &g : got) {
    ASSERT_EQ(g.size(), 22u) << g;
    EXPECT_EQ(g.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"),
              std::string::npos) << g;
  }
  // The shell's form has no padding and b64decode wants whole groups of four, so == is added for
  // Python.
  std::vector<std::string> python = Output(
      "python3 -c 'import sys,uuid,base64\nprint(uuid.UUID(bytes=base64.b64decode(sys.argv[1]+\"==\")))' " + got[0]);
  ASSERT_EQ(python.size(), 1u);
  // Four results for five rows, as the assignment to f records none. f holds the 22 characters and
  // 8 spaces, which uuid.format$ accepts like the bare text; 21 characters, or an x at the end,
  // give an empty text.
  std::vector<std::string> want = {python[0], python[0], "", ""};
  EXPECT_EQ(RunLines({
                {"uuid.format$", {"\"" + got[0] + "\""}},
                {"=", {"@f:S30", "\"" + got[0] + "        \""}},
                {"uuid.format$", {"[f]"}},
                {"uuid.format$", {"\"" + got[0].substr(0, 21) + "\""}},
                {"uuid.format$", {"\"" + got[0] + "x\""}},
            }),
            want);
}

}  // namespace
