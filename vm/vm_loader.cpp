// The object loader: load_object and object_in_core (disk, ".dbg" versions, the shared object
// store), the declaration callbacks, the per-process records (read_object_from_core), the
// release of references, and the registry OBJECT_IN_CORE with its listing.
#include "vm/vm_loader.h"

#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "base/al_atof.h"
#include "base/al_fs.h"
#include "base/al_hash.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_remote.h"
#include "base/al_shm_store.h"
#include "base/debug_bits.h"
#include "base/strm.h"
#include "vm/vm_builtins.h"
#include "vm/vm_code_check.h"
#include "vm/vm_fatal.h"
#include "vm/vm_hooks.h"
#include "vm/vm_opcodes.h"
#include "vm/vm_symbol.h"

namespace {
// The registry of loaded objects, made on first use. It links the records through a member of
// their own, so a record must be taken out before its memory is freed.
AlHashTable *oic = nullptr;

// Zeroed memory charged to one group: nothing taken here is freed singly, it goes when
// al_group_delete drops the group. The records below rely on the zeroing for fields they do not
// set.
void *group_alloc(int32_t group, size_t size) {
  return al_alloc(int32_t(size), AL_BY_ID | AL_ZERO, group);
}
// Gives null when the allocation fails; the text itself must not be null.
char *group_strdup(int32_t group, const char *text) {
  size_t n = std::strlen(text);
  char *c = static_cast<char *>(group_alloc(group, n + 1));
  if (c) std::memcpy(c, text, n + 1);
  return c;
}
const char *session_of() { return cur_proc ? cur_proc->session : ""; }
}  // namespace

// The sample record only shows the hash table where the link and the key sit inside a core_object;
// it is not an entry. A repeated call keeps the existing registry.
void vm_loader_init() {
  build_old_flag_table();
  builtin_hash_init();
  if (!oic) {
    core_object sample{};
    oic = al_hash_create(AL_HASH_PTR_KEY, &sample.hash_next, &sample.name, &sample, 128, nullptr);
  }
}

// Code that may run before any load goes through this accessor; after it has been called once,
// `oic` can be used directly.
AlHashTable *objects_in_core() {
  if (!oic) vm_loader_init();
  return oic;
}

// Replaces what stands between the second and third colon, and only when a '!' follows:
// ":u:pw:vse@m!f" has its colons at 0, 2 and 5, so the two characters from 3 become six stars.
// Names of another form come back unchanged, and null gives an empty string.
std::string hide_remote_password(const char *name) {
  std::string s(name ? name : "");
  // ":user:passwd:vse@machine!path" (possibly behind "{...}" contexts)
  size_t at = 0;
  // Steps over leading contexts such as "{nofdlog}". An unclosed brace leaves `at` on the '{', so
  // the colon test below fails and the name stays as it is.
  while (at < s.size() && s[at] == '{') {
    size_t close = s.find('}', at);
    if (close == std::string::npos) break;
    at = close + 1;
  }
  if (at < s.size() && s[at] == ':') {
    size_t user_end = s.find(':', at + 1);
    if (user_end != std::string::npos) {
      size_t pw_end = s.find(':', user_end + 1);
      if (pw_end != std::string::npos && s.find('!', pw_end) != std::string::npos)
        s.replace(user_end + 1, pw_end - user_end - 1, "******");
    }
  }
  return s;
}

// Header offsets count from the start of the file, while the image starts at section 1: with
// section 1 at 200, a section at 500 lies at image + 300. An empty section may carry an offset
// outside the image; it gets the image's end, so start and end still form a valid empty range.
// Non-empty sections rely on check_object_sections having passed.
const uint8_t *core_section(const core_object *core, int k) {
  const object_header *h = core->header;
  uint32_t off = h->sect[k].offset, base = h->sect[1].offset;
  if (h->sect[k].size == 0 && (off < base || off - base > core->image_size)) return core->image + core->image_size;
  return core->image + (off - base);
}

const uint8_t *core_section_end(const core_object *core, int k) {
  return core_section(core, k) + core->header->sect[k].size;
}

// ---- Declarations ------------------------------------------------------------------------------

namespace {
// The first record of the name declared last, kept between calls of add_declaration. Each load
// clears it before decoding, since it would otherwise point into another object's memory group,
// which may be gone.
function_declaration *last_named = nullptr;
}

