// SWITCH_T, CAT_N, LINE, BASE and TO_LONG, and the operand descriptors of CAT_N and SWITCH_T.
// (Handlers specialise vm_op<Op> of vm_interp.h.)
#pragma once
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "vm/vm_args.h"
#include "vm/vm_seams.h"
#include "vm/vm_fatal.h"
#include "vm/vm_frame.h"
#include "vm/vm_interp.h"
#include "vm/vm_lines.h"
#include "vm/vm_values.h"
#include "base/al_num.h"

namespace vm_misc {

// One operand read through its descriptor: the symbol, or a constant built in `temp`.
struct operand {
  vm_symbol *sym = nullptr;
  vm_symbol temp{};
};

// Reads the descriptor at w.pc (mode byte and operand) and moves past it; false for a mode
// outside 1 to 13 (the byte is consumed).
// As CAT_N's destination (`dest`), mode 1 names a new temporary and touches no entry.
inline bool read_operand(vm_work &w, operand &o, uint8_t *mode_out = nullptr, bool dest = false) {
  uint8_t mode = *w.pc++;
  if (mode_out) *mode_out = mode;
  if (!operand_mode_valid(mode)) return false;
  int width = operand_mode_width(mode);
  uint32_t v = code_un(w.pc, width);
  w.pc += width;
  o.temp = vm_symbol{};
  o.temp.name = "";
  switch (mode) {
    case OM_TOP:
      if (dest) break;
      o.sym = w.sp->sym;
      --w.sp;
      break;
    case OM_NEXT: ++w.sp; o.sym = w.sp->sym; break;
    case OM_SYM_U8: case OM_SYM_U16: o.sym = vm_sym(w, v); break;
    case OM_STR_U8: case OM_STR_U16: case OM_STR_U24: {
      const uint8_t *c = vm_regs.obj_strings + v;
      o.temp.flags = SYM_STRING;
      o.temp.sym_size = int32_t(code_u16(c));
      o.temp.contents = const_cast<uint8_t *>(c + 2);
      o.sym = &o.temp;
      break;
    }
    case OM_DBL_U8: case OM_DBL_U16:
      o.temp.flags = SYM_DOUBLE;
      o.temp.value.dval = vm_regs.obj_doubles[v];
      o.temp.contents = &o.temp.value;
      o.sym = &o.temp;
      break;
    default:  // OM_LONG_U8 to OM_LONG_U32
      o.temp.flags = SYM_LONG;
      o.temp.value.lval = int32_t(v);
      o.temp.contents = &o.temp.value;
      o.sym = &o.temp;
      break;
  }
  return true;
}

// A sized number of SWITCH_T: code 7 one byte, 8 two, 9 three, any other four.
inline uint32_t read_sized(vm_work &w) {
  uint8_t code = *w.pc++;
  int width = sized_number_width(code);
  uint32_t v = code_un(w.pc, width);
  w.pc += width;
  return v;
}

// The string cases' comparison: the case constant (length cl, stops early at a NUL) against the
// selector text; negative when the constant is smaller.
inline int compare_case_text(const uint8_t *c, int32_t cl, const uint8_t *s, int32_t sl) {
  for (int32_t i = 0;; ++i) {
    if (i >= cl || c[i] == 0) return i < sl ? -1 : 0;
    if (i >= sl) return c[i] ? 1 : 0;
    if (c[i] != s[i]) return int(c[i]) - int(s[i]);
  }
}

}  // namespace vm_misc

