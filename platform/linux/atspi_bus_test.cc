#include "platform/linux/atspi_bus.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace platform::linux_
