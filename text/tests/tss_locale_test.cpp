// Locale tables and the text store mode: the store file with its release suffix, the locale
// file with every error of its reading (too few fields, an unknown character set, factor 0, a
// duplicate, a missing file), limits and factors, the current and default locale, a bad line
// while the limits are computed, and two processes sharing one locale table in shared memory.
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>

#include "base/al_path.h"
#include "base/al_res.h"
#include "base/al_shm.h"
#include "base/al_shm_store.h"
#include "base/tests/shm_service_fixture.h"
#include "tests/test_util.h"
#include "text/tests/text_test_util.h"
#include "text/tss_error.h"
#include "text/tss_locale.h"

namespace {

using text_test::Reports;

void Capture(int severity, const char *text) { Reports().push_back({severity, text}); }

bool Reported(int severity, const std::string &part) {
  for (const auto &r : Reports())
    if (r.severity == severity && r.text.find(part) != std::string::npos) return true;
  return false;
}

const char kLocales[] =
    "# the installation's locales\n"
    "! also a comment\n"
    "\n"
    "nl:ISO88591,NULL\n"
    "  de: ISO88591 , C ,1,250,33,122, 2,254,34,126, 0, 2, 3\n"
    "he:ISO88598;NULL;0;0;0;0;0;0;0;0;1\n"
    "xx:\n"
    "yy:NOSUCHSET,NULL\n"
    "nl:CP1252,NULL\n"
    "a line without a colon\n";

class TssLocaleTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { text_test::BindCodeweave(); }
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    setenv("VSE", dir_.path().c_str(), 1);
    al_set_vse_dir(dir_.path().c_str());
    mkdir(dir_.file("lib").c_str(), 0755);
    TSSlocale_reset_for_test();
    Reports().clear();
    TSSset_program_error_hook(Capture);
  }
  void TearDown() override {
    tss_set_error_hook(nullptr);
    TSSlocale_reset_for_test();
  }
  std::string Lib(const std::string &name) { return "lib/" + name + al_release_text(); }
  void Write(const std::string &name, const std::string &text) { ntv_test::WriteFile(dir_.file(Lib(name)), text); }
  ntv_test::TempDir dir_;
};

TEST_F(TssLocaleTest, StoreFile) {
  struct Row {
    const char *line;  // null: no file
    int mode, n;
    const char *charset;
  } rows[] = {
      {"UTF-T:2:ISO-8859-7\n", 2, 2, "ISO-8859-7"},
      {"UTF-T:12\n", 2, 6, "ISO-8859-1"},
      {"UTF-T\n", 2, 0, "ISO-8859-1"},
      {"*:3\n", 1, 3, "ISO-8859-1"},
      {"*:-2\n", 1, 0, "ISO-8859-1"},
      {"plain\n", 1, 0, "ISO-8859-1"},
      {"", 1, 0, "ISO-8859-1"},
      {nullptr, 1, 0, "ISO-8859-1"},
  };
  EXPECT_STREQ(al_release_text(), "6.2");
  for (const Row &r : rows) {
    TSSlocale_reset_for_test();
    std::remove(dir_.file(Lib("tss_mbstore")).c_str());
    if (r.line) Write("tss_mbstore", r.line);
    EXPECT_EQ(TSSstore_mode(), r.mode) << r.line;
    EXPECT_EQ(TSSutft_n(), r.n) << r.line;
    EXPECT_EQ(TSSutft_factor(), 4 * r.n + 4) << r.line;
    EXPECT_STREQ(TSSstore_charset(), r.charset) << r.line;
  }
  // Read once per process; the mode can be replaced.
  Write("tss_mbstore", "*:1\n");
  EXPECT_EQ(TSSstore_mode(), 1);
  EXPECT_EQ(TSSset_store_mode(2), 1);
  EXPECT_EQ(TSSstore_mode(), 2);
  EXPECT_STREQ(TSSset_store_charset("CP1252"), "ISO-8859-1");
  EXPECT_STREQ(TSSstore_charset(), "CP1252");
}

