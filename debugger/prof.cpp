// The call-graph profiler's records and measurement: every 4GL call and return, every bracketing
// built-in and every special section (a wait) of a profiled process is timed along the arcs of
// its call graph (call site, caller record, callee record).
#include "debugger/prof.h"

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/al_mem.h"
#include "base/debug_bits.h"
#include "vm/vm.h"

namespace {

constexpr int32_t kBillion = 1000000000;


// The process times count in milliseconds: they are read again only when the wall clock (a
// cheap reading) has moved on by a millisecond, so that a call costs no system call.
bool system_clock(int64_t *user_ms, int64_t *system_ms, int64_t *real_ms) {
  // Kept between calls; the impossible start value forces a reading at the first call.
  static int64_t read_at = INT64_MIN, user = 0, system = 0;
  struct timespec now;
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return false;
  int64_t real = int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
  if (real != read_at) {
    // These are the times of the whole operating-system process, which all 4GL processes in it
    // share. That is why a measurement has to be suspended and resumed when another process gets
    // its turn.
    struct rusage ru;
    if (getrusage(RUSAGE_SELF, &ru) != 0) return false;
    user = int64_t(ru.ru_utime.tv_sec) * 1000 + ru.ru_utime.tv_usec / 1000;
    system = int64_t(ru.ru_stime.tv_sec) * 1000 + ru.ru_stime.tv_usec / 1000;
    // Set only after a successful reading, so a failed one is tried again at the next call.
    read_at = real;
  }
  *user_ms = user;
  *system_ms = system;
  *real_ms = real;
  return true;
}

// Owns the profiles; prof_end erases the entry, and with it all records and arcs of that process.
std::unordered_map<proc_header *, std::unique_ptr<prof_process>> profiles;
// The last lookups, the call path's shortcut (a profile made or let go resets them).
proc_header *last_process = nullptr;
// May be null for a process known to have no profile, so create_profile has to replace it, or
// prof_of would go on reporting none.
prof_process *last_profile = nullptr;

// Expects both nanosecond parts below one billion, so one carry is enough: 1 s 700000000 plus 0 s
// 600000000 is 2 s 300000000.
prof_time add_time(prof_time a, prof_time b) {
  prof_time r{a.sec + b.sec, a.nsec + b.nsec};
  if (r.nsec >= kBillion) {
    r.nsec -= kBillion;
    r.sec++;
  }
  return r;
}

// Borrows one second when needed: 2 s 100000000 less 0 s 600000000 first gives 2 s -500000000,
// then 1 s 500000000.
prof_time sub_time(prof_time a, prof_time b) {
  prof_time r{a.sec - b.sec, a.nsec - b.nsec};
  if (b.nsec > a.nsec) {
    r.nsec += kBillion;
    r.sec--;
  }
  return r;
}

// Labels are the same key when their first eight characters agree. Text after that is only shown,
// and the arc keeps the text of the call that made it.
bool same_key(const std::string &a, const std::string &b) { return a.compare(0, 8, b, 0, 8) == 0; }

// Looks at the live registers, so work for another process first has to swap that process in.
bool profiling() { return cur_proc && (vm_regs.vm_flags & VM_PROFILING); }

bool trace4() { return vm_trace_level >= 4; }

void take_sample(prof_process *pp, prof_sample *s, bool keep_real) {
  int64_t u, sy, r;
  *s = prof_sample{};
  // A failed clock marks the sample, and add_elapsed then leaves out the whole interval instead of
  // adding a wrong one.
  if (!prof_clock(&u, &sy, &r)) {
    s->invalid = 1;
    return;
  }
  // 2345 ms becomes 2 s and 345000000 ns.
  s->user_sec = int32_t(u / 1000);
  s->user_nsec = int32_t(u % 1000) * 1000000;
  s->sys_sec = int32_t(sy / 1000);
  s->sys_nsec = int32_t(sy % 1000) * 1000000;
  // Repeating the running record's own start makes its real time difference zero. Suspend and
  // resume use this: CPU time spent in other processes is left out, while real time goes on from
  // the original start.
  if (keep_real && pp->current) {
    s->real_sec = pp->current->start.real_sec;
    s->real_nsec = pp->current->start.real_nsec;
  } else {
    s->real_sec = int32_t(r / 1000);
    s->real_nsec = int32_t(r % 1000) * 1000000;
  }
  s->mem = pp->process ? al_group_used_bytes(pp->process->mem_group) : 0;
  s->ticks = pp->process ? pp->process->ticks : 0;
}

prof_times sample_times(const prof_sample &s) {
  return {{s.user_sec, s.user_nsec}, {s.sys_sec, s.sys_nsec}, {s.real_sec, s.real_nsec}};
}

// Adds the time since r's start but does not move the start; the caller has to restart the record
// before measuring it again.
void add_elapsed(const prof_sample &now, prof_rec *r) {
  if (r->start.invalid || now.invalid) return;
  r->cur_self = prof_add(r->cur_self, prof_sub(sample_times(now), sample_times(r->start)));
  r->ticks += now.ticks - r->start.ticks;
  // Memory is kept as two positive sums. From 1000 to 700 bytes the difference is -300, and
  // subtracting it raises freed by 300.
  int32_t grown = now.mem - r->start.mem;
  if (grown > 0) r->alloc += grown;
  else r->freed -= grown;
}

void init_special(prof_rec &r, int id, const std::string &object_name, const char *name) {
  r.kind = PROF_SPECIAL;
  r.special_id = id;
  r.name = name;
  r.object_name = object_name;
}

// Also replaces the remembered lookup, which at this point usually holds a null for this very
// process.
prof_process *create_profile(proc_header *p) {
  auto pp = std::make_unique<prof_process>();
  pp->process = p;
  // Sized at once rather than filled by appending, since new_arc hands out indexes into existing
  // elements.
  pp->arcs.resize(pp->arc_capacity);
  pp->level_pool_capacity = size_t(3) * size_t(max_a_stack > 0 ? max_a_stack : 1);
  pp->stack.reserve(size_t(max_a_stack > 0 ? max_a_stack : 16) + 2);
  std::string code = p->session;
  while (!code.empty() && code.back() == ' ') code.pop_back();
  pp->root.name = "top level " + code;
  pp->root.object_name = code;
  pp->root.count = 1;
  // These serve sections entered while no object is current. Their names stay empty until
  // end_section fills in a description.
  for (int i = 0; i < PROF_SPECIALS; ++i) init_special(pp->process_specials[i], i, code, "");
  prof_process *raw = pp.get();
  profiles[p] = std::move(pp);
  last_process = p, last_profile = raw;
  return raw;
}

prof_object *object_tables(prof_process *pp, object_in_process *o) {
  if (!o) return nullptr;
  // Consecutive measurements tend to stay in one object, so the last one is answered without a map
  // lookup.
  if (o == pp->last_object) return pp->last_tables;
  auto found = pp->objects.find(o);
  if (found != pp->objects.end()) {
    pp->last_object = o, pp->last_tables = found->second.get();
    return pp->last_tables;
  }
  auto t = std::make_unique<prof_object>();
  t->object = o;
  // The tables get their final size here and must not be resized later: the measurement stack and
  // the arcs hold plain pointers to their records.
  size_t nfunctions = o->nfunctions > 0 ? size_t(o->nfunctions) : 0;
  // Entry 0 is the header; function k of the object's table is entry k + 1.
  t->functions = std::vector<prof_rec>(nfunctions + 1);
  std::string object_name = o->name ? o->name : "";
  std::string code = pp->root.object_name;
  prof_rec &h = t->functions[0];
  h.function_count = int32_t(nfunctions);
  h.object_name = object_name.empty() ? code : object_name;
  h.object = t.get();
  for (size_t i = 1; i <= nfunctions; ++i) {
    prof_rec &f = t->functions[i];
    f.object = t.get();
    f.descriptor = o->functions ? &o->functions[i - 1] : nullptr;
    f.name = f.descriptor && f.descriptor->name ? f.descriptor->name : "";
    f.object_name = h.object_name;
  }
  t->called = std::vector<prof_rec>(o->nbuiltins > 0 ? size_t(o->nbuiltins) : 0);
  for (prof_rec &c : t->called) {
    c.kind = PROF_CALLED;
    c.object = t.get();
    c.object_name = h.object_name;
  }
  for (int i = 0; i < PROF_SPECIALS; ++i) {
    init_special(t->specials[i], i, h.object_name, prof_special_names[i]);
    t->specials[i].object = t.get();
  }
  // One entry per code offset, holding the first arc of that call site's chain or 0 for none. An
  // object without a header gets no table, so call_site gives null and no arc is kept for it.
  if (o->core && o->core->header) t->sites.assign(size_t(o->core->header->sect[2].size) + 1, 0);
  // Counts the function, built-in and special records but not the header in entry 0.
  pp->record_count += int32_t(nfunctions + t->called.size()) + PROF_SPECIALS;
  prof_object *raw = t.get();
  pp->last_object = o, pp->last_tables = raw;
  pp->objects[o] = std::move(t);
  pp->object_order.push_back(o);
  return raw;
}

// The profile of the current process, made on its first measurement (null once closed).
prof_process *open_profile() {
  prof_process *pp = prof_of(cur_proc);
  if (!pp) pp = create_profile(cur_proc);
  if (pp->closed) return nullptr;
  // Called for its effect: the current object gets its tables even if the measurement that follows
  // belongs to another object.
  object_tables(pp, vm_regs.cur_object);
  return pp;
}

// Index 0 stands for no arc, so the counter is raised before it is handed out. The array doubles
// shortly before it is full: with a capacity of 8 this happens when 6 arcs are in use.
uint32_t new_arc(prof_process *pp) {
  if (pp->prof_arc_free + 1 >= pp->arc_capacity - 1) {
    pp->arc_capacity *= 2;
    pp->arcs.resize(pp->arc_capacity);
  }
  return ++pp->prof_arc_free;
}

// The call site of a measurement: its object's site table entry, or null (no arc is kept).
uint32_t *call_site(prof_process *pp, prof_rec *parent, prof_kind kind, prof_object **table = nullptr) {
  object_in_process *o = nullptr;
  const uint8_t *at = nullptr;
  // A function is sited where it was called, the return address in the top frame. A section
  // running below a function uses that same address; the rest use the address of the current
  // built-in call. The root is excluded because no frame called it.
  bool as_function = kind == PROF_FUNCTION || (kind == PROF_SPECIAL && parent->kind == PROF_FUNCTION && parent != &pp->root);
  adres_entry *f = vm_regs.a_stack_top;
  if (as_function && f && f != vm_regs.a_stack_base) {
    o = f->frame_object;
    at = f->ret_pc;
  } else {
    o = vm_regs.cur_object;
    at = vm_regs.builtin_call_pc;
  }
  if (!o || !at || !o->code) return nullptr;
  prof_object *t = object_tables(pp, o);
  // An address outside the object's code, or an object without a site table, gives no site.
  if (!t || at < o->code || size_t(at - o->code) >= t->sites.size()) return nullptr;
  if (table) *table = t;
  return &t->sites[size_t(at - o->code)];
}

// What tells arcs apart depends on the two kinds. Below a function, a function callee is matched
// by its record, a built-in by its label, and a special section by both. Below any other record
// the label alone decides.
bool arc_matches(const prof_arc &a, prof_rec *parent, prof_rec *self, const std::string &label) {
  if (a.parent != parent) return false;
  if (parent->kind != PROF_FUNCTION) return same_key(a.label, label);
  if (self->kind == PROF_FUNCTION) return a.self == self;
  if (self->kind == PROF_CALLED) return same_key(a.label, label);
  return a.self == self && same_key(a.label, label);
}

// The arc of the running record (self) from parent at the current call site, made or moved to
// the front of its chain; 0 when the object keeps no call sites.
uint32_t find_arc(prof_process *pp, prof_rec *parent, prof_rec *self, const std::string &label) {
  prof_object *t = nullptr;
  uint32_t *site = call_site(pp, parent, self->kind, &t);
  if (!site) return 0;
  auto traced = [&](const char *what, uint32_t a) {
    if (trace4())
      vm_tracef("%s Arc for %50.50s at arc %5d for pc %5d in %20.20s\n", what, self->name.c_str(), int(a),
                int(site - t->sites.data()), t->header().object_name.c_str());
  };
  // Remembers the element before the match, needed to unlink it.
  uint32_t prev = 0;
  for (uint32_t a = *site; a; prev = a, a = pp->arcs[a].next) {
    if (!arc_matches(pp->arcs[a], parent, self, label)) continue;
    // A match further down moves to the front, so that a call repeated at this site is found
    // quickly. With the chain 5, 3, 2 and a match on 2, arc 3 becomes the last one, 2 points to 5,
    // and the site starts at 2.
    if (prev) {
      pp->arcs[prev].next = pp->arcs[a].next;
      pp->arcs[a].next = *site;
      *site = a;
      traced("Upl", a);
    } else {
      traced("Upd", a);
    }
    return a;
  }
  uint32_t head = *site;
  // Must come before the reference below is taken, since growing the array can move all arcs.
  uint32_t a = new_arc(pp);
  prof_arc &arc = pp->arcs[a];
  arc = prof_arc{};
  arc.self = self;
  arc.parent = parent;
  if (self->kind != PROF_FUNCTION) arc.label = label;
  arc.next = *site;
  *site = a;
  if (!head) traced("Add", a);
  else if (trace4())
    vm_tracef("Uln Arc for %50.50s at arc %5d for pc %5d in %20.20s new arc %5d\n", self->name.c_str(), int(head),
              int(site - t->sites.data()), t->header().object_name.c_str(), int(a));
  // Only finds or makes the arc; count_arc and sum_parent add the count and the times when the
  // measurement ends.
  return a;
}

// The count of a measurement's arc, traced at level 4.
void count_arc(prof_process *pp, uint32_t a) {
  if (!a) return;
  prof_arc &arc = pp->arcs[a];
  arc.count++;
  if (!trace4()) return;
  const char *object = arc.self->object_name.c_str();
  if (arc.self->kind == PROF_FUNCTION)
    vm_tracef("Msr Arc for %50.50s at arc %5d for pc %5d in %20.20s count %5lu\n", arc.self->name.c_str(), int(a), 0,
              object, (unsigned long)arc.count);
  else
    vm_tracef("Msr Arc for %20.20s@%20.20s at arc %5d for pc %5d in %20.20s count %5lu\n", arc.self->name.c_str(),
              arc.self->kind == PROF_CALLED ? "vshell" : "special", int(a), 0, object, (unsigned long)arc.count);
}

// target += source, traced at level 4 with its label.
void sum_prof_time(prof_times &target, const prof_times &source, const char *label) {
  // Computed apart from the target, because the trace shows the old value beside the sum.
  prof_times sum = prof_add(target, source);
  if (trace4())
    vm_tracef("sum_prof_time rtime %7.3f = %7.3f + %7.3f for %s\n", prof_seconds(sum.real), prof_seconds(target.real),
              prof_seconds(source.real), label);
  target = sum;
}

void sum_parent(prof_process *pp, prof_rec *parent, uint32_t arc, prof_rec *child) {
  if (trace4()) {
    vm_tracef("sum_prof_parent: arc %s [depth %d] -> %s [depth %d]\n", parent->name.c_str(), parent->depth + 1,
              child->name.c_str(), child->depth + 1);
    vm_tracef("update parent %s [depth %d] desc of  %s [depth %d]\n", parent->name.c_str(), parent->depth + 1,
              child->name.c_str(), child->depth + 1);
  }
  // Without a call site the times still reach the child and the parent; only the arc's share is
  // dropped.
  if (arc) {
    sum_prof_time(pp->arcs[arc].tot_self, child->cur_self, "arc tot_self");
    sum_prof_time(pp->arcs[arc].tot_desc, child->cur_desc, "arc tot_desc");
  }
  sum_prof_time(child->tot_self, child->cur_self, "tot_self");
  sum_prof_time(child->tot_desc, child->cur_desc, "tot_desc");
  // The parent takes over all of the child's time as descendant time: a child with 2 s of its own
  // and 3 s below it adds 5 s. This parent passes it on in the same way when it ends.
  sum_prof_time(parent->cur_desc, prof_add(child->cur_self, child->cur_desc), "parent cur_desc");
}

// Starts a measurement of r below the running one.
void push_measurement(prof_process *pp, prof_rec *r) {
  // The record must not be running already, because its current times are cleared here. Recursive
  // functions get one record per level for that reason.
  prof_sample now;
  take_sample(pp, &now, false);
  // Banks the running record's time up to this moment. Its start then stays out of date until the
  // child ends and restarts it with the closing sample.
  if (pp->current) add_elapsed(now, pp->current);
  pp->stack.push_back(r);
  pp->current = r;
  r->cur_self = prof_times{};
  r->cur_desc = prof_times{};
  r->start = now;
}

// Ends the innermost measurement (a built-in or special section) with its arc label.
void pop_labelled(prof_process *pp, const std::string &label) {
  // Callers have checked that a measurement is running, so pp->current is not null here.
  prof_sample now;
  take_sample(pp, &now, false);
  prof_rec *r = pp->current;
  r->count++;
  add_elapsed(now, r);
  // The record just below the top of the stack, or the root when r is the only one.
  prof_rec *parent = pp->stack.size() >= 2 ? pp->stack[pp->stack.size() - 2] : &pp->root;
  uint32_t arc = find_arc(pp, parent, r, label);
  count_arc(pp, arc);
  pp->stack.pop_back();
  pp->current = pp->stack.empty() ? nullptr : pp->stack.back();
  // The parent restarts with the sample that ended the child, so no time is lost or counted twice
  // between them.
  if (pp->current) pp->current->start = now;
  sum_parent(pp, parent, arc, r);
}

// Gives the record of recursion level k, made on first use, so that an inner call does not clear
// the times of an outer one still running.
prof_rec *level_record(prof_process *pp, prof_rec *r, int32_t k) {
  if (k > r->max_depth) r->max_depth = k;
  // Going from the inline slots to level 25, the capacity starts at 10 and doubles to 20 and then
  // 40, the first one above 25.
  if (k >= r->levels_capacity) {
    int32_t capacity = r->levels_capacity == PROF_INLINE_LEVELS ? 10 : r->levels_capacity * 2;
    while (capacity <= k) capacity *= 2;
    std::vector<prof_rec *> grown(size_t(capacity), nullptr);
    // The old levels are copied while the array and the capacity still belong together; both are
    // switched afterwards.
    for (int32_t i = 0; i < r->levels_capacity; ++i) grown[size_t(i)] = r->level(i);
    r->level_array = std::move(grown);
    r->levels_capacity = capacity;
  }
  prof_rec *&slot = r->level(k);
  if (!slot) {
    // The level slot, the measurement stack and the arcs all keep this record's address, so the
    // pool must not move its elements.
    prof_rec &l = pp->level_pool.emplace_back();
    l.object = r->object;
    l.object_name = r->object_name;
    l.descriptor = r->descriptor;
    l.name = r->name;
    l.depth = k;
    // Marks a record that is itself a level and has no levels of its own.
    l.levels_capacity = -1;
    pp->record_count++;
    slot = &l;
  }
  return slot;
}

// The label of a bracketing built-in: printf of its format, with every text argument (a table
// name, a query text) HTML-escaped, since the format's own markup goes into the page as it is.
std::string escaped_label(const char *format, va_list ap) {
  std::string out;
  for (const char *f = format; *f;) {
    if (*f != '%') {
      out += *f++;
      continue;
    }
    const char *start = f++;
    while (*f && std::strchr("-+ #0", *f)) ++f;
    while (*f && (std::isdigit(static_cast<unsigned char>(*f)) || *f == '.')) ++f;
    int longs = 0;
    while (*f == 'l' || *f == 'h' || *f == 'z') longs += *f++ == 'l';
    // A format that ends within a conversion gives 0 here, and the default case copies the
    // unfinished part as it stands.
    char conversion = *f ? *f++ : 0;
    std::string spec(start, size_t(f - start));
    char buffer[128];
    switch (conversion) {
      case '%': out += '%'; break;
      case 's': {
        const char *text = va_arg(ap, const char *);
        std::string safe = prof_html_escape(text ? text : "");
        std::string s_spec = spec;  // width and precision apply to the escaped text
        // Measured first and printed second, so a query text of any length fits. The fixed buffer
        // serves only numbers and characters.
        int n = std::snprintf(nullptr, 0, s_spec.c_str(), safe.c_str());
        std::string piece(size_t(n > 0 ? n : 0), '\0');
        if (n > 0) std::snprintf(piece.data(), size_t(n) + 1, s_spec.c_str(), safe.c_str());
        out += piece;
        break;
      }
      case 'd': case 'i': case 'u': case 'x': case 'X': case 'o': case 'c':
        // The argument has to be fetched with the type the caller passed, or the ones after it
        // would be misread.
        if (longs) std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(ap, long));
        else std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(ap, int));
        out += buffer;
        break;
      case 'f': case 'g': case 'e': case 'G': case 'E':
        std::snprintf(buffer, sizeof buffer, spec.c_str(), va_arg(ap, double));
        out += buffer;
        break;
      default:
        // An unknown conversion is copied literally and takes no argument.
        out += spec;
    }
  }
  return out;
}

}  // namespace