template <>
struct vm_op<SWITCH_T> {
  static constexpr bool out_of_loop = true;
  template <bool Traced>
  static int run(vm_work &w) {
    using namespace vm_misc;
    const uint8_t *b = w.pc;  // the byte after the opcode
    operand sel;
    read_operand(w, sel);
    uint32_t n = read_sized(w), d = read_sized(w), l = read_sized(w), st = read_sized(w);
    uint8_t k = *w.pc++, e = *w.pc++;
    int cw = operand_mode_width(k), ew = operand_mode_width(e);
    const uint8_t *table = w.pc;
    const uint8_t *after = table + uint64_t(n) * uint64_t(cw + ew);
    const uint8_t *deflt = d ? b - d : after;
    auto target_of = [&](uint32_t i) -> const uint8_t * {
      uint32_t t = code_un(table + uint64_t(i) * uint64_t(cw + ew) + cw, ew);
      return t ? b - t : deflt;
    };
    // Binary search: cmp(i) < 0 when the case value of entry i is below the selector.
    auto search = [&](auto cmp) -> const uint8_t * {
      int64_t lo = 0, hi = int64_t(n) - 1;
      while (lo <= hi) {
        int64_t mid = (lo + hi) >> 1;
        int c = cmp(uint32_t(mid));
        if (c < 0)
          lo = mid + 1;
        else if (c > 0)
          hi = mid - 1;
        else
          return target_of(uint32_t(mid));
      }
      return deflt;
    };
    vm_symbol *s = sel.sym;
    const uint8_t *to = deflt;
    switch (k) {
      case 0: case 7: case 8: case 10: {
        // The selector as a number (a text selector through get_lval, never its raw bytes).
        int64_t v = (s && (s->flags & SYM_STRING)) ? get_lval(s) : (s && s->contents ? *static_cast<int32_t *>(s->contents) : 0);
        if (s && (s->flags & SYM_DOUBLE) && s->contents) v = val_double_to_long(*static_cast<double *>(s->contents));
        if (l) v -= int32_t(l);
        if (st) {
          if (v % int32_t(st) != 0) break;
          v /= int32_t(st);
        }
        if (k == 0) {
          if (v >= 0 && v < int64_t(n)) to = target_of(uint32_t(v));
        } else {
          to = search([&](uint32_t i) {
            int32_t c = int32_t(code_un(table + uint64_t(i) * uint64_t(cw + ew), cw));
            return c < v ? -1 : c > v ? 1 : 0;
          });
        }
        break;
      }
      case 11: case 12: {
        double x = s ? get_dval(s) : 0;
        if (l) x -= double(l);
        if (st) {
          if (std::fmod(x, double(st)) != 0.0) break;
          x /= double(st);
        }
        to = search([&](uint32_t i) {
          double c = vm_regs.obj_doubles[code_un(table + uint64_t(i) * uint64_t(cw + ew), cw)];
          return al_dcmp_tolerant(c, x, 1e-07);
        });
        break;
      }
      case 4: case 5: case 6: {
        const char *t;
        int32_t tl;
        w.store();
        if (!s || get_sval(&t, s, &tl, 0) != 0) {
          w.load();
          break;
        }
        w.load();
        to = search([&](uint32_t i) {
          const uint8_t *c = vm_regs.obj_strings + code_un(table + uint64_t(i) * uint64_t(cw + ew), cw);
          return compare_case_text(c + 2, int32_t(code_u16(c)), reinterpret_cast<const uint8_t *>(t), tl);
        });
        break;
      }
      default:
        // Valid code has no other kind: the process cannot go on.
        w.store();
        vm_fatal(MR_SWITCH_KIND, int(k));
        w.load();
        return OP_SLICE_END;
    }
    w.pc = to;
    return OP_NEXT;
  }
};

template <>
struct vm_op<CAT_N> {
  static constexpr bool out_of_loop = true;
  template <bool Traced>
  static int run(vm_work &w) {
    using namespace vm_misc;
    uint8_t nstack = *w.pc++;
    if (nstack > 1) w.sp -= nstack;
    operand dst;
    uint8_t dmode = 0;
    read_operand(w, dst, &dmode, true);
    bool temp = dmode == 1;
    char *buf;
    int64_t cap;
    if (temp) {
      buf = vm_regs.str_stack_top;
      cap = str_stack_free() - 100;
    } else {
      if (!dst.sym || !dst.sym->contents) {
        vm_regs.vm_flags |= VM_NULL_POINTER;
        return OP_SLICE_END;
      }
      buf = static_cast<char *>(dst.sym->contents);
      cap = dst.sym->sym_size;
    }
    if (cap < 0) cap = 0;  // never a negative capacity
    char *out = buf;
    bool tss = false, first = true;
    for (;;) {
      operand src;
      if (!read_operand(w, src)) break;
      vm_symbol *s = src.sym;
      if (!s) continue;
      if (s->flags & SYM_TSS_STRING) tss = true;
      const char *in = static_cast<const char *>(s->contents);
      int64_t len = s->sym_size;
      if (first && in == buf) {
        // Appending to the destination itself: its text stays.
        while (cap > 0 && len > 0 && *out) {
          ++out;
          --cap;
          --len;
        }
      } else if (in) {
        while (cap > 0 && len > 0 && *in) {
          *out++ = *in++;
          --cap;
          --len;
        }
      }
      first = false;
    }
    if (nstack > 1) w.sp -= nstack;
    if (temp) {
      *out = 0;
      sym_stack_entry *e = ++w.sp;
      e->temp = vm_symbol{};
      e->temp.name = "";
      e->temp.flags = SYM_STRING | (tss ? uint32_t(SYM_TSS_STRING) : 0u);
      e->temp.contents = buf;
      e->temp.malloc_id = -3;
      e->temp.sym_size = int32_t(out - buf + 1);
      e->temp.after = out;
      e->temp.language = -1;
      e->sym = &e->temp;
      vm_regs.str_stack_top = out + 1;
    } else {
      if (!(dst.sym->flags & SYM_NOT_FIXED) && cap > 0)
        std::memset(out, (dst.sym->flags & SYM_FIXED) ? ' ' : 0, size_t(cap));
      if (adres_entry *f = frame_top()) vm_regs.str_stack_top = f->str_mark;
    }
    return OP_NEXT;
  }
};

