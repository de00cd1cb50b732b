// The profile at close and its preparation for the report: the totals, the caller and child lists
// of every record (linked from the call sites, merged per caller or callee), each record's totals
// from its arcs, the query summary, the orders and the names that every report section uses.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "debugger/prof.h"
#include "vm/vm.h"

namespace {

bool trace(int level) { return vm_trace_level >= level; }

// "%s" formatting into a report text.
void append(std::string *out, const char *format, ...) __attribute__((format(printf, 2, 3)));
// A null out drops the text. The first vsnprintf, run on a copy because it uses up its va_list,
// only measures; the second writes in place. The string grows by one byte more than the text for
// the terminating zero and is then cut back, so "abc" appended at size 10 goes through size 14 to
// 13.
void append(std::string *out, const char *format, ...) {
  if (!out) return;
  va_list ap, copy;
  va_start(ap, format);
  va_copy(copy, ap);
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n > 0) {
    size_t at = out->size();
    out->resize(at + size_t(n) + 1);
    std::vsnprintf(out->data() + at, size_t(n) + 1, format, ap);
    out->resize(at + size_t(n));
  }
  va_end(ap);
}

// The label is a format with one %s that takes the name. The sum is built before target is
// overwritten, so the trace line can still show old value plus addend; it prints real time only.
void add_times(prof_times &target, const prof_times &source, const char *label, const std::string &name) {
  prof_times sum = prof_add(target, source);
  if (trace(4)) {
    char text[256];
    std::snprintf(text, sizeof text, label, name.c_str());
    vm_tracef("sum_prof_time rtime %7.3f = %7.3f + %7.3f for %s\n", prof_seconds(sum.real), prof_seconds(target.real),
              prof_seconds(source.real), text);
  }
  target = sum;
}

// A compare key: the sum of the seconds fields, then of the nanosecond fields, then the count.
struct key {
  int64_t sec = 0, nsec = 0;
  uint32_t count = 0;
  void add(prof_time t) {
    sec += t.sec;
    nsec += t.nsec;
  }
  // Strict comparison: equal keys answer false both ways, as std::stable_sort requires of its
  // comparator, and records that tie keep their earlier order.
  bool operator>(const key &o) const {
    if (sec != o.sec) return sec > o.sec;
    if (nsec != o.nsec) return nsec > o.nsec;
    return count > o.count;
  }
};

// The two SELF orders read self_b, not tot_self, so the record must have had its self_b filled
// before sorting. The two TOTAL orders add own and descendant time. An order without a case here
// would leave the times at zero and rank by count alone.
key record_key(const prof_rec &r, prof_order order) {
  key k;
  k.count = r.count;
  switch (order) {
    case PROF_BY_CPU_SELF:
      k.add(r.self_b.user);
      k.add(r.self_b.system);
      break;
    case PROF_BY_RUN_SELF:
      k.add(r.self_b.real);
      break;
    case PROF_BY_CPU_TOTAL:
      k.add(r.tot_self.user), k.add(r.tot_self.system), k.add(r.tot_desc.user), k.add(r.tot_desc.system);
      break;
    case PROF_BY_RUN_TOTAL:
      k.add(r.tot_self.real), k.add(r.tot_desc.real);
      break;
  }
  return k;
}

// Own and descendant time both count; run picks real time, otherwise user plus system time is
// used.
key arc_key(const prof_arc &a, bool run) {
  key k;
  k.count = a.count;
  if (run) k.add(a.tot_self.real), k.add(a.tot_desc.real);
  else k.add(a.tot_self.user), k.add(a.tot_self.system), k.add(a.tot_desc.user), k.add(a.tot_desc.system);
  return k;
}

// The order matters: the position plus one becomes sql_kind, so parse is 1, exec 2, fetch 3 and
// skip 4. The switch in prof_build_queries and its sort both rely on these numbers.
const char *const kSqlNames[] = {"sql.parse", "sql.exec", "sql.fetch", "sql.skip.rows"};