const char *const prof_special_names[PROF_SPECIALS] = {
    "Vshell waiting for UI events", "DB Flush operations", "3GL DLL Load", "3GL Process sleeps",
    "3GL Process zoom", "3GL Interprocess communications", "3GL run.[vesk.]prog",
    "3GL socket/mail/message queues", "3GL Java calls", ""};

// All samples go through this pointer, so a replacement has to deliver all three times in
// milliseconds and return false on failure.
prof_clock_fn prof_clock = system_clock;

void prof_take_sample(prof_process *pp, prof_sample *s, bool keep_real) { take_sample(pp, s, keep_real); }
void prof_add_elapsed(const prof_sample &now, prof_rec *r) { add_elapsed(now, r); }

// Unlike the measuring hooks, it works without the profiling flag being set and builds no object
// tables.
prof_process *prof_open_current() {
  if (!cur_proc) return nullptr;
  prof_process *pp = prof_of(cur_proc);
  if (!pp) pp = create_profile(cur_proc);
  return pp->closed ? nullptr : pp;
}
// Called by prof_end once the profile is closed and just before it is destroyed, so the callee
// must not keep the reference.
std::function<void(prof_process &)> prof_on_end;

prof_times prof_add(const prof_times &a, const prof_times &b) {
  return {add_time(a.user, b.user), add_time(a.system, b.system), add_time(a.real, b.real)};
}

