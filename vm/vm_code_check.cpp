// The operand check of a loaded object's code (see vm_code_check.h). The first pass walks the
// instructions, marks where each starts and checks the indexes and string offsets; the targets
// it gathers are checked against the starts once the walk is done.
#include "vm/vm_code_check.h"

#include <cstdio>
#include <string>

#include "vm/vm_objfile.h"
#include "vm/vm_opcodes.h"

namespace {

struct target {
  uint32_t at;     // the instruction
  int64_t offset;  // where it goes
  bool link;       // a SUB_TEXT's link block: a SUB_LINK must start there
};

class code_walk {
 public:
  code_walk(const uint8_t *code, uint32_t size, const code_tables &t) : code_(code), size_(size), t_(t) {}

  // True, or false with the first fault in `fault` and the instruction's offset in `at`.
  bool run(std::vector<uint8_t> &starts) {
    starts.assign((size_ + 7) / 8, 0);
    for (uint32_t pos = 0; pos < size_;) {
      starts[pos >> 3] |= uint8_t(1u << (pos & 7));
      at_ = pos;
      int len = instruction(code_ + pos);
      if (len <= 0) return false;
      pos += uint32_t(len);
    }
    for (const target &g : targets_) {
      at_ = g.at;
      bool start = g.offset >= 0 && g.offset < int64_t(size_) && (starts[g.offset >> 3] >> (g.offset & 7) & 1);
      if (!start) return fail(g.link ? "link block %lld not at an instruction" : "target %lld not at an instruction",
                              static_cast<long long>(g.offset));
      if (g.link && code_[g.offset] != SUB_LINK) return fail("link block %lld is not a SUB_LINK", static_cast<long long>(g.offset));
    }
    return true;
  }
  uint32_t at() const { return at_; }
  const std::string &fault() const { return fault_; }

 private:
  template <class... A>
  bool fail(const char *format, A... args) {
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    fault_ = text;
    return false;
  }
  bool index(uint32_t i, uint32_t count, const char *what) {
    return i < count || fail("%s index %u out of range (%u)", what, i, count);
  }
  bool symbol(uint32_t i) { return index(i, t_.nsymbols, "symbol"); }
  bool function(uint32_t i) { return index(i, t_.nfunctions, "function"); }
  bool builtin(uint32_t i) { return index(i, t_.nbuiltins, "built-in"); }
  bool dbl(uint32_t i) { return index(i, t_.ndoubles, "double"); }
  bool string(uint32_t off) {
    uint64_t end = uint64_t(off) + 2;
    if (end <= t_.strings_size) end += code_u16(t_.strings + off);
    return end <= t_.strings_size || fail("string offset %u out of range (%u bytes)", off, t_.strings_size);
  }
  // A target relative to the operand at `from` (an address inside the code).
  void branch(const uint8_t *from, int64_t d) { targets_.push_back({at_, int64_t(from - code_) + d, false}); }

  // An operand descriptor at p of CAT_N or SWITCH_T; its mode byte is already read.
  bool descriptor(unsigned mode, const uint8_t *p) {
    uint32_t v = code_un(p, operand_mode_width(mode));
    switch (mode) {
      case OM_SYM_U8: case OM_SYM_U16: return symbol(v);
      case OM_STR_U8: case OM_STR_U16: case OM_STR_U24: return string(v);
      case OM_DBL_U8: case OM_DBL_U16: return dbl(v);
      default: return true;
    }
  }

