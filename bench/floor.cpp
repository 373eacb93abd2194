// The output floor: writes the lines of a file from memory to standard output, one write(2)
// per line, so that the listing's own cost can be told from the cost of its writes.
//
//   floor FILE
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

struct Contents {
  std::unique_ptr<char[]> bytes;
  size_t size = 0;
};

bool readWhole(const char* path, Contents& contents) {
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    return false;
  }
  contents.size = static_cast<size_t>(info.st_size);
  contents.bytes = std::make_unique_for_overwrite<char[]>(contents.size + 1);
  size_t done = 0;
  while (done < contents.size) {
    ssize_t count = read(fd, contents.bytes.get() + done, contents.size - done);
    if (count < 0 && errno == EINTR) {
      continue;
    }
    if (count <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<size_t>(count);
  }
  close(fd);
  return true;
}

// The same loop the listing runs: a partial write is resumed, an interrupted one retried.
void writeLine(const char* line, size_t size) {
  while (size > 0) {
    ssize_t written = write(STDOUT_FILENO, line, size);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return;
    }
    line += written;
    size -= static_cast<size_t>(written);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: floor FILE\n", stderr);
    return 2;
  }
  Contents contents;
  if (!readWhole(argv[1], contents)) {
    std::fprintf(stderr, "floor: cannot read %s: %s\n", argv[1], std::strerror(errno));
    return 1;
  }
  const char* line = contents.bytes.get();
  const char* end = line + contents.size;
  while (line < end) {
    const void* lineFeed = std::memchr(line, '\n', static_cast<size_t>(end - line));
    const char* next = lineFeed ? static_cast<const char*>(lineFeed) + 1 : end;
    writeLine(line, static_cast<size_t>(next - line));
    line = next;
  }
  return 0;
}
