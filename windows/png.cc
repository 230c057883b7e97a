#include "windows/png.h"

#include <fcntl.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace windows {

namespace {

// libpng's own handlers print to standard error, which the agent never writes: errors only jump
// back, and warnings are dropped.
[[noreturn]] void onError(png_structp png, png_const_charp) {
  png_longjmp(png, 1);
}
void onWarning(png_structp, png_const_charp) {}

void append(png_structp png, png_bytep data, png_size_t length) {
  static_cast<std::string*>(png_get_io_ptr(png))
      ->append(reinterpret_cast<const char*>(data), length);
}
void flushNothing(png_structp) {}

// Into `file`, or where there is none into `memory`. libpng reports errors by longjmp, so this
// frame holds no object with a destructor.
bool encode(FILE* file, std::string* memory, const platform::Image& image) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info) {
    png_destroy_write_struct(&png, nullptr);
    return false;
  }
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  if (file) {
    png_init_io(png, file);
  } else {
    png_set_write_fn(png, memory, append, flushNothing);
  }
  png_set_IHDR(png, info, static_cast<png_uint_32>(image.width),
               static_cast<png_uint_32>(image.height), 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const size_t stride = static_cast<size_t>(image.width) * 4;
  for (int64_t y = 0; y < image.height; ++y) {
    png_write_row(png, image.rgba.data() + static_cast<size_t>(y) * stride);
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

// Encodes into an open descriptor and closes it; true when every byte reached the file.
bool encodeTo(int fd, const platform::Image& image) {
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    close(fd);
    return false;
  }
  bool ok = encode(file, nullptr, image) && std::fflush(file) == 0 && !std::ferror(file);
  // A full disk may surface only when the data is forced out.
  if (ok && fsync(fileno(file)) != 0) ok = false;
  if (std::fclose(file) != 0) ok = false;
  return ok;
}

bool validImage(const platform::Image& image) {
  if (image.width <= 0 || image.height <= 0) return false;
  if (image.width > INT32_MAX || image.height > INT32_MAX) return false;
  const auto w = static_cast<uint64_t>(image.width), h = static_cast<uint64_t>(image.height);
  if (w > SIZE_MAX / 4 / h) return false;
  return image.rgba.size() == w * h * 4;
}

// The directory part of `path`, "." when it has none.
std::string directoryOf(const std::string& path) {
  size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::atomic<unsigned> tempCounter{0};

// The kernel's rule for symbolic links in sticky, world-writable directories such as /tmp
// (protected_symlinks): such a link is followed only when it belongs to the follower or to the
// directory's owner. Links are resolved here, so the rule is applied here too.
bool mayFollow(const std::string& link, const struct stat& linkStat) {
  struct stat dir;
  if (stat(directoryOf(link).c_str(), &dir) != 0) return false;
  const bool shared = (dir.st_mode & S_ISVTX) && (dir.st_mode & S_IWOTH);
  return !shared || linkStat.st_uid == geteuid() || linkStat.st_uid == dir.st_uid;
}

// Whether this file is where the agent's own reply or diagnostics go.
bool isOwnOutput(const struct stat& st) {
  for (int fd : {STDOUT_FILENO, STDERR_FILENO}) {
    struct stat own;
    if (fstat(fd, &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino) return true;
  }
  return false;
}

}  // namespace

bool writePng(const std::string& path, const platform::Image& image) {
  // A NUL would cut the path short and name another file.
  if (path.empty() || path.find('\0') != std::string::npos || !validImage(image)) return false;

  // Follow symbolic links to the file they name (which may not exist yet), so that the links stay
  // in place.
  std::string target = path;
  struct stat st;
  for (int hops = 0; hops < 40 && lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode); ++hops) {
    if (!mayFollow(target, st)) return false;
    char link[PATH_MAX];
    ssize_t n = readlink(target.c_str(), link, sizeof link - 1);
    if (n <= 0) break;
    std::string next(link, static_cast<size_t>(n));
    target = next.front() == '/' ? next : directoryOf(target) + "/" + next;
  }
  if (lstat(target.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) return false;  // too many links
  const bool exists = stat(target.c_str(), &st) == 0;
  // Only a regular file is ever replaced: a FIFO or a device would block or swallow the image,
  // and the agent's own output would lose the reply.
  if (exists && (!S_ISREG(st.st_mode) || isOwnOutput(st))) return false;

  // A short hidden name in the same directory: the rename stays within one file system, and a
  // long destination name cannot make the temporary name too long.
  const std::string dir = directoryOf(target);
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
    temp = dir + "/.kavio-png-" + std::to_string(getpid()) + "-" + std::to_string(tempCounter++);
    fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  // Replacing a file keeps its permission bits.
  if (exists) (void)fchmod(fd, st.st_mode & 07777);
  if (!encodeTo(fd, image) || rename(temp.c_str(), target.c_str()) != 0) {
    unlink(temp.c_str());
    return false;
  }
  return true;
}

std::optional<std::string> encodePng(const platform::Image& image) {
  if (!validImage(image)) return std::nullopt;
  std::string out;
  if (!encode(nullptr, &out, image)) return std::nullopt;
  return out;
}

}  // namespace windows
