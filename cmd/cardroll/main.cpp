// cardroll: prints the name of every card printing in the configured database, one per line.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "common/end_process.h"
#include "database/fatal_report.h"
#include "database/get_database.h"
#include "database/operations/selects.h"
#include "mysql/base/error.h"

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

// One write request per line (the name and its line feed, contiguous in the list), resumed until
// every byte is out. A plain write: a two-part writev costs the kernel noticeably more per line.
void writeLine(std::string_view line) {
  const char* pending = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t written = write(STDOUT_FILENO, pending, left);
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
    pending += written;
    left -= static_cast<size_t>(written);
  }
}

// Ends the process itself: the handle, its connection and the names are dropped with it, never
// closed or freed.
[[noreturn]] void listCardNames() {
  mysql::DatabaseHandle handle = database::GetDatabaseFromConfig("config.json");
  auto [allCardNames, status] = operations::GetAllCardNames(handle);
  if (!status.ok()) {
    database::ReportFatal(status.error().text());
  }
  for (auto cardName = allCardNames.begin(); cardName != allCardNames.end(); ++cardName) {
    writeLine(cardName.GetLine());
  }
  common::EndProcess(0);
}

}  // namespace

int main() {
  database::ReportFatalWhenMemoryRunsOut();
  database::ReportFatalWhenExceptionEscapes();
  openMissingStandardStreams();
  restoreBrokenPipeSignal();
  listCardNames();
}
