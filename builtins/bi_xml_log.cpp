// The XML process log: a process listens to the messages of another process of the shell. Each
// message of a listened process becomes an element "mesg(<log>.<message>)" with the text as its
// data, in the listened process's context; the listener fetches copies and clears them. The
// shell's message paths reach it through xml_log_add_message.
#include <cstdio>
#include <cstring>
#include <string>

#include "builtins/bi_process_life.h"
#include "builtins/bi_xml.h"
#include "builtins/builtins_seam.h"
#include "vm/vm.h"
#include "vm/vm_builtin_api.h"
#include "xml/xml.h"

namespace {

// One listened process. The collected elements are held by handle, so an element freed by any
// other path (its context deleted at the process's end) is simply gone.
struct LogListener {
  LogListener *next, *prev;
  int32_t listened, listener;
  int32_t log_number, message_number;
  int32_t log;  // handle of the first collected element, 0 when the log is empty
};

LogListener *listeners = nullptr;  // shell-wide, newest first

LogListener *listener_of(int32_t pid) {
  for (LogListener *l = listeners; l; l = l->next)
    if (l->listened == pid) return l;
  return nullptr;
}

XmlNode *last_of(XmlNode *n) {
  while (n && n->right) n = n->right;
  return n;
}

// Frees the collected elements (in the listened process's context, while it lives).
void empty_log(LogListener *l) {
  XmlNode *first = xmlNodeFromHandle(l->log);
  proc_header *p = find_process(l->listened);
  if (first && p && p->bi_data && p->bi_data->xml) xmlDeleteList(p->bi_data->xml, last_of(first), first);
  l->log = 0;
}

void remove(LogListener *l) {
  empty_log(l);
  if (l->prev)
    l->prev->next = l->next;
  else
    listeners = l->next;
  if (l->next) l->next->prev = l->prev;
  delete l;
}

// At a process's end: the listeners it installed go; the logs of it as listened process go too
// (their elements would go with its context).
void release_logs(proc_header *p) {
  for (LogListener *l = listeners, *next; l; l = next) {
    next = l->next;
    if (l->listener == p->pid)
      remove(l);
    else if (l->listened == p->pid)
      empty_log(l);
  }
}

int32_t pid_arg(int i) { return get_lval(bi_arg(i)); }

int install_listener(int argc) {
  if (bi_too_few(argc, 1, -1)) return BI_DONE;
  int32_t pid = pid_arg(1);
  if (!listener_of(pid)) {
    auto *l = new (std::nothrow) LogListener{};
    if (!l) return result_lval(-1), BI_DONE;
    l->listened = pid;
    l->listener = cur_proc ? cur_proc->pid : 0;
    l->next = listeners;
    if (listeners) listeners->prev = l;
    listeners = l;
  }
  result_lval(0);
  return BI_DONE;
}

int deinstall_listener(int argc) {
  if (argc < 1) return BI_DONE;
  if (LogListener *l = listener_of(pid_arg(1))) remove(l);
  return BI_DONE;
}

int put_string_to_log(int argc) {
  if (argc < 2) return BI_DONE;
  proc_header *p = find_process(pid_arg(1));
  if (!p || p->phase != 0) return BI_DONE;
  char text[1023];
  if (_get_sval(bi_arg(2), text, sizeof text, 0x2) < 0) return BI_DONE;
  xml_log_add_message(p, text);
  return BI_DONE;
}

int get_log(int argc) {
  if (bi_too_few(argc, 1, 0)) return BI_DONE;
  LogListener *l = listener_of(pid_arg(1));
  XmlNode *first = l ? xmlNodeFromHandle(l->log) : nullptr;
  XmlContext *c = bi_xml_context(cur_proc);
  XmlNode *copy = first && c ? xmlDuplicateDetached(c, last_of(first), first) : nullptr;
  result_lval(copy ? xmlNodeHandle(copy) : 0);
  return BI_DONE;
}

int cleanup_log(int argc) {
  if (argc < 1) return BI_DONE;
  int32_t pid = pid_arg(1);
  proc_header *p = find_process(pid);
  LogListener *l = listener_of(pid);
  if (p && l) empty_log(l);
  return BI_DONE;
}

const bi_row kRows[] = {
    {"xmlinstallloglistener", install_listener}, {"xmldeinstallloglistener", deinstall_listener},
    {"xmlputstringtolog", put_string_to_log},    {"xmlgetlog", get_log},
    {"xmlcleanuplog", cleanup_log},
};

}  // namespace

void xml_log_add_message(proc_header *process, const char *text) {
  if (!process) process = cur_proc;
  if (!process || !text) return;
  LogListener *l = listener_of(process->pid);
  if (!l) return;
  XmlContext *c = bi_xml_context(process);
  if (!c) return;
  XmlNode *first = xmlNodeFromHandle(l->log);
  if (!first) {
    l->log = 0;
    l->log_number++;
    l->message_number = 0;
  }
  l->message_number++;
  char name[40];
  std::snprintf(name, sizeof name, "mesg(%d.%d)", int(l->log_number), int(l->message_number));
  XmlNode *e = xmlNewDataElement(nullptr, name, c, text);
  if (!e) return;
  if (!first)
    l->log = xmlNodeHandle(e);
  else
    xmlMoveList(e, last_of(first), XML_AFTER, e);
}

void bi_xml_log_install() {
  bi_install("builtins", kRows);
  bi_register_process_release(2, "xml log", release_logs);
}
