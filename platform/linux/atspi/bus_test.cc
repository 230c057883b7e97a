#include "platform/linux/atspi/bus.h"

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

// The accessibility bus's address names a socket; a listener that never accepts, once its queue
// is full, would hold a connection attempt for ever. The bus counts as missing at once.
TEST(AccessibilityBus, AFullListenerIsNotWaitedFor) {
  char dirTemplate[] = "/tmp/kavio-bus-XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(dirTemplate));
  const std::string dir = dirTemplate;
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
  const char* before = getenv("AT_SPI_BUS_ADDRESS");
  const std::string saved = before ? before : "";
  setenv("AT_SPI_BUS_ADDRESS", ("unix:path=" + full).c_str(), 1);
  EXPECT_FALSE(AtspiBus().available());
  if (before)
    setenv("AT_SPI_BUS_ADDRESS", saved.c_str(), 1);
  else
    unsetenv("AT_SPI_BUS_ADDRESS");
  for (int c : waiting) close(c);
  close(stuck);
  unlink(full.c_str());
  rmdir(dir.c_str());
}

}  // namespace
}  // namespace platform::linux_
