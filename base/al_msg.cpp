// Replaceable message texts: installing a table's defaults, replacing its texts from the
// language's catalogue "lib/textinf/<name>text0<language>", and reading and printing files of the
// catalogue format. The base library's own table is here too.
#include "base/al_msg.h"

#include "base/al_esc.h"
#include "base/al_log.h"
#include "base/al_mem.h"
#include "base/al_path.h"
#include "base/strm.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {
const char *al_msg_texts[AL_MSG_COUNT];
}

// The doubled backslashes leave an escape in the text for al_text_defaults to resolve. The row of
// nulls ends every walk over the table.
AlTextEntry al_text_table[] = {
    {"AL_CANTOPEN", &al_msg_texts[AL_CANTOPEN], "Can't open %s: error %d\\n"},
    {"AL_UNEXEOL", &al_msg_texts[AL_UNEXEOL], "Unexpected end of line at line %d in file %s\\n"},
    {"AL_BADSETNO", &al_msg_texts[AL_BADSETNO], "Bad character set number at line %d of %s\\n"},
    {"AL_DISCARD", &al_msg_texts[AL_DISCARD], "%s sequences: \"%s\" discarded\\n"},
    {"AL_IDENTICAL", &al_msg_texts[AL_IDENTICAL], "Identical key: '%s'"},
    {"AL_OVERLAP", &al_msg_texts[AL_OVERLAP], "Overlapping key: '%s'"},
    {"AL_UNEXPEOF", &al_msg_texts[AL_UNEXPEOF], "Unexpected end of file at line %d in file %s"},
    {"AL_EMPTYSTR", &al_msg_texts[AL_EMPTYSTR], "Empty string at line %d in file %s"},
    {"AL_UNKENT", &al_msg_texts[AL_UNKENT], "Unknown entry at line %d in file %s (%s)"},
    {"AL_RESNOTFND", &al_msg_texts[AL_RESNOTFND], "Resource '%s' not found\\n"},
    {"AL_BADRESTYPE", &al_msg_texts[AL_BADRESTYPE], "Bad resource type for '%s'\\n"},
    {"AL_VRCN", &al_msg_texts[AL_VRCN], "resource n_vrc_path should be defined before vrc_path\\n"},
    {"AL_MAXVRC", &al_msg_texts[AL_MAXVRC], "Too many or changed vrc_path entries, maximum %d according to n_vrc_path\\n"},
    {"AL_MAXRES", &al_msg_texts[AL_MAXRES], "Can't add more resources. Limit is %d arrays\\n"},
    {nullptr, nullptr, nullptr},
};
static_assert(sizeof al_text_table / sizeof al_text_table[0] == AL_MSG_COUNT + 1, "one row per message");

// The first request for a text not yet set installs the defaults of the whole table. The id is
// used as an index unchecked, so it must be below AL_MSG_COUNT.
const char *al_msg(AlMsgId id) {
  if (!al_msg_texts[id]) al_text_defaults(al_text_table);
  return al_msg_texts[id];
}

// Overwrites every row that has a default, so it has to run before hashtext puts in the
// catalogue's texts.
void al_text_defaults(AlTextEntry *table) {
  for (AlTextEntry *row = table; row->key; row++) {
    if (!row->default_text) continue;
    // A text without escapes ('\\', '^', an extended character) reads as it stands.
    if (!std::strpbrk(row->default_text, "\\^\x9b")) {
      *row->text_ptr = row->default_text;
      continue;
    }
    // Sized for a result no longer than the escaped text.
    std::string buf(std::strlen(row->default_text) + 1, '\0');
    al_unescape(row->default_text, buf.data(), 0);
    if (std::strcmp(buf.c_str(), row->default_text) == 0) {
      *row->text_ptr = row->default_text;
    } else {
      // If the copy fails, the default is installed with its escapes unresolved.
      char *copy = al_strdup(buf.c_str());
      *row->text_ptr = copy ? copy : row->default_text;
    }
  }
}

AlTextEntry *al_text_find(AlTextEntry *table, const char *key) {
  for (AlTextEntry *row = table; row->key; row++)
    if (std::strcmp(row->key, key) == 0) return row;
  return nullptr;
}

