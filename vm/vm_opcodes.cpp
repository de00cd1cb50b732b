// The opcode table (ORDER OP: the rows follow the enum of vm_opcodes.h) and the instruction
// lengths that the code walkers use.
#include "vm/vm_opcodes.h"

#include <cstring>

// {length, name, twin, alternate, operand kind, reserved}
const opcode_info opcode_table[OPCODE_COUNT] = {
    {1, "NOP", 0, 0, 0, 0},  // NOP
    {3, "PUSH", 0, 0, 1, 0},  // PUSH
    {2, "PUSH_B", 0, 0, 2, 0},  // PUSH_B
    {1, "RESETBUF", 0, 0, 0, 0},  // RESETBUF
    {2, "PUSHBYTE", 0, 0, 21, 0},  // PUSHBYTE
    {3, "PUSHINT", 0, 0, 22, 0},  // PUSHINT
    {5, "PUSHLONG", 0, 0, 23, 0},  // PUSHLONG
    {2, "PUSHNEGB", 0, 0, 21, 0},  // PUSHNEGB
    {3, "PUSHNEGI", 0, 0, 22, 0},  // PUSHNEGI
    {5, "PUSHNEGL", 0, 0, 23, 0},  // PUSHNEGL
    {2, "PUSHFP_B", 0, 0, 24, 0},  // PUSHFP_B
    {3, "PUSHFP", 0, 0, 25, 0},  // PUSHFP
    {2, "PUSHS_B", 0, 0, 26, 0},  // PUSHS_B
    {3, "PUSHS", 0, 0, 27, 0},  // PUSHS
    {4, "PUSHS_3B", 0, 0, 28, 0},  // PUSHS_3B
    {1, "MOVE", 0, 0, 0, 0},  // MOVE
    {5, "XY_MOVE", 0, 17, 15, 0},  // XY_MOVE
    {3, "XY_MOV_B", 0, 0, 16, 0},  // XY_MOV_B
    {3, "POFF", 0, 0, 1, 0},  // POFF
    {3, "POES", 0, 0, 1, 0},  // POES
    {1, "POP", 0, 0, 0, 0},  // POP
    {1, "ADD", 0, 0, 0, 0},  // ADD
    {1, "SUB", 0, 0, 0, 0},  // SUB
    {1, "MUL", 0, 0, 0, 0},  // MUL
    {1, "DIV", 0, 0, 0, 0},  // DIV
    {1, "MOD", 0, 0, 0, 0},  // MOD
    {1, "CAT", 0, 0, 0, 0},  // CAT
    {1, "NEG", 0, 0, 0, 0},  // NEG
    {1, "INCR", 52, 0, 0, 0},  // INCR
    {1, "DECR", 53, 0, 0, 0},  // DECR
    {3, "TTX_ADD", 0, 0, 1, 0},  // TTX_ADD
    {3, "TTX_SUB", 0, 0, 1, 0},  // TTX_SUB
    {3, "TTX_MUL", 0, 0, 1, 0},  // TTX_MUL
    {3, "TTX_DIV", 0, 0, 1, 0},  // TTX_DIV
    {3, "TTX_MOD", 0, 0, 1, 0},  // TTX_MOD
    {3, "TTX_CAT", 0, 0, 1, 0},  // TTX_CAT
    {5, "TXY_ADD", 45, 0, 15, 0},  // TXY_ADD
    {5, "TXY_SUB", 46, 0, 15, 0},  // TXY_SUB
    {5, "TXY_MUL", 47, 0, 15, 0},  // TXY_MUL
    {5, "TXY_DIV", 48, 0, 15, 0},  // TXY_DIV
    {5, "TXY_MOD", 49, 0, 15, 0},  // TXY_MOD
    {5, "TXY_CAT", 50, 0, 15, 0},  // TXY_CAT
    {3, "TX_NEG", 51, 0, 1, 0},  // TX_NEG
    {3, "TX_INCR", 52, 0, 1, 0},  // TX_INCR
    {3, "TX_DECR", 53, 0, 1, 0},  // TX_DECR
    {5, "XXY_ADD", 0, 0, 15, 0},  // XXY_ADD
    {5, "XXY_SUB", 0, 0, 15, 0},  // XXY_SUB
    {5, "XXY_MUL", 0, 0, 15, 0},  // XXY_MUL
    {5, "XXY_DIV", 0, 0, 15, 0},  // XXY_DIV
    {5, "XXY_MOD", 0, 0, 15, 0},  // XXY_MOD
    {5, "XXY_CAT", 0, 0, 15, 0},  // XXY_CAT
    {3, "X_NEG", 0, 0, 1, 0},  // X_NEG
    {3, "X_INCR", 0, 0, 1, 0},  // X_INCR
    {3, "X_DECR", 0, 0, 1, 0},  // X_DECR
    {3, "TBGT", 55, 66, 3, 0},  // TBGT
    {3, "TBLE", 54, 67, 3, 0},  // TBLE
    {3, "TBEQ", 57, 68, 3, 0},  // TBEQ
    {3, "TBNE", 56, 69, 3, 0},  // TBNE
    {3, "EQ21", 0, 70, 3, 0},  // EQ21
    {3, "CBGT", 62, 71, 3, 0},  // CBGT
    {3, "CBGE", 61, 72, 3, 0},  // CBGE
    {3, "CBLT", 60, 73, 3, 0},  // CBLT
    {3, "CBLE", 59, 74, 3, 0},  // CBLE
    {3, "CBEQ", 64, 75, 3, 0},  // CBEQ
    {3, "CBNE", 63, 76, 3, 0},  // CBNE
    {3, "BRA", 0, 77, 3, 0},  // BRA
    {2, "F_TBGT", 0, 78, 4, 0},  // F_TBGT
    {2, "F_TBLE", 0, 79, 4, 0},  // F_TBLE
    {2, "F_TBEQ", 0, 80, 4, 0},  // F_TBEQ
    {2, "F_TBNE", 0, 81, 4, 0},  // F_TBNE
    {2, "F_EQ21", 0, 82, 4, 0},  // F_EQ21
    {2, "F_CBGT", 0, 83, 4, 0},  // F_CBGT
    {2, "F_CBGE", 0, 84, 4, 0},  // F_CBGE
    {2, "F_CBLT", 0, 85, 4, 0},  // F_CBLT
    {2, "F_CBLE", 0, 86, 4, 0},  // F_CBLE
    {2, "F_CBEQ", 0, 87, 4, 0},  // F_CBEQ
    {2, "F_CBNE", 0, 88, 4, 0},  // F_CBNE
    {2, "F_BRA", 0, 89, 4, 0},  // F_BRA
    {2, "B_TBGT", 0, 66, 5, 0},  // B_TBGT
    {2, "B_TBLE", 0, 67, 5, 0},  // B_TBLE
    {2, "B_TBEQ", 0, 68, 5, 0},  // B_TBEQ
    {2, "B_TBNE", 0, 69, 5, 0},  // B_TBNE
    {2, "B_EQ21", 0, 70, 5, 0},  // B_EQ21
    {2, "B_CBGT", 0, 71, 5, 0},  // B_CBGT
    {2, "B_CBGE", 0, 72, 5, 0},  // B_CBGE
    {2, "B_CBLT", 0, 73, 5, 0},  // B_CBLT
    {2, "B_CBLE", 0, 74, 5, 0},  // B_CBLE
    {2, "B_CBEQ", 0, 75, 5, 0},  // B_CBEQ
    {2, "B_CBNE", 0, 76, 5, 0},  // B_CBNE
    {2, "B_BRA", 0, 77, 5, 0},  // B_BRA
    {1, "BASE", 0, 0, 0, 0},  // BASE
    {6, "LINE", 0, 0, 29, 0},  // LINE
    {1, "TO_LONG", 0, 0, 0, 0},  // TO_LONG
    {4, "F_JSR", 0, 97, 8, 0},  // F_JSR
    {3, "F_JSR_0", 0, 98, 6, 0},  // F_JSR_0
    {4, "F_JSR_P", 0, 99, 8, 0},  // F_JSR_P
    {3, "F_JSR_0P", 0, 100, 6, 0},  // F_JSR_0P
    {4, "B_JSR", 0, 93, 9, 0},  // B_JSR
    {3, "B_JSR_0", 0, 94, 7, 0},  // B_JSR_0
    {4, "B_JSR_P", 0, 95, 9, 0},  // B_JSR_P
    {3, "B_JSR_0P", 0, 96, 7, 0},  // B_JSR_0P
    {4, "I_JSR", 0, 0, 18, 0},  // I_JSR
    {3, "I_JSR_0", 0, 0, 1, 0},  // I_JSR_0
    {4, "I_JSR_P", 0, 0, 18, 0},  // I_JSR_P
    {3, "I_JSR_0P", 0, 0, 1, 0},  // I_JSR_0P
    {4, "S_JSR", 0, 93, 18, 0},  // S_JSR
    {3, "S_JSR_0", 0, 94, 1, 0},  // S_JSR_0
    {4, "S_JSR_P", 0, 95, 18, 0},  // S_JSR_P
    {3, "S_JSR_0P", 0, 96, 1, 0},  // S_JSR_0P
    {4, "JSR", 0, 113, 14, 0},  // JSR
    {3, "JSR_0", 0, 114, 12, 0},  // JSR_0
    {4, "JSR_P", 0, 115, 14, 0},  // JSR_P
    {3, "JSR_0P", 0, 116, 12, 0},  // JSR_0P
    {3, "JSR_B", 0, 0, 13, 0},  // JSR_B
    {2, "JSR_0_B", 0, 0, 11, 0},  // JSR_0_B
    {3, "JSR_P_B", 0, 0, 13, 0},  // JSR_P_B
    {2, "JSR_0P_B", 0, 0, 11, 0},  // JSR_0P_B
    {0, "SUB_LINK", 0, 0, 20, 0},  // SUB_LINK
    {1, "RET", 0, 0, 0, 0},  // RET
    {0, "CAT_N", 0, 0, 30, 0},  // CAT_N
    {0, "SWITCH_T", 0, 0, 31, 0},  // SWITCH_T
    {7, "SUB_TEXT", 0, 0, 19, 0},  // SUB_TEXT
    {0, "LAST", 0, 0, 0, 0},  // LAST
    {3, "PUSH_PR", 0, 0, 1, 0},  // PUSH_PR
};
static_assert(sizeof(opcode_table) / sizeof(opcode_table[0]) == 124, "one row per opcode");
static_assert(OPCODE_COUNT == 124);

