#include "database/get_database.h"

#include <openssl/crypto.h>

#include "mysql/dsn/connection_string.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "database/fatal_report.h"

namespace database {
namespace {

// "<operation> <name>: <the system's reason>".
std::string fileErrorText(std::string_view operation, const std::string& fileName, int errorNumber) {
  return std::string(operation) + " " + fileName + ": " + mysql::SystemErrorText(errorNumber);
}

// Room for the next read: the spare capacity when there is some, so that a file whose size was
// known fills the buffer reserved for it without a reallocation (the final read, which finds
// the end, goes into the one spare byte); otherwise one more step, the string growing as it will.
std::size_t nextReadSize(const std::string& bytes) {
  constexpr std::size_t kStep = 64 * 1024;
  std::size_t spare = bytes.capacity() - bytes.size();
  return spare > 0 ? std::min(spare, kStep) : kStep;
}

// All bytes up to the end of the file; the size the system reports is only a first guess,
// since pipes and special files report none.
mysql::Result<std::string> readWholeFile(const std::string& fileName) {
  int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return mysql::Error::Refused(fileErrorText("open", fileName, errno));
  std::string bytes;
  struct stat status {};
  if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    bytes.reserve(static_cast<std::size_t>(status.st_size) + 1);
  }
  while (true) {
    std::size_t used = bytes.size();
    std::size_t step = nextReadSize(bytes);
    bytes.resize(used + step);
    ssize_t got = ::read(fd, bytes.data() + used, step);
    if (got < 0 && errno == EINTR) {
      bytes.resize(used);
      continue;
    }
    if (got < 0) {
      int readError = errno;
      ::close(fd);
      return mysql::Error::Refused(fileErrorText("read", fileName, readError));
    }
    bytes.resize(used + static_cast<std::size_t>(got));
    if (got == 0) break;
  }
  ::close(fd);
  return bytes;
}

}  // namespace

DatabaseConfig readConfigFromFile(const std::string& fileName) {
  try {
    auto bytes = readWholeFile(fileName);
    if (!bytes) ReportFatal(bytes.error().text());
    auto config = decodeConfig(*bytes, fileName);
    if (!config) ReportFatal(config.error().text());
    return std::move(config).value();
  } catch (const std::bad_alloc&) {
    // A file larger than the memory we can have, such as an endless device.
    ReportFatal(fileErrorText("read", fileName, ENOMEM));
  }
}

mysql::DatabaseHandle GetDatabaseFromConfig(const std::string& fileName) {
  std::string connectionString = mysql::FormatConnectionString(readConfigFromFile(fileName));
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