namespace {

enum class LineResult { IGNORED, ENTRY, NO_TEXT, BAD_CHAR, NO_QUOTE };

// Parses one catalogue line: the key and the quoted text (still escaped).
LineResult parse_line(const char *line, std::string *key, std::string *text) {
  // Unsigned bytes are needed both for isspace, which must not get negative values, and for the
  // comparison with 0x9B.
  const unsigned char *p = reinterpret_cast<const unsigned char *>(line);
  while (*p && std::isspace(*p)) p++;
  if (!*p || *p == '#') return LineResult::IGNORED;
  const unsigned char *k = p;
  while (*p && !std::isspace(*p)) p++;
  key->assign(reinterpret_cast<const char *>(k), size_t(p - k));
  while (*p && std::isspace(*p)) p++;
  if (!*p) return LineResult::NO_TEXT;
  if (*p != '"') return LineResult::BAD_CHAR;
  const unsigned char *t = ++p;
  while (*p && *p != '"') {
    // An extended character is skipped as four bytes and a backslash with the byte after it, so a
    // quote inside either does not end the text: "a\"b" yields a\"b. The tests of the following
    // bytes keep the step from passing the final zero. Whatever follows the closing quote is
    // ignored.
    if (*p == 0x9B && p[1] && p[2] && p[3]) p += 4;
    else if (*p == '\\' && p[1]) p += 2;
    else p++;
  }
  if (*p != '"') return LineResult::NO_QUOTE;
  text->assign(reinterpret_cast<const char *>(t), size_t(p - t));
  return LineResult::ENTRY;
}

std::string unescaped(const std::string &text) {
  std::string out(text.size() + 1, '\0');
  // The string is cut to the length al_unescape returns.
  out.resize(size_t(al_unescape(text.c_str(), out.data(), 0)));
  return out;
}

void print_row(const char *key, const char *text) {
  char shown[111];
  al_escape(sizeof shown - 1, text, shown, 108, -1);
  // Guarantees an end for the %s below, however much of the buffer was filled.
  shown[sizeof shown - 1] = 0;
  std::printf("%-15s \"%s\"\n", key, shown);
}

void strip_line_end(char *line) {
  size_t n = std::strlen(line);
  while (n && (line[n - 1] == '\n' || line[n - 1] == '\r')) line[--n] = 0;
}

}  // namespace

// Returns -1 without a catalogue, leaving the table as it was. Bad lines are logged and skipped,
// and the result is still 0.
int hashtext(int language, const char *catalogue, AlTextEntry *table) {
  const char *env = std::getenv("AL_TEXT_LANG");
  // The first character of AL_TEXT_LANG, when set, wins over the language passed in.
  int letter = env && *env ? env[0] : language;
  // Exactly two characters of the name are used: "alx" with language 'E' opens
  // "lib/textinf/altext0E".
  STRM *s = al_vse_sopen_rt("lib/textinf/%2.2stext0%c", catalogue, letter);
  if (!s) return -1;
  char file[255];
  std::snprintf(file, sizeof file, "%s", last_explode_fname() ? last_explode_fname() : "");
  char line[512];
  int lineno = 0;
  while (sgets(s, line, sizeof line, 0)) {
    lineno++;
    strip_line_end(line);
    std::string key, text;
    switch (parse_line(line, &key, &text)) {
      case LineResult::IGNORED: continue;
      case LineResult::NO_TEXT:
      case LineResult::NO_QUOTE: Log_mesg("al_text", __LINE__, "hashtext", 0, "Unexpected eof at %d of %s\n", lineno, file); continue;
      case LineResult::BAD_CHAR: Log_mesg("al_text", __LINE__, "hashtext", 0, "Unexpected char at %d of %s\n", lineno, file); continue;
      case LineResult::ENTRY: break;
    }
    AlTextEntry *row = al_text_find(table, key.c_str());
    // Keys the table does not know are passed over without a message.
    if (!row) continue;
    // A catalogue text is installed with its key in front, as in "[AL_OVERLAP] ...", unlike the
    // built-in defaults.
    std::string now = "[" + key + "] " + unescaped(text);
    // Loading the same catalogue again allocates nothing for unchanged texts. A replaced text is
    // not freed, so a pointer obtained earlier from al_msg stays valid.
    if (*row->text_ptr && now == *row->text_ptr) continue;
    if (char *copy = al_strdup(now.c_str())) *row->text_ptr = copy;
  }
  sclose(s);
  return 0;
}

// Shows the defaults, not the texts now installed, and stops at the first row without a default.
void al_text_print(const AlTextEntry *table) {
  for (const AlTextEntry *row = table; row->key && row->default_text; row++) print_row(row->key, row->default_text);
}

// A nonzero result of fn ends the walk and is returned; -1 also stands for a missing fn or file.
// Malformed lines are skipped silently. The key and text passed to fn live only until it returns,
// so it must copy what it keeps.
int al_textfile_walk(int (*fn)(const char *, const char *, void *), void *arg, const char *name, int language) {
  if (!fn) return -1;
  // Here the name is used in full, so the caller passes "altext" where hashtext needs only "al".
  STRM *s = al_vse_sopen_rt("lib/textinf/%s0%c", name, language);
  if (!s) return -1;
  char line[256];
  int result = 0;
  while (result == 0 && sgets(s, line, sizeof line, 0)) {
    strip_line_end(line);
    std::string key, text;
    if (parse_line(line, &key, &text) == LineResult::ENTRY) result = fn(key.c_str(), unescaped(text).c_str(), arg);
  }
  sclose(s);
  return result;
}

void al_textfile_dump(const char *name, int language) {
  // The heading appears even if the file cannot be opened, since the result of the walk is not
  // looked at.
  std::printf("Contents of textfile %s0%c\n\n", name, language);
  al_textfile_walk(
      [](const char *key, const char *text, void *) {
        print_row(key, text);
        return 0;
      },
      nullptr, name, language);
}
