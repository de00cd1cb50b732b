// Fixture of the argument-layer, routine and misc-instruction tests: a process record with
// a symbol stack, a string stack and call frames of its own, loaded into the live registers,
// and symbols made by hand.
#pragma once
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "vm/tests/vm_test_env.h"
#include "vm/vm_args.h"
#include "vm/vm_seams.h"
#include "vm/vm_fatal.h"
#include "vm/vm_frame.h"
#include "vm/vm_interp.h"
#include "vm/vm_resources.h"

namespace vm_test {

class CallsTest : public VmTest {
 protected:
  void SetUp() override {
    VmTest::SetUp();
    vm_regs = vm_registers{};
    vm_debugger = vm_debugger_defaults();
    vm_builtins = vm_builtins_defaults();
    vm_fatal_set_end_for_test(nullptr);
    strings_.assign(size_t(vshell_max_strbuf_size), '\x7f');
    stack_.assign(64, sym_stack_entry{});
    frames_.assign(8, adres_entry{});
    vm_regs.str_stack_base = vm_regs.str_stack_top = strings_.data();
    vm_regs.s_stack_base = vm_regs.s_stack_top = stack_.data();
    vm_regs.a_stack_base = reinterpret_cast<adres_entry *>(frames_.data());
    vm_regs.slice_count = 100;
  }
  void TearDown() override {
    vm_unmade_reset_for_test();  // the handlers ran by hand: no slice end forgot a report
    vm_regs = vm_registers{};
    vm_debugger = vm_debugger_defaults();
    vm_builtins = vm_builtins_defaults();
    VmTest::TearDown();
  }
  // A symbol of the test: LONG and DOUBLE keep their value inline, STRING gets `size` bytes
  // (and one more that stays zero) holding `text`, padded with `pad`.
  vm_symbol *Long(int32_t v, const char *name = "") {
    vm_symbol *s = Sym(SYM_LONG, name);
    s->value.lval = v;
    s->contents = &s->value;
    return s;
  }
  vm_symbol *Double(double v, const char *name = "") {
    vm_symbol *s = Sym(SYM_DOUBLE, name);
    s->value.dval = v;
    s->contents = &s->value;
    return s;
  }
  vm_symbol *Str(const std::string &text, int32_t size, uint32_t more = 0, const char *name = "", char pad = 0) {
    vm_symbol *s = Sym(SYM_STRING | more, name);
    texts_.push_back(std::make_unique<std::string>(size_t(size) + 1, pad));
    std::string &b = *texts_.back();
    b[size_t(size)] = 0;
    std::memcpy(b.data(), text.data(), std::min(text.size(), size_t(size)));
    s->contents = b.data();
    s->sym_size = size;
    s->after = b.data() + size;
    return s;
  }
  vm_symbol *Sym(uint32_t flags, const char *name) {
    syms_.push_back(std::make_unique<vm_symbol>());
    vm_symbol *s = syms_.back().get();
    s->flags = flags;
    s->name = name;
    s->language = -1;
    return s;
  }
  std::string Text(const vm_symbol *s) { return std::string(static_cast<const char *>(s->contents), size_t(s->sym_size)); }
  // Pushes a symbol onto the symbol stack (the top names the last pushed entry; entry 0 is the
  // base below every pushed one).
  sym_stack_entry *Push(vm_symbol *s) {
    sym_stack_entry *e = vm_regs.s_stack_top + 1;
    e->sym = s;
    vm_regs.s_stack_top = e;
    return e;
  }
  std::vector<char> strings_;
  std::vector<sym_stack_entry> stack_;
  std::vector<adres_entry> frames_;
  std::vector<std::unique_ptr<vm_symbol>> syms_;
  std::vector<std::unique_ptr<std::string>> texts_;
};

}  // namespace vm_test