// Builds the record of one declaration in the object's group; -1 means the record could not be
// allocated. The parameters arrive afterwards through add_parameter.
int add_declaration(core_object *core, const decl_info &d) {
  int32_t g = core->mem_group;
  auto *r = static_cast<function_declaration *>(group_alloc(g, sizeof(function_declaration)));
  if (!r) return -1;
  if (d.index > 0 && last_named && std::strcmp(last_named->name, d.name) == 0) {
    // An overload: shares the first record's name, chained right behind it.
    r->name = last_named->name;
    // Insertion is directly behind the first record, so later overloads come before earlier ones:
    // A, then B, then C gives the chain A, C, B.
    r->next = last_named->next;
    last_named->next = r;
  } else {
    r->name = group_strdup(g, d.name);
    last_named = r;
    // Only the first record of a name takes a place in the array; overloads are reached through
    // `next`. A load of declarations alone has no array, and the records are then not listed here.
    if (core->decls) core->decls[core->ndecls++] = r;
  }
  r->flags = d.flags;
  r->domain = d.domain_name ? vm_dbc.find_domain(d.domain_name) : nullptr;
  r->argc = d.argc;
  r->nentries = d.nentries;
  r->fn_index = d.fn_index;
  r->core = core;
  if (d.nentries >= 1)
    r->params = static_cast<parameter_record *>(group_alloc(g, sizeof(parameter_record) * d.nentries));
  // Tells add_parameter which record the next parameters belong to, overloads included.
  core->decls_filling = r;
  return 0;
}

// Fills one parameter of the declaration added last. A position at or past the declared count, or
// a declaration without a parameter array, is passed over with 0 and does not stop the decoding.
int add_parameter(core_object *core, const param_info &pi, int position) {
  function_declaration *r = core->decls_filling;
  if (!r || !r->params || position >= r->nentries) return 0;
  parameter_record &p = r->params[position];
  p.flags = pi.flags;
  p.domain = pi.domain_name ? vm_dbc.find_domain(pi.domain_name) : nullptr;
  p.ndims = pi.ndims;
  return 0;
}

// ---- Loading -----------------------------------------------------------------------------------