prof_times prof_sub(const prof_times &a, const prof_times &b) {
  return {sub_time(a.user, b.user), sub_time(a.system, b.system), sub_time(a.real, b.real)};
}

prof_process *prof_of(proc_header *p) {
  // A remembered null counts as an answer too. Code that adds or erases a profile therefore has to
  // update the remembered pair.
  if (p && p == last_process) return last_profile;
  auto found = p ? profiles.find(p) : profiles.end();
  prof_process *pp = found == profiles.end() ? nullptr : found->second.get();
  if (p) last_process = p, last_profile = pp;
  return pp;
}

// The callee's frame should already be on the call stack: call_site takes the return address from
// its top, and prof_function_return later looks up the arc at that same address.
void prof_function_call(const function_record *fn) {
  if (!profiling() || !fn) return;
  prof_process *pp = open_profile();
  if (!pp) return;
  object_in_process *o = fn->object ? fn->object : vm_regs.cur_object;
  prof_object *t = object_tables(pp, o);
  if (!t || !o->functions) return;
  // The index comes from pointer distance, so the record has to lie in the object's own table;
  // anything outside is ignored. Function 0 uses entry 1, since entry 0 is the header.
  ptrdiff_t index = fn - o->functions;
  if (index < 0 || size_t(index) + 1 >= t->functions.size()) return;
  prof_rec *r = &t->functions[size_t(index) + 1];
  // A refcount above zero selects a record of its own for that level.
  if (fn->refcount > 0) r = level_record(pp, r, fn->refcount);
  // Taken before the push, which makes r the current record.
  prof_rec *parent = pp->current ? pp->current : &pp->root;
  push_measurement(pp, r);
  find_arc(pp, parent, r, "");
}

