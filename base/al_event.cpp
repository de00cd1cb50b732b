// Event records, parameters and the text pool; the text of an event from its catalogue template;
// the report of an event to the message library or, without it, to the system event log.
#include "base/al_event.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_crash.h"
#include "base/al_event_int.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_msg.h"
#include "base/al_user.h"
#include "base/os/os_eventlog.h"
#include "base/os/os_library.h"

namespace {

EvEvent events[EV_MAX_EVENTS];
// Shared stand-by that ev_new returns when the table is full. Its type never becomes EV_IN_USE, so
// ev_add refuses parameters for it and ev_free leaves it alone.
EvEvent overflow = {EV_OVERFLOW, 0, 0, {}, {}};
EvParam params[EV_PARAM_SLOTS];

char *pool = nullptr;  // the text pool, EV_POOL_SIZE bytes
// Texts are only appended, and pool_release drops them all together. A pointer from pool_put is
// therefore valid until the next ev_text_copy or ev_report.
size_t pool_used = 0;

struct Reporter {
  bool loaded = false;
  void *library = nullptr;
  int (*find_category)(const char *program) = nullptr;
  int (*report_event)(int category, int event_type, const char *text) = nullptr;
  // Used as it stands when the message library does not supply its two functions.
  int category = 50;
  // Set while ev_report works, so that a report raised from inside it is dropped instead of
  // recursing.
  bool running = false;
} rep;

// Does nothing while a pool is held. After a failed allocation pool stays null and the next call
// tries again.
void pool_take() {
  if (pool) return;
  pool = static_cast<char *>(al_alloc(int32_t(EV_POOL_SIZE), AL_DEFAULT | AL_FREEABLE | AL_ZERO));
  pool_used = 0;
}

void pool_release() {
  al_free(pool);
  pool = nullptr;
  pool_used = 0;
}

// A copy of the text in the pool, cut to what is left of it.
char *pool_put(const char *text, size_t n) {
  pool_take();
  static char empty[1];
  // Callers get an empty text, never null, when the pool is missing or full.
  if (!pool || pool_used >= EV_POOL_SIZE) return empty;
  // One byte is kept for the NUL: with 10 bytes left, 9 characters fit. The test above keeps this
  // subtraction from wrapping.
  size_t room = EV_POOL_SIZE - pool_used - 1;
  if (n > room) n = room;
  char *at = pool + pool_used;
  std::memcpy(at, text, n);
  at[n] = 0;
  pool_used += n + 1;
  return at;
}

EvParam *param_slot() {
  for (EvParam &p : params)
    if (p.type == EV_PT_FREE && !p.word) {
      p = {};
      // Marks the slot as taken while its type is still EV_PT_FREE, until the caller sets the
      // type.
      p.word = 1;
      return &p;
    }
  return nullptr;
}

void param_free(EvParam *p) {
  // Pointers from outside the table are ignored, so only slots are ever cleared.
  if (!p || p < params || p >= params + EV_PARAM_SLOTS) return;
  // A parameter owns the event it carries, so that event's slot and parameters go with it.
  if ((p->type == EV_PT_EVENT || p->type == EV_PT_OVERFLOW) && p->value.event) ev_free(p->value.event);
  *p = {};
}

EvParam *text_param(const char *text) {
  // The slot comes first, so no pool space is spent on a text that no parameter can hold.
  EvParam *p = param_slot();
  if (!p) return nullptr;
  p->type = EV_PT_STRING;
  p->value.s = pool_put(text, std::strlen(text));
  return p;
}

// The conversion of a caller's format: the one conversion's letter and its form without length
// modifiers, or 0 when the format holds no conversion or more than one.
char parse_format(const char *format, std::string *prefix, std::string *spec, std::string *suffix) {
  const char *p = format;
  // Literal text goes to the prefix until the conversion is found, then to the suffix.
  std::string *lit = prefix;
  char conv = 0;
  while (*p) {
    if (*p != '%') {
      *lit += *p++;
      continue;
    }
    // The pair stays doubled because prefix and suffix pass through snprintf again as part of a
    // format.
    if (p[1] == '%') {
      *lit += "%%";
      p += 2;
      continue;
    }
    if (conv) return 0;
    const char *s = p++;
    while (*p && std::strchr("-+ #0", *p)) p++;
    while (*p >= '0' && *p <= '9') p++;
    if (*p == '.') {
      p++;
      while (*p >= '0' && *p <= '9') p++;
    }
    // Flags, width and precision are kept and the length modifiers after them dropped, since
    // put_param adds the length that fits the stored value: "%-8.3ld" gives the form "%-8.3" and
    // the letter d.
    spec->assign(s, size_t(p - s));
    while (*p && std::strchr("hlLqjzt", *p)) p++;
    if (!*p) return 0;
    conv = *p++;
    lit = suffix;
  }
  return conv;
}

// Guards the variadic call in put_formatted, where a letter of the wrong kind would read the
// argument as another type. put_param rules out a conv of 0 first, because strchr would find the
// terminating NUL.
bool conv_fits(char conv, int32_t type) {
  switch (type) {
    case EV_PT_POINTER: return conv == 'p';
    case EV_PT_DOUBLE: return std::strchr("fFeEgGaA", conv) != nullptr;
    case EV_PT_LONG:
    case EV_PT_ULONG:
    case EV_PT_INT:
    case EV_PT_UINT: return std::strchr("diuxXoc", conv) != nullptr;
    default: return conv == 's';
  }
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
template <typename T>
void put_formatted(std::string &out, const std::string &format, T value) {
  char buf[512];
  int n = std::snprintf(buf, sizeof buf, format.c_str(), value);
  // snprintf returns the length the full text would have, so a longer result is cut to the 511
  // characters actually in buf. An error appends nothing.
  if (n > 0) out.append(buf, size_t(n) < sizeof buf ? size_t(n) : sizeof buf - 1);
}
#pragma GCC diagnostic pop

// Each format here passes conv_fits for its type, so put_param can fall back on it without a
// second check.
const char *default_format(int32_t type) {
  switch (type) {
    case EV_PT_POINTER: return "%p";
    case EV_PT_DOUBLE: return "%f";
    case EV_PT_LONG: return "%ld";
    case EV_PT_ULONG: return "%lu";
    case EV_PT_INT: return "%d";
    case EV_PT_UINT: return "%u";
    default: return "%s";
  }
}

// Appends a parameter in the caller's format, or in its default format when the caller's does
// not suit the parameter's type. A template comes from a catalogue file: its formats are checked
// so that a wrong one cannot read a value of another type.
void put_param(std::string &out, EvParam *p, const char *format) {
  std::string text;
  switch (p->type) {
    case EV_PT_FREE: out += "Unsupported paramType EV_PT_FREE"; return;
    case EV_PT_DATA: out += p->value.p ? "Data not implemented" : "(NULLDATA)"; return;
    case EV_PT_EVENT:
    // ev_text frees the nested event. The pointer is cleared so that param_free cannot later free
    // a slot that another event has taken over.
    case EV_PT_OVERFLOW: text = ev_text(p->value.event); p->value.event = nullptr; break;
    case EV_PT_STRING: text = p->value.s ? p->value.s : "(NULLSTR)"; break;
    case EV_PT_POINTER: case EV_PT_DOUBLE: case EV_PT_LONG: case EV_PT_ULONG: case EV_PT_INT: case EV_PT_UINT: break;
    default: {
      char buf[64];
      std::snprintf(buf, sizeof buf, "Unknown param type %d", p->type);
      out += buf;
      return;
    }
  }
  std::string prefix, spec, suffix;
  char conv = format ? parse_format(format, &prefix, &spec, &suffix) : 0;
  if (!conv || !conv_fits(conv, p->type)) {
    // parse_format appends to both strings, so what a rejected format left there must go first;
    // spec is simply overwritten.
    prefix.clear();
    suffix.clear();
    conv = parse_format(default_format(p->type), &prefix, &spec, &suffix);
  }
  if (p->type == EV_PT_STRING || p->type == EV_PT_EVENT || p->type == EV_PT_OVERFLOW) {
    // Text can be longer than a formatting buffer: only a precision or width changes it.
    if (spec == "%") {
      out += prefix + text + suffix;
      return;
    }
    // Here the text goes through the buffer, so with a width or precision at most 511 characters
    // come out.
    put_formatted(out, prefix + spec + "s" + suffix, text.c_str());
    return;
  }
  bool is_signed = conv == 'd' || conv == 'i';
  std::string f = prefix + spec;
  switch (p->type) {
    case EV_PT_POINTER: put_formatted(out, f + conv + suffix, p->value.p); break;
    case EV_PT_DOUBLE: put_formatted(out, f + conv + suffix, p->value.d); break;
    case EV_PT_LONG:
    case EV_PT_ULONG: {
      // The values are stored in 32 bits and widened here to match the "l" added to the format.
      long v = p->type == EV_PT_LONG ? long(p->value.i) : long(p->value.u);
      if (conv == 'c')
        put_formatted(out, f + conv + suffix, int(v));
      else if (is_signed)
        put_formatted(out, f + "l" + conv + suffix, v);
      else
        put_formatted(out, f + "l" + conv + suffix, static_cast<unsigned long>(p->type == EV_PT_LONG ? uint32_t(p->value.i) : p->value.u));
      break;
    }
    default:
      if (is_signed || conv == 'c')
        put_formatted(out, f + conv + suffix, p->value.i);
      else
        put_formatted(out, f + conv + suffix, p->value.u);
  }
}

// The template of a key from the catalogue "EV_" + the key's category, in the user's language.
bool find_template(const char *key, std::string *templ) {
  // Only the first three characters of the key are used, so ABC0042 is looked up in EV_ABC.
  char name[16];
  std::snprintf(name, sizeof name, "EV_%3.3s", key);
  struct Look {
    const char *key;
    std::string *out;
  } look = {key, templ};
  int r = al_textfile_walk(
      [](const char *k, const char *text, void *arg) {
        Look *l = static_cast<Look *>(arg);
        // Another key returns 0 to go on; 1 marks the hit that find_template tests for.
        if (std::strcmp(k, l->key) != 0) return 0;
        *l->out = text;
        return 1;
      },
      &look, name, al_user_language());
  return r == 1;
}

// Handles $$ for a dollar sign, $0 for the key, $n and $n(format) for parameters counted from 1,
// and ${name} for variables. A dollar sign before any other character is dropped.
void expand(std::string &out, EvEvent *ev, const char *key, const std::string &templ) {
  const char *t = templ.c_str();
  while (*t) {
    if (*t != '$') {
      out += *t++;
      continue;
    }
    t++;
    if (*t == '$') {
      out += '$';
      t++;
    } else if (*t >= '0' && *t <= '9') {
      int n = 0;
      // All digits are consumed, but n stops growing at 100000, so a long number cannot overflow.
      for (; *t >= '0' && *t <= '9'; t++)
        if (n < 100000) n = n * 10 + (*t - '0');
      std::string format;
      bool has_format = false;
      if (*t == '(') {
        const char *close = std::strchr(t + 1, ')');
        // Without a closing parenthesis the opening one is ordinary text and the parameter gets
        // its default format.
        if (close) {
          format.assign(t + 1, size_t(close - t - 1));
          has_format = true;
          t = close + 1;
        }
      }
      // A format beginning with a minus sign, as in $2(-), prints nothing but still marks the
      // parameter as used, which keeps ev_text from appending it at the end.
      bool hidden = has_format && format[0] == '-';
      if (n == 0) {
        if (!hidden) out += key;
      } else if (n > ev->count) {
        // A reference beyond the parameters stays visible in the message, for example as $7?.
        if (!hidden) out += "$" + std::to_string(n) + "?";
      } else {
        ev->used[n - 1] = 1;
        if (!hidden) put_param(out, ev->params[n - 1], has_format && !format.empty() ? format.c_str() : nullptr);
      }
    } else if (*t == '{') {
      const char *close = std::strchr(t + 1, '}');
      if (close) {
        ev_expand_variable(out, std::string(t + 1, size_t(close - t - 1)));
        t = close + 1;
      } else {
        ev_expand_variable(out, std::string());  // empty reference; the rest stays as it stands
      }
    } else if (*t) {
      out += *t++;
    }
  }
}

void noop_crash_handler(void *) {}

}  // namespace

const char *ev_level_name(int level) {
  static const char *const names[] = {"DEBUG", "INFO", "WARNING", "ERROR", "FATAL"};
  // Levels outside 0 to 4 take the nearest name.
  return names[level < 0 ? 0 : level > 4 ? 4 : level];
}

// Unpacks three letters of 5 bits each above a four-digit number, with 1 standing for A. For
// 10910042, dividing by 10240000, 320000 and 10000, each modulo 32, gives 1, 2 and 3, and the
// remainder is 42: ABC0042. With the NUL that fills the 8 bytes.
char *ev_key(int32_t event_id, char out[8]) {
  uint32_t id = uint32_t(event_id);
  std::snprintf(out, 8, "%c%c%c%04u", char('@' + (id / 10240000) % 32), char('@' + (id / 320000) % 32),
                char('@' + (id / 10000) % 32), id % 10000);
  return out;
}

// Only the first call has an effect. It clears both tables, so it must come before any event or
// parameter is made.
void ev_init(const char *program_name) {
  static bool done = false;
  if (done) return;
  done = true;
  al_init(program_name);
  al_add_crash_handler(noop_crash_handler);
  for (EvEvent &e : events) e = {};
  for (EvParam &p : params) p = {};
}

// Never returns null: with every slot taken the caller gets the shared overflow record, whose text
// reports the shortage.
EvEvent *ev_new(int32_t event_id) {
  pool_take();
  for (EvEvent &e : events)
    if (e.type == EV_FREE) {
      e = {};
      e.type = EV_IN_USE;
      e.event_id = event_id;
      return &e;
    }
  return &overflow;
}

// The arguments are EvParam pointers ended by a null pointer. Parameters the event cannot take are
// freed, so their slots return to the table.
EvEvent *ev_new_list(int32_t event_id, ...) {
  EvEvent *ev = ev_new(event_id);
  va_list ap;
  va_start(ap, event_id);
  while (EvParam *p = va_arg(ap, EvParam *)) {
    if (ev->type == EV_IN_USE && ev->count < EV_MAX_PARAMS)
      ev_add(ev, p);
    else
      param_free(p);
  }
  va_end(ap);
  return ev;
}

EvParam *ev_param(int32_t type, ...) {
  if (type == EV_PT_FREE) return text_param("Unsupported paramType EV_PT_FREE");
  // A wrong type becomes a text parameter, so the mistake shows up in the message itself.
  if (type < EV_PT_FREE || type > EV_PT_OVERFLOW) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "Unknown param type %d", type);
    return text_param(buf);
  }
  EvParam *p = param_slot();
  if (!p) return nullptr;
  p->type = type;
  va_list ap;
  va_start(ap, type);
  switch (type) {
    case EV_PT_DOUBLE: p->value.d = va_arg(ap, double); break;
    // Only the low 32 bits of a long are kept.
    case EV_PT_LONG: p->value.i = int32_t(va_arg(ap, long)); break;
    case EV_PT_ULONG: p->value.u = uint32_t(va_arg(ap, unsigned long)); break;
    case EV_PT_INT: p->value.i = va_arg(ap, int); break;
    case EV_PT_UINT: p->value.u = va_arg(ap, unsigned); break;
    // Only the pointer is stored, so the string must live until the event's text is made.
    // ev_param_text copies its text into the pool instead.
    case EV_PT_STRING: p->value.s = va_arg(ap, const char *); break;
    case EV_PT_DATA:
      p->value.p = va_arg(ap, const void *);
      // A short argument arrives as int through the ellipsis.
      p->length = int16_t(va_arg(ap, int));
      break;
    case EV_PT_EVENT:
    case EV_PT_OVERFLOW: p->value.event = va_arg(ap, EvEvent *); break;
    default: p->value.p = va_arg(ap, const void *);
  }
  va_end(ap);
  return p;
}

