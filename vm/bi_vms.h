// vms messages between the 4GL processes of one shell: typed texts sent to one process or to
// every process listening to a mask name, the message queue and the waiting receive, the mask
// lists, the mask file that names a process to start for a mask nobody listens to, the
// messages the shell sends itself (process start and end, shutdown, user messages) and the
// vms.* built-ins.
#pragma once
#include <cstdint>
#include <string>

struct proc_header;
struct STRM;

// Limits: texts sent and received, mask names given to the built-ins, event values.
inline constexpr int32_t VMS_TEXT_MAX = 16384;
inline constexpr int VMS_MASK_MAX = 31;
inline constexpr int VMS_EVENT_LONGS = 12;
inline constexpr int32_t VMS_EVENT_TYPE = 18;  // DsNbucketMessage

// A queued message (in the receiver's memory group, with its own copies of text and mask).
struct vms_node {
  char *text;
  char *mask;  // null: sent without a mask
  int32_t sender;
  int32_t type;
  vms_node *next;
  int32_t length;
};

// One mask name of a process (in its memory group).
struct vms_mask_node {
  vms_mask_node *next;
  char *name;
};

// A message being sent.
struct vms_message {
  const char *text;
  int32_t length;                 // -1 or -2: up to the zero byte
  const char *mask;               // null: none
  bool has_event;
  int32_t event[VMS_EVENT_LONGS];  // the event in its long-array form (element 0 the type)
  int32_t type;
  proc_header *sender;
  int32_t last_receiver;          // filled while sending; 0 nobody
};

// A record of the mask file.
struct vms_mask_record {
  char *name;
  char *object;
  vms_mask_record *link;
  uint8_t auto_mask;  // the started process gets the mask
  uint8_t boot;       // started at shell start-up and by vms.init
  uint8_t started;
};


// Sends a message from the current process: event values (count of them, null for none) or a
// type; to pid, or with pid 0 to every process with the mask. The last receiver's pid, 0 when
// nobody received it.
int32_t vms_send_message(const int32_t *values, int count, const char *text, int32_t length, int32_t type,
                         const char *mask, int32_t pid);
// The same from a given sending process (the shell's own messages).
int32_t vms_send_message_from(proc_header *sender, const int32_t *values, int count, const char *text, int32_t length,
                              int32_t type, const char *mask, int32_t pid);
// Queues the message for one receiver when its mask (if any) is one the receiver listens to.
void send_vms(proc_header *receiver, vms_message *m);

// Takes (or with peek leaves) the first message of the current process whose type passes the
// filter (0 every type, t > 0 only t, -t every type up to t): its text (at most 16384 bytes),
// sender, type and mask (cut to mask_size - 1 bytes). Nothing there: with no_wait the text is
// empty and the sender -1 (result 0); without, the process waits (result -1, the handler
// returns at once and is called again when a message comes).
int vms_receive(int32_t *sender, std::string *text, char *mask, int mask_size, int no_wait, int32_t filter,
                int peek);
// True when a message of that type passes the filter.
bool vms_type_passes(int32_t filter, int32_t type);

void vms_add_mask(proc_header *p, const char *name);
void vms_delete_mask(proc_header *p, const char *name);
bool vms_has_mask(const proc_header *p, const char *name);

// The mask file: read on first use ($VMS_MASK_FILE, else lib/vms_mask under the installation
// root); the record of a mask name, or null.
vms_mask_record *vms_read_masks(const char *name);
// Reads mask-file lines from a stream into the table (records already there are kept): the
// number of records added.
int vms_read_mask_stream(STRM *s);
// Splits one line into the fields of a record: false for a comment, a line of fewer than three
// or more than seven fields, or an empty mask or object name.
bool vms_parse_mask_line(const char *line, std::string *mask, std::string *object, bool *auto_mask, bool *boot);
// Forgets the table (it is read again on the next use).
void vms_mask_table_reset();
#ifdef NTV_TEST_SEAMS
// The posting of a message's event (null: post_vms_event, vm/bi_event.h).
void vms_set_post_event_for_test(int (*post)(const int32_t *longs, int32_t target_pid));
// Forgets the table and that vms.init ran, as in a new shell (tests that call vms.init again).
void vms_reset_for_test();
#endif
// The records in table order (tests and listings): record null starts, index kept by the caller.
vms_mask_record *vms_mask_next(vms_mask_record *r, int32_t *index);
// Starts the process a record names as a child of the current process; null when it could not.
proc_header *vms_start_mask_process(vms_mask_record *r);
// Starts the process of every boot record not yet started (skipping objects whose name
// contains "ttstpoledaem" when asked): the shell's start-up and vms.init.
void vms_start_boot_processes(bool skip_poll_daemon);

// The shell's own messages.
void vms_process_created(proc_header *p);    // "startup.child" to the parent, "startup" to all
void vms_process_ended(proc_header *p);      // "exit.child" to the parent, "exit" to all
void vms_process_destroyed(proc_header *p);  // "vms.shutdown" when only its listeners are left
// A user message (the two texts joined by ':') to every process listening to "vshell.message".
void vms_send_user_message(const char *text1, const char *text2);
// A DLL request of the display server: to the registered process (pid > 0), else to every
// process listening to "vms.exec.dll".
void vms_send_exec_dll(const char *request, int32_t registered_pid);

// Installs vms.send, vms.receive$, vms.peek$, vms.receive.buffer, vms.add.mask, vms.delete.mask
// and vms.init.
void vm_vms_builtins_install();