TEST_F(TssLocaleTest, LocaleFile) {
  Write("tss_locale", kLocales);
  ASSERT_EQ(TSSinitialize(), 0);
  // Too few fields and an unknown character set are reported and skipped.
  EXPECT_TRUE(Reported(2, "*** Error in TSSread_locales:\nBad line in lib/tss_locale6.2 (xx)\n"));
  EXPECT_TRUE(Reported(2, "Can't find TSS characterset 'NOSUCHSET' for locale 'yy'\n"));
  EXPECT_EQ(Reports().size(), 2u);
  EXPECT_EQ(TSSfind_locale("xx"), nullptr);
  EXPECT_EQ(TSSfind_locale("yy"), nullptr);

  TssLocale *nl = TSSfind_locale("nl");  // the first line of a name wins
  ASSERT_NE(nl, nullptr);
  EXPECT_STREQ(nl->tss_charset, "ISO88591");
  EXPECT_STREQ(nl->nls_locale, "NULL");
  EXPECT_EQ(nl->set, 0);
  EXPECT_EQ(nl->internal_factor, 1);
  EXPECT_EQ(nl->database_factor, 1);
  const uint32_t defaults[8] = {1, 0xFF, 0x20, 0x7A, 1, 0xFF, 0x20, 0x7A};
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(nl->tss[i], defaults[i]) << i;
    EXPECT_EQ(nl->ext[i], defaults[i]) << i;
  }

  TssLocale *de = TSSfind_locale("de");
  ASSERT_NE(de, nullptr);
  EXPECT_STREQ(de->nls_locale, "C");
  EXPECT_EQ(de->internal_factor, 2);
  EXPECT_EQ(de->database_factor, 3);
  const uint32_t limits[8] = {1, 250, 33, 122, 2, 254, 34, 126};
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(de->ext[i], limits[i]) << i;
    EXPECT_EQ(de->tss[i], limits[i]) << i;
  }
  EXPECT_EQ(de->flags & TSS_LOCALE_BIDI, 0u);

  TssLocale *he = TSSfind_locale("he");
  ASSERT_NE(he, nullptr);
  EXPECT_EQ(he->set, codeweave.TssFindConverter("ISO88598"));
  EXPECT_EQ(he->flags & TSS_LOCALE_BIDI, TSS_LOCALE_BIDI);

  int count = 0;
  static int *counter;
  counter = &count;
  TSSforeach_locale([](TssLocale *) { (*counter)++; });
  EXPECT_EQ(count, 3);
  EXPECT_EQ(TSSlocale_table_flags() & 2, 0);
}

TEST_F(TssLocaleTest, LongLinesAreNeverCutIntoTwo) {
  // The rest of a line past the reader's 255 bytes is no line of its own: neither the tail of a
  // comment nor that of a locale line becomes a locale, and the cut locale line is a bad line.
  Write("tss_locale", "#" + std::string(260, 'c') + "tail:ISO88591,NULL\n" +
                          "long:ISO88591,NULL," + std::string(300, ' ') + "next:ISO88591,NULL\n" +
                          "ok:ISO88591,NULL\n");
  ASSERT_EQ(TSSinitialize(), 0);
  EXPECT_EQ(TSSfind_locale("tail"), nullptr);
  EXPECT_EQ(TSSfind_locale("next"), nullptr);
  EXPECT_EQ(TSSfind_locale("long"), nullptr);
  EXPECT_NE(TSSfind_locale("ok"), nullptr);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_TRUE(Reported(2, "Bad line in lib/tss_locale6.2 (long)\n"));
}

TEST_F(TssLocaleTest, InvalidFactorsEndTheReading) {
  struct Row {
    const char *line;
    int number;
    const char *text;
  } rows[] = {
      {"zz:ISO88591,NULL,0,0,0,0,0,0,0,0,0,0,1\n", 48, "Invalid internal factor: 0\n"},
      {"zz:ISO88591,NULL,0,0,0,0,0,0,0,0,0,1,-1\n", 49, "Invalid external factor: -1\n"},
  };
  for (const Row &r : rows) {
    TSSlocale_reset_for_test();
    TSSset_program_error_hook(Capture);
    Reports().clear();
    Write("tss_locale", std::string(r.line) + "ok:ISO88591,NULL\n");
    EXPECT_EQ(TSSinitialize(), -1) << r.line;
    EXPECT_TRUE(Reported(1, r.text)) << r.line;
    EXPECT_EQ(tss_last_error(), r.number);
    EXPECT_EQ(TSSfind_locale("ok"), nullptr);  // the reading stopped there
  }
}

TEST_F(TssLocaleTest, MissingLocaleFile) {
  EXPECT_EQ(TSSsetup("nl"), -1);
  ASSERT_EQ(Reports().size(), 1u);
  EXPECT_EQ(Reports()[0].text, "(Unknown locale) *** Error in TSSread_locales:\nCan't open lib/tss_locale6.2\n");
  // The converter of the current record is selected all the same.
  EXPECT_EQ(codeweave.TssGetCurrentConverterIndex(), 0);
  EXPECT_NE(TSScurrent_locale()->flags & TSS_LOCALE_SINGLE_BYTE, 0u);
  // A later call tries again.
  Write("tss_locale", kLocales);
  EXPECT_EQ(TSSinitialize(), 0);
  EXPECT_NE(TSSfind_locale("de"), nullptr);
}