const char *opcode_display_name(unsigned opcode) {
  return opcode < LAST ? opcode_table[opcode].name : " *** error *** ";
}

int opcode_by_name(const char *name) {
  for (int op = 0; op < OPCODE_COUNT; ++op)
    if (std::strcmp(opcode_table[op].name, name) == 0) return op;
  return -1;
}

int switch_operand_width(uint8_t kind) {
  switch (kind) {
    case 2: case 4: case 7: case 11: return 1;
    case 3: case 5: case 8: case 12: return 2;
    case 6: case 9: return 3;
    case 10: return 4;
    default: return 0;
  }
}

namespace {

// SWITCH_T: five operands (selector, N, D, L, S), two kind bytes, N cases. 0 when it does not
// fit before `end` or the count has no defined width.
int switch_length(const uint8_t *pc, const uint8_t *end) {
  const uint8_t *p = pc + 1;
  uint32_t count = 0;
  for (int i = 0; i < 5; ++i) {
    if (p >= end) return 0;
    uint8_t kind = *p++;
    int w = switch_operand_width(kind);
    if (end - p < w) return 0;
    if (i == 1) {
      if (kind != 7 && kind != 8 && kind != 10) return 0;
      for (int b = 0; b < w; ++b) count = count << 8 | p[b];
    }
    p += w;
  }
  if (end - p < 2) return 0;
  uint64_t entry = uint64_t(switch_operand_width(p[0])) + uint64_t(switch_operand_width(p[1]));
  p += 2;
  uint64_t total = uint64_t(p - pc) + uint64_t(count) * entry;
  if (total > uint64_t(end - pc) || total > 0x7FFFFFFF) return 0;
  return int(total);
}

}  // namespace

