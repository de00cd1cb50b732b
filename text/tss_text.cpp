// TSS text primitives: characters, lengths, wide strings, searching, validity, single characters
// through the current converter, '%' masking, the debug print, fields of the highest or lowest
// character and the display-escape recogniser.
#include "text/tss.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "base/al_log.h"
#include "text/codeweave_binding.h"
#include "text/tss_error.h"
#include "text/tss_locale.h"

namespace {

// Bytes are handled as unsigned, so that comparisons with 0x80 and TSS_EXT hold and shifted values
// are not sign-extended.
const unsigned char *U(const char *p) { return reinterpret_cast<const unsigned char *>(p); }

constexpr uint32_t kNone = 0xFFFFFFFFu;

// Stops at the first null, so it does not read past the terminator, provided p[0] itself is not
// null.
bool complete_at(const unsigned char *p) { return p[1] && p[2] && p[3]; }

// The lead byte lands in the top eight bits, so an extended value is always above 0xFF; the other
// functions tell the two kinds apart by that.
TssWchar value_at(const unsigned char *p) {
  return TssWchar(p[0]) << 24 | TssWchar(p[1]) << 16 | TssWchar(p[2]) << 8 | p[3];
}

}  // namespace

// ---- Characters and lengths ------------------------------------------------------------------

TssWchar TSSmbs2wc(const char *p) {
  // The result 0 stands both for the end of the text and for a cut extended character; only the
  // latter also raises an error.
  const unsigned char *u = U(p);
  if (u[0] != TSS_EXT) return u[0];
  if (!complete_at(u)) {
    tss_error("TSSmbs2wc", TSS_ERROR, 40);
    return 0;
  }
  return value_at(u);
}

// Returns null at the end of the text and at a cut extended character, so loops must test the
// pointer before reading through it.
const char *TSSmbs_next(const char *p) {
  const unsigned char *u = U(p);
  if (!u[0]) return nullptr;
  if (u[0] != TSS_EXT) return p + 1;
  if (!complete_at(u)) {
    tss_error("TSSmbs2wc", TSS_ERROR, 40);
    return nullptr;
  }
  return p + 4;
}

// Here n counts bytes, not characters. An extended character cut by n or by the end of the text is
// reported, and the characters before it are returned.
int TSSmblen_n(int n, const char *text) {
  if (n <= 0) return 0;
  const unsigned char *u = U(text);
  int count = 0;
  for (int i = 0; i < n && u[i];) {
    if (u[i] != TSS_EXT) {
      count++;
      i++;
      continue;
    }
    for (int k = 1; k < 4; k++) {
      if (i + k >= n || !u[i + k]) {
        tss_error("TSSmblen_n", TSS_ERROR, 39);
        return count;
      }
    }
    count++;
    i += 4;
  }
  return count;
}

int TSSmblen(const char *text) { return TSSmblen_n(32767, text); }

// Gives the bytes that n characters take up, counting characters missing from the text as one-byte
// blanks, or -1 if they exceed limit. For "ab" and n = 5, two bytes and three blanks give 5; with
// a limit of 4 the answer is -1.
int tss_bytes_of_chars(int n, int limit, const char *text) {
  if (n <= 0) return 0;
  const unsigned char *u = U(text);
  int bytes = 0;
  for (int chars = 0; chars < n; chars++) {
    if (bytes >= limit) return -1;  // the limit is used up before n characters
    if (u[bytes] == TSS_EXT) {
      // Tested before complete_at, so that no byte beyond the limit is read.
      if (bytes + 4 > limit) return -1;
      if (complete_at(u + bytes)) {
        bytes += 4;
        continue;
      }
    } else if (u[bytes]) {
      bytes++;
      continue;
    }
    // The text ends here (a cut extended character ends it too): the rest counts as blanks.
    int missing = n - chars;
    return missing <= limit - bytes ? bytes + missing : -1;
  }
  return bytes;
}

// A single byte is valid unless it is null or the lead byte. An extended value needs the lead byte
// on top and three non-null bytes, since a null inside would end the text.
int TSSis_valid_wc(TssWchar v) {
  if (v >= 1 && v <= 0xFF) return v != TSS_EXT;
  return (v >> 24) == TSS_EXT && (v & 0xFF) && (v & 0xFF00) && (v & 0xFF0000) ? 1 : 0;
}

