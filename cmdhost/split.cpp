// Splitting of a program's command line into the argument vector that it is started with (no
// shell is involved, so no text of a request can start a second command).
#include "cmdhost/cmdhost.h"

int cmdhost_split_command(char *buf, char **argv, int max) {
  int count = 0;
  char *in = buf, *out = buf;
  for (;;) {
    while (*in == ' ' || *in == '\t') ++in;
    if (!*in) break;
    if (count >= max - 1) return -1;
    argv[count++] = out;
    bool quoted = false;
    while (*in && (quoted || (*in != ' ' && *in != '\t'))) {
      if (in[0] == '\\' && in[1] == '"') {
        *out++ = '"';
        in += 2;
      } else if (*in == '"') {
        quoted = !quoted;
        ++in;
      } else {
        *out++ = *in++;
      }
    }
    if (quoted) return -1;
    bool more = *in != 0;
    if (more) ++in;  // the separator (the word's end is written over it or before it)
    *out++ = 0;
    if (!more) break;
  }
  argv[count] = nullptr;
  return count;
}
