/*
 * Tells the main thread apart by comparing the thread id with the process id.
 */
#include "platform/main_thread.hpp"

#include <unistd.h>

namespace platform {

bool on_main_thread() noexcept { return ::gettid() == ::getpid(); }

}  // namespace platform