// Looks no further than the terminator; empty text counts as ASCII.
int TSSis_ascii_n(const char *text, int n) {
  const unsigned char *u = U(text);
  for (int i = 0; i < n && u[i]; i++)
    if (u[i] >= 0x80) return 0;
  return 1;
}

// ---- Wide strings ------------------------------------------------------------------------------

void TSSmbstowcs(TssWchar *out, const char *text) { TSSmbstowcs_n(0x7FFFFFFF, out, text); }

// Since n does not include the terminator, out needs room for n + 1 values.
void TSSmbstowcs_n(int n, TssWchar *out, const char *text) {
  int k = 0;
  for (const char *p = text; p && *p && k < n; p = TSSmbs_next(p)) {
    TssWchar c = TSSmbs2wc(p);
    if (!c) break;  // an incomplete extended character ends the conversion
    out[k++] = c;
  }
  out[k] = 0;
}

// byte_limit bounds the input in bytes, while out_size counts wide values, terminator included. A
// cut character ends the conversion without an error message. With null text or no room, out is
// not written at all.
int TSSmbstowcs_nb(int byte_limit, TssWchar *out, const char *text, int out_size) {
  if (!text || out_size <= 0) return 0;
  const unsigned char *u = U(text);
  int k = 0, used = 0;
  while (k < out_size - 1 && used < byte_limit && u[used]) {
    if (u[used] != TSS_EXT) {
      out[k++] = u[used++];
      continue;
    }
    if (used + 4 > byte_limit || !complete_at(u + used)) break;
    out[k++] = value_at(u + used);
    used += 4;
  }
  out[k] = 0;
  return k;
}

// Writes one or four bytes and no terminator; callers add the null where they need one.
int TSSwctomb(TssWchar v, char *out) {
  if (v > 0xFF) {
    out[0] = char(v >> 24);
    out[1] = char(v >> 16);
    out[2] = char(v >> 8);
    out[3] = char(v);
    return 4;
  }
  out[0] = char(v);
  return 1;
}

// Has no bound: out must hold TSSwcsmblen(wide) + 1 bytes.
int TSSwcstombs(char *out, const TssWchar *wide) {
  int n = 0;
  for (; *wide; wide++) n += TSSwctomb(*wide, out + n);
  out[n] = 0;
  return n;
}

// Stops before a character that would not fit whole. The null is written only if a byte is left:
// one extended character with out_size 4 fills the buffer and leaves it unterminated.
int TSSwcstombs_n(int n, const TssWchar *wide, char *out, int out_size) {
  int used = 0;
  for (int i = 0; i < n && wide[i]; i++) {
    int len = wide[i] > 0xFF ? 4 : 1;
    if (used + len > out_size) break;
    used += TSSwctomb(wide[i], out + used);
  }
  if (used < out_size) out[used] = 0;
  return used;
}

int TSSwcsntombs(int n, const TssWchar *wide, char *out) { return TSSwcstombs_n(n, wide, out, 32767); }

int TSSwcstombs_size(const TssWchar *wide, char *out, int out_size) {
  return TSSwcstombs_n(32767, wide, out, out_size);
}

int TSSwcslen(const TssWchar *wide) {
  int n = 0;
  while (wide[n]) n++;
  return n;
}

void TSSwcscpy(TssWchar *out, const TssWchar *wide) {
  while ((*out++ = *wide++)) {
  }
}

int TSSwcsmblen(const TssWchar *wide) {
  int n = 0;
  for (; *wide; wide++) n += *wide > 0xFF ? 4 : 1;
  return n;
}

// The terminator is not searched, so looking for 0 gives null.
const TssWchar *TSSwcschr(const TssWchar *wide, TssWchar value) {
  for (; *wide; wide++)
    if (*wide == value) return wide;
  return nullptr;
}

// ---- Searching ---------------------------------------------------------------------------------

