// The object assembler: every section lands where the header says, relno 61 and 72 record
// forms, the name check of the output name, the errors of bad texts, and the program
// ntvobjasm writing a file (or nothing, on an error).
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>

#include "tests/test_util.h"
#include "tools/objasm.h"
#include "vm/vm_objfile.h"
#include "vm/vm_opcodes.h"

namespace {

// Assembles short source texts and checks the bytes that come out, field by field. The small
// readers here serve the tests that look inside an object: from byte 48 the header holds thirteen
// entries of ten bytes, each a four-byte offset, a four-byte size and a two-byte count, so entry 4
// has its offset at 88, its size at 92 and its count at 96. The error tests compare messages, and
// the last test runs the program and compares its file with the library's result.
uint32_t Be32(const std::vector<uint8_t> &b, size_t at) { return code_u32(b.data() + at); }
uint32_t Off(const std::vector<uint8_t> &b, int k) { return Be32(b, 48 + 10 * k); }
uint32_t Size(const std::vector<uint8_t> &b, int k) { return Be32(b, 52 + 10 * k); }
uint32_t Count(const std::vector<uint8_t> &b, int k) { return code_u16(b.data() + 56 + 10 * k); }

TEST(ObjAsm, EverySection) {
  ObjAsmResult r = objasm_assemble(R"(
object relno=72 flags=NAMES|STAY revision=2 work=5 ext=2 extrev=9
dll oda
dll odb
symbol n LONG
symbol s STRING 300
function f entry=a
decl f fn=f argc=0
builtin abs
string hi "hi"
double one 1.0
domain tcmcs.x s
ident "id1"
ident "id2"
lead 3 7
code
  NOP
a:
  PUSHS hi
  JSR_0 "sleep"
  RET
)", "/p/oabc");
  ASSERT_TRUE(r.ok) << r.error;
  const auto &b = r.bytes;
  // The mark is 11 characters long and the first word read after it is at 12, so byte 11 is left
  // unchecked.
  EXPECT_EQ(std::string(b.begin(), b.begin() + 11), "[_vic_obj_]");
  EXPECT_EQ(Be32(b, 12), 72u);
  EXPECT_EQ(Be32(b, 16), 182u);
  EXPECT_EQ(Be32(b, 32), 0x12u);
  EXPECT_EQ(Be32(b, 36), 5u);
  EXPECT_EQ(Be32(b, 40), 2u);
  EXPECT_EQ(Be32(b, 44), object_name_check("/p/oabc"));
  EXPECT_EQ(Be32(b, 182), 2u);
  EXPECT_EQ(Be32(b, 190), 9u);
  // The words read at 182 and 190 lie ahead of the first section, which starts twelve bytes after
  // 182.
  EXPECT_EQ(Off(b, 0), 194u);
  EXPECT_EQ(Count(b, 0), 1u);
  EXPECT_EQ(Count(b, 1), 2u);
  EXPECT_EQ(Size(b, 2), 8u);
  EXPECT_EQ(Be32(b, Off(b, 3)), 7u);
  EXPECT_EQ(Count(b, 4), 2u);
  EXPECT_EQ(Count(b, 6), 1u);
  EXPECT_EQ(Count(b, 7), 2u);  // abs and the literal sleep
  EXPECT_EQ(Size(b, 8), 4u);
  EXPECT_EQ(Count(b, 10), 1u);
  EXPECT_EQ(Count(b, 11), 1u);
  EXPECT_EQ(Count(b, 12), 2u);
  // From section 1 on, each section must end exactly where the next begins; with the check after
  // the loop this rules out gaps, overlaps and trailing bytes.
  for (int k = 1; k < 12; ++k) EXPECT_EQ(Off(b, k) + Size(b, k), Off(b, k + 1)) << k;
  EXPECT_EQ(Off(b, 12) + Size(b, 12), b.size());
  // The symbol records: LONG, then STRING with a 2-byte length (VIC_TWO_BYTE) and names.
  const uint8_t *sym = b.data() + Off(b, 4);
  EXPECT_EQ(code_u32(sym), 0x1u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(sym + 4)), "n");
  // The LONG record takes six bytes, four of flags and the name n with its closing zero, so the
  // STRING record starts at 6. Its length 300 is above 255, which is why it needs two bytes, at
  // 10.
  EXPECT_EQ(code_u32(sym + 6), 0x804u);
  EXPECT_EQ(code_u16(sym + 10), 300u);
  // NOP fills one byte, so the label after it is at code offset 1.
  EXPECT_EQ(r.label("a"), 1u);
}

TEST(ObjAsm, Relno61Records) {
  ObjAsmResult r = objasm_assemble(R"(
object relno=61
symbol a STRING|FIXED|ARRAY 12 3
symbol b LONG|EXTERN
function f entry=x
code
  NOP
x:
  RET
)", "/p/oabc");
  ASSERT_TRUE(r.ok) << r.error;
  const uint8_t *sym = r.bytes.data() + Off(r.bytes, 4);
  // Must run before the lookups below, which turn a record's one-byte table index back into its
  // flags.
  build_old_flag_table();
  EXPECT_EQ(sym[0], 71);  // the first entry of STRING|FIXED|ARRAY
  EXPECT_EQ(sym[1], 2);
  EXPECT_EQ(sym[2], 12);
  EXPECT_EQ(sym[3], 3);
  // The first record is the four bytes 71, 2, 12, 3 with no name, so the second starts at byte 4
  // and its name at 5.
  EXPECT_EQ(old_flag_table[sym[4]], 0x101u);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(sym + 5)), "b");  // externs are named
  // A function record: table entry of FUNCTION, the entry offset, no name in relno 61.
  const uint8_t *fn = r.bytes.data() + Off(r.bytes, 6);
  EXPECT_EQ(old_flag_table[fn[0]], 0x80u);
  EXPECT_EQ(code_u32(fn + 1), 1u);
  // One byte of table index and four of entry offset make 5, which leaves no room for a name.
  EXPECT_EQ(Size(r.bytes, 6), 5u);
  // Relno 61 stores flags as a table index, so a combination that the table lacks cannot be
  // written and the whole assembly fails.
  ObjAsmResult bad = objasm_assemble("object relno=61\nsymbol z DOUBLE|TABLE\n", "x");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "symbol z: flags 0x8002 have no relno-61 form");
}

