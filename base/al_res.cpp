// Resources: registration of resource sets, resource files ("[class.|*]name: value" lines),
// setting values by type with environment override and export, names that no set defines, and
// run-time update commands ("NAME=value", "NAME+bits", "NAME-bits").
#include "base/al_res.h"

#include "base/al_atof.h"
#include "base/al_esc.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_msg.h"
#include "base/al_path.h"
#include "base/debug_bits.h"
#include "base/services.h"
#include "base/strm.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <strings.h>
#include <unordered_map>

namespace {

const char kSource[] = "al_resrc";

AlResourceSet *sets[AL_RES_MAX_SETS];
int set_count;

// Records of type string for names that no set defines, in groups of 32.
struct UndefGroup {
  // The record at index i points its variable at values[i] of the same group. Groups therefore
  // must never be moved or copied while they are linked in.
  AlResource records[32];
  char *values[32];
  // Only the first `used` records are filled in, and searches stop there.
  int used;
  UndefGroup *next;
};
UndefGroup *undefined;
// True only while al_load_resfile_all runs; al_set_resource then creates a record for an unknown
// name instead of failing.
bool accept_undefined;

// The copies that string resources hold, by variable, so that a new value frees the old copy.
std::unordered_map<void *, char *> &owned_strings() {
  // Being local to the function, the map is built on first use, so resources can be set even from
  // static constructors of other files.
  static std::unordered_map<void *, char *> owned;
  return owned;
}

bool tracing() { return vsh_debug_flags & DBG_RES; }

uint32_t type_of(const AlResource *r) { return r->flags & AL_RES_TYPE_MASK; }

// CHAR counts as numeric here, so "yes" for a character resource becomes '1' rather than 'y'.
bool is_numeric(const AlResource *r) { return !(r->flags & (AL_RES_CHARARR | AL_RES_STRING)); }

bool is_integer(const AlResource *r) {
  uint32_t t = type_of(r);
  return t == AL_RES_SHORT || t == AL_RES_LONG || t == AL_RES_LONG2;
}

bool usable(const AlResource *r) { return !(r->flags & AL_RES_RESERVED); }

// A set ends with a record whose name is empty; a reserved record may be empty too.
bool at_end(const AlResource *r) { return !r->name || (!r->name[0] && !(r->flags & AL_RES_RESERVED)); }

// "yes"/"true" and "no"/"false" of numeric resources as 1 and 0.
const char *map_boolean(const AlResource *r, const char *text) {
  if (!is_numeric(r)) return text;
  if (strcasecmp(text, "yes") == 0 || strcasecmp(text, "true") == 0) return "1";
  if (strcasecmp(text, "no") == 0 || strcasecmp(text, "false") == 0) return "0";
  return text;
}

std::string expanded(const AlResource *r, const char *text) {
  if (r->flags & AL_RES_LITERAL) return text;
  // al_unescape writes into the string's own storage, which has room for the text and its final
  // zero; its result then becomes the length.
  std::string out(std::strlen(text) + 1, '\0');
  out.resize(size_t(al_unescape(text, out.data(), 0)));
  return out;
}

// Walks the registered sets in order of registration and then the undefined names; the first match
// wins. Reserved records are passed over, so match never sees one.
template <class F>
AlResource *each_record(F match) {
  for (int i = 0; i < set_count; i++)
    for (AlResource *r = sets[i]; !at_end(r); r++)
      if (usable(r) && match(r)) return r;
  for (UndefGroup *g = undefined; g; g = g->next)
    for (int i = 0; i < g->used; i++)
      if (match(&g->records[i])) return &g->records[i];
  return nullptr;
}

AlResource *find_in(AlResourceSet *set, const char *name) {
  for (AlResource *r = set; !at_end(r); r++)
    if (usable(r) && std::strcmp(r->name, name) == 0) return r;
  return nullptr;
}

// Full groups stay behind in the list and only the head group has free places, so a new group goes
// to the front.
AlResource *new_undefined(const char *name) {
  if (!undefined || undefined->used == 32) {
    auto *g = static_cast<UndefGroup *>(al_alloc(sizeof(UndefGroup), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
    if (!g) return nullptr;
    if (tracing())
      std::fprintf(stderr, undefined ? "Created space for %d extra undefined resources\n"
                                     : "Created space for %d undefined resources\n", 32);
    g->next = undefined;
    undefined = g;
  }
  char *copy = al_strdup(name);
  // Returning before `used` is raised keeps the unfinished record invisible to searches; its place
  // is taken by the next call.
  if (!copy) return nullptr;
  AlResource *r = &undefined->records[undefined->used];
  r->name = copy;
  r->variable = &undefined->values[undefined->used];
  r->flags = AL_RES_STRING;
  // An empty env_name means no environment variable, unlike null, which would derive one from the
  // name.
  r->env_name = "";
  undefined->used++;
  if (tracing()) std::fprintf(stderr, "Inserted undefined resource '%s'\n", name);
  return r;
}

// The new copy is made before the old one is released, so running out of memory leaves the
// resource with its former value.
int store_string(AlResource *r, const std::string &text) {
  char *copy = al_strdup(text.c_str());
  if (!copy) return -1;
  char **var = static_cast<char **>(r->variable);
  auto &owned = owned_strings();
  auto it = owned.find(var);
  // Program code may have pointed the variable at something else meanwhile. Only a pointer that is
  // still our own copy may be freed.
  if (it != owned.end() && it->second == *var) al_free(*var);
  *var = copy;
  owned[var] = copy;
  return 0;
}

// Records without AL_RES_ENV, or with an empty variable name, have nothing to export to, and that
// counts as success.
int export_value(AlResource *r, const char *text) {
  char env[256];
  if (!al_res_envname(r, env)) return 0;
  if (setenv(env, text, 1) != 0) {
    if (errno == ENOMEM) {
      Log_mesg(kSource, __LINE__, "resource", 0, "No memory");
    } else {
      Log_mesg(kSource, __LINE__, "resource", 0, "Variable %s could not be added to environment", env);
    }
    return -1;
  }
  // Marks the environment value as our own default. Without the mark, an exported default of "5"
  // would be read back by al_set_resource_value and beat a later "name: 7" from a resource file. A
  // value other than the default gets no mark and keeps winning.
  if (text == r->default_text || (r->default_text && std::strcmp(text, r->default_text) == 0))
    r->flags |= AL_RES_EXPORTED;
  return 0;
}

}  // namespace

// Returns the index of the set. Adding the same set again is harmless: it returns the existing
// index and applies no defaults.
int al_add_resources(AlResourceSet *set) {
  for (int i = 0; i < set_count; i++)
    if (sets[i] == set) return i;
  if (set_count == AL_RES_MAX_SETS) {
    Log_mesg(kSource, __LINE__, "resource", 0, al_msg(AL_MAXRES), AL_RES_MAX_SETS);
    return -1;
  }
  sets[set_count] = set;
  // Records already marked AL_RES_SET keep their value. The set is counted only after this loop,
  // so a convert function called from here cannot yet find its records by name.
  for (AlResource *r = set; !at_end(r); r++)
    if (usable(r) && r->default_text && !(r->flags & AL_RES_SET)) al_set_resource_value(r, r->default_text, 1);
  return set_count++;
}

void al_remove_resources(AlResourceSet *set) {
  for (int i = 0; i < set_count; i++) {
    if (sets[i] != set) continue;
    for (AlResource *r = set; !at_end(r); r++) {
      auto owned = owned_strings().find(r->variable);
      // Only variables for which store_string made a copy are in the map; other records need no
      // clean-up.
      if (owned == owned_strings().end()) continue;
      char **var = static_cast<char **>(r->variable);
      // A variable that the program has since pointed elsewhere keeps its value; just our copy is
      // freed.
      if (*var == owned->second) *var = nullptr;
      al_free(owned->second);
      owned_strings().erase(owned);
    }
    // Closes the gap so that the first set_count entries stay in use without holes. The sets
    // behind the removed one move down, so indexes returned for them earlier no longer fit.
    std::copy(sets + i + 1, sets + set_count, sets + i);
    sets[--set_count] = nullptr;
    return;
  }
}

int al_set_resource(const char *name, const char *text, int use_convert) {
  AlResource *r = al_find_resource(name, 0);
  if (!r && accept_undefined) r = new_undefined(name);
  if (!r) return -1;
  return al_set_resource_value(r, text, use_convert);
}

// The text passes through fixed stages: a non-empty environment value replaces it, yes/no words
// become 1/0, then it is converted, stored and possibly exported. With use_convert 0 the record's
// own convert function is bypassed and the type's conversion applies.
int al_set_resource_value(AlResource *r, const char *text, int use_convert) {
  char env[256];
  if ((r->flags & AL_RES_ENV) && !(r->flags & AL_RES_EXPORTED) && al_res_envname(r, env)) {
    const char *v = std::getenv(env);
    if (v && *v) text = v;
  }
  text = map_boolean(r, text);
  if (tracing()) std::fprintf(stderr, "Setting resource '%s' to '%s'\n", r->name, text);
  // This compares addresses, not characters. The default_text pointer itself leaves the record
  // unmarked, while an equal text that came from a file marks it as set.
  if (text != r->default_text) r->flags |= AL_RES_SET;
  int result = 0;
  if (use_convert && (r->flags & AL_RES_CONVERT) && r->convert) {
    result = r->convert(r, text) < 0 ? -1 : 0;
  } else {
    switch (type_of(r)) {
      // An empty text stores a zero character, since index 0 of an empty string is its terminator.
      case AL_RES_CHAR: *static_cast<char *>(r->variable) = expanded(r, text)[0]; break;
      case AL_RES_SHORT: *static_cast<int16_t *>(r->variable) = int16_t(al_res_atol(text, r->flags)); break;
      case AL_RES_LONG:
      case AL_RES_LONG2: *static_cast<int32_t *>(r->variable) = int32_t(al_res_atol(text, r->flags)); break;
      case AL_RES_FLOAT: *static_cast<float *>(r->variable) = float(al_atof(text)); break;
      case AL_RES_DOUBLE: *static_cast<double *>(r->variable) = al_atof(text); break;
      case AL_RES_CHARARR: {
        std::string v = expanded(r, text);
        if (r->size <= 0) break;
        // One byte is kept for the final zero: with size 8, a text of 10 characters is cut to 7.
        size_t n = std::min(v.size(), size_t(r->size - 1));
        std::memcpy(r->variable, v.data(), n);
        static_cast<char *>(r->variable)[n] = 0;
        break;
      }
      case AL_RES_STRING:
        if (store_string(r, expanded(r, text)) != 0) return -1;
        break;
      case AL_RES_BYTE: *static_cast<unsigned char *>(r->variable) = static_cast<unsigned char>(std::atoi(text)); break;
      default: Log_mesg(kSource, __LINE__, "resource", 0, al_msg(AL_BADRESTYPE), r->name); return -1;
    }
  }
  // What gets exported is the text after the earlier stages, so a numeric resource set to "yes"
  // appears in the environment as "1". A failed conversion exports nothing.
  if (result == 0 && ((r->flags & AL_RES_EXPORT) || ((r->flags & AL_RES_EXPORT_CHANGED) && (r->flags & AL_RES_SET))))
    result = export_value(r, text);
  return result;
}

// Mode 1 compares with the environment variable names and so finds only records with AL_RES_ENV;
// other modes compare the resource names. Both comparisons are case-sensitive.
AlResource *al_find_resource(const char *name, int mode) {
  if (mode == 1)
    return each_record([&](AlResource *r) {
      char env[256];
      return (r->flags & AL_RES_ENV) && al_res_envname(r, env) && std::strcmp(env, name) == 0;
    });
  return each_record([&](AlResource *r) { return std::strcmp(r->name, name) == 0; });
}

// Tables have a fixed size, so a new record can only take the place of a reserved one, in the
// given set or, with a null set, in the registered ones.
int al_add_resource(const AlResource *record, AlResourceSet *set) {
  AlResourceSet *one[1] = {set};
  AlResourceSet **list = set ? one : sets;
  int n = set ? 1 : set_count;
  for (int i = 0; i < n; i++)
    for (AlResource *r = list[i]; !at_end(r); r++) {
      if (r->flags & AL_RES_RESERVED) {
        *r = *record;
        // The record becomes visible to searches once this flag is gone. It is a shallow copy, so
        // the name and texts it points to must outlive the table, and its default text is not
        // applied here.
        r->flags &= ~AL_RES_RESERVED;
        return 0;
      }
      if (std::strcmp(r->name, record->name) == 0) {
        Log_mesg(kSource, __LINE__, "add resource", 0, "Resource '%s' already exists (ignored)", record->name);
        return 0;
      }
    }
  Log_mesg(kSource, __LINE__, "add resource", 0, "Resource '%s' could not be added (no reserved entries available)",
           record->name);
  return -1;
}

// This is what permits run-time updates: al_update_resources refuses records without
// AL_RES_RUNTIME. A null on_change is fine, as it is tested before the call.
int al_change_resource(int (*on_change)(), const char *name, AlResourceSet *set) {
  AlResource *r = set ? find_in(set, name) : al_find_resource(name, 0);
  if (!r) {
    Log_mesg(kSource, __LINE__, "change resource", 0, al_msg(AL_RESNOTFND), name);
    return -1;
  }
  r->flags |= AL_RES_RUNTIME;
  r->on_change = on_change;
  return 0;
}

// ---------------------------------------------------------------------------------------------
// Resource files

namespace {

// Returns how many lines set a resource successfully, or -1 if the program name is unknown or the
// file cannot be opened. Bad lines are logged or skipped and do not end the load.
int load_file(const char *name) {
  const char *prog = log_progname();
  if (!prog || !*prog) {
    Log_mesg(kSource, __LINE__, "user", 0, "Program error: progname unknown");
    return -1;
  }
  char cls[256];
  al_res_class(prog, cls);
  if (tracing()) std::fprintf(stderr, "Loading resource file %s (class = %s)\n", name, cls);
  // A leading '@' selects sopen_default for the rest of the name; other names go through
  // al_vse_sopen_rt.
  STRM *s = name[0] == '@' ? sopen_default(name + 1, "rt") : al_vse_sopen_rt("%s", name);
  if (!s) return -1;
  char line[1025];
  int lineno = 0, count = 0;
  bool overlong = false;
  while (sgets(s, line, sizeof line, 0)) {
    size_t n = std::strlen(line);
    bool skip = overlong;
    // A full buffer without a newline means that the line goes on. Its first 1024 characters are
    // still processed, and the following pieces are skipped without raising lineno, so messages
    // show real line numbers.
    overlong = n == sizeof line - 1 && line[n - 1] != '\n';
    if (skip) continue;  // the rest of an overlong line
    lineno++;
    while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
    char *p = line;
    while (*p && std::isspace(static_cast<unsigned char>(*p))) p++;
    if (!*p || *p == '#' || *p == '!') continue;
    // A leading '.' or '*' stands for no class, so "*name: 5" applies to every program.
    if (*p == '.' || *p == '*') p++;
    // Cutting at the first ':' before looking for a class separator keeps dots and stars in the
    // value out of that search. Later colons belong to the value: "path: C:/x" gives "C:/x".
    char *colon = std::strchr(p, ':');
    if (!colon) {
      Log_mesg(kSource, __LINE__, "resource", 0, "Missing ':' at line %d of %s\n", lineno, name);
      continue;
    }
    *colon = 0;
    char *sep = std::strpbrk(p, "*.");
    if (sep) {
      *sep = 0;
      // al_res_class made cls lower case, so the class part must be too. The name after the
      // separator keeps its case.
      al_strlower(p);
      if (!cls[0] || std::strcmp(p, cls) != 0) {
        if (tracing()) std::fprintf(stderr, "Skip %s.%s\n", p, sep + 1);
        continue;
      }
      p = sep + 1;
    }
    char *value = colon + 1;
    while (*value && std::isspace(static_cast<unsigned char>(*value))) value++;
    al_strip_blanks(value);
    if (!*value) {
      Log_mesg(kSource, __LINE__, "resource", 0, al_msg(AL_UNEXEOL), lineno, name);
      continue;
    }
    if (al_set_resource(p, value, 1) == 0) count++;
  }
  sclose(s);
  return count;
}

}  // namespace

// With a set given, the table of sets is swapped for one holding just that set, so the lines of
// the file reach no other registered set, and the set itself need not be registered. The old table
// comes back afterwards, which would undo any al_add_resources call made by a convert function
// during the load.
int al_load_resfile(const char *name, AlResourceSet *set) {
  if (tracing()) std::fprintf(stderr, "Loading a specified resource\n");
  if (!set) return load_file(name);
  AlResourceSet *saved[AL_RES_MAX_SETS];
  int saved_count = set_count;
  std::memcpy(saved, sets, sizeof sets);
  sets[0] = set;
  set_count = 1;
  int result = load_file(name);
  std::memcpy(sets, saved, sizeof sets);
  set_count = saved_count;
  return result;
}

// Names that no set defines are kept as string resources and can be read later with
// al_get_resource.
int al_load_resfile_all(const char *name) {
  accept_undefined = true;
  int result = load_file(name);
  accept_undefined = false;
  return result;
}

#ifdef NTV_TEST_SEAMS
void al_res_reset_for_test() {
  // The copies first: the variables of undefined names live in their groups.
  for (auto &[variable, copy] : owned_strings()) {
    char **var = static_cast<char **>(variable);
    if (*var != copy) continue;  // the variable took another value since: the copy is not ours to free
    *var = nullptr;
    al_free(copy);
  }
  owned_strings().clear();
  while (UndefGroup *g = undefined) {
    undefined = g->next;
    // The names were copied by new_undefined, so they are freed here with their group; only filled
    // records own one.
    for (int i = 0; i < g->used; i++) al_free(const_cast<char *>(g->records[i].name));
    al_free(g);
  }
  accept_undefined = false;
  std::fill(std::begin(sets), std::end(sets), nullptr);
  set_count = 0;
}
#endif

// ---------------------------------------------------------------------------------------------
// Run-time updates

int al_update_resource(AlResource *r, const char *value, int op) {
  value = map_boolean(r, value);
  if ((r->flags & AL_RES_CONVERT) && r->convert) {
    if (tracing()) std::fprintf(stderr, "Starting resource conversion function for resource '%s'\n", r->name);
    if (r->convert(r, value) < 0) return -1;
  } else if (is_integer(r)) {
    bool bitwise = r->flags & (AL_RES_OCTAL | AL_RES_HEX);
    int32_t old = type_of(r) == AL_RES_SHORT ? *static_cast<int16_t *>(r->variable) : *static_cast<int32_t *>(r->variable);
    // Bit operations on a value nobody has set yet start from zero, not from the default. For an
    // unset hex resource "+4" gives 4, a following "+3" gives 7, and "-4" then leaves 3.
    if (bitwise && !(r->flags & AL_RES_SET)) old = 0;
    int32_t n = int32_t(al_res_atol(value, r->flags));
    // '+' and '-' set and clear bits rather than add and subtract: 5 with "+2" becomes 7, but 5
    // with "+1" stays 5.
    int32_t now = op == '=' ? n : op == '+' ? (old | n) : op == '-' ? (old & ~n) : old;
    if (type_of(r) == AL_RES_SHORT) *static_cast<int16_t *>(r->variable) = int16_t(now);
    else *static_cast<int32_t *>(r->variable) = now;
    r->flags |= AL_RES_SET;
  } else {
    if ((r->flags & (AL_RES_OCTAL | AL_RES_HEX)) && op != '=') {
      Log_mesg(kSource, __LINE__, "change resource", 0, "WARNING: No bitwise operators possible for %s (ignored)\n",
               r->name);
      return -1;
    }
    uint32_t env = r->flags & AL_RES_ENV;
    // With the flag on, al_set_resource_value would prefer the environment's text to the requested
    // one. It is cleared for this call only and restored before the result is checked.
    r->flags &= ~AL_RES_ENV;
    int rc = al_set_resource_value(r, value, 1);
    r->flags |= env;
    if (rc != 0) return -1;
  }
  // The variable already holds the new value when on_change runs, and a negative answer does not
  // restore the old one.
  if (r->on_change && r->on_change() < 0) return -1;
  return 0;
}

// Commands are separated by white space and handled one by one; a failing command does not stop
// those after it. The result is -1 if a well-formed command failed, while a malformed one is only
// logged.
int al_update_resources(const char *commands, AlResourceSet *set) {
  int result = 0;
  const char *p = commands;
  for (;;) {
    while (*p && std::isspace(static_cast<unsigned char>(*p))) p++;
    if (!*p) break;
    const char *n0 = p;
    while (std::isalpha(static_cast<unsigned char>(*p)) || *p == '_') p++;
    std::string name(n0, p);
    // The character that ends the name is taken as the operator, so no blank may stand before it:
    // "DEBUG+3" gives DEBUG, '+' and "3".
    char op = *p && !std::isspace(static_cast<unsigned char>(*p)) ? *p++ : 0;
    std::string value;
    if (op && (*p == '\'' || *p == '"')) {
      // Quotes let a value contain blanks: TITLE='a b' gives "a b". Without a closing quote the
      // value runs to the end of the commands.
      const char *close = std::strchr(p + 1, *p);
      value = close ? std::string(p + 1, close) : std::string(p + 1);
      p = close ? close + 1 : p + std::strlen(p);
    } else if (op) {
      const char *v0 = p;
      while (*p && !std::isspace(static_cast<unsigned char>(*p))) p++;
      value.assign(v0, p);
    }
    if (name.empty() || !op || value.empty()) {
      Log_mesg(kSource, __LINE__, "resource update", 0, "Command \"%s%c%s\" not correct. (ignored)", name.c_str(),
               op ? op : ' ', value.c_str());
      if (tracing()) std::fprintf(stderr, "Command \"%s%c%s\" ignored.\n", name.c_str(), op ? op : ' ', value.c_str());
      while (*p && !std::isspace(static_cast<unsigned char>(*p))) p++;  // the rest of the command
      continue;
    }
    AlResource *r = nullptr;
    if (set) {
      // Commands use environment variable names, so this search compares those, just as mode 1 of
      // al_find_resource does for the registered sets.
      for (AlResource *c = set; !at_end(c) && !r; c++) {
        char env[256];
        if (usable(c) && (c->flags & AL_RES_ENV) && al_res_envname(c, env) && name == env) r = c;
      }
    } else {
      r = al_find_resource(name.c_str(), 1);
    }
    int rc;
    if (!r) {
      Log_mesg(kSource, __LINE__, "resource update", 0, "WARNING: Resource '%s' was not found (ignored)\n", name.c_str());
      rc = -1;
    } else if (!(r->flags & AL_RES_RUNTIME)) {
      Log_mesg(kSource, __LINE__, "resource update", 0, "WARNING: Resource '%s' cannot be changed at run time (ignored)\n",
               name.c_str());
      rc = -1;
    } else {
      rc = al_update_resource(r, value.c_str(), op);
      if (rc != 0) {
        Log_mesg(kSource, __LINE__, "resource update", 0, "Command \"%s%c%s\" failed. (ignored)", name.c_str(), op,
                 value.c_str());
        if (tracing()) std::fprintf(stderr, "Command \"%s%c%s\" failed.\n", name.c_str(), op, value.c_str());
      }
    }
    if (rc != 0) result = -1;
  }
  return result;
}

// ---------------------------------------------------------------------------------------------
// Values and names

int al_get_resource(const char *name, char *buffer, size_t size) {
  AlResource *r = al_find_resource(name, 0);
  if (!r || size == 0) return -1;
  int n;
  switch (type_of(r)) {
    case AL_RES_CHAR: n = std::snprintf(buffer, size, "%c", *static_cast<char *>(r->variable)); break;
    case AL_RES_SHORT: n = std::snprintf(buffer, size, "%d", *static_cast<int16_t *>(r->variable)); break;
    case AL_RES_LONG:
    case AL_RES_LONG2: n = std::snprintf(buffer, size, "%d", *static_cast<int32_t *>(r->variable)); break;
    case AL_RES_FLOAT: n = std::snprintf(buffer, size, "%f", double(*static_cast<float *>(r->variable))); break;
    case AL_RES_DOUBLE: n = std::snprintf(buffer, size, "%f", *static_cast<double *>(r->variable)); break;
    case AL_RES_CHARARR: n = std::snprintf(buffer, size, "%s", static_cast<char *>(r->variable)); break;
    case AL_RES_STRING: {
      const char *v = *static_cast<char **>(r->variable);
      n = std::snprintf(buffer, size, "%s", v ? v : "");
      break;
    }
    case AL_RES_BYTE: n = std::snprintf(buffer, size, "%d", *static_cast<unsigned char *>(r->variable)); break;
    default: return -1;
  }
  // snprintf returns the length it wanted to write, so a result equal to size already means that
  // the last character was lost.
  if (n < 0 || size_t(n) >= size) {
    buffer[0] = 0;  // a value that does not fit is not handed out cut
    return -1;
  }
  return 1;
}

// Shows the default texts, not the current values, in the form "class.name" that a resource file
// could use.
void al_print_resources() {
  char cls[256];
  al_res_class(log_progname() ? log_progname() : "", cls);
  for (int i = 0; i < set_count; i++)
    for (AlResource *r = sets[i]; !at_end(r); r++) {
      if (!usable(r)) continue;
      std::string full = std::string(cls) + "." + r->name;
      std::fprintf(stderr, "%-29s: %s\n", full.c_str(), r->default_text ? r->default_text : "");
    }
}

// Dots and stars are left out because they separate class and name in a resource line: "My.Prog"
// becomes "myprog". The output needs as much room as the program name with its final zero.
char *al_res_class(const char *program, char *out) {
  char *w = out;
  for (const char *p = program; *p; p++)
    if (*p != '.' && *p != '*') *w++ = char(std::tolower(static_cast<unsigned char>(*p)));
  *w = 0;
  return out;
}

// The record's flags choose the base: "17" gives 15 with AL_RES_OCTAL and 17 in decimal, and "1F"
// gives 31 with AL_RES_HEX. Reading stops at the first unfitting character, and a text without a
// number gives 0.
long al_res_atol(const char *text, uint32_t flags) {
  long v = 0;
  unsigned long u = 0;
  if (flags & AL_RES_OCTAL) return std::sscanf(text, "%lo", &u) == 1 ? long(u) : 0;
  if (flags & AL_RES_HEX) return std::sscanf(text, "%lx", &u) == 1 ? long(u) : 0;
  return std::sscanf(text, "%ld", &v) == 1 ? v : 0;
}

// Returns the length including the final zero, or 0 if the record has no variable. A record named
// "debug" with a null env_name gives "DEBUG" and 6. Names are cut at 255 characters, so out needs
// 256 bytes.
int al_res_envname(const AlResource *r, char *out) {
  if (!(r->flags & AL_RES_ENV)) return 0;
  const char *src = r->env_name ? r->env_name : r->name;
  if (!*src) return 0;
  size_t n = std::min<size_t>(std::strlen(src), 255);
  for (size_t i = 0; i < n; i++) out[i] = r->env_name ? src[i] : char(std::toupper(static_cast<unsigned char>(src[i])));
  out[n] = 0;
  return int(n + 1);
}

// Changes the text in place and accepts null, which it returns unchanged.
char *al_strlower(char *text) {
  for (char *p = text; p && *p; p++) *p = char(std::tolower(static_cast<unsigned char>(*p)));
  return text;
}

// Removes trailing spaces only; a trailing tab stays, unlike in al_strip_space.
char *al_strip_blanks(char *text) {
  size_t n = std::strlen(text);
  while (n && text[n - 1] == ' ') text[--n] = 0;
  return text;
}

// Shortens the text in place from its end; leading white space is kept, and a text of nothing but
// white space becomes empty.
char *al_strip_space(char *text) {
  size_t n = std::strlen(text);
  while (n && std::isspace(static_cast<unsigned char>(text[n - 1]))) text[--n] = 0;
  return text;
}