// Returns 0 for a name that is not one of the four; only an exact match counts.
int sql_kind_of(const std::string &name) {
  for (int i = 0; i < 4; ++i)
    if (name == kSqlNames[i]) return i + 1;
  return 0;
}

// The first eight characters of a label are its identity when arcs are grouped; a shorter label is
// used whole. "abcdefgh one" and "abcdefgh two" therefore have the same key.
std::string key8(const std::string &label) { return label.substr(0, 8); }

// Writes the arc's own figures first and then those of the record it calls, so the two can be
// compared. Unlinked arcs without a callee print nothing. Depths are stored from 0 and shown from
// 1.
void arc_dump(prof_process &pp, uint32_t index, std::string *out) {
  const prof_arc &a = pp.arcs[index];
  if (!a.self) return;
  std::string parent = a.parent == &pp.root ? pp.root.name : a.parent ? a.parent->name : "&lt;no parent&gt;";
  // Below trace level 4 the eight key characters are left out and only the rest of the label is
  // shown; a label of eight characters or fewer then shows as empty.
  std::string label = trace(4) ? a.label : a.label.size() > 8 ? a.label.substr(8) : "";
  append(out,
         "ARC %5d: object %25s function %s [depth %d] parent %s [depth %d] nr children %d (%d) nr parents %d (%d) %s\n"
         "    arc   self_rtime %7.3f self_stime %7.3f self_utime %7.3f \n"
         "    arc   desc_rtime %7.3f desc_stime %7.3f desc_utime %7.3f count %5d\n",
         int(index), prof_html_escape(a.self->object_name).c_str(), prof_html_escape(a.self->name).c_str(),
         a.self->depth + 1, prof_html_escape(parent).c_str(), a.parent ? a.parent->depth + 1 : 0,
         int(a.self->children.size()), int(a.self->merged_children.size()), int(a.self->callers.size()),
         int(a.self->merged_callers.size()), label.c_str(), prof_seconds(a.tot_self.real),
         prof_seconds(a.tot_self.system), prof_seconds(a.tot_self.user), prof_seconds(a.tot_desc.real),
         prof_seconds(a.tot_desc.system), prof_seconds(a.tot_desc.user), int(a.count));
  append(out,
         "    prof  self_rtime %7.3f self_stime %7.3f self_utime %7.3f count %5lu\n"
         "    prof  desc_rtime %7.3f desc_stime %7.3f desc_utime %7.3f \n",
         prof_seconds(a.self->tot_self.real), prof_seconds(a.self->tot_self.system),
         prof_seconds(a.self->tot_self.user), (unsigned long)a.self->count, prof_seconds(a.self->tot_desc.real),
         prof_seconds(a.self->tot_desc.system), prof_seconds(a.self->tot_desc.user));
}

}  // namespace

double prof_seconds(prof_time t) { return double(t.sec) + double(t.nsec) / 1e9; }

// A zero whole gives 0 instead of a division by zero, as happens for a run with no measured time.
double prof_percent(double part, double whole) { return whole == 0 ? 0 : part / whole * 100; }

// Builds the name in the order function, depth, object. A level record named "f" with depth 2 in
// object "main" becomes "f [depth 3]:main". A record without a name shows its special id, or " no
// fun " when that id is 0.
std::string prof_record_name(const prof_rec &r, bool with_object, bool mark_depth) {
  std::string name;
  char buffer[64];
  if (r.name.empty()) {
    if (r.special_id == 0) name = " no fun ";
    else {
      std::snprintf(buffer, sizeof buffer, "special id %d", int(r.special_id));
      name = buffer;
    }
  } else {
    name = r.name;
  }
  // A levels_capacity of -1 marks a record that is itself a deeper recursion level; its depth is
  // always shown. The first level gets its " [depth 1]" only on request and only if the function
  // did recurse.
  if (r.depth != 0 && r.levels_capacity == -1) {
    std::snprintf(buffer, sizeof buffer, " [depth %d]", int(r.depth + 1));
    name += buffer;
  } else if (mark_depth && r.max_depth != 0) {
    name += " [depth 1]";
  }
  if (with_object && !r.object_name.empty()) name += ":" + r.object_name;
  return name;
}

