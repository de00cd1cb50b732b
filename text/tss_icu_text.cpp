// ICU text operations over TSS text: the one-character tests, case conversion in place through
// UTF-16, and normalisation to form C with its reproduction file. Each binds ICU on first use.
#include "text/tss_icu_text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <unistd.h>

#include "base/al_lock.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/al_tmp.h"
#include "text/codeweave_binding.h"
#include "text/tss_error.h"
#include "text/tss_icu.h"
#include "text/tss_locale.h"

namespace {

constexpr uint32_t kNone = 0xFFFFFFFFu;

void bind() {
  if (!tss_icu_bound()) initialize_icuwrappers();
}

// The first UTF-16 unit of the character at p, or -1.
int32_t first_unit(const char *p, int line, const char *keyword) {
  UChar out[2] = {};
  // Only the character's own bytes are given, so a single byte at the end of a text is not
  // read past.
  uint32_t len = static_cast<unsigned char>(*p) == TSS_EXT ? 4 : 1;
  TssConversionControl c = {len, 1, 2, 0, 0, 0, 0};
  if (codeweave.CodeweaveTssToUtf16(p, out, &c) < 0) {
    Log_mesg("icustr", line, keyword, 0, "Cannot convert to Utf16");
    return -1;
  }
  return out[0];
}

struct Buffer {
  void *p;
  explicit Buffer(size_t bytes) : p(al_alloc(int32_t(bytes), AL_DEFAULT | AL_FREEABLE | AL_ZERO)) {}
  ~Buffer() { al_free(p); }
  UChar *units() { return static_cast<UChar *>(p); }
  char *bytes() { return static_cast<char *>(p); }
};

}  // namespace

int ICUIsLower(const char *p) {
  bind();
  int32_t u = first_unit(p, 1172, "ICUIsLower");
  return u < 0 ? -1 : tss_icu.icu_u_hasBinaryProperty(u, UCHAR_LOWERCASE) ? 1 : 0;
}

int ICUIsUpper(const char *p) {
  bind();
  int32_t u = first_unit(p, 1191, "ICUIsUpper");
  return u < 0 ? -1 : tss_icu.icu_u_hasBinaryProperty(u, UCHAR_UPPERCASE) ? 1 : 0;
}

int ICUIsSpace(const char *p) {
  bind();
  int32_t u = first_unit(p, 1211, "ICUIsSpace");
  return u < 0 ? -1 : tss_icu.icu_u_isWhitespace(u) ? 1 : 0;
}

int ICUTssStringConvertCase(char *text, int n, int upper) {
  if (n <= 0 || !*text) return 0;
  bind();
  const char *kw = "ICUTssStringConvertCase";
  int32_t units = 2 * n + 1;
  Buffer source(size_t(units) * sizeof(UChar)), mapped(size_t(units) * sizeof(UChar));
  if (!source.p || !mapped.p) {
    Log_mesg("icustr", 1330, kw, 0, "Cannot alloc memory");
    return -1;
  }
  TssConversionControl c = {uint32_t(n), uint32_t(n), uint32_t(units), TssFlagNulEndsInput, 0, 0, 0};
  int32_t len = codeweave.CodeweaveTssToUtf16(text, source.units(), &c);
  if (len < 0) {
    Log_mesg("icustr", 1334, kw, 0, "Cannot convert \"%s\" to Utf16", text);
    return -1;
  }
  bool ended_inside = strnlen(text, size_t(n)) < size_t(n);
  UErrorCode error = U_ZERO_ERROR;
  int32_t mlen = upper ? tss_icu.icu_u_strToUpper(mapped.units(), units, source.units(), len, "", &error)
                       : tss_icu.icu_u_strToLower(mapped.units(), units, source.units(), len, "", &error);
  if (U_FAILURE(error)) {
    Log_mesg("icustr", 1349, "ICUTssStringCaseConvert", 0, "ICU returned error code %d (%s). Cannot convert \"%s\" to %scase",
             int(error), tss_icu.icu_u_errorName(error), text, upper ? "upper" : "lower");
    return -1;
  }
  // Into a buffer of its own first, so that a result that does not fit leaves the text whole.
  size_t room = size_t(mlen) * 4 + 1;
  Buffer result(room);
  TssConversionControl back = {uint32_t(mlen), uint32_t(mlen), uint32_t(room), TssFlagNulEndsInput, 0, 0, 0};
  int32_t rlen = result.p ? codeweave.CodeweaveUtf16ToTss(mapped.units(), result.bytes(), &back) : -1;
  if (rlen < 0) {
    Log_mesg("icustr", 1367, "ICUTssStringCaseConvert", 0, "Cannot convert to Tss");
    return -1;
  }
  const char *r = result.bytes();
  if (rlen > n) {  // accepted only when what does not fit is blanks
    for (int i = n; i < rlen; i++)
      if (r[i] != ' ') {
        Log_mesg("icustr", 1378, "ICUTssStringCaseConvert", 0, "String overflow");
        return -1;
      }
    rlen = n;
  }
  std::memcpy(text, r, size_t(rlen));
  // A shorter result inside a longer text: blanks fill the rest of the n bytes, so no byte of the
  // old text stays behind and nothing after the n bytes moves.
  if (!ended_inside && rlen < n) std::memset(text + rlen, ' ', size_t(n - rlen));
  if (ended_inside) {
    if (rlen >= n) {
      if (text[n - 1] != 0 && text[n - 1] != ' ') {
        text[n - 1] = 0;
        Log_mesg("icustr", 1397, "ICUTssStringCaseConvert", 0, "String overflow");
        return -1;
      }
      text[n - 1] = 0;
    } else {
      text[rlen] = 0;
    }
  }
  return 0;
}

