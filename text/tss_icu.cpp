// The ICU binding: loading of the two libraries through the base library's loader, the probe of
// the version suffix, the 23 slots resolved in table order, and the 22 exported forwarders.
#include "text/tss_icu.h"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <type_traits>

#include "base/al_log.h"
#include "base/al_sli.h"

// Binds ICU functions by name at run time and calls them through a table of function pointers.
// initialize_icuwrappers loads both libraries, finds the suffix on the names in the common one,
// fills the slots of both and runs u_init, in that order, because each step needs the result of
// the one before. A failure at any step is logged and ends the process, so callers have no error
// to check. The forwarders at the end trigger this on first use; code that calls tss_icu directly
// must make sure of the binding itself.
TssIcuSlots tss_icu = {};

namespace {

constexpr const char *kSource = "icu_wrapper";
constexpr const char *kKeyword = "initialize_icuwrappers";
// Where Debian keeps the libraries when the loader's own directories do not hold them.
constexpr const char *kSystemDir = "/usr/lib/x86_64-linux-gnu";

// Set only after u_init has succeeded, so a true value means that the 23 slots are filled and ICU
// is ready.
bool bound = false;
// Shared by both libraries: it is probed in the common one and then added to the names looked up
// in either.
std::string suffix;
constexpr const char *kCommonFile = "libicuuc.so.72";
constexpr const char *kI18nFile = "libicui18n.so.72";
// Held as string copies, so the buffers given to tss_icu_set_libraries need not outlive the call.
std::string common_name = kCommonFile;
std::string i18n_name = kI18nFile;

// Pairs an ICU name without suffix with the address of its slot, seen as a void pointer so that
// one loop can fill slots of different function types.
struct Entry {
  const char *name;
  void **slot;
};
// The macro builds name and slot from the same token, so the two cannot drift apart: u_charType
// gives the text "u_charType" and the address of tss_icu.icu_u_charType.
const Entry kCommon[] = {
#define TSS_ICU_ENTRY(name) {#name, reinterpret_cast<void **>(&tss_icu.icu_##name)},
    TSS_ICU_UC_NAMES(TSS_ICU_ENTRY)};
const Entry kI18n[] = {TSS_ICU_IN_NAMES(TSS_ICU_ENTRY)
#undef TSS_ICU_ENTRY
};
// The binding below uses 18, 5 and their sum 23 as plain numbers. Adding a name to a list stops
// the build here until those numbers are changed too.
static_assert(sizeof kCommon / sizeof kCommon[0] == 18 && sizeof kI18n / sizeof kI18n[0] == 5);

// Along the loader's directories first, then in the system's library directory.
void *load(const std::string &file) {
  // Stays null if nothing could be loaded, which is how the caller learns of the failure. A file
  // given with a slash is taken as a path and not tried again under the system directory.
  void *handle = nullptr;
  SearchAndLoad(nullptr, &handle, file.c_str());
  if (!handle && file.find('/') == std::string::npos)
    SearchAndLoad(nullptr, &handle, (std::string(kSystemDir) + "/" + file).c_str());
  return handle;
}

// The suffix that the library's names carry: none, or "_<major version>".
std::string probe_suffix(void *library) {
  // Most of the probes are expected to miss, and a missing symbol is logged, so logging is held
  // off until the matching log_resume.
  log_suppress();
  std::string found;
  bool have = al_sli_symbol(library, "u_init") != nullptr;
  // Runs from 99 down to 3 and stops at the first hit, so the highest version wins; names ending
  // in _72 are found on the 28th try. If nothing matches, the result is empty, just as for names
  // without a suffix, and the count of resolved names then exposes the failure.
  for (int v = 99; !have && v >= 3; v--) {
    std::string s = "_" + std::to_string(v);
    if (al_sli_symbol(library, ("u_init" + s).c_str())) {
      found = s;
      have = true;
    }
  }
  log_resume();
  return found;
}

int resolve(void *library, const Entry *entries, int count) {
  int found = 0;
  for (int i = 0; i < count; i++) {
    // With the suffix "_72", u_charType is looked up as "u_charType_72".
    std::string name = entries[i].name + suffix;
    *entries[i].slot = al_sli_symbol(library, name.c_str());  // logs a missing name
    // Missing names do not stop the loop, so every one of them is logged before the caller sees
    // the short count and gives up.
    if (*entries[i].slot) found++;
  }
  return found;
}

}  // namespace

// Takes effect only before the first binding, as initialize_icuwrappers returns at once when
// bound. Both pointers must be non-null because they are assigned to strings.
void tss_icu_set_libraries(const char *common, const char *i18n) {
  common_name = common;
  i18n_name = i18n;
}

#ifdef NTV_TEST_SEAMS
void tss_icu_reset_for_test() {
  tss_icu = {};
  bound = false;
  suffix.clear();
  common_name = kCommonFile;
  i18n_name = kI18nFile;
}
#endif

int tss_icu_bound() { return bound; }
const char *tss_icu_suffix() { return suffix.c_str(); }

