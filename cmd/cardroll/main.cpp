// cardroll: prints the name of every card printing in the configured database, one per line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "database/fatal_report.h"
#include "database/get_database.h"
#include "database/operations/selects.h"
#include "mysql/error.h"

namespace {

// A closed standard stream would otherwise be taken by the next descriptor we open.
void openMissingStandardStreams() {
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF) {
      int opened = open("/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY);
      if (opened != fd && opened >= 0) {
        close(opened);
      }
    }
  }
}

// A reader that went away ends the process by SIGPIPE, even if our parent ignored or blocked it.
void restoreBrokenPipeSignal() {
  signal(SIGPIPE, SIG_DFL);
  sigset_t pipeOnly;
  sigemptyset(&pipeOnly);
  sigaddset(&pipeOnly, SIGPIPE);
  sigprocmask(SIG_UNBLOCK, &pipeOnly, nullptr);
}

[[noreturn]] void reportWriteFailure(int errorNumber) {
  database::ReportFatal("write standard output: " + mysql::SystemErrorText(errorNumber));
}

// One write request per line, resumed until every byte is out.
void writeLine(std::string_view name) {
  static char lineFeed = '\n';
  iovec parts[2] = {{const_cast<char*>(name.data()), name.size()}, {&lineFeed, 1}};
  iovec* pending = parts;
  int pendingCount = 2;
  while (pendingCount > 0) {
    ssize_t written = writev(STDOUT_FILENO, pending, pendingCount);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      if (errno == EAGAIN) {
        pollfd out{STDOUT_FILENO, POLLOUT, 0};
        poll(&out, 1, -1);
        continue;
      }
      if (errno == EPIPE) {
        raise(SIGPIPE);
      }
      reportWriteFailure(errno);
    }
    auto remaining = static_cast<size_t>(written);
    while (pendingCount > 0 && remaining >= pending->iov_len) {
      remaining -= pending->iov_len;
      ++pending;
      --pendingCount;
    }
    if (pendingCount > 0) {
      pending->iov_base = static_cast<char*>(pending->iov_base) + remaining;
      pending->iov_len -= remaining;
    }
  }
}

}  // namespace

int main() {
  openMissingStandardStreams();
  restoreBrokenPipeSignal();
  mysql::DatabaseHandle handle = database::GetDatabaseFromConfig("config.json");
  auto [allCardNames, status] = operations::GetAllCardNames(handle);
  if (!status.ok()) {
    database::ReportFatal(status.error().text());
  }
  for (std::string_view cardName : allCardNames) {
    writeLine(cardName);
  }
  // The handle and its connection end with the process; nothing is cleaned up.
  _exit(0);
}
