// Fuzz target of the session's text files: the first byte picks the reader (0 ui_resources, 1 the
// key map, 2 the session file), the rest is the file's text. The InitServer list built from the
// resources stays within its buffer and its masked form shows every password item masked.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/ds_session.h"
#include "ui/ds_tables.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  DsSetReportHooks([](const char *, int, const char *, const char *) {}, [](int, const char *, const char *) {});
  std::string text(reinterpret_cast<const char *>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0: {
      std::vector<DsInitItem> items = {{"passwd", "hidden-secret", false}};
      ds_parse_ui_resources(text, &items);
      for (const DsInitItem &it : items)
        if (it.key.empty() || it.value.empty()) std::abort();
      for (int utf8 : {0, 1}) {
        std::string list = ds_encode_init_list(items, utf8);
        if (list.size() > DS_INIT_LIST_CAPACITY) std::abort();
        // Every item named passwd reads masked (a resource may be named so too).
        std::string masked = ds_mask_init_list(list, utf8);
        for (size_t at = 0; at < masked.size();) {
          size_t nul = masked.find('\0', at);
          std::string item = masked.substr(at, nul == std::string::npos ? std::string::npos : nul - at);
          if (item.rfind(utf8 ? "passwd=" : "passwd,", 0) == 0 && item != (utf8 ? "passwd=********" : "passwd,9,********"))
            std::abort();
          if (nul == std::string::npos) break;
          at = nul + 1;
        }
      }
      break;
    }
    case 1:
      ds_key_map_reset();
      ds_key_map_text(text);
      break;
    default:
      for (const DsSessionLine &l : ds_parse_session_file(text))
        if (l.program.empty()) std::abort();
  }
  return 0;
}
