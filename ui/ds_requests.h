// The request layer: one function per display-server operation that the window, graphic and
// forms built-ins use. Each opens a request for the current 4GL process (ui/ds_wire.h), sets
// its attributes in their fixed order and sends it; an operation that returns data waits for
// the process's reply in one of two ways:
//  - blocking: the shell loops over the input multiplexer until the reply is there (field input,
//    start-up, other requests);
//  - re-entrant: the request goes out once (the VM flag that marks it as sent is then set), the
//    process gives up its slice and the built-in is called again until the reply has come.
// Both answer 1 for a reply; a reply error (or a session that has gone) is the failure value.
// Under the older display-server kind (server type 2) the window operations speak the window
// messages with a DsNtype sub-command, under every other kind the object messages.
#pragma once
#include <cstdint>
#include <string>

struct DsEvent;
struct proc_header;
struct STRM;

// ---- waiting ------------------------------------------------------------------------------

// The current process's display-server id (its pid; 0 outside a process).
int32_t ds_request_pid();
// Blocking: 1 a reply, -1 a reply error or no session.
int ds_wait_reply(int32_t pid);
// Re-entrant: `send` goes out unless `sent` is among the VM flags; 1 a reply, -1 a reply error,
// 0 waiting (the flags `wait` set, the slice ended). The flags are cleared on the answer.
int ds_reentrant_reply(uint32_t sent, uint32_t wait, void (*send)(void *), void *context);
// The first integer attribute of the process's reply with the id (0 when absent).
int32_t ds_reply_value(int32_t pid, int attribute);
void ds_flush();

// ---- main windows -------------------------------------------------------------------------

// What the session file or a built-in gives for a new main window.
struct DsGeometry {
  bool position = false;  // x and y are given
  int32_t x = 0, y = 0;
  int32_t iconic = 0;
  int32_t display = 0;
};
// The new main window's id (geometry null: no position, not iconic, display 0).
int32_t ds_create_mwindow(const DsGeometry *geometry, int32_t pgrp, const char *title, int32_t mode, int32_t flags);
void ds_rebuild_window(int32_t window, int on);
void ds_grab_mwindow(int32_t window, int32_t pgrp);
// Re-entrant: the main window's object (0 while waiting or failed).
int32_t ds_get_mwindow_object(int32_t window);
// Object kinds choose one attribute per dimension by the flags (0x80/0x20/0x08 horizontal,
// 0x100/0x40/0x10 vertical: size, maximum, minimum), by the window's mode (1 character
// positions, else pixels), asked first (blocking); nothing is sent when that query fails.
void ds_set_mwindow_size(int32_t window, int32_t flags, int32_t width, int32_t height);
void ds_set_mwindow_mode(int32_t window, int32_t mode, int32_t flags);
void ds_set_mwindow_title(int32_t window, const char *title);
// Re-entrant (DS_RETRY): 1 done, 0 waiting, -1 failed.
int ds_get_mwindow_mode(int32_t window, int32_t *mode, int32_t *flags);
// Re-entrant (DS_RETRY), or blocking with `block`: 1 done, 0 waiting, -1 a reply error. `flags`
// chooses the dimensions and receives the reply's flags.
int ds_get_mwindow_size(int32_t window, int32_t *flags, int32_t *width, int32_t *height, bool block);
// Re-entrant: 1 done (count and the layer's array of 17 values, or the reply's long array under
// kind 2), 0 waiting or failed. The array holds until the next call.
int ds_get_mwindow_attrs(int32_t window, int32_t *count, const int32_t **values);
// Re-entrant: 1 done (8 values: parent; x, y, width, height, border width of a graphic window or
// column, row, columns, rows, 0 of a character window; background; event mask), 0 waiting or
// failed, -1 when the object is neither kind of window.
int ds_get_window_attrs(int32_t window, int32_t *count, const int32_t **values);
// Blocking: 1 with the screen's text (the caller frees it with free()), rows and columns; 0
// with all outputs 0.
int ds_dump_window(int32_t window, int32_t size, char **text, int32_t *rows, int32_t *columns);
void ds_map_window(int32_t window);
void ds_unmap_window(int32_t window);
void ds_raise_window(int32_t window);
void ds_lower_window(int32_t window);
void ds_refresh_window(int32_t window);
void ds_select_event_input(int32_t window, int32_t mask);
void ds_destroy_window(int32_t window);
void ds_destroy_window_for(int32_t pid, int32_t window);  // in the name of process pid
void ds_set_mwindow_state(int32_t window, int on);  // kind 2 only
// In a right-to-left session the field number sent is 4 minus the given one.
void ds_set_status_field(int32_t window, int32_t field, const char *text);
void ds_set_right_to_left(bool on);
bool ds_right_to_left();
void ds_link_object(int32_t object, int32_t process);
int32_t ds_get_object_type(int32_t object);  // blocking; 0 under kind 2 and on a reply error

