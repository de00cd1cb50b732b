// The display-server session: the connection in its three modes (named pipes made by a display
// server, the parent's socket pair, the null device), the greeting, InitServer with the list
// that describes the user and the runtime, the server's properties from its answer, the key map,
// the session file, the negative acknowledgement of a failed start and the end of the session.
#include "ui/ds_client.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/al_devtools.h"
#include "base/al_esc.h"
#include "base/al_log.h"
#include "base/debug_bits.h"
#include "base/al_path.h"
#include "base/al_res.h"
#include "base/al_socket.h"
#include "base/al_timer.h"
#include "base/al_user.h"
#include "base/ipc_chan.h"
#include "base/ipc_input.h"
#include "base/services.h"
#include "base/strm.h"
#include "text/tss_locale.h"
#include "ui/ds_events.h"
#include "ui/ds_input.h"
#include "ui/ds_requests.h"
#include "ui/ds_session.h"
#include "ui/ihash.h"
#include "vm/vm.h"
#include "vm/vm_seams.h"

namespace {

constexpr const char *kSource = "ds_bcnct";

// Session state: 0 before start-up and after ds_close_server, 1 once ds_init_server has succeeded,
// -1 after a loss. ds_close_server sends its farewell only from 1, so a lost session must be
// marked -1 before closing.
int state = 0;
time_t start_time = 0;
// Holds the DsConnect mode in use (0, 2 or 4), or -1 while there is no connection; ds_connected
// tests only the sign.
int mode_connected = -1;
int utf8_mode = 0;
// Keeps the type settled in DsConnect. type_of_server starts with the same value but is replaced
// by the server's answer, or by 5 when the session runs without a server.
int kind = 0;
int type_of_server = 0;
int16_t properties[8];
int32_t server_flags = 0;
std::string prog_id;
char display_host[32] = "127.0.0.1";

void (*on_ds_timeout)() = nullptr;
void (*on_session_timeout)() = nullptr;

// ---- waits -------------------------------------------------------------------------------

bool default_try_wait(int ms) { return ds_input_wait(ms); }
void default_pause(int seconds) { vsh_sleep(seconds); }
time_t default_clock() { return time(nullptr); }
// The three waits go through pointers so that ds_set_session_waits can replace them; a null
// argument there puts the default back.
bool (*try_wait)(int ms) = default_try_wait;
void (*pause_for)(int seconds) = default_pause;
time_t (*session_clock)() = default_clock;

// ---- streams -----------------------------------------------------------------------------

void input_ready(intptr_t, intptr_t) {
  // A negative read result is treated as the loss of the session: it is only marked here, and the
  // closing is left to ds_close_server.
  if (DsReadInput() < 0) ds_session_lost();
}
// Input already read into the stream's buffer no longer makes the descriptor readable, so the
// event loop needs this check to notice requests that arrived together in one read.
int fifo_has_input(intptr_t, intptr_t) { return DsInputStream && DsInputStream->rcnt > 0; }

void loss_hook(STRM *, void *) { ds_session_lost(); }

void fatal_handler(const char *text) {
  Log_mesg(kSource, __LINE__, "ds_fatal_error_handler", 0, "%s", text);
  stop(-1);
}

// stat follows symbolic links, so a link that leads to a pipe also passes; a missing path gives
// false.
bool is_fifo(const char *path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISFIFO(st.st_mode);
}

// Takes the connection apart; it also works with no streams set. Both stream pointers are fetched
// first because ds_input_set_streams clears them. The input is taken out of the event loop before
// it is closed, since sfileno needs an open stream and a closed descriptor number could be reused
// by another file.
void disconnect() {
  STRM *in = ds_input_stream(), *out = ds_output_stream();
  if (in) {
    if (in->flags & STRM_IPC) {
      IpcRemoveInputStream(in);
    } else if (mode_connected == 0) {
      IpcRemoveObject(sfileno(in));
    }
  }
  ds_input_set_streams(nullptr, nullptr, 0);
  DsInputStream = nullptr;
  if (in) sclose(in);
  if (out) sclose(out);
  ds_input_detach();
  ds_null_server_close();
  DsRepliesClear();
  mode_connected = -1;
}

// ---- the InitServer list -----------------------------------------------------------------

void add(std::vector<DsInitItem> *items, const char *key, const std::string &value) {
  items->push_back(DsInitItem{key, value, false});
}

// Tests from the highest level down, so the first match wins: a version that passes the 73 test
// but not the 76 one gives 10. The version must be determined before the tests are asked.
int tools_level() {
  determine_DT_version();
  return dt_at_least_76() ? 15 : dt_at_least_73() ? 10 : dt_at_least_71() ? 5 : 0;
}

// Both the hook and its result may be null; either gives an empty string, because a std::string
// must not be built from a null pointer.
std::string version_item(int item) {
  const char *t = port_version_item ? port_version_item(item, "") : "";
  return t ? t : "";
}

// Appends to *text without clearing it, so callers pass an empty string. An empty file still
// counts as success; false means that the file could not be opened.
bool read_file(const char *path, std::string *text) {
  FILE *f = std::fopen(path, "r");
  if (!f) return false;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text->append(buf, n);
  std::fclose(f);
  return true;
}

// The next line as a reader of at most cap-1 bytes a line gives it (a longer line goes on in the
// next); false at the end.
bool next_line(const std::string &text, size_t *at, size_t cap, std::string *line) {
  if (*at >= text.size()) return false;
  // The newline stays part of the line. With cap 512, a line of 600 bytes comes back as 511 bytes
  // and then 89, and callers parse the second piece as a line of its own.
  size_t nl = text.find('\n', *at);
  size_t end = nl == std::string::npos ? text.size() : nl + 1;
  if (end - *at > cap - 1) end = *at + cap - 1;
  line->assign(text, *at, end - *at);
  *at = end;
  return true;
}

void trim_right(std::string *s) {
  while (!s->empty() && (s->back() == ' ' || s->back() == '\t' || s->back() == '\r' || s->back() == '\n'))
    s->pop_back();
}

// ---- the key map -------------------------------------------------------------------------

using KeyMap = ui::IHash<DsKeyBinding, &DsKeyBinding::key, &DsKeyBinding::next, &DsKeyBinding::prev>;
KeyMap *key_map = nullptr;

// Gives a key its one binding: an older one is unlinked before it is deleted, so the last
// definition wins. kind_of is 1 for a string, 2 for a process, 3 for a subprocess, 4 for an action
// and 5 for a key map; action matters only for 4, value for the others.
void bind(uint32_t key, int kind_of, int action, const std::string &value) {
  if (!key_map) key_map = new KeyMap(64, ui::ReleaseDelete<DsKeyBinding>);
  if (DsKeyBinding *old = key_map->Lookup(key)) {
    key_map->Remove(old);
    delete old;
  }
  key_map->Insert(new DsKeyBinding{key, nullptr, nullptr, kind_of, action, value});
}

// ---- the session ---------------------------------------------------------------------------

void take_properties(const DsReply *reply) {
  // Cleared first so that a reply with fewer than eight values leaves zeros in the rest, not
  // values of an earlier session. The copy loop stops at eight however long the reply's array is.
  std::memset(properties, 0, sizeof properties);
  const void *data = nullptr;
  int32_t value = 0;
  if (DsGetAttribute(&reply->list, int(DsAttr::DsNshortArray), nullptr, &data) && data) {
    int32_t n = DsGetAttributeLength(&reply->list, int(DsAttr::DsNshortArray));
    for (int32_t i = 0; i < n && i < 8; ++i) properties[i] = static_cast<const int16_t *>(data)[i];
  }
  if (DsGetAttribute(&reply->list, int(DsAttr::DsNserverType), &value, nullptr)) type_of_server = value;
  DsGetAttribute(&reply->list, int(DsAttr::DsNflags), &server_flags, nullptr);
  prog_id.clear();
  if (DsGetAttribute(&reply->list, int(DsAttr::DsNprogId), nullptr, &data) && data)
    prog_id = static_cast<const char *>(data);
  // The display host is taken from the first source that has one: the name in the reply, the peer
  // address of the parent's socket in mode 2, then this machine's own name. If none answers, the
  // old text stays. Each copy is cut to 31 bytes and the terminator.
  if (DsGetAttribute(&reply->list, int(DsAttr::DsNname), nullptr, &data) && data) {
    std::snprintf(display_host, sizeof display_host, "%s", static_cast<const char *>(data));
    return;
  }
  STRM *in = ds_input_stream();
  if (mode_connected == 2 && in && SockPeerAddress(ipc_channel_ops.wait_fd(in)) > 0) {
    std::snprintf(display_host, sizeof display_host, "%s", SockPeerAddressText());
    return;
  }
  char host[128];
  if (al_gethostname(host) == 0) std::snprintf(display_host, sizeof display_host, "%s", host);
}

}  // namespace

