#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "database/fatal_report.h"
#include "database/get_database.h"

namespace database {
namespace {

// The fatal line's time stamp, then the text.
std::string fatalPattern(const std::string& text) {
  return "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} " + text + "\n$";
}

// A fresh directory that is the working directory for the test, as config.json is looked up there.
class ReadConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/cardroll-config-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    ::chmod(dir_.c_str(), 0755);  // reachable for an unprivileged child too
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_);
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    std::filesystem::remove_all(dir_);
  }
  void writeFile(const std::string& name, std::string_view bytes, mode_t mode = 0644) {
    int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
    ::chmod(name.c_str(), mode);
  }

  std::filesystem::path dir_;
  std::filesystem::path previous_;
};

TEST_F(ReadConfigTest, ReadsAndDecodesTheFile) {
  writeFile("config.json", R"({"User":"reader","Net":"tcp","Addr":"127.0.0.1","DBName":"cards"})");
  DatabaseConfig config = readConfigFromFile("config.json");
  EXPECT_EQ(config.User, "reader");
  EXPECT_EQ(config.Net, "tcp");
  EXPECT_EQ(config.Addr, "127.0.0.1");
  EXPECT_EQ(config.DBName, "cards");
}

TEST_F(ReadConfigTest, ReadsAFileLargerThanOneChunk) {
  std::string text = "{\"pad\":\"" + std::string(300000, 'x') + "\",\"User\":\"late\"}";
  writeFile("config.json", text);
  EXPECT_EQ(readConfigFromFile("config.json").User, "late");
}

#ifndef __SANITIZE_ADDRESS__  // the sanitizer's allocator aborts instead of failing the allocation
TEST_F(ReadConfigTest, AFileLargerThanMemoryIsAFatalReport) {
  writeFile("config.json", "");
  ASSERT_EQ(::truncate("config.json", off_t{1} << 40), 0);  // sparse: 1 TiB on no disk space
  EXPECT_EXIT(readConfigFromFile("config.json"), ::testing::ExitedWithCode(1),
              fatalPattern("read config.json: cannot allocate memory"));
}
#endif

// The peak resident size, in KiB, of a child that reads config.json (and exits by the report).
long peakKibOfReadingChild() {
  pid_t child = ::fork();
  if (child == 0) {
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDERR_FILENO);
    readConfigFromFile("config.json");
    ::_exit(0);
  }
  int status = 0;
  rusage usage{};
  if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return -1;
  return usage.ru_maxrss;
}

// A file of known size is read into one buffer of that size: no second buffer during the read.
TEST_F(ReadConfigTest, ReadingNeedsTheFileSizeOnce) {
  writeFile("config.json", "");
  long baseline = peakKibOfReadingChild();
  constexpr long kSizeKib = 256 * 1024;
  ASSERT_EQ(::truncate("config.json", off_t{kSizeKib} * 1024), 0);  // sparse, all zero bytes
  long peak = peakKibOfReadingChild();
  ASSERT_GT(baseline, 0);
  EXPECT_LT(peak - baseline, kSizeKib * 3 / 2) << "baseline " << baseline << " KiB, peak " << peak << " KiB";
  EXPECT_GT(peak - baseline, kSizeKib / 2) << "the file was not read whole";
}

