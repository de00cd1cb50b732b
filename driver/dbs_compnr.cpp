// Company-number mapping in the driver: specification lists checked pair by pair as they are
// read, the process's current mapping (the one published under the mapping text, the
// installation's lib/compnr when the text is its key, or the list of SEND_COMPNR), publishing in
// shared memory, the lookups and the dumps.
#include "driver/dbs_compnr.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/al_shm.h"
#include "dbcommon/compnr_map.h"
#include "driver/dbs_dd_int.h"
#include "driver/dbs_error.h"
#include "driver/dbs_server.h"
#include "proto/dbp_bodies.h"

// Keeps a single company-number mapping current for the process and checks the lists it can be
// built from. dbs_compnr_build looks for the mapping in shared memory first and then in the
// installation's file. When neither has it, dbs_handle_send_compnr turns a message body into a
// checked list, offers that to shared memory and builds a private copy. The lookups and
// dbs_compnr_dump read the result through g.current, which stays as it is until dbs_compnr_reset.
// The layer reports refusals in dbs_compnr_errno, which only the message handler copies to
// dbs_errno.
int32_t dbs_compnr_errno = 0;

namespace {

const char kMappedElsewhere[] = "logical company number already mapped to another physical company";
const char kLogicalIsPhysical[] = "logical company number already used as a physical company";
const char kPhysicalIsLogical[] = "physical company number already used as a logical company";

// Whenever a mapping is current, a set `own` points to the same block as `current`; with `own`
// null the mapping lies in shared memory and must not be freed here.
struct State {
  const compnr_env *current = nullptr;  // in shared memory, or `own`
  void *own = nullptr;
  int publish_failures = 0;
  const char *message = "";
};
State g;

// Makes room for `words` 16-bit entries.
bool resize(uint16_t *&array, size_t words) {
  // A failed realloc leaves the old block valid, so the caller's pointer changes only on success
  // and the record can still be freed normally.
  auto *p = static_cast<uint16_t *>(std::realloc(array, 2 * words));
  if (!p) return false;
  array = p;
  return true;
}

int fail(int32_t code, const char *text) {
  dbs_compnr_errno = code;
  g.message = text;
  return -1;
}

// Copies the linked list into the vectors that compnr_build and compnr_shm_store take. Pairs stay
// logical first, and the physical entries keep the list's newest-first order.
std::vector<CompnrSpecData> spec_data(const dbs_compnr_spec *list) {
  std::vector<CompnrSpecData> out;
  for (const dbs_compnr_spec *s = list; s; s = s->next) {
    CompnrSpecData d{s->name, {}, {}};
    for (int i = 0; i < s->map.count; i++) d.pairs.emplace_back(s->map.pairs[2 * i], s->map.pairs[2 * i + 1]);
    for (const dbs_compnr_phys *p = s->map.phys; p; p = p->next)
      d.entries.push_back({p->physical, std::vector<uint16_t>(p->logical, p->logical + p->count)});
    out.push_back(std::move(d));
  }
  return out;
}

void forget() {
  std::free(g.own);
  g.own = nullptr;
  g.current = nullptr;
}

const compnr_map *map_of(const char *table) {
  return compnr_find_in(g.current ? compnr_at<compnr_spec>(g.current->specs) : nullptr, table);
}

// The address is tested first, so compnr_shm_init runs only when there is shared memory to look
// at.
bool shared_section() { return shm_address() && compnr_shm_init() == 0; }

// The installation's own lib/compnr when the mapping text is its key (the same root, host and
// file time as the shell's): its mapping becomes the process's own copy. A file of another time,
// or one whose lines are refused, leaves none (the shell then sends SEND_COMPNR).
void build_from_file(const char *text) {
  std::string path = compnr_file_path(), lines, rejected;
  if (compnr_make_key(path) != text) return;
  std::vector<CompnrSpecData> specs;
  bool read = compnr_read_file(path, &lines) != 0;
  if (compnr_make_key(path) != text) return;  // changed while it was read
  // When compnr_read_file returns 0 nothing is parsed, and the mapping is built from an empty
  // specification list.
  if (read && compnr_parse_lines(lines, &specs, &rejected) != 0) {
    dbs_dd_trace(DBS_TRACE_DEBUG, "\nCompany mapping %s not used:%s", path.c_str(), rejected.c_str());
    return;
  }
  // The block must come from calloc because forget releases it with free. If the build fails, both
  // pointers end up null.
  g.own = const_cast<compnr_env *>(compnr_build(text, specs, [](int32_t n) { return std::calloc(1, size_t(n)); }));
  g.current = static_cast<const compnr_env *>(g.own);
}

}  // namespace

const char *dbs_compnr_message() { return g.message; }