void prof_function_return(adres_entry *frame) {
  prof_process *pp = profiling() ? prof_of(cur_proc) : nullptr;
  // A return counts only if a function is the innermost measurement; with a built-in or section
  // still running on top, it is ignored.
  if (!pp || pp->closed || !pp->current || pp->current->kind != PROF_FUNCTION) return;
  prof_sample now;
  take_sample(pp, &now, false);
  prof_rec *r = pp->current;
  r->count++;
  add_elapsed(now, r);
  uint32_t arc = 0;
  object_in_process *o = frame ? frame->frame_object : nullptr;
  if (o && o->code && frame->ret_pc >= o->code) {
    prof_object *t = object_tables(pp, o);
    size_t at = size_t(frame->ret_pc - o->code);
    if (t && at < t->sites.size()) {
      uint32_t head = t->sites[at];
      arc = head;
      // A single arc is taken directly. A longer chain is searched for the arc of this record, and
      // arc stays 0 if there is none.
      if (head && pp->arcs[head].next)
        for (arc = head; arc && pp->arcs[arc].self != r; arc = pp->arcs[arc].next) {
        }
    }
  }
  count_arc(pp, arc);
  pp->stack.pop_back();
  prof_rec *parent = &pp->root;
  if (!pp->stack.empty()) {
    parent = pp->stack.back();
    parent->start = now;
  }
  // With the stack empty nothing is running, yet the root still receives the time as parent.
  pp->current = pp->stack.empty() ? nullptr : parent;
  sum_parent(pp, parent, arc, r);
}

