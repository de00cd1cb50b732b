// The scripted peer's answers for tests of built-ins that wait for several replies: a list of
// replies (or reply errors) given before the program runs, each sent when the next request of
// its message type has arrived, with attributes of every kind (integers, texts, long arrays).
#pragma once
#include <atomic>
#include <string>
#include <utility>
#include <vector>

#include "ui/tests/ds_pair_fixture.h"
#include "vm/vm_symbol.h"

namespace ds_pair {

// One attribute of a reply as the wire carries it (native mode).
struct Attr {
  std::string bytes;
  static Attr Int(DsAttr id, int32_t v) { return {Be({{2, uint32_t(id)}, {4, uint32_t(v)}})}; }
  static Attr Text(DsAttr id, const std::string &t) { return {Be({{2, uint32_t(id)}}) + t + std::string(1, '\0')}; }
  static Attr Bytes(DsAttr id, const std::string &b) { return {Be({{2, uint32_t(id)}, {4, uint32_t(b.size())}}) + b}; }
  static Attr Longs(DsAttr id, const std::vector<int32_t> &v) {
    std::string b = Be({{2, uint32_t(id)}, {4, uint32_t(v.size())}});
    for (int32_t x : v) b += Be({{4, uint32_t(x)}});
    return {b};
  }
};

struct Answer {
  DsMessageType type;
  std::vector<Attr> attrs;
  bool error = false;   // a reply error instead of a reply
  int32_t object = 0;   // the reply's object id
};

class DsAnswersTest : public DsPairTest {
 protected:
  void TearDown() override {
    stop_ = true;
    DsPairTest::TearDown();
  }
  // The requests so far; the answers not yet given are dropped.
  std::vector<std::string> Requests() {
    stop_ = true;
    if (server_.joinable()) server_.join();
    stop_ = false;
    return DsPairTest::Requests();
  }
  // Answers the requests in order from a server thread while the program runs.
  void Answer(std::vector<ds_pair::Answer> answers) {
    if (server_.joinable()) server_.join();
    server_ = std::thread([this, answers] {
      struct pollfd p = {peer_, POLLIN, 0};
      char buf[65536];
      size_t from = served_.size();
      for (const ds_pair::Answer &a : answers) {
        const std::string head = Be({{2, 0x9AEA}, {2, 1}, {2, uint32_t(a.type)}});
        size_t at;
        while ((at = served_.find(head, from)) == std::string::npos || served_.size() < at + 10) {
          if (stop_) return;
          if (poll(&p, 1, 20) < 0) return;
          if (!(p.revents & POLLIN)) continue;
          ssize_t n = read(peer_, buf, sizeof buf);
          if (n <= 0) return;
          served_.append(buf, size_t(n));
        }
        from = at + 10;
        uint32_t process = 0;
        for (size_t i = at + 6; i < at + 10; ++i) process = process << 8 | uint8_t(served_[i]);
        std::string body;
        for (const Attr &x : a.attrs) body += x.bytes;
        std::string reply = Be({{2, 0x9AEA}, {2, a.error ? 5u : 3u}, {2, uint32_t(a.type)}, {4, process},
                                {4, uint32_t(a.object)}, {4, uint32_t(a.error ? 0 : a.attrs.size())}});
        if (!a.error) reply += body;
        (void)!write(peer_, reply.data(), reply.size());
      }
    });
  }
  std::atomic<bool> stop_ = false;
};

}  // namespace ds_pair

namespace ds_pair {

// The values the array feed puts into an array, and the feed itself (installed under the text
// fixture's feeding name): feed(array) records the elements joined by ',', feed(array, 1) fills
// the array from FillValues() (in storage order).
inline std::vector<int32_t> &FillValues() {
  static std::vector<int32_t> v;
  return v;
}
inline int ArrayFeed(int argc) {
  vm_symbol *s = bi_arg(1);
  if (!(s->flags & SYM_ARRAY) || !(s->flags & SYM_LONG) || !s->contents) return BI_DONE;
  size_t n = 1;
  for (int i = 0; i < s->ndims; ++i) n *= sym_dims(s)[i].extent;
  auto *e = static_cast<int32_t *>(s->contents);
  if (argc >= 2) {
    for (size_t i = 0; i < n && i < FillValues().size(); ++i) e[i] = FillValues()[i];
    return BI_DONE;
  }
  std::string line;
  for (size_t i = 0; i < n; ++i) line += (i ? "," : "") + std::to_string(e[i]);
  text_test::Lines().push_back(line);
  return BI_DONE;
}

}  // namespace ds_pair
