// Routine entry and return: SUB_TEXT (completes the frame, first-entry symbols, the recursion
// and argument-count checks, binding by value and by reference), SUB_LINK (refused: a routine
// entered by it has no return path) and RET (copy-back, object switch, the result).
// (Handlers specialise vm_op<Op> of vm_interp.h.)
#pragma once
#include <cstdio>
#include <cstring>
#include <string>

#include "base/debug_bits.h"
#include "vm/vm_args.h"
#include "vm/vm_assign.h"
#include "vm/vm_seams.h"
#include "vm/vm_fatal.h"
#include "vm/vm_frame.h"
#include "vm/vm_hooks.h"
#include "vm/vm_interp.h"
#include "vm/vm_loader.h"
#include "vm/vm_object.h"
#include "vm/vm_symbol.h"

namespace vm_routine {

constexpr uint32_t KIND_MASK = 0x17;  // LONG, DOUBLE, STRING, ARRAY
constexpr uint32_t FN_ENTERED = 0x8000;

// A whole symbol record copied in 16-byte pieces (a plain assignment may become a string move
// instruction, slow to start for a record this small).
inline void copy_symbol(vm_symbol *to, const vm_symbol *from) {
  typedef long long piece __attribute__((vector_size(16), aligned(8)));
  static_assert(sizeof(vm_symbol) % sizeof(piece) == 0, "the record is a whole number of pieces");
  unsigned char *d = reinterpret_cast<unsigned char *>(to);
  const unsigned char *s = reinterpret_cast<const unsigned char *>(from);
#pragma GCC unroll 8
  for (size_t k = 0; k < sizeof(vm_symbol); k += sizeof(piece)) {
    piece v;
    std::memcpy(&v, s + k, sizeof v);
    std::memcpy(d + k, &v, sizeof v);
  }
}
// An argument and its parameter that bind as one LONG copied into another: both plain LONGs
// with contents (no array, view, combined or text kind on either side).
inline bool plain_long_pair(const vm_symbol *a, const vm_symbol *p) {
  constexpr uint32_t kind = SYM_LONG | SYM_DOUBLE | SYM_STRING | SYM_ARRAY | SYM_COMBINED | SYM_EXPR;
  return (((a->flags & kind) ^ SYM_LONG) | ((p->flags & kind) ^ SYM_LONG)) == 0 && a->contents && p->contents;
}

// The full handler of an instruction, run out of the loop.
template <class Op, bool Traced>
__attribute__((always_inline)) inline int out_of_loop(vm_work &w) {
  return vm_run_out_of_loop<&Op::template full<Traced>>(w);
}

// A value from one symbol into another with the basic conversions; false on a null contents
// (the null-pointer error is pending).
inline bool assign_value(vm_symbol *from, vm_symbol *to) {
  if (!from->contents || !to->contents) {
    vm_regs.vm_flags |= VM_NULL_POINTER;
    return false;
  }
  if ((from->flags & to->flags & SYM_LONG) && !((from->flags | to->flags) & (SYM_ARRAY | SYM_COMBINED))) {
    std::memcpy(to->contents, from->contents, 4);  // LONG into LONG, as MOVE makes it
    return true;
  }
  char *saved = vm_regs.str_stack_top;
  assign_symbol(from, to);  // the conversions; a multi-language text keeps its translations
  vm_regs.str_stack_top = saved;
  return !(vm_regs.vm_flags & VM_NULL_POINTER);
}

inline const char *routine_name(const function_record *f, uint32_t fn, char *buf) {
  if (f->name && *f->name) return f->name;
  std::snprintf(buf, 16, "%u", fn);
  return buf;
}

}  // namespace vm_routine