void prof_sort_records(std::vector<prof_rec *> &records, prof_order order) {
  std::stable_sort(records.begin(), records.end(),
                   [order](const prof_rec *a, const prof_rec *b) { return record_key(*a, order) > record_key(*b, order); });
}

// Rebuilds the record lists from scratch and sums each object's time into the self_b of its
// header. The lists hold pointers to the records, so the records must stay where they are while
// the lists are in use. Times are added to process_specials without clearing them first, so a
// second run would count them twice.
void prof_collect_totals(prof_process &pp) {
  pp.all_records.clear();
  pp.all_records.reserve(size_t(pp.record_count));
  pp.all_records.push_back(&pp.root);
  pp.object_headers.clear();
  pp.sql_records.clear();
  pp.object_count = 0;
  pp.sql_record_count = 0;
  // A record with a zero count is still listed, but adds no time to the header.
  auto book = [&](prof_rec &header, prof_rec &r, const char *label) {
    pp.all_records.push_back(&r);
    if (r.count) add_times(header.self_b, r.tot_self, label, r.name);
  };
  for (object_in_process *o : pp.object_order) {
    prof_object &t = *pp.objects[o];
    prof_rec &h = t.header();
    pp.object_count++;
    pp.object_headers.push_back(&h);
    h.function_list.clear();
    h.self_b = prof_times{};
    // Functions start at slot 1, matching prof_link_arcs, which maps function index n to slot n +
    // 1.
    for (size_t i = 1; i < t.functions.size(); ++i) {
      prof_rec &f = t.functions[i];
      h.function_list.push_back(&f);
      book(h, f, " add %s to totals");
      // Deeper recursion levels add only their time here. They enter all_records later from
      // level_pool, so pushing them here too would list them twice.
      for (int32_t k = 1; k <= f.max_depth; ++k)
        if (prof_rec *l = f.level(k); l && l->count) add_times(h.self_b, l->tot_self, " add %s to totals", l->name);
    }
    // Snapshots of the running header sum give the share of each group by subtraction. With 5 s
    // after the functions, 7 s after the called records and 7.5 s after the specials, the shares
    // are 5, 2 and 0.5 s.
    prof_times functions_sum = h.self_b;
    for (prof_rec &c : t.called) {
      book(h, c, " add %s to totals");
      c.sql_kind = sql_kind_of(c.name);
      if (c.sql_kind) pp.sql_record_count++;
    }
    prof_times called_sum = prof_sub(h.self_b, functions_sum);
    for (prof_rec &s : t.specials) {
      book(h, s, " add %s to totals");
      // The same time is booked twice on purpose of two views: once in the object's header, once
      // per special id across all objects.
      if (s.count) add_times(pp.process_specials[s.special_id].tot_self, s.tot_self, " add %s to totals of specials", s.name);
    }
    if (trace(4)) {
      prof_times specials_sum = prof_sub(prof_sub(h.self_b, functions_sum), called_sum);
      const char *name = h.object_name.c_str();
      vm_tracef("3gl   function sum for %s: utime %7.3f stime %7.3f rtime %7.3f\n", name,
                prof_seconds(functions_sum.user), prof_seconds(functions_sum.system), prof_seconds(functions_sum.real));
      vm_tracef("vshell function sum for %s: utime %7.3f stime %7.3f rtime %7.3f\n", name,
                prof_seconds(called_sum.user), prof_seconds(called_sum.system), prof_seconds(called_sum.real));
      vm_tracef("specials sum for %s: utime %7.3f stime %7.3f rtime %7.3f\n", name, prof_seconds(specials_sum.user),
                prof_seconds(specials_sum.system), prof_seconds(specials_sum.real));
    }
  }
  for (prof_rec &l : pp.level_pool) pp.all_records.push_back(&l);
  // Must follow the object loop, because sql_kind is set only after a record has been pushed to
  // all_records.
  for (prof_rec *r : pp.all_records)
    if (r->sql_kind) pp.sql_records.push_back(r);
  // record_count must equal root plus functions, called records, specials and level records; the
  // headers go to object_headers instead. One root, 3 functions, 2 called, 1 special and 1 level
  // make 8. A mismatch is only traced and the lists are kept.
  if (pp.all_records.size() != size_t(pp.record_count))
    vm_tracef("prof_collect_totals: internal error: %d records, %d counted\n", int(pp.all_records.size()),
              int(pp.record_count));
}