void prof_builtin_on() {
  if (!profiling()) return;
  prof_process *pp = open_profile();
  if (!pp) return;
  prof_object *t = object_tables(pp, vm_regs.cur_object);
  int32_t index = vm_regs.cur_builtin_index;
  if (!t || index < 0 || size_t(index) >= t->called.size()) return;
  prof_rec *r = &t->called[size_t(index)];
  // The name is filled in at the first call, while this built-in is the one being run.
  if (r->name.empty()) {
    const char *name = called_builtin_name();
    r->name = name ? name : "";
  }
  // No arc yet: its label is known only when the built-in ends, so pop_labelled looks it up then.
  push_measurement(pp, r);
}

void prof_builtin_off(const char *format, ...) {
  prof_process *pp = profiling() ? prof_of(cur_proc) : nullptr;
  // An end without a matching start finds another kind of record on top and does nothing.
  if (!pp || pp->closed || !pp->current || pp->current->kind != PROF_CALLED) return;
  va_list ap;
  va_start(ap, format);
  std::string label = format ? escaped_label(format, ap) : "";
  va_end(ap);
  pop_labelled(pp, label);
}

void sys_s_auto_on(int section) {
  if (!profiling() || section < 0 || section >= PROF_SPECIALS) return;
  prof_process *pp = open_profile();
  if (!pp) return;
  if (pp->current && pp->current->kind == PROF_SPECIAL) {  // a nested section is refused
    if (trace4()) vm_tracef("sys_s_auto_on(%d) NESTED CALL ABORTED!!!!\n", section);
    return;
  }
  if (trace4()) vm_tracef("sys_s_auto_on(%d)\n", section);
  prof_object *t = object_tables(pp, vm_regs.cur_object);
  // Without a current object the section is booked on the process itself.
  prof_rec *r = t ? &t->specials[section] : &pp->process_specials[section];
  r->special_running = 1;
  push_measurement(pp, r);
}

