// The opcode table (a row per line of opcodes.inc) and the instruction lengths that the code
// walkers use.
#include "vm/vm_opcodes.h"

#include <cstring>

const opcode_info opcode_table[OPCODE_COUNT] = {
#define OP(code, nm, len, kind, tw, alt, dispatch) \
  {.length = len, .name = #nm, .twin = tw, .alternate = alt, .operand_kind = kind, .reserved = 0},
#include "vm/opcodes.inc"
#undef OP
};
static_assert(sizeof(opcode_table) / sizeof(opcode_table[0]) == OPCODE_COUNT, "one row per opcode");

const char *opcode_display_name(unsigned opcode) {
  return opcode < LAST ? opcode_table[opcode].name : " *** error *** ";
}

int opcode_by_name(const char *name) {
  for (int op = 0; op < OPCODE_COUNT; ++op)
    if (std::strcmp(opcode_table[op].name, name) == 0) return op;
  return -1;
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
    int w = i == 0 ? operand_mode_width(kind) : sized_number_width(kind);
    if (end - p < w) return 0;
    if (i == 1) count = code_un(p, w);
    p += w;
  }
  if (end - p < 2) return 0;
  uint64_t entry = uint64_t(operand_mode_width(p[0])) + uint64_t(operand_mode_width(p[1]));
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
    if (!operand_mode_valid(mode)) break;
    int w = operand_mode_width(mode);
    if (end - p < w) return 0;
    p += w;
  }
  return int(p - pc);
}