template <>
struct vm_op<SUB_TEXT> {
  // The common entry, kept inside the loop: a routine entered before, no flow or stack trace,
  // no profiler, and arguments that are all plain LONGs bound into plain LONG parameters (or
  // none). Anything else is the full entry, which starts over: the fast path checks everything
  // before it changes anything.
  template <bool Traced>
  __attribute__((always_inline)) static int run(vm_work &w) {
    using namespace vm_routine;
    function_record *rec = &vm_regs.obj_functions[code_u16(w.pc + 4)];
    if (__builtin_expect((rec->flags & FN_ENTERED) && !(vm_trace_word & (DBG_FLOW | DBG_STACK)) &&
                             !(vm_regs.vm_flags & VM_PROFILING),
                         1)) {
      const uint8_t *link = w.pc + 4 + code_u32(w.pc);
      adres_entry *f = frame_top();
      uint32_t nargs = link[5], argc = f->argc;
      if (nargs <= argc && (rec->refcount <= 0 || (nargs == 0 && code_u16(link + 6) == 0))) {
        // Each plain pair is bound as it is checked: should a later one need the full entry,
        // that binds the same values into the same parameters again.
        const uint8_t *ref = link + 10, *end = ref + 2 * nargs;
        const sym_stack_entry *arg = w.sp - (int(argc) - 1);
        for (; ref != end; ref += 2, ++arg) {
          vm_symbol *p = w.syms[code_u16(ref) & 0x7FFF], *a = arg->sym;
          if (vm_slot_unmade(w, p) || !plain_long_pair(a, p)) break;
          std::memcpy(p->contents, a->contents, 4);
        }
        if (__builtin_expect(ref == end, 1)) {
          f->args_top = w.sp;
          f->str_mark = vm_regs.str_stack_top;
          f->frame_object = vm_regs.cur_object;
          rec->refcount++;
          w.pc += 6;
          vm_regs.pc = w.pc;
          return OP_NEXT;
        }
      }
    }
    return vm_routine::out_of_loop<vm_op, Traced>(w);
  }

  template <bool Traced>
  static int full(vm_work &w) {
    using namespace vm_routine;
    const uint8_t *at = w.pc - 1;
    uint32_t off = code_u32(w.pc), fn = code_u16(w.pc + 4);
    const uint8_t *link = at + 5 + off;
    adres_entry *f = frame_top();
    f->args_top = w.sp;
    f->str_mark = vm_regs.str_stack_top;
    f->frame_object = vm_regs.cur_object;
    function_record *rec = &vm_regs.obj_functions[fn];
    if (debug_all(vm_trace_word, DBG_CALL_POINT)) {
      if constexpr (Traced) {
        char title[32];
        std::snprintf(title, sizeof title, "%8d: Build Stack", f->trace_time);
        vm_debugger.stack_trace(nullptr, 0, title, rec, vm_tracef);
      } else {
        vm_debugger.stack_trace(nullptr, 0, "Build Stack", rec, vm_tracef);
      }
    }
    if (vm_regs.vm_flags & VM_PROFILING) vm_debugger.prof_function_call(rec);
    if (!(rec->flags & FN_ENTERED)) {
      w.store();
      make_function_symbols(vm_regs.cur_object, int(fn));
      w.load();
      rec->flags |= FN_ENTERED;
      if (cur_proc && cur_proc->dbg_state) vm_debugger.apply_breakpoints(vm_regs.cur_object);
    }
    rec->refcount++;
    uint32_t nargs = link[5], nother = code_u16(link + 6);
    const uint8_t *refs = link + 10;
    w.pc = at + 7;
    vm_regs.pc = link;  // errors of the binding are reported at the link block
    char num[16];
    if (nargs > f->argc) {
      vm_fatal(MR_ARG_COUNT, int(f->argc), routine_name(rec, fn, num), int(nargs));
    } else if (nargs == 0 && nother == 0) {
    } else if (rec->refcount > 1) {
      vm_fatal(MR_RECURSION, routine_name(rec, fn, num), int(rec->refcount));
      vm_fatal(MR_RECURSION_NYI);
    } else {
      for (uint32_t i = 0; i < nargs; ++i) {
        uint32_t ref = code_u16(refs + 2 * i);
        vm_symbol *p = vm_sym(w, ref & 0x7FFF);
        vm_symbol *a = (f->args_top - (int(f->argc) - 1 - int(i)))->sym;
        uint32_t kind = (a->flags & SYM_EXPR) ? a->flags & ~SYM_ARRAY : a->flags;
        if ((kind ^ p->flags) & KIND_MASK) {
          std::string ak = sym_flags_text(kind);
          char pnum[16];
          const char *pname = p->name && *p->name ? p->name : (std::snprintf(pnum, sizeof pnum, "%u", ref & 0x7FFF), pnum);
          vm_fatal(MR_ARG_ERROR, routine_name(rec, fn, num), pname, ak.c_str(), sym_flags_text(p->flags));
        }
        if ((ref & 0x8000) && (p->flags & (SYM_STRING | SYM_ARRAY))) {
          if (a->flags & SYM_DIRTY_SYM) a->flags &= ~SYM_DIRTY_SYM;
          p->contents = a->contents;
          p->malloc_id = a->malloc_id;
          std::memcpy(&p->value, &a->value, sizeof(void *));
          p->after = a->after;
          p->sym_size = a->sym_size;
          p->flags = (p->flags & ~(SYM_FIXED | SYM_TSS_STRING | SYM_POINTER)) |
                     (a->flags & (SYM_FIXED | SYM_TSS_STRING | SYM_POINTER));
          if (a->flags & SYM_EXPR) {
            p->flags |= SYM_EXPR;
            p->value = a->value;
          } else {
            p->flags &= ~SYM_EXPR;
          }
        } else if (!assign_value(a, p)) {
          return OP_SLICE_END;
        }
      }
    }
    vm_regs.pc = w.pc;
    if constexpr (Traced) {
      vm_trace_routine_entry(f);
    } else if (vm_trace_word & DBG_FLOW) {
      vm_debugger.stack_trace(nullptr, vm_trace_level, "Flow: -->> ", nullptr, vm_tracef);
    }
    return OP_NEXT;
  }
};

