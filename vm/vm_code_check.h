// The operand check of a loaded object's code: one walk over the instructions, driven by the
// operand kinds of the opcode table, that every operand stays inside what it names.
#pragma once
#include <cstdint>
#include <vector>

// What the operands of an object's code may name.
struct code_tables {
  uint32_t nsymbols, nfunctions, nbuiltins, ndoubles;
  const uint8_t *strings;  // the string constants (a u16 length, then the bytes)
  uint32_t strings_size;
};

// Checks the code: every instruction decodes inside it; every symbol, function, built-in and
// double index lies inside its table, every string constant inside the string area; every
// branch, local call, case and default target, and the link block of every SUB_TEXT, is the
// start of an instruction. Opcodes without an executor count as one byte (the loop skips
// them). 0, with `starts` holding a bit per code byte at each instruction start; or -1 after
// the object's damage message naming the code offset.
int check_object_code(const char *name, const uint8_t *code, uint32_t size, const code_tables &tables,
                      std::vector<uint8_t> *starts);
