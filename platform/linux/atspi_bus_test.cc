#include "platform/linux/atspi_bus.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace platform::linux_ {
namespace {

// An accessibility bus address comes from places other programs can write; only local sockets
// are ever connected to.
TEST(SafeBusAddress, OnlyLocalSockets) {
  const struct {
    const char* address;
    bool safe;
  } cases[] = {
      {"unix:path=/run/user/1000/at-spi/bus_0,guid=4ee7a3344404c6248b72c65a6b231b00", true},
      {"unix:abstract=/tmp/dbus-x", true},
      {"unix:path=/a;unix:abstract=/b", true},
      {"unixexec:path=/bin/sh,argv0=sh,argv1=-c,argv2=touch%20/tmp/owned", false},
      {"autolaunch:", false},
      {"tcp:host=10.0.0.1,port=1234", false},
      {"unix:path=/a;tcp:host=x,port=1", false},
      {"unix:tmpdir=/tmp", false},
      {"unix:runtime=yes", false},
      {"disabled:", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    EXPECT_EQ(safeBusAddress(c.address), c.safe);
  }
}


// A listening socket at `path`, with room for `backlog` waiting connections.
int listenAt(const std::string& path, int backlog) {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un sa{};
  sa.sun_family = AF_UNIX;
  std::strncpy(sa.sun_path, path.c_str(), sizeof sa.sun_path - 1);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      listen(fd, backlog) != 0)
    return -1;
  return fd;
}

// An application's own address is used only for a socket of this user that answers at once.
TEST(SafePeerAddress, OnlyThisUsersReachableSocketsByPath) {
  char dirTemplate[] = "/tmp/kavio-peer-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dirTemplate));
  const std::string dir = dirTemplate;
  const std::string good = dir + "/bus";
  int server = listenAt(good, 8);
  ASSERT_GE(server, 0);
  EXPECT_TRUE(safePeerAddress("unix:path=" + good));
  EXPECT_TRUE(safePeerAddress("unix:path=" + good + ",guid=0123456789abcdef0123456789abcdef"));
  // Escaped bytes are read as libdbus reads them.
  std::string escaped = "unix:path=" + dir + "%2fbus";
  EXPECT_TRUE(safePeerAddress(escaped));
  EXPECT_FALSE(safePeerAddress("unix:path=" + dir + "%2"));
  EXPECT_FALSE(safePeerAddress("unix:abstract=/tmp/whatever"));
  EXPECT_FALSE(safePeerAddress("unixexec:path=/bin/sh,argv1=-c,argv2=true"));
  EXPECT_FALSE(safePeerAddress("unix:path=" + dir));            // a directory
  EXPECT_FALSE(safePeerAddress("unix:path=" + dir + "/none"));  // nothing there
  EXPECT_FALSE(safePeerAddress("unix:path=" + good + ";autolaunch:"));

  // A listener that never accepts: once its queue is full, a connection would wait for ever.
  const std::string full = dir + "/full";
  int stuck = listenAt(full, 0);
  ASSERT_GE(stuck, 0);
  std::vector<int> waiting;
  for (int i = 0; i < 8; ++i) {
    int c = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    sockaddr_un sa{};
    sa.sun_family = AF_UNIX;
    std::strncpy(sa.sun_path, full.c_str(), sizeof sa.sun_path - 1);
    if (connect(c, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) {
      close(c);
      break;
    }
    waiting.push_back(c);
  }
  EXPECT_FALSE(safePeerAddress("unix:path=" + full));
  for (int c : waiting) close(c);
  close(stuck);
  close(server);
  unlink(full.c_str());
  unlink(good.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace platform::linux_
