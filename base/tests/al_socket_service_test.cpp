// The service cache of the socket functions: 64 names, found or not, are looked up once; later
// names every time. (Its own program, so that the cache starts empty.)
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <string>

#include "base/al_socket.h"

namespace {

TEST(SockServiceTest, CacheHoldsSixtyFourNamesFoundOrNot) {
  // The cache lives as long as the program: run again in it (--gtest_repeat), the case finds it
  // filled and has nothing left to show.
  if (sock_servbyname_lookups() != 0) GTEST_SKIP() << "the cache was filled by an earlier run of this case";
  ASSERT_NE(sock_getservbyname("ssh"), nullptr);
  EXPECT_EQ(ntohs(uint16_t(sock_getservbyname("ssh")->s_port)), 22);
  EXPECT_EQ(sock_servbyname_lookups(), 1);
  for (int i = 1; i < 64; ++i) EXPECT_EQ(sock_getservbyname(("ntv-absent-" + std::to_string(i)).c_str()), nullptr);
  EXPECT_EQ(sock_servbyname_lookups(), 64);
  for (int i = 1; i < 64; ++i) sock_getservbyname(("ntv-absent-" + std::to_string(i)).c_str());
  sock_getservbyname("ssh");
  EXPECT_EQ(sock_servbyname_lookups(), 64);  // all answered from the cache
  EXPECT_EQ(sock_getservbyname("ntv-absent-65"), nullptr);
  EXPECT_NE(sock_getservbyname("telnet"), nullptr);
  sock_getservbyname("ntv-absent-65");
  EXPECT_EQ(sock_servbyname_lookups(), 67);  // the cache is full: looked up every time
}

}  // namespace