// ---- connection ----------------------------------------------------------------------------

int DsConnect(int mode, int type, int argc, char **argv, int unicode) {
  // Connects in one of three modes and returns 1, or 0 on failure. Only the streams, hooks and
  // text mode are set up here; state stays as it is until ds_init_server succeeds. The type tables
  // are checked before anything is opened, so a failure there has nothing to undo.
  if (!DsCheckAttributeTypeTable() || !DsCheckObjectTypeTable() || !DsCheckMessageTypeTable() ||
      !DsCheckEventTypeTable())
    return 0;
  DsWireReset();
  STRM *in = nullptr, *out = nullptr;
  if (mode == 4) {
    // No display server: requests go to the null device, nothing is read from it. The null
    // server's pipe carries the events a test sends.
    out = sopen("/dev/null", -1, "w");
    in = sopen("/dev/null", -1, "r");
    int events = ds_null_server_open();
    if (!out || !in || events < 0) {
      if (out) sclose(out);
      if (in) sclose(in);
      return 0;
    }
    ds_input_attach(events);
    ds_input_set_streams(in, out, 0);
    DsInputStream = in;
    mode_connected = 4;
    kind = type_of_server = type;
    utf8_mode = unicode != 0;
    DsWireSetUtf8(utf8_mode);
    return 1;
  }
  if (mode == 0) {
    // DS_SERVER overrides the caller's type, and only its first two letters count. Any other value
    // leaves the caller's type in force, which must then be 1 or 2.
    const char *env = std::getenv("DS_SERVER");
    if (env && std::strncmp(env, "va", 2) == 0)
      type = 2;
    else if (env && std::strncmp(env, "vx", 2) == 0)
      type = 1;
    if (type != 1 && type != 2) {
      DsError(kSource, "DsConnect", DsText::DS_UNKNOWNSERVER);
      return 0;
    }
    const char *name = type == 2 ? "va" : "vx";
    char to_server[600], from_server[600];
    std::snprintf(to_server, sizeof to_server, "%s/%s.to.vshell", al_vse_tmp_dir(0), name);
    std::snprintf(from_server, sizeof from_server, "%s/vshell.to.%s", al_vse_tmp_dir(0), name);
    // Only pipes that a display server made: a missing name is never created as a file.
    bool ok = true;
    // The loop goes on after a failure so that each unusable pipe is reported by its path.
    for (const char *path : {to_server, from_server}) {
      if (!is_fifo(path)) {
        DsError(kSource, "DsConnect", DsText::DS_OPENFAILED, path);
        ok = false;
      }
    }
    if (!ok) return 0;
    // A blocking open of one end of a named pipe waits until the other end is opened. The display
    // server therefore has to open its ends in the matching order, to_server first, or both sides
    // wait for each other. If the first open fails, the second is not tried, as it could block for
    // nothing.
    int wfd = open(to_server, O_WRONLY | O_CLOEXEC);
    int rfd = wfd < 0 ? -1 : open(from_server, O_RDONLY | O_CLOEXEC);
    if (wfd >= 0) out = sfdopen(wfd, "w");
    if (rfd >= 0) in = sfdopen(rfd, "r");
    if (DsGetTrace()) DsTrace("manually connected\n");
  } else if (mode == 2) {
    STRM *pair[2] = {nullptr, nullptr};
    if (IpcConnectToParent(argv, pair, argc) < 0) return 0;
    in = pair[0];
    out = pair[1];
  } else {
    return 0;
  }
  // Either stream may have failed alone, so the one that did open is closed before giving up.
  if (!in || !out) {
    if (in) sclose(in);
    if (out) sclose(out);
    return 0;
  }
  kind = type_of_server = type;
  ds_input_set_streams(in, out, 1);
  DsInputStream = in;
  mode_connected = mode;
  // An IPC stream reports its own loss, so both directions get the hook. A named pipe is watched
  // by descriptor, with fifo_has_input covering bytes already buffered, and a loss shows up as a
  // failed read in input_ready.
  if (in->flags & STRM_IPC) {
    IpcAddInputStream(in, input_ready, 0);
    IpcCtl(IPC_CTL_SET_LOSS_HOOK, reinterpret_cast<void *>(loss_hook), in);
    IpcCtl(IPC_CTL_SET_LOSS_HOOK, reinterpret_cast<void *>(loss_hook), out);
  } else {
    IpcAddObject(sfileno(in), fifo_has_input, input_ready, 0);
  }
  utf8_mode = unicode != 0;
  DsWireSetUtf8(utf8_mode);
  DsSetFatalHook(fatal_handler);
  return 1;
}