TEST_F(TssLocaleTest, UtftStoreModeFactorsAndLimits) {
  Write("tss_mbstore", "UTF-T:3\n");
  Write("tss_locale", kLocales);
  ASSERT_EQ(TSSsetup("de"), 0);
  EXPECT_EQ(TSSfind_locale("de")->internal_factor, 16);
  EXPECT_EQ(TSSfind_locale("de")->database_factor, 16);
  EXPECT_EQ(TSSfind_locale("nl")->internal_factor, 16);
  EXPECT_FALSE(TSSis_latin1());
  TssLocale *c = TSScurrent_locale();
  EXPECT_STREQ(c->name, "de");
  for (int i : {TSS_MB_DB_MIN, TSS_MB_FORMS_MIN, TSS_SB_DB_MIN, TSS_SB_FORMS_MIN}) EXPECT_EQ(c->tss[i], 32u);
  EXPECT_EQ(c->tss[TSS_MB_DB_MAX], TSS_UTFT_MAX);
  EXPECT_EQ(c->tss[TSS_MB_FORMS_MAX], TSS_UTFT_MAX);
  EXPECT_EQ(c->tss[TSS_SB_DB_MAX], 90u);
  EXPECT_EQ(c->ext[TSS_SB_FORMS_MAX], 90u);
  // The highest multibyte character fills a field as its four bytes, then blanks.
  char field[6];
  TssStringSetUltim(0, field, 6);
  EXPECT_EQ(std::string(field, 6), text_test::Bytes({0x9B, 0xBF, 0xFF, 0xF8, ' ', ' '}));
  // The conversion library asks the store mode through the hook.
  EXPECT_EQ(codeweave.TssGetUtftModeHandler()(), 1);
  // The default locale in UTF-T mode: never the Latin-1 flag, not even by its name.
  EXPECT_EQ(TSSsetlocale("ISO-8859-1"), 0);
  EXPECT_FALSE(TSSis_latin1());
  EXPECT_EQ(TSSsetlocale("unknown"), 0);
  EXPECT_TRUE(TSSis_default_locale());
  EXPECT_FALSE(TSSis_latin1());
  EXPECT_EQ(TSScurrent_locale()->internal_factor, 16);
}

TEST_F(TssLocaleTest, CurrentAndDefaultLocale) {
  Write("tss_locale", kLocales + std::string("bad:ISO88591,no_SUCH.locale\nlatin:ISO88591,NULL\n"));
  ASSERT_EQ(TSSsetup("nl"), 0);
  EXPECT_STREQ(TSScurrent_locale()->name, "nl");
  EXPECT_FALSE(TSSis_latin1());
  EXPECT_FALSE(TSSis_default_locale());
  // In plain mode the single-byte maximums of a tolerant single-byte set stay.
  EXPECT_EQ(TSShigh_ascii_compatible(), 1);
  EXPECT_EQ(TSScurrent_locale()->tss[TSS_SB_DB_MAX], 0xFFu);

  // A name not in the table: the default locale, without a message.
  Reports().clear();
  EXPECT_EQ(TSSsetlocale("ISO-8859-1"), 0);
  EXPECT_TRUE(TSSis_default_locale());
  EXPECT_TRUE(TSSis_latin1());
  EXPECT_STREQ(TSScurrent_locale()->name, "ISO-8859-1");
  EXPECT_TRUE(Reports().empty());
  EXPECT_EQ(TSSset_default_locale(), 0);  // current already
  EXPECT_EQ(TSSrelease_default_locale(), 0);
  EXPECT_EQ(TSSrelease_default_locale(), -1);

  // The locale's name is the prefix of later reports.
  tss_error("f", TSS_ERROR, 40);
  EXPECT_EQ(Reports().back().text, "(ISO-8859-1) *** Error in f:\nIncomplete multibyte character\n");

  // An NLS locale that the C library refuses: error 26, fatal, -1.
  Reports().clear();
  EXPECT_EQ(TSSsetlocale("bad"), -1);
  EXPECT_TRUE(Reported(1, "Can't set NLS locale 'no_SUCH.locale'\n"));
  EXPECT_EQ(TSSsetlocale("de"), 0);  // "C" is accepted and published as LANG
  EXPECT_STREQ(getenv("LANG"), "C");
  EXPECT_EQ(TSSsetlocale(nullptr), 0);
  EXPECT_TRUE(TSSis_default_locale());
}

