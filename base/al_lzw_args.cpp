// Option parser of the compress engine: groups of option letters, -b with its width, and the
// file names, into the mode word, the flag word and the null-terminated file list.
#include <cstdio>
#include <cstdlib>

#include "base/al_log.h"
#include "base/al_lzw.h"

namespace {

void option_error(char *errbuf, const char *text, int c) {
  if (errbuf) {
    std::snprintf(errbuf, LZW_ERRBUF_SIZE, text, c);
    return;
  }
  Log_mesg("al_lzw_args", __LINE__, "parse_compress_arguments", 0, text, c);
}

}  // namespace

int parse_compress_arguments(char **argv, char **file_list, uint32_t *mode, int argc, uint32_t *flags,
                             char *errbuf) {
  uint32_t m = LZW_BLOCK;
  uint32_t f = 0;
  int maxbits = LZW_MAXBITS;
  int result = 0;
  int nfiles = 0;
  bool stop = false;
  if (errbuf) errbuf[0] = 0;

  for (int a = 1; a < argc && !stop; a++) {
    char *arg = argv[a];
    if (arg[0] != '-') {
      file_list[nfiles++] = arg;
      continue;
    }
    for (char *p = arg + 1; *p; p++) {
      switch (*p) {
        case 'C': m &= ~LZW_BLOCK; break;
        case 'D': m |= LZW_DEBUG | LZW_VERBOSE; break;
        case 'f':
        case 'F': m |= LZW_FORCE; break;
        case 'v':
        case 'V': f |= LZW_VERSION; stop = true; break;
        case 'h': f |= LZW_HELP; stop = true; break;
        case 'c': m |= LZW_STDOUT; break;
        case 'd': f |= LZW_EXPAND; break;
        case 'n': m |= LZW_NOHEADER; break;
        case 'q': m &= ~LZW_VERBOSE; break;
        case 'u': m |= LZW_VERBOSE; break;
        case 'b':
          // The value is the rest of this argument, else the next argument; either is consumed.
          if (p[1]) {
            maxbits = std::atoi(p + 1);
          } else if (a + 1 < argc) {
            maxbits = std::atoi(argv[++a]);
          } else {
            option_error(errbuf, "Missing maxbits\n", 0);
            result = 1;
            stop = true;
            break;
          }
          while (p[1]) p++;
          break;
        default:
          option_error(errbuf, "Unknown flag: '%c'; ", *p);
          result = 1;
          stop = true;
          break;
      }
    }
  }
  file_list[nfiles] = nullptr;
  if (maxbits < LZW_INIT_BITS) maxbits = LZW_INIT_BITS;
  if (maxbits > LZW_MAXBITS) maxbits = LZW_MAXBITS;
  *mode = m | uint32_t(maxbits);
  *flags = f;
  return result;
}