int ds_connected() { return mode_connected >= 0; }

// Only records the loss. After ds_close_server, with state 0 and no connection, a late call
// changes nothing.
void ds_session_lost() {
  if (state == 1 || mode_connected >= 0) state = -1;
}

// ---- InitServer --------------------------------------------------------------------------

std::vector<DsInitItem> ds_init_items() {
  // The order matters when the list gets too long: ds_encode_init_list stops at the first of these
  // fixed items that does not fit, while resources are skipped one by one. The resources are
  // therefore appended last.
  std::vector<DsInitItem> items;
  AlUserEnv &u = al_user_env();
  add(&items, "lang", std::string(1, u.language ? u.language : '2'));
  add(&items, "user", al_current_user());
  // getgrgid gives null for a group id without an entry, in which case the item is sent with an
  // empty value.
  struct group *g = getgrgid(getgid());
  add(&items, "group", g && g->gr_name ? g->gr_name : "");
  add(&items, "passwd", u.passwd);
  add(&items, "wait_sec", std::to_string(int(u.lockdelay)));
  add(&items, "locale", u.locale);
  add(&items, "tssmode", TSSstore_mode() == 2 ? "utf-t" : "legacy");
  TssLocale *loc = TSScurrent_locale();
  add(&items, "charset", loc && loc->tss_charset ? loc->tss_charset : "");
  add(&items, "zerowidth", std::to_string(TSSutft_n()));
  add(&items, "ttversion", std::to_string(tools_level()));
  add(&items, "tolvane", version_item(11));
  add(&items, "tolvane_no", version_item(0));
  add(&items, "tolvane_date", version_item(14));
  add(&items, "machine_id", version_item(3));
  add(&items, "os_release", version_item(4));
  std::string path = std::string(al_vse_dir()) + "/lib/defaults/ui_resources";
  ds_read_ui_resources(path.c_str(), &items);
  return items;
}

void ds_read_ui_resources(const char *path, std::vector<DsInitItem> *items) {
  std::string text;
  if (read_file(path, &text)) ds_parse_ui_resources(text, items);
}

// Reads lines of the form "name: value". For "a.b : x:y " the name is "a.b" and the value "x:y",
// because only the first colon separates and blanks around both parts are dropped. Lines that
// start with '#' or '!', have no colon or lack either part are passed over. Entries are marked as
// resources.
void ds_parse_ui_resources(const std::string &text, std::vector<DsInitItem> *items) {
  size_t at = 0;
  std::string line;
  while (next_line(text, &at, 1024, &line)) {
    const char *p = line.c_str();
    while (*p == ' ' || *p == '\t') ++p;
    if (!*p || *p == '\n' || *p == '\r' || *p == '#' || *p == '!') continue;
    const char *colon = std::strchr(p, ':');
    if (!colon) continue;
    std::string name(p, size_t(colon - p));
    trim_right(&name);
    const char *v = colon + 1;
    while (*v == ' ' || *v == '\t') ++v;
    std::string value(v);
    trim_right(&value);
    if (name.empty() || value.empty()) continue;
    items->push_back(DsInitItem{name, value, true});
  }
}

