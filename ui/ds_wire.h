// The display-server wire format: frames in both directions (marker 0x9A 0xEA, a 16-bit class,
// a body by class, big-endian), the one outgoing request open at a time, attribute values by
// data type in the native and the UTF-8 mode, and the decoders of what the server sends. The
// tables behind it are ds_tables.h; the dispatcher that reads input and wakes processes calls
// the readers here.
#pragma once
#include <cstddef>
#include <cstdint>

#include "ui/ds_tables.h"
#include "vm/vm.h"

struct STRM;

inline constexpr uint8_t DS_MARKER0 = 0x9A, DS_MARKER1 = 0xEA;
inline constexpr int DS_MAX_ATTRIBUTES = 32;
inline constexpr int32_t DS_TEXT_CAPACITY = 4096;           // a received text keeps 4095 bytes
inline constexpr int32_t DS_MAX_BLOCK = 16 * 1024 * 1024;   // the most a block or array may hold
inline constexpr int DS_SCRATCH = 128;

// Frame classes.
enum DsFrameClass : uint16_t {
  DS_CLASS_REQUEST = 1,
  DS_CLASS_REPLY = 3,
  DS_CLASS_EVENT = 4,
  DS_CLASS_REPLY_ERROR = 5,
  DS_CLASS_SIGNAL = 6,
  DS_CLASS_SYNC = 7,  // shell to server: synchronise; server to shell: end of read loop
  DS_CLASS_FATAL = 8,
  DS_CLASS_DLL_ANSWER = 9,
  DS_CLASS_EXT_EVENT = 10,
};

// One attribute in memory: integers in value; texts, blocks and arrays at data (length bytes for
// texts and blocks, elements for arrays, host order), owned when allocated is set.
struct DsAttribute {
  int32_t id;
  int32_t allocated;
  int32_t length;
  int32_t value;
  void *data;
};

// The attributes of a received message or extended event, with two scratch buffers for short
// values.
struct DsAttrList {
  int32_t count;
  DsAttribute attrs[DS_MAX_ATTRIBUTES];
  int32_t scratch_used;
  char scratch[2][DS_SCRATCH];
};
void DsAttrListFree(DsAttrList *list);
int DsAttrIndex(const DsAttribute *attrs, int n, int id);  // -1 when absent (stops at id 0)
void DsAttrCopy(DsAttribute *to, const DsAttribute *from);  // deep, the copy allocated
void DsAttrFree(DsAttribute *a);

// The header of classes 1, 3, 5 and 9.
struct DsHeader {
  uint16_t type;
  int32_t process;
  int32_t object;
  uint32_t count;
};

// The streams and the mode, fixed at connection (dsunicode: the UTF-8 mode).
void DsWireSetStreams(STRM *in, STRM *out);
void DsWireSetUtf8(int on);
int DsWireUtf8();

// The fatal display-server error: sets the flag (DsSendMessage sends nothing from then on) and
// calls the hook. DsWireReset clears the flag and the open request (a new connection).
void DsFatal(const char *text);
void DsSetFatalHook(void (*hook)(const char *text));
int DsFatalRaised();
void DsWireReset();

// Outgoing: the open request.
void DsMessage(int type, int32_t process, int32_t object);
void DsSetAttribute(int id, int32_t value);                      // integer and long
void DsSetAttribute(int id, const char *text);                   // text (nullptr: the empty text)
void DsSetAttribute(int id, const void *data, int32_t length);  // block: bytes; arrays: elements
int DsCurrentRequest();  // its message type, -1 when none is open
int DsSendMessage();     // 1 sent, 0 nothing sent
int DsWriteSync();       // the synchronise frame, flushed
int DsSendOK();
int DsSendNAck(const char *text);
int DsReadOK();

// Incoming. Each returns 1 when the item was read, 0 when the stream ended, -1 when the frame
// was refused (reported; the rest of it is left to the marker scan).
int DsReadMessageNumber();  // the next marker
int DsReadClass(uint16_t *cls);
int DsReadMessageHeader(DsHeader *h);
// The attributes that follow a header of the message type into the list (freed first).
int DsReadAttributes(int type, uint32_t count, DsAttrList *list);
int DsReadEvent(DsEvent *ev);
int DsReadExtEvent(DsEvent *ev, DsAttrList *list);
int DsReadSignal(int32_t out[3]);
int DsReadMulFatalError(int32_t *process, int32_t *object);

// In the UTF-8 mode a key press whose key word has any of the bits 0x9A000000 carries a UTF-16
// code unit: the key word becomes its TSS character (one byte, or the bytes big-endian), 0 when
// it does not convert.
void DsConvertUnicodeKey(DsEvent *ev);

// The last reply of a 4GL process: state 0 nothing pending, 1 a reply arrived, -1 a reply error.
struct DsReply {
  int32_t type;
  int32_t state;
  int32_t object;
  DsAttrList list;
};
// Reads the attributes after a reply's header into the reply (the previous ones freed first).
int DsReadReplyInto(DsReply *reply, const DsHeader &h);
void DsSetReplyError(DsReply *reply, const DsHeader &h);
// The first attribute with the id in a list: its integer or its data; 0 with both 0 when absent.
int DsGetAttribute(const DsAttrList *list, int id, int32_t *value, const void **data);
int32_t DsGetAttributeLength(const DsAttrList *list, int id);  // 4 for integers, 0 when absent
// A DLL answer: "%s %s" of DsNdllName and DsNfunctionCall into buf; the object (the answer
// code), or 0 when one of the two is missing.
int32_t DsDllAnswerText(const DsReply *reply, char *buf, size_t size);

// One whole frame as the dispatcher meets it: the marker scan, the class and its body.
struct DsFrame {
  uint16_t cls;
  DsHeader header;
  DsEvent event;
  int32_t words[3];  // a signal's number and values; a fatal error's process and object
  DsAttrList list;
};
int DsReadFrame(DsFrame *f);  // f->list must be cleared (or freed) before the first call
