// The display-server session beyond what the shell's start-up calls (ui/ds_client.h): the
// session's state and the server's properties, the InitServer list, the key map, the session
// file's lines and the waits, which tests can shorten.
#pragma once
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

// State: 0 none or ended, 1 active, -1 the display server went away.
int ds_session_state();
// The server type (the kind given to DsConnect, then the InitServer reply's), the connection mode,
// the kind of display server DsConnect chose, the display host.
int ds_server_type();
int ds_connect_mode();
int ds_server_kind();
int32_t ds_server_kind_now();  // ds_server_type as vm_ui.server_kind gives it
const char *ds_display_host();
// The monitor's switches. The trace-to-display-server switch (toggle.cpu 12, vm_ui.trace_switch):
// 0 or 1 sets, -1 asks; the state. While it is on and messages reach the display server, each
// trace line of the shell goes there as a message of severity 1, the message trace suspended
// meanwhile (ds_trace_line, vm_ui.trace_line). The trace level (toggle.cpu 9, vm_ui.trace_level:
// 67 or 1): the protocol trace on above 1, else off.
int ds_trace_switch(int on);
void ds_trace_line(const char *line);
void ds_trace_level(int level);
// Copies up to nine values: server type, the seven properties, the flags; returns the server type.
int ds_server_properties(int32_t *out, int n);
// Whether the server edits fields itself: a server of kind 2 that announced its own field input.
bool ds_server_field_input();
#ifdef NTV_TEST_SEAMS
void ds_set_server_properties_for_test(const int16_t properties[8], int32_t flags);
#endif
const char *ds_prog_id();  // "" when the reply named none

// The InitServer list: its items in order, and their coding (native: "key,len,value\0" each and
// "<END>,"; UTF-8 mode: "key=value\0" each) into at most 6004 bytes; an item of
// ui_resources that does not fit is left out.
struct DsInitItem {
  std::string key, value;
  bool resource;  // from ui_resources
};
inline constexpr size_t DS_INIT_LIST_CAPACITY = 6004;
std::vector<DsInitItem> ds_init_items();
void ds_read_ui_resources(const char *path, std::vector<DsInitItem> *items);
void ds_parse_ui_resources(const std::string &text, std::vector<DsInitItem> *items);
std::string ds_encode_init_list(const std::vector<DsInitItem> &items, int utf8);
// The list as traces and logs may show it: the password's value as "********".
std::string ds_mask_init_list(const std::string &list, int utf8);

// The key map: kinds 1 string, 2 process, 3 subprocess, 4 action, 5 keymap.
struct DsKeyBinding {
  uint32_t key;
  DsKeyBinding *next, *prev;
  int kind;
  int action;         // kind 4
  std::string value;  // the key run, the program or the key map's name
};
void ds_key_map_reset();  // the built-in bindings only
int ds_load_key_map(const char *name);  // null: the resource keymap; 0 when unreadable
void ds_key_map_text(const std::string &text);  // the bindings of a key-map file's text
const DsKeyBinding *ds_key_binding(uint32_t key);
int ds_action_value(const char *word);
const char *ds_action_name(int code);

// One program of the session file.
struct DsSessionLine {
  std::string program;
  bool geometry = false;
  int32_t x = 0, y = 0;
  bool iconic = false;
  std::vector<std::string> args;
};
// The program lines of a session file's text (comments skipped).
std::vector<DsSessionLine> ds_parse_session_file(const std::string &text);
struct proc_header;
// Starts the line's program as a new 4GL process with a main window and a group of its own: the
// process, or null when it could not be created.
proc_header *ds_start_session_program(const DsSessionLine &line);
// What the command console starts: the object as a new 4GL process with a main window and a group
// of its own, as a session line is, its one program argument the formatted text; the window is
// created for the shell's initial process, and the current process is restored after. 0, or -1
// when the process could not be created.
int start_window_process(const char *object, const char *format, ...) __attribute__((format(printf, 2, 3)));

// The waits: each of InitServer's tries (milliseconds of input wait, default 1000), the pauses
// of the end (seconds, default the shell's sleep) and the clock that ages the session (default
// time()). nullptr restores the default.
void ds_set_session_waits(bool (*try_wait)(int ms), void (*pause)(int seconds), time_t (*clock)());

// The close hook of the streams: the session is gone.
void ds_session_lost();
