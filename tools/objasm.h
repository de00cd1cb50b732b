// The object assembler: turns the small text form of tools/README.md into an object file of
// the shell's format, with every section, every instruction of the shell's own opcode table
// and the name check of the output file's name. A library (tests assemble in-process) and the
// program ntvobjasm.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct ObjAsmInstr {
  uint32_t offset;  // in the code section
  uint8_t opcode;
  uint32_t length;  // bytes written
};

struct ObjAsmResult {
  bool ok = false;
  std::string error;  // "line N: ..." when not ok
  std::vector<uint8_t> bytes;
  std::vector<ObjAsmInstr> instrs;
  uint32_t code_offset = 0;  // file offset of the code section
  uint32_t label(const std::string &name) const;  // code offset of a label (UINT32_MAX: none)
  std::vector<std::pair<std::string, uint32_t>> labels;
};

// Assembles `text`; `output_name` is the path whose name check the header gets (the part of
// it that the loader checks).
ObjAsmResult objasm_assemble(const std::string &text, const std::string &output_name);
// Assembles and writes the file: true, or false with the error.
bool objasm_write_file(const std::string &text, const std::string &path, std::string *error);