int dbs_compnr_add(dbs_compnr_record *m, int physical, int logical) {
  if (physical < 0 || physical > 999 || logical < 0 || logical > 999)
    return fail(401, "company number outside 0 to 999");
  // Specification records start zeroed, so a null pairs pointer marks a record that has not been
  // set up yet.
  if (!m->pairs) {  // created with room for one pair
    m->magic = DBS_COMPNR_MAGIC;
    m->count = 0;
    if (!resize(m->pairs, 2)) return fail(501, "no memory");
    m->capacity = 1;
  }
  // A repeated pair succeeds without being stored twice. With 100 -> 200 held, 100 -> 300 is
  // refused because 100 is already mapped, 200 -> 300 because 200 is a physical company, and 300
  // -> 100 because 100 is a logical one. Chains of mappings therefore cannot arise.
  for (int i = m->count - 1; i >= 0; i--) {
    int l = m->pairs[2 * i], p = m->pairs[2 * i + 1];
    if (l == logical && p == physical) return 0;
    if (l == logical) return fail(401, kMappedElsewhere);
    if (logical == p && p != l) return fail(401, kLogicalIsPhysical);
    if (physical == l && p != l) return fail(401, kPhysicalIsLogical);
  }
  // Capacity counts pairs and grows 1, 5, 13, 29; each pair takes two entries, hence the doubled
  // size. It is kept in 16 bits, so growth beyond 0xFFFF is refused.
  if (m->count == m->capacity) {
    int to = 2 * m->capacity + 3;
    if (to > 0xFFFF || !resize(m->pairs, 2 * size_t(to))) return fail(501, "no memory");
    m->capacity = uint16_t(to);
  }
  m->pairs[2 * m->count] = uint16_t(logical);
  m->pairs[2 * m->count + 1] = uint16_t(physical);
  m->count++;
  // A company mapped to itself is kept in the pairs only and gets no physical-to-logical entry.
  if (physical == logical) return 0;
  dbs_compnr_phys *ph = m->phys;
  while (ph && ph->physical != physical) ph = ph->next;
  if (!ph) {
    ph = static_cast<dbs_compnr_phys *>(std::calloc(1, sizeof *ph));
    if (!ph) return fail(501, "no memory");
    ph->physical = uint16_t(physical);
    // New physical entries go to the head, which makes this list newest first.
    ph->next = m->phys;
    m->phys = ph;
  }
  // Starting from a zeroed entry, the capacity grows 0, 2, 6, 14, with the same 16-bit limit as
  // the pairs.
  if (ph->count == ph->capacity) {
    int to = 2 * ph->capacity + 2;
    if (to > 0xFFFF || !resize(ph->logical, size_t(to))) return fail(501, "no memory");
    ph->capacity = uint16_t(to);
  }
  ph->logical[ph->count++] = uint16_t(logical);
  return 0;
}

void dbs_compnr_free_specs(dbs_compnr_spec *list) {
  while (list) {
    dbs_compnr_spec *next = list->next;
    for (dbs_compnr_phys *p = list->map.phys; p;) {
      dbs_compnr_phys *n = p->next;
      std::free(p->logical);
      std::free(p);
      p = n;
    }
    std::free(list->map.pairs);
    std::free(list->name);
    std::free(list);
    list = next;
  }
}

int dbs_read_compnr_specs(const DbpCompnrMap &body, dbs_compnr_spec **out) {
  *out = nullptr;
  dbs_compnr_spec *head = nullptr, **tail = &head;
  int rc = 0;
  for (const DbpCompnrSpec &spec : body.specs) {
    auto *s = static_cast<dbs_compnr_spec *>(std::calloc(1, sizeof(dbs_compnr_spec)));
    char *name = s ? static_cast<char *>(std::malloc(spec.name.size() + 1)) : nullptr;
    // One test covers both allocations: without a record no name is allocated, and free accepts
    // the null record.
    if (!name) {
      std::free(s);
      if (rc == 0) rc = fail(501, "no memory");
      break;
    }
    std::memcpy(name, spec.name.c_str(), spec.name.size() + 1);
    s->name = name;
    s->map.magic = DBS_COMPNR_MAGIC;
    *tail = s;
    tail = &s->next;
    // The body lists physical entries newest first: they are added oldest first, as they came.
    for (size_t e = spec.entries.size(); e-- > 0;)
      for (uint16_t logical : spec.entries[e].logical)
        if (dbs_compnr_add(&s->map, spec.entries[e].physical, logical) != 0 && rc == 0) rc = -1;
  }
  // One refused pair rejects the whole list, and *out stays null, so the caller has nothing to
  // free.
  if (rc != 0) {
    int32_t code = dbs_compnr_errno;
    const char *text = g.message;
    dbs_compnr_free_specs(head);
    dbs_compnr_errno = code;
    g.message = text;
    return -1;
  }
  *out = head;
  return 0;
}

