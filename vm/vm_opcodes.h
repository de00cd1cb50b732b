// The instruction set of the 4GL virtual machine: one enum with one line per opcode, and the
// opcode table (length, mnemonic, twin, alternate, operand kind) that the interpreter, the
// code walkers (instr_length), the instruction trace and the object assembler all read.
// Operands are big-endian and unaligned; displacements count from the displacement operand.
#pragma once
#include <cstdint>

// ORDER OP: the table in vm_opcodes.cpp follows this enum line by line.
// T = top of the symbol stack, X/Y = symbols named by operands, d = displacement.
enum Opcode : uint8_t {
  NOP,       // -                      nothing
  PUSH,      // u16 sym                push X
  PUSH_B,    // u8 sym                 push X
  RESETBUF,  // -                      reset the string stack to the frame's mark
  PUSHBYTE,  // u8 c                   push the constant c
  PUSHINT,   // u16 c                  push c (no sign extension)
  PUSHLONG,  // u32 c                  push c
  PUSHNEGB,  // u8 c                   push -c
  PUSHNEGI,  // u16 c                  push -c
  PUSHNEGL,  // u32 c                  push -c
  PUSHFP_B,  // u8 dbl                 push doubles[dbl]
  PUSHFP,    // u16 dbl                push doubles[dbl]
  PUSHS_B,   // u8 str                 push the string constant at offset str
  PUSHS,     // u16 str                push the string constant at offset str
  PUSHS_3B,  // u24 str                push the string constant at offset str
  MOVE,      // -                      T-1 := T, pop both
  XY_MOVE,   // u16 X, u16 Y           X := Y
  XY_MOV_B,  // u8 X, u8 Y             X := Y
  POFF,      // u16 sym                character or element view of X (index T)
  POES,      // u16 sym                substring view of X with a length
  POP,       // -                      drop T
  ADD,       // -                      T-1 + T
  SUB,       // -                      T-1 - T
  MUL,       // -                      T-1 * T
  DIV,       // -                      T-1 / T
  MOD,       // -                      T-1 mod T
  CAT,       // -                      T-1 & T (concatenation)
  NEG,       // -                      -T
  INCR,      // -                      T + 1
  DECR,      // -                      T - 1
  TTX_ADD,   // u16 X                  T := T + X
  TTX_SUB,   // u16 X                  T := T - X
  TTX_MUL,   // u16 X                  T := T * X
  TTX_DIV,   // u16 X                  T := T / X
  TTX_MOD,   // u16 X                  T := T mod X
  TTX_CAT,   // u16 X                  T := T & X
  TXY_ADD,   // u16 X, u16 Y           push X + Y
  TXY_SUB,   // u16 X, u16 Y           push X - Y
  TXY_MUL,   // u16 X, u16 Y           push X * Y
  TXY_DIV,   // u16 X, u16 Y           push X / Y
  TXY_MOD,   // u16 X, u16 Y           push X mod Y
  TXY_CAT,   // u16 X, u16 Y           push X & Y
  TX_NEG,    // u16 X                  push -X
  TX_INCR,   // u16 X                  push X + 1
  TX_DECR,   // u16 X                  push X - 1
  XXY_ADD,   // u16 X, u16 Y           X := X + Y
  XXY_SUB,   // u16 X, u16 Y           X := X - Y
  XXY_MUL,   // u16 X, u16 Y           X := X * Y
  XXY_DIV,   // u16 X, u16 Y           X := X / Y
  XXY_MOD,   // u16 X, u16 Y           X := X mod Y
  XXY_CAT,   // u16 X, u16 Y           X := X & Y
  X_NEG,     // u16 X                  X := -X
  X_INCR,    // u16 X                  X := X + 1
  X_DECR,    // u16 X                  X := X - 1
  TBGT,      // s16 d                  pop; branch when > 0
  TBLE,      // s16 d                  pop; branch when <= 0
  TBEQ,      // s16 d                  pop; branch when = 0
  TBNE,      // s16 d                  pop; branch when <> 0
  EQ21,      // s16 d                  branch when entries 2 and 1 from the top are equal
  CBGT,      // s16 d                  pop two; branch when T-1 > T
  CBGE,      // s16 d                  pop two; branch when T-1 >= T
  CBLT,      // s16 d                  pop two; branch when T-1 < T
  CBLE,      // s16 d                  pop two; branch when T-1 <= T
  CBEQ,      // s16 d                  pop two; branch when equal
  CBNE,      // s16 d                  pop two; branch when not equal
  BRA,       // s16 d                  branch
  F_TBGT,    // u8 d forward           as TBGT
  F_TBLE,    // u8 d forward           as TBLE
  F_TBEQ,    // u8 d forward           as TBEQ
  F_TBNE,    // u8 d forward           as TBNE
  F_EQ21,    // u8 d forward           as EQ21
  F_CBGT,    // u8 d forward           as CBGT
  F_CBGE,    // u8 d forward           as CBGE
  F_CBLT,    // u8 d forward           as CBLT
  F_CBLE,    // u8 d forward           as CBLE
  F_CBEQ,    // u8 d forward           as CBEQ
  F_CBNE,    // u8 d forward           as CBNE
  F_BRA,     // u8 d forward           as BRA
  B_TBGT,    // u8 d backward          as TBGT
  B_TBLE,    // u8 d backward          as TBLE
  B_TBEQ,    // u8 d backward          as TBEQ
  B_TBNE,    // u8 d backward          as TBNE
  B_EQ21,    // u8 d backward          as EQ21
  B_CBGT,    // u8 d backward          as CBGT
  B_CBGE,    // u8 d backward          as CBGE
  B_CBLT,    // u8 d backward          as CBLT
  B_CBLE,    // u8 d backward          as CBLE
  B_CBEQ,    // u8 d backward          as CBEQ
  B_CBNE,    // u8 d backward          as CBNE
  B_BRA,     // u8 d backward          as BRA
  BASE,      // -                      based variable T-1 takes T's data
  LINE,      // u16 line, u24 str      source line (name at offset str)
  TO_LONG,   // -                      T converted to LONG
  F_JSR,     // u8 argc, u16 d fwd     local call with arguments
  F_JSR_0,   // u16 d fwd              local call without arguments
  F_JSR_P,   // u8 argc, u16 d fwd     local procedure call
  F_JSR_0P,  // u16 d fwd              local procedure call without arguments
  B_JSR,     // u8 argc, u16 d back    local call with arguments
  B_JSR_0,   // u16 d back             local call without arguments
  B_JSR_P,   // u8 argc, u16 d back    local procedure call
  B_JSR_0P,  // u16 d back             local procedure call without arguments
  I_JSR,     // u8 argc, u16 sym       call through a symbol's value
  I_JSR_0,   // u16 sym                call through a symbol's value, no arguments
  I_JSR_P,   // u8 argc, u16 sym       procedure call through a symbol's value
  I_JSR_0P,  // u16 sym                procedure call through a symbol's value, no arguments
  S_JSR,     // u8 argc, u16 fn        call through the function table
  S_JSR_0,   // u16 fn                 call through the function table, no arguments
  S_JSR_P,   // u8 argc, u16 fn        procedure call through the function table
  S_JSR_0P,  // u16 fn                 procedure call through the function table, no arguments
  JSR,       // u16 bi, u8 argc        built-in call
  JSR_0,     // u16 bi                 built-in call, no arguments
  JSR_P,     // u16 bi, u8 argc        built-in procedure call
  JSR_0P,    // u16 bi                 built-in procedure call, no arguments
  JSR_B,     // u8 bi, u8 argc         built-in call
  JSR_0_B,   // u8 bi                  built-in call, no arguments
  JSR_P_B,   // u8 bi, u8 argc         built-in procedure call
  JSR_0P_B,  // u8 bi                  built-in procedure call, no arguments
  SUB_LINK,  // variable               argument bindings of a routine
  RET,       // -                      return
  CAT_N,     // variable               concatenation of n operands by descriptors
  SWITCH_T,  // variable               case table
  SUB_TEXT,  // u32 d link, u16 fn     routine entry (d from the second operand)
  LAST,      // -                      end marker (no executor)
  PUSH_PR,   // u16 sym                (no executor)
  OPCODE_COUNT
};

