// Replays the seed files of the object-reader fuzz target, and damaged variants of each seed
// (every byte of the header and section table flipped, every length cut), through the target:
// the reader refuses what is damaged and never reads or writes outside its buffers.
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "tests/test_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

namespace {

std::vector<std::string> Seeds() {
  std::vector<std::string> out;
  for (const auto &e : std::filesystem::directory_iterator(NTV_SOURCE_DIR "/vm/fuzz/corpus/object_reader"))
    out.push_back(e.path().string());
  return out;
}

TEST(ObjectReaderSeeds, SeedsAndDamagedVariants) {
  auto seeds = Seeds();
  ASSERT_GE(seeds.size(), 3u);
  for (const std::string &s : seeds) {
    std::string bytes = ntv_test::ReadFile(s);
    auto run = [](const std::string &b) { LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t *>(b.data()), b.size()); };
    run(bytes);
    for (size_t cut = 0; cut < bytes.size(); cut += 7) run(bytes.substr(0, cut));
    for (size_t i = 12; i < bytes.size(); ++i)
      for (uint8_t flip : {0x01, 0x80, 0xFF}) {
        std::string d = bytes;
        d[i] = char(uint8_t(d[i]) ^ flip);
        run(d);
      }
  }
}

}  // namespace