namespace {

// Succeeds only when the whole range was read; a short read counts as a failure.
int read_at(STRM *s, uint32_t offset, void *buf, uint32_t size) {
  if (sseek(s, offset, 0) != int64_t(offset)) return -1;
  return sread(s, buf, int32_t(size)) == int32_t(size) ? 0 : -1;
}

// A section too short to hold a whole word yields 0 instead of a read past its end.
uint32_t lead_word(const core_object *core, int k) {
  if (core->header->sect[k].size < 4) return 0;
  const uint8_t *p = core_section(core, k);
  return code_u32(p);
}

// The operand check of the loaded code; the instruction starts it found are kept with the object.
int check_code(core_object *core) {
  const object_header *h = core->header;
  code_tables t{h->sect[4].count, h->sect[6].count, h->sect[7].count, h->sect[10].count, core_section(core, 8),
                h->sect[8].size};
  std::vector<uint8_t> starts;
  if (check_object_code(h->name, core_section(core, 2), h->sect[2].size, t, &starts) != 0) return -1;
  // One byte more than needed, so that an object without code does not ask for an empty block,
  // whose null result would look like a failure.
  auto *bits = static_cast<uint8_t *>(group_alloc(core->mem_group, starts.size() + 1));
  if (!bits) return -1;
  if (!starts.empty()) std::memcpy(bits, starts.data(), starts.size());
  core->code_starts = bits;
  return 0;
}

// Section 11: the domain patch of the loaded image.
int apply_domains(core_object *core, const uint8_t *buf, uint32_t size, int quiet) {
  const object_header *h = core->header;
  obj_cursor c{buf, buf + size};
  // Writing through the cast is allowed because only load_object comes here, with an image it has
  // just read into the object's own group. A shared image is never patched; its domains are
  // compared instead.
  uint8_t *sym = const_cast<uint8_t *>(core_section(core, 4));
  uint8_t *sym_end = const_cast<uint8_t *>(core_section_end(core, 4));
  // Each entry is a domain name, a 16-bit count and that many 32-bit offsets into section 4, where
  // the domain's current length and type are written.
  for (int i = 0; i < h->sect[11].count; ++i) {
    const char *name = c.text();
    uint32_t n = c.u16();
    if (c.bad) return object_damaged(h->name, "domain reference cut");
    const vm_domain *d = vm_dbc.find_domain(name);
    if (!d) {
      // `quiet` silences only the unknown domain; damaged data is reported either way.
      if (!quiet) vm_fatal(MR_UNK_PDOM, name);
      return -1;
    }
    for (uint32_t k = 0; k < n; ++k) {
      uint32_t off = c.u32();
      // The offset is checked before it is added to `sym`; the record's own extent is left to
      // patch_domain_symbol, which is given the end of the section.
      if (c.bad || off >= uint32_t(sym_end - sym)) return object_damaged(h->name, "domain reference outside the symbols");
      int r = patch_domain_symbol(sym + off, sym_end, h->relno, d->length, d->type);
      if (r == -2) return object_damaged(h->name, "domain reference to a damaged record");
      if (r < 0) return -1;
    }
  }
  return 0;
}

int open_fail(const char *path, int quiet) {
  if (!quiet) vm_message(3, MR_E_READNG, hide_remote_password(path).c_str());
  return -1;
}

// True when an element of the process's colon-separated list occurs anywhere in the path, not only
// at its start. Such an object is loaded as private and stays out of the registry.
bool in_dyn_path(const char *path) {
  const char *elems = cur_proc ? cur_proc->dyn_path_elems : nullptr;
  if (!elems || !*elems) return false;
  std::string all(elems);
  size_t at = 0;
  // `at` may equal the length, which is the empty piece after a trailing colon; the step past the
  // end then stops the loop.
  while (at <= all.size()) {
    size_t end = all.find(':', at);
    if (end == std::string::npos) end = all.size();
    std::string e = all.substr(at, end - at);
    // An empty element must be skipped, because strstr finds an empty string in every path.
    if (!e.empty() && std::strstr(path, e.c_str())) return true;
    at = end + 1;
  }
  return false;
}

// A shared copy of the object: its domain dependencies still resolve to the same domains.
bool stored_domains_equal(const vm_stored_object *so) {
  auto *d = static_cast<const vm_stored_domain *>(shm_store_at(so->domains));
  // With no domains the loop does not run and the copy matches, even if the domain table's address
  // is null. Otherwise one unknown or changed domain rejects the copy, since its image already
  // holds the old length and type.
  for (uint32_t i = 0; i < so->ndomains; ++i) {
    if (!d) return false;
    auto *name = static_cast<const char *>(shm_store_at(d[i].name));
    const vm_domain *now = name ? vm_dbc.find_domain(name) : nullptr;
    if (!now || now->length != d[i].length || now->type != d[i].type) return false;
  }
  return true;
}

// The load from a shared copy: header and declarations decoded from the stored bytes, the
// image used in place.
int load_shared(core_object *core, const vm_stored_object *so, const char *path, on_declaration_fn on_decl,
                on_parameter_fn on_param, int declarations_only, int header_only) {
  auto *bytes = static_cast<const uint8_t *>(shm_store_at(so->file));
  if (!bytes) return -1;
  // The header reader expects a stream, so the stored bytes are wrapped in one; it is opened for
  // reading only, which is why the const can be cast away.
  STRM *m = smemopen(const_cast<uint8_t *>(bytes), int32_t(so->file_size), "r");
  if (!m) return -1;
  object_header *h = core->header;
  int r = read_object_header(hide_remote_password(path).c_str(), h, m, core->header_name, core->mem_group);
  // The store's writer checked the header; the sections are checked against the stored bytes.
  if (r == 0 && !header_only) r = check_object_sections(h);
  sclose(m);
  if (r != 0) return r;
  core->mtime = so->mtime;
  core->flags = so->flags & CORE_STAY;
  core->full_path = group_strdup(core->mem_group, hide_remote_password(path).c_str());
  core->shared = true;
  if (header_only) return 0;
  // Declarations are counted with overloads, so the array has at least one zeroed entry left at
  // its end.
  if (!declarations_only)
    core->decls = static_cast<function_declaration **>(
        group_alloc(core->mem_group, sizeof(void *) * (h->sect[0].count + 1)));
  last_named = nullptr;
  if (decode_declarations(core, bytes + h->sect[0].offset, h->sect[0].size, on_decl, on_param) != 0) return -1;
  if (declarations_only) return 0;
  // The image stays in the shared store and is not part of the object's group, so deleting the
  // group leaves it alone. There is no patch from section 11 here, as load_object has already
  // compared the domains.
  core->image = bytes + h->sect[1].offset;
  core->image_size = h->sect[11].offset - h->sect[1].offset;
  // Biased so that `data` plus an offset from the file header gives the address inside the image;
  // it must not be read below section 1's offset. The integer detour avoids pointer arithmetic
  // outside the block.
  core->data = reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(core->image) - h->sect[1].offset);
  h->lead3 = lead_word(core, 3), h->lead5 = lead_word(core, 5), h->lead9 = lead_word(core, 9);
  return check_code(core);
}

}  // namespace

