// The instruction table and instruction lengths: every row as the table lists it, the display
// names, the encodings the assembler writes for every opcode (displacements included), and
// instr_length checked against the length of every instruction written, variable ones too.
#include <gtest/gtest.h>
#include <string>

#include "tools/objasm.h"
#include "vm/vm_opcodes.h"

namespace {

TEST(Opcodes, TableRows) {
  struct Row {
    int op;
    const char *name;
    int len, twin, alt, kind;
  } rows[] = {
      {0, "NOP", 1, 0, 0, 0},         {16, "XY_MOVE", 5, 0, 17, 15},   {28, "INCR", 1, 52, 0, 0},
      {36, "TXY_ADD", 5, 45, 0, 15},  {42, "TX_NEG", 3, 51, 0, 1},     {54, "TBGT", 3, 55, 66, 3},
      {65, "BRA", 3, 0, 77, 3},       {77, "F_BRA", 2, 0, 89, 4},      {89, "B_BRA", 2, 0, 77, 5},
      {91, "LINE", 6, 0, 0, 29},      {93, "F_JSR", 4, 0, 97, 8},      {100, "B_JSR_0P", 3, 0, 96, 7},
      {105, "S_JSR", 4, 0, 93, 18},   {109, "JSR", 4, 0, 113, 14},     {116, "JSR_0P_B", 2, 0, 0, 11},
      {117, "SUB_LINK", 0, 0, 0, 20}, {119, "CAT_N", 0, 0, 0, 30},     {120, "SWITCH_T", 0, 0, 0, 31},
      {121, "SUB_TEXT", 7, 0, 0, 19}, {122, "LAST", 0, 0, 0, 0},       {123, "PUSH_PR", 3, 0, 0, 1},
  };
  for (const Row &r : rows) {
    const opcode_info &i = opcode_table[r.op];
    EXPECT_STREQ(i.name, r.name);
    EXPECT_EQ(i.length, r.len) << r.name;
    EXPECT_EQ(i.twin, r.twin) << r.name;
    EXPECT_EQ(i.alternate, r.alt) << r.name;
    EXPECT_EQ(i.operand_kind, r.kind) << r.name;
    EXPECT_EQ(opcode_by_name(r.name), r.op);
  }
  for (int op = 0; op < OPCODE_COUNT; ++op) EXPECT_EQ(opcode_table[op].reserved, 0);
  // The compare-and-branch twins pair up.
  for (int op = TBGT; op <= CBNE; ++op)
    if (opcode_table[op].twin) {
      EXPECT_EQ(opcode_table[opcode_table[op].twin].twin, op) << op;
    }
}

// The tables made from the instruction list cover every opcode: each row names its own opcode,
// and exactly the opcodes below LAST other than NOP have a handler to dispatch to.
TEST(Opcodes, GeneratedTablesCoverEveryInstruction) {
  static_assert(sizeof opcode_table / sizeof opcode_table[0] == OPCODE_COUNT);
  static_assert(sizeof opcode_dispatch / sizeof opcode_dispatch[0] == OPCODE_COUNT);
  static_assert(LAST_EXECUTED == SUB_TEXT);
  for (int op = 0; op < OPCODE_COUNT; ++op) {
    EXPECT_EQ(opcode_by_name(opcode_table[op].name), op);
    bool handled = opcode_dispatch[op] == OD_RUN || opcode_dispatch[op] == OD_JUMP;
    EXPECT_EQ(handled, op != NOP && op < LAST) << opcode_table[op].name;
    // An instruction that may go elsewhere has an operand to go by, or is a return or a call.
    if (opcode_dispatch[op] == OD_JUMP && opcode_table[op].operand_kind == OK_NONE) EXPECT_EQ(op, RET);
  }
  EXPECT_EQ(opcode_dispatch[NOP], OD_TICK);
  EXPECT_EQ(opcode_dispatch[BRA], OD_JUMP);
  EXPECT_EQ(opcode_dispatch[ADD], OD_RUN);
  EXPECT_EQ(opcode_dispatch[PUSH_PR], OD_NONE);
}

// The operand modes of CAT_N and SWITCH_T and their widths; SWITCH_T's sized numbers.
TEST(Opcodes, OperandModeWidths) {
  const int widths[] = {0, 0, 1, 2, 1, 2, 3, 1, 2, 3, 4, 1, 2, 0, 0, 0};
  for (unsigned m = 0; m < 16; ++m) {
    EXPECT_EQ(operand_mode_width(m), widths[m]) << m;
    EXPECT_EQ(operand_mode_valid(m), m >= 1 && m <= 13) << m;
  }
  EXPECT_EQ(operand_mode_width(255), 0);
  const int sized[][2] = {{7, 1}, {8, 2}, {9, 3}, {10, 4}, {0, 4}, {2, 4}, {255, 4}};
  for (auto [code, w] : sized) EXPECT_EQ(sized_number_width(unsigned(code)), w) << code;
  const uint8_t b[] = {0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(code_u16(b), 0x1234u);
  EXPECT_EQ(code_u24(b), 0x123456u);
  EXPECT_EQ(code_u32(b), 0x12345678u);
  EXPECT_EQ(code_un(b, 3), 0x123456u);
  EXPECT_EQ(code_un(b, 0), 0u);
}

TEST(Opcodes, DisplayNames) {
  EXPECT_STREQ(opcode_display_name(PUSH), "PUSH");
  EXPECT_STREQ(opcode_display_name(SUB_TEXT), "SUB_TEXT");
  EXPECT_STREQ(opcode_display_name(LAST), " *** error *** ");
  EXPECT_STREQ(opcode_display_name(PUSH_PR), " *** error *** ");
  EXPECT_STREQ(opcode_display_name(200), " *** error *** ");
}

// One instruction of every opcode; the assembler and instr_length must agree on each.
const char kEveryInstruction[] = R"(
object relno=72 flags=NAMES
symbol x LONG
symbol y LONG
symbol s STRING 10
function f entry=fstart
function g EXTERN hint=0
string src "prog.4gl"
double half 0.5
code
top:
  NOP
  PUSH x
  PUSH_B y
  RESETBUF
  PUSHBYTE 7
  PUSHINT 0xFFFF
  PUSHLONG 0x12345678
  PUSHNEGB 1
  PUSHNEGI 0xFFFF
  PUSHNEGL 0x80000000
  PUSHFP_B half
  PUSHFP 1.25
  PUSHS_B src
  PUSHS "hello"
  PUSHS_3B src
  MOVE
  XY_MOVE x y
  XY_MOV_B x y
  POFF x
  POES s
  POP
  ADD
  SUB
  MUL
  DIV
  MOD
  CAT
  NEG
  INCR
  DECR
  TTX_ADD x
  TTX_SUB x
  TTX_MUL x
  TTX_DIV x
  TTX_MOD x
  TTX_CAT s
  TXY_ADD x y
  TXY_SUB x y
  TXY_MUL x y
  TXY_DIV x y
  TXY_MOD x y
  TXY_CAT s s
  TX_NEG x
  TX_INCR x
  TX_DECR x
  XXY_ADD x y
  XXY_SUB x y
  XXY_MUL x y
  XXY_DIV x y
  XXY_MOD x y
  XXY_CAT s s
  X_NEG x
  X_INCR x
  X_DECR x
  TBGT top
  TBLE top
  TBEQ top
  TBNE top
  EQ21 top
  CBGT top
  CBGE top
  CBLT top
  CBLE top
  CBEQ top
  CBNE top
  BRA fwd
  F_TBGT fwd
  F_TBLE fwd
  F_TBEQ fwd
  F_TBNE fwd
  F_EQ21 fwd
  F_CBGT fwd
  F_CBGE fwd
  F_CBLT fwd
  F_CBLE fwd
  F_CBEQ fwd
  F_CBNE fwd
  F_BRA fwd
fwd:
  B_TBGT fwd
  B_TBLE fwd
  B_TBEQ fwd
  B_TBNE fwd
  B_EQ21 fwd
  B_CBGT fwd
  B_CBGE fwd
  B_CBLT fwd
  B_CBLE fwd
  B_CBEQ fwd
  B_CBNE fwd
  B_BRA fwd
  BASE
  LINE 12 src
  TO_LONG
  F_JSR 2 fstart
  F_JSR_0 fstart
  F_JSR_P 1 fstart
  F_JSR_0P fstart
  B_JSR 2 top
  B_JSR_0 top
  B_JSR_P 1 top
  B_JSR_0P top
  I_JSR 1 x
  I_JSR_0 x
  I_JSR_P 1 x
  I_JSR_0P x
  S_JSR 1 g
  S_JSR_0 g
  S_JSR_P 1 g
  S_JSR_0P g
  JSR "abs" 1
  JSR_0 "argc"
  JSR_P "sleep" 1
  JSR_0P "refresh"
  JSR_B "abs" 1
  JSR_0_B "argc"
  JSR_P_B "sleep" 1
  JSR_0P_B "refresh"
  RET
  CAT_N 2 top sym:s str:"-" long:70000 dbl:half next
  SWITCH_T sym:x kind=7 default=top case=1:top case=3:fwd case=9:top
  SWITCH_T sym:s kind=4 width=10 case="a":fwd case="b":top
  SWITCH_T sym:x kind=0 case=:top case=:fwd
  LAST
  PUSH_PR x
fstart:
  SUB_TEXT link f
  RET
link:
  SUB_LINK args=x,&s locals=y uses=
)";

TEST(Opcodes, EveryInstructionAndItsLength) {
  ObjAsmResult r = objasm_assemble(kEveryInstruction, "/o/oprog");
  ASSERT_TRUE(r.ok) << r.error;
  bool seen[OPCODE_COUNT] = {};
  const uint8_t *code = r.bytes.data() + r.code_offset;
  uint32_t code_size = r.instrs.back().offset + r.instrs.back().length;
  for (const ObjAsmInstr &i : r.instrs) {
    seen[i.opcode] = true;
    const uint8_t *pc = code + i.offset;
    int want = (i.opcode == CAT_N || i.opcode == LAST) ? 0 : int(i.length);
    EXPECT_EQ(instr_length(pc), want) << opcode_table[i.opcode].name << " at " << i.offset;
    EXPECT_EQ(instr_length_bounded(pc, code + code_size), want) << opcode_table[i.opcode].name;
    if (i.opcode == CAT_N) {
      EXPECT_EQ(cat_n_length(pc, code + code_size), int(i.length));
    }
    if (opcode_table[i.opcode].length) {
      EXPECT_EQ(i.length, opcode_table[i.opcode].length);
    }
    // Cut short by one byte, nothing is read past the end.
    if (want > 0) {
      EXPECT_EQ(instr_length_bounded(pc, pc + want - 1), 0) << opcode_table[i.opcode].name;
    }
  }
  for (int op = 0; op < OPCODE_COUNT; ++op) EXPECT_TRUE(seen[op]) << opcode_table[op].name;
}

TEST(Opcodes, OperandEncodings) {
  ObjAsmResult r = objasm_assemble(R"(
symbol x LONG
code
  NOP
back:
  BRA back
self:
  B_BRA self
  PUSHINT 0xFFFF
  PUSHNEGL 0x80000000
  PUSHS_3B #0x010000
)", "/o/oprog");
  ASSERT_TRUE(r.ok) << r.error;
  const uint8_t *c = r.bytes.data() + r.code_offset;
  // A 2-byte displacement 0xFFFE from A + 1 goes to A - 1.
  EXPECT_EQ(c[1], BRA);
  EXPECT_EQ(code_u16(c + 2), 0xFFFFu);
  EXPECT_EQ(c[4], B_BRA);
  EXPECT_EQ(c[5], 1);  // a backward displacement 1 goes to the branch's own opcode byte
  EXPECT_EQ(c[6], PUSHINT);
  EXPECT_EQ(code_u16(c + 7), 0xFFFFu);
  EXPECT_EQ(code_u32(c + 10), 0x80000000u);
  EXPECT_EQ(code_u24(c + 15), 0x010000u);
  // Out of reach and unknown names are refused with the line.
  EXPECT_EQ(objasm_assemble("code\n  F_BRA there\n  .byte 0\nthere:\n", "/o/oprog").ok, true);
  ObjAsmResult bad = objasm_assemble("code\nback:\n  F_BRA back\n", "/o/oprog");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(bad.error, "line 3: F_BRA: label back out of reach");
  EXPECT_EQ(objasm_assemble("code\n  PUSH nosuch\n", "x").error, "line 2: unknown symbol nosuch");
}

TEST(Opcodes, SwitchLengthFromItsOperands) {
  // kind bytes: selector mode 2 + 1 byte, N kind 8 (2 bytes), D, L, S kind 7; K 10, E 8;
  // N = 2 cases of 4 + 2 bytes.
  const uint8_t sw[] = {SWITCH_T, 2, 0, 8, 0, 2, 7, 0, 7, 0, 7, 0, 10, 8, 0, 0, 0, 1, 0, 5, 0, 0, 0, 2, 0, 9};
  EXPECT_EQ(instr_length(sw), int(sizeof sw));
  EXPECT_EQ(instr_length_bounded(sw, sw + sizeof sw - 1), 0);
  // A count of kind 2 has no defined length.
  const uint8_t bad[] = {SWITCH_T, 2, 0, 2, 2, 7, 0, 7, 0, 7, 0, 10, 8};
  EXPECT_EQ(instr_length_bounded(bad, bad + sizeof bad), 0);
  // SUB_LINK: its 4-byte length; a length beyond the code is not stepped over.
  const uint8_t link[] = {SUB_LINK, 0, 0, 0, 10, 0, 0, 0, 0, 0};
  EXPECT_EQ(instr_length(link), 10);
  EXPECT_EQ(instr_length_bounded(link, link + 9), 0);
}

}  // namespace