namespace {

// Ends the running special section; `markup`: text1 and text2 are page text already (a link to
// another process's page), else they are escaped into the label.
void end_section(const char *text1, const char *text2, int section, const char *description, bool markup) {
  // The section number serves only the trace; the record that ends is the one running, whatever
  // number the caller gives.
  prof_process *pp = profiling() ? prof_of(cur_proc) : nullptr;
  if (!pp || pp->closed) return;
  if (!pp->current || pp->current->kind != PROF_SPECIAL) {
    if (trace4()) vm_tracef("sys_s_auto_on(%d) LAST IS NOT SPECIAL?!\n", 0);
    return;
  }
  if (trace4())
    vm_tracef("sys_s_auto_off(%d, \"%s\", \"%s\", \"%s\")\n", section, description ? description : "",
              text1 ? text1 : "", text2 ? text2 : "");
  prof_rec *r = pp->current;
  if (r->name.empty()) r->name = description ? description : "";
  char first[16];
  // Exactly eight characters, cut or padded on the left, so "sleep" becomes "   sleep". This fills
  // the part that same_key compares, and the second text cannot influence which arc is chosen
  // unless escaping changes the first.
  std::snprintf(first, sizeof first, "%8.8s", text1 ? text1 : "");
  std::string second = text2 ? text2 : "";
  std::string label = markup ? first + second : prof_html_escape(first) + prof_html_escape(second);
  pop_labelled(pp, label);
  r->special_running = 0;
}

}  // namespace

void sys_s_auto_off(const char *text1, const char *text2, int section, const char *description) {
  end_section(text1, text2, section, description, false);
}

