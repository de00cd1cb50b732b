// Fixture of the built-ins that speak to the display server: a session over a socket pair whose
// far end the test reads (the requests as the scripted peer decodes them) and answers (one reply
// per Serve, from a server thread while the program waits re-entrantly).
#pragma once
#include <gtest/gtest.h>

#include <poll.h>
#include <regex>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "builtins/tests/text_fixture.h"
#include "tests/ds_peer.h"
#include "ui/ds_client.h"
#include "ui/ds_dispatch.h"
#include "ui/ds_events.h"
#include "ui/ds_input.h"
#include "ui/ds_requests.h"
#include "ui/ds_session.h"
#include "ui/tests/ds_socket_pair.h"
#include "vm/vm_seams.h"

namespace ds_pair {

inline std::string Be(std::initializer_list<std::pair<int, uint32_t>> items) {
  std::string out;
  for (auto [width, v] : items)
    for (int i = width - 1; i >= 0; --i) out.push_back(char((v >> (8 * i)) & 0xFF));
  return out;
}

class DsPairTest : public text_test::TextTest {
 protected:
  void SetUp() override {
    TextTest::SetUp();
    ds_set_session_waits(nullptr, [](int) {}, nullptr);
    peer_ = ds_pair::ConnectOverSocketPair(3);
    ASSERT_GE(peer_, 0);
    vm_ui.poll_input = ds_poll_and_read;
    vm_ui.process_has_input = ds_process_can_go_on;
  }
  void TearDown() override {
    if (server_.joinable()) server_.join();
    ds_close_server();
    close(peer_);
    ds_set_session_waits(nullptr, nullptr, nullptr);
    TextTest::TearDown();
  }
  // Answers the first request of the message type with a reply of these attributes, for the
  // process that asked.
  void Serve(DsMessageType type, std::initializer_list<std::pair<DsAttr, int32_t>> attrs) {
    std::string body;
    for (auto [id, v] : attrs) body += Be({{2, uint32_t(id)}, {4, uint32_t(v)}});
    ServeBody(type, uint32_t(attrs.size()), body);
  }
  // The same with the reply's attributes as the wire carries them (a text: its id, its bytes
  // and a NUL).
  void ServeBody(DsMessageType type, uint32_t count, const std::string &body) {
    std::string head = Be({{2, 0x9AEA}, {2, 1}, {2, uint32_t(type)}});
    server_ = std::thread([this, body, count, head, type] {
      struct pollfd p = {peer_, POLLIN, 0};
      char buf[65536];
      size_t at;
      while ((at = served_.find(head)) == std::string::npos || served_.size() < at + 10) {
        if (poll(&p, 1, 60000) <= 0) return;
        ssize_t n = read(peer_, buf, sizeof buf);
        if (n <= 0) return;
        served_.append(buf, size_t(n));
      }
      uint32_t process = 0;
      for (size_t i = at + 6; i < at + 10; ++i) process = process << 8 | uint8_t(served_[i]);
      std::string reply = Be({{2, 0x9AEA}, {2, 3}, {2, uint32_t(type)}, {4, process}, {4, 0}, {4, count}}) + body;
      (void)!write(peer_, reply.data(), reply.size());
    });
  }
  // The requests written so far, as the peer decodes them, the process ids as "P".
  std::vector<std::string> Requests() {
    ds_flush();
    if (server_.joinable()) server_.join();
    std::string out;
    out.swap(served_);
    char buf[65536];
    struct pollfd p = {peer_, POLLIN, 0};
    while (poll(&p, 1, 50) > 0) {
      ssize_t n = read(peer_, buf, sizeof buf);
      if (n <= 0) break;
      out.append(buf, size_t(n));
    }
    std::vector<std::string> lines;
    if (out.empty()) return lines;
    for (std::string l : ds_peer::Lines(ds_peer::Decode(out, dir_.path()), "> request"))
      lines.push_back(std::regex_replace(l.substr(10), std::regex("process=[0-9]+"), "process=P"));
    return lines;
  }
  int peer_ = -1;
  std::thread server_;
  std::string served_;
  ntv_test::TempDir dir_;
};

}  // namespace ds_pair