// Packs the items into one block, each closed by a zero byte. User "bob" becomes "user=bob" in
// UTF-8 mode and "user,4,bob" otherwise, where 4 counts the three letters and the zero byte.
std::string ds_encode_init_list(const std::vector<DsInitItem> &items, int utf8) {
  std::string list;
  const size_t end_mark = utf8 ? 0 : 6;  // "<END>,"
  for (const DsInitItem &it : items) {
    std::string entry = utf8 ? it.key + "=" + it.value
                             : it.key + "," + std::to_string(it.value.size() + 1) + "," + it.value;
    entry.push_back('\0');
    // Room for the end mark is kept back on every test, so appending it afterwards cannot exceed
    // the capacity. A resource that is too long is left out and later, shorter ones may still fit;
    // a fixed item that is too long ends the list.
    if (list.size() + entry.size() + end_mark > DS_INIT_LIST_CAPACITY) {
      if (it.resource) continue;
      break;
    }
    list += entry;
  }
  // An empty list gets no end mark, so ds_init_server sees it as empty and leaves the attribute
  // out.
  if (!utf8 && !list.empty()) list += "<END>,";
  return list;
}

// Returns a copy of an encoded list with the password replaced. utf8 must be the value the list
// was encoded with, or the entry is not recognised.
std::string ds_mask_init_list(const std::string &list, int utf8) {
  std::string out;
  size_t at = 0;
  while (at < list.size()) {
    size_t nul = list.find('\0', at);
    // The end mark has no zero byte after it, so it arrives here as the remainder and is copied
    // unchanged.
    if (nul == std::string::npos) {
      out += list.substr(at);
      break;
    }
    std::string entry = list.substr(at, nul - at);
    // The mask has a fixed length, so the password's own length does not show; 9 is eight
    // asterisks plus the zero byte, which keeps the entry well-formed.
    if (utf8 ? entry.rfind("passwd=", 0) == 0 : entry.rfind("passwd,", 0) == 0)
      entry = utf8 ? "passwd=********" : "passwd,9,********";
    out += entry;
    out.push_back('\0');
    at = nul + 1;
  }
  return out;
}

// Runs after DsConnect and brings the session to state 1. The greeting is read first, since it
// comes ahead of the replies. The default key bindings are set before the user's key map is
// loaded, so the user's lines replace them.
int ds_init_server() {
  DsReadOK();  // the greeting; what it says is not examined
  ds_key_map_reset();
  char keymap_name[512];
  if (al_get_resource("keymap", keymap_name, sizeof keymap_name) == 1 && keymap_name[0])
    ds_load_key_map(keymap_name);
  start_time = session_clock();
  // With no real server to talk to, the session still counts as started. Type 5 marks this case,
  // and messages_reach_server uses it to send messages to standard error and the log.
  if (std::getenv("SPECIAL_SERVER") || mode_connected == 4 || ui_session == 0) {
    std::memset(properties, 0, sizeof properties);
    server_flags = 0;
    type_of_server = 5;
    server_type = 5;
    state = 1;
    return 1;
  }
  // The reply is later looked up under the same number the request carries, so a negative pid is
  // turned into 0 once, for both.
  int32_t pid = vm_current_pid();
  if (pid < 0) pid = 0;
  std::string list = ds_encode_init_list(ds_init_items(), utf8_mode);
  DsMessage(int(DsMessageType::InitServer), pid, 0);
  if (!list.empty())
    DsSetAttribute(utf8_mode ? int(DsAttr::DsNstringArray) : int(DsAttr::DsNdata), list.data(),
                   int32_t(list.size()));
  DsSendMessage();
  // Without this flush the request could stay in the output buffer while the loop below waits for
  // its answer.
  if (STRM *out = ds_output_stream()) sflush(out);
  list.assign(list.size(), '\0');  // the password is not kept
  int answer = 0;
  // Up to 100 waits of at most one second each, so about 100 seconds in all. A wait may return
  // early for other input, which also uses up a try. A lost session ends the loop at once.
  for (int tries = 0; tries < 100; ++tries) {
    answer = DsNextReply(pid);
    if (answer != 0 || ds_session_state() < 0) break;
    try_wait(1000);
  }
  // Any answer but 1 fails the start: 0 when the tries ran out or the session was lost, other
  // values as DsNextReply returned them. state is not set to 1.
  if (answer != 1) {
    DsError(kSource, "ds_init_server", DsText::DS_NORESPONSE);
    return 0;
  }
  take_properties(DsReplyOf(pid));
  server_type = type_of_server;
  state = 1;
  return 1;
}

int ds_session_flag() { return server_flags; }
int ds_session_state() { return state; }
int ds_server_type() { return type_of_server; }
int ds_connect_mode() { return mode_connected; }
int ds_server_kind() { return kind; }
int32_t ds_server_kind_now() { return type_of_server; }
const char *ds_display_host() { return display_host; }
const char *ds_prog_id() { return prog_id.c_str(); }

// Which property announces the server's own field input is the server's; the shell takes the
// eighth value of the reply, the one it keeps for itself and never hands out (an open constant,
// docs/ARCHITECTURE.md).
constexpr int kFieldInputProperty = 7;

bool ds_server_field_input() { return type_of_server == 2 && properties[kFieldInputProperty] != 0; }

#ifdef NTV_TEST_SEAMS
void ds_set_server_properties_for_test(const int16_t values[8], int32_t flags) {
  std::memcpy(properties, values, sizeof properties);
  server_flags = flags;
}
#endif

// Fills out with the server type, the first seven properties and the flags, in that order. A
// smaller n cuts the row short, and with n above 9 the further entries are not written.
int ds_server_properties(int32_t *out, int n) {
  int32_t all[9] = {type_of_server};
  for (int i = 0; i < 7; ++i) all[1 + i] = properties[i];
  all[8] = server_flags;
  for (int i = 0; i < n && i < 9; ++i) out[i] = all[i];
  return type_of_server;
}

void ds_set_session_waits(bool (*wait)(int ms), void (*pause)(int seconds), time_t (*clock)()) {
  try_wait = wait ? wait : default_try_wait;
  pause_for = pause ? pause : default_pause;
  session_clock = clock ? clock : default_clock;
}

