// The message table of the virtual machine and the shell.
#include "vm/vm_messages.h"

#include <cstdarg>
#include <cstdio>
#include <string>
#include <string_view>

#include "base/al_log.h"
#include "base/al_msg.h"
#include "vm/vm_hooks.h"

namespace {

const char *texts[VM_MSG_COUNT];

// The conversions of a format, in order (flags, width and precision included): two texts whose
// lists are equal read the same arguments.
std::string conversions(const char *format) {
  std::string out;
  for (const char *p = format; *p; ++p) {
    if (*p != '%') continue;
    if (p[1] == '%') {
      ++p;
      continue;
    }
    const char *start = p++;
    while (*p && std::string_view("-+ #0123456789.*hlLqjzt").find(*p) != std::string_view::npos) ++p;
    if (!*p) break;
    out.append(start, size_t(p - start + 1));
    out += ' ';
  }
  return out;
}

}  // namespace

AlTextEntry vm_message_table[] = {
#define VM_MESSAGE(key, text) {#key, &texts[key], text},
#include "vm/vm_messages.inc"
#undef VM_MESSAGE
    {nullptr, nullptr, nullptr},
};
static_assert(sizeof vm_message_table / sizeof vm_message_table[0] == VM_MSG_COUNT + 1,
              "one row per message");

const char *vm_msg(VmMsgId id) {
  if (!texts[id]) al_text_defaults(vm_message_table);
  return texts[id];
}

void vm_message_key(int severity, int id, ...) {
  if (id < 0 || id >= VM_MSG_COUNT) return;
  char buf[2048];
  va_list ap;
  va_start(ap, id);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(buf, sizeof buf, vm_msg(VmMsgId(id)), ap);
#pragma GCC diagnostic pop
  va_end(ap);
  vm_message(severity, "%s", buf);
}

int vm_messages_check() {
  int restored = 0;
  for (int i = 0; i < VM_MSG_COUNT; ++i) {
    const AlTextEntry &row = vm_message_table[i];
    // A default text (kept as it stands, with no escapes to resolve) fits itself.
    if (!texts[i] || texts[i] == row.default_text) continue;
    if (conversions(texts[i]) == conversions(row.default_text)) continue;
    Log_mesg("vm_messages", __LINE__, "vm_messages_check", 0,
             "Message %s of the catalogue does not fit its arguments: \"%s\"", row.key, texts[i]);
    texts[i] = nullptr;
    ++restored;
  }
  if (restored) {
    // The defaults of the refused texts (the others keep the catalogue's).
    const char *kept[VM_MSG_COUNT];
    for (int i = 0; i < VM_MSG_COUNT; ++i) kept[i] = texts[i];
    al_text_defaults(vm_message_table);
    for (int i = 0; i < VM_MSG_COUNT; ++i)
      if (kept[i]) texts[i] = kept[i];
  }
  return restored;
}