const char *TSSmbschr(const char *text, const char *character) {
  return TSSmbschr_wc(text, TSSmbs2wc(character));
}

// Moves by whole characters, so a single-byte value cannot match a byte inside an extended one.
const char *TSSmbschr_wc(const char *text, TssWchar value) {
  for (const char *p = text; p && *p; p = TSSmbs_next(p)) {
    TssWchar c = TSSmbs2wc(p);
    // Leaves before TSSmbs_next would report the same cut character a second time.
    if (!c) return nullptr;
    if (c == value) return p;
  }
  return nullptr;
}

// ---- Single characters and the native code page -------------------------------------------------

uint32_t TSSwc2ext(TssWchar value) {
  char in[5] = {};
  TSSwctomb(value, in);
  unsigned char out[8] = {};
  TssConversionControl c = {kNone, 1, kNone, TssFlagNoTerminator, 0, 0, 0};
  int32_t r = codeweave.CodeweaveTssToNative(in, out, &c);
  if (r == 1) return out[0];
  if (r == 2) return uint32_t(out[0]) << 8 | out[1];
  return 0;
}

// The reverse of TSSwc2ext: a code below 256 is passed as one byte, a larger one as two with the
// high byte first. The zeroed third byte keeps the input terminated.
TssWchar TSSext2wc(uint32_t code) {
  unsigned char in[3] = {};
  if (code < 256) {
    in[0] = static_cast<unsigned char>(code);
  } else {
    in[0] = static_cast<unsigned char>(code >> 8);
    in[1] = static_cast<unsigned char>(code);
  }
  unsigned char out[8] = {};
  TssConversionControl c = {kNone, 1, kNone, TssFlagNoTerminator, 0, 0, 0};
  int32_t r = codeweave.CodeweaveNativeToTss(in, out, &c);
  if (r <= 0) return 0;
  if (out[0] == TSS_EXT) return r >= 4 ? value_at(out) : 0;
  return out[0];
}

int32_t TSSfind_tss(TssWchar value) { return codeweave.TssFindTss(value, TSScurrent_locale()->set); }

int TSSnum_converters() { return codeweave.TssGetConverterCount(); }

// The record is static and is overwritten by the next call, so a caller that needs two
// descriptions must copy the first.
const TssConverterInfo *TSSdescribe_converter(int index) {
  static TssConverterInfo info;
  if (index < 0 || index >= TSSnum_converters()) return nullptr;
  info.name = codeweave.TssGetConverterName(uint8_t(index));
  info.description = codeweave.TssGetConverterDescription(uint8_t(index));
  return &info;
}

// The library answers with the converter count when the name is not found; that is turned into -1
// here.
int TSSfind_converter(const char *name) {
  int index = codeweave.TssFindConverter(name);
  return index == codeweave.TssGetConverterCount() ? -1 : index;
}

// Tries each non-ASCII character on its own and overwrites with blanks those the current converter
// refuses, so the length of the text does not change. Returns the position of the first one
// counted from 1, or 0 if there was none.
int TSSblank_unconvertible(char *text, int length) {
  unsigned char *u = reinterpret_cast<unsigned char *>(text);
  int first = 0;
  for (int i = 0; i < length && u[i];) {
    if (u[i] < 0x80) {
      i++;
      continue;
    }
    unsigned char out[8];
    TssConversionControl c = {uint32_t(length - i), 1, 4, TssFlagNoTerminator, 0, 0, 0};
    // Failures are expected in this trial, so logging is off just for the call.
    log_suppress();
    int32_t r = codeweave.CodeweaveTssToNative(u + i, out, &c);
    log_resume();
    // The step is held within the text, because the blanks below are written over that many bytes.
    int step = int(c.inputConsumed);
    if (step > length - i) step = length - i;
    // A success that reports nothing consumed still moves on one byte, or the loop would not end.
    if (r >= 0) {
      i += step > 0 ? step : 1;
      continue;
    }
    // A failed attempt that consumed nothing still moves on, over the character it stopped at:
    // the bytes of an extended character that lie within the length, else one byte.
    if (step <= 0) {
      step = 1;
      if (u[i] == TSS_EXT)
        while (step < 4 && i + step < length && u[i + step]) step++;
    }
    std::memset(u + i, ' ', size_t(step));
    if (!first) first = i + 1;
    i += step;
  }
  return first;
}