// ---- processes and displays ---------------------------------------------------------------

void ds_create_process(int32_t process, const char *name);
void ds_announce_process(proc_header *p);  // vm_ui.announce_process: CreateProcess while a session is up
void ds_destroy_process(int32_t process);  // only while the session is up
void ds_change_process(int32_t process);
int32_t ds_open_display(const char *name);        // re-entrant: the display, 0 waiting or failed
int ds_link_display(int32_t display);             // re-entrant: 1 when the reply is good
void ds_set_keyboard_language(int32_t display, int32_t language);
// The server's own field input (FieldInput, re-entrant under DS_RESTART and DS_RETRY): the keys
// already typed (4 bytes each, big-endian), the old value, the lengths and the options; the
// reply's text and terminating key. 1 answered, -1 a reply error, 0 waiting.
struct DsFieldRequest {
  int32_t window, row, column;
  std::string keys;
  const char *old_value, *options;
  int32_t min_length, max_length, max_bytes;
};
int ds_field_input_request(const DsFieldRequest &request, std::string *text, int32_t *key);
// The request alone, flushed, answered to the wait above (the restart of a running input).
void ds_field_input_send(const DsFieldRequest &request);
// The width and height an event carries (its third and fourth word) when it is of type 6 or
// belongs to the window; else reported and 0.
int32_t ds_get_width(const DsEvent *event, int32_t window);
int32_t ds_get_height(const DsEvent *event, int32_t window);
// ChangeServer by sub-command: 1 (mode, columns) and 2 (mode) block and answer the reply's
// state; 3, 4 (flushed) and 6 only send; 8 (display) and 9 are re-entrant, 1 when good.
int ds_server_command(int sub, int32_t a = 0, int32_t b = 0);
// The debug names of the two kinds: "vx debug" 1, "va debug" 2; the second value 0; 0 unknown.
int ds_debug_kind(const char *name);
int ds_debug_kind_second(const char *name);

// ---- character windows --------------------------------------------------------------------

// ChangeCWindow with a sub-command and its values in the order of its attributes (the count
// must match; a wrong one is reported and nothing is sent). Sub-commands 8, 22, 24, 25 and 47
// are flushed.
void ds_cwindow(int32_t window, int sub, const int32_t *values = nullptr, int count = 0);
inline void ds_set_cursor(int32_t window, int32_t row, int32_t column) {
  const int32_t v[] = {row, column};
  ds_cwindow(window, 9, v, 2);
}
// Sub-command 20 with the mode of its three entry points (1, 2, 3).
void ds_mark_columns(int32_t window, int mode, int32_t row, int32_t column, int32_t columns, int32_t attribute);
int32_t ds_create_window(int32_t parent, int32_t rows, int32_t columns, int32_t row, int32_t column, int32_t foreground,
                         int32_t background);
int32_t ds_create_subwindow(int32_t parent, int32_t context, int32_t rows, int32_t columns, int32_t row, int32_t column);
int32_t ds_create_frame_window(int32_t parent, int32_t context, int32_t rows, int32_t columns, int32_t row,
                               int32_t column, int32_t x, int32_t y);
void ds_window_command(int32_t window, int32_t code);
void ds_print_text(int32_t window, const char *text);
void ds_print_bytes(int32_t window, const char *text, int32_t length);
void ds_print_repeat(int32_t window, int32_t count, char c);
int ds_printf(int32_t window, const char *format, ...) __attribute__((format(printf, 2, 3)));
void ds_print_open_paren(int32_t window);
int32_t ds_aux_open(int32_t window);  // blocking: the reply's DsNtype, -1 on a reply error
void ds_aux_print(int32_t window, const char *text, int32_t size, int32_t mode);
void ds_aux_close(int32_t window);
void ds_print_string(int32_t window, int32_t x, int32_t y, const char *text, int32_t attribute);
void ds_draw_box(int32_t window, int32_t x, int32_t y, int32_t width, int32_t height, int32_t attribute);
void ds_draw_line_char(int32_t window, int32_t feature, int32_t attribute);
// Blocking: 1 with the cursor (0, 0 on a reply error); re-entrant under DS_RETRY|DS_RESTART.
int ds_get_cursor(int32_t window, int32_t *row, int32_t *column, bool block);
int ds_get_window_size(int32_t window, int32_t *rows, int32_t *columns);  // re-entrant (DS_RETRY)
// The key read: 1 with the key (translated), 0 waiting; option 99 polls and never waits.
int ds_keyin(int32_t window, int32_t *key, int option);
// A stored screen from the stream as PrintString requests (x, y, attribute, length, text per
// record; length 0 ends); the companion reads over a fast form's text block without sending.
// 0 when the stream ended inside a record.
int ds_print_dump(int32_t window, STRM *in);
int ds_skip_text_block(STRM *in);
