#include "windows/png.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>

#include <gtest/gtest.h>

#include "support.h"
#include "test_png.h"

namespace windows {
namespace {

using testing_support::makeTempDir;

// A small image whose every pixel differs, so that a row or channel mix-up shows.
platform::Image gradient(int64_t w, int64_t h) {
  platform::Image img{w, h, {}};
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      img.rgba.insert(img.rgba.end(), {static_cast<uint8_t>(x * 40), static_cast<uint8_t>(y * 90),
                                       static_cast<uint8_t>(x + y), static_cast<uint8_t>(255 - x)});
    }
  }
  return img;
}

// A solid image large enough that its PNG is several kilobytes.
platform::Image solid(int64_t w, int64_t h) {
  return {w, h, std::vector<uint8_t>(static_cast<size_t>(w * h * 4), 0x7f)};
}

std::set<std::string> entries(const std::string& dir) {
  std::set<std::string> names;
  DIR* d = opendir(dir.c_str());
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.insert(n);
  }
  closedir(d);
  return names;
}

std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(WritePng, WritesAFileThatReadsBackPixelForPixel) {
  const std::string dir = makeTempDir();
  const platform::Image img = gradient(5, 3);
  ASSERT_TRUE(writePng(dir + "/shot.png", img));
  std::optional<platform::Image> back = readPng(dir + "/shot.png");
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(5, back->width);
  EXPECT_EQ(3, back->height);
  EXPECT_EQ(img.rgba, back->rgba);
  EXPECT_EQ(std::set<std::string>{"shot.png"}, entries(dir));  // no temporary file left
}

TEST(WritePng, ReplacesAnExistingFileKeepingItsPermissions) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/shot.png";
  std::ofstream(path) << "old contents";
  chmod(path.c_str(), 0640);
  ASSERT_TRUE(writePng(path, gradient(2, 2)));
  EXPECT_TRUE(readPng(path).has_value());
  struct stat st;
  ASSERT_EQ(0, stat(path.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ(std::set<std::string>{"shot.png"}, entries(dir));
}

TEST(WritePng, WritesThroughASymbolicLinkAndKeepsTheLink) {
  const std::string dir = makeTempDir();
  ASSERT_EQ(0, mkdir((dir + "/real").c_str(), 0755));
  ASSERT_EQ(0, symlink("real/target.png", (dir + "/link.png").c_str()));
  ASSERT_TRUE(writePng(dir + "/link.png", gradient(2, 2)));
  struct stat st;
  ASSERT_EQ(0, lstat((dir + "/link.png").c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_TRUE(readPng(dir + "/real/target.png").has_value());
}

// A link that another user planted in a shared sticky directory (/tmp) is not followed, as the
// kernel would not follow it either.
TEST(WritePng, DoesNotFollowAnotherUsersLinkInASharedStickyDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant a link owned by another user";
  const std::string dir = makeTempDir();
  const std::string shared = dir + "/shared";
  ASSERT_EQ(0, mkdir(shared.c_str(), 0755));
  ASSERT_EQ(0, chmod(shared.c_str(), 01777));
  const std::string victim = dir + "/victim.png";
  std::ofstream(victim) << "precious";
  ASSERT_EQ(0, symlink(victim.c_str(), (shared + "/shot.png").c_str()));
  ASSERT_EQ(0, lchown((shared + "/shot.png").c_str(), 65534, 65534));
  EXPECT_FALSE(writePng(shared + "/shot.png", gradient(2, 2)));
  EXPECT_EQ("precious", slurp(victim));
  // The same link owned by the writer is followed.
  ASSERT_EQ(0, lchown((shared + "/shot.png").c_str(), 0, 0));
  EXPECT_TRUE(writePng(shared + "/shot.png", gradient(2, 2)));
  EXPECT_TRUE(readPng(victim).has_value());
}

// What is not a regular file is refused at once: a FIFO would block the capture until its time-out,
// and the agent's own output would lose the reply.
TEST(WritePng, RefusesFifosAndTheAgentsOwnOutputWithoutBlocking) {
  const std::string dir = makeTempDir();
  ASSERT_EQ(0, mkfifo((dir + "/pipe.png").c_str(), 0644));
  EXPECT_FALSE(writePng(dir + "/pipe.png", gradient(2, 2)));
  EXPECT_EQ(std::set<std::string>{"pipe.png"}, entries(dir));

  const std::string reply = dir + "/reply.txt";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    int fd = open(reply.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0) _exit(2);
    _exit(writePng(reply, gradient(2, 2)) ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "the agent's own output was replaced";
}

TEST(WritePng, RelativePathsStartInTheCurrentDirectory) {
  const std::string dir = makeTempDir();
  char old[4096];
  ASSERT_NE(nullptr, getcwd(old, sizeof old));
  ASSERT_EQ(0, chdir(dir.c_str()));
  const bool ok = writePng("rel.png", gradient(2, 2));
  ASSERT_EQ(0, chdir(old));
  EXPECT_TRUE(ok);
  EXPECT_EQ(std::set<std::string>{"rel.png"}, entries(dir));
}

TEST(WritePng, RefusesWhatCannotBeWrittenAndLeavesNothingBehind) {
  const std::string dir = makeTempDir();
  ASSERT_EQ(0, mkdir((dir + "/sub").c_str(), 0755));
  platform::Image mismatched = gradient(4, 4);
  mismatched.rgba.pop_back();
  struct Case {
    const char* what;
    std::string path;
    platform::Image image;
  } cases[] = {
      {"parent missing", dir + "/missing/shot.png", gradient(2, 2)},
      {"path is a directory", dir + "/sub", gradient(2, 2)},
      {"device that is always full", "/dev/full", solid(300, 300)},
      {"a path cut short by a NUL", dir + std::string("/d.png\0.png", 10), gradient(2, 2)},
      {"empty path", "", gradient(2, 2)},
      {"pixels do not match the size", dir + "/a.png", mismatched},
      {"no pixels", dir + "/b.png", platform::Image{0, 0, {}}},
      {"negative size", dir + "/c.png", platform::Image{-2, 2, {}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_FALSE(writePng(c.path, c.image));
    EXPECT_EQ(std::set<std::string>{"sub"}, entries(dir));
    EXPECT_TRUE(entries(dir + "/sub").empty());
  }
}

// A file system that fills up in the middle of the file: the file size limit, in a child process
// so that the limit stays there. The old file must survive and no partial file may remain.
TEST(WritePng, AFileCutShortByAFullDiskIsNotWritten) {
  const std::string dir = makeTempDir();
  const std::string path = dir + "/shot.png";
  std::ofstream(path) << "previous capture";
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
    rlimit limit{1024, 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    _exit(writePng(path, solid(1000, 1000)) ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status)) << "the writer reported a truncated file as written";
  EXPECT_EQ("previous capture", slurp(path));
  EXPECT_EQ(std::set<std::string>{"shot.png"}, entries(dir));
  // The same image fits without the limit: it was the limit that made the difference.
  EXPECT_TRUE(writePng(path, solid(1000, 1000)));
}

}  // namespace
}  // namespace windows
