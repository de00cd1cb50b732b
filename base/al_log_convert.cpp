// Conversion of TSS text for the log: to the native code page or to UTF-8 through the text
// support, with characters that cannot be shown written as hexadecimal forms.
#include <cstdio>
#include <cstring>

#include "base/al_log.h"
#include "base/services.h"

namespace {

constexpr size_t kCap = LOG_TEXT_MAX;

int convert(const char *in, int len, char *out, size_t cap) {
  return al_text.tss_to_external(in, len, out, cap, al_text.read_mbstore() == 1 ? 0 : 1);
}

}  // namespace

void ConvertTssLogString(char *output, const char *input) {
  if (!al_text.bound()) {
    std::snprintf(output, kCap, "%s", input);
    return;
  }
  int r = convert(input, -1, output, kCap);
  if (r >= 0) return;
  if (r != -3) {
    if (std::strlen(input) < 16304)
      std::snprintf(output, kCap, "Error in ConvertTssLogString; return value was %d; input string was %s\n", r, input);
    else
      std::snprintf(output, kCap, "Error in ConvertTssLogString; return value was %d\n", r);
    return;
  }

  // Piece by piece: plain bytes are copied, the rest converted where it can be.
  size_t w = 0;
  const unsigned char *p = reinterpret_cast<const unsigned char *>(input);
  while (*p) {
    size_t left = kCap - w;
    if (*p < 0x80) {
      if (left < 2) break;
      output[w++] = char(*p++);
      continue;
    }
    r = convert(reinterpret_cast<const char *>(p), -1, output + w, left);
    if (r >= 0) {
      w += size_t(r);
      break;
    }
    if (r == -3) {
      // Convert this one character alone; what cannot be shown becomes a hexadecimal form.
      bool ext = *p == 0x9B;
      size_t clen = 1;
      if (ext)
        while (clen < 4 && p[clen]) clen++;
      r = convert(reinterpret_cast<const char *>(p), int(clen), output + w, left);
      if (r >= 0) {
        w += size_t(r);
        p += clen;
        continue;
      }
    }
    if (r == -3) {
      bool ext = *p == 0x9B;
      if (left < (ext ? 12u : 4u)) break;
      if (!ext) {
        w += size_t(std::snprintf(output + w, left, "[%02x]", *p++));
        continue;
      }
      w += size_t(std::snprintf(output + w, left, "[0x%02x", *p++));
      bool cut = false;
      for (int i = 0; i < 3; i++) {
        if (!*p) {
          cut = true;
          break;
        }
        w += size_t(std::snprintf(output + w, kCap - w, "%02x", *p++));
      }
      w += size_t(std::snprintf(output + w, kCap - w, cut ? "00]" : "]"));
      if (cut) break;
      continue;
    }
    if (left > 80)
      w += size_t(std::snprintf(output + w, left, "Error in ConvertTssLogString; return value was %d\n", r));
    else
      std::fputs("Error in ConvertTssLogString during writing to logfile\n", stderr);
    break;
  }
  output[w < kCap ? w : kCap - 1] = 0;
}