// ---- the end -------------------------------------------------------------------------------

void ds_close_server() {
  // A lost session is only logged, because nobody is left to read a CloseServer message. A running
  // one is told to close, except on the null device. In each case the streams are closed and state
  // returns to 0.
  if (state == -1) {
    Log_mesg(kSource, __LINE__, "ds_close_server", 0, "Detected Display Server Termination");
  } else if (state == 1 && mode_connected != 4) {
    STRM *out = ds_output_stream();
    // A session younger than 10 seconds gets its pending output flushed and two more seconds, so
    // the server can deal with it before CloseServer arrives.
    if (session_clock() - start_time < 10) {
      if (out) sflush(out);
      pause_for(2);
    }
    DsSetSynchronous(0);
    if (DsGetTrace()) DsTrace("%s", DsSynchronizeText());
    DsMessage(int(DsMessageType::CloseServer), 0, 0);
    DsSendMessage();
    if (out) sflush(out);
    // Gives the server time to read the message before disconnect closes the streams under it.
    pause_for(5);
  }
  disconnect();
  state = 0;
}

// ---- start-up errors and the ready answer --------------------------------------------------

void ds_start_error(const char *text) {
  char buf[514];
  // snprintf with 513 keeps at most 512 bytes of text, which leaves room in the 514 for an added
  // newline and the terminator. A null text becomes a single newline.
  std::snprintf(buf, 513, "%s", text ? text : "");
  size_t n = std::strlen(buf);
  if (n == 0 || buf[n - 1] != '\n') std::strcat(buf, "\n");
  // On the null device or without a connection no server can show the text, so it is printed as
  // well as passed to DsSendNAck.
  if (mode_connected == 4 || mode_connected < 0) {
    std::fputs(buf, stderr);
    std::fflush(stderr);
  }
  DsSendNAck(buf);
}

void ds_read_answer() { DsReadOK(); }
void ds_send_ready() { DsSendOK(); }

// ---- run-time messages --------------------------------------------------------------------

namespace {

// The format with every '%' byte inside an extended character (0x9B and the three bytes after
// it) doubled, so that formatting keeps it as it is.
std::string mask_percent(const char *format) {
  std::string out;
  for (const char *p = format; *p; ++p) {
    if (uint8_t(*p) == 0x9B) {
      // The inner loop stops at the end of the string, so a character cut short does not read past
      // it. It leaves p one past the character, and the step back makes up for the outer loop's
      // own increment.
      for (int i = 0; i < 4 && *p; ++i, ++p) {
        out += *p;
        if (i > 0 && *p == '%') out += '%';
      }
      --p;
      continue;
    }
    out += *p;
  }
  return out;
}

// The length of text cut to at most `max` bytes at a character boundary (an extended character is
// never split).
size_t cut_at_character(const char *text, size_t len, size_t max) {
  size_t at = 0;
  while (at < len) {
    // With max 5 and two plain bytes before an extended character, the cut falls at 2, since 2 + 4
    // is over 5. An extended character missing some of its four bytes at the end of the text is
    // dropped too.
    size_t n = uint8_t(text[at]) == 0x9B ? 4 : 1;
    if (at + n > max || at + n > len) break;
    at += n;
  }
  return at;
}

// Messages go to the display server (else to standard error and the log).
bool messages_reach_server() {
  return state == 1 && type_of_server != 5 && ui_session == 1 && !std::getenv("SPECIAL_SERVER");
}

// The common path of every message: it prepares the text, posts it to listening processes, traces
// it, then sends it to the server or prints and logs it. pid 0 stands for no particular process.
void send_message_text(int32_t pid, int severity, const char *formatted) {
  static const char *const kNames[] = {"", "message", "warning", "error", "fatal.error"};
  static const char *const kTrace[] = {"", "DS MESSAGE:     %s\n", "DS WARNING:     %s\n", "DS ERROR:       %s\n",
                                       "DS FATAL ERROR: %s\n"};
  // An unknown severity is handled as an error, which also keeps the index inside the two name
  // tables.
  if (severity < 1 || severity > 4) severity = 3;
  // Every '%' doubled, except inside an extended character; the running 4GL function named for
  // warnings and errors.
  std::string text;
  size_t len = std::strlen(formatted);
  for (size_t at = 0; at < len;) {
    if (uint8_t(formatted[at]) == 0x9B) {
      size_t n = len - at < 4 ? len - at : 4;
      text.append(formatted + at, n);
      at += n;
      continue;
    }
    if (formatted[at] == '%') text += '%';
    text += formatted[at++];
  }
  const char *function = nullptr, *object = nullptr;
  if ((severity == 2 || severity == 3) && vm_debugger.location(&function, &object)) {
    char where[600];
    std::snprintf(where, sizeof where, " (%s() in object %s)", function ? function : "", object ? object : "");
    text += where;
  }
  // "vshell.message" to the processes that listen to it (none: the mask file is not read for it).
  static bool posting = false;
  // The flag keeps a message raised while the user message is being delivered from being posted
  // again, which could recurse without end. Plain messages, severity 1, are not posted.
  if (severity >= 2 && !posting) {
    bool listened = false;
    for (proc_header *p = first_process(); p && !listened; p = next_process(p)) listened = vms_has_mask(p, "vshell.message");
    if (listened) {
      posting = true;
      vms_send_user_message(kNames[severity], text.c_str());
      posting = false;
    }
  }
  if (vm_ui.message_hook && vm_ui.message_hook(-1) > 0) vm_tracef(kTrace[severity], text.c_str());
  if (messages_reach_server()) {
    DsMessage(int(DsMessageType::SendMessage), pid, 0);
    DsSetAttribute(int(DsAttr::DsNtype), severity);
    DsSetAttribute(int(DsAttr::DsNstring), text.c_str());
    DsSendMessage();
    if (STRM *out = ds_output_stream()) sflush(out);
    // -dbgmesg: the debugger stops in the process at its next instruction.
    if (severity != 1 && (debug_level & DBG_MESG))
      if (proc_header *p = pid ? find_process(pid) : cur_proc) vm_debugger.clear_step(p);
    return;
  }
  std::fprintf(stderr, "%s\n", text.c_str());
  std::fflush(stderr);
  Log_mesg("li_mess", __LINE__, "ds_send_message", 0, "%s", text.c_str());
}

}  // namespace

