// Label index files: files of the builder read back through the sectioned-file reader, the key
// search with its levels and remainder check, the choice of variants, the reading of texts from
// the ".lab" files, and damaged files (each refused with its message).
#include <gtest/gtest.h>

#include <cstring>
#include <map>

#include "base/services.h"
#include "base/strm.h"
#include "tests/test_util.h"
#include "text/label_index.h"
#include "text/label_key.h"
#include "tools/label_build.h"

namespace {

using ntv_test::ReadFile;
using ntv_test::TempDir;
using ntv_test::WriteFile;

// Builds small label sets with LabelIndexWrite in a temporary directory and checks what the index
// reader makes of them. The path is the same in most tests: Built writes the files, Open starts a
// session, FindLabelHeaderItems looks up a Key, SelectLabelHeaderItem picks a variant for an Out
// entry, and read_labels_from_dump fills in the texts of the entries selected so far. The session
// carries the result of the search to the selection, so each selection follows its own search.
// Sections takes an index file apart and writes it back with chosen damage.
std::string Key(const char *code, int context) {
  char k[LOOKUPKEY_SIZE];
  lookupkey_hash(code, context, k);
  return k;
}

// Owns the directory, so the files last as long as this object. EXPECT is used since GoogleTest's
// ASSERT macros return from the function and cannot stand in a constructor.
struct Built {
  TempDir dir;
  std::string idx;
  explicit Built(const std::vector<LabelSource> &labels) {
    std::string error;
    EXPECT_TRUE(LabelIndexWrite(labels, dir.path(), "B40_c_c4", error)) << error;
    idx = dir.file("B40_c_c4.idx");
  }
};

// The session gets the directory of the index file as label_dir before the root is read. A file
// that cannot be opened gives false, like one that is refused.
bool Open(IdxSession &s, const std::string &path) {
  s.label_dir = path.substr(0, path.rfind('/'));
  STRM *f = sopen(path.c_str(), 4096, "rb");
  return f && ReadIdxdRootItem(s, f);
}

// Rewrites a file of the builder: the sections by id, in a new order, with new header sizes.
struct Sections {
  // Id, record count, record size and data of each section. The size of the section itself is not
  // kept, since Write takes it from the data.
  std::vector<std::tuple<std::string, uint32_t, uint16_t, std::string>> list;
  explicit Sections(const std::string &file) {
    // Relies on the builder's plain layout: a header of 34 bytes and eight section headers of 14,
    // so the data starts at byte 146.
    size_t data = 34 + 8 * 14;
    for (int i = 0; i < 8; i++) {
      const unsigned char *p = reinterpret_cast<const unsigned char *>(file.data()) + 34 + 14 * i;
      uint32_t count = uint32_t(p[4]) << 24 | p[5] << 16 | p[6] << 8 | p[7];
      uint16_t size = uint16_t(p[8] << 8 | p[9]);
      uint32_t bytes = uint32_t(p[10]) << 24 | p[11] << 16 | p[12] << 8 | p[13];
      list.emplace_back(std::string(reinterpret_cast<const char *>(p), 4), count, size, file.substr(data, bytes));
      data += bytes;
    }
  }
  // Count and record size are written as they stand in the list, so a test can make them disagree
  // with the data. Sizes below 5 or 14 change just the declared value: the fixed fields are still
  // written in full.
  std::string Write(int header_size = 34, int sh_size = 14) const {
    std::string f = "I0";
    f += char(header_size), f += char(list.size()), f += char(sh_size);
    // Filler in place of the attributes: 29 bytes for a header size of 34, 28 for 33.
    f += std::string(size_t(header_size > 5 ? header_size - 5 : 0), 'a');
    auto put = [&](uint32_t v, int n) {
      for (int i = n - 1; i >= 0; i--) f += char(v >> (8 * i));
    };
    for (auto &[id, count, size, data] : list) {
      f += id;
      put(count, 4), put(size, 2), put(uint32_t(data.size()), 4);
      f += std::string(size_t(sh_size > 14 ? sh_size - 14 : 0), 'z');
    }
    for (auto &s : list) f += std::get<3>(s);
    return f;
  }
};

// Holds codes with several variants, one of them with two lines and a text file of its own, so a
// single set serves the tests of sections, of several text files and of failed reads.
std::vector<LabelSource> Sample() {
  return {
      {"tccom.ok", 1, "OK"},
      {"tccom.cancel", 1, "Cancel"},
      {"tdsls4100", 10, "Sales order"},
      {"tdsls4100", 10, "Sales ord"},
      {"tdsls4100", 10, "Sales order number"},
      {"tdsls4101", 10, "Order\nnumber", 0, "second"},
      {"tdsls4101", 10, "Order number"},
      {"a", 0, "A"},
  };
}

// The '#' fill and the -1 values show whether a call has written its results. Entry hands out
// pointers into this object, so it must stay in place until the texts are read.
struct Out {
  char text[41];
  int32_t height = -1, length = -1;
  Out() { std::memset(text, '#', sizeof text), text[40] = 0; }
  LabelEntry Entry(int h, int l, int flags, int width = 40) {
    LabelEntry e;
    e.height = h, e.length = l, e.flags = flags;
    e.text = text, e.text_length = width;
    e.height_out = &height, e.length_out = &length;
    return e;
  }
  std::string Text() const { return std::string(text, 40); }
};

// Takes at most 40 bytes, since the subtraction is unsigned.
std::string Padded(const std::string &s) { return s + std::string(40 - s.size(), ' '); }

TEST(LabelIndex, BuilderFileReadsBackWithItsAttributesAndSections) {
  Built b(Sample());
  IdxSession s;
  ASSERT_TRUE(Open(s, b.idx));
  auto *h = dynamic_cast<IdxFileHeader *>(s.header.get());
  ASSERT_TRUE(h);
  EXPECT_TRUE(h->has_attributes);
  EXPECT_STREQ(h->magic, "I0");
  EXPECT_EQ(h->section_count, 8);
  const char *ids[] = {"vrch", "vrcd", "idxh", "idxd", "lkph", "lkpd", "llbh", "hlbh"};
  uint32_t offset = 34 + 8 * 14;
  for (int i = 0; i < IDX_SECTIONS; i++) {
    ASSERT_TRUE(h->table[i]);
    EXPECT_STREQ(h->table[i]->id, ids[i]);
    EXPECT_EQ(h->table[i]->offset, offset);
    EXPECT_EQ(s.set.descriptors[i].section, h->table[i]);
    offset += h->table[i]->section_size;
  }
  // The sizes add up to the whole file: no gap between sections and nothing behind the last.
  EXPECT_EQ(offset, ReadFile(b.idx).size());
  EXPECT_EQ(h->table[IDX_VRCH]->record_count, 2u);  // the default file and "second"
  EXPECT_EQ(s.set.descriptors[7].class_name, "HighLabelheaderSection");
}

TEST(LabelIndex, EveryKeyIsFoundAndOthersAreNot) {
  std::vector<LabelSource> many;
  for (int i = 0; i < 600; i++) many.push_back({"lbl" + std::to_string(i * 7919), i % 256, "text " + std::to_string(i)});
  Built b(many);
  IdxSession s;
  ASSERT_TRUE(Open(s, b.idx));
  for (int i = 0; i < 600; i++) {
    // Each code is stored with one context, so the next context must miss. The code number plus 1
    // is no multiple of 7919 and must miss as well.
    std::string k = Key(("lbl" + std::to_string(i * 7919)).c_str(), i % 256);
    ASSERT_TRUE(FindLabelHeaderItems(s, k.c_str())) << i;
    EXPECT_FALSE(s.header_high);
    EXPECT_EQ(s.header_count, 1);
    ASSERT_FALSE(FindLabelHeaderItems(s, Key(("lbl" + std::to_string(i * 7919)).c_str(), (i + 1) % 256).c_str()));
    ASSERT_FALSE(FindLabelHeaderItems(s, Key(("lbl" + std::to_string(i * 7919 + 1)).c_str(), i % 256).c_str()));
  }
  EXPECT_FALSE(FindLabelHeaderItems(s, ""));
  EXPECT_FALSE(FindLabelHeaderItems(s, "@@@@"));
}

TEST(LabelIndex, SplitAndDivmod) {
  std::string prefix, tail;
  // '@' is symbol 0, so zeros at the end vanish from the prefix, and the tail is a single empty
  // group with the end bit 0x80.
  bitstream_split("@@@", 10, prefix, tail);
  EXPECT_EQ(prefix, "");
  EXPECT_EQ(tail, "\x80");
  bitstream_split("", 0, prefix, tail);
  EXPECT_EQ(tail, "\x80");
  // "AB_C": symbols 1, 2, 31, 3. Width 7: prefix A and the low 2 bits of B; the tail holds
  // the upper 3 bits of B (0), then 31 and 3: bits 0b00011'11111'000 -> 0x78, 0x07 | 0x80.
  bitstream_split("AB_C", 7, prefix, tail);
  EXPECT_EQ(prefix, "AB");
  EXPECT_EQ(tail, "\x78\x87");
  bitstream_split("AB_C", 0, prefix, tail);
  EXPECT_EQ(prefix, "");
  // 1 + 2*32 + 31*1024 + 3*32768 = 130113 in 7-bit groups: 65, 120, 7.
  EXPECT_EQ(tail, "\x41\x78\x87");
  std::string n = "AB_C";  // 130113
  // The quotient replaces the number and the remainder is returned: 130113 = 130 * 1000 + 113.
  EXPECT_EQ(bitstream_divmod(n, 1000), 113u);
  EXPECT_EQ(n, "BD");  // 130 = 2 + 4 * 32
  n = "AB";
  // 65 is below the divisor, so the quotient is zero, which is written as the empty string.
  EXPECT_EQ(bitstream_divmod(n, 100), 65u);
  EXPECT_EQ(n, "");
}

TEST(LabelIndex, SingleLineVariantsByLength) {
  Built b({{"x", 1, "ten chars."}, {"x", 1, std::string(20, 'b')}, {"x", 1, std::string(30, 'c')}});
  // With lengths 10, 20 and 30 stored, the longest that fits wins: 25 and 29 give 20, and 99 gives
  // 30. Nothing fits in 5, so the label is found just with flag 1, which lets the shortest one
  // through.
  struct Case {
    int length, flags;
    bool found;
    int result;
  } cases[] = {{25, 0, true, 20}, {5, 1, true, 10}, {5, 0, false, 0}, {10, 0, true, 10},
               {20, 0, true, 20}, {30, 0, true, 30}, {99, 0, true, 30}, {29, 0, true, 20}};
  for (const Case &c : cases) {
    IdxSession s;
    ASSERT_TRUE(Open(s, b.idx));
    ASSERT_TRUE(FindLabelHeaderItems(s, Key("x", 1).c_str()));
    Out o;
    EXPECT_EQ(SelectLabelHeaderItem(s, o.Entry(1, c.length, c.flags)), c.found) << c.length;
    if (!c.found) continue;
    EXPECT_EQ(o.height, 1);
    EXPECT_EQ(o.length, c.result);
    ASSERT_TRUE(read_labels_from_dump(s));
    // Checks that the text has no character foreign to the chosen variant, so a text read from the
    // place of another variant shows up.
    EXPECT_EQ(o.Text().substr(0, size_t(c.result)).find_first_not_of(c.result == 10 ? "tenchars. " : c.result == 20 ? "b" : "c"),
              std::string::npos);
  }
}

TEST(LabelIndex, MultiLineVariantsAndLines) {
  // The variants measure 1 line by 30, 2 lines by 38 and 3 lines by 2. Room for 2 lines of 40
  // takes the second, although the first fits too.
  Built b({{"m", 2, std::string(30, 'a')}, {"m", 2, std::string(38, 'b') + "\n" + "two"},
           {"m", 2, "x\ny\nzz"}});
  IdxSession s;
  ASSERT_TRUE(Open(s, b.idx));
  ASSERT_TRUE(FindLabelHeaderItems(s, Key("m", 2).c_str()));
  EXPECT_TRUE(s.header_high);
  Out o;
  ASSERT_TRUE(SelectLabelHeaderItem(s, o.Entry(2, 40, 0)));
  EXPECT_EQ(o.height, 2);
  EXPECT_EQ(o.length, 38);
  // Line 2 of the same variant; line 2 of a one-line label is blanks with length 0.
  Out line2, one;
  ASSERT_TRUE(FindLabelHeaderItems(s, Key("m", 2).c_str()));
  ASSERT_TRUE(SelectLabelHeaderItem(s, line2.Entry(2, 40, 2 << 3)));
  EXPECT_EQ(line2.height, 1);
  ASSERT_TRUE(read_labels_from_dump(s));
  EXPECT_EQ(o.Text(), (std::string(38, 'b') + "\ntwo").substr(0, 40));  // the whole text, cut at the output
  EXPECT_EQ(line2.Text(), Padded("two"));
  EXPECT_EQ(line2.length, 3);

  Built single({{"s", 1, "only"}});
  IdxSession t;
  ASSERT_TRUE(Open(t, single.idx));
  ASSERT_TRUE(FindLabelHeaderItems(t, Key("s", 1).c_str()));
  ASSERT_TRUE(SelectLabelHeaderItem(t, one.Entry(1, 10, 2 << 3)));
  ASSERT_TRUE(read_labels_from_dump(t));
  EXPECT_EQ(one.Text(), Padded(""));
  EXPECT_EQ(one.length, 0);
}

TEST(LabelIndex, MultiLineTooHighOrTooLong) {
  // One variant has 3 lines of width 1, the other 2 lines of width 50. Room for 2 by 10 fits
  // neither; flag 1 then accepts the wide one. With room for 1 by 10, flag 2 accepts the high one,
  // as the other is too wide as well.
  Built b({{"h", 3, "a\nb\nc"}, {"h", 3, std::string(50, 'w') + "\nx"}});
  struct Case {
    int h, l, flags;
    bool found;
    int height, length;
  } cases[] = {{1, 10, 0, false, 0, 0}, {1, 10, 2, true, 3, 1}, {2, 10, 0, false, 0, 0},
               {2, 60, 0, true, 2, 50},  {2, 10, 1, true, 2, 50}, {3, 10, 0, true, 3, 1}};
  for (const Case &c : cases) {
    IdxSession s;
    ASSERT_TRUE(Open(s, b.idx));
    ASSERT_TRUE(FindLabelHeaderItems(s, Key("h", 3).c_str()));
    Out o;
    ASSERT_EQ(SelectLabelHeaderItem(s, o.Entry(c.h, c.l, c.flags)), c.found) << c.h << " " << c.l << " " << c.flags;
    if (c.found) {
      EXPECT_EQ(std::make_pair(o.height, o.length), std::make_pair(c.height, c.length)) << c.h << " " << c.l;
    }
  }
}

TEST(LabelIndex, TextsFromSeveralLabFilesAndTheDebugMark) {
  Built b(Sample());
  uint32_t saved = vsh_debug_flags;
  // This debug bit makes the reader put an 'X' over the first character of each text. The flags
  // are global, so the old value is put back before the texts are compared.
  vsh_debug_flags |= 0x10000000;
  IdxSession s;
  ASSERT_TRUE(Open(s, b.idx));
  Out a, c;
  ASSERT_TRUE(FindLabelHeaderItems(s, Key("tccom.cancel", 1).c_str()));
  ASSERT_TRUE(SelectLabelHeaderItem(s, a.Entry(1, 20, 0)));
  ASSERT_TRUE(FindLabelHeaderItems(s, Key("tdsls4101", 10).c_str()));
  // This variant lies in the text file "second" and the one before in the default file, so one
  // read has to serve both.
  ASSERT_TRUE(SelectLabelHeaderItem(s, c.Entry(2, 20, 0)));
  EXPECT_TRUE(read_labels_from_dump(s));
  vsh_debug_flags = saved;
  EXPECT_EQ(a.Text(), Padded("Xancel"));
  EXPECT_EQ(c.Text(), Padded("Xrder\nnumber"));
  EXPECT_EQ(c.height, 2);
}

TEST(LabelIndex, DumpThatFailsBlankFillsAndReports) {
  Built b(Sample());
  IdxSession s;
  ASSERT_TRUE(Open(s, b.idx));
  Out a, c;
  ASSERT_TRUE(FindLabelHeaderItems(s, Key("tccom.cancel", 1).c_str()));
  ASSERT_TRUE(SelectLabelHeaderItem(s, a.Entry(1, 20, 0)));
  ASSERT_TRUE(FindLabelHeaderItems(s, Key("tdsls4101", 10).c_str()));
  ASSERT_TRUE(SelectLabelHeaderItem(s, c.Entry(2, 20, 0)));
  WriteFile(b.dir.file("B40_c_c4.lab"), "OK");  // the texts lie beyond its end now
  testing::internal::CaptureStderr();
  EXPECT_FALSE(read_labels_from_dump(s));
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Cannot read label texts from"), std::string::npos) << err;
  EXPECT_EQ(a.Text(), Padded(""));
  // The selection had already stored the length 6 of "Cancel"; the failed read takes it back to 0.
  EXPECT_EQ(a.length, 0);
}

// Opens the given bytes as an index file in a directory of their own and returns what went to
// standard error, so a silent refusal can be told from a reported one.
std::string ReadError(const std::string &file, bool *opened) {
  TempDir d;
  WriteFile(d.file("x.idx"), file);
  IdxSession s;
  testing::internal::CaptureStderr();
  *opened = Open(s, d.file("x.idx"));
  return testing::internal::GetCapturedStderr();
}

TEST(LabelIndex, DamagedFilesAreRefusedWithTheirMessages) {
  Built b(Sample());
  std::string good = ReadFile(b.idx);
  Sections secs(good);
  bool opened = false;

  // Header size 33: no attributes, 28 bytes skipped; the file is still good.
  EXPECT_EQ(ReadError(secs.Write(33), &opened), "");
  EXPECT_TRUE(opened);
  // Section headers of 16 bytes: two bytes skipped after each.
  EXPECT_EQ(ReadError(secs.Write(34, 16), &opened), "");
  EXPECT_TRUE(opened);

  EXPECT_EQ(ReadError(secs.Write(4), &opened), "unexpected small file header size 4\n");
  EXPECT_FALSE(opened);
  EXPECT_EQ(ReadError(secs.Write(34, 12), &opened), "unexpected small section header size 12\n");
  EXPECT_FALSE(opened);

  Sections dup = secs;
  // The copy comes last, so the first "idxd" is already linked when the second is met.
  dup.list.push_back(dup.list[3]);
  EXPECT_EQ(ReadError(dup.Write(), &opened), "Section \"idxd\" (\"IndexDataSection\") found twice\n");
  EXPECT_FALSE(opened);

  Sections extra = secs;  // an unknown section between known ones still moves the offsets
  extra.list.insert(extra.list.begin() + 2, {"junk", 3, 1, "abc"});
  EXPECT_EQ(ReadError(extra.Write(), &opened), "");
  EXPECT_TRUE(opened);

  Sections nohlbh = secs;
  // "hlbh" is the last section, so dropping it moves no other data and the absence is all that is
  // wrong.
  nohlbh.list.pop_back();
  EXPECT_EQ(ReadError(nohlbh.Write(), &opened), "Section not found: HighLabelheaderSection (\"hlbh\")\n");
  EXPECT_FALSE(opened);

  EXPECT_EQ(ReadError(good.substr(0, good.size() - 3), &opened), "Section \"hlbh\" does not fit the file\n");
  EXPECT_FALSE(opened);
  // 40 bytes end 6 bytes into the first section header, and the short read is refused without a
  // message.
  EXPECT_EQ(ReadError(good.substr(0, 40), &opened), "");
  EXPECT_FALSE(opened);

  Sections bigcount = secs;  // more records than the section holds
  std::get<1>(bigcount.list[4]) = 1000;
  EXPECT_EQ(ReadError(bigcount.Write(), &opened), "Section \"lkph\" does not fit the file\n");
  EXPECT_FALSE(opened);

  Sections nosize = secs;  // file-name records of no size: any count of them fits the section
  // The product of count and size is 0, so the bounds check of SectFileRead passes and the refusal
  // comes from a later step, without a message.
  std::get<1>(nosize.list[0]) = 0xfffffff0, std::get<2>(nosize.list[0]) = 0;
  EXPECT_EQ(ReadError(nosize.Write(), &opened), "");
  EXPECT_FALSE(opened);
}

TEST(LabelIndex, DamagedRecordsAreNotFound) {
  Built b({{"a", 1, "x", 0, ""}});
  Sections secs(ReadFile(b.idx));
  // The leaf's stored remainder points past lkpd, then the root's slot count is zero.
  std::string &lkph = std::get<3>(secs.list[4]);
  lkph[0] = char(0x7f);
  TempDir d;
  WriteFile(d.file("x.idx"), secs.Write());
  IdxSession s;
  // The damage sits inside a record, where the checks of the sections do not look, so the file
  // opens and the search has to cope with it.
  ASSERT_TRUE(Open(s, d.file("x.idx")));
  EXPECT_FALSE(FindLabelHeaderItems(s, Key("a", 1).c_str()));
}

}  // namespace
