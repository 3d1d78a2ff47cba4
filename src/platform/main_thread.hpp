#pragma once
// Which thread is running, for the assertions of the contracts that say "main thread".

namespace platform {

// True on the process's first thread, the one main() runs on: the desktop shell runs its GTK main
// loop there, and it owns every widget and every answer to the page. The kernel gives that thread
// the process's own id, so nothing needs recording at start. Cheap enough for every assertion.
bool on_main_thread() noexcept;

}  // namespace platform