// Walks the object's code instruction by instruction and hangs each arc found at a call site into
// the caller list of its callee and the child list of its parent. Run it once per object, and for
// all objects before prof_build_lists: new arcs are linked in front of the existing callers, so a
// second pass could make an arc its own successor and the list endless.
void prof_link_arcs(prof_process &pp, prof_object &t, std::string *report) {
  object_in_process *o = t.object;
  if (!o || !o->code || t.sites.size() < 2) return;
  prof_rec &h = t.header();
  h.count = 1;
  h.descriptor = nullptr;
  h.object_name = o->name ? o->name : h.object_name;
  h.ticks = 0;
  h.callers_head = h.children_head = h.children_tail = 0;
  // Arc 0 is set up once per process and stands for the root. Index 0 therefore never names a
  // recorded call, which lets every chain use 0 as its end.
  if (!pp.arcs_linked) {
    pp.arcs[0].self = &pp.root;
    pp.arcs_linked = true;
  }
  // sites has one slot more than the code has bytes, so its size gives the end of the code.
  const uint8_t *code = o->code, *end = o->code + (t.sites.size() - 1);
  prof_rec *enclosing = &h;
  for (const uint8_t *pc = code; pc < end;) {
    // CAT_N gets its length from a function of its own. A length of 0 or less ends the walk, since
    // pc could not move on to a next instruction.
    int length = *pc == CAT_N ? cat_n_length(pc, end) : instr_length_bounded(pc, end);
    if (length <= 0) break;
    switch (*pc) {
      case SUB_TEXT:
        // The 16-bit function index sits in bytes 5 and 6, so seven bytes must be left before it
        // is read.
        if (pc + 7 <= end) {
          uint32_t index = code_u16(pc + 5);
          if (index + 1 < t.functions.size()) {
            enclosing = &t.functions[index + 1];
            if (trace(4) && enclosing->count)
              append(report, "  Fun: %s\n", enclosing->name.empty() ? "<?}" : prof_html_escape(enclosing->name).c_str());
          }
        }
        break;
      case F_JSR: case F_JSR_0: case F_JSR_P: case F_JSR_0P: case B_JSR: case B_JSR_0: case B_JSR_P:
      case B_JSR_0P: case S_JSR: case S_JSR_0: case S_JSR_P: case S_JSR_0P: case JSR: case JSR_0: case JSR_P:
      case JSR_0P: case JSR_B: case JSR_0_B: case JSR_P_B: case JSR_0P_B: {
        // The arc chain of a call is filed under the offset of the last two bytes of its
        // instruction: a call at offset 100 with length 6 is looked up in slot 104. A zero head
        // means no arc was recorded there.
        size_t at = size_t(pc - code) + size_t(length) - 2;
        uint32_t head = at < t.sites.size() ? t.sites[at] : 0;
        // Recorded arcs end at index prof_arc_free. A larger head is reported and this call site
        // skipped; the break leaves only the switch, so the walk goes on with the next
        // instruction.
        if (head > pp.prof_arc_free) {
          append(report, "FATAL ERROR arc_index (%d) >prof_arc_free (%d)\n", int(head), int(pp.prof_arc_free));
          break;
        }
        for (uint32_t a = head; a; a = pp.arcs[a].next) {
          prof_arc &arc = pp.arcs[a];
          if (a > pp.prof_arc_free || !arc.self || !arc.parent) break;
          if (trace(4))
            append(report,
                   "   ARC: count %3d function %-30s [depth %d] utime %7.3f stime %7.3f rtime %7.3f utime %7.3f stime "
                   "%7.3f rtime %7.3f\n",
                   int(arc.count), prof_html_escape(arc.self->name).c_str(), arc.self->depth + 1,
                   prof_seconds(arc.tot_self.user), prof_seconds(arc.tot_self.system), prof_seconds(arc.tot_self.real),
                   prof_seconds(arc.tot_desc.user), prof_seconds(arc.tot_desc.system), prof_seconds(arc.tot_desc.real));
          // Callers are pushed at the front, children appended at the tail. If arcs 4 and 7 are
          // met in this order, a shared callee lists 7, 4 while a shared parent lists 4, 7, the
          // order in the code. These links are separate from next, which chains the arcs of one
          // call site.
          arc.next_caller = arc.self->callers_head;
          arc.self->callers_head = a;
          arc.next_child = 0;
          if (arc.parent->children_tail) pp.arcs[arc.parent->children_tail].next_child = a;
          else arc.parent->children_head = a;
          arc.parent->children_tail = a;
        }
        break;
      }
      default:
        break;
    }
    pc += length;
  }
  (void)enclosing;
}

