// The instruction set of the 4GL virtual machine: one enum with one line per opcode, and the
// opcode table (length, mnemonic, twin, alternate, operand kind) that the interpreter, the
// code walkers (instr_length), the instruction trace and the object assembler all read.
// Operands are big-endian and unaligned; displacements count from the displacement operand.
#pragma once
#include <cstdint>

// One enumerator per line of opcodes.inc, in code order.
enum Opcode : uint8_t {
#define OP(code, name, length, kind, twin, alternate, dispatch) name,
#include "vm/opcodes.inc"
#undef OP
  OPCODE_COUNT
};
// The codes of opcodes.inc are its line numbers: no gap, no repeat.
#define OP(code, name, length, kind, twin, alternate, dispatch) static_assert(name == code, #name " out of order");
#include "vm/opcodes.inc"
#undef OP
// The opcodes that the loop executes are those below LAST; LAST and PUSH_PR have no executor.
static_assert(LAST + 2 == OPCODE_COUNT, "LAST and PUSH_PR end the list");
inline constexpr unsigned LAST_EXECUTED = LAST - 1;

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

// How the loop reaches an opcode (the dispatch column of opcodes.inc): RUN, a handler that
// leaves pc right after the instruction; JUMP, a handler that may also leave it elsewhere (a
// branch, a call, a return, a switch, a debugger's goto, a built-in called again); TICK, no
// handler (only the slice tick); NONE, no executor (the slice ends with the byte consumed).
enum OpDispatch : uint8_t { OD_RUN, OD_JUMP, OD_TICK, OD_NONE };
inline constexpr OpDispatch opcode_dispatch[OPCODE_COUNT] = {
#define OP(code, name, length, kind, twin, alternate, dispatch) OD_##dispatch,
#include "vm/opcodes.inc"
#undef OP
};

// The operand descriptors of CAT_N and SWITCH_T: a mode byte, then the mode's operand bytes.
// A mode outside 1 to 13 ends CAT_N's list.
enum OperandMode : uint8_t {
  OM_NONE = 0,
  OM_TOP = 1,        // the top of the symbol stack, popped (CAT_N's destination: a new text)
  OM_SYM_U8 = 2,     // symbol u8
  OM_SYM_U16 = 3,    // symbol u16
  OM_STR_U8 = 4,     // string constant at offset u8
  OM_STR_U16 = 5,    // string constant at offset u16
  OM_STR_U24 = 6,    // string constant at offset u24
  OM_LONG_U8 = 7,    // LONG constant u8
  OM_LONG_U16 = 8,   // LONG constant u16
  OM_LONG_U24 = 9,   // LONG constant u24
  OM_LONG_U32 = 10,  // LONG constant u32
  OM_DBL_U8 = 11,    // doubles[u8]
  OM_DBL_U16 = 12,   // doubles[u16]
  OM_NEXT = 13,      // the next entry up the symbol stack
  OM_COUNT
};
// The operand bytes of each mode; SWITCH_T sizes its case values and target offsets by it too.
inline constexpr uint8_t operand_mode_widths[OM_COUNT] = {0, 0, 1, 2, 1, 2, 3, 1, 2, 3, 4, 1, 2, 0};
static_assert(sizeof operand_mode_widths == OM_COUNT, "one width per mode");
constexpr bool operand_mode_valid(unsigned mode) { return mode >= OM_TOP && mode < OM_COUNT; }
// Width of an operand of the given mode byte; 0 for a byte outside the modes.
constexpr int operand_mode_width(unsigned mode) { return mode < OM_COUNT ? operand_mode_widths[mode] : 0; }
// The size code of SWITCH_T's sized numbers: 7 one byte, 8 two, 9 three, any other four.
constexpr int sized_number_width(unsigned code) {
  return code == OM_LONG_U8 ? 1 : code == OM_LONG_U16 ? 2 : code == OM_LONG_U24 ? 3 : 4;
}

// Big-endian operand readers (code, object files: the one decoding of their numbers).
inline uint32_t code_u16(const uint8_t *p) { return uint32_t(p[0]) << 8 | p[1]; }
inline uint32_t code_u24(const uint8_t *p) { return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2]; }
inline uint32_t code_u32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}
// An operand of 0 to 4 bytes.
inline uint32_t code_un(const uint8_t *p, int width) {
  uint32_t v = 0;
  for (int i = 0; i < width; ++i) v = v << 8 | p[i];
  return v;
}

// Length of the instruction at pc: the table's length; SUB_LINK's 4-byte length; SWITCH_T from
// its operands; 0 for CAT_N and LAST. The bounded form reads no byte at or after `end` and gives
// 0 when the instruction does not fit.
int instr_length(const uint8_t *pc);
int instr_length_bounded(const uint8_t *pc, const uint8_t *end);
// The true length of a CAT_N (count byte, then per operand a kind byte and its value), bounded;
// 0 when it does not fit.
int cat_n_length(const uint8_t *pc, const uint8_t *end);