  // The length of the instruction at pc after its operands were checked; 0 after a fault.
  int instruction(const uint8_t *pc) {
    const uint8_t *end = code_ + size_;
    unsigned op = *pc;
    if (op >= LAST) return 1;  // no executor: the loop skips the byte
    int len = op == CAT_N ? cat_n_length(pc, end) : instr_length_bounded(pc, end);
    if (len <= 0) return fail("%s cut by the end of the code", opcode_table[op].name), 0;
    const uint8_t *o = pc + 1;
    bool ok = true;
    switch (opcode_table[op].operand_kind) {
      case OK_U16_INDEX: ok = (op == S_JSR_0 || op == S_JSR_0P) ? function(code_u16(o)) : symbol(code_u16(o)); break;
      case OK_U8_SYM: ok = symbol(o[0]); break;
      case OK_S16_DISP: branch(o, int16_t(code_u16(o))); break;
      case OK_U8_FWD: branch(o, o[0]); break;
      case OK_U8_BACK: branch(o, -int64_t(o[0])); break;
      case OK_U16_FWD: branch(o, code_u16(o)); break;
      case OK_U16_BACK: branch(o, -int64_t(code_u16(o))); break;
      case OK_ARGC_U16_FWD: branch(o + 1, code_u16(o + 1)); break;
      case OK_ARGC_U16_BACK: branch(o + 1, -int64_t(code_u16(o + 1))); break;
      case OK_U8_BI: case OK_U8_BI_ARGC: ok = builtin(o[0]); break;
      case OK_U16_BI: case OK_U16_BI_ARGC: ok = builtin(code_u16(o)); break;
      case OK_U16_XY: ok = symbol(code_u16(o)) && symbol(code_u16(o + 2)); break;
      case OK_U8_XY: ok = symbol(o[0]) && symbol(o[1]); break;
      case OK_ARGC_U16_INDEX: ok = (op == S_JSR || op == S_JSR_P) ? function(code_u16(o + 1)) : symbol(code_u16(o + 1)); break;
      case OK_SUB_TEXT:
        targets_.push_back({at_, int64_t(at_) + 5 + int64_t(code_u32(o)), true});
        ok = function(code_u16(o + 4));
        break;
      case OK_SUB_LINK: ok = link_block(pc, uint32_t(len)); break;
      case OK_U8_DBL: ok = dbl(o[0]); break;
      case OK_U16_DBL: ok = dbl(code_u16(o)); break;
      case OK_U8_STR: ok = string(o[0]); break;
      case OK_U16_STR: ok = string(code_u16(o)); break;
      case OK_U24_STR: ok = string(code_u24(o)); break;
      case OK_LINE: ok = string(code_u24(o + 2)); break;
      case OK_CAT_N:
        // nstack, then descriptors up to the byte that ends the list (cat_n_length kept them inside).
        for (const uint8_t *p = o + 1; ok && operand_mode_valid(*p); p += 1 + operand_mode_width(*p)) ok = descriptor(*p, p + 1);
        break;
      case OK_SWITCH_T: ok = switch_table(pc); break;
      default: break;  // no operands, or constants
    }
    return ok ? len : 0;
  }

  // SUB_LINK: u32 length, u8 arguments, u16 locals, u16 other symbols, then their u16 indexes
  // (an argument by reference has bit 15 set).
  bool link_block(const uint8_t *pc, uint32_t len) {
    if (len < 10) return fail("SUB_LINK block of %u bytes", len);
    uint64_t n = uint64_t(pc[5]) + code_u16(pc + 6) + code_u16(pc + 8);
    if (10 + 2 * n > len) return fail("SUB_LINK block of %u bytes holds %llu symbols", len, static_cast<unsigned long long>(n));
    for (uint64_t i = 0; i < n; ++i)
      if (!symbol(code_u16(pc + 10 + 2 * i) & 0x7FFF)) return false;
    return true;
  }

  // SWITCH_T (instr_length_bounded kept the whole table inside the code): the selector, the
  // case values by the case kind, and the targets, counted back from the byte after the opcode.
  bool switch_table(const uint8_t *pc) {
    const uint8_t *b = pc + 1, *p = b;
    unsigned mode = *p++;
    if (operand_mode_valid(mode) && !descriptor(mode, p)) return false;
    p += operand_mode_width(mode);
    uint32_t sized[4];
    for (uint32_t &v : sized) {
      int w = sized_number_width(*p++);
      v = code_un(p, w);
      p += w;
    }
    uint32_t n = sized[0], d = sized[1];
    unsigned k = *p++, e = *p++;
    int cw = operand_mode_width(k), ew = operand_mode_width(e);
    if (cw + ew == 0) n = 0;  // entries of no bytes: no value to check, every target the default
    for (uint32_t i = 0; i < n; ++i, p += cw + ew) {
      uint32_t value = code_un(p, cw), t = code_un(p + cw, ew);
      bool ok = true;
      if (k >= OM_STR_U8 && k <= OM_STR_U24) ok = string(value);
      else if (k == OM_DBL_U8 || k == OM_DBL_U16) ok = dbl(value);
      if (!ok) return false;
      if (t) branch(b, -int64_t(t));
    }
    if (d) branch(b, -int64_t(d));
    return true;
  }

  const uint8_t *code_;
  uint32_t size_;
  const code_tables &t_;
  uint32_t at_ = 0;
  std::vector<target> targets_;
  std::string fault_;
};

}  // namespace

int check_object_code(const char *name, const uint8_t *code, uint32_t size, const code_tables &tables,
                      std::vector<uint8_t> *starts) {
  std::vector<uint8_t> own;
  code_walk walk(code, size, tables);
  if (walk.run(starts ? *starts : own)) return 0;
  char what[240];
  std::snprintf(what, sizeof what, "%s at code offset %u", walk.fault().c_str(), walk.at());
  return object_damaged(name, what);
}