// Folds arcs with the same caller, or the same callee, into one summed arc each and returns the
// indices of these new arcs. The input arcs stay unchanged, so the single calls can still be
// shown.
std::vector<uint32_t> prof_merge_arcs(prof_process &pp, const std::vector<uint32_t> &list, bool by_caller,
                                      std::string *report) {
  std::vector<uint32_t> sorted = list;
  auto keyrec = [&](uint32_t a) { return by_caller ? pp.arcs[a].parent : pp.arcs[a].self; };
  std::stable_sort(sorted.begin(), sorted.end(), [&](uint32_t a, uint32_t b) {
    // std::less gives a total order even for pointers to unrelated objects, which the plain <
    // operator does not promise. The order only brings equal records together; prof_sort_lists
    // makes the order for display.
    std::less<const prof_rec *> before;
    if (keyrec(a) != keyrec(b)) return before(keyrec(a), keyrec(b));
    if (by_caller) return false;
    return key8(pp.arcs[a].label) < key8(pp.arcs[b].label);
  });
  std::vector<uint32_t> merged;
  uint32_t group_first = 0;
  for (uint32_t a : sorted) {
    prof_rec *k = keyrec(a);
    // Arcs to plain functions merge whatever their label says. When merging by callee, arcs to
    // other kinds stay apart if their label keys differ, so two statements run through "sql.exec"
    // keep separate lines.
    bool labelled = k && k->kind != PROF_FUNCTION;
    bool fresh = !group_first || keyrec(group_first) != k ||
                 (labelled && key8(pp.arcs[a].label) != key8(pp.arcs[group_first].label));
    if (fresh) {
      // Merged arcs are stored in the same array right behind the recorded ones: with
      // prof_arc_free 100 the first gets index 101, the next 102. No call may be recorded once
      // merging has begun, or it would land in these slots.
      uint32_t index = pp.prof_arc_free + pp.merged_arcs + 1;
      // Growing can move the whole array, so references into arcs are taken only after this point
      // and the lists keep indices.
      if (index + 1 >= pp.arcs.size()) pp.arcs.resize(pp.arcs.size() * 2);
      pp.merged_arcs++;
      pp.arcs[index] = pp.arcs[a];
      merged.push_back(index);
      group_first = a;
      continue;
    }
    // Because the list is sorted, the last merged arc is always the one of the current group.
    prof_arc &m = pp.arcs[merged.back()];
    const prof_arc &arc = pp.arcs[a];
    prof_rec *mk = by_caller ? m.parent : m.self;
    if (mk != k && trace(4))
      append(report,
             by_caller ? "SOMETHING ROTTEN IN MY KINGDOM!!!! Arcs don't have the same parent prof %p (%s) vs %p (%s)\n"
                       : "SOMETHING ROTTEN IN MY KINGDOM!!!! Arcs don't have the same self   prof %p (%s) vs %p (%s)\n",
             static_cast<void *>(mk), mk ? mk->name.c_str() : "", static_cast<void *>(k), k ? k->name.c_str() : "");
    add_times(m.tot_self, arc.tot_self, " accululate_arcs_m PROF tot_self %s", arc.self ? arc.self->name : "");
    add_times(m.tot_desc, arc.tot_desc, " accululate_arcs_m PROF tot_desc %s", arc.self ? arc.self->name : "");
    m.count += arc.count;
  }
  return merged;
}

