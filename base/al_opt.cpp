// Command-line options: al_parse_args over the caller's table and the base library's own
// ("set" VAR=VALUE, with quoted values over several arguments).
#include "base/al_opt.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "base/al_log.h"
#include "base/al_mem.h"

namespace {

// Walks the arguments from left to right, looks each name up first in the caller's table and then
// in this one, and acts on the option's type: set bits, call a function, or store the value that
// follows. It stops at the first argument that is not a single-dash option and returns its index.
// An error is logged and gives -1, while targets stored before it keep their new values.
const AlOption base_options[] = {
    {"set", AL_OPT_SETENV, nullptr, 0},
    {nullptr, 0, nullptr, 0},
};

// Returns -1 so that callers can log and leave in one statement; b is for formats with a second
// %s.
int fail(const char *format, const char *a, const char *b = nullptr) {
  Log_mesg("al_args", __LINE__, "arg", LOG_STDERR, format, a, b);
  return -1;
}

// A null table simply has no match, so a caller may pass none and still get the base options.
const AlOption *find(const AlOption *table, const char *name) {
  for (const AlOption *o = table; o && o->name; ++o)
    if (std::strcmp(o->name, name) == 0) return o;
  return nullptr;
}

// Puts a text into the environment; the copy stays for the life of the process.
void put_env(const char *text) { putenv(al_strdup(text)); }

// VAR=VALUE, where a quoted value may continue over the following arguments.
int set_env(int argc, char **argv, int *i) {
  const char *arg = argv[*i];
  const char *eq = std::strchr(arg, '=');
  if (!eq) return fail("'%s': VAR=VALUE expected", arg);
  char quote = eq[1];
  // An empty value, as in "VAR=", has the terminator here and takes this unquoted path.
  if (quote != '\'' && quote != '"') {
    put_env(arg);
    return 0;
  }
  // putenv keeps the pointer instead of copying, so on success the buffer belongs to the
  // environment and must not be freed; the error paths below free it.
  auto *text = static_cast<char *>(al_alloc(AL_OPT_JOIN_SIZE, AL_DEFAULT | AL_FREEABLE));
  if (!text) {
    Log_mesg("al_args", __LINE__, "arg", LOG_STDERR, "Could not allocate %d bytes", AL_OPT_JOIN_SIZE);
    return -1;
  }
  // Copies the name with its equals sign and skips the opening quote. The arguments VAR='a and b'
  // thus grow from "VAR=a" to "VAR=a b'" and end as "VAR=a b".
  int len = std::snprintf(text, AL_OPT_JOIN_SIZE, "%.*s%s", int(eq + 1 - arg), arg, eq + 2);
  for (;;) {
    // snprintf returns the length it wanted, so a cut text shows here, before the quote search and
    // before the remaining size is computed again.
    if (len >= AL_OPT_JOIN_SIZE) {
      Log_mesg("al_args", __LINE__, "arg", LOG_STDERR, "Quoted argument exceeds %d bytes: %.64s...",
               AL_OPT_JOIN_SIZE - 1, text);
      al_free(text);
      return -1;
    }
    const char *value = text + (eq + 1 - arg);
    if (char *close = std::strrchr(const_cast<char *>(value), quote)) {
      // The count includes the NUL; text after the closing quote moves up and is kept.
      std::memmove(close, close + 1, std::strlen(close + 1) + 1);
      break;
    }
    if (*i + 1 >= argc) {
      int rc = fail("Quoted argument not terminated properly: %s", text);
      al_free(text);
      return rc;
    }
    // Moves the caller's index too, so al_parse_args goes on after the last joined argument.
    ++*i;
    len += std::snprintf(text + len, size_t(AL_OPT_JOIN_SIZE - len > 0 ? AL_OPT_JOIN_SIZE - len : 0), " %s", argv[*i]);
  }
  putenv(text);  // stays for the life of the process
  return 0;
}

// Stores a number of the option's type; text left over after it is an error.
int set_number(const AlOption *o, const char *arg, const char *option) {
  char *end = nullptr;
  errno = 0;
  bool is_signed = o->type == AL_OPT_SHORT || o->type == AL_OPT_LONG || o->type == AL_OPT_INT;
  // Base 0 accepts prefixes: 0x1F is 31 and 010 is 8.
  long long value = is_signed ? std::strtoll(arg, &end, 0) : (long long)std::strtoull(arg, &end, 0);
  switch (o->type) {
    case AL_OPT_SHORT: *static_cast<int16_t *>(o->target) = int16_t(value); break;
    case AL_OPT_USHORT: *static_cast<uint16_t *>(o->target) = uint16_t(value); break;
    case AL_OPT_LONG:
    case AL_OPT_INT: *static_cast<int32_t *>(o->target) = int32_t(value); break;
    default: *static_cast<uint32_t *>(o->target) = uint32_t(value); break;
  }
  // The number is already stored at this point: "12k" leaves 12 in the target and still returns
  // -1.
  if (end && *end) return fail("Can't convert '%s' part of value after argument '%s'", end, option);
  return 0;
}

}  // namespace

