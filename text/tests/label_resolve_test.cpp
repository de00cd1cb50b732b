// Label resolution: the sources, the label directory and versions file, the index file along the
// VRC chain, version "?", the defaults and their measurement, and the refused requests.
#include <gtest/gtest.h>

#include <cstring>

#include "base/al_path.h"
#include "base/services.h"
#include "tests/test_util.h"
#include "text/label_key.h"
#include "text/label_resolve.h"
#include "tools/label_build.h"

namespace {

// KW is exactly the longest key, 29 characters, so a full key has no terminator in its column.
constexpr int N = 4, W = 20, DW = 12, KW = 29;

// A request together with the arrays it points to. The pointers in r lead into this same object,
// so a Call must stay where it was built: a copy would still read and write the arrays of the
// original.
struct Call {
  LabelRequest r;
  char texts[N][W];
  int32_t heights[N], lengths[N];
  char defaults[N][DW];
  int32_t req_h[N], req_l[N], flags[N];
  char keys[N][KW];
  char codes[N][17];
  int32_t contexts[N];
  Call(const char *lang, const char *version, const char *release, const char *customer, int32_t source) {
    // Outputs start as '#' and -1, values no test expects from a resolved label, so entries the
    // resolver left alone can be recognised. The inputs start blank, which is their padding.
    std::memset(texts, '#', sizeof texts);
    std::memset(defaults, ' ', sizeof defaults);
    std::memset(keys, ' ', sizeof keys);
    std::memset(codes, ' ', sizeof codes);
    for (int i = 0; i < N; i++) heights[i] = lengths[i] = -1, req_h[i] = 1, req_l[i] = W, flags[i] = 0, contexts[i] = 0;
    std::strcpy(r.language, lang), std::strcpy(r.package, "tt"), std::strcpy(r.version, version);
    std::strcpy(r.release, release), std::strcpy(r.customer, customer);
    // The source goes in as the request's flags: 0 reads the index files by key or code pair, 1
    // the label table, 2 uses the defaults alone.
    r.flags = source, r.count = N, r.out_length = W, r.texts = &texts[0][0], r.heights = heights, r.lengths = lengths;
    r.default_length = DW, r.defaults = &defaults[0][0], r.req_heights = req_h, r.req_lengths = req_l;
    r.label_flags = flags, r.key_length = KW, r.keys = &keys[0][0], r.code_length = 17, r.codes = &codes[0][0];
    r.contexts = contexts;
  }
  // Fills the key as well as the code and context, so one Call can run either way. The copies
  // leave out the terminator to keep the blank padding, and nothing checks the widths: def may
  // have at most 12 characters and code 17.
  void Label(int i, const char *code, int context, const char *def) {
    std::memcpy(defaults[i], def, std::strlen(def));
    std::memcpy(codes[i], code, std::strlen(code));
    contexts[i] = context;
    char k[LOOKUPKEY_SIZE];
    lookupkey_hash(code, context, k);
    std::memcpy(keys[i], k, std::strlen(k));
  }
  // For an all-blank text find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is
  // empty.
  std::string Text(int i) const {
    std::string s(texts[i], W);
    return s.substr(0, s.find_last_not_of(' ') + 1);
  }
  // Code pairs take one argument more than keys, 16 against 15; the eight array dimensions all
  // equal the request's count.
  int Run(bool code_pairs) { return label_resolve_call(code_pairs, code_pairs ? 16 : 15, std::vector<int32_t>(8, N), r); }
};

struct Install {
  ntv_test::ScratchVse vse;
  Install() {
    al_set_vse_dir(vse.path().c_str());  // ${VSE} of the label paths: this installation, not an earlier one
    // The versions file has one byte per language: byte 2 holds 7 for directory 2.2.7, and byte 37
    // holds 5 for B.37.5. These numbers must agree with the directories built below.
    std::string versions(40, char(0));
    versions[2] = 7, versions[37] = 5;
    ntv_test::WriteFile(vse.file("lib/labels/tt/versions"), versions);
    Build("lib/labels/tt/2.2.7", "B40_c_c4", {{"tccom.ok", 1, "OK"}, {"twoline", 3, "one\ntwo"}});
    Build("lib/labels/tt/B.37.5", "7_1", {{"tccom.ok", 1, "Okay"}});
  }
  // A separate void function because ASSERT_TRUE returns from the function it stands in, which a
  // constructor doesn't allow. A failure leaves only Build, and the test goes on.
  void Build(const std::string &dir, const std::string &name, const std::vector<LabelSource> &labels) {
    std::string error;
    ntv_test::WriteFile(vse.file(dir + "/placeholder"), "");
    ASSERT_TRUE(LabelIndexWrite(labels, vse.file(dir), name, error)) << error;
  }
};

TEST(LabelResolve, ByLookupKeyAndByCodePair) {
  Install inst;
  for (bool pairs : {false, true}) {
    Call c("2", "B40", "c", "c4", 0);
    c.Label(0, "tccom.ok", 1, "dflt");
    c.Label(1, "missing", 1, "the default");
    c.Label(2, "twoline", 3, "x");
    // The constructor allows one line per label; this text has two.
    c.req_h[2] = 2;
    c.Label(3, "tccom.ok", 1, "skipped");
    c.flags[3] = LABEL_RESOLVED;
    // A missing label doesn't fail the call: entry 1 gets its default and the result is still 0.
    EXPECT_EQ(c.Run(pairs), 0);
    EXPECT_EQ(c.Text(0), "OK");
    EXPECT_EQ(c.heights[0], 1);
    EXPECT_EQ(c.lengths[0], 2);
    EXPECT_EQ(c.Text(1), "the default");
    EXPECT_EQ(c.lengths[1], 11);
    EXPECT_EQ(c.Text(2), "one\ntwo");
    EXPECT_EQ(c.heights[2], 2);
    // The length is that of the longest line, 3 for "one" and "two", not the 7 characters of the
    // whole text.
    EXPECT_EQ(c.lengths[2], 3);
    // An entry already marked LABEL_RESOLVED is passed over: neither its text nor its height is
    // written.
    EXPECT_EQ(std::string(c.texts[3], W), std::string(W, '#'));
    EXPECT_EQ(c.heights[3], -1);
  }
}

TEST(LabelResolve, LanguageBAndTheVrcChainAndVersionFromTheList) {
  Install inst;
  Call c("B", "8", "1", "", 0);
  c.Label(0, "tccom.ok", 1, "d");
  // The own VRC has no index file; its parent 7_1 has.
  auto saved = label_services;
  // The chain lists the requested VRC first and its parent after it, with the parts blank-padded
  // to 4, 2 and 4 characters.
  label_services.vrc_chain = [](const char *, const LabelVrc &v) {
    return std::vector<LabelVrc>{v, {"7   ", "1 ", "    "}};
  };
  EXPECT_EQ(c.Run(false), 0);
  EXPECT_EQ(c.Text(0), "Okay");
  // Restored before the next request, which must run without a replaced hook.
  label_services = saved;

  Call q("2", "?", "", "", 0);
  q.Label(0, "tccom.ok", 1, "d");
  EXPECT_EQ(q.Run(false), -1);  // no package VRC list
  EXPECT_EQ(q.Text(0), "d");
  // Colons separate the VRCs of the list and blanks their parts. The first one, "B40 c c4", is
  // chosen and written back into the request, as the checks on v.r show.
  label_services.package_vrc_text = [](const char *p) -> const char * {
    return std::strcmp(p, "tt") == 0 ? "B40 c c4:7 1" : nullptr;
  };
  Call v("2", "?", "", "", 0);
  v.Label(0, "tccom.ok", 1, "d");
  EXPECT_EQ(v.Run(false), 0);
  EXPECT_STREQ(v.r.version, "B40");
  EXPECT_STREQ(v.r.release, "c");
  EXPECT_STREQ(v.r.customer, "c4");
  EXPECT_EQ(v.Text(0), "OK");
  label_services = saved;
}

TEST(LabelResolve, FailuresGiveDefaults) {
  Install inst;
  struct Case {
    const char *lang, *version;
  } cases[] = {{"#", "B40"}, {"z", "B40"}, {"2", "9"}};  // bad language, short versions, no index
  for (const Case &k : cases) {
    Call c(k.lang, k.version, "c", "c4", 0);
    c.Label(0, "tccom.ok", 1, "dflt");
    // Captured only to keep the expected messages out of the test output; the text is thrown away.
    testing::internal::CaptureStderr();
    EXPECT_EQ(c.Run(false), -1) << k.lang;
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(c.Text(0), "dflt");
  }
  // The index file now exists but holds just two bytes, which must end like a missing one: -1 and
  // the default text.
  ntv_test::WriteFile(inst.vse.file("lib/labels/tt/2.2.7/B40_c_c4.idx"), "I0");
  Call c("2", "B40", "c", "c4", 0);
  c.Label(0, "tccom.ok", 1, "dflt");
  EXPECT_EQ(c.Run(false), -1);
  EXPECT_EQ(c.Text(0), "dflt");
}

TEST(LabelResolve, DefaultsOnlyAndTheirMeasure) {
  Call c("2", "B40", "c", "c4", 2);
  // Two lines, the longest "abc": height 2 and length 3, because the trailing blanks aren't
  // measured.
  c.Label(0, "a", 1, "ab\nabc   ");
  c.Label(1, "b", 1, "");
  EXPECT_EQ(c.Run(false), 0);
  EXPECT_EQ(c.heights[0], 2);
  EXPECT_EQ(c.lengths[0], 3);
  EXPECT_EQ(c.Text(0), "ab\nabc");
  // An empty default still counts as one line, of length 0.
  EXPECT_EQ(c.heights[1], 1);
  EXPECT_EQ(c.lengths[1], 0);
  uint32_t saved = vsh_debug_flags;
  vsh_debug_flags |= 0x10000000;
  Call d("2", "B40", "c", "c4", 2);
  d.Label(0, "a", 1, "text");
  d.Run(false);
  vsh_debug_flags = saved;
  // With this debug flag set the first character of a default is replaced by 'F', so "text" shows
  // as "Fext"; an empty default stays empty.
  EXPECT_EQ(d.Text(0), "Fext");
  EXPECT_EQ(d.Text(1), "");
}

TEST(LabelResolve, RefusedRequests) {
  Call zero("2", "B40", "c", "c4", 2);
  // No labels is a success that writes nothing.
  zero.r.count = 0;
  EXPECT_EQ(zero.Run(false), 0);
  EXPECT_EQ(std::string(zero.texts[0], W), std::string(W, '#'));

  Call dims("2", "B40", "c", "c4", 2);
  std::vector<int32_t> d(8, N);
  // One dimension below the request's count is enough to refuse the call before any text is
  // written.
  d[3] = N - 1;
  EXPECT_EQ(label_resolve_call(false, 15, d, dims.r), -1);
  EXPECT_EQ(std::string(dims.texts[0], W), std::string(W, '#'));

  Call few("2", "B40", "c", "c4", 0);
  EXPECT_EQ(label_resolve_call(true, 15, std::vector<int32_t>(9, N), few.r), -1);

  Call shorter("2", "B40", "c", "c4", 2);
  // The output column is one character narrower than the defaults, 11 against 12, so a full
  // default could not fit.
  shorter.r.out_length = DW - 1;
  EXPECT_EQ(shorter.Run(false), -1);
  EXPECT_EQ(std::string(shorter.texts[0], W), std::string(W, '#'));

  Call three("2", "B40", "c", "c4", 3);  // the index files without keys
  // Without the key array there is one argument and one dimension less: 14 and 7.
  EXPECT_EQ(label_resolve_call(false, 14, std::vector<int32_t>(7, N), three.r), -1);
  EXPECT_EQ(std::string(three.texts[0], W), std::string(W, '#'));

  Call db("2", "B40", "c", "c4", 1);  // the label table holds nothing yet
  db.Label(0, "x", 1, "dd");
  EXPECT_EQ(db.Run(false), 0);
  EXPECT_EQ(db.Text(0), "dd");
}

TEST(LabelResolve, IndexNames) {
  // The parts lose their padding and are joined by underscores; a blank customer drops out
  // together with its underscore, giving "7_1".
  EXPECT_EQ(label_index_name({"B40 ", "c ", "c4  "}), "B40_c_c4");
  EXPECT_EQ(label_index_name({"7   ", "1 ", "    "}), "7_1");
}

}  // namespace