// ---- Formatting support ----------------------------------------------------------------------

int TSSmask_percent(size_t size, const char *text, char *out, int direction) {
  if (size == 0) return 0;
  if (!text) {
    out[0] = 0;
    return 0;
  }
  int changed = 0, ext_left = 0;
  size_t i = 0;
  for (; i + 1 < size && text[i]; i++) {
    char c = text[i];
    // Counts the bytes still belonging to the current extended character; only these are
    // candidates for replacement.
    if (ext_left > 0) {
      ext_left--;
      if (direction == 1 && c == '%') {
        c = 0x01;
        changed++;
      } else if (direction == 0 && c == 0x01) {
        c = '%';
        changed++;
      }
    } else if (static_cast<unsigned char>(c) == TSS_EXT) {
      ext_left = 3;
    }
    out[i] = c;
  }
  out[i] = 0;
  return changed;
}

namespace {

// The order of the tests matters, as the later ranges catch what earlier ones left: 10 is a real
// line break before control characters become ^ forms (9 prints as ^I), and 0x7F, in no named
// range, ends as <7f?>.
void readable_char(TssWchar v, std::FILE *f) {
  if (v == 10)
    std::fputc('\n', f);
  else if (v < 0x1F)
    std::fprintf(f, "^%c", int(v + 0x40));
  else if (v >= 0x20 && v <= 0x7E)
    std::fputc(int(v), f);
  else if (v >= 0xA0 && v <= 0xFF)
    std::fprintf(f, "<%02x>", v);
  else if (v >= 0x8B && v <= 0x9A)
    std::fprintf(f, "CF(%d)", int(v - 0x8B));
  else if (v >= 0x80 && v <= 0x8A)
    std::fprintf(f, "LDC(%d)", int(v - 0x80));
  else if (v >= 0x200 && v <= 0x2453)
    std::fprintf(f, "[KEY:%d]", int(v));
  else if (v >= 0x9B000000u)
    std::fprintf(f, "[%4x]", v);
  else if (v < 0xFF)
    std::fprintf(f, "<%02x?>", v);
  else
    std::fprintf(f, "<%4x?>", v);
}

// Prints display escapes as one bracketed group, led by TSSesc_step: 1 opens a group, 2 continues
// it, 0 closes it. The static buffer limits the text to 4094 characters and makes the function
// unfit for simultaneous calls.
void readable(const char *text, std::FILE *f) {
  static TssWchar wide[4095];
  int n = TSSmbstowcs_nb(32767, wide, text, 4095);
  int state = 0, count = 0;
  bool in_escape = false;
  for (int i = 0; i < n; i++) {
    TssWchar v = wide[i];
    // An extended character cannot belong to an escape, so it resets the recogniser and closes an
    // open bracket.
    int r = v <= 0xFF ? TSSesc_step(&state, &count, int(v)) : (state = 0, 0);
    if (r == 1) {
      if (in_escape) std::fputs("]", f);
      std::fputs("[ESC:", f);
      in_escape = true;
      continue;
    }
    if (r == 0 && in_escape) {
      std::fputs("]", f);
      in_escape = false;
    }
    readable_char(v, f);
  }
  if (in_escape) std::fputs("]", f);
}

}  // namespace

// The format is masked before vsnprintf and the result unmasked after it. Real directives are
// untouched by this, so the arguments still match. Each stage cuts the text to 1023 bytes.
void TSSdebug_print(int mode, const char *format, ...) {
  char masked[1024], text[1024], plain[1024];
  TSSmask_percent(sizeof masked, format, masked, 1);
  va_list ap;
  va_start(ap, format);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::vsnprintf(text, sizeof text, masked, ap);
#pragma GCC diagnostic pop
  va_end(ap);
  TSSmask_percent(sizeof plain, text, plain, 0);
  switch (mode & 3) {
    case 1: {
      char native[1024];
      TssConversionControl c = {1024, kNone, 1024, TssFlagNulEndsInput, 0, 0, 0};
      int32_t r = codeweave.CodeweaveTssToNative(plain, native, &c);
      // The result -3 is printed too, unlike other negative results; the null forced into the last
      // byte keeps fputs inside the buffer.
      if (r >= 0 || r == -3) {
        native[sizeof native - 1] = 0;
        std::fputs(native, stderr);
      }
      break;
    }
    case 2:
      readable(plain, stderr);
      break;
    default:
      std::fputs(plain, stderr);
  }
}