TEST_F(ReadConfigTest, FileFailuresNameTheOperationTheFileAndTheReason) {
  writeFile("config.json", "{}");
  ASSERT_EQ(::mkdir("adir", 0755), 0);
  struct Case {
    std::string name;
    std::string message;
  };
  const Case cases[] = {
      {"missing.json", "open missing.json: no such file or directory"},
      {"nodir/config.json", "open nodir/config.json: no such file or directory"},
      {"config.json/x", "open config.json/x: not a directory"},
      {"adir", "read adir: is a directory"},
      {".", "read .: is a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(readConfigFromFile(c.name), ::testing::ExitedWithCode(1), fatalPattern(c.message));
  }
}

// Root reads any file, so the child gives up its privileges first.
TEST_F(ReadConfigTest, UnreadableFileIsPermissionDenied) {
  writeFile("config.json", "{}", 0000);
  EXPECT_EXIT(
      {
        if (::geteuid() == 0 && ::setresuid(65534, 65534, 65534) != 0) ::_exit(99);
        readConfigFromFile("config.json");
      },
      ::testing::ExitedWithCode(1), fatalPattern("open config.json: permission denied"));
}

// The report names the file as the caller passed it, with the line and column of the fault.
TEST_F(ReadConfigTest, DecodingFailuresNameTheFileLineAndColumn) {
  ASSERT_EQ(::mkdir("etc", 0755), 0);
  struct Case {
    std::string name;
    std::string bytes;
    std::string message;  // a pattern
  };
  const Case cases[] = {
      {"config.json", "", "config.json:1:1: unexpected end of file, expected a value"},
      {"config.json", "{\"Timeout\":\"5s\"}",
       "config.json:1:12: type mismatch: a string cannot be stored in DatabaseConfig.Timeout, which holds a "
       "duration "
       "\\(int64 nanoseconds\\)"},
      {"config.json", "{}\n}",
       "config.json:2:1: expected the end of the file after the top-level value, found '}'"},
      {"etc/other.json", "{\n  \"User\": \"a\",\n}", "etc/other.json:2:14: trailing comma before '}'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes);
    writeFile(c.name, c.bytes);
    EXPECT_EXIT(readConfigFromFile(c.name), ::testing::ExitedWithCode(1), fatalPattern(c.message));
  }
}

// Until nothing is left unread in the pipe behind `fd` (a pipe signals no such event: polled).
void awaitDrained(int fd) {
  int unread = 0;
  while (::ioctl(fd, FIONREAD, &unread) == 0 && unread > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

TEST_F(ReadConfigTest, SpecialFilesAreReadToTheirEnd) {
  EXPECT_EXIT(readConfigFromFile("/dev/null"), ::testing::ExitedWithCode(1),
              fatalPattern("/dev/null:1:1: unexpected end of file, expected a value"));

  ASSERT_EQ(::mkfifo("config.json", 0644), 0);
  // The writer sends the text in pieces, each once the reader has taken the one before, so the
  // reader sees several short reads.
  std::thread writer([] {
    int fd = ::open("config.json", O_WRONLY);
    if (fd < 0) return;
    for (std::string_view piece : {"{\"User\"", ":\"piped\",", "\"DBName\":\"d\"}"}) {
      (void)!::write(fd, piece.data(), piece.size());
      awaitDrained(fd);
    }
    ::close(fd);
  });
  DatabaseConfig config = readConfigFromFile("config.json");
  writer.join();
  EXPECT_EQ(config.User, "piped");
  EXPECT_EQ(config.DBName, "d");
}

TEST(FatalReportTest, FormatsOneLocalTimeStampedLine) {
  const char* saved = std::getenv("TZ");
  std::string previous = saved ? saved : "";
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  struct Case {
    std::time_t when;
    std::string text;
    std::string line;
  };
  const Case cases[] = {
      {0, "boom", "1970/01/01 00:00:00 boom\n"},
      {1709251199, "ends with a line feed\n", "2024/02/29 23:59:59 ends with a line feed\n"},
      {1000000000, "", "2001/09/09 01:46:40 \n"},
      {86400 + 3661, "two\nlines", "1970/01/02 01:01:01 two\nlines\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatFatalLine(c.when, c.text), c.line);

  ::setenv("TZ", "Asia/Kolkata", 1);  // +05:30
  ::tzset();
  EXPECT_EQ(FormatFatalLine(0, "x"), "1970/01/01 05:30:00 x\n");

  ::setenv("TZ", "EST5EDT,M3.2.0,M11.1.0", 1);  // a rule: -05:00, and -04:00 from March to November
  ::tzset();
  EXPECT_EQ(FormatFatalLine(1705320000, "x"), "2024/01/15 07:00:00 x\n");
  EXPECT_EQ(FormatFatalLine(1721044800, "x"), "2024/07/15 08:00:00 x\n");
  EXPECT_EQ(FormatFatalLine(1710054000, "x"), "2024/03/10 03:00:00 x\n");  // the first second of summer time
  EXPECT_EQ(FormatFatalLine(1710053999, "x"), "2024/03/10 01:59:59 x\n");

  if (saved) {
    ::setenv("TZ", previous.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

TEST(FatalReportTest, WritesTheLineAndExitsWithStatusOne) {
  EXPECT_EXIT(ReportFatal("Error 1045 (28000): Access denied"), ::testing::ExitedWithCode(1),
              fatalPattern("Error 1045 \\(28000\\): Access denied"));
  EXPECT_EXIT(ReportFatal("already ended\n"), ::testing::ExitedWithCode(1), fatalPattern("already ended"));
}

// Nothing registered to run at exit may run after the report.
TEST(FatalReportTest, RunsNoCleanUp) {
  EXPECT_EXIT(
      {
        std::atexit([] { (void)!::write(STDERR_FILENO, "cleanup ran\n", 12); });
        ReportFatal("stop");
      },
      ::testing::ExitedWithCode(1), fatalPattern("stop"));
}

}  // namespace
}  // namespace database
