// The profile pages: the system page (once per shell) and the page of every reported process
// with its facts, legend, summary, index and sections (query summary, wait times, object
// summary, call graph, flat profile and timers). Pages are written whole into a private file
// (mode 0600) and renamed into place; every text that comes from outside the profiler (query
// texts, object and session names, file lines) is HTML-escaped, and values that look like
// secrets are masked.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <set>

#include "base/al_fs.h"
#include "base/al_path.h"
#include "base/al_user.h"
#include "debugger/prof.h"
#include "vm/vm.h"

extern char **environ;

// At most 16 characters plus the terminator fit. start_3gl_profiler passes this name to
// create_process, and prof_reset_shell_state_for_test puts the default back, so the default text
// stands in two places and both have to change together.
char prof_3gl_program[17] = "radevavizurodur";

namespace {

// One slot per process id. A mode of 0 marks a slot that was never filled, which is how
// prof_session_of tells the gaps left by a resize from recorded sessions; the recorded modes are
// those of prof_report_mode, 1 to 3.
struct session_entry {
  std::string code;
  int32_t mode = 0;
};
std::vector<session_entry> session_table;
// Shared by all reports of this shell: prof_write_process_report sets it before the first attempt,
// so a system page that cannot be written is not tried again for the next process.
bool system_page_written = false;
// Filled by the first page that needs it and reused by the later ones; an empty string means not
// looked up yet.
std::string tools_version;
std::vector<std::string> startup_environment;
bool startup_saved = false;

const char *const kStyle =
    "<style type=\"text/css\">\n"
    "a:link { color: blue; font-weight: normal; text-decoration: none }\n"
    "a:visited { color: blue; font-weight: normal; text-decoration: none }\n"
    "a:hover { text-decoration: underline; font-weight: bold; color: white; background-color: blue }\n"
    "a:active { text-decoration: underline; font-weight: bold; color: white; background-color: black }\n"
    "</style>";

// Substrings of object names that get the short page (mode 2) when the profile setting starts with
// '1' or '2'; the list below counts only for '1'.
const char *const kShortNames2[] = {"ttstpmsg", "ttstpdisp", "ttstppollmess", "ttdsk", "ttstpcputime"};
const char *const kShortNames1[] = {"ttstpsplclose", "ttstpzoom", "ttstpsplopen", "ttstpoledae"};

// Must stay in lower case, since prof_mask_secret searches a lowered copy of the line. They match
// as parts of a name: "passw" covers both PASSWORD and passwd, but not passphrase, which therefore
// has its own entry.
const char *const kSecretWords[] = {"passw", "pwd", "secret", "token", "credential", "passphrase"};

// Collects the page in memory. Nothing reaches the disk until write_private gets the finished
// text, so a report that stops half-way leaves no partial page behind.
struct page {
  std::string text;
  void printf(const char *format, ...) __attribute__((format(printf, 2, 3))) {
    va_list ap, copy;
    va_start(ap, format);
    // The first vsnprintf only measures, and it uses up its argument list; the second call needs
    // an untouched one, hence the copy.
    va_copy(copy, ap);
    int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n > 0) {
      size_t at = text.size();
      // vsnprintf also writes a terminating zero, so one extra byte is made room for and cut off
      // again. Adding 3 characters to a text of 10 resizes it to 14, writes at offset 10 and ends
      // at 13.
      text.resize(at + size_t(n) + 1);
      std::vsnprintf(text.data() + at, size_t(n) + 1, format, ap);
      text.resize(at + size_t(n));
    }
    va_end(ap);
  }
  void puts(const std::string &s) { text += s; }
};