void sys_s_auto_off_session(int32_t pid, const char *text, const char *code, int section, const char *description) {
  std::string rest = text ? text : "";
  std::string name;
  const char *c = code ? code : "";
  bool link = false;
  // Escaped here because end_section is called with markup set and adds the label unchanged.
  rest = prof_html_escape(rest);
  // For this section the text itself is the name shown, and the label always carries a link.
  if (section == 4) {
    name = rest;
    rest.clear();
    link = true;
  } else if (proc_header *other = pid > 0 ? find_process(pid) : nullptr) {
    // The copy may fill its array without a terminator, so its length is bounded by the array's
    // size.
    name = prof_html_escape(std::string(other->session_copy, strnlen(other->session_copy, sizeof other->session_copy)));
    link = true;
  } else {
    int32_t mode = 1;
    name = prof_session_of(pid, &mode);
    link = mode == 2 || mode == 3;  // an ended process that was reported has a page
  }
  // Three characters of the code and five digits of the pid make the eight-character arc key: code
  // "w.await.and.activate" with pid 42 starts "w.a00042", followed by "wait.and.activate". The
  // same operation on another process thus gets its own arc.
  char label[512];
  if (link)
    std::snprintf(label, sizeof label, "%3.3s%05d%s(<A HREF=\"profile.%d.%s.%d.html\">%s %d </A>) %-15.15s", c, int(pid),
                  std::strlen(c) > 3 ? c + 3 : "", int(getpid()), name.c_str(), int(pid), name.c_str(), int(pid), rest.c_str());
  else
    std::snprintf(label, sizeof label, "%3.3s%05d%s(%s %d) %-15.15s", c, int(pid), std::strlen(c) > 3 ? c + 3 : "",
                  name.c_str(), int(pid), rest.c_str());
  end_section(label, std::strlen(label) > 8 ? label + 8 : "", section, description, true);
}

// The section code works on cur_proc and vm_regs, so p is swapped in for the call. Its registers
// are written back before the caller's are restored.
void sys_s_auto_on_process(proc_header *p, int section) {
  if (!p || p == cur_proc) return sys_s_auto_on(section);
  proc_header *saved = cur_proc;
  vm_registers saved_regs = vm_regs;
  cur_proc = p;
  vm_regs = p->regs;
  sys_s_auto_on(section);
  p->regs = vm_regs;
  vm_regs = saved_regs;
  cur_proc = saved;
}

void sys_s_auto_off_process(proc_header *p, const char *text1, const char *text2, int section, const char *description) {
  if (!p || p == cur_proc) return sys_s_auto_off(text1, text2, section, description);
  proc_header *saved = cur_proc;
  vm_registers saved_regs = vm_regs;
  cur_proc = p;
  vm_regs = p->regs;
  sys_s_auto_off(text1, text2, section, description);
  p->regs = vm_regs;
  vm_regs = saved_regs;
  cur_proc = saved;
}

void prof_process_suspend(proc_header *p) {
  prof_process *pp = prof_of(p);
  if (!pp || pp->closed) return;
  prof_sample now;
  // Keeps the real time of the running record's start, so suspending adds CPU time, ticks and
  // memory but no real time to it.
  take_sample(pp, &now, true);
  if (pp->current) add_elapsed(now, pp->current);
  if (pp->last_timer)
    for (prof_rec *t : pp->timers)
      if (t && t->timer_active) add_elapsed(now, t);
}

void prof_process_resume(proc_header *p) {
  prof_process *pp = prof_of(p);
  // No early return without a profile: the pending sleep below has to be cleared for such a
  // process as well.
  if (pp && !pp->closed) {
    prof_sample now;
    take_sample(pp, &now, true);
    // Must precede the end of the sleep section below, or CPU time used by other processes would
    // be booked on it.
    if (pp->current) pp->current->start = now;
    if (pp->last_timer)
      for (prof_rec *t : pp->timers)
        if (t && t->timer_active) t->start = now;
  }
  // A pending sleep ends when the process runs again (the end does nothing once closed).
  if (!p || p != cur_proc) return;
  // Closes the section opened when the process went to sleep. After waiting for a child, the label
  // names that child's pid.
  if (p->sleep_reason == 1) sys_s_auto_off("sleep", "sleep", 3, "3GL sleep");
  else if (p->sleep_reason == 2) sys_s_auto_off_session(p->waited_child, "", "w.await.and.activate", 3, "3GL sleep");
  p->sleep_reason = 0;
  p->waited_child = 0;
}

// Called in pairs around a database flush: a nonzero argument opens the section and zero ends it.
void prof_flush_hook(int starting) {
  if (starting) sys_s_auto_on(1);
  else sys_s_auto_off("flush db", "", 1, "database flush pending updates/inserts/deletes");
}