// Fills a zeroed record, from the shared store when a usable copy exists, else from disk. The
// steps depend on each other: header, section limits, declarations, image, domain patch, code
// check. `header_only` and `declarations_only` leave after their part. On failure the record is
// left half filled, and the caller drops its whole group.
int load_object(core_object *core, const char *name, int quiet, int nofdlog, on_declaration_fn on_decl,
                on_parameter_fn on_param, int declarations_only, int header_only) {
  char path[300];
  // A name with '!' is already a full remote path. Others are looked up through F_OBJ: "abc" with
  // nofdlog set becomes "{nofdlog}F_OBJ:abc".
  if (std::strchr(name, '!'))
    std::snprintf(path, 259, "%s", name);
  else
    std::snprintf(path, sizeof path, "%sF_OBJ:%s", nofdlog ? "{nofdlog}" : "", name);
  std::string shown = hide_remote_password(path);
  bool debug = cur_proc && (cur_proc->flags & PF_DEBUG);
  STRM *s = nullptr;
  bool debug_version = false, domains_differ = false;
  const vm_stored_object *stored = nullptr;
  struct stat st;
  // A zero modification time later means that no file status has been obtained yet; an empty
  // `resolved` likewise means that the opened name must still be asked for.
  std::memset(&st, 0, sizeof st);
  char resolved[256] = "";
  // A process being debugged bypasses the shared store and prefers the ".dbg" file beside the
  // object; when that cannot be opened, the plain object's stream stays in use.
  if (debug) {
    if (!(s = sopen(path, -1, "r"))) return open_fail(path, quiet);
    get_last_explode_fname(sizeof resolved, resolved);
    std::string dbg = std::string(resolved) + ".dbg";
    if (STRM *d = sopen(dbg.c_str(), -1, "r")) {
      sclose(s);
      s = d;
      debug_version = true;
      std::snprintf(resolved, sizeof resolved, "%s", dbg.c_str());
    }
  } else if (shm_store_anchor(0)) {
    // The call may hand back an open stream and the file status along with the stored copy, so
    // both are reused below if the copy is not taken.
    uint32_t data = ShmOpenAndGetObject(&s, path, &st);
    auto *so = static_cast<const vm_stored_object *>(shm_store_at(data));
    if (so && so->stamp == VM_STORED_OBJECT_STAMP) {
      // Domains matter only for the image. A load of the header or declarations can use the copy
      // whatever the domains are now.
      if (declarations_only || header_only || stored_domains_equal(so))
        stored = so;
      else
        domains_differ = true;
    }
  }
  if (vm_trace_word & DBG_SRDDUSE)
    vm_tracef("Object %s load from %s %s %s\n", shown.c_str(), stored ? "srdd" : "disk",
              debug_version ? "(debug version)" : "", domains_differ ? "(domains not equal)" : "");
  core->debug_version = debug_version;
  if (stored) {
    if (s) sclose(s);
    int r = load_shared(core, stored, path, on_decl, on_param, declarations_only, header_only);
    if (r == 0 && (vm_trace_word & DBG_OBJ)) dump_object_header(core->header);
    return r;
  }
  if (!s) {
    if (!(s = sopen(path, -1, "r"))) return open_fail(path, quiet);
  }
  if (!resolved[0]) get_last_explode_fname(sizeof resolved, resolved);
  if (st.st_mtime == 0 && stream_fstat(s, &st) != 0) {
    Log_mesg("vic_obj", 0, session_of(), 1, "Stream_fstat failed '%s'", shown.c_str());
    vm_fatal(MR_FSTAT_FAILED, shown.c_str());
    sclose(s);
    return -1;
  }
  core->mtime = int32_t(st.st_mtime);
  object_header *h = core->header;
  h->stream = s;
  int r = read_object_header(hide_remote_password(resolved).c_str(), h, s, core->header_name, core->mem_group);
  // Every exit from here on goes through this, so the stream is closed once and the header does
  // not keep a pointer to it.
  auto done = [&](int result) {
    h->stream = nullptr;
    sclose(s);
    return result;
  };
  if (r != 0) return done(r);
  core->full_path = group_strdup(core->mem_group, shown.c_str());
  // Both the name as asked for and the file it led to are tested. A debug version is private too,
  // so that it is not registered in place of the plain object.
  core->is_private = in_dyn_path(path) || in_dyn_path(resolved) || debug_version;
  if (header_only) return done(0);
  if (!declarations_only) {
    // Points into a local buffer and is therefore cleared before any return.
    h->open_path = resolved;  // the name check covers the name the file was opened under
    r = check_object_header(h);
    h->open_path = nullptr;
    if (r != 0) return done(-1);
  }
  // Must precede the reads below, which size their buffers from the header's section table.
  if (check_object_sections(h) != 0) return done(-1);
  // Section 0.
  {
    std::vector<uint8_t> buf(h->sect[0].size);
    if (read_at(s, h->sect[0].offset, buf.data(), h->sect[0].size) != 0) return done(object_damaged(h->name, "section 0 cut"));
    if (!declarations_only)
      core->decls = static_cast<function_declaration **>(
          group_alloc(core->mem_group, sizeof(void *) * (h->sect[0].count + 1)));
    last_named = nullptr;
    if (decode_declarations(core, buf.data(), buf.size(), on_decl, on_param) != 0) return done(-1);
  }
  if (declarations_only) return done(0);
  // Sections 1 to 10 in one piece.
  uint32_t size = h->sect[11].offset - h->sect[1].offset;
  // Not zeroed, as the read fills it completely or the load fails. The size runs from section 1's
  // offset to section 11's: 200 and 1000 give 800 bytes.
  auto *image = static_cast<uint8_t *>(al_alloc(int32_t(size ? size : 1), AL_BY_ID, core->mem_group));
  if (!image || read_at(s, h->sect[1].offset, image, size) != 0) return done(object_damaged(h->name, "sections cut"));
  core->image = image;
  core->image_size = size;
  core->data = reinterpret_cast<const uint8_t *>(reinterpret_cast<uintptr_t>(image) - h->sect[1].offset);
  h->lead3 = lead_word(core, 3), h->lead5 = lead_word(core, 5), h->lead9 = lead_word(core, 9);
  {
    std::vector<uint8_t> buf(h->sect[11].size);
    if (read_at(s, h->sect[11].offset, buf.data(), h->sect[11].size) != 0) return done(object_damaged(h->name, "section 11 cut"));
    if (apply_domains(core, buf.data(), h->sect[11].size, quiet) != 0) return done(-1);
  }
  if (check_code(core) != 0) return done(-1);
  {
    // Read even when nothing is traced, so a file cut off in its last section fails to load; the
    // strings are used only for the trace.
    std::vector<uint8_t> buf(h->sect[12].size);
    if (read_at(s, h->sect[12].offset, buf.data(), h->sect[12].size) != 0) return done(object_damaged(h->name, "section 12 cut"));
    if (vm_trace_word & DBG_OBJ) {
      vm_tracef("Idents:\n");
      obj_cursor c{buf.data(), buf.data() + buf.size()};
      for (int i = 0; i < h->sect[12].count; ++i) {
        const char *t = c.text();
        if (!t) break;
        vm_tracef("\t\"%s\"\n", t);
      }
    }
  }
  return done(0);
}

