// Field input on a character window: the shell edits a field itself from the key events the
// display server sends (cursor moves, insert and overwrite, deletes, scrolling inside the shown
// length), checks the value when the input ends (numbers, yes/no, lengths, refused and allowed
// characters) and answers the new text and the key that ended it. One input record per process.
#pragma once
#include <cstdint>
#include <string>

struct proc_header;
struct DsEvent;

// Flags set by the option letters.
enum : uint32_t {
  DS_FI_LEFT = 0x1,
  DS_FI_RIGHT = 0x2,
  DS_FI_NONEMPTY = 0x4,     // B
  DS_FI_KEEP = 0x8,         // C
  DS_FI_EXPONENT = 0x20,    // E
  DS_FI_DOT = 0x40,         // F: '.' is not a leave key
  DS_FI_NUMERIC = 0x80,     // G
  DS_FI_LOWER = 0x100,      // K
  DS_FI_INTEGER = 0x200,    // N
  DS_FI_HIDDEN = 0x400,     // P
  DS_FI_AUTO_RETURN = 0x800,  // R
  DS_FI_UPPER = 0x1000,     // U
  DS_FI_NO_EDIT = 0x2000,   // X
  DS_FI_YES_NO = 0x4000,    // Y
  DS_FI_FAILED = 0x8000,    // the last check failed
  DS_FI_REDRAW = 0x10000,
  DS_FI_INSERT = 0x20000,
  DS_FI_KEY_READ = 0x40000,
  DS_FI_CENTRE = 0x80000,   // S
  DS_FI_MULTIBYTE = 0x100000,  // MB, TSS
  DS_FI_BIDI = 0x600000,    // +BIDI
  DS_FI_ABIDI = 0x800000,   // +ABIDI
};

// The options of a field as parsed (tests and the trace).
struct DsFieldOptions {
  uint32_t flags = 0;
  char fill = 0;            // 0: not given
  int32_t shown = -1;       // LEN (-1: not given)
  int32_t max_bytes = -1;   // LIB (-1: not given)
  std::u32string leave, allowed, refused;
  std::string warnings;     // the old options' warnings, one line each
};
DsFieldOptions ds_parse_field_options(const char *options);

// One step of the input (re-entrant): 1 ended normally, 2 to be called again at once (redrawn),
// 3 waiting for events, 4, 5, 6 and 9 ended by an event (the out text is the old value), 7 ended
// by the key 856. `text` receives the value and `key` the terminating key when it ended.
int ds_data_input(int32_t window, const char *options, int32_t line, int32_t column, int32_t min_length,
                  int32_t max_length, int32_t max_bytes, const char *old_value, std::string *text, int32_t *key);
// Restarts the display of the running input after the forms runtime interrupted it (a value
// its checks refused): the field redrawn with its cursor, the key read started again when it
// ended, overwrite mode; DS_RETRY set, so that the next ds_data_input goes on with the text as
// it was. A server that edits fields itself gets an empty FieldInput (row and column 255) and
// DS_RESTART is set too: the next call waits for its answer.
void ds_data_input_resume();
// The blocking form (#input, the debugger): waits in the input multiplexer until the input ends
// normally; the terminating key.
int32_t ds_input(int32_t window, std::string *text, const char *options, int32_t line, int32_t column,
                 int32_t min_length, int32_t max_length, int32_t max_bytes, const char *old_value);

// The message program of a refused value (null restores "ottstpmess" as a child process; when it
// cannot be started the texts go to standard error).
void ds_set_field_message_hook(void (*show)(const char *message, const char *press));

// The marks where a field's text goes on beyond what is shown (`ghoststart`, `ghostend`; 171 and
// 187 when unset).
char ds_ghost_mark(bool start);

// The event that ended the process's last input (the debugger's command reader): false when none.
bool ds_field_last_event(proc_header *p, DsEvent *event);

// A refusal of the forms' checks shown as the input shows its own: the process's next input
// takes no key while the message runs.
void ds_show_field_message(const char *message);

// The process's input record goes with it.
void ds_field_input_release(proc_header *p);

// The built-ins data.input, get and #input.
void ds_field_input_install();
