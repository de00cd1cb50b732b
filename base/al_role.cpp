// Roles and role files: role lists and name tables per role type, permission tables per role,
// the line buffer and the reading of role files under $VSE/lib/roles/.
#include "base/al_role.h"

#include <cmath>
#include <cstdarg>
#include <cstring>

#include "base/al_hash.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/debug_bits.h"
#include "base/services.h"
#include "base/strm.h"

namespace {

// Keeps named roles in memory and reads role files entry by entry. For each role type, al_role_new
// puts a role in a creation-order list and its name in a separate table, while al_role_create
// makes a role that stays outside both. Permissions hang in a hash table of the role itself. The
// file half shares one open stream, one line buffer and one entry counter: al_role_file_open comes
// first, then al_role_file_find or al_role_file_next, then al_role_file_close. The two halves do
// not call each other, so the caller turns entries into permissions.
const char kSource[] = "al_role";
constexpr int kTypes = 2;
constexpr int32_t kNameBuckets = 15;
constexpr int32_t kPermBuckets = 221;
constexpr int32_t kHeaderMax = 4095;  // characters of a header line that count
const char *const kTypeText[kTypes] = {"Session", "Table"};

// One name of a role type; the name bytes follow in the same block. Never removed.
struct RoleName {
  RoleName *link;
  char *name;
};

// The list and the name table have different lifetimes: al_role_free takes a role out of the list
// but leaves its name in the table.
struct RoleType {
  AlRole *head;
  AlHashTable *names;
  AlRole *last;     // the role returned last by al_role_get
  bool before_head;  // the role returned last was freed while first: mode 2 gives the head
};
RoleType types[kTypes];

int default_printer(FILE *stream, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = std::vfprintf(stream, format, ap);
  va_end(ap);
  return n;
}
AlRolePrinter printer = default_printer;

bool debugging() { return (vsh_debug_flags & DBG_AMS) != 0; }

const char *type_text(int type) { return type >= 0 && type < kTypes ? kTypeText[type] : "?"; }

// Writes without looking at the debug flags; print_role adds that test. A null text prints as an
// empty string between two blanks instead of two quotes.
void write_role_line(const AlRole *role, const char *action, const char *text) {
  char q = text ? '\'' : ' ';
  printer(stderr, "ROLE: role name %-10.10s type %-7.7s: %-17.17s : %c%s%c\n", role->name ? role->name : "",
          type_text(role->type), action, q, text ? text : "", q);
}

void print_role(const AlRole *role, const char *action, const char *text) {
  if (debugging()) write_role_line(role, action, text);
}

// A role with an empty permission table, not yet in any list; null when memory runs out.
AlRole *make_role(const char *name, int type) {
  auto *role = static_cast<AlRole *>(al_alloc(sizeof(AlRole), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  if (!role) return nullptr;
  AlPerm sample{};
  role->permissions = al_hash_create(AL_HASH_PTR_KEY, &sample.link, &sample.name, &sample, kPermBuckets, nullptr);
  if (!role->permissions) {
    al_free(role);
    return nullptr;
  }
  role->name = name;
  role->type = type;
  return role;
}

void print_perm(const AlPerm *perm, const AlRole *role) {
  if (!debugging()) return;
  printer(stderr, "PERM: %-45.45s %s %c%s%c\n", perm->name, "for    :", '\'', role->name ? role->name : "", '\'');
}

// Allocates a freeable zero-filled block holding `fixed` bytes followed by a copy of `text`;
// *copy points at the copy.
void *alloc_with_text(size_t fixed, const char *text, char **copy) {
  size_t len = std::strlen(text);
  // Keeps the sum below from passing INT32_MAX, since al_alloc is given a 32-bit size.
  if (len > size_t(INT32_MAX) - fixed - 1) return nullptr;
  char *block = static_cast<char *>(al_alloc(int32_t(fixed + len + 1), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  if (!block) return nullptr;
  *copy = block + fixed;
  std::memcpy(*copy, text, len + 1);
  return block;
}

// Copies exactly len bytes and adds the zero itself, so text may point into the middle of a line
// and need not end at len.
char *copy_text(const char *text, size_t len) {
  if (len > size_t(INT32_MAX) - 1) return nullptr;
  char *c = static_cast<char *>(al_alloc(int32_t(len + 1), AL_DEFAULT | AL_FREEABLE));
  if (!c) return nullptr;
  std::memcpy(c, text, len);
  c[len] = 0;
  return c;
}

// ---------------------------------------------------------------------------------------------
// The open role file

STRM *role_file = nullptr;
AlLineBuffer role_line = {0, 0, nullptr};
// Counts entries, not lines of the file: comment lines skipped by al_role_file_next do not raise
// it.
int entry_counter = 0;

// Reads the next line of the open file into role_line and prints its debug line.
int read_role_line() {
  if (al_linebuf_read(&role_line, role_file) != 0) return -1;
  if (debugging())
    printer(stderr, "LINE: read role entry line no          : % 5d             : '%s'\n", entry_counter,
            role_line.bytes);
  return 0;
}

const char *role_dir(int kind) { return kind == AL_ROLE_FILE_DB ? "lib/roles/db" : "lib/roles/session"; }

}  // namespace

// ---------------------------------------------------------------------------------------------
// Line buffer

int32_t al_linebuf_grown(int32_t capacity) {
  if (capacity <= 0) return AL_LINEBUF_FIRST;
  double grown = std::pow(1.3, 1.0 + 100.0 / (double(capacity) + 10.0)) * double(capacity);
  if (grown >= double(INT32_MAX)) return INT32_MAX;
  int32_t next = int32_t(grown);
  return next > capacity ? next : capacity + 1;
}

namespace {

// Appends one byte, growing the buffer when no room would be left for the terminating zero.
bool linebuf_append(AlLineBuffer *lb, char c) {
  // Two free bytes are needed, one for c and one for the zero. At capacity 4096 the buffer
  // therefore grows once length has reached 4095.
  if (lb->length + 1 >= lb->capacity) {
    if (lb->capacity == INT32_MAX) return false;
    int32_t cap = al_linebuf_grown(lb->capacity);
    // The new block is filled before the old one is freed, so a failed allocation leaves the
    // buffer and its text intact.
    char *bytes = static_cast<char *>(al_alloc(cap, AL_DEFAULT | AL_FREEABLE));
    if (!bytes) return false;
    if (lb->bytes) {
      std::memcpy(bytes, lb->bytes, size_t(lb->length));
      al_free(lb->bytes);
    }
    lb->bytes = bytes;
    lb->capacity = cap;
  }
  lb->bytes[lb->length++] = c;
  lb->bytes[lb->length] = 0;
  return true;
}

}  // namespace

int al_linebuf_read(AlLineBuffer *lb, STRM *s) {
  if (!lb || !s) return -1;
  lb->length = 0;
  if (lb->bytes) lb->bytes[0] = 0;
  if (s->flags & (STRM_EOF | STRM_ERR)) return -1;
  // Appending a zero byte is just a way to get the first block; the next line sets the length back
  // to 0.
  if (!lb->bytes && !linebuf_append(lb, 0)) return -1;  // first block, so an empty line is a text
  lb->length = 0;
  bool got = false;
  // The value -2 means nothing is pending, because -1 is already the end-of-file result of sgetc.
  int pending = -2;  // a byte after a lone CR that the stream could not take back
  for (;;) {
    int c = pending != -2 ? pending : sgetc(s);
    pending = -2;
    if (c == -1) {
      if (s->flags & STRM_ERR) return -1;
      break;
    }
    got = true;
    if (c == '\n') break;
    if (c == '\r') {
      // Looks one byte ahead to tell CR LF from a lone CR. In "a\rb" the 'b' goes back to the
      // stream, or into pending if the stream refuses it, and the CR is stored as text.
      int next = sgetc(s);
      if (next == '\n') break;
      if (next == -1 && (s->flags & STRM_ERR)) return -1;
      if (next != -1 && sungetc(next, s) != next) pending = next;
    }
    if (!linebuf_append(lb, char(c))) return -1;
  }
  // Input "ab\ncd" gives "ab", then "cd" although no line feed follows it, then -1. An empty line
  // sets got too, so it returns 0 with length 0.
  return got ? 0 : -1;
}

void al_linebuf_free(AlLineBuffer *lb) {
  if (!lb) return;
  if (lb->bytes) al_free(lb->bytes);
  lb->bytes = nullptr;
  lb->capacity = lb->length = 0;
}

// ---------------------------------------------------------------------------------------------
// Roles

void al_role_reset_for_test() {
  for (RoleType &t : types) {
    al_hash_destroy(t.names, nullptr);  // the names with the table
    t = RoleType{};
  }
}

// Returns 0 also when the table already exists, so 0 alone does not tell a failure. al_role_new
// therefore checks the names pointer afterwards instead of this result.
int al_role_init(int type) {
  if (type < 0 || type >= kTypes || types[type].names) return 0;
  RoleName sample{};
  types[type].head = nullptr;
  types[type].names = al_hash_create(AL_HASH_PTR_KEY, &sample.link, &sample.name, &sample, kNameBuckets, nullptr);
  return types[type].names ? 1 : 0;
}

int al_role_new(const char *name, int type, AlRole **out) {
  if (out) *out = nullptr;
  if (!name || type < 0 || type >= kTypes) return 0;
  RoleType &t = types[type];
  if (!t.names) al_role_init(type);
  if (!t.names) return 0;
  // Looks in the name table, not in the list, so a name stays refused after its role was freed.
  if (al_hash_find(t.names, name)) return -1;
  AlRole *role = make_role(name, type);
  if (!role) return 0;
  char *copy = nullptr;
  // The table gets its own copy of the name because its entry outlives the role, and with it
  // perhaps the caller's text.
  auto *rn = static_cast<RoleName *>(alloc_with_text(sizeof(RoleName), name, &copy));
  if (!rn) {
    al_hash_free(role->permissions);
    al_free(role);
    return 0;
  }
  rn->name = copy;
  al_hash_insert(t.names, rn);
  AlRole **pp = &t.head;
  while (*pp) pp = &(*pp)->next;
  *pp = role;
  print_role(role, "New Role", nullptr);
  if (out) *out = role;
  return 1;
}

AlRole *al_role_create(const char *name, int type) {
  if (!name || type < 0 || type >= kTypes) return nullptr;
  AlRole *role = make_role(name, type);
  if (role) print_role(role, "New Role", nullptr);
  return role;
}

// Prints before freeing, so the caller's name text must still be valid here. A role from
// al_role_create is not found by the walk, which then changes neither the list nor the position.
void al_role_free(AlRole *role) {
  if (!role) return;
  print_role(role, "Free Role", nullptr);
  al_hash_destroy(role->permissions, nullptr);
  if (role->type >= 0 && role->type < kTypes) {
    RoleType &t = types[role->type];
    AlRole *prev = nullptr;
    AlRole **pp = &t.head;
    while (*pp && *pp != role) {
      prev = *pp;
      pp = &(*pp)->next;
    }
    if (*pp) *pp = role->next;
    if (t.last == role) {  // keep al_role_get's position on a living role
      // With roles A, B, C and B returned last, freeing B moves the position to A, so mode 2 gives
      // C. Freeing A while it was returned last leaves no predecessor; before_head then makes mode
      // 2 give the new head instead of null.
      t.last = prev;
      t.before_head = prev == nullptr;
    }
  }
  al_free(role);
}

int al_role_add_perm(const char *perm_name, AlRole *role, void *value) {
  if (!perm_name || !role || !role->permissions) return 0;
  print_role(role, "Add Perm for Role", perm_name);
  if (al_hash_find(role->permissions, perm_name)) return -1;
  char *copy = nullptr;
  auto *perm = static_cast<AlPerm *>(alloc_with_text(sizeof(AlPerm), perm_name, &copy));
  if (!perm) return 0;
  perm->name = copy;
  perm->value = value;
  al_hash_insert(role->permissions, perm);
  return 1;
}

// Returns the address inside the permission record, so the caller can replace the value in place.
// The address is good until the role is freed.
void **al_role_find_perm(AlRole *role, const char *perm_name) {
  if (!role || !perm_name || !role->permissions) return nullptr;
  print_role(role, "Look for Perm", perm_name);
  auto *perm = static_cast<AlPerm *>(al_hash_find(role->permissions, perm_name));
  if (!perm) return nullptr;
  print_perm(perm, role);
  return &perm->value;
}

AlRole *al_role_get(int type, int mode) {
  if (type < 0 || type >= kTypes) return nullptr;
  RoleType &t = types[type];
  AlRole *r;
  // Without before_head a null last means the end was reached or nothing was returned yet; mode 2
  // then keeps giving null until mode 1 starts over.
  if (mode == 1 || t.before_head) r = t.head;
  else r = t.last ? t.last->next : nullptr;
  t.before_head = false;
  t.last = r;
  if (r) print_role(r, "Get Role", nullptr);
  return r;
}

void al_role_print_all(int type) {
  printer(stderr, "---------- Printing Roles type %d ---------\n", type);
  if (type >= 0 && type < kTypes)
    for (AlRole *r = types[type].head; r; r = r->next) printer(stderr, "\t%s\n", r->name ? r->name : "");
  printer(stderr, "---------- Printing Roles done -----------\n");
}

void al_role_trace_line(const AlRole *role, const char *action, const char *text) {
  if (role) write_role_line(role, action ? action : "", text);
}

AlRolePrinter al_role_set_printer(AlRolePrinter fn) {
  AlRolePrinter old = printer;
  printer = fn ? fn : default_printer;
  return old;
}

// ---------------------------------------------------------------------------------------------
// Role files

int al_role_name_ok(const char *name) {
  if (!name || !*name) return 0;
  if (std::strpbrk(name, "/\\;$!")) return 0;
  if (std::strstr(name, "..")) return 0;
  return 1;
}

int al_role_file_path(const char *name, char *buf, int kind, size_t size) {
  if (!buf || size == 0) return 0;
  buf[0] = 0;
  // This check must come before the path is built: it ensures that name is not null and that
  // name[0] is a real character for the directory level. The name "clerk" of kind AL_ROLE_FILE_DB
  // ends in "lib/roles/db/c/clerk".
  if (!al_role_name_ok(name)) return 0;
  int n = std::snprintf(buf, size, "%s/%s/%c/%s", al_vse_dir(), role_dir(kind), name[0], name);
  // snprintf returns the length it needed, so n >= size means a cut path, which is emptied rather
  // than handed out.
  if (n < 0 || size_t(n) >= size) {
    buf[0] = 0;
    return 0;
  }
  return 1;
}

int al_role_file_open(int kind, const char *name) {
  if (role_file) return 0;
  char path[AL_ROLE_PATH_MAX];
  // The path built here serves only as a test of name and length; the stream is opened from the
  // separate parts.
  if (!al_role_file_path(name, path, kind)) return 0;
  // The resolution keeps at most 255 characters of a candidate: a longer path was refused above.
  role_file = al_vse_sopen_rt("%s/%c/%s", role_dir(kind), name[0], name);
  entry_counter = 0;
  return role_file ? 1 : 0;
}

int al_role_file_close() {
  if (!role_file) return 0;
  int rc = sclose(role_file);
  // The stream is forgotten and the line buffer freed even when sclose reports an error, so
  // another role file can be opened afterwards.
  role_file = nullptr;
  al_linebuf_free(&role_line);
  return rc == 0 ? 1 : 0;
}

// Rewinds first, so it can be called at any time while the file is open; mode 2 of
// al_role_file_next then continues with the first entry.
int al_role_file_find(const char *name, char **description) {
  if (description) *description = nullptr;
  if (!role_file || !name) return 0;
  if (sseek(role_file, 0, SEEK_SET) < 0 || read_role_line() != 0) return 0;
  char *line = role_line.bytes;
  size_t len = std::strlen(line);  // a zero byte ends the text
  if (len > size_t(kHeaderMax)) {
    len = kHeaderMax;
    line[len] = 0;
  }
  char *colon = std::strchr(line, ':');
  // The description is copied before the name is compared, so the caller may have a copy to free
  // even when the result is 0. For "clerk:Front desk" the name length is 5 and the copy has 16 - 6
  // = 10 characters.
  if (colon && description) *description = copy_text(colon + 1, len - size_t(colon + 1 - line));
  size_t name_len = colon ? size_t(colon - line) : len;
  return name_len == std::strlen(name) && std::memcmp(line, name, name_len) == 0 ? 1 : 0;
}

int al_role_file_next(int mode, char *entry[3]) {
  if (entry) entry[0] = entry[1] = entry[2] = nullptr;
  if (!role_file || (mode != 1 && mode != 2)) return 0;
  if (mode == 1) {
    entry_counter = 1;
    // Rewinds and reads the header line only to step over it.
    if (sseek(role_file, 0, SEEK_SET) < 0 || read_role_line() != 0) return 0;
  } else {
    entry_counter++;
  }
  do {
    // Returns -1 for a stream error or a failed buffer growth as well as for the end of the file.
    if (read_role_line() != 0) return -1;
  } while (role_line.bytes[0] == '#');
  char *line = role_line.bytes;
  char *first = std::strchr(line, ':');
  // The permission name itself contains a colon, so the second one ends it. The line "a:b:c:d:e"
  // gives "a:b", "c" and "d:e"; "a:b:c" gives a null qualifier, and "a:b" is corrupt.
  char *second = first ? std::strchr(first + 1, ':') : nullptr;
  if (!second) {
    Log_mesg(kSource, __LINE__, "Corrupt role", 0, "Error while reading role at line %d\n%s", entry_counter, line);
    return 0;
  }
  char *value = second + 1;
  char *third = std::strchr(value, ':');
  size_t value_len = third ? size_t(third - value) : std::strlen(value);
  if (!entry) return 1;
  entry[0] = copy_text(line, size_t(second - line));
  entry[1] = copy_text(value, value_len);
  entry[2] = third ? copy_text(third + 1, std::strlen(third + 1)) : nullptr;
  if (!entry[0] || !entry[1] || (third && !entry[2])) {
    // All or nothing: if one copy fails, the others are freed, so on 0 the caller has nothing to
    // release.
    for (int i = 0; i < 3; i++) {
      if (entry[i]) al_free(entry[i]);
      entry[i] = nullptr;
    }
    return 0;
  }
  return 1;
}