int dbs_compnr_publish(const dbs_compnr_spec *list, const char *text) {
  // Returning 0 here means only that there is nothing to do; it does not prove that the list is in
  // shared memory.
  if (!dbs_server || dbs_server->res.use_shm_info <= 0 || !shared_section()) return 0;
  // After one failed store no further attempt is made until dbs_compnr_reset clears the count.
  if (g.publish_failures > 0) return -2;
  const compnr_env *stored = nullptr;
  if (compnr_shm_store(text ? text : "", spec_data(list), &stored) != 0) {
    g.publish_failures++;
    return -1;
  }
  return 0;
}

int dbs_compnr_build(dbms_operations *, const char *text) {
  // A mapping that is already current is kept, and the text is not compared with it.
  if (g.current) return 0;
  if (!text || !*text) return -1;
  if (shared_section()) g.current = compnr_shm_find(text);
  if (!g.current) build_from_file(text);
  return g.current ? 0 : -1;
}

int dbs_handle_send_compnr(dbms_operations *server, const DbpCompnrMap &body) {
  dbs_compnr_spec *list = nullptr;
  if (dbs_read_compnr_specs(body, &list) != 0) {
    dbs_errno = dbs_compnr_errno;
    return -1;
  }
  // The result is ignored on purpose of control flow: the process can go on with its own copy when
  // publishing fails. The list is offered even when a mapping is already current.
  dbs_compnr_publish(list, body.key.c_str());
  int rc = 0;
  if (!g.current) {
    char *copy = static_cast<char *>(std::malloc(body.key.size() + 1));
    g.own = copy ? const_cast<compnr_env *>(compnr_build(body.key, spec_data(list), [](int32_t n) {
      return std::calloc(1, size_t(n));
    }))
                 : nullptr;
    if (!g.own) {
      std::free(copy);
      dbs_errno = DBS_E_MEMORY;
      rc = -1;
    } else {
      std::memcpy(copy, body.key.c_str(), body.key.size() + 1);
      // The server record takes ownership of the copy and frees its previous text, which must
      // therefore come from malloc. Without a server record the copy is dropped.
      if (server) {
        std::free(server->compnr_text);
        server->compnr_text = copy;
      } else {
        std::free(copy);
      }
      g.current = static_cast<const compnr_env *>(g.own);
      if (dbs_dd_tracing(DBS_TRACE_DEBUG | DBS_TRACE_DICT))
        dbs_dd_trace(DBS_TRACE_DEBUG | DBS_TRACE_DICT, "\nUsed company number mappings:%s",
                     dbs_compnr_dump_specs(list).c_str());
    }
  }
  dbs_compnr_free_specs(list);
  return rc;
}

const compnr_env *dbs_compnr_current() { return g.current; }

int dbs_data_compnr(const char *table, int company) { return map_compnr(company, map_of(table)); }

int dbs_shared_compnrs(const char *table, int data_company, const uint16_t **out) {
  return compnr_logicals_of(map_of(table), data_company, out);
}

std::string dbs_compnr_dump_specs(const dbs_compnr_spec *list) {
  std::string out;
  char buf[300];
  for (const dbs_compnr_spec *s = list; s; s = s->next) {
    // snprintf cuts a long specification name to fit the buffer, so the dump may show it
    // shortened.
    std::snprintf(buf, sizeof buf, "\n\t-- spec: '%s'", s->name);
    out += buf;
    out += "\n\t   Logic to Physic:";
    for (int i = 0; i < s->map.count; i++) {
      std::snprintf(buf, sizeof buf, "\n\t\t%03d --> %03d", s->map.pairs[2 * i], s->map.pairs[2 * i + 1]);
      out += buf;
    }
    // An entry prints as "200 <-- 100 101": the physical company, then the logical companies that
    // share its data.
    for (const dbs_compnr_phys *p = s->map.phys; p; p = p->next) {
      std::snprintf(buf, sizeof buf, "\n\t   Physic to Logic:\n\t\t%03d <--", p->physical);
      out += buf;
      for (int i = 0; i < p->count; i++) {
        std::snprintf(buf, sizeof buf, " %03d", p->logical[i]);
        out += buf;
      }
    }
  }
  return out;
}

void dbs_compnr_dump() {
  if (!dbs_dd_tracing(DBS_TRACE_DEBUG)) return;
  bool shared = g.current && !g.own;
  dbs_dd_trace(DBS_TRACE_DEBUG, "%s", compnr_dump_text(g.current, shared ? nullptr : g.current).c_str());
}

// Lookup results that point into the process's own mapping are invalid after this call, because
// forget frees that block.
void dbs_compnr_reset() {
  forget();
  g.publish_failures = 0;
  g.message = "";
  dbs_compnr_errno = 0;
}