// Loads a new record without looking for one already registered, and takes no reference itself:
// the count is still the zero of the allocation. On failure the result is null and `*error` holds
// the loader's code, otherwise 0.
core_object *object_in_core(const char *name, int *error, int quiet, int nofdlog, on_declaration_fn on_decl,
                            on_parameter_fn on_param, int declarations_only, int header_only) {
  objects_in_core();
  int32_t g = al_group_create(1024, 0);
  size_t n = std::strlen(name);
  // Record and name share one block, the name directly behind the record, so the hash key lives
  // exactly as long as the entry.
  auto *core = static_cast<core_object *>(group_alloc(g, sizeof(core_object) + n + 1));
  auto *h = static_cast<object_header *>(group_alloc(g, sizeof(object_header)));
  if (!core || !h) {
    al_group_delete(g);
    *error = -1;
    return nullptr;
  }
  char *own = reinterpret_cast<char *>(core + 1);
  std::memcpy(own, name, n + 1);
  core->name = own;
  core->header = h;
  core->mem_group = g;
  // The name that messages and the header dump show: a remote name without its password.
  std::string shown = hide_remote_password(own);
  core->header_name = shown == own ? own : group_strdup(g, shown.c_str());
  if (!core->header_name) {
    al_group_delete(g);
    *error = -1;
    return nullptr;
  }
  h->core = core;
  if (vm_trace_word & DBG_OBJ)
    vm_tracef("object_in_core: loading object %s\n", hide_remote_password(name).c_str());
  int r = load_object(core, own, quiet, nofdlog, on_decl, on_param, declarations_only, header_only);
  // Everything the load allocated for the object hangs on this group, so one call undoes a load
  // that stopped at any step.
  if (r != 0) {
    al_group_delete(g);
    *error = r;
    return nullptr;
  }
  *error = 0;
  // Partial loads are not registered, and a full one only after it has succeeded, so a lookup
  // cannot meet an object without its image.
  if (!declarations_only && !header_only) {
    if (!core->is_private) al_hash_insert(oic, core);
    if (vm_trace_word & DBG_OBJ)
      vm_tracef("Object '%s' (full path: '%s') is %sadded to OBJECT_IN_CORE\n", hide_remote_password(own).c_str(),
                core->full_path ? core->full_path : "", core->is_private ? "NOT " : "");
  }
  return core;
}