// The done flag makes this run once per record; repeating it would create a further set of merged
// arcs. The linked lists must be complete by then, as arcs linked later would be missed.
void prof_build_lists(prof_process &pp, prof_rec &r, std::string *report) {
  if (r.done) return;
  r.done = 1;
  r.callers.clear();
  r.children.clear();
  for (uint32_t a = r.callers_head; a; a = pp.arcs[a].next_caller) r.callers.push_back(a);
  for (uint32_t a = r.children_head; a; a = pp.arcs[a].next_child) r.children.push_back(a);
  r.merged_callers = prof_merge_arcs(pp, r.callers, true, report);
  r.merged_children = prof_merge_arcs(pp, r.children, false, report);
}

// Callers are sorted with the costliest last, children with the costliest first: times of 1, 3 and
// 2 s become 1, 2, 3 for callers and 3, 2, 1 for children. Sorting the merged lists leaves the
// plain ones alone, and the reverse.
void prof_sort_lists(prof_process &pp, prof_rec &r, bool by_run_time, bool merged) {
  auto ascending = [&](uint32_t a, uint32_t b) { return arc_key(pp.arcs[b], by_run_time) > arc_key(pp.arcs[a], by_run_time); };
  auto descending = [&](uint32_t a, uint32_t b) { return arc_key(pp.arcs[a], by_run_time) > arc_key(pp.arcs[b], by_run_time); };
  std::vector<uint32_t> &callers = merged ? r.merged_callers : r.callers;
  std::vector<uint32_t> &children = merged ? r.merged_children : r.children;
  std::stable_sort(callers.begin(), callers.end(), ascending);
  std::stable_sort(children.begin(), children.end(), descending);
}

namespace {

// The differences of one record against its merged arcs (empty when none).
std::string record_differences(prof_process &pp, prof_rec &r) {
  prof_times callers, children, callers_desc;
  for (uint32_t a : r.merged_callers) {
    callers = prof_add(callers, pp.arcs[a].tot_self);
    callers_desc = prof_add(callers_desc, pp.arcs[a].tot_desc);
  }
  for (uint32_t a : r.merged_children) children = prof_add(children, prof_add(pp.arcs[a].tot_self, pp.arcs[a].tot_desc));
  std::string lines;
  // The comparison is exact to the nanosecond, while the line prints milliseconds, so a reported
  // pair can look equal, such as 1.000 vs 1.000.
  auto differ = [](prof_time a, prof_time b) { return a.sec != b.sec || a.nsec != b.nsec; };
  auto line = [&](const char *format, prof_time a, prof_time b) {
    if (differ(a, b)) append(&lines, format, prof_seconds(a), prof_seconds(b));
  };
  if (r.merged_callers.empty() && r.merged_children.empty()) return lines;
  if (!r.merged_callers.empty()) {
    line("curr   prof utime %7.3f vs arc %7.3f\n", r.tot_self.user, callers.user);
    line("curr   prof stime %7.3f vs arc %7.3f\n", r.tot_self.system, callers.system);
    line("curr   prof rtime %7.3f vs arc %7.3f\n", r.tot_self.real, callers.real);
  }
  if (!r.merged_children.empty()) {
    line("desc_p prof utime %7.3f vs arc %7.3f\n", r.tot_desc.user, children.user);
    line("desc_p prof stime %7.3f vs arc %7.3f\n", r.tot_desc.system, children.system);
    line("desc_p prof rtime %7.3f vs arc %7.3f\n", r.tot_desc.real, children.real);
  }
  return lines;
}

}  // namespace