template <>
struct vm_op<SUB_LINK> {
  template <bool Traced>
  static int run(vm_work &w) {
    // RET reads a SUB_TEXT header at the frame's entry: a routine entered here could not return.
    w.store();
    vm_fatal(MR_LINK_NO_RETURN);
    w.load();
    return OP_SLICE_END;
  }
};

template <>
struct vm_op<RET> {
  // The common return, kept inside the loop: a frame of a SUB_TEXT routine of the same object
  // as its caller, with no argument bound by reference, no return hook, no flow trace and no
  // profiler, returning nothing (a procedure) or a number. Anything else is the full return,
  // which starts over: the fast path checks everything before it changes anything.
  template <bool Traced>
  __attribute__((always_inline)) static int run(vm_work &w) {
    using namespace vm_routine;
    adres_entry *f = frame_top();
    if (__builtin_expect(
            reinterpret_cast<uintptr_t>(f) > reinterpret_cast<uintptr_t>(frame_base()) && !(vm_trace_word & DBG_FLOW) &&
                !(vm_regs.vm_flags & VM_PROFILING),
            1)) {  // (a frame above the base frame: none, or the base frame itself, is the full return's error)
      object_in_process *o = f->frame_object;
      const uint8_t *e = f->entry_pc;
      adres_entry *c = f - 1;
      sym_stack_entry *top = f->args_top;
      if (o && e && *e == SUB_TEXT && !f->on_return && (!c->frame_object || c->frame_object == o) &&
          (f->drop || (w.sp > top && !(w.sp->sym->flags & SYM_STRING)))) {
        const uint8_t *link = e + 5 + code_u32(e + 1);
        uint32_t argc = f->argc, nargs = link[5] < argc ? link[5] : argc;
        const uint8_t *ref = link + 10, *end = ref + 2 * nargs;
        while (ref != end && !(*ref & 0x80)) ref += 2;  // (bit 15: by reference)
        if (__builtin_expect(ref == end, 1)) {
          frame_set_top(c);
          o->functions[code_u16(e + 5)].refcount--;
          w.pc = f->ret_pc + 2;
          if (f->drop) {
            w.sp = top - (int(argc) + int(f->drop) - 1);
            vm_regs.str_stack_top = c->str_mark;
            return OP_NEXT;
          }
          const vm_symbol *r = w.sp->sym;
          uint32_t flags = r->flags;
          sym_stack_entry *first = top + 1 - int(argc);  // (just above the top without arguments)
          vm_symbol &t = first->temp;
          if (r != &t) copy_symbol(&t, r);
          t.name = "";
          t.flags = flags & ~SYM_DD_NAME;
          if ((flags & (SYM_LONG | SYM_DOUBLE)) && !(flags & SYM_POINTER)) t.contents = &t.value;
          first->sym = &t;
          w.sp = first;
          return OP_NEXT;
        }
      }
    }
    return vm_routine::out_of_loop<vm_op, Traced>(w);
  }