namespace {

// Every running timer stops: one more interval, with its time when both samples are valid.
void stop_timers(prof_process *pp) {
  // One sample serves all timers, so they stop at the same moment.
  if (!pp->last_timer) return;
  prof_sample now;
  take_sample(pp, &now, false);
  for (prof_rec *t : pp->timers)
    if (t && t->timer_active) {
      t->count++;
      t->timer_active = 0;
      add_elapsed(now, t);
    }
}

void close_open_profile(prof_process *pp) {
  // The hooks used below do nothing without the profiling flag, so it is forced on here and the
  // old flags are put back after the frames are unwound.
  uint32_t flags = vm_regs.vm_flags;
  vm_regs.vm_flags |= VM_PROFILING;
  // A section or built-in on top has to end first, since prof_function_return accepts only a
  // function as the innermost record.
  if (pp->current && pp->current->kind == PROF_SPECIAL) {
    if (trace4()) vm_tracef("prof_close: handle pending sys_s_auto_off()\n");
    sys_s_auto_off("exit", "exit", pp->current->special_id, "during process_exit");
  } else if (pp->current && pp->current->kind == PROF_CALLED) {
    if (trace4()) vm_tracef("prof_close: handle pending sys_s_auto_off()\n");
    prof_builtin_off("%s", "forced close during process_exit");
  }
  // The active 4GL frames end as returns, innermost first; the call stack stays as it is.
  adres_entry *top = vm_regs.a_stack_top;
  bool flow = vm_trace_level >= 1 && (vm_trace_word & DBG_FLOW) && vm_debugger.stack_trace;
  for (adres_entry *f = top; f && f > vm_regs.a_stack_base && pp->current && pp->current->kind == PROF_FUNCTION; --f) {
    if (flow) {
      vm_regs.a_stack_top = f;
      vm_debugger.stack_trace(nullptr, vm_trace_level, "Flow:P<<-- ", nullptr, vm_tracef);
    }
    vm_regs.a_stack_top = f - 1;
    prof_function_return(f);
  }
  // The loop lowered the top frame by frame; the call stack is handed back as it was found.
  vm_regs.a_stack_top = top;
  vm_regs.vm_flags = flags;
  // Records still on the stack got no matching return above. They are counted as called once more,
  // and no further time is added to them.
  for (prof_rec *r : pp->stack) r->count++;
  pp->stack.clear();
  pp->current = nullptr;
  // Nothing ends the root the way sum_parent ends other records, so its total is taken over
  // directly.
  pp->root.tot_desc = pp->root.cur_desc;
  prof_collect_totals(*pp);
  prof_sort_records(pp->all_records, PROF_BY_CPU_SELF);
  for (size_t i = 0; i < pp->all_records.size(); ++i) {
    prof_rec *r = pp->all_records[i];
    r->rank = int32_t(i + 1);
    // Records that never ran keep a rank but stay out of the totals.
    if (!r->count) continue;
    if (trace4())
      vm_tracef("%-30.30s count %5lu cpu time %7.3f rtime %7.3f\n", r->name.c_str(), (unsigned long)r->count,
                prof_seconds(r->tot_self.user) + prof_seconds(r->tot_self.system), prof_seconds(r->tot_self.real));
    // Only self times are added up. Descendant times contain the callees' self times and would
    // count them again.
    pp->total_user += prof_seconds(r->tot_self.user);
    pp->total_system += prof_seconds(r->tot_self.system);
    pp->total_real += prof_seconds(r->tot_self.real);
  }
  // Set last, since the hooks called above ignore a closed profile.
  pp->closed = true;
}

}  // namespace

int prof_close(proc_header *p) {
  proc_header *saved = cur_proc;
  vm_registers saved_regs = vm_regs;
  // Closing reads the live registers and call stack, so another process is swapped in first.
  bool swap = p && p != cur_proc;
  if (swap) {
    cur_proc = p;
    vm_regs = p->regs;
  }
  prof_process *pp = prof_of(p);
  if (pp) {
    // A second close leaves the totals alone; stop_timers then only affects timers still active.
    if (!pp->closed) close_open_profile(pp);
    stop_timers(pp);
  }
  if (swap) {
    p->regs = vm_regs;
    vm_regs = saved_regs;
    cur_proc = saved;
  }
  return pp ? 0 : -1;
}

void prof_end(proc_header *p, int how) {
  // Comes first, while the profile still exists for the report to read.
  prof_write_process_report(p, how);
  prof_process *pp = prof_of(p);
  if (!pp) return;
  prof_close(p);
  if (prof_on_end) prof_on_end(*pp);
  // Frees all records and arcs, so pp is invalid from here on and the remembered lookup must be
  // dropped with it.
  profiles.erase(p);
  last_process = nullptr, last_profile = nullptr;
}

void prof_auto_off_session(int32_t pid, const char *text, int section, const char *label) {
  // The waiting built-ins name their operation; the label's code puts its three-character
  // prefix in front.
  static const char *const codes[][2] = {{"receive.bucket$", "r.breceive.bucket"}, {"receive.bucket", "r.breceive.bucket"},
                                         {"send.wait", "s.wsend.wait"}, {"wait", "waiwait"},
                                         {"wait.and.activate", "w.await.and.activate"}};
  // A label not in the table is used as it is. The loop needs no break, because no replacement
  // equals a later entry's name. "wait" becomes "waiwait", which with pid 7 gives the label
  // "wai00007wait".
  const char *code = label ? label : "";
  for (auto &c : codes)
    if (std::strcmp(code, c[0]) == 0) code = c[1];
  // The text goes in as the description, which names a record that has none yet, and not as part
  // of the label.
  sys_s_auto_off_session(pid, "", code, section, text);
}
