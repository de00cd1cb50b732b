// The server list of the network: one request byte (2) broadcast to UDP port 1434, where each
// server's browser answers with byte 5, a little-endian length and ";"-separated key and value
// pairs, one record per instance ending in ";;". The answers are read for a fixed time.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

#include "setup/msql/msql_int.h"

namespace msql_browse {

namespace {

bool NameFine(const std::string &name) {
  // A name must leave room for its terminating zero in a cell, so 127 bytes is the longest
  // accepted.
  if (name.empty() || name.size() >= size_t(MSQL_LIST_CELL)) return false;
  // The unsigned type keeps bytes from 0x80 upwards from comparing as negative, so only control
  // characters are refused.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

}  // namespace

// Takes a datagram whole or not at all: names is extended only after each record has been
// accepted.
bool ParseReply(const unsigned char *data, size_t size, std::vector<std::string> *names) {
  if (size < 3 || data[0] != 5) return false;
  // The low byte comes first: bytes 0x2C and 0x01 give 300, and the datagram must then be exactly
  // 303 bytes long.
  size_t length = size_t(data[1]) | size_t(data[2]) << 8;
  if (length != size - 3) return false;
  std::string text(reinterpret_cast<const char *>(data + 3), length);
  std::vector<std::string> tokens;
  // Splits at every semicolon and keeps empty tokens, because an empty token is what ends a
  // record.
  for (size_t at = 0;;) {
    size_t semi = text.find(';', at);
    tokens.push_back(text.substr(at, semi == std::string::npos ? std::string::npos : semi - at));
    if (semi == std::string::npos) break;
    at = semi + 1;
  }
  std::vector<std::string> found;
  std::string server, instance;
  bool in_record = false;
  // Ends the current record, if there is one. The default instance, MSSQLSERVER or none given, is
  // listed by the server name alone, others as server\instance. False means that the record has no
  // usable name, which refuses the whole datagram.
  auto flush = [&]() {
    if (!in_record) return true;
    in_record = false;
    std::string name = instance.empty() || instance == "MSSQLSERVER" ? server : server + "\\" + instance;
    if (server.empty() || !NameFine(name)) return false;
    found.push_back(name);
    server.clear(), instance.clear();
    return true;
  };
  // Reads key and value in pairs, so an empty token ends a record only where a key is expected; an
  // empty value is consumed with its key. "ServerName;HOST;InstanceName;ONE;;" gives HOST\ONE, and
  // the last empty token finds no open record.
  for (size_t i = 0; i < tokens.size();) {
    if (tokens[i].empty()) {
      if (!flush()) return false;
      i++;
      continue;
    }
    in_record = true;
    const std::string &key = tokens[i];
    std::string value = i + 1 < tokens.size() ? tokens[i + 1] : "";
    if (key == "ServerName") server = value;
    if (key == "InstanceName") instance = value;
    i += 2;
  }
  // The last record may lack its closing semicolons, so it is flushed here too.
  if (!flush() || found.empty()) return false;
  names->insert(names->end(), found.begin(), found.end());
  return true;
}

// Keeps the first of equal names and their order. The caller releases the result with
// msqlListFree.
char *MakeList(const std::vector<std::string> &names) {
  std::vector<std::string> unique;
  for (const std::string &n : names) {
    bool seen = false;
    for (const std::string &u : unique) seen = seen || u == n;
    if (!seen && NameFine(n)) unique.push_back(n);
  }
  if (unique.empty()) return nullptr;
  // One zeroed cell more than there are names ends the list: three names take 4 * 128 = 512 bytes.
  // The zeroes also terminate each name, as NameFine limits its length.
  char *list = static_cast<char *>(std::calloc(unique.size() + 1, MSQL_LIST_CELL));
  if (!list) return nullptr;
  for (size_t i = 0; i < unique.size(); i++) std::memcpy(list + i * MSQL_LIST_CELL, unique[i].data(), unique[i].size());
  return list;
}

bool Browse(const std::string &address, int wait_ms, std::vector<std::string> *names, std::string *error) {
  std::string host = address;
  int port = 1434;
  // An optional port follows a colon: "host:1500" gives port 1500. Trailing characters, an empty
  // port and numbers outside 1 to 65535 are refused. The host must be a numeric IPv4 address, as
  // inet_pton resolves no names.
  if (size_t colon = address.find(':'); colon != std::string::npos) {
    host = address.substr(0, colon);
    char *end = nullptr;
    long p = std::strtol(address.c_str() + colon + 1, &end, 10);
    if (*end || p <= 0 || p > 65535) {
      *error = "bad browse address " + address;
      return false;
    }
    port = int(p);
  }
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(uint16_t(port));
  if (inet_pton(AF_INET, host.c_str(), &to.sin_addr) != 1) {
    *error = "bad browse address " + address;
    return false;
  }
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *error = std::string("socket: ") + std::strerror(errno);
    return false;
  }
  int on = 1;
  // Sending to a broadcast address needs this option on the socket.
  setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on);
  const unsigned char request = 2;
  if (sendto(fd, &request, 1, 0, reinterpret_cast<sockaddr *>(&to), sizeof to) != 1) {
    *error = std::string("sendto: ") + std::strerror(errno);
    close(fd);
    return false;
  }
  std::vector<unsigned char> reply(65536);
  // The steady clock is used so that a change of the system time cannot lengthen or shorten the
  // wait.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  // Any number of servers may answer, so reading goes on until the deadline and not until a first
  // reply. Each round waits only for the time left; a time-out or an interrupted poll returns to
  // the deadline test. Silence is a success with no names added.
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, int(left.count())) <= 0) continue;
    ssize_t n = recv(fd, reply.data(), reply.size(), 0);
    if (n > 0) ParseReply(reply.data(), size_t(n), names);  // an answer of another kind is passed over
  }
  close(fd);
  return true;
}

}  // namespace msql_browse