void tss_norm_minidump(const char *source, const char *reason, const char *text, int length, int line) {
  const char *dir = al_getenv("TSS_ICU_NORM_DIR", 0);
  char name[256];
  if (creat_tmp_file(0, dir && *dir ? dir : nullptr, "nrm", name) != 0) {
    Log_mesg("mbicu", line, reason, 0, "(no minidump, cannot create tmp file)");
    return;
  }
  // The file holds the user's text: it stays the owner's alone (created 0600), and is opened
  // again without following a link put in its place.
  int fd = ::open(name, O_RDWR | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  std::FILE *f = fd >= 0 ? fdopen(fd, "w+") : nullptr;
  if (!f) {
    if (fd >= 0) al_close(fd);
    Log_mesg("mbicu", line, reason, 0, "(no minidump, cannot open tmp file)");
    return;
  }
  std::fprintf(f,
               "/*\n * send this file to your support representative and/or add this\n"
               " * file in to the call or defect text * Error during TssUniNormalize (file %s line %d) because of: "
               "'%s'\n */\n",
               source, line, reason);
  std::fputs("#include \"icu.h\"\n#include \"system.h\"\n#include \"Codeweave.h\"\n#include \"tssdef.h\"\n"
             "#include \"tss.h\"\n",
             f);
  std::fputs("UCHAR\t*src_base= \"", f);
  for (int i = 0; i < length; i++) std::fprintf(f, "\\x%02x", static_cast<unsigned char>(text[i]));
  std::fputs("\";\n", f);
  std::fprintf(f,
               "int main()\n{\n\t UCHAR *src = (UCHAR*)calloc(sizeof(UCHAR), %d);\n\t int ret_len = 0;\n\t "
               "memcpy(src, src_base, %d);\n\t ret_len = TssUniNormalize(src, %d);\n}\n",
               length + 1, length, length);
  std::fclose(f);
}

int TssUniNormalize(char *text, int length, int capacity, int *needed) {
  if (length == 0) return 0;
  if (TSSstore_mode() == 1) return length;
  bind();
  Buffer source(size_t(length) * 2 + 2);
  TssConversionControl c = {uint32_t(length), kNone, uint32_t(length), TssFlagNulEndsInput | TssFlagHoldBackBlanks,
                            0, 0, 0};
  if (!source.p || codeweave.CodeweaveTssToUtf16(text, source.units(), &c) < 0) {
    tss_norm_minidump("mbicu", "TssUniNormalize: Cannot convert to Utf16", text, length, 177);
    return length;
  }
  UErrorCode error = U_ZERO_ERROR;
  if (tss_icu.icu_unorm_quickCheckWithOptions(source.units(), -1, UNORM_NFC, 0, &error) == UNORM_YES &&
      U_SUCCESS(error))
    return length;
  int32_t cap = 3 * length;
  Buffer *norm = new Buffer(size_t(cap) * 2 + 2);
  error = U_ZERO_ERROR;
  int32_t nlen = tss_icu.icu_unorm_normalize(source.units(), -1, UNORM_NFC, 0, norm->units(), cap, &error);
  if (error == U_BUFFER_OVERFLOW_ERROR) {
    delete norm;
    cap = nlen + 1;
    norm = new Buffer(size_t(cap) * 2 + 2);
    error = U_ZERO_ERROR;
    nlen = tss_icu.icu_unorm_normalize(source.units(), -1, UNORM_NFC, 0, norm->units(), cap, &error);
  }
  if (U_FAILURE(error)) {
    delete norm;
    tss_norm_minidump("mbicu", "TssUniNormalize: Normalizing failed", text, length, 236);
    return length;
  }
  // Into a buffer of its own first: a result that does not fit leaves the text as it was.
  Buffer out(size_t(capacity > 0 ? capacity : 1));
  TssConversionControl back = {uint32_t(nlen), kNone, uint32_t(capacity), 0, 0, 0, 0};
  int32_t r = out.p ? codeweave.CodeweaveUtf16ToTss(norm->units(), out.bytes(), &back) : -1;
  delete norm;
  if (r >= 0) {
    std::memcpy(text, out.bytes(), size_t(r));
    if (r < capacity) text[r] = 0;
    return r;
  }
  if (r == -2) {
    if (needed) *needed = int(back.outputWritten);
    return -2;
  }
  tss_norm_minidump("mbicu", "TssUniNormalize: Cannot convert to Tss", text, length, 262);
  return length;
}

void tss_icu_install_text_ops() {
  tss_unicode_ops.convert_case = ICUTssStringConvertCase;
  tss_unicode_ops.is_lower = ICUIsLower;
  tss_unicode_ops.is_upper = ICUIsUpper;
  tss_unicode_ops.is_space = ICUIsSpace;
}