// Sets self_b to the record's own time plus all time spent in callees that are not functions, plus
// its deeper recursion levels. Own 2 s, an SQL call of 1.5 s and a second level of 1 s give 4.5 s.
// It starts again from tot_self on each call and reads merged_children, so prof_build_lists must
// come first.
void collect_prof_totals(prof_process &pp, prof_rec &r, std::string *report) {
  r.self_b = r.tot_self;
  for (uint32_t a : r.merged_children) {
    const prof_arc &arc = pp.arcs[a];
    if (arc.self && arc.self->kind != PROF_FUNCTION) {
      add_times(r.self_b, arc.tot_self, "collect_prof_totals tot_self_b PROF %s from vshell function", r.name);
      add_times(r.self_b, arc.tot_desc, "collect_prof_totals tot_self_b PROF %s from vshell function", r.name);
    }
  }
  r.total_count = r.count;
  r.total_alloc = r.alloc;
  r.total_freed = r.freed;
  r.total_ticks = r.ticks;
  // Level records have no levels below them to add; only a first-level record collects the others.
  if (r.levels_capacity != -1)
    for (int32_t k = 1; k <= r.max_depth; ++k) {
      prof_rec *l = r.level(k);
      if (!l) continue;
      add_times(r.self_b, l->tot_self, "collect_prof_totals tot_self_b PROF %s from recurs function", r.name);
      r.total_count += l->count;
      r.total_alloc += l->alloc;
      r.total_freed += l->freed;
      r.total_ticks += l->ticks;
    }
  if (prof_consistency && trace(3) && &r != &pp.root) {
    std::string lines = record_differences(pp, r);
    if (!lines.empty()) {
      append(report, "<H1> SOMETHING ROTTEN IN MY KINGDOM? </H1><pre>");
      append(report, "PROF function %s\n", prof_html_escape(r.name).c_str());
      *report += lines;
      // The unmerged callers are dumped, so the single arc behind a difference can be found.
      for (uint32_t a : r.callers) arc_dump(pp, a, report);
      append(report, "</pre>\n");
    }
  }
}

// Makes the same comparison for all records but the root, whatever the trace level. An empty
// result means no difference was found; records whose merged lists are not built add nothing, so
// build those first.
std::string prof_consistency_report(prof_process &pp) {
  std::string out;
  for (prof_rec *r : pp.all_records)
    if (r != &pp.root) {
      std::string lines = record_differences(pp, *r);
      if (!lines.empty()) out += prof_record_name(*r, true, true) + ":\n" + lines;
    }
  return out;
}

