// qss.sort's sort of packed records: 100,000 records of 32 bytes on two keys (a descending
// big-endian 32-bit number with many duplicates, then an 8-byte text), by qss_sort_records (a
// pointer sort, then the records moved along the permutation's cycles), beside std::sort of the
// records themselves with the same comparison. Each iteration sorts a fresh copy of the same
// unsorted data, in both.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <vector>

#include "builtins/bi_qss.h"

namespace {

constexpr int kRecords = 100000;
constexpr int kSize = 32;
using Record = std::array<unsigned char, kSize>;

struct Data {
  std::vector<Record> records;
  qss_key_spec spec{};
  Data() {
    std::mt19937 rng(11);
    records.resize(kRecords);
    for (Record &r : records) {
      for (unsigned char &c : r) c = uint8_t('a' + rng() % 26);
      uint32_t n = rng() % 1000;
      r[0] = uint8_t(n >> 24), r[1] = uint8_t(n >> 16), r[2] = uint8_t(n >> 8), r[3] = uint8_t(n);
    }
    const int32_t rows[] = {1, 1, 3, 0, 5, 0, 15, 8};
    qss_parse_spec(rows, 2, QSS_STRING, kSize, &spec);
  }
};
const Data &D() {
  static Data d;
  return d;
}

void QssSort(benchmark::State &state) {
  const Data &d = D();
  std::vector<Record> work;
  for (auto _ : state) {
    work = d.records;
    qss_sort_records(work[0].data(), kRecords, kSize, d.spec);
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(QssSort)->Unit(benchmark::kMillisecond);

void StdSort(benchmark::State &state) {
  const Data &d = D();
  std::vector<Record> work;
  for (auto _ : state) {
    work = d.records;
    std::sort(work.begin(), work.end(),
              [&](const Record &a, const Record &b) { return qss_compare(d.spec, a.data(), b.data()) < 0; });
    benchmark::DoNotOptimize(work.data());
  }
}
BENCHMARK(StdSort)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