TEST_F(TssLocaleTest, EnvironmentLocaleThatTheLibraryRefuses) {
  Write("tss_locale", kLocales);
  ASSERT_EQ(TSSinitialize(), 0);
  const char *old_all = getenv("LC_ALL");
  std::string saved = old_all ? old_all : "";
  setenv("LC_ALL", "xx_NOWHERE.bogus", 1);
  setenv("LANG", "C", 1);
  Reports().clear();
  EXPECT_EQ(TSSsetlocale("nl"), 0);  // "NULL": reported, not fatal
  EXPECT_TRUE(Reported(2, "Can't set NLS locale 'LC_ALL=xx_NOWHERE.bogus, LANG=C'\n"));
  EXPECT_STREQ(TSScurrent_locale()->name, "nl");
  if (old_all) setenv("LC_ALL", saved.c_str(), 1); else unsetenv("LC_ALL");
}

TEST_F(TssLocaleTest, StoreSetAndVerboseReading) {
  Write("tss_mbstore", "UTF-T:1:ISO-8859-7\n");
  Write("tss_locale", kLocales + std::string("ISO-8859-7:ISO88597,NULL\n"));
  tss_set_error_hook(Capture);
  testing::internal::CaptureStderr();
  EXPECT_EQ(TSSread_locales(0, 1), 0);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "TSS: loading locales...\n");
  EXPECT_EQ(TSSstore_set(), codeweave.TssFindConverter("ISO88597"));
  TSSset_store_charset("nowhere");
  EXPECT_EQ(TSSstore_set(), 0);
}

TEST_F(TssLocaleTest, DumpLocale) {
  Write("tss_locale", kLocales);
  ASSERT_EQ(TSSinitialize(), 0);
  testing::internal::CaptureStderr();
  TSSdump_locale(TSSfind_locale("de"));
  std::string out = testing::internal::GetCapturedStderr();
  EXPECT_EQ(out.substr(0, 100),
            "TSS locale         : de\nTSS characterset   : ISO88591\nNLS locale         : C\nInternal Factor    : 2\n");
  EXPECT_NE(out.find("Single byte strings (external):\n Database min.     : 0x2\n Database max.     : 0xfe\n"),
            std::string::npos);
  EXPECT_NE(out.find(" BIDI              : 0\n-------------------------------------\n"), std::string::npos);
}

// Calls the conversion-error hook installed in the conversion library as a conversion would.
void ReportConversionError(const char *conversion, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  codeweave.TssGetConversionErrorHandler()(conversion, format, ap);
  va_end(ap);
}

// The settings of the highest collating points, as a program declares them.
char own_point[16], generic_point[16];
AlResource kPoints[] = {
    {"MaximallyCollatingIso88597Point", own_point, AL_RES_CHARARR, sizeof own_point, "", nullptr, "", nullptr},
    {"MaximallyCollatingIso8859Point", generic_point, AL_RES_CHARARR, sizeof generic_point, "", nullptr, "", nullptr},
    {"", nullptr, 0, 0, nullptr, nullptr, nullptr, nullptr},
};