// For fixed-size character fields that may fill their whole width without a terminator: strnlen
// stops at the field's size. Only trailing blanks go; leading ones stay.
std::string trimmed(const char *text, size_t size) {
  std::string s(text, strnlen(text, size));
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// A page names each anchor once: a repeated one (a query's anchor in the label of every call
// graph, an object's function list in the non-merged pass) keeps its link text without the name.
std::string unique_anchors(const std::string &page) {
  std::string out;
  std::set<std::string> seen;
  const std::string open = "<A NAME=\"";
  size_t from = 0;
  for (size_t at = page.find(open); at != std::string::npos; at = page.find(open, from)) {
    size_t close = page.find("\">", at + open.size());
    // An anchor without its closing quote ends the scan, and the rest of the page is copied
    // unchanged after the loop.
    if (close == std::string::npos) break;
    out.append(page, from, at - from);
    std::string name = page.substr(at + open.size(), close - at - open.size());
    // The second of two identical names becomes a bare "<A>" rather than nothing, because the
    // closing "</A>" further on is copied as it stands and still needs its opening tag.
    if (seen.insert(name).second) out.append(page, at, close + 2 - at);
    else out += "<A>";
    from = close + 2;
  }
  out.append(page, from, std::string::npos);
  return out;
}

// The page written whole: a private temporary file beside it, renamed into place.
bool write_private(const std::string &file, const std::string &page_text) {
  std::string content = unique_anchors(page_text);
  // The temporary file lies in the target's own directory, so the rename stays within one file
  // system and replaces an older page in one step. A reader sees the old page or the new one, not
  // a half-written one.
  std::string temporary = file + ".XXXXXX";
  // mkstemp writes the chosen name into its argument, so it needs a writable, zero-terminated
  // buffer; the same buffer then serves for rename and unlink.
  std::vector<char> name(temporary.begin(), temporary.end());
  name.push_back(0);
  int fd = mkstemp(name.data());  // mode 0600
  if (fd < 0) return false;
  size_t done = 0;
  // write may take fewer bytes than asked, so the loop goes on from where it stopped. An error or
  // a zero return leaves done short of the size, which counts as failure below.
  while (done < content.size()) {
    ssize_t n = write(fd, content.data() + done, content.size() - done);
    if (n <= 0) break;
    done += size_t(n);
  }
  bool ok = done == content.size() && fchmod(fd, 0600) == 0;
  // close stands first in the expression so that the descriptor is released even when an earlier
  // step failed; its own error also makes the page a failure.
  ok = close(fd) == 0 && ok;
  if (ok) ok = rename(name.data(), file.c_str()) == 0;
  if (!ok) unlink(name.data());
  return ok;
}

double sec(prof_time t) { return prof_seconds(t); }
double cpu(const prof_times &t) { return sec(t.user) + sec(t.system); }
// The time kind used all over the page: 0 puts cpu time (user plus system) first and elapsed time
// second, 1 the other way round. The same number is the first part of the anchors, as in "#1.1.7"
// for run time, merged, rank 7.
double primary(const prof_times &t, int kind) { return kind ? sec(t.real) : cpu(t); }
double secondary(const prof_times &t, int kind) { return kind ? cpu(t) : sec(t.real); }
const char *label_of(int kind) { return kind ? "run time" : "cpu time"; }

std::string name_of(const prof_rec &r, bool with_object, bool mark) {
  return prof_html_escape(prof_record_name(r, with_object, mark));
}

// The arc's label from its 9th character ("" without label); the labels are HTML already.
std::string label_text(const prof_arc &a) {
  // The first 8 characters of a label hold the id that query_summary prints as the query id; they
  // are shown here only at trace level 4 and up.
  if (vm_trace_level >= 4) return a.label;
  return a.label.size() > 8 ? a.label.substr(8) : "";
}

// An sql.parse label broken into lines before FROM, WHERE, AND and OR.
void break_query(std::string &label) {
  size_t at = label.find("SELECT");
  if (at == std::string::npos) return;
  at += 6;
  for (;;) {
    size_t from = label.find("FROM", at), where = label.find("WHERE", at);
    size_t and_ = label.find("AND", at), or_ = label.find("OR", at);
    // Clause order decides, not position: the next FROM wins over the next WHERE, and only when
    // neither is left does the nearer of AND and OR count. npos is the largest size_t, so min
    // picks the keyword that exists, and gives npos when both are missing.
    size_t found = from != std::string::npos ? from : where != std::string::npos ? where : std::min(and_, or_);
    if (found == std::string::npos) return;
    if (found > 0 && label[found - 1] == ' ') label[found - 1] = '\n';
    // The search resumes behind the keyword just handled, 4, 5, 3 or 2 characters on; otherwise it
    // would find the same one for ever.
    at = found + (label.compare(found, 4, "FROM") == 0 ? 4 : label.compare(found, 5, "WHERE") == 0 ? 5 : label.compare(found, 3, "AND") == 0 ? 3 : 2);
  }
}

// What the section writers share for one page. It refers to the process data and does not own it;
// prof_write_page fills the remaining fields before the first section is written.
struct report_state {
  prof_process &pp;
  std::string session;
  bool both = true;      // both time kinds
  bool non_merged = false;
  // Elapsed seconds summed over all special records. Zero leaves out the wait time section as well
  // as the link to it.
  double wait_total = 0;
};

void query_summary(page &out, report_state &st) {
  prof_process &pp = st.pp;
  out.printf("<A NAME=\"query\"></A> <H2>Query Summary</H2>");
  if (pp.queries.empty()) {
    out.printf("<I>No queries found for session %s</I>", prof_html_escape(st.session).c_str());
    return;
  }
  const char *head = "%8.8s  %7.7s  %7.7s  %7.7s  %7.7s  %7.7s  %7.7s  %7.7s  %7.7s  %7.7s %s\n";
  out.printf("<TT>\n<pre>");
  out.printf(head, "", "rtime", "", "", "", "", "count", "", "", "", "");
  out.printf(head, "query id", "total", "fetch", "exec", "parse", "skip", "fetch", "exec", "parse", "skip", "location");
  out.printf("<hr>");
  // A copy is sorted, so the order of pp.queries stays as prof_build_queries left it.
  std::vector<prof_query> lines = pp.queries;
  std::stable_sort(lines.begin(), lines.end(), [](const prof_query &a, const prof_query &b) {
    // Longest elapsed time first: whole seconds are compared, then nanoseconds. Queries with equal
    // times keep their original order.
    if (a.total_times.real.sec != b.total_times.real.sec) return a.total_times.real.sec > b.total_times.real.sec;
    return a.total_times.real.nsec > b.total_times.real.nsec;
  });
  // The first column is a plain %s because it carries markup, which a width would count. Its
  // visible part has to be 8 characters itself: "TOTALS  " is padded by hand and the query link
  // uses %8.8s.
  const char *row = "%s  %7.3f  %7.3f  %7.3f  %7.3f  %7.3f  %7lu  %7lu  %7lu  %7lu %s\n";
  out.printf(row, "<B>TOTALS  ", pp.query_real, pp.fetch_real, pp.exec_real, pp.parse_real, pp.skip_real,
             (unsigned long)pp.fetch_count, (unsigned long)pp.exec_count, (unsigned long)pp.parse_count,
             (unsigned long)pp.skip_count, "</B>");
  out.printf("<hr>");
  for (const prof_query &q : lines) {
    // Entries not marked valid are left out before their parse_arc is used as an index into
    // pp.arcs.
    if (!q.valid) continue;
    const prof_arc &parse = pp.arcs[q.parse_arc];
    std::string id = parse.label.substr(0, 8);
    char link[128];
    std::snprintf(link, sizeof link, "<A HREF=\"#query id %8.8s\">%8.8s</A>", id.c_str(), id.c_str());
    std::string location;
    // The links to "#0.1.rank" need the ranks of the merged cpu time pass and "#1.1.run_rank"
    // those of the merged run time pass. That is why prof_write_page calls this from its first
    // pass, after run_rank has been set.
    if (parse.parent) {
      char buf[1024];
      std::string name = name_of(*parse.parent, true, true);
      if (st.both)
        std::snprintf(buf, sizeof buf, "<A HREF=\"#0.1.%d\">%s</A> <A HREF=\"#1.1.%d\"><I>(rtime)</I></A>",
                      int(parse.parent->rank), name.c_str(), int(parse.parent->run_rank));
      else
        std::snprintf(buf, sizeof buf, "<A HREF=\"#0.1.%d\">%s</A>", int(parse.parent->rank), name.c_str());
      location = buf;
    }
    out.printf(row, link, sec(q.total_times.real), sec(q.fetch_times.real), sec(q.exec_times.real),
               sec(q.parse_times.real), sec(q.skip_times.real), (unsigned long)q.fetch_count,
               (unsigned long)q.exec_count, (unsigned long)q.parse_count, (unsigned long)q.skip_count, location.c_str());
  }
  out.printf("</pre></TT>");
}


// Builds the per-process view first: for each special call the counts and caller arcs of all
// objects are brought together, then merged and sorted. The caller lines link to the same ranks as
// the query summary, so this too belongs in the first pass.
void wait_summary(page &out, report_state &st) {
  prof_process &pp = st.pp;
  std::vector<prof_rec *> specials;
  for (int id = 0; id < PROF_SPECIALS; ++id) {
    prof_rec &s = pp.process_specials[id];
    // Count and callers are cleared before they are gathered from the objects, so a second run
    // would not add everything twice.
    s.count = 0;
    s.callers.clear();
    for (prof_rec *h : pp.object_headers) {
      prof_rec &o = h->object->specials[id];
      s.count += o.count;
      s.callers.insert(s.callers.end(), o.callers.begin(), o.callers.end());
    }
    s.merged_callers = prof_merge_arcs(pp, s.callers, true, nullptr);
    s.special_name = prof_special_names[id];
    specials.push_back(&s);
  }
  prof_sort_records(specials, PROF_BY_RUN_TOTAL);
  out.printf("<A NAME=\"runtime\"></A> <H2>Summary of various wait times</H2>");
  out.printf("<pre>\n");
  out.printf("%7s : %9.9s %-13.13s %-45.45s %-30.30s %s", " rtime", "u+stime", "count", "type/vshell call", "name", "index");
  for (prof_rec *s : specials) {
    // Special calls that did not occur get no block and no anchor.
    if (!s->count) continue;
    out.printf("<hr>");
    out.printf("<B>%7.3f</B> : (%7.3f) %-6.6s %-6lu <A NAME=\"spec.%d\"><B>%s</B></A>\n", sec(s->tot_self.real),
               cpu(s->tot_self), "", (unsigned long)s->count, int(s->special_id), s->special_name.c_str());
    // For ids 4 and 5 each caller arc gets its own line, so the separate labels stay visible; for
    // the others the merged arcs are shown.
    bool plain = s->special_id == 4 || s->special_id == 5;
    std::vector<uint32_t> arcs = plain ? s->callers : s->merged_callers;
    // Sorted ascending by own plus descendant elapsed time and then walked backwards, so the
    // longest wait is printed first.
    std::stable_sort(arcs.begin(), arcs.end(), [&](uint32_t a, uint32_t b) {
      return sec(pp.arcs[a].tot_self.real) + sec(pp.arcs[a].tot_desc.real) <
             sec(pp.arcs[b].tot_self.real) + sec(pp.arcs[b].tot_desc.real);
    });
    for (auto it = arcs.rbegin(); it != arcs.rend(); ++it) {
      const prof_arc &a = pp.arcs[*it];
      if (!a.parent) continue;
      std::string label = a.label.size() > 8 ? a.label.substr(8) : "";
      std::string caller = name_of(*a.parent, true, false);
      if (st.both)
        out.printf("%7.3f : (%7.3f) %6lu/%-6lu <FONT COLOR=\"#008B00\"><I>%-50s</I></FONT> <A HREF=\"#0.1.%d\"><I>%-60s</I> "
                   "[%d]</A> <A HREF=\"#1.1.%d\"><I>(rtime)</I></A> \n",
                   sec(a.tot_self.real), cpu(a.tot_self), (unsigned long)a.count, (unsigned long)s->count, label.c_str(),
                   int(a.parent->rank), caller.c_str(), int(a.parent->rank), int(a.parent->run_rank));
      else
        out.printf("%7.3f : (%7.3f) %6lu/%-6lu <FONT COLOR=\"#008B00\"><I>%-50s</I></FONT> <A HREF=\"#0.1.%d\"><I>%-60s</I> "
                   "[%d]</A> \n",
                   sec(a.tot_self.real), cpu(a.tot_self), (unsigned long)a.count, (unsigned long)s->count, label.c_str(),
                   int(a.parent->rank), caller.c_str(), int(a.parent->rank));
    }
  }
  out.printf("</pre>\n");
}

double process_total(prof_process &pp, int kind) { return kind ? pp.total_real : pp.total_user + pp.total_system; }

// Two parts: a table of all objects, then one block of functions for each object that used time of
// the primary kind. Anchors are the escaped object name plus the time kind, so the table's links
// and the blocks must build them alike.
void object_summary(page &out, report_state &st, int t, int m) {
  prof_process &pp = st.pp;
  out.printf("<A NAME=\"object.%d.%d\"></A>", t, m);
  if (pp.object_headers.empty()) {
    out.printf("<H4> no object summary </H4>\n");
    return;
  }
  std::vector<prof_rec *> objects = pp.object_headers;
  prof_sort_records(objects, t ? PROF_BY_RUN_SELF : PROF_BY_CPU_SELF);
  const char *primary_label = label_of(t), *secondary_label = label_of(!t);
  double whole = process_total(pp, t);
  out.printf("<H2>%s per object </H2><BR>", primary_label);
  out.printf("<TT><pre>\n%-30.30s %-11.11s %-11.11s  %-7.7s  %-7.7s\n<hr>", "object", primary_label, secondary_label,
             "perc", "perc_t");
  double cumulative = 0;
  for (prof_rec *h : objects) {
    double p = primary(h->self_b, t), s = secondary(h->self_b, t);
    cumulative += p;
    std::string name = prof_html_escape(h->object_name);
    // Only objects with primary time get a link, matching the test in the second loop that skips
    // the block of an object without any.
    if (p != 0)
      out.printf("<A HREF=\"#%s.%d\">%-30.30s</A> <B>%7.3f</B>     %7.3f   %7.1f  %7.1f\n", name.c_str(), t,
                 name.c_str(), p, s, prof_percent(p, whole), prof_percent(cumulative, whole));
    else
      out.printf("%-30.30s <B>%7.3f</B>     %7.3f   %7.1f  %7.1f\n", name.c_str(), p, s, prof_percent(p, whole),
                 prof_percent(cumulative, whole));
  }
  for (prof_rec *h : objects) {
    double p = primary(h->self_b, t), s = secondary(h->self_b, t);
    if (p == 0) continue;
    std::string name = prof_html_escape(h->object_name);
    out.printf("<hr><A NAME=\"%s.%d\"></A>functions for object <B>%s</B>  total <B>%7.3f</B> (%s %7.3f) perc %7.1f\n",
               name.c_str(), t, name.c_str(), p, secondary_label, s, prof_percent(p, whole));
    out.printf("%-11.11s   %-11.11s %-7.7s    %-7.7s %5s %s\n<hr>", primary_label, secondary_label, "perc", "perc_t",
               "count", "function");
    std::vector<prof_rec *> functions = h->function_list;
    prof_sort_records(functions, t ? PROF_BY_RUN_SELF : PROF_BY_CPU_SELF);
    double within = 0;
    for (prof_rec *f : functions) {
      if (!f->count && !f->total_count) continue;
      double fp = primary(f->self_b, t), fs = secondary(f->self_b, t);
      within += fp;
      char link[1024];
      // For a function with recursion levels the first line is the sum over all depths and has no
      // link; the links follow on the depth lines. Otherwise the function's own entry is linked
      // directly.
      if (f->max_depth) std::snprintf(link, sizeof link, "%s", prof_html_escape(f->name).c_str());
      else std::snprintf(link, sizeof link, "<A HREF=\"#%d.%d.%d\">%s</A>", t, m, int(f->rank), name_of(*f, false, true).c_str());
      double cum = prof_percent(within, p);
      out.printf("<B>%7.3f</B>     %7.3f    %7.1f    %7.1f %8lu %s", fp, fs, prof_percent(fp, p), cum,
                 (unsigned long)f->total_count, link);
      out.printf("\n");
      if (f->max_depth) {
        std::string own = prof_html_escape(f->name) + " [depth 1]";
        out.printf("%7.7s     %7.7s     %7.7s   %7.7s <I>%8lu <A HREF=\"#%d.%d.%d\">%s</A></I>\n", "", "", "", "",
                   (unsigned long)f->count, t, m, int(f->rank), own.c_str());
        // level(k) is shown as depth k + 1, since the record itself is depth 1. With max_depth 2
        // the lines are depth 1 from f, depth 2 from level(1) and depth 3 from level(2); a level
        // that does not exist is skipped.
        for (int32_t k = 1; k <= f->max_depth; ++k) {
          prof_rec *l = f->level(k);
          if (!l) continue;
          char level_name[512];
          std::snprintf(level_name, sizeof level_name, "%s [depth %d]", prof_html_escape(f->name).c_str(), int(k + 1));
          out.printf("%7.7s     %7.7s     %7.7s   %7.7s <I>%8lu <A HREF=\"#%d.%d.%d\">%s</A></I>\n", "", "", "", "",
                     (unsigned long)l->count, t, m, int(l->rank), level_name);
        }
      }
      // The list stops once more than 90% of the object's time is covered. With own times 6, 3.5
      // and 0.5 out of 10 the running share is 60, then 95, so the third function is not listed.
      // Exactly 90.0 still goes on.
      if (cum > 90.0) break;
    }
  }
  out.printf("</pre></TT>\n");
}

// One block per record in the order of all_records: its callers, the record itself, then what it
// calls. The order and the ranks must have been set by prof_write_page just before, because all
// anchors and links are built from the rank. The <TT> and <pre> opened here stay open for
// flat_profile, which closes them.
void call_graph(page &out, report_state &st, int t, int m) {
  prof_process &pp = st.pp;
  const char *primary_label = label_of(t), *secondary_label = label_of(!t);
  double whole = process_total(pp, t);
  out.printf("<A NAME=\"profile.%d.%d\"></A>", t, m);
  out.printf("<H2>%s total sort %s</H2>\n", primary_label, m ? "merged" : "non merged");
  out.printf("<TT>\n");
  out.printf("<pre>\n              <B>%-11.11s</B>        %-11.11s      called/total      parents\nindex %5.5s   <B>self    "
             "desc</B>       self     desc    called+self   name          index\n                                     "
             "             called/total      children\n",
             primary_label, secondary_label, "%time");
  // The done marks are left over from the pass before; without clearing them a second call graph
  // on the page would be empty.
  for (prof_rec *r : pp.all_records) r->done = 0;
  for (prof_rec *r : pp.all_records) {
    if (!r->count || r->done) continue;
    r->done = 1;
    prof_sort_lists(pp, *r, t == 1, m == 1);
    out.printf("<A NAME=\"%d.%d.%d\"></A><hr>\n", t, m, int(r->rank));
    const char *line = "%6.6s %5.5s <B>%8.3f %8.3f</B> %9.3f %9.3f %6lu/%-6lu     %s\n";
    // On a caller's line the count reads calls from this caller out of all calls of the record:
    // 3/10 means 3 of its 10 calls came from there.
    for (uint32_t a : m ? r->merged_callers : r->callers) {
      const prof_arc &arc = pp.arcs[a];
      // An arc without a parent, from the root record or from a parent without a name is a call
      // from outside any function and is shown as the session itself, with no link.
      if (!arc.parent || arc.parent == &pp.root || arc.parent->name.empty()) {
        out.printf("                                                                    top level session %s\n",
                   prof_html_escape(st.session).c_str());
        continue;
      }
      char link[1024];
      std::snprintf(link, sizeof link, "<A HREF=\"#%d.%d.%d\">%s [%d]</A>", t, m, int(arc.parent->rank),
                    name_of(*arc.parent, true, true).c_str(), int(arc.parent->rank));
      out.printf(line, "", "", primary(arc.tot_self, t), primary(arc.tot_desc, t), secondary(arc.tot_self, t),
                 secondary(arc.tot_desc, t), (unsigned long)arc.count, (unsigned long)r->count, link);
    }
    char rank[16], self[1024];
    std::snprintf(rank, sizeof rank, "[%d]", int(r->rank));
    // The entry's anchor is the one above (a page names each anchor once).
    std::snprintf(self, sizeof self, "<B>%s</B> [%d]", name_of(*r, true, true).c_str(), int(r->rank));
    // The percentage is the record's own time plus that of its descendants against the process
    // total, so nested functions overlap and the column does not add up to 100.
    out.printf("%-6.6s %5.1f <B>%8.3f %8.3f</B> %9.3f %9.3f %6lu %6.6s %s\n", rank,
               prof_percent(primary(r->tot_self, t) + primary(r->tot_desc, t), whole), primary(r->tot_self, t),
               primary(r->tot_desc, t), secondary(r->tot_self, t), secondary(r->tot_desc, t), (unsigned long)r->count,
               "", self);
    for (uint32_t a : m ? r->merged_children : r->children) {
      prof_arc &arc = pp.arcs[a];
      if (!arc.self) continue;
      std::string link;
      char buf[4096];
      // Functions get a plain link. Other records get their name in the link and the arc's label
      // behind it; the label is appended to the string, not formatted into buf, so the length of a
      // query text is not bound by the buffer.
      if (arc.self->kind == PROF_FUNCTION) {
        std::snprintf(buf, sizeof buf, "<A HREF=\"#%d.%d.%d\">%s [%d]</A>", t, m, int(arc.self->rank),
                      name_of(*arc.self, true, true).c_str(), int(arc.self->rank));
        link = buf;
      } else {
        if (arc.self->sql_kind == 1 && arc.label.find("SELECT") != std::string::npos) break_query(arc.label);
        std::snprintf(buf, sizeof buf, "<A HREF=\"#%d.%d.%d\"><I>%-30s</I> [%d] </A><FONT COLOR=\"#008B00\"> <I> ", t, m,
                      int(arc.self->rank), name_of(*arc.self, false, false).c_str(), int(arc.self->rank));
        link = buf + label_text(arc) + "</I></FONT>";
      }
      // Here the second number is the callee's own total, so 3/10 means that this record made 3 of
      // the callee's 10 calls.
      out.printf(line, "", "", primary(arc.tot_self, t), primary(arc.tot_desc, t), secondary(arc.tot_self, t),
                 secondary(arc.tot_desc, t), (unsigned long)arc.count, (unsigned long)arc.self->count, link.c_str());
    }
  }
}

// Writes one row for either table of flat_profile; t only decides which columns are bold. The
// precision 0 in the last three number formats makes printf leave a zero blank instead of writing
// 0.
void flat_line(page &out, int t, uint32_t count, uint32_t own_count, const prof_times &times, prof_process &pp,
               int32_t alloc, int32_t freed, int32_t ticks, const std::string &link) {
  double u = sec(times.user), s = sec(times.system), r = sec(times.real);
  // Divisor for the per-call columns, 1 when there were no calls of its own so that nothing is
  // divided by zero. With 2.0 s of user time and own_count 4 the column shows 0.500, whatever the
  // larger total count says.
  unsigned long n = own_count ? own_count : 1;
  if (t == 1)
    out.printf("%8lu %7.3f %7.3f %7.3f  %7.3f %7.3f %7.3f  <B>%7.3f %7.3f %7.3f</B> %7.0lu %7.0lu %9.0lu %s\n",
               (unsigned long)count, u, u / double(n), prof_percent(u, pp.total_user), s, s / double(n),
               prof_percent(s, pp.total_system), r, r / double(n), prof_percent(r, pp.total_real),
               (unsigned long)uint32_t(alloc), (unsigned long)uint32_t(freed), (unsigned long)uint32_t(ticks), link.c_str());
  else
    out.printf("%8lu <B>%7.3f %7.3f %7.3f  %7.3f %7.3f %7.3f</B>  %7.3f %7.3f %7.3f %7.0lu %7.0lu %9.0lu %s\n",
               (unsigned long)count, u, u / double(n), prof_percent(u, pp.total_user), s, s / double(n),
               prof_percent(s, pp.total_system), r, r / double(n), prof_percent(r, pp.total_real),
               (unsigned long)uint32_t(alloc), (unsigned long)uint32_t(freed), (unsigned long)uint32_t(ticks), link.c_str());
}

// Has to follow call_graph directly: it writes into the <pre> block opened there and closes it at
// the end.
void flat_profile(page &out, report_state &st, int t, int m) {
  prof_process &pp = st.pp;
  out.printf("\n\n");
  out.printf("<A NAME=\"flatprofile.%d.%d\"></A>", t, m);
  out.printf("DUMP Flat Profile\n\n");
  out.printf("Totals: utime %7.3f stime %7.3f rtime %7.3f\n", pp.total_user, pp.total_system, pp.total_real);
  const char *head = "%8s %7s %7s %5s %%  %7s %7s %5s %%  %7s %7s %5s %% %7s %7s %9s function\n";
  out.printf(head, "count", "utime", "call", "perc", "stime", "call", "perc", "rtime", "call", "perc", "alloc", "free", "ticks");
  // A copy is sorted by own time; all_records keeps the order that matches the ranks.
  std::vector<prof_rec *> records = pp.all_records;
  prof_sort_records(records, t ? PROF_BY_RUN_SELF : PROF_BY_CPU_SELF);
  for (prof_rec *r : records) {
    // Left out are records that are not functions, those never called, those whose levels_capacity
    // is -1, and the root.
    if (r->kind != PROF_FUNCTION || !r->count || r->levels_capacity == -1 || r == &pp.root) continue;
    char link[1024];
    std::snprintf(link, sizeof link, "<A HREF=\"#%d.%d.%d\">%s [%d]</A>", t, m, int(r->rank),
                  name_of(*r, true, false).c_str(), int(r->rank));
    flat_line(out, t, r->total_count, r->count, r->self_b, pp, r->total_alloc, r->total_freed, r->total_ticks, link);
  }
  out.printf("\nDUMP TMS Profile\n\n");
  out.printf(head, "count", "utime", "call", "perc", "stime", "call", "perc", "rtime", "call", "perc", "alloc", "free", "ticks");
  for (prof_rec *timer : pp.timers) {
    if (!timer || !timer->count) continue;
    char link[1024];
    std::snprintf(link, sizeof link, "<A HREF=\"#%d.%d.%d\">%s [%d]</A>", t, m, int(timer->rank),
                  name_of(*timer, true, false).c_str(), int(timer->rank));
    flat_line(out, t, timer->count, timer->count, timer->cur_self, pp, timer->alloc, timer->freed, timer->ticks, link);
  }
  out.printf("</pre></TT>\n");
}

void process_facts(page &out, proc_header *p, prof_process &pp) {
  char host[256] = "";
  // One byte is held back and the buffer starts as zeros, so the name is terminated even if
  // gethostname cuts it off, and empty if the call fails.
  gethostname(host, sizeof host - 1);
  out.printf("<pre>\n");
  out.printf("hostname    : <B>%s</B>\n", prof_html_escape(host).c_str());
  out.printf("user        : <B>%s</B>\n", prof_html_escape(al_os_user()).c_str());
  out.printf("ui user     : <B>%s</B>\n", prof_html_escape(al_current_user()).c_str());
  out.printf("vse         : <B>%s</B>\n", prof_html_escape(al_vse_dir() ? al_vse_dir() : "").c_str());
  out.printf("comp, pacc  : <B>%03d, %s</B>\n", int(p->company), prof_html_escape(al_package_comb()).c_str());
  out.printf("4GL tools   : <B>%s</B>\n", prof_html_escape(tools_version).c_str());
  const char *version = vsh_port_version_item(0);
  out.printf("vshell      : <B>%s</B>\n", prof_html_escape(version ? version : "unknown").c_str());
  auto item = [](int i) {
    const char *v = vsh_port_version_item(i);
    return prof_html_escape(v ? v : "unknown");
  };
  out.printf("tolvane  : <B>%s (%s, %s, %s)</B>\n", item(8).c_str(), item(0).c_str(), item(3).c_str(), item(4).c_str());
  time_t now = time(nullptr);
  struct tm tm_now;
  localtime_r(&now, &tm_now);
  out.printf("date/time   : <B>%04d %02d %02d %02d:%02d:%02d</B>\n", tm_now.tm_year + 1900, tm_now.tm_mon + 1,
             tm_now.tm_mday, tm_now.tm_hour, tm_now.tm_min, tm_now.tm_sec);
  // The relative link works because prof_write_process_report puts the system page into the same
  // directory under exactly this name; change both together.
  out.printf("system info : <A HREF=\"profile.%d.html\">profile.%d.html </A> \n", int(getpid()), int(getpid()));
  if (pp.exit_reason == 1) out.printf("<I>NOTE: process has been killed</I>\n");
  else if (pp.exit_reason == 2) out.printf("<I>NOTE: process has been terminated due to an error</I>\n");
  out.printf("</pre>\n");
}

// Called twice with the same block: first with index set for the content line, then for the block
// itself.
void dump_environment(page &out, bool index, const std::vector<std::string> &env, const char *when) {
  if (env.empty()) {
    out.printf("<B>No environment found?!</B>\n");
    return;
  }
  if (index) {
    out.printf("<A HREF=\"#env_block%s\">Enviroment dump %s</A>\n", when, when);
    return;
  }
  out.printf("<A NAME=\"#env_block%s\"></A><H3>Environment dump %s</H3>\n<pre>\n", when, when);
  for (const std::string &e : env) out.printf("%s\n", prof_html_escape(prof_mask_secret(e)).c_str());
  out.printf("</pre>\n");
}

std::vector<std::string> current_environment() {
  std::vector<std::string> env;
  for (char **e = environ; e && *e; ++e) env.emplace_back(*e);
  return env;
}

// A configuration file's lines (up to 1023 characters each), masked and escaped.
void dump_file(page &out, bool index, const std::string &name, bool note_missing) {
  std::string path = name;
  // Names without a leading slash are taken from the vse directory, or from the current directory
  // when there is none.
  if (!path.empty() && path[0] != '/') path = std::string(al_vse_dir() ? al_vse_dir() : ".") + "/" + name;
  FILE *f = std::fopen(path.c_str(), "r");
  // The file is opened in the index pass too, so the content lists only files that could be read.
  // A note about a missing one thus appears in both passes.
  if (!f) {
    if (note_missing) out.printf("<I> file '%s' cannot be opened! </I>\n", prof_html_escape(name).c_str());
    return;
  }
  std::string safe = prof_html_escape(name);
  if (index) {
    out.printf("<A HREF=\"#%s\">%s</A>\n", safe.c_str(), safe.c_str());
  } else {
    out.printf("<A NAME=\"#%s\"></A>", safe.c_str());
    out.printf("<H3>%s</H3>\n", safe.c_str());
    out.printf("<pre>\n");
    out.puts(prof_dump_lines(f));
    out.printf("</pre>\n");
  }
  std::fclose(f);
}

const char *const kConfigFiles[] = {"lib/tabledef6.2", "lib/vse_vars", "lib/defaults/all", "lib/defaults/db_resource",
                                    "lib/ipc_info"};
// Directory name and file prefix of each driver: {"informix", "inf"} leads to
// lib/informix/inf_storage_param and its companions.
const char *const kDriverKinds[][2] = {{"ora", "ora"}, {"informix", "inf"}, {"db2", "db2"}, {"mysql", "mysql"}, {"msql", "msql"}};

}  // namespace