void initialize_icuwrappers() {
  // Makes repeated calls cheap and keeps the slots unchanged once they are filled.
  if (bound) return;
  void *common = load(common_name);
  if (!common) {
    Log_mesg(kSource, 262, kKeyword, 0, "Failed to open shared library %s", common_name.c_str());
    std::exit(1);
  }
  void *i18n = load(i18n_name);
  if (!i18n) {
    Log_mesg(kSource, 264, kKeyword, 0, "Failed to open shared library %s", i18n_name.c_str());
    std::exit(1);
  }
  // Must come before resolve, which adds the suffix to each name. Only the common library is
  // probed, so both libraries have to be of the same ICU version.
  suffix = probe_suffix(common);
  int found = resolve(common, kCommon, 18) + resolve(i18n, kI18n, 5);
  if (found < 23) {
    Log_mesg(kSource, 286, kKeyword, 0, "Failed resolve all needed ICU symbols");
    std::exit(1);
  }
  // ICU functions do nothing when handed a status that already holds a failure, so it has to start
  // as U_ZERO_ERROR.
  UErrorCode error = U_ZERO_ERROR;
  // Called through the slot because u_init is the one bound name without a forwarder, which makes
  // 22 forwarders for 23 slots.
  tss_icu.icu_u_init(&error);
  if (U_FAILURE(error)) {
    Log_mesg(kSource, 300, kKeyword, 0, "Failed to initialize ICU");
    std::exit(1);
  }
  bound = true;
}

// Each forwarder binds ICU on first use and calls the slot of the same name; its prototype is
// checked against ICU's own.
#define TSS_ICU_FORWARD(result, name, params, args)                                    \
  static_assert(std::is_same_v<decltype(&name##_3_2), decltype(&name)>, #name);        \
  result name##_3_2 params {                                                             \
    if (!bound) initialize_icuwrappers();                                                \
    if (!tss_icu.icu_##name) std::exit(1);                                               \
    return tss_icu.icu_##name args;                                                      \
  }

extern "C" {
// Expands to u_charType_3_2, which calls tss_icu.icu_u_charType. The static_assert compares
// function types, so a result or parameter that differs from ICU's header fails the build instead
// of corrupting a call. The result type int8_t stands first, and the last argument repeats the
// parameter names in call order.
TSS_ICU_FORWARD(int8_t, u_charType, (UChar32 c), (c))
TSS_ICU_FORWARD(int32_t, u_charName,
                (UChar32 code, UCharNameChoice nameChoice, char *buffer, int32_t bufferLength, UErrorCode *pErrorCode),
                (code, nameChoice, buffer, bufferLength, pErrorCode))
TSS_ICU_FORWARD(const char *, u_errorName, (UErrorCode code), (code))
TSS_ICU_FORWARD(int32_t, u_getIntPropertyValue, (UChar32 c, UProperty which), (c, which))
TSS_ICU_FORWARD(UBool, u_hasBinaryProperty, (UChar32 c, UProperty which), (c, which))
TSS_ICU_FORWARD(void, ucol_setStrength, (UCollator * coll, UCollationStrength strength), (coll, strength))
TSS_ICU_FORWARD(UCollator *, ucol_open, (const char *loc, UErrorCode *status), (loc, status))
TSS_ICU_FORWARD(UCollationResult, ucol_strcoll,
                (const UCollator *coll, const UChar *source, int32_t sourceLength, const UChar *target,
                 int32_t targetLength),
                (coll, source, sourceLength, target, targetLength))
TSS_ICU_FORWARD(UCollationResult, ucol_strcollIter,
                (const UCollator *coll, UCharIterator *sIter, UCharIterator *tIter, UErrorCode *status),
                (coll, sIter, tIter, status))
TSS_ICU_FORWARD(UBool, u_isdigit, (UChar32 c), (c))
TSS_ICU_FORWARD(UBool, u_isWhitespace, (UChar32 c), (c))
TSS_ICU_FORWARD(int32_t, u_strToLower,
                (UChar * dest, int32_t destCapacity, const UChar *src, int32_t srcLength, const char *locale,
                 UErrorCode *pErrorCode),
                (dest, destCapacity, src, srcLength, locale, pErrorCode))
TSS_ICU_FORWARD(int32_t, u_strToUpper,
                (UChar * dest, int32_t destCapacity, const UChar *src, int32_t srcLength, const char *locale,
                 UErrorCode *pErrorCode),
                (dest, destCapacity, src, srcLength, locale, pErrorCode))
TSS_ICU_FORWARD(char *, u_strToUTF8,
                (char *dest, int32_t destCapacity, int32_t *pDestLength, const UChar *src, int32_t srcLength,
                 UErrorCode *pErrorCode),
                (dest, destCapacity, pDestLength, src, srcLength, pErrorCode))
TSS_ICU_FORWARD(void, uiter_setString, (UCharIterator * iter, const UChar *s, int32_t length), (iter, s, length))
TSS_ICU_FORWARD(UChar32, uiter_previous32, (UCharIterator * iter), (iter))
TSS_ICU_FORWARD(UChar32, uiter_current32, (UCharIterator * iter), (iter))
TSS_ICU_FORWARD(UChar32, uiter_next32, (UCharIterator * iter), (iter))
TSS_ICU_FORWARD(uint8_t, u_getCombiningClass, (UChar32 c), (c))
// ICU marks the normalisation functions deprecated; the exported interface forwards to them.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
TSS_ICU_FORWARD(int32_t, unorm_normalize,
                (const UChar *source, int32_t sourceLength, UNormalizationMode mode, int32_t options, UChar *result,
                 int32_t resultLength, UErrorCode *status),
                (source, sourceLength, mode, options, result, resultLength, status))
TSS_ICU_FORWARD(UNormalizationCheckResult, unorm_quickCheckWithOptions,
                (const UChar *src, int32_t srcLength, UNormalizationMode mode, int32_t options,
                 UErrorCode *pErrorCode),
                (src, srcLength, mode, options, pErrorCode))
#pragma GCC diagnostic pop
TSS_ICU_FORWARD(void, ucol_setAttribute,
                (UCollator * coll, UColAttribute attr, UColAttributeValue value, UErrorCode *status),
                (coll, attr, value, status))
}
