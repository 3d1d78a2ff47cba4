#pragma once
// The worker's wake channel: a bounded channel of capacity 1 whose messages carry no data.
//
// Any number of senders (copies share one channel) and one receiver. A send never blocks: a full
// channel already holds the wake-up the receiver will see. Every operation is thread-safe.

#include <chrono>
#include <memory>
#include <utility>

namespace engine {

enum class SendResult { Sent, Full, Disconnected };
enum class ReceiveResult { Message, Timeout, Disconnected };

namespace detail {
struct WakeChannel;
}

class WakeReceiver;

class WakeSender {
 public:
  WakeSender() = default;  // a sender without a channel: every send reports Disconnected
  WakeSender(const WakeSender& other);
  WakeSender& operator=(const WakeSender& other);
  WakeSender(WakeSender&& other) noexcept = default;
  WakeSender& operator=(WakeSender&& other) noexcept;
  ~WakeSender();

  // Puts one message in the channel unless one is pending or the receiver is gone.
  SendResult try_send() const;

 private:
  friend std::pair<WakeSender, WakeReceiver> wake_channel();
  explicit WakeSender(std::shared_ptr<detail::WakeChannel> channel);
  void drop() noexcept;
  std::shared_ptr<detail::WakeChannel> channel_;
};

class WakeReceiver {
 public:
  WakeReceiver() = default;
  WakeReceiver(WakeReceiver&& other) noexcept = default;
  WakeReceiver& operator=(WakeReceiver&& other) noexcept;
  WakeReceiver(const WakeReceiver&) = delete;
  WakeReceiver& operator=(const WakeReceiver&) = delete;
  ~WakeReceiver();

  // Waits up to `timeout` for a message and takes it. Disconnected when no message is pending
  // and no sender is left.
  ReceiveResult receive(std::chrono::steady_clock::duration timeout);
  // The same without waiting.
  ReceiveResult try_receive();

 private:
  friend std::pair<WakeSender, WakeReceiver> wake_channel();
  explicit WakeReceiver(std::shared_ptr<detail::WakeChannel> channel) : channel_(std::move(channel)) {}
  void drop() noexcept;
  std::shared_ptr<detail::WakeChannel> channel_;
};

// A new channel with one sender and its receiver.
std::pair<WakeSender, WakeReceiver> wake_channel();

}  // namespace engine
