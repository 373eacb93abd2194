// Ending the process at once, without destructors, exit handlers or stdio flushing.
#pragma once

namespace common {

// _exit(status). A coverage build writes its counters out first: the library that keeps them
// does so only on a normal exit, so the program's own runs would otherwise count for nothing.
[[noreturn]] void EndProcess(int status);

}  // namespace common