TEST_F(TssLocaleTest, InitializeGivesTheCollatingPointsAndInstallsTheHooks) {
  EXPECT_EXIT(
      {
        int greek = codeweave.TssFindConverter("ISO88597");
        codeweave.TssSetCurrentConverterIndex(uint8_t(greek));
        // The set's own point, and the generic one for the others (its low byte).
        if (al_add_resources(kPoints) < 0 || al_set_resource("MaximallyCollatingIso88597Point", "250", 0) != 0 ||
            al_set_resource("MaximallyCollatingIso8859Point", "456", 0) != 0)
          std::exit(1);
        Write("tss_locale", kLocales);
        if (TSSinitialize() != 0) std::exit(2);
        if (codeweave.TssGetCurrentConverterIndex() != greek) std::exit(3);  // the one before is back
        if (codeweave.TssGetMaximallyCollatingSingleByteTssPoint() != 250) std::exit(4);
        codeweave.TssSetCurrentConverterIndex(0);
        if (codeweave.TssGetMaximallyCollatingSingleByteTssPoint() != (456 & 0xFF)) std::exit(5);

        // The meta-max hooks give the current locale's database maximums.
        if (TSSsetup("de") != 0) std::exit(7);
        if (uint8_t(codeweave.TssGetSingleByteMetaMaxToNativeHandler()()) != 254) std::exit(8);
        if (codeweave.TssGetMetaMaxToNativeHandler()() != 250) std::exit(9);
        if (uint8_t(codeweave.TssGetSingleByteMetaMaxToTssHandler()()) != 254) std::exit(10);
        if (codeweave.TssGetMetaMaxToTssHandler()() != 250) std::exit(11);
        if (codeweave.TssGetUtftModeHandler()() != 0) std::exit(12);
        // A conversion error: TSS error 21 with the conversion's name and the formatted message.
        Reports().clear();
        ReportConversionError("CodeweaveTssToNative", "Bad byte %d\n", 5);
        if (Reports().size() != 1 || Reports()[0].severity != 2 ||
            Reports()[0].text != "(de) *** Error in CodeweaveTssToNative:\nBad byte 5\n:\n")
          std::exit(13);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

// A conversion-error hook that makes a failed limit fatal, as a program's own hook may.
void FatalConversionError(const char *name, const char *, va_list) {
  tss_error(name, TSS_FATAL, 29, 0);
}

TEST_F(TssLocaleTest, BadLineWhileTheLimitsAreComputedIsSkipped) {
  Write("tss_locale", "cn:CP936,NULL,65535,0,0,0\nok:ISO88591,NULL\n");
  tss_set_error_hook(Capture);
  codeweave.TssSetUtftModeHandler([] { return 0; });
  codeweave.TssSetConversionErrorHandler(FatalConversionError);
  testing::internal::CaptureStderr();
  EXPECT_EQ(TSSread_locales(0, 0), 0);
  std::string err = testing::internal::GetCapturedStderr();
  codeweave.TssSetConversionErrorHandler(nullptr);
  EXPECT_EQ(TSSfind_locale("cn"), nullptr);
  EXPECT_NE(TSSfind_locale("ok"), nullptr);
  EXPECT_NE(err.find("(cn) "), std::string::npos);  // the line's own message
  EXPECT_TRUE(Reported(2, "Error in locale 'cn'\n"));
  EXPECT_EQ(tss_get_error_hook(), Capture);  // the program's hook is back
}

constexpr char kShmName[] = "text_locale";
class TssLocaleShmTest : public ntv_test::ShmServiceTest<kShmName, 4 * 1024 * 1024, 0> {
 protected:
  static void SetUpTestSuite() {
    ntv_test::ShmServiceTest<kShmName, 4 * 1024 * 1024, 0>::SetUpTestSuite();
    text_test::BindCodeweave();
  }
};

// The loading program: attaches, binds to the store as a loader and preloads the table.
int LoadIntoShm(void *) {
  unsetenv("SHMSDS");
  unsetenv("SHMTYPE");
  shm_store_reset();
  if (link_shm() != 0) return 10;
  shm_set_alloc(shm_brk);
  if (ShmInitGlobals() != 0 || srddInitNodeArrays(100) != 0) return 11;
  TSSlocale_reset_for_test();
  TSSset_program_error_hook(Capture);
  if (TSSload_locales_shm(0) != 0) return 12;
  return 0;
}

// A later program: finds the table in shared memory, even with the file gone from its lines.
int FindInShm(void *) {
  shm_store_reset();
  if (link_shm() != 0) return 20;
  TSSlocale_reset_for_test();
  TSSset_program_error_hook(Capture);
  if (TSSinitialize() != 0) return 21;
  if (!(TSSlocale_table_flags() & 2)) return 22;
  TssLocale *de = TSSfind_locale("de");
  if (!de || std::strcmp(de->nls_locale, "C") != 0 || de->database_factor != 3 || de->ext[TSS_SB_DB_MAX] != 254 ||
      de->tss[TSS_MB_DB_MAX] != 250)
    return 23;
  TssLocale *he = TSSfind_locale("he");
  if (!he || !(he->flags & TSS_LOCALE_BIDI) || TSSfind_locale("xx")) return 24;
  if (TSSsetlocale("de") != 0 || std::strcmp(TSScurrent_locale()->name, "de") != 0) return 25;
  return 0;
}

TEST_F(TssLocaleShmTest, TwoProcessesShareOneLocaleTable) {
  mkdir((root_->path() + "/lib").c_str(), 0755);
  ntv_test::WriteFile(root_->path() + "/lib/tss_locale" + al_release_text(), kLocales);
  EXPECT_EQ(ntv_test::RunInChild(LoadIntoShm, nullptr), 0);
  EXPECT_EQ(ntv_test::RunInChild(FindInShm, nullptr), 0);
}

TEST_F(TssLocaleShmTest, LoadingWithoutSharedMemory) {
  mkdir((root_->path() + "/lib").c_str(), 0755);
  ntv_test::WriteFile(root_->path() + "/lib/tss_locale" + al_release_text(), kLocales);
  TSSlocale_reset_for_test();
  testing::internal::CaptureStderr();
  EXPECT_EQ(TSSread_locales(1, 1), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "TSS: no shared memory\n");
}

}  // namespace
