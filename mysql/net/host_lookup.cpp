#include "mysql/net/host_lookup.h"

#include <sys/socket.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace mysql::net {
namespace {

// Atomic because lookups may load it while another thread swaps it. A replacement's result list
// ends up in freeaddrinfo, so it must be one that freeaddrinfo can release.
std::atomic<LookupFunction> currentLookup{&::getaddrinfo};

// What the helper thread hands back. Shared, so that an abandoned lookup can still finish
// and clean up after the caller has gone.
struct LookupJob {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  int code = 0;
  int systemError = 0;
  addrinfo* result = nullptr;

  ~LookupJob() {
    if (result != nullptr) {
      freeaddrinfo(result);
    }
  }
};

addrinfo streamHints(int family) {
  addrinfo hints{};
  hints.ai_family = family;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  return hints;
}

void runLookup(LookupFunction lookup, const std::string& host, int family, LookupJob& job) {
  addrinfo hints = streamHints(family);
  addrinfo* result = nullptr;
  errno = 0;
  int code = lookup(host.c_str(), nullptr, &hints, &result);
  // Saved before the mutex is touched, since later calls may change errno, and on this thread,
  // since errno is per thread.
  int systemError = errno;
  std::lock_guard lock(job.mutex);
  job.code = code;
  job.systemError = systemError;
  job.result = result;
  job.done = true;
  job.finished.notify_all();
}

std::string failureReason(int code, int systemError) {
  switch (code) {
    case EAI_NONAME:
#ifdef EAI_NODATA
    case EAI_NODATA:
#endif
#ifdef EAI_ADDRFAMILY
    case EAI_ADDRFAMILY:
#endif
      return "no such host";
    case EAI_SYSTEM:
      return SystemErrorText(systemError);
    default:
      return LowerFirstLetter(gai_strerror(code));
  }
}

// The stream addresses of the family asked for: a resolver may answer with others than it was
// asked for, and tcp4 and tcp6 keep to their own.
LookupOutcome collect(const LookupJob& job, int family) {
  LookupOutcome outcome;
  if (job.code != 0) {
    outcome.failure = LookupFailure::kFailed;
    outcome.reason = failureReason(job.code, job.systemError);
    return outcome;
  }
  for (const addrinfo* entry = job.result; entry != nullptr; entry = entry->ai_next) {
    bool wanted = family == AF_UNSPEC ? entry->ai_family == AF_INET || entry->ai_family == AF_INET6
                                      : entry->ai_family == family;
    if (!wanted) {
      continue;
    }
    SocketAddress address;
    std::memcpy(&address.storage, entry->ai_addr, entry->ai_addrlen);
    address.length = entry->ai_addrlen;
    outcome.addresses.push_back(address);
  }
  if (outcome.addresses.empty()) {
    outcome.failure = LookupFailure::kFailed;
    outcome.reason = "no such host";
  }
  return outcome;
}

}  // namespace

LookupFunction ReplaceLookupFunction(LookupFunction lookup) { return currentLookup.exchange(lookup); }

LookupOutcome LookupHost(const std::string& host, int family, Clock::time_point deadline) {
  LookupFunction lookup = currentLookup.load();
  auto job = std::make_shared<LookupJob>();
  if (deadline == Clock::time_point::max()) {
    runLookup(lookup, host, family, *job);
    return collect(*job, family);
  }
  // The system's resolver cannot be interrupted; run it aside and stop waiting at the deadline.
  try {
    std::thread([lookup, host, family, job] { runLookup(lookup, host, family, *job); }).detach();
  } catch (const std::system_error& failure) {
    LookupOutcome outcome;
    outcome.failure = LookupFailure::kFailed;
    outcome.reason = SystemErrorText(failure.code().value());
    return outcome;
  }
  std::unique_lock lock(job->mutex);
  if (!job->finished.wait_until(lock, deadline, [&] { return job->done; })) {
    LookupOutcome outcome;
    outcome.failure = LookupFailure::kTimedOut;
    return outcome;
  }
  return collect(*job, family);
}

}  // namespace mysql::net