template <>
struct vm_op<TO_LONG> {
  template <bool Traced>
  static int run(vm_work &w) {
    sym_stack_entry *e = w.sp;
    vm_symbol *s = e->sym;
    if (s->flags & SYM_LONG) return OP_NEXT;
    int32_t v = 0;
    if (s->flags & SYM_DOUBLE) {
      if (!s->contents) {
        vm_regs.vm_flags |= VM_NULL_POINTER;
        return OP_SLICE_END;
      }
      v = val_double_to_long(*static_cast<double *>(s->contents));
    } else if (s->contents) {
      char buf[64];
      const char *t = static_cast<const char *>(s->contents);
      int32_t n = s->sym_size < 63 ? s->sym_size : 63;
      int32_t i = 0;
      for (; i < n && t[i]; ++i) buf[i] = t[i];
      buf[i] = 0;
      long long x = std::strtoll(buf, nullptr, 10);
      v = x > INT32_MAX ? INT32_MAX : x < INT32_MIN ? INT32_MIN : int32_t(x);
    }
    e->temp = vm_symbol{};
    e->temp.name = "";
    e->temp.flags = SYM_LONG;
    e->temp.value.lval = v;
    e->temp.contents = &e->temp.value;
    e->temp.language = -1;
    e->sym = &e->temp;
    return OP_NEXT;
  }
};

template <>
struct vm_op<LINE> {
  static constexpr bool out_of_loop = true;
  template <bool Traced>
  static int run(vm_work &w) {
    int32_t line = int32_t(code_u16(w.pc));
    // The source name is a counted constant: handed on as a text of its own.
    const uint8_t *name = vm_regs.obj_strings + code_u24(w.pc + 2);
    static char source[1024];
    size_t n = code_u16(name) < sizeof source - 1 ? code_u16(name) : sizeof source - 1;
    std::memcpy(source, name + 2, n);
    source[n] = 0;
    w.pc += 5;
    vm_regs.cur_line = line;
    if (cur_proc) cur_proc->last_line = line;
    if constexpr (Traced) vm_trace_line(line, source);
    w.store();
    vm_debugger.debug_line(line, source);
    w.load();  // the debugger may have moved the pc and the symbol-stack top
    if (cur_proc && cur_proc->goto_pending) {
      cur_proc->goto_pending = false;
      w.pc = cur_proc->goto_pc;
    } else if (vm_regs.vm_flags & VM_CPU_ENTRY) {
      // The debugger holds the process: this LINE runs again when it resumes.
      vm_regs.vm_flags &= ~VM_CPU_ENTRY;
      w.pc -= 6;
    } else if (object_in_process *o = vm_regs.cur_object; o && o->profile_counts && cur_proc && cur_proc->code_base) {
      o->profile_counts[w.pc - 1 - cur_proc->code_base]++;
    }
    if (vm_regs.slice_count == 0) slice_end_at_line = true;
    return OP_NEXT;
  }
};

template <>
struct vm_op<BASE> {
  template <bool Traced>
  static int run(vm_work &w) {
    vm_symbol *src = w.sp->sym;
    vm_symbol *based = (w.sp - 1)->sym;
    w.sp -= 2;
    src->flags &= ~SYM_DIRTY_SYM;
    if ((src->flags & SYM_STRING) && vm_builtins.object_version(vm_regs.cur_object) >= 1202) {
      // The whole string view: size, value words, end, storage; POINTER off, EXPR and
      // TSS_STRING as the source's.
      based->sym_size = src->sym_size;
      based->value = src->value;
      based->after = src->after;
      based->contents = src->contents;
      based->malloc_id = src->malloc_id;
      based->flags = (based->flags & ~(SYM_POINTER | SYM_EXPR | SYM_TSS_STRING)) | (src->flags & (SYM_EXPR | SYM_TSS_STRING));
    } else {
      based->contents = src->contents;
      based->malloc_id = src->malloc_id;
    }
    return OP_NEXT;
  }
};
