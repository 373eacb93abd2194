// A network namespace of the test's own, where the machine's interfaces and ports are out of
// reach: a process of ours holds it and waits inside. As root it is a plain network namespace; an
// ordinary user gets one inside a user namespace of their own. Where the machine refuses
// namespaces (an ordinary user in a chroot, an unprivileged container, a package-build chroot),
// the namespace is not made and the tests that need it skip, saying why.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/loopback_listener.h"
#include "tests/support/run_program.h"

namespace cardroll::testing {

// What the holding process does inside, once the loopback interface is up. Both run in the forked
// process, so system calls only: `prepare` before the namespace counts as ready (false, with
// errno set, when it failed), then `serve` until the process is killed.
struct NetworkTenant {
  std::function<bool()> prepare;
  std::function<void()> serve;
};

class PrivateNetwork {
 public:
  explicit PrivateNetwork(NetworkTenant tenant = {});
  ~PrivateNetwork();
  PrivateNetwork(const PrivateNetwork&) = delete;
  PrivateNetwork& operator=(const PrivateNetwork&) = delete;

  // Why the machine refused the namespace ("unshare: Operation not permitted"); empty when it did not.
  const std::string& refusal() const { return refusal_; }
  // Why setting it up failed after it was made (the loopback interface, the tenant); empty when ready.
  const std::string& failure() const { return failure_; }

  // The options of nsenter that join the namespace, to put before a program's argv.
  std::vector<std::string> JoinCommand() const;
  // Runs the program inside the namespace.
  ProgramResult Run(const std::vector<std::string>& argv, const RunOptions& options = {}) const;

 private:
  pid_t pid_ = -1;
  std::string refusal_;
  std::string failure_;
};

}  // namespace cardroll::testing

// Skips the test where the machine refuses the namespace, and fails it where it was made but
// could not be set up.
#define CARDROLL_SKIP_UNLESS_PRIVATE_NETWORK(network)                                                       \
  do {                                                                                                      \
    if (!(network).refusal().empty()) GTEST_SKIP() << "no network namespace here: " << (network).refusal(); \
    ASSERT_EQ((network).failure(), "") << "the private network could not be set up";                        \
  } while (false)
