/*
 * Leaves by _exit, after a counter dump in coverage builds.
 */
#include "common/end_process.h"

#include <unistd.h>

#ifdef CARDROLL_COVERAGE
extern "C" void __gcov_dump(void);
#endif

namespace common {

void EndProcess(int status) {
#ifdef CARDROLL_COVERAGE
  // Has to come first, as _exit never returns.
  __gcov_dump();
#endif
  ::_exit(status);
}

}  // namespace common
