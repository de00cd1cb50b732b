// The object file format: every header check with its result and message, the flag
// vocabularies (the relno-61 table built by its steps equals the listed one), the record
// readers, declarations, the domain patch and the name check.
#include <cstring>
#include <gtest/gtest.h>
#include <string>

#include "base/al_hash.h"
#include "base/strm.h"
#include "vm/tests/vm_test_env.h"
#include "vm/vm_fatal.h"
#include "vm/vm_objfile.h"
#include "vm/vm_opcodes.h"
#include "vm/vm_seams.h"
#include "vm/vm_symbol.h"

namespace {

using vm_test::Messages;
using vm_test::Said;

// Each test writes a small assembled object into a temporary directory, or builds a record byte by
// byte, hands it to the loader's readers and compares the return code, the decoded fields and the
// logged messages. Header runs one file through reading and then checking, and leaves the result
// in h_, so a test can inspect fields afterwards or pass h_ on to the section check. The message
// log is shared by successive calls, so a test clears it before looking for a new message or for
// silence.
class ObjFileTest : public vm_test::VmTest {
 protected:
  // Reads and checks the header of an assembled file: the two results.
  std::pair<int, int> Header(const std::string &text, const std::string &file = "oabc") {
    std::string path = dir_.file(file);
    Write(path, text);
    STRM *s = sopen(path.c_str(), -1, "r");
    EXPECT_NE(s, nullptr);
    // Start from a blank header, so that a field the reader leaves untouched can't show the value
    // of an earlier call.
    h_ = object_header{};
    int r = read_object_header(path.c_str(), &h_, s, "oabc", proc_->mem_group);
    // 99 marks a check that was not run: a header that failed to read is not passed on, and the
    // rows below with a nonzero read result expect 99.
    int c = r == 0 ? check_object_header(&h_) : 99;
    sclose(s);
    return {r, c};
  }
  ntv_test::TempDir dir_;
  object_header h_{};
};

// The two magic rows show how far the comparison goes: "[_vicXobj]" differs at the sixth character
// and gives -2 without a message, while "[_vic_zz" shares the first six and is accepted.
TEST_F(ObjFileTest, HeaderChecks) {
  struct Case {
    const char *text;
    int read, check;
    const char *message;  // "" none
  } cases[] = {
      {"object relno=72\n", 0, 0, ""},
      {"object relno=61\n", 0, 0, ""},
      {"object relno=72\ntruncate 100\n", -1, 99, "4:Corrupted Object header oabc\n"},
      {"object magic=\"[_vicXobj]\"\n", -2, 99, ""},
      {"object magic=\"[_vic_zz\"\n", 0, 0, ""},
      {"object relno=72 ext=1 extsize=10\n", 0, 0, ""},
      {"object relno=72 ext=2 extrev=77\n", 0, 0, ""},
      {"object relno=72 ext=3\n", -1, 99, "4:Corrupted Extended Object header oabc (version 3, expected 2)\n"},
      {"object relno=72 ext=1 extsize=100\ntruncate 230\n", -1, 99, "4:Corrupted Object header oabc\n"},
      {"object relno=99\n", -1, 99, "4:Corrupted Object header oabc\n"},
      {"object headersize=100\n", 0, -1, "4:Illegal number of bytes in Object header."},
      {"object state=2\n", 0, -1, "4:Not allowed to run oabc"},
      {"object namecheck=0x1234\n", 0, -1, "4:Illegal object '"},
  };
  for (const Case &c : cases) {
    // Rows with an empty message demand an empty log, so what the previous row logged has to go
    // first.
    Messages().clear();
    auto [r, k] = Header(c.text);
    EXPECT_EQ(r, c.read) << c.text;
    EXPECT_EQ(k, c.check) << c.text;
    if (*c.message) {
      // The log may be empty when this fails, hence the guard before Messages()[0]; in the other
      // branch a failure itself means there is an entry to print.
      EXPECT_TRUE(Said(c.message)) << c.text << (Messages().empty() ? "" : Messages()[0]);
    } else {
      EXPECT_TRUE(Messages().empty()) << c.text << Messages()[0];
    }
  }
  // The table looks only at results, so two accepted headers are read again for their contents in
  // h_: extension version 2 carries a revision, version 1 a size.
  Header("object relno=72 ext=2 extrev=77\n");
  EXPECT_EQ(h_.ext_version, 2u);
  EXPECT_EQ(h_.ext_revision, 77u);
  EXPECT_STREQ(h_.magic, "[_vic_obj_]");
  Header("object relno=72 ext=1 extsize=10\n");
  EXPECT_EQ(h_.ext_size, 10u);
  Messages().clear();
  Header("object namecheck=0x1234\n");
  // The whole text is compared here because it holds the temporary path, which the static table
  // can't spell out.
  EXPECT_EQ(Messages().at(0), "4:Illegal object '" + dir_.file("oabc") + "' (error type 1)");
}

// These headers all read successfully; the damage shows only when sections are measured against
// the file. The last row guards the addition: 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which
// would look like an end inside the file.
TEST_F(ObjFileTest, SectionsAgainstTheFile) {
  struct Case {
    const char *text;
    bool ok;
  } cases[] = {
      {"symbol x LONG\n", true},
      {"section 0 offset=999999\n", false},
      {"section 12 size=999999\n", false},
      {"section 1 offset=100\n", false},
      {"symbol x LONG\nsection 4 size=999\n", false},
      {"section 11 offset=0xFFFFFFF0 size=0x20\n", false},
  };
  for (const Case &c : cases) {
    Messages().clear();
    ASSERT_EQ(Header(c.text).first, 0) << c.text;
    EXPECT_EQ(check_object_sections(&h_) == 0, c.ok) << c.text;
    if (!c.ok) {
      EXPECT_TRUE(Said("4:Damaged object oabc: ")) << c.text;
    }
  }
}

TEST(NameCheck, PathsAndChecksum) {
  EXPECT_EQ(name_checksum(3, "abc"), 0x4C27u);
  EXPECT_EQ(name_checksum(0, ""), 0u);
  EXPECT_STREQ(object_path_part("/x/ab/abcdef"), "abcdef");
  EXPECT_STREQ(object_path_part("/x/pxxabc/pabcqq"), "pxxabc/pabcqq");
  EXPECT_STREQ(object_path_part("c:\\d\\otdsls\\osls4101"), "otdsls\\osls4101");
  EXPECT_STREQ(object_path_part("/d/otdslsx/osls4101x"), "otdslsx/osls4101x");
  // A bare name has no path part and gives null, yet object_name_check("abc") below still yields
  // the checksum of "abc", the same as for "/x/ab/abc".
  EXPECT_EQ(object_path_part("abc"), nullptr);
  EXPECT_EQ(object_name_check("abc"), 0x4C27u);
  EXPECT_EQ(object_name_check("/x/ab/abc"), 0x4C27u);
}

TEST(Flags, FileVocabulary) {
  struct Case {
    uint32_t file, mem;
  } cases[] = {
      {0x1, 0x1},         {0x8, 0x100},        {0x40, 0x200},         {0x80, 0x4000},   {0x100, 0x400},
      {0x200, 0x80},      {0x400, 0x40},       {0x800, 0x2000},       {0x1000, 0x1000}, {0x2000, 0x2000},
      {0x4000, 0x4000},   {0x10000, 0x10000},  {0x20000, 0x20000},    {0x40000, 0x8000}, {0x80000, 0x80000},
      {0x4000000, 0x4000000}, {0x20000000, 0x20000000}, {0x1014, 0x1014},
  };
  // The mapping is not one to one: file bits 0x800 and 0x2000 both become 0x2000 in memory, and
  // 0x80 and 0x4000 both become 0x4000.
  for (const Case &c : cases) EXPECT_EQ(translate_object_flags(c.file), c.mem) << std::hex << c.file;
  // The round trip starts from the memory side because two file bits can share one memory bit, so
  // going back from memory can't tell which of them the file had.
  for (uint32_t mem : {0x1u, 0x100u | 0x4u, 0x4000u | 0x4u | 0x20u, 0x8000u | 0x1u, 0x80u | 0x100u})
    EXPECT_EQ(translate_object_flags(untranslate_object_flags(mem)), mem);
}

TEST_F(ObjFileTest, OldFlagTableEqualsTheListedOne) {
  static const uint32_t listed[] = {
      0x1, 0x101, 0x141, 0x11, 0x111, 0x151, 0x2, 0x102, 0x142, 0x12, 0x112, 0x152, 0x211, 0x311, 0x351, 0x212,
      0x312, 0x352, 0x2011, 0x2111, 0x2151, 0x2012, 0x2112, 0x2152, 0x2211, 0x2311, 0x2351, 0x2212, 0x2312, 0x2352, 0x411, 0x511,
      0x551, 0x412, 0x512, 0x552, 0x611, 0x711, 0x751, 0x612, 0x712, 0x752, 0x2411, 0x2511, 0x2551, 0x2412, 0x2512, 0x2552,
      0x2611, 0x2711, 0x2751, 0x2612, 0x2712, 0x2752, 0x4, 0x404, 0x104, 0x504, 0x24, 0x424, 0x124, 0x524, 0x204, 0x604,
      0x304, 0x704, 0x224, 0x624, 0x324, 0x724, 0x164, 0x34, 0x434, 0x134, 0x534, 0x34, 0x434, 0x134, 0x534, 0x234,
      0x634, 0x334, 0x734, 0x234, 0x634, 0x334, 0x734, 0x174, 0x2004, 0x2404, 0x2104, 0x2504, 0x2024, 0x2424, 0x2124, 0x2524,
      0x2204, 0x2604, 0x2304, 0x2704, 0x2224, 0x2624, 0x2324, 0x2724, 0x2164, 0x2034, 0x2434, 0x2134, 0x2534, 0x2034, 0x2434, 0x2134,
      0x2534, 0x2234, 0x2634, 0x2334, 0x2734, 0x2234, 0x2634, 0x2334, 0x2734, 0x2174, 0x4004, 0x4404, 0x4104, 0x4504, 0x4024, 0x4424,
      0x4124, 0x4524, 0x4204, 0x4604, 0x4304, 0x4704, 0x4224, 0x4624, 0x4324, 0x4724, 0x4164, 0x4034, 0x4434, 0x4134, 0x4534, 0x4034,
      0x4434, 0x4134, 0x4534, 0x4234, 0x4634, 0x4334, 0x4734, 0x4234, 0x4634, 0x4334, 0x4734, 0x4174, 0x6004, 0x6404, 0x6104, 0x6504,
      0x6024, 0x6424, 0x6124, 0x6524, 0x6204, 0x6604, 0x6304, 0x6704, 0x6224, 0x6624, 0x6324, 0x6724, 0x6164, 0x6034, 0x6434, 0x6134,
      0x6534, 0x6034, 0x6434, 0x6134, 0x6534, 0x6234, 0x6634, 0x6334, 0x6734, 0x6234, 0x6634, 0x6334, 0x6734, 0x6174, 0x80, 0x180,
      0x1011, 0x1111, 0x1151, 0x1012, 0x1112, 0x1152, 0x1211, 0x1311, 0x1351, 0x1212, 0x1312, 0x1352, 0x1411, 0x1511, 0x1551, 0x1412,
      0x1512, 0x1552, 0x1611, 0x1711, 0x1751, 0x1612, 0x1712, 0x1752, 0x1034, 0x1434, 0x1134, 0x1534, 0x1004, 0x1404, 0x1104, 0x1504,
      0x1024, 0x1424, 0x1124, 0x1524, 0x1204, 0x1604, 0x1304, 0x1704, 0x1224, 0x1624, 0x1324, 0x1724, 0x1164, 0x8101,
  };
  // Ties the list to the 238 used in the loops below; a row lost or added by mistake stops the
  // build.
  static_assert(std::size(listed) == 238);
  build_old_flag_table();
  ASSERT_EQ(old_flag_count, 238);
  for (int i = 0; i < 238; ++i) EXPECT_EQ(old_flag_table[i], listed[i]) << "index " << i;
  // A relno-61 flag byte can be as high as 255, so the places past the last entry must read as
  // zero.
  for (int i = 238; i < 256; ++i) EXPECT_EQ(old_flag_table[i], 0u);
  EXPECT_EQ(old_flag_index(0x34), 71);  // the first of its two places (71 and 75)
  EXPECT_EQ(old_flag_table[75], 0x34u);
  EXPECT_EQ(old_flag_index(0x7777), -1);
  // The flag is logged as eleven octal digits: 0x7777 is 073567.
  EXPECT_TRUE(Said("4:Unknown flag 00000073567\n"));
}

TEST_F(ObjFileTest, SymbolAndFunctionRecords) {
  // relno 72: STRING|ARRAY|VIC_FOUR_BYTE with two 4-byte values, the first the string length.
  const uint8_t rec[] = {0, 0, 0x10, 0x14, 2, 0, 0, 0, 30, 0, 0, 0, 10};
  // The record is four flag bytes, high byte first (0x1014), a dimension count of 2, then 30 and
  // 10 in four bytes each.
  obj_cursor c{rec, rec + sizeof rec};
  vm_symbol s{};
  ASSERT_EQ(read_symbol_from_core(&s, 72, c, proc_), 0);
  // The cursor must stop exactly behind the record, since a following record would be read from
  // there.
  EXPECT_EQ(c.p, rec + sizeof rec);
  EXPECT_EQ(s.flags, SYM_STRING | SYM_ARRAY);  // the width marker is gone
  EXPECT_EQ(s.ndims, 2);
  EXPECT_EQ(s.sym_size, 30);
  // The string length becomes the innermost dimension: with strides 30 and 1, character 4 of
  // element 2 lies at 2 * 30 + 4 = 64.
  EXPECT_EQ(sym_dims(&s)[0].stride, 30u);
  EXPECT_EQ(sym_dims(&s)[0].extent, 10u);
  EXPECT_EQ(sym_dims(&s)[1].stride, 1u);
  EXPECT_EQ(sym_dims(&s)[1].extent, 30u);
  // relno 61: flag bytes 71 and 75 are the same STRING|FIXED|ARRAY with 1-byte values.
  for (uint8_t b : {uint8_t(71), uint8_t(75)}) {
    const uint8_t r61[] = {b, 1, 12};
    obj_cursor c61{r61, r61 + 3};
    vm_symbol t{};
    ASSERT_EQ(read_symbol_from_core(&t, 61, c61, proc_), 0);
    EXPECT_EQ(t.flags, SYM_STRING | SYM_FIXED | SYM_ARRAY);
    EXPECT_EQ(t.sym_size, 12);
  }
  // A plain LONG points at its own value.
  const uint8_t lrec[] = {0, 0, 0, 1};
  obj_cursor lc{lrec, lrec + 4};
  vm_symbol l{};
  ASSERT_EQ(read_symbol_from_core(&l, 72, lc, proc_), 0);
  // The pointer leads into the symbol itself, so a plain copy of the struct would still point at
  // the original's value.
  EXPECT_EQ(l.contents, &l.value);
  // EXTERN function with bytes 00 00 00 03: DLL hint 3, no entry.
  const uint8_t frec[] = {0, 0, 0x02, 0x08, 0, 0, 0, 3};
  obj_cursor fc{frec, frec + sizeof frec};
  function_record f{};
  // Preset to a value the record doesn't hold, so the 0 expected below proves that the reader
  // wrote it.
  uint32_t entry = 99;
  ASSERT_EQ(read_function_from_core(72, &f, fc, &entry), 0);
  EXPECT_EQ(f.flags, SYM_FUNCTION | SYM_EXTERN);
  EXPECT_EQ(f.dll_hint, 3);
  EXPECT_EQ(entry, 0u);
}

TEST_F(ObjFileTest, DamagedAndExtendedRecords) {
  struct Case {
    std::vector<uint8_t> rec;
    const char *message;
  } cases[] = {
      {{0, 0, 0x10}, "4:Damaged object "},                         // flags cut
      {{0, 0, 0x10, 0x14, 2, 0, 0, 0, 30}, "4:Damaged object "},   // values cut
      {{0, 0, 0x00, 0x14, 5, 1, 2, 3, 4, 5}, "4:Damaged object "}, // five dimensions
      {{0, 0x02, 0, 0x01, 0, 0, 0, 3, 'a', 'b', 'c'},
       "4:read_symbol_from_core: Extended Symbol with 3 bytes not supported (abc)\n"},
  };
  for (const Case &c : cases) {
    Messages().clear();
    // The end comes from the vector's size, so a cut record must be noticed by the cursor's limit.
    // The five-dimension row has all five of its values and is refused for the count alone.
    obj_cursor cur{c.rec.data(), c.rec.data() + c.rec.size()};
    vm_symbol s{};
    EXPECT_EQ(read_symbol_from_core(&s, 72, cur, proc_), -1);
    EXPECT_TRUE(Said(c.message)) << c.message;
  }
  const uint8_t ext[] = {0, 0x02, 0, 0x01, 0, 0, 0, 1, 'z'};
  obj_cursor c1{ext, ext + sizeof ext};
  uint32_t flags;
  EXPECT_EQ(skip_symbol_from_core(72, &flags, c1), -1);
  // The three readers word this refusal differently, each with its own function name, so the log
  // needn't be cleared between them; the function reader's text leaves out the payload.
  EXPECT_TRUE(Said("4:skip_symbol_from_core(): Extended Symbol with 1 bytes not supported (z)\n"));
  obj_cursor c2{ext, ext + sizeof ext};
  function_record f{};
  uint32_t entry;
  EXPECT_EQ(read_function_from_core(72, &f, c2, &entry), -1);
  EXPECT_TRUE(Said("4:read_function_from_core(): Extended Symbol with 1 bytes not supported \n"));
  // relno 61 byte 250 has no entry.
  const uint8_t r61[] = {250};
  obj_cursor c3{r61, r61 + 1};
  vm_symbol s{};
  // The table ends at index 237, so byte 250 stands for no flags and the record is refused.
  EXPECT_EQ(read_symbol_from_core(&s, 61, c3, proc_), -1);
}

TEST_F(ObjFileTest, DomainPatch) {
  // relno 72 STRING of length 5 (1-byte values): the length becomes the domain's.
  uint8_t rec[] = {0, 0, 0, 0x04, 5};
  // The patch is made in place, so the new length has to fit the width the record already uses.
  ASSERT_EQ(patch_domain_symbol(rec, rec + sizeof rec, 72, 40, 1), 0);
  EXPECT_EQ(rec[4], 40);
  // A multibyte domain outside Latin-1 adds TSS_STRING (file bit 0x80); 2-byte width.
  vm_text.latin1 = [] { return false; };
  uint8_t rec2[] = {0, 0, 0x08, 0x14, 1, 0, 5, 0, 7};  // STRING|ARRAY|VIC_TWO_BYTE
  ASSERT_EQ(patch_domain_symbol(rec2, rec2 + sizeof rec2, 72, 300, 14), 0);
  // 0x14 | 0x80 = 0x94: STRING and ARRAY stay, and the added bit lands in the lowest flag byte.
  EXPECT_EQ(rec2[3], 0x94);
  EXPECT_EQ(code_u16(rec2 + 5), 300u);
  // Only the value at offset 5 changes, from 5 to 300; the two bytes behind it keep their 7.
  EXPECT_EQ(code_u16(rec2 + 7), 7u);
  // relno 61: the flag byte moves to the entry with TSS_STRING; one byte keeps the low byte.
  uint8_t r61[] = {uint8_t(old_flag_index(0x4)), 9};
  // A one-byte record can't take an extra bit, so the flag byte is swapped for the index of 0x4 |
  // 0x4000 = 0x4004. The length 0x1FF is cut to 0xFF.
  ASSERT_EQ(patch_domain_symbol(r61, r61 + 2, 61, 0x1FF, 14), 0);
  EXPECT_EQ(old_flag_table[r61[0]], 0x4004u);
  EXPECT_EQ(r61[1], 0xFF);
  // A combination the table lacks: "Unknown flag".
  Messages().clear();
  uint8_t r61b[] = {uint8_t(old_flag_index(0x8101)), 0};
  // 0x8101 | 0x4000 = 0xC101, octal 140401, is not in the table, so there is no index to write.
  EXPECT_EQ(patch_domain_symbol(r61b, r61b + 2, 61, 3, 14), -1);
  EXPECT_TRUE(Said("4:Unknown flag 00000140401\n"));
  // The replaced function stays in force until another is set, so the last call would otherwise
  // still run with the multibyte setting.
  vm_text.latin1 = [] { return true; };
  // A record cut before its value is refused.
  uint8_t cut[] = {0, 0, 0, 0x04};
  // A cut record gives -2, which keeps it apart from the -1 of an unknown flag combination.
  EXPECT_EQ(patch_domain_symbol(cut, cut + sizeof cut, 72, 1, 1), -2);
}

// Declarations: overloads, 255 entries, parameter data and the where-used word.
TEST_F(ObjFileTest, Declarations) {
  std::string path = dir_.file("oabc");
  Write(path, R"(
object relno=72 revision=3
function f entry=a
function g entry=a
decl alpha fn=f argc=2 entries=255 domain=tcmcs.str
param p1 domain=tcmcs.long dims=3,4 data=5 whereused
param p2
decl alpha fn=g argc=0
decl beta fn=g argc=1 ext=6
param q
code
a:
  RET
)");
  int err;
  // Declarations and parameters are collected by the two callbacks passed here, and the assertions
  // below depend on both.
  core_object *core = object_in_core(dir_.file("oabc").c_str(), &err, 0, 0, add_declaration, add_parameter, 0, 0);
  ASSERT_NE(core, nullptr) << err << (Messages().empty() ? "" : Messages()[0]);
  // Three decl lines make two entries, because the second alpha is chained behind the first
  // instead of taking a place of its own.
  ASSERT_EQ(core->ndecls, 2);
  function_declaration *a = core->decls[0];
  EXPECT_STREQ(a->name, "alpha");
  EXPECT_EQ(a->argc, 2);
  EXPECT_EQ(a->nentries, 2);  // 255: as many as the arguments
  EXPECT_EQ(a->params[0].ndims, 2);
  EXPECT_EQ(a->params[0].flags, 0x4000000u);
  ASSERT_NE(a->next, nullptr);  // the overload, sharing the name
  // Both sides are char pointers, so this compares addresses: the overloads share one string, not
  // two equal ones.
  EXPECT_EQ(a->next->name, a->name);
  EXPECT_EQ(a->next->fn_index, 1);
  EXPECT_STREQ(core->decls[1]->name, "beta");
  // An unknown extension on a declaration is only reported; beta is still registered, unlike the
  // extended symbols that make the record readers fail.
  EXPECT_TRUE(Said("2:Extended Symbol with 6 bytes ignored\n"));
  EXPECT_EQ(dll_search(core, "beta"), core->decls[1]);
  // The search returns the head of the overload chain, so a particular overload has to be found by
  // following next.
  EXPECT_EQ(dll_search(core, "alpha"), a);
  EXPECT_EQ(dll_search(core, "gamma"), nullptr);
  // Take the object out of the table before its memory group is deleted; in the other order the
  // table would hold a pointer to freed memory. The declarations in a are not to be used after
  // this.
  al_hash_remove(objects_in_core(), core);
  al_group_delete(core->mem_group);
}

}  // namespace