  template <bool Traced>
  static int full(vm_work &w) {
    using namespace vm_routine;
    adres_entry *f = frame_top();
    if (!f || f == frame_base()) {
      w.store();
      vm_fatal(MR_RET_NO_FRAME);
      w.load();
      return OP_SLICE_END;
    }
    adres_entry *c = f - 1;
    frame_set_top(c);
    object_in_process *o = f->frame_object;
    if (!o || !f->entry_pc || *f->entry_pc != SUB_TEXT) {
      w.store();
      vm_fatal(MR_RET_NO_RETURN);
      w.load();
      return OP_SLICE_END;
    }
    const uint8_t *e = f->entry_pc;
    uint32_t fn = code_u16(e + 5);
    const uint8_t *link = e + 5 + code_u32(e + 1);
    function_record *rec = &o->functions[fn];
    rec->refcount--;
    if (vm_regs.vm_flags & VM_PROFILING) vm_debugger.prof_function_return(f);
    uint32_t nargs = link[5];
    if (nargs > f->argc) nargs = f->argc;
    for (uint32_t i = 0; i < nargs; ++i) {
      uint32_t ref = code_u16(link + 10 + 2 * i);
      if (!(ref & 0x8000)) continue;
      vm_symbol *p = o->symbols[ref & 0x7FFF];
      vm_symbol *a = (f->args_top - (int(f->argc) - 1 - int(i)))->sym;
      if ((p->flags ^ a->flags) & SYM_TSS_STRING) {
        w.store();
        vm_fatal(MR_RET_TSS_FLIP, static_cast<void *>(p), p->name, p->flags, static_cast<void *>(a), a->name,
                 a->flags);
        w.load();
        a->flags = (a->flags & ~SYM_TSS_STRING) | (p->flags & SYM_TSS_STRING);
      }
      if (p->flags & (SYM_STRING | SYM_ARRAY)) {
        p->flags &= ~SYM_DIRTY_SYM;
        a->contents = p->contents;
        a->malloc_id = p->malloc_id;
        if (a->flags & SYM_ARRAY)
          std::memcpy(&a->value, &p->value, sizeof(void *));
        else if (a->flags & SYM_EXPR)
          p->value = a->value;
        a->after = p->after;
        a->sym_size = p->sym_size;
        a->flags = (a->flags & ~SYM_POINTER) | (p->flags & SYM_POINTER);
      } else if (!assign_value(p, a)) {
        return OP_SLICE_END;
      }
    }
    if constexpr (Traced) {
      vm_trace_routine_return(f);
    } else if (vm_trace_word & DBG_FLOW) {
      vm_debugger.stack_trace(nullptr, vm_trace_level, "Flow: <<-- ", nullptr, vm_tracef);
    }
    if (c->frame_object && c->frame_object != f->frame_object) {
      load_object_registers(cur_proc, c->frame_object);
      w.load_object();
    }
    w.pc = f->ret_pc + 2;
    sym_stack_entry *r = w.sp > f->args_top ? w.sp : nullptr;
    w.sp = f->args_top;
    if (f->on_return) f->on_return(f, w.sp, r);
    if (f->drop) {
      w.sp -= int(f->argc) + int(f->drop) - 1;
      vm_regs.str_stack_top = c->str_mark;
      return OP_NEXT;
    }
    if (!r) {
      w.store();
      vm_fatal(MR_NO_RETVAL);
      w.load();
      return OP_NEXT;
    }
    sym_stack_entry *first = f->argc ? w.sp - (int(f->argc) - 1) : w.sp + 1;
    if (r->sym == &first->temp) {
      vm_symbol copy = *r->sym;
      first->temp = copy;
    } else {
      first->temp = *r->sym;
    }
    vm_symbol &t = first->temp;
    t.name = "";
    t.flags &= ~SYM_DD_NAME;
    if (t.flags & SYM_STRING) {
      t.flags &= ~SYM_EXPR;
      if (t.contents && !in_string_stack(t.contents)) {
        const char *src = static_cast<const char *>(t.contents);
        int32_t n = 0;
        while (n < t.sym_size && src[n]) ++n;
        if (str_stack_free() < int64_t(n) + 1) {
          w.store();
          vm_fatal(MR_STR_STACK_FULL, "RET");
          w.load();
          return OP_SLICE_END;
        }
        char *dst = vm_regs.str_stack_top;
        std::memmove(dst, src, size_t(n));
        dst[n] = 0;
        vm_regs.str_stack_top = dst + n + 1;
        t.contents = dst;
        t.malloc_id = -3;
        t.sym_size = n;
        t.after = dst + n;
      }
    } else if ((t.flags & (SYM_LONG | SYM_DOUBLE)) && !(t.flags & SYM_POINTER)) {
      t.contents = &t.value;
    }
    first->sym = &first->temp;
    w.sp = first;
    if (vm_trace_level >= 1 && (vm_trace_word & DBG_FLOW))
      vm_tracef("Flow:3gl call returned: ( %s )\n", vm_debugger.format_symbol_value(first->sym));
    return OP_NEXT;
  }
};