TEST(ObjAsm, Errors) {
  // The numbers sit just past a limit or well beyond it: 256 is one more than a byte holds,
  // 4294967296 one more than four bytes hold, and -2147483649 one below the signed minimum. For
  // SUB_LINK, 40000 would fit in 16 bits but not in 15, whose largest value is 32767.
  struct Case {
    const char *text, *error;
  } cases[] = {
      {"bogus 1\n", "line 1: unknown directive bogus"},
      {"symbol a LONG|ARRAY\n", "line 1: an array has 1 to 4 dimension values"},
      {"symbol s STRING\n", "line 1: a string has one length value"},
      {"code\n  FROB\n", "line 2: unknown instruction FROB"},
      {"code\n  PUSH\n", "line 2: PUSH: operand 1 missing"},
      {"code\n  BRA nowhere\n", "line 2: unknown label nowhere"},
      {"string s \"open\n", "line 1: string not closed"},
      {"code\n  PUSHFP unknown\n", "line 2: unknown double unknown"},
      // An operand that does not fit its width is refused, never cut.
      {"code\n  NOP\n  PUSH_B #256\n", "line 3: PUSH_B: symbol index 256 does not fit in 1 byte"},
      {"code\n  PUSHBYTE 300\n", "line 2: PUSHBYTE: constant 300 does not fit in 1 byte"},
      {"code\n  PUSHINT -1\n", "line 2: PUSHINT: constant -1 does not fit in 2 bytes"},
      {"code\n  PUSHLONG -2147483649\n", "line 2: PUSHLONG: constant -2147483649 does not fit in 4 bytes"},
      {"code\n  PUSHLONG 4294967296\n", "line 2: PUSHLONG: constant 4294967296 does not fit in 4 bytes"},
      {"code\n  JSR_B #256 1\n", "line 2: JSR_B: built-in index 256 does not fit in 1 byte"},
      {"code\n  F_JSR 256 x\nx:\n", "line 2: F_JSR: argument count 256 does not fit in 1 byte"},
      {"code\n  PUSHS_B #256\n", "line 2: PUSHS_B: string offset 256 does not fit in 1 byte"},
      {"code\n  CAT_N 0 top sym:#70000\n", "line 2: symbol index 70000 does not fit in 2 bytes"},
      {"code\n  SUB_LINK args=#40000\n", "line 2: SUB_LINK: symbol index 40000 does not fit in 15 bits"},
  };
  for (const Case &c : cases) {
    ObjAsmResult r = objasm_assemble(c.text, "x");
    EXPECT_FALSE(r.ok) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
}

// A long constant takes the whole signed range: a negative one is its two's complement.
TEST(ObjAsm, NegativeLongConstant) {
  struct Case {
    const char *negative, *unsigned_form;
  } cases[] = {{"-1", "0xFFFFFFFF"}, {"-2147483648", "0x80000000"}};
  for (const Case &c : cases) {
    // Both texts are assembled under the same name x, because the header holds a check value made
    // from the name and the whole files are compared below.
    ObjAsmResult n = objasm_assemble(std::string("code\n  PUSHLONG ") + c.negative + "\n", "x");
    ObjAsmResult u = objasm_assemble(std::string("code\n  PUSHLONG ") + c.unsigned_form + "\n", "x");
    ASSERT_TRUE(n.ok) << n.error;
    ASSERT_TRUE(u.ok) << u.error;
    EXPECT_EQ(n.bytes, u.bytes) << c.negative;
    // The operand starts one byte into the code, after the opcode. Read as signed, 0x80000000
    // gives -2147483648 again.
    EXPECT_EQ(int32_t(Be32(n.bytes, n.code_offset + 1)), std::strtol(c.negative, nullptr, 10)) << c.negative;
  }
}

TEST(ObjAsm, CommandLine) {
  ntv_test::TempDir dir;
  ntv_test::WriteFile(dir.file("p.oasm"), "symbol n LONG\ncode\n  PUSH n\n  RET\n");
  std::string tool = std::string(NTV_BUILD_DIR) + "/tools/ntvobjasm";
  std::string out = dir.file("oprog");
  EXPECT_EQ(std::system((tool + " " + dir.file("p.oasm") + " " + out).c_str()), 0);
  std::string bytes = ntv_test::ReadFile(out);
  // The library call gets the program's output path as its name; with another name the check word
  // in the header could differ and the comparison fail.
  ObjAsmResult r = objasm_assemble(ntv_test::ReadFile(dir.file("p.oasm")), out);
  EXPECT_EQ(bytes, std::string(r.bytes.begin(), r.bytes.end()));
  ntv_test::WriteFile(dir.file("bad.oasm"), "code\n  FROB\n");
  int st = std::system((tool + " " + dir.file("bad.oasm") + " " + dir.file("obad") + " 2>/dev/null").c_str());
  // std::system returns a wait status, so the exit code has to be taken out of it before it is
  // compared with 1.
  EXPECT_EQ(WEXITSTATUS(st), 1);
  EXPECT_FALSE(std::ifstream(dir.file("obad")).good());  // nothing half-written
}

}  // namespace
