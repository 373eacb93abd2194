#include "database/get_database.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "database/fatal_report.h"
#include "mysql/dsn/connection_string.h"

namespace database {
namespace {

// "<operation> <name>: <the system's reason>".
std::string fileErrorText(std::string_view operation, const std::string& fileName, int errorNumber) {
  return std::string(operation) + " " + fileName + ": " + mysql::SystemErrorText(errorNumber);
}

// The file's bytes, in blocks of our own: each is wiped before it is freed, as the file may hold
// the password, and a failed allocation is an answer rather than an exception.
class FileBytes {
 public:
  FileBytes() = default;
  FileBytes(FileBytes&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        size_(std::exchange(other.size_, 0)),
        capacity_(std::exchange(other.capacity_, 0)) {}
  FileBytes& operator=(FileBytes&&) = delete;
  ~FileBytes() { release(); }

  std::string_view view() const { return {data_, size_}; }
  char* spare() { return data_ + size_; }
  std::size_t spareSize() const { return capacity_ - size_; }
  void grow(std::size_t count) { size_ += count; }

  // Room for `capacity` bytes in all, the bytes so far moved over; false when there is no memory.
  bool reserve(std::size_t capacity) {
    char* larger = static_cast<char*>(std::malloc(capacity));
    if (larger == nullptr) return false;
    if (size_ > 0) std::memcpy(larger, data_, size_);
    release();
    data_ = larger;
    capacity_ = capacity;
    return true;
  }

 private:
  void release() {
    if (data_ == nullptr) return;
    OPENSSL_cleanse(data_, size_);
    std::free(data_);
    data_ = nullptr;
  }

  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t capacity_ = 0;
};

// Room for the next read: a file whose size was known fills the buffer reserved for it without a
// second one (the final read, which finds the end, goes into the one spare byte); otherwise the
// buffer doubles.
bool makeRoom(FileBytes& bytes) {
  constexpr std::size_t kFirstSize = 64 * 1024;
  if (bytes.spareSize() > 0) return true;
  std::size_t size = bytes.view().size();
  return size <= SIZE_MAX / 2 && bytes.reserve(size == 0 ? kFirstSize : 2 * size);
}

// All bytes up to the end of the file; the size the system reports is only a first guess,
// since pipes and special files report none.
mysql::Result<FileBytes> readWholeFile(const std::string& fileName) {
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return mysql::Error::Refused(fileErrorText("open", fileName, errno));
  FileBytes bytes;
  struct stat status {};
  int failure = 0;
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) &&
      !bytes.reserve(static_cast<std::size_t>(status.st_size) + 1)) {
    failure = ENOMEM;
  }
  while (failure == 0) {
    if (!makeRoom(bytes)) {
      failure = ENOMEM;
      break;
    }
    ssize_t got = ::read(fd, bytes.spare(), bytes.spareSize());
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) failure = errno;
    if (got <= 0) break;
    bytes.grow(static_cast<std::size_t>(got));
  }
  ::close(fd);
  if (failure != 0) return mysql::Error::Refused(fileErrorText("read", fileName, failure));
  return bytes;
}

}  // namespace

DatabaseConfig readConfigFromFile(const std::string& fileName) {
  auto bytes = readWholeFile(fileName);
  if (!bytes) ReportFatal(bytes.error().text());
  auto config = decodeConfig(bytes->view(), fileName);
  if (!config) ReportFatal(config.error().text());
  return std::move(config).value();
}

mysql::DatabaseHandle GetDatabaseFromConfig(const std::string& fileName) {
  DatabaseConfig config = readConfigFromFile(fileName);
  std::string connectionString = mysql::FormatConnectionString(config);
  OPENSSL_cleanse(config.Passwd.data(), config.Passwd.size());
  mysql::Result<mysql::DatabaseHandle> handle = mysql::DatabaseHandle::Open("mysql", connectionString);
  OPENSSL_cleanse(connectionString.data(), connectionString.size());
  if (!handle.ok()) {
    ReportFatal(handle.error().text());
  }
  if (mysql::Status verified = handle->Ping(); !verified.ok()) {
    ReportFatal(verified.error().text());
  }
  return std::move(*handle);
}

}  // namespace database