// ---- Fields of the highest or lowest character ----------------------------------------------------

void TssStringSetUltim(int kind, char *field, int size) {
  static const int slot[8] = {TSS_MB_DB_MAX, TSS_MB_FORMS_MAX, TSS_SB_DB_MAX, TSS_SB_FORMS_MAX,
                              TSS_MB_DB_MIN, TSS_MB_FORMS_MIN, TSS_SB_DB_MIN, TSS_SB_FORMS_MIN};
  if (size <= 0) return;
  if (kind < 0 || kind > 7) {
    Log_mesg("mbfun", 1893, "TssStringSetUltim", 0, "Unknown flag\n");
    std::memset(field, 0, size_t(size));
    return;
  }
  TssWchar value = TSScurrent_locale()->tss[slot[kind]];
  bool multibyte = kind == 0 || kind == 1 || kind == 4 || kind == 5;
  if (multibyte && value > 0xFF) {
    // Only whole characters are written and blanks fill the rest: a field of 10 bytes takes two
    // extended characters and two blanks.
    int i = 0;
    for (; i + 4 <= size; i += 4) TSSwctomb(value, field + i);
    std::memset(field + i, ' ', size_t(size - i));
    return;
  }
  // Also serves the multi-byte kinds when their limit is a single byte.
  std::memset(field, int(value & 0xFF), size_t(size));
}

void TSSreplace_max_char(char *text, TssWchar value) {
  // Only a complete extended character can take the place of one without moving the text.
  if (value <= 0xFF || !TSSis_valid_wc(value)) return;
  unsigned char *u = reinterpret_cast<unsigned char *>(text);
  // Steps over complete characters in one go, so the comparison is made only where a character
  // begins. The replacement has four bytes as well, so nothing moves.
  for (size_t i = 0; u[i];) {
    if (u[i] != TSS_EXT || !complete_at(u + i)) {
      i++;
      continue;
    }
    if (value_at(u + i) == TSS_UTFT_MAX) TSSwctomb(value, text + i);
    i += 4;
  }
}

// ---- Display escape sequences ----------------------------------------------------------------

int TSSesc_step(int *state, int *count, int byte) {
  switch (*state) {
    case 0:
      if (byte == 0x1B) {
        *state = 1;
        return 1;
      }
      return 0;
    case 1:
      if ((byte >= 0x03 && byte <= 0x12) || (byte >= '0' && byte <= '7')) {
        *state = 0;
        return 2;
      }
      if (byte == 0x13 || byte == 0x15 || byte == 'd') {
        *state = 2;
        *count = 1;
        return 2;
      }
      // Two more bytes follow this one: 1B 14 x y gives 1, 2, 2, 2, and the state is back at 0.
      if (byte == 0x14) {
        *state = 2;
        *count = 2;
        return 2;
      }
      // These take two bytes, then a length byte offset by 0x20, passing through states 3, 4 and
      // 5. A length byte of 0x23 makes three more bytes part of the sequence.
      if (byte >= 0x16 && byte <= 0x19) {
        *state = 3;
        return 2;
      }
      *state = 0;
      return 0;
    case 2:
      // A count of 0 or less, as after a length byte of 0x20, means that no bytes follow, so this
      // byte is already outside the sequence.
      if (*count > 0) {
        (*count)--;
        if (*count > 0) return 2;
        *state = 0;
        return 2;
      }
      *state = 0;
      return 0;
    case 3:
      *state = 4;
      return 2;
    case 4:
      *state = 5;
      return 2;
    case 5:
      *count = byte - 0x20;
      *state = 2;
      return 2;
    default:
      *state = 0;
      return 0;
  }
}