// Groups the calls to the SQL records into one line per query and then sums all lines. It needs
// sql_records from prof_collect_totals and the callers lists from prof_build_lists.
void prof_build_queries(prof_process &pp) {
  pp.queries.clear();
  pp.query_arcs.clear();
  pp.query_real = pp.fetch_real = pp.exec_real = pp.parse_real = pp.skip_real = 0;
  pp.fetch_count = pp.exec_count = pp.parse_count = pp.skip_count = 0;
  if (!pp.sql_record_count) return;
  for (prof_rec *r : pp.sql_records) {
    if (trace(3)) vm_tracef("%d arcs for %s\n", int(r->callers.size()), r->name.c_str());
    pp.query_arcs.insert(pp.query_arcs.end(), r->callers.begin(), r->callers.end());
  }
  if (trace(3)) vm_tracef("found %d prof query objects total %d arcs\n", int(pp.sql_records.size()), int(pp.query_arcs.size()));
  // Sorting by label key and then by kind puts the parse arc of a query ahead of its exec, fetch
  // and skip arcs, which the grouping below depends on.
  std::stable_sort(pp.query_arcs.begin(), pp.query_arcs.end(), [&](uint32_t a, uint32_t b) {
    std::string ka = key8(pp.arcs[a].label), kb = key8(pp.arcs[b].label);
    if (ka != kb) return ka < kb;
    return pp.arcs[a].self->sql_kind < pp.arcs[b].self->sql_kind;
  });
  pp.queries.emplace_back();
  for (uint32_t a : pp.query_arcs) {
    const prof_arc &arc = pp.arcs[a];
    prof_query *line = &pp.queries.back();
    switch (arc.self->sql_kind) {
      case 1:
        // A second parse arc starts a new line. The sequence parse A, exec A, fetch A, parse B,
        // exec B gives two lines, with the last exec on the line of B.
        if (line->parse_arc) line = &pp.queries.emplace_back();
        line->parse_arc = a;
        line->valid = 1;
        add_times(line->parse_times, arc.tot_self, "parse tot %s", arc.label);
        line->parse_count += arc.count;
        break;
      case 2:
        // With several exec arcs on a line, the last one is kept as the reference while times and
        // counts add up; fetch and skip work alike.
        line->exec_arc = a;
        add_times(line->exec_times, arc.tot_self, "exec  tot %s", arc.label);
        line->exec_count += arc.count;
        break;
      case 3:
        line->fetch_arc = a;
        add_times(line->fetch_times, arc.tot_self, "fetch tot %s", arc.label);
        line->fetch_count += arc.count;
        break;
      // Records reach sql_records only with a nonzero sql_kind, so what is left here is kind 4,
      // the skipped rows.
      default:
        line->skip_arc = a;
        add_times(line->skip_times, arc.tot_self, "skip  tot %s", arc.label);
        line->skip_count += arc.count;
        break;
    }
    // Comes after the switch, so a parse arc that opened a new line adds to that line's total.
    add_times(line->total_times, arc.tot_self, "query tot %s", arc.label);
  }
  if (trace(3)) vm_tracef("found %d prof query objects total %d query objects\n", int(pp.sql_records.size()), int(pp.queries.size()));
  for (const prof_query &q : pp.queries) {
    pp.query_real += prof_seconds(q.total_times.real);
    pp.fetch_real += prof_seconds(q.fetch_times.real);
    pp.exec_real += prof_seconds(q.exec_times.real);
    pp.parse_real += prof_seconds(q.parse_times.real);
    pp.skip_real += prof_seconds(q.skip_times.real);
    pp.fetch_count += q.fetch_count;
    pp.exec_count += q.exec_count;
    pp.parse_count += q.parse_count;
    pp.skip_count += q.skip_count;
  }
}

// Gives statements with the same text one shared id, that of the first one seen. If a text arrives
// as statement 5 and again as statement 9, both get 5. Without a text the stored id is returned,
// or -1 if there is none; without a profile each statement keeps its own number.
int32_t prof_query_id(int32_t statement_number, int32_t *stored, const char *text) {
  if (!text) return stored ? *stored : -1;
  prof_process *pp = prof_of(cur_proc);
  int32_t own = stored ? statement_number : -1;
  if (!pp) {
    if (stored) *stored = own;
    return own;
  }
  // try_emplace leaves an existing entry untouched, which is what keeps the first id.
  auto [it, fresh] = pp->query_texts.try_emplace(text, own);
  // A known id of 0 is returned but does not overwrite *stored.
  if (stored && (fresh || it->second != 0)) *stored = it->second;
  return it->second;
}

void prof_arc_dump(prof_process &pp, uint32_t index, std::string *out) { arc_dump(pp, index, out); }