// Drops one reference: a count of 2 becomes 1 and nothing else happens, 1 becomes 0 and the object
// is freed. Null is accepted.
void release_core_object(core_object *core) {
  if (!core) return;
  if (--core->refcount > 0) return;
  if (core->refcount < 0) {
    Log_mesg("vic_obj", 0, "OIC", 1, "Object reference count less than 0");
    core->refcount = 0;
  }
  // Objects marked to stay, by their header or by the record's flag, keep their registry entry and
  // memory with a count of 0.
  if ((core->header->object_flags & OBJF_STAY) || (core->flags & CORE_STAY)) return;
  if (!core->is_private) {
    if (vm_trace_word & DBG_OBJ)
      vm_tracef("Object '%s' (full path: '%s') is removed from OBJECT_IN_CORE\n", hide_remote_password(core->name).c_str(),
                core->full_path ? core->full_path : "");
    // Has to come before the group is deleted, because the entry's link and name lie in that
    // group.
    al_hash_remove(oic, core);
  }
  al_group_delete(core->mem_group);
}

// Gives up the process's references and hash tables. Each pointer is cleared as it goes, so a
// second call finds nothing left to release.
void release_process_objects(proc_header *p) {
  for (proc_object_entry *e = p->proc_objects; e; e = e->next) {
    if (!e->oip) continue;
    if (e->oip->core) {
      core_object *c = e->oip->core;
      // Detached first, since the release may free the object while the process's record lives on.
      e->oip->core = nullptr;
      release_core_object(c);
    }
    // The records live in the process's memory group; the hash tables do not.
    if (e->oip->symbol_hash) al_hash_free(e->oip->symbol_hash);
    e->oip->symbol_hash = nullptr;
  }
  if (p->proc_object_hash) al_hash_free(p->proc_object_hash);
  if (AlHashTable *h = p->regs.proc_externs) {
    if (vm_regs.proc_externs == h) vm_regs.proc_externs = nullptr;  // no live copy outlives it
    al_hash_free(h);
  }
  p->proc_object_hash = nullptr;
  p->regs.proc_externs = nullptr;
}

// One fixed-width entry per registered object, ended by a semicolon and without line breaks. Names
// are cut to 20 characters and shown without a password.
std::string objects_in_core_list() {
  std::string out;
  int32_t index = 0;
  for (void *r = al_hash_next(objects_in_core(), nullptr, &index); r; r = al_hash_next(oic, r, &index)) {
    auto *c = static_cast<core_object *>(r);
    // Either source of a flag is enough for a "Y".
    uint32_t bits = c->flags | c->header->object_flags;
    int32_t used = al_group_used_bytes(c->mem_group);
    char line[80];
    // Memory is rounded up to whole kilobytes: 1025 bytes show as 2.
    std::snprintf(line, sizeof line, "%6s %4s %4d %5d  %-20.20s;", (bits & 0x10) ? "Y" : "N", (bits & 0x20) ? "Y" : "N",
                  c->refcount, (used + 1023) / 1024, c->header_name ? c->header_name : c->name);
    out += line;
  }
  return out;
}