std::string prof_dump_lines(FILE *f) {
  std::string out;
  char line[1024];
  while (std::fgets(line, sizeof line, f)) {
    // The newline is taken off before masking and put back afterwards, so the last line ends in
    // one even if the file does not. A line longer than the buffer comes out as several lines.
    size_t n = std::strlen(line);
    if (n && line[n - 1] == '\n') line[--n] = 0;
    out += prof_html_escape(prof_mask_secret(std::string(line, n)));
    out += '\n';
  }
  return out;
}

std::string prof_html_escape(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) switch (c) {
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '&': out += "&amp;"; break;
      case '"': out += "&quot;"; break;
      // Zero bytes are dropped, since pages are passed on as C strings in several places and would
      // end there.
      case 0: break;
      default: out += c;
    }
  return out;
}

// For file names: everything but letters, digits, '-' and '_' becomes '_', so "a/b.c" gives
// "a_b_c" and no session name can add a directory. An empty text gives "_", which keeps the name
// part present.
std::string prof_safe_name(const std::string &text) {
  std::string out;
  for (unsigned char c : text) out += std::isalnum(c) || c == '-' || c == '_' ? char(c) : '_';
  return out.empty() ? "_" : out;
}

// Finds a secret word, skips to the end of the name around it, then over the separators, and
// replaces the value up to the next delimiter. "DB_PASSWORD=abc;x=1" matches at "passw", skips
// "ORD" and the '=', and becomes "DB_PASSWORD=********;x=1".
std::string prof_mask_secret(const std::string &line) {
  std::string lower = line;
  for (char &c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  std::string out = line;
  auto separator = [](char c) { return c == '=' || c == ':' || c == ' ' || c == '\t'; };
  auto ends_value = [](char c) { return c == ' ' || c == '\t' || c == ';' || c == ',' || c == '&'; };
  for (const char *word : kSecretWords) {
    for (size_t at = lower.find(word); at != std::string::npos; at = lower.find(word, at + 1)) {
      size_t i = at + std::strlen(word);
      while (i < out.size() && !separator(out[i]) && !ends_value(out[i])) ++i;  // the rest of the name
      // A word with no separator after its name, or one ended by ';', ',' or '&', has no value
      // here and the search goes on behind it.
      if (i >= out.size() || !separator(out[i])) continue;
      while (i < out.size() && separator(out[i])) ++i;
      size_t end = i;
      while (end < out.size() && !ends_value(out[end])) ++end;
      // A value that is already masked is left alone, as can happen when two words match in the
      // same name.
      if (end > i && out.compare(i, end - i, "********") != 0) {
        // Both strings are changed alike so that their positions keep matching; the offsets found
        // in lower are used in out.
        out.replace(i, end - i, "********");
        lower.replace(i, end - i, "********");
      }
    }
  }
  return out;
}

// Returns 1 for no report, 2 for the short page with the facts only and 3 for the full page. For
// the object ttstpzoom the value "1" gives 2, while "2" gives 3 because the second list is not
// consulted; any other non-empty value gives 3 for every object.
int prof_report_mode(const char *value, const char *object_name) {
  std::string v = value ? value : "", name = object_name ? object_name : "";
  if (v.empty()) return 1;
  bool two = v[0] == '2', one = v[0] == '1';
  if (two || one) {
    for (const char *n : kShortNames2)
      if (name.find(n) != std::string::npos) return 2;
    if (one)
      for (const char *n : kShortNames1)
        if (name.find(n) != std::string::npos) return 2;
  }
  return 3;
}

std::string prof_directory(const char *value) {
  std::string d = value ? value : "";
  if (d.empty()) return al_vse_tmp_dir(0);
  // Absolute means a leading slash or backslash, or a drive letter with colon and slash such as
  // "C:/prof". Anything else is put under HOME, so "prof" becomes $HOME/prof.
  bool absolute = d[0] == '/' || d[0] == '\\' ||
                  (d.size() >= 3 && std::isalpha(static_cast<unsigned char>(d[0])) && d[1] == ':' && (d[2] == '/' || d[2] == '\\'));
  if (absolute) return d;
  const char *home = std::getenv("HOME");
  return std::string(home ? home : "") + "/" + d;
}

// The returned pointer leads into session_table and is good only until the next
// prof_record_session, which may move or replace the entry. An unknown pid gives mode 1 and a
// fixed text.
const char *prof_session_of(int32_t pid, int32_t *mode) {
  if (pid >= 1 && size_t(pid) < session_table.size() && session_table[size_t(pid)].mode != 0) {
    *mode = session_table[size_t(pid)].mode;
    return session_table[size_t(pid)].code.c_str();
  }
  *mode = 1;
  return "no ses code";
}

void prof_record_session(int32_t pid, const char *code, int32_t mode) {
  if (pid < 1) return;
  // Grows past the pid with room to spare: pid 5 on an empty table gives 2 * (0 + 5) = 10 slots,
  // pid 12 then 2 * (10 + 12) = 44. As pid is at least 1, the new size is always larger than pid.
  if (size_t(pid) >= session_table.size()) session_table.resize(2 * (session_table.size() + size_t(pid)));
  // The code is stored already escaped, so users of prof_session_of must not escape it a second
  // time.
  session_table[size_t(pid)] = {prof_html_escape(code ? code : ""), mode};
}

void prof_save_startup_environment() {
  // Only the first call takes the copy; later ones would record an environment that has changed
  // since the start.
  if (startup_saved) return;
  startup_saved = true;
  startup_environment = current_environment();
}

// The saved startup environment and its flag are not touched.
void prof_reset_shell_state_for_test() {
  session_table.clear();
  system_page_written = false;
  tools_version.clear();
  std::snprintf(prof_3gl_program, sizeof prof_3gl_program, "%s", "radevavizurodur");
}

bool prof_write_system_page(const std::string &file, int32_t pid) {
  page out;
  out.printf("<HTML>\n<HEAD>%s\n<TITLE>\nCall Graph Profiler (v2.0) of vshell pid %d\nSystem information\n</TITLE></HEAD><BODY "
             "BGCOLOR=\"#DFDFDF\">",
             kStyle, int(pid));
  out.printf("<H1>System information</H1>\n");
  out.printf("<H2>Content</H2>\n");
  const char *proffiles = std::getenv("PROFFILES");
  std::vector<std::string> extra;
  // PROFFILES is split at semicolons and empty parts are dropped: "a;;b;" gives a and b.
  if (proffiles)
    for (const char *p = proffiles; *p;) {
      const char *semi = std::strchr(p, ';');
      std::string one = semi ? std::string(p, size_t(semi - p)) : std::string(p);
      if (!one.empty()) extra.push_back(one);
      if (!semi) break;
      p = semi + 1;
    }
  std::vector<std::string> now = current_environment();
  // The same calls run twice, once for the content and once for the blocks, which keeps both in
  // the same order.
  for (int pass = 0; pass < 2; ++pass) {
    bool index = pass == 0;
    if (index) out.printf("<pre>\n");
    dump_environment(out, index, startup_environment, "during startup");
    dump_environment(out, index, now, "after initialization");
    for (const char *f : kConfigFiles) dump_file(out, index, f, true);
    if (!index && proffiles)
      out.printf("<H2> dump files from ${PROFFILES}=\"%s\" </H2>\n", prof_html_escape(proffiles).c_str());
    for (const std::string &f : extra) dump_file(out, index, f, true);
    // Driver files that do not exist are passed over without a note, unlike the fixed names and
    // those from PROFFILES.
    for (auto &k : kDriverKinds)
      for (const char *suffix : {"storage_param", "storage2_param", "driver_param", "binarycolums"})
        dump_file(out, index, std::string("lib/") + k[0] + "/" + k[1] + "_" + suffix, false);
    dump_file(out, index, "lib/compnr6.2", true);
    if (index) out.printf("</pre>\n");
  }
  out.printf("</BODY>\n</HTML>\n");
  return write_private(file, out.text);
}

// Order matters here: arcs are linked, then lists built for all records, then totals collected,
// then queries built, and only then are records ranked and sections written. Mode 2 leaves after
// the facts and needs none of this. Returns false without profile data or when the file cannot be
// written.
bool prof_write_page(proc_header *p, const std::string &file, int mode) {
  prof_process *pp_ptr = prof_of(p);
  if (!pp_ptr) return false;
  prof_process &pp = *pp_ptr;
  page out;
  report_state st{pp, trimmed(p->session, sizeof p->session)};
  std::string session = prof_html_escape(st.session);
  std::string debug;
  // The text produced while linking is kept aside in debug, because the page header and the facts
  // have to come before it.
  if (mode == 3) {
    if (vm_trace_level >= 4) debug += "<pre>Profile ARC's for process " + session + "\n</pre>";
    for (object_in_process *o : pp.object_order) prof_link_arcs(pp, *pp.objects[o], &debug);
  }
  // The mere presence of PROF_NON_MERGED counts, even with an empty value; PROF_RTIME turns the
  // run time sections off only when it starts with '0'.
  st.non_merged = std::getenv("PROF_NON_MERGED") != nullptr;
  const char *rtime = std::getenv("PROF_RTIME");
  st.both = !(rtime && rtime[0] == '0');
  out.printf("<HTML>\n<HEAD>%s\n<TITLE>\nCall Graph (v2.0) of %s pid %d\n</TITLE></HEAD><BODY BGCOLOR=\"#DFDFDF\">", kStyle,
             session.c_str(), int(p->pid));
  out.printf("<H2>Call Graph for session %s pid %d<BR></H2>\n", session.c_str(), int(p->pid));
  if (tools_version.empty()) {
    const char *rest = nullptr;
    int32_t length = 0;
    // Without a lookup function the code is -1. A failure is stored as text too, so it is shown on
    // later pages without another lookup; a found version is cut to 29 characters.
    int rc = prof_tools_version_lookup ? prof_tools_version_lookup(&rest, &length) : -1;
    if (rc == 0 && rest && length > 0) tools_version.assign(rest, size_t(std::min<int32_t>(length, 29)));
    else {
      char buffer[32];
      std::snprintf(buffer, sizeof buffer, "(vdb error %d)", rc);
      tools_version = buffer;
    }
  }
  process_facts(out, p, pp);
  if (mode == 2) {
    out.printf("<I>This file is dumped for information purposes only\n</I>");
    out.printf("<I>The process '%s' doesn't contain any optimizeable Application Code\n</I>", session.c_str());
    out.printf("</BODY>\n</HTML>\n");
    return write_private(file, out.text);
  }
  out.puts(debug);
  out.printf("<H3>Legend:</H3>\n");
  out.printf("<pre>\nrtime/run time: time it takes to run, also known as 'wall clock' or 'elapsed time'\ncpu time      : "
             "processor time used\nwait time     : included in run time when a process is waiting on UI, processes, etc. "
             "\nutime         : cpu time executed in user space\nstime         : cpu time executed in system space "
             "(Operating system time)\n<I>note 1. Due to rounding not all times might sum up exactly.\n     2. cpu time "
             "has a granularity of %4.2fs, run times have a granularity of 0.001s.\n</I></pre>\n",
             1.0 / 1000);
  out.printf("<H2>Summary:</H2>\n");
  out.printf("<pre><A HREF=\"#profile.0.1\">cpu time</A>   : <B>%7.3fs</B>\n", pp.total_user + pp.total_system);
  double classes[4] = {0, 0, 0, 0};  // UI wait, interprocess wait, interprocess run time, other
  for (int id = 0; id < PROF_SPECIALS; ++id) {
    double r = sec(pp.process_specials[id].tot_self.real);
    // Sorts the special ids into the four classes: 0 is UI wait, 5 interprocess wait, 4, 6 and 8
    // interprocess run time, everything else other.
    int c = id == 0 ? 0 : id == 5 ? 1 : (id == 4 || id == 6 || id == 8) ? 2 : 3;
    classes[c] += r;
    st.wait_total += r;
  }
  if (st.wait_total >= 0.001) {
    out.printf("<A HREF=\"#runtime\">wait time</A>  : (included in run tume)\n");
    int lines = 0;
    if (classes[0] >= 0.001)
      ++lines, out.printf("           <B>%9.3fs</B> <A HREF=\"#spec.%d\">UI wait time</A> <I> Evitable wait time </I>\n", classes[0], 0);
    if (classes[1] >= 0.001)
      ++lines, out.printf("           <B>%9.3fs</B> <A HREF=\"#spec.%d\">Interprocess wait times</A> <I> Inevitable wait time for "
                          "other processes</I>\n",
                          classes[1], 5);
    if (classes[2] >= 0.001)
      ++lines, out.printf("           <B>%9.3fs</B> <A HREF=\"#spec.%d\">Interprocess run  time</A> <I> Inevitable processing time "
                          "executed by other processes (includes zoom, java, run.prog</I>\n",
                          classes[2], 4);
    if (classes[3] >= 0.001) ++lines, out.printf("           <B>%9.3fs</B> Other waiting or processing times\n", classes[3]);
    // The total is printed only below two or more class lines; with a single one it would just
    // repeat it.
    if (lines > 1) out.printf("           + -------------\ntotal        <B>%7.3fs</B>\n", st.wait_total);
  }
  out.printf("<A HREF=\"#profile.1.1\">run time</A>   : <B>%7.3fs</B>\n", pp.total_real);
  out.printf("</pre>");
  out.printf("<H3><A HREF=\"#query\"> Query Summary</A></H3>");
  if (st.wait_total != 0) out.printf("<H3><A HREF=\"#runtime\">Summary of various wait times</A></H3>");
  // These loops must run over the same combinations as the ones that write the sections further
  // down, or the content would link to sections that are not there.
  for (int merged = 1; merged >= (st.non_merged ? 0 : 1); --merged)
    for (int t = 0; t <= (st.both ? 1 : 0); ++t) {
      out.printf("<DL>\n");
      out.printf("<DT><H3>%s total sort %s</H3>\n", label_of(t), merged ? "merged" : "non merged");
      out.printf("<DD><A HREF=\"#object.%d.%d\"> Object Summary</A><BR>", t, merged);
      out.printf("<DD><A HREF=\"#profile.%d.%d\"> Call Graph</A><BR>", t, merged);
      out.printf("<DD><A HREF=\"#flatprofile.%d.%d\"> Flat Profile</A><BR>", t, merged);
      out.printf("</DL>\n");
    }
  if (vm_trace_level >= 4) {
    out.printf("<H1>\nWalk function tree\n</H1>\n>");
    out.printf("<H1>\nDump of all arcs\n</H1>\n<pre>");
    for (uint32_t a = 0; a <= pp.prof_arc_free; ++a) prof_arc_dump(pp, a, &out.text);
    out.printf("</pre>\n");
  }
  pp.merged_arcs = 0;
  for (prof_rec *r : pp.all_records) r->done = 0;
  for (size_t i = 0; i < pp.all_records.size(); ++i) {
    // Provisional ranks in the present order, so that records have a number while the lists are
    // built; each pass below replaces them.
    pp.all_records[i]->rank = int32_t(i + 1);
    prof_build_lists(pp, *pp.all_records[i], &out.text);
  }
  // A loop of its own, so that the totals are collected only when every record has its lists.
  for (prof_rec *r : pp.all_records) collect_prof_totals(pp, *r, &out.text);
  prof_build_queries(pp);
  if (st.both) {
    // The run time ranks are needed ahead of the run time pass, since the "(rtime)" links in the
    // query and wait sections are written before it.
    prof_sort_records(pp.all_records, PROF_BY_RUN_TOTAL);
    for (size_t i = 0; i < pp.all_records.size(); ++i) pp.all_records[i]->run_rank = int32_t(i + 1);
  }
  bool first = true;
  for (int merged = 1; merged >= (st.non_merged ? 0 : 1); --merged)
    for (int t = 0; t <= (st.both ? 1 : 0); ++t) {
      prof_sort_records(pp.all_records, t ? PROF_BY_RUN_TOTAL : PROF_BY_CPU_TOTAL);
      // Ranks are given anew for every pass, which is why each anchor also carries the time kind
      // and the merged flag: rank 3 is usually another record in the next pass.
      for (size_t i = 0; i < pp.all_records.size(); ++i) pp.all_records[i]->rank = int32_t(i + 1);
      // The first pass is merged cpu time, whose ranks the "#0.1" links of these two sections use.
      if (first) {
        query_summary(out, st);
        if (st.wait_total != 0) wait_summary(out, st);
        first = false;
      }
      object_summary(out, st, t, merged);
      call_graph(out, st, t, merged);
      flat_profile(out, st, t, merged);
    }
  // Leaves the records ordered by own cpu time; their rank fields still hold the numbers of the
  // last pass.
  prof_sort_records(pp.all_records, PROF_BY_CPU_SELF);
  out.printf("</BODY>\n</HTML>\n");
  return write_private(file, out.text);
}

// Optional hook, null until something sets it. A return of 0 with a text and a positive length
// counts as success; the text need not be terminated, as only length characters are read.
int (*prof_tools_version_lookup)(const char **rest, int32_t *length) = nullptr;

namespace {

void start_3gl_profiler(const std::string &file) {
  // Without a client name no program is started and the page is simply left in its directory.
  if (!prof_client || !*prof_client) return;
  proc_header *child = create_process(prof_3gl_program, 0, nullptr, nullptr);
  if (!child) {
    vm_fatal("Cannot find 3GL profiler '%s'\n", prof_3gl_program);
    return;
  }
  // The started program must not be profiled itself: with PF_PROFILE cleared,
  // prof_write_process_report gives it mode 1 and writes no page, so showing a report does not
  // lead to another report.
  child->flags &= ~PF_PROFILE;
  child->flags |= PF_NO_PROFILE;
  proc_regs(child).vm_flags &= ~VM_PROFILING;
  char *args[] = {const_cast<char *>(file.c_str()), const_cast<char *>(prof_client)};
  if (vm_process_services.set_process_args) vm_process_services.set_process_args(child, 2, args);
}

// The process whose report is being written. It stops a second call for the same process, for
// instance one raised while its page is built, from starting over.
proc_header *reporting = nullptr;

}  // namespace

// Decides the mode, closes the profile, writes the system page on the first report of the shell
// and then the process page, each followed by the viewer program if one is set.
void prof_write_process_report(proc_header *p, int exit_reason) {
  if (!p || p == reporting) return;
  prof_process *pp = prof_of(p);
  int mode = pp && (p->flags & PF_PROFILE) ? prof_report_mode(profile_all, p->program) : 1;
  // Recorded before the early return, so prof_session_of also knows processes that get no page.
  prof_record_session(p->pid, trimmed(p->session_copy, sizeof p->session_copy).c_str(), mode);
  if (mode == 1 || !pp) return;
  reporting = p;
  // Has to be set before the page is written, as process_facts prints the note about a killed or
  // failed process from it.
  pp->exit_reason = exit_reason;
  prof_close(p);
  std::string session = prof_safe_name(trimmed(p->session, sizeof p->session));
  std::string dir = prof_directory(prof_dir);
  char name[4096];
  if (!system_page_written) {
    system_page_written = true;
    std::snprintf(name, sizeof name, "%s/profile.%d.html", dir.c_str(), int(getpid()));
    if (!prof_write_system_page(name, p->pid)) vm_fatal("Cannot open file '%s' for profile\n", name);
    else start_3gl_profiler(name);
  }
  std::snprintf(name, sizeof name, "%s/profile.%d.%s.%d.html", dir.c_str(), int(getpid()), session.c_str(), int(p->pid));
  // The page is built with the reported process as the current one. Its registers are loaded into
  // vm_regs and stored back afterwards, and the interrupted process gets its own back, so neither
  // loses register changes. Nothing is swapped when p is already current.
  proc_header *saved = cur_proc;
  vm_registers saved_regs = vm_regs;
  bool swap = p != cur_proc;
  if (swap) {
    cur_proc = p;
    vm_regs = p->regs;
  }
  bool ok = prof_write_page(p, name, mode);
  if (swap) {
    p->regs = vm_regs;
    vm_regs = saved_regs;
    cur_proc = saved;
  }
  // Comes after the swap is undone, so that the error or the new viewer process is handled under
  // the original current process.
  if (!ok) vm_fatal("Cannot open file '%s' for profile\n", name);
  else start_3gl_profiler(name);
  reporting = nullptr;
}