int instr_length_bounded(const uint8_t *pc, const uint8_t *end) {
  if (pc >= end) return 0;
  unsigned op = *pc;
  if (op >= OPCODE_COUNT) return 0;
  int len;
  switch (op) {
    case SUB_LINK: {
      if (end - pc < 5) return 0;
      uint32_t v = code_u32(pc + 1);
      if (v < 5 || v > uint64_t(end - pc)) return 0;  // a block shorter than its header cannot be stepped over
      return int(v);
    }
    case CAT_N:
    case LAST: return 0;
    case SWITCH_T: return switch_length(pc, end);
    default: len = opcode_table[op].length;
  }
  return len <= end - pc ? len : 0;
}

int instr_length(const uint8_t *pc) {
  // Unbounded walkers trust the code: the widest fixed or computed instruction is in range.
  return instr_length_bounded(pc, pc + 0x7FFFFFFF);
}

int cat_n_length(const uint8_t *pc, const uint8_t *end) {
  const uint8_t *p = pc + 2;  // opcode, nstack
  if (p > end) return 0;
  for (;;) {
    if (p >= end) return 0;
    uint8_t mode = *p++;
    if (mode < 1 || mode > 13) break;
    static const uint8_t width[14] = {0, 0, 1, 2, 1, 2, 3, 1, 2, 3, 4, 1, 2, 0};
    if (end - p < width[mode]) return 0;
    p += width[mode];
  }
  return int(p - pc);
}
