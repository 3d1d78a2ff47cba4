#include "platform/main_thread.hpp"

#include <gtest/gtest.h>

#include <thread>

namespace {

// GoogleTest runs the tests on the process's first thread, as the shell runs GTK.
TEST(MainThread, IsTheProcessFirstThreadOnly) {
  EXPECT_TRUE(platform::on_main_thread());
  bool elsewhere = true;
  std::thread([&] { elsewhere = platform::on_main_thread(); }).join();
  EXPECT_FALSE(elsewhere);
}

}  // namespace
