// Fuzz target of the defaults file's records (inf_config.dat, which the installer may edit): the
// input's lines parsed in turn into one record, as ValidateConnect and DatabaseAdd read them. A line
// is a record or refused; a record's fields hold no '|'.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "setup/informix/inf_config.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::string text(reinterpret_cast<const char *>(data), size);
  InfRecord record;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    end = end == std::string::npos ? text.size() : end + 1;
    if (inf_parse_record(text.substr(at, end - at), &record)) {
      for (const std::string *f : {&record.kind, &record.name, &record.value, &record.type})
        if (f->empty() || f->find('|') != std::string::npos) std::abort();
    }
    at = end;
  }
  return 0;
}