void ds_send_text(int32_t pid, int severity, const char *text) { send_message_text(pid, severity, text); }

// Formats like printf and hands the result on. The format goes through mask_percent first, because
// a '%' byte inside an extended character would otherwise be read as a conversion and take an
// argument that was not passed.
void ds_send_message(int32_t pid, int severity, const char *format, ...) {
  std::string masked = mask_percent(format);
  char text[4096];
  va_list ap;
  va_start(ap, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::vsnprintf(text, sizeof text, masked.c_str(), ap);
#pragma GCC diagnostic pop
  va_end(ap);
  if (n < 0) n = 0;
  // vsnprintf returns the length the full text would have had: 5000 means that only 4095 bytes are
  // in the buffer. The text is then cut again so that it does not end inside an extended
  // character.
  size_t len = size_t(n) < sizeof text ? size_t(n) : sizeof text - 1;
  text[cut_at_character(text, len, sizeof text - 1)] = '\0';
  send_message_text(pid, severity, text);
}

// ---- key map -------------------------------------------------------------------------------

void ds_key_map_reset() {
  // Before the first call there is no map, and bind creates it. Afterwards only the three built-in
  // bindings are left: one process, and actions 4 (restart) and 3 (debug).
  if (key_map) key_map->Clear();
  bind(0x870, 2, 0, "ottstpshell");
  bind(0x872, 4, 4, "");
  bind(0x864, 4, 3, "");
}

// Adds the bindings of a file to those in force without resetting them; a null name means the one
// in the "keymap" resource. If no name is set or the file cannot be read, it returns 0 and the
// bindings stay as they were.
int ds_load_key_map(const char *name) {
  char resource[512];
  if (!name) {
    if (al_get_resource("keymap", resource, sizeof resource) != 1 || !resource[0]) return 0;
    name = resource;
  }
  std::string text;
  if (!read_file((std::string(al_vse_dir()) + "/lib/user/" + name).c_str(), &text)) return 0;
  ds_key_map_text(text);
  return 1;
}

// Each line names a key, a keyword and an argument. "F5: string(ls -l)" gives the key F5, the
// keyword string and the rest "ls -l", once the line end and the closing bracket are removed.
// Lines with an unknown key or keyword, or without an argument, change nothing.
void ds_key_map_text(const std::string &text) {
  size_t at = 0;
  std::string buf;
  while (next_line(text, &at, 512, &buf)) {
    char *line = buf.data();
    if (line[0] == '#') continue;
    // Returns the next word and moves p past the separators behind it, so that the next call, or
    // the rest of the line, starts at real text. At the end of the line it returns an empty word.
    auto word = [](char *&p) {
      while (*p == ' ' || *p == '\t') ++p;
      char *start = p;
      while (*p && !std::strchr(":() \t\r\n", *p)) ++p;
      std::string w(start, size_t(p - start));
      while (*p && std::strchr(":() \t", *p)) ++p;
      return w;
    };
    char *p = line;
    // The two calls run in the order written, as separate declarators do, so the key is read
    // before the keyword.
    std::string key = word(p), keyword = word(p);
    std::string rest(p);
    trim_right(&rest);
    while (!rest.empty() && rest.back() == ')') rest.pop_back();
    if (key.empty() || rest.empty()) continue;
    int code = al_key_code(key.c_str());
    if (code <= 0) continue;
    if (keyword == "process" || keyword == "subprocess" || keyword == "keymap") {
      char *q = p;
      std::string arg = word(q);
      if (arg.empty()) continue;
      bind(uint32_t(code), keyword == "process" ? 2 : keyword == "subprocess" ? 3 : 5, 0, arg);
    } else if (keyword == "action") {
      char *q = p;
      int action = ds_action_value(word(q).c_str());
      // An unknown action has already been reported by ds_action_value, and the key keeps its
      // earlier binding.
      if (action) bind(uint32_t(code), 4, action, "");
    } else if (keyword == "string") {
      bind(uint32_t(code), 1, 0, rest);
    }
  }
}

const DsKeyBinding *ds_key_binding(uint32_t key) { return key_map ? key_map->Lookup(key) : nullptr; }

// Returns the word's place in the table plus one, which leaves 0 for an unknown word. The order
// must match the codes in ds_action_name and the actions bound in ds_key_map_reset.
int ds_action_value(const char *word) {
  static const char *const names[] = {"kill", "abort", "debug", "restart"};
  for (int i = 0; i < 4; ++i)
    if (std::strcmp(word, names[i]) == 0) return i + 1;
  DsError(kSource, "ds_action_value", DsText::DS_UNKNOWNACTION, word);
  return 0;
}

const char *ds_action_name(int code) {
  switch (code) {
    case 1: return "kill";
    case 2: return "abort";
    case 3: return "debug";
    case 4: return "restart actions";
  }
  return "unknown";
}

// ---- session file --------------------------------------------------------------------------

std::vector<DsSessionLine> ds_parse_session_file(const std::string &text) {
  // "edit -geom 10 20 -iconic a.txt" gives the program edit at x 10 and y 20, iconic, with the one
  // argument a.txt. Blank lines and lines with '#' in the first column are skipped.
  std::vector<DsSessionLine> lines;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
    at = nl == std::string::npos ? text.size() : nl + 1;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> words;
    for (size_t i = 0; i < line.size();) {
      while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
      size_t s = i;
      while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
      if (i > s) words.push_back(line.substr(s, i - s));
    }
    if (words.empty()) continue;
    DsSessionLine l;
    l.program = words[0];
    size_t w = 1;
    // Options: "-geom x y" and "-iconic"; what follows them are the program's arguments.
    while (w < words.size() && words[w][0] == '-') {
      std::string opt = words[w].substr(1);
      // Both numbers must be there. A "-geom" with fewer words after it ends the options and is
      // passed to the program as an argument, like any unknown option.
      if (opt == "geom" && w + 2 < words.size()) {
        l.geometry = true;
        l.x = std::atoi(words[w + 1].c_str());
        l.y = std::atoi(words[w + 2].c_str());
        w += 3;
      } else if (opt == "iconic") {
        l.iconic = true;
        ++w;
      } else {
        break;
      }
    }
    l.args.assign(words.begin() + long(w), words.end());
    lines.push_back(std::move(l));
  }
  return lines;
}

