// The standard system codes of EXE_SYSTEM, for a layer's system-request slot: resource commands,
// the client version check, environment blocks, shared-DD invalidation and system queries.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "base/al_log.h"
#include "base/al_path.h"
#include "base/services.h"
#include "driver/dbs_ddcache.h"
#include "driver/dbs_error.h"
#include "driver/dbs_main.h"
#include "driver/dbs_resources.h"

namespace {
const char kSource[] = "dbs_system";

// The log message below writes versions in octal, so this one shows as 02001.
constexpr uint32_t kClientVersion = 1025;
// Holds the answer of code 9 after the request returns; the next query overwrites it.
char g_answer[512];

// Reads the bytes in network order whatever the machine's own: 00 00 04 01 is 1025.
uint32_t big_endian32(const uint8_t *p) {
  return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | uint32_t(p[3]);
}

// One "NAME=value" setting into the environment; a setting without '=' is ignored.
void put_setting(const std::string &setting) {
  size_t eq = setting.find('=');
  // Only the first '=' divides, so "A=b=c" sets A to "b=c". An empty name is ignored too.
  if (eq == std::string::npos || eq == 0) return;
  al_putenv(setting.substr(0, eq).c_str(), setting.substr(eq + 1).c_str());
}

std::string host_address() {
  // The last byte is kept out of the call and stays zero, since a host name cut to fit may come
  // back without its end.
  char host[256] = "";
  if (gethostname(host, sizeof host - 1) != 0) return "";
  addrinfo hints{};
  // Asking for IPv4 alone is what makes the cast to sockaddr_in below hold.
  hints.ai_family = AF_INET;
  addrinfo *list = nullptr;
  if (getaddrinfo(host, nullptr, &hints, &list) != 0 || !list) return "";
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in *>(list->ai_addr)->sin_addr, text, sizeof text);
  freeaddrinfo(list);
  return text;
}

std::string version_item(int item) {
  const char *v = port_version_item ? port_version_item(item, "") : "";
  return v ? v : "";
}

std::string query_text(uint32_t query) {
  utsname u{};
  uname(&u);
  switch (query) {
    case 101: return dbs_server && dbs_server->program_name ? dbs_server->program_name : version_item(0);
    case 102: return "-.-";
    case 105: return u.sysname;
    case 106: return u.sysname;
    case 107: {
      char host[256] = "";
      gethostname(host, sizeof host - 1);
      return host;
    }
    case 108: return host_address();
    case 111: return u.machine;
    case 112: return dbs_server && dbs_server->version ? dbs_server->version : version_item(8);
    case 113: return version_item(14);
    default: return "";
  }
}

}  // namespace

// `data` and `length` carry the request in and the answer out; a length of 0 means no answer.
// Unknown codes succeed and change nothing.
int dbs_system_request(int code, uint8_t **data, uint16_t *length) {
  switch (code) {
    case 1: {
      std::string text(reinterpret_cast<const char *>(*data), *length);
      text = text.c_str();  // up to its zero
      // The text is tried as a resource first and becomes an environment setting only when that
      // fails.
      if (dbs_update_all_resources(text.c_str()) < 0) put_setting(text);
      *length = 0;
      return 0;
    }
    case 5: {
      // A request of fewer than 4 bytes counts as version 0 and is refused like any other
      // mismatch.
      uint32_t version = *length >= 4 ? big_endian32(*data) : 0;
      if (version != kClientVersion) {
        Log_mesg(kSource, __LINE__, "version", 0, "Incompatible versions of client (%#o) and server (%#o)", version,
                 kClientVersion);
        dbs_errno = DBS_E_VERSION;
        return -1;
      }
      return 0;
    }
    case 6: {
      const uint8_t *p = *data;
      size_t n = *length;
      // The first byte is the length of a leading field, which is skipped: after 03 and its three
      // bytes the settings start at position 4. Byte 01 separates settings and a zero ends the
      // block.
      size_t pos = n > 0 ? size_t(p[0]) + 1 : 0;
      std::string setting;
      for (; pos < n; ++pos) {
        if (p[pos] == 0x01 || p[pos] == 0) {
          put_setting(setting);
          setting.clear();
          if (p[pos] == 0) break;
        } else {
          setting += char(p[pos]);
        }
      }
      // Puts a last setting that the block's end cut off without a separator. After a zero byte
      // the setting is empty, and put_setting ignores it.
      put_setting(setting);
      *length = 0;
      return 0;
    }
    case 8: {
      // The table name is a field of 8 bytes, blank-padded or ended by a zero.
      if (*length < 8) {
        dbs_errno = DBS_E_ILLEGAL_ARGUMENT;
        return -1;
      }
      // The table's definitions in the shared DD cache are invalidated for every process.
      std::string table(reinterpret_cast<const char *>(*data), 8);
      table = table.c_str();
      while (!table.empty() && table.back() == ' ') table.pop_back();
      if (!table.empty()) dbs_shm_invalidate(table.c_str());
      *length = 0;
      return 0;
    }
    case 9: {
      uint32_t query = *length >= 4 ? big_endian32(*data) : 0;
      // Cuts the answer to 511 bytes; an unknown query gives an empty one.
      snprintf(g_answer, sizeof g_answer, "%s", query_text(query).c_str());
      *data = reinterpret_cast<uint8_t *>(g_answer);
      *length = uint16_t(strlen(g_answer));
      return 0;
    }
    default: return 0;
  }
}
