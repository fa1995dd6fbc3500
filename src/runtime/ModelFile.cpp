#include "runtime/ModelFile.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace VYNTRX {
namespace {

// Closes the descriptor on every way out.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// What a file that is not a regular one is, for the refusal.
const char* kindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  return "not a regular file";
}

}  // namespace

bool readModelFile(const char* path, std::vector<char>* bytes, std::string* error) {
  bytes->clear();
  // O_NONBLOCK: opening a FIFO for reading returns at once instead of
  // waiting for a writer; a regular file reads as usual with it.
  const Descriptor fd(::open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) {
    const int why = errno;
    // A socket cannot be opened at all (ENXIO): say what the path is.
    struct stat st;
    if (::stat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
      *error = std::string("not a regular file (") + kindOf(st.st_mode) + ")";
    } else {
      *error = std::string("cannot open the file (") + std::strerror(why) + ")";
    }
    return false;
  }
  struct stat st;
  if (::fstat(fd.get(), &st) != 0) {
    *error = std::string("cannot read the file (") + std::strerror(errno) + ")";
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *error = std::string("not a regular file (") + kindOf(st.st_mode) + ")";
    return false;
  }
  if (st.st_size <= 0) {
    *error = "empty file";
    return false;
  }
  if (static_cast<unsigned long long>(st.st_size) > kMaxModelFileBytes) {
    *error = "file too large";
    return false;
  }
  bytes->resize(static_cast<size_t>(st.st_size));
  size_t done = 0;
  while (done < bytes->size()) {
    const ssize_t n = ::read(fd.get(), bytes->data() + done, bytes->size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      bytes->clear();
      *error = n == 0 ? "the file ended before its size (changed while read)"
                      : std::string("cannot read the file (") + std::strerror(errno) + ")";
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace VYNTRX