void ds_execute_session_file() {
  char name[512];
  if (al_get_resource("sessions", name, sizeof name) != 1 || !name[0]) return;
  std::string path = std::string(al_vse_dir()) + "/lib/user/" + name;
  std::string text;
  if (!read_file(path.c_str(), &text)) {
    DsError(kSource, "ds_execute_session_file", DsText::DS_NOUSERDIRFILE, al_vse_dir(), name);
    return;
  }
  for (const DsSessionLine &l : ds_parse_session_file(text)) ds_start_session_program(l);
  ds_flush();
}

// Makes the window first and the process second, so that the new process can take over a window
// that already exists. Returns the process, or null if it could not be created.
proc_header *ds_start_session_program(const DsSessionLine &l) {
  DsGeometry geometry;
  geometry.position = l.geometry;
  geometry.x = l.x;
  geometry.y = l.y;
  geometry.iconic = l.iconic ? 1 : 0;
  int32_t window = ds_create_mwindow(&geometry, ds_request_pid(), l.program.c_str(), 0, 0);
  // set_process_args wants writable char pointers, so a copy of the arguments is made; argv points
  // into these strings and is valid only while args lives.
  std::vector<std::string> args = l.args;
  std::vector<char *> argv;
  for (std::string &a : args) argv.push_back(a.data());
  proc_header *p = create_process(l.program.c_str(), 1, nullptr, nullptr);
  if (p) {
    if (!argv.empty()) vm_process_services.set_process_args(p, int(argv.size()), argv.data());
    // The process leads a group of its own, numbered by its pid. The group is set before
    // grab_mwindow, which is given that same number.
    p->pgrp = p->pid;
    if (!p->pgrp_record) p->pgrp_record = vm_ui.create_process_group(p->pid);
    vm_ui.grab_mwindow(window, p, p->pid, 0);
  }
  // Runs on both paths: after the grab when there is a process, and to remove the unused window
  // when there is none.
  ds_destroy_window(window);
  return p;
}

// Starts object in a window of its own with the formatted text as its single argument, even if
// that text is empty. Returns 0, or -1 if no process was made.
int start_window_process(const char *object, const char *format, ...) {
  va_list ap, again;
  va_start(ap, format);
  // The first vsnprintf only measures and uses up ap, so the second pass that writes the text
  // needs its own copy.
  va_copy(again, ap);
  const int n = std::vsnprintf(nullptr, 0, format, ap);
  va_end(ap);
  std::string text(size_t(n > 0 ? n : 0), '\0');
  if (n > 0) std::vsnprintf(text.data(), text.size() + 1, format, again);
  va_end(again);
  DsSessionLine line;
  line.program = object ? object : "";
  line.args = {text};
  // The window and the process are made as the initial process's: they belong to no program's
  // group until the new process takes the window.
  proc_header *was = cur_proc;
  const vm_registers regs = vm_regs;
  // The live registers are stored in the running process before another one becomes current, so
  // its record is up to date while the window and the process are made. Both cur_proc and vm_regs
  // are put back at the end, whether or not the start succeeded.
  if (was) was->regs = vm_regs;
  if (initial_process && initial_process != was) {
    cur_proc = initial_process;
    vm_regs = initial_process->regs;
  }
  proc_header *p = ds_start_session_program(line);
  ds_flush();
  cur_proc = was;
  vm_regs = regs;
  return p ? 0 : -1;
}

// ---- the message trace ---------------------------------------------------------------------

void ds_toggle_message_trace() { DsToggleTrace(); }

// Levels 0 and 1 turn the message trace off, 2 and above turn it on.
void ds_trace_level(int level) { DsSetTrace(level > 1); }

namespace {
int trace_to_server = 0;
}

// A negative argument only asks for the setting; any other value sets it first.
int ds_trace_switch(int on) {
  if (on >= 0) trace_to_server = on ? 1 : 0;
  return trace_to_server;
}

// Shows a trace line on the server as a plain message, severity 1, so it is neither posted to
// processes nor stops the debugger. The sending flag drops lines that arise while one is being
// sent.
void ds_trace_line(const char *line) {
  static bool sending = false;
  if (!trace_to_server || sending || !line || !messages_reach_server()) return;
  sending = true;
  // The message trace would write the message back into the trace, whose line comes back here.
  int hook = vm_ui.message_hook ? vm_ui.message_hook(-1) : 0;
  if (hook > 0) vm_ui.message_hook(0);
  send_message_text(cur_proc ? cur_proc->pid : 0, 1, line);
  // Puts back the level that was read before the hook was silenced, not a fixed one.
  if (hook > 0) vm_ui.message_hook(hook);
  sending = false;
}