// Operand layouts.
enum OperandKind : uint8_t {
  OK_NONE = 0, OK_U16_INDEX = 1, OK_U8_SYM = 2, OK_S16_DISP = 3, OK_U8_FWD = 4, OK_U8_BACK = 5,
  OK_U16_FWD = 6, OK_U16_BACK = 7, OK_ARGC_U16_FWD = 8, OK_ARGC_U16_BACK = 9, OK_U8_BI = 11,
  OK_U16_BI = 12, OK_U8_BI_ARGC = 13, OK_U16_BI_ARGC = 14, OK_U16_XY = 15, OK_U8_XY = 16,
  OK_ARGC_U16_INDEX = 18, OK_SUB_TEXT = 19, OK_SUB_LINK = 20, OK_U8_CONST = 21, OK_U16_CONST = 22,
  OK_U32_CONST = 23, OK_U8_DBL = 24, OK_U16_DBL = 25, OK_U8_STR = 26, OK_U16_STR = 27, OK_U24_STR = 28,
  OK_LINE = 29, OK_CAT_N = 30, OK_SWITCH_T = 31,
};

struct opcode_info {
  uint8_t length;  // instruction bytes, opcode included; 0 = not fixed
  char name[9];    // mnemonic
  uint8_t twin;    // opposite condition / in-place form
  uint8_t alternate;  // the other encoding of the same operation
  uint8_t operand_kind;
  uint8_t reserved;
};
static_assert(sizeof(opcode_info) == 14);

extern const opcode_info opcode_table[OPCODE_COUNT];

// The name shown for an opcode: its mnemonic, " *** error *** " for LAST and above.
const char *opcode_display_name(unsigned opcode);
// The opcode of a mnemonic, -1 when there is none.
int opcode_by_name(const char *name);

// Big-endian operand readers.
inline uint32_t code_u16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t code_u24(const uint8_t *p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t code_u32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Width in bytes of a SWITCH_T / CAT_N operand of the given kind byte.
int switch_operand_width(uint8_t kind);

// Length of the instruction at pc: the table's length; SUB_LINK's 4-byte length; SWITCH_T from
// its operands; 0 for CAT_N and LAST. The bounded form reads no byte at or after `end` and gives
// 0 when the instruction does not fit.
int instr_length(const uint8_t *pc);
int instr_length_bounded(const uint8_t *pc, const uint8_t *end);
// The true length of a CAT_N (count byte, then per operand a kind byte and its value), bounded;
// 0 when it does not fit.
int cat_n_length(const uint8_t *pc, const uint8_t *end);