int al_parse_args(int argc, char **argv, const AlOption *table) {
  if (argc < 2) return 1;
  for (int i = 1; i < argc; ++i) {
    const char *arg = argv[i];
    // A double dash also ends the options, and its index is returned without skipping it.
    if (arg[0] != '-' || arg[1] == '-') return i;
    const char *name = arg + 1;
    const AlOption *o = find(table, name);
    if (!o) o = find(base_options, name);
    if (!o) return fail("Unknown argument: %s", arg);
    if (o->type == AL_OPT_FLAGS) {
      *static_cast<uint32_t *>(o->target) |= uint32_t(o->extra);
      continue;
    }
    if (o->type == AL_OPT_CALL) {
      reinterpret_cast<void (*)()>(o->target)();
      if (o->extra) std::exit(0);
      continue;
    }
    // Only signed numbers may start with a dash, as in "-n -5"; for other types a dash there means
    // the value is missing.
    bool may_be_negative = o->type == AL_OPT_SHORT || o->type == AL_OPT_LONG || o->type == AL_OPT_INT;
    if (i + 1 >= argc || (!may_be_negative && argv[i + 1][0] == '-'))
      return fail("Argument expected after '%s'", arg);
    const char *value = argv[++i];
    switch (o->type) {
      case AL_OPT_CHAR: *static_cast<char *>(o->target) = value[0]; break;
      case AL_OPT_TEXT: {
        // The size counts the NUL, so a text may have at most size - 1 characters.
        int32_t size = o->extra > 0 ? o->extra : AL_OPT_TEXT_SIZE;
        if (std::strlen(value) >= size_t(size)) {
          Log_mesg("al_args", __LINE__, "arg", LOG_STDERR, "Value after argument '%s' exceeds %d characters", arg,
                   size - 1);
          return -1;
        }
        std::memcpy(o->target, value, std::strlen(value) + 1);
        break;
      }
      // Stores a pointer into argv, not a copy, so argv must outlive its use.
      case AL_OPT_TEXTPTR: *static_cast<const char **>(o->target) = value; break;
      case AL_OPT_CALLARG:
        reinterpret_cast<void (*)(const char *)>(o->target)(value);
        if (o->extra) std::exit(0);
        break;
      case AL_OPT_SETENV:
        if (set_env(argc, argv, &i) != 0) return -1;
        break;
      case AL_OPT_SHORT:
      case AL_OPT_USHORT:
      case AL_OPT_LONG:
      case AL_OPT_ULONG:
      case AL_OPT_INT:
      case AL_OPT_UINT:
        if (set_number(o, value, arg) != 0) return -1;
        break;
      default: return fail("Unknown argument: %s", arg);
    }
  }
  return argc;
}