// ---- time-outs -----------------------------------------------------------------------------

namespace {
int32_t detect_seconds = 0;
bool check_running = false;
// Each firing arms the next one. With a limit of 60 seconds and the last input 20 seconds ago it
// comes back in 40. Once input has been silent for longer than the limit the server is asked for a
// sign of life, and after an answer the full interval starts again.
void ds_timer_fired(AlTimer *) {
  time_t now = time(nullptr), last = ds_last_input_time();
  if (now - last <= detect_seconds) {
    al_timer_create(0, AL_TIMER_ALARM, ds_timer_fired, int32_t(last + detect_seconds - now) * 1000);
    return;
  }
  if (!ds_check_ds_timeout(detect_seconds, ds_max_wait)) return;  // the time-out's handler ran
  al_timer_create(0, AL_TIMER_ALARM, ds_timer_fired, detect_seconds * 1000);
}
int32_t session_seconds = 0;
int session_suspended = 0;
bool shell_idle = false;
// A result of 0 ends the chain of timers, either because the time-out is off or because the final
// alarm has been set.
void session_timer_fired(AlTimer *) {
  int32_t next = ds_check_session_timeout();
  if (next > 0) al_timer_create(0, AL_TIMER_ALARM, session_timer_fired, next * 1000);
}
void session_alarm_fired(AlTimer *) { ds_session_timeout_expired(); }
}  // namespace

void ds_set_waiting(bool on) { shell_idle = on; }

// Suspensions are counted, so nested ones need as many resumes (2) as there were suspends (1). A
// resume too many is ignored.
void ds_suspend_session_timeout(int how) {
  if (how == 1) ++session_suspended;
  else if (how == 2 && session_suspended > 0) --session_suspended;
}

// Returns the seconds until the next check, or 0 for none. The session is ended only if input and
// program activity are both older than the limit, the shell is waiting and no suspension is in
// force.
int32_t ds_check_session_timeout() {
  if (session_seconds <= 0) return 0;
  time_t now = session_clock(), input = ds_last_input_time(), ran = vm_last_activity();
  if (session_suspended) return session_seconds;
  if (now - input > session_seconds && now - ran > session_seconds && shell_idle) {
    int minutes = int(session_seconds / 60);
    proc_header *first = first_process();
    ds_send_message(first ? first->pid : 0, 2, "Vshell stopped by Session Timeout Timer (after %d minutes)", minutes);
    Log_mesg(kSource, __LINE__, "session timeout", 0, "Vshell stopped by Session Timeout Timer (after %d minutes)",
             minutes);
    // The end itself comes five seconds later, so the message just sent can still be read.
    al_timer_create(0, AL_TIMER_ALARM, session_alarm_fired, 5000);
    return 0;
  }
  // With a limit of 600 seconds and input 200 seconds ago the next check is in 400. If the input
  // is older than the limit but something else kept the session alive, the difference is not
  // positive and the full 600 are used.
  int32_t next = int32_t(input + session_seconds - now);
  return next > 0 ? next : session_seconds;
}

// The session is marked lost first, so a ds_close_server called by the handler or after it sends
// no CloseServer message.
void ds_session_timeout_expired() {
  ds_session_lost();
  ds_input_set_streams(nullptr, nullptr, 0);
  if (on_session_timeout) on_session_timeout();
}

void ds_set_timeout_handlers(void (*ds_timeout)(), void (*session_timeout)(), void (*)(const char *)) {
  on_ds_timeout = ds_timeout;
  on_session_timeout = session_timeout;
}

// Zero or less sets no timer and turns off the noting of input times on which the check depends.
void ds_arm_timeout_timer(int32_t seconds) {
  detect_seconds = seconds;
  ds_input_note_time(seconds > 0);
  if (seconds > 0) al_timer_create(0, AL_TIMER_ALARM, ds_timer_fired, seconds * 1000);
}

// A wait is used only if it is between 1 and 3000 and below the detection time. With detect 60, a
// wait of 20 stays 20, while 0, 60 and 5000 all become 30.
int32_t ds_effective_max_wait(int32_t max_wait, int32_t detect) {
  return max_wait >= detect || max_wait < 1 || max_wait > 3000 ? 30 : max_wait;
}

// Returns 1 if the server answered and 0 after the time-out handler has run. A call made while a
// check is still waiting returns 1 at once, so the time-out is not handled twice.
int ds_check_ds_timeout(int32_t detect, int32_t max_wait) {
  if (check_running) return 1;
  check_running = true;
  int32_t limit = ds_effective_max_wait(max_wait, detect);
  time_t began = time(nullptr);
  int answered = 0;
  // The limit is widened to 64 bits before scaling: 3000 times a million is 3,000,000,000, more
  // than an int32_t holds. A request that comes back early without an answer is repeated until the
  // limit has passed or the session is no longer running.
  while (!(answered = DsSendSync(int64_t(limit) * 1000000))) {
    if (time(nullptr) - began >= limit || ds_session_state() != 1) break;
  }
  check_running = false;
  if (answered) return 1;
  ds_session_lost();
  ds_input_set_streams(nullptr, nullptr, 0);
  if (on_ds_timeout) on_ds_timeout();
  return 0;
}

// Stored before the test, so that 0 also switches off a timer already running: its next check sees
// no limit and returns 0.
void ds_arm_session_timer(int32_t seconds) {
  session_seconds = seconds;
  if (seconds <= 0) return;
  ds_input_note_time(true);
  al_timer_create(0, AL_TIMER_ALARM, session_timer_fired, seconds * 1000);
}
