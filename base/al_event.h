// Event reporting: a log message as an event (an id and up to 16 typed parameters), its text
// built from a catalogue template, and its report to the system event log; the event filters
// of the configuration profile "evconf". al_event.cpp: records, parameters, texts and reports;
// al_event_vars.cpp: the variables in braces of templates; al_event_config.cpp: the filters.
#pragma once
#include <cstddef>
#include <cstdint>

// Parameter types (EvParam::type).
enum : int32_t {
  EV_PT_FREE = 0,     // a free slot
  EV_PT_POINTER = 1,  // "%p"
  EV_PT_DOUBLE = 2,   // "%f"
  EV_PT_LONG = 3,     // "%ld"
  EV_PT_ULONG = 4,    // "%lu"
  EV_PT_INT = 5,      // "%d"
  EV_PT_UINT = 6,     // "%u"
  EV_PT_STRING = 7,   // "%s"; null shows as "(NULLSTR)"
  EV_PT_DATA = 8,     // data pointer and length; shown as "Data not implemented"
  EV_PT_EVENT = 9,    // an event record: its own text
  EV_PT_OVERFLOW = 10,
};

// Event record types (EvEvent::type).
enum : int32_t { EV_FREE = 0, EV_IN_USE = 9, EV_OVERFLOW = 10 };

inline constexpr int EV_MAX_EVENTS = 16;
inline constexpr int EV_MAX_PARAMS = 16;   // per event
inline constexpr int EV_PARAM_SLOTS = 256; // per process
inline constexpr size_t EV_POOL_SIZE = 40960;

struct EvEvent;

struct EvParam {
  int32_t type;
  int32_t word;  // set while the parameter belongs to an event
  union {
    int32_t i;
    uint32_t u;
    double d;
    const void *p;
    const char *s;
    EvEvent *event;
  } value;
  int16_t length;  // data parameters
};

struct EvEvent {
  int32_t type;
  int32_t event_id;
  int32_t count;
  EvParam *params[EV_MAX_PARAMS];
  int32_t used[EV_MAX_PARAMS];
};

// Levels of the filter configuration and of the message context.
enum : int { EV_DEBUG = 0, EV_INFO = 1, EV_WARNING = 2, EV_ERROR = 3, EV_FATAL = 4 };
const char *ev_level_name(int level);  // "DEBUG" .. "FATAL"; levels are clamped to 0..4

// The key of an event id: three letters and four digits, "@@@0000" for 0; into out (8 bytes).
char *ev_key(int32_t event_id, char out[8]);

void ev_init(const char *program_name);
EvEvent *ev_new(int32_t event_id);
EvEvent *ev_new_list(int32_t event_id, ...);  // parameters, ended by a null pointer
EvParam *ev_param(int32_t type, ...);         // the value(s) by type; null when all slots are used
EvParam *ev_param_text(const char *format, ...) __attribute__((format(printf, 1, 2)));
void ev_add(EvEvent *event, EvParam *param);
void ev_free(EvEvent *event);
char *ev_text(EvEvent *event);
void ev_text_copy(EvEvent *event, char *buffer, size_t size);
// Reports an event: `param` is an event parameter (EV_PT_EVENT) whose event is reported with
// the severity (1 information, 2 warning, 3 error); the parameter is freed.
void ev_report(EvParam *param, int severity);

// Event-report destination, set from the log mask in event-log mode: its LOG_FILE bit (1) and
// its LOG_STDERR bit (2); 1 until set.
void ev_set_destination(int destination);
int ev_destination();

// Message context read by the variables in braces of templates. Recording takes the C error
// number and the local time at the call.
void ev_set_context(const char *source, int line, int level, int32_t event_id, const char *keyword,
                    int keyword_marker);
void ev_set_session_function(const char *(*fn)());
void ev_set_stacktrace_file(const char *path);
void ev_reset_context();

// Event filters of the profile "evconf" (lib/evconf.ini).
void ev_config_read();
int EvCnfCheck(int level, int32_t event_id);
void ev_config_show(const char *text);

// Destination codes of a filter.
enum : int { EV_DEST_NULL = 0, EV_DEST_DEFAULT = 1, EV_DEST_DEFSCREEN = 2, EV_DEST_DEFLOG = 3, EV_DEST_LOG = 4,
             EV_DEST_SCREEN = 5 };

// The maker's message library, loaded on the first report when present; without it events go to
// the system event log under the source "Vesk" with category 50.
inline constexpr const char *EV_MESSAGE_LIBRARY = "libveskmsg.so";