EvParam *ev_param_text(const char *format, ...) {
  // Formats into a buffer as large as the whole pool; text_param then copies what fits, and the
  // buffer is freed.
  char *buf = static_cast<char *>(al_alloc(int32_t(EV_POOL_SIZE), AL_DEFAULT | AL_FREEABLE));
  if (!buf) return nullptr;
  va_list ap;
  va_start(ap, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = vsnprintf(buf, EV_POOL_SIZE, format, ap);
#pragma GCC diagnostic pop
  va_end(ap);
  if (n < 0) buf[0] = 0;
  EvParam *p = text_param(buf);
  al_free(buf);
  return p;
}

// Takes over the parameter in every case: the event keeps it or it is freed, so the caller must
// not use it afterwards.
void ev_add(EvEvent *event, EvParam *param) {
  if (!event || !param) return;
  if (event->type != EV_IN_USE || event->count >= EV_MAX_PARAMS) {
    param_free(param);  // an event that cannot take it: the slot is not lost
    return;
  }
  event->used[event->count] = 0;
  event->params[event->count++] = param;
}

void ev_free(EvEvent *event) {
  if (!event || event->type != EV_IN_USE) return;
  int count = event->count;
  // Count and type are reset before the parameters are freed, so an event reached again through
  // its own parameters is no longer in use and the recursion ends.
  event->count = 0;
  event->type = EV_FREE;
  for (int i = 0; i < count; i++) param_free(event->params[i]);
}

// Consumes the event: an event in use is freed once its text is built, and a second call reports
// it as already free. The result lies in the pool and lasts until the pool is released.
char *ev_text(EvEvent *event) {
  std::string out;
  if (!event) {
    out = "NULL event";
  } else if (event->type == EV_FREE) {
    out = "Event already free";
  } else if (event->type == EV_OVERFLOW) {
    out = "No free event (" + std::to_string(EV_MAX_EVENTS) + " used)";
  } else if (event->type != EV_IN_USE) {
    out = "Invalid event type " + std::to_string(event->type);
  } else {
    char key[8];
    ev_key(event->event_id, key);
    // Event number 0 has no template; its text is just the parameters joined by spaces.
    if (event->event_id) {
      std::string templ;
      if (!find_template(key, &templ)) templ = std::string(key) + ": Message not found.";
      expand(out, event, key, templ);
    }
    for (int i = 0; i < event->count; i++) {
      // Parameters the template did not mention are appended, so no value given by the caller is
      // lost.
      if (event->used[i]) continue;
      if (!out.empty() && out.back() != '\n') out += ' ';
      put_param(out, event->params[i], nullptr);
    }
    ev_free(event);
  }
  return pool_put(out.data(), out.size());
}

void ev_text_copy(EvEvent *event, char *buffer, size_t size) {
  const char *text = ev_text(event);
  if (size) {
    size_t n = std::strlen(text);
    if (n > size - 1) n = size - 1;
    std::memcpy(buffer, text, n);
    buffer[n] = 0;
  }
  // Releases the whole pool, including texts that ev_param_text made for other events still
  // waiting, so those must be turned into text first.
  pool_release();
}

namespace {
int destination = 1;
}
void ev_set_destination(int d) { destination = d; }
int ev_destination() { return destination; }

// Takes over the parameter and frees it on both paths, together with any event it carries.
void ev_report(EvParam *param, int severity) {
  if (rep.running) {
    param_free(param);
    return;
  }
  rep.running = true;
  if (!rep.loaded) {
    // Set before the attempt, so a library that fails to load is not tried again on each report.
    rep.loaded = true;
    rep.library = os_library_load(EV_MESSAGE_LIBRARY);
    auto find = reinterpret_cast<int (*)(const char *)>(os_library_symbol(rep.library, "VeskMsgFindCategory"));
    auto report = reinterpret_cast<int (*)(int, int, const char *)>(os_library_symbol(rep.library, "VeskMsgReportEvent"));
    // Both functions are needed; with only one of them, reports go to the system event log.
    if (find && report) {
      rep.find_category = find;
      rep.report_event = report;
      rep.category = find(log_progname());
    }
  }
  std::string text;
  if (param) {
    put_param(text, param, nullptr);
    // One final line end is removed.
    if (!text.empty() && text.back() == '\n') text.pop_back();
  }
  // Severities 0 and 1 are information and 2 is a warning; every other value, negative ones
  // included, is an error.
  int type = severity == 0 || severity == 1 ? OS_EVENT_INFORMATION : severity == 2 ? OS_EVENT_WARNING : OS_EVENT_ERROR;
  if (rep.report_event)
    rep.report_event(rep.category, type, text.c_str());
  else
    os_eventlog_report("Vesk", type, rep.category, 1000, text.c_str());
  // The report text is a string of its own and param_free reads no pool text, so the pool can go
  // first.
  pool_release();
  param_free(param);
  rep.running = false;
}
