/*
 * Wakes one receiver through a channel with a single slot, shared through a shared_ptr by any
 * number of senders. Each sender adds itself to the channel's count and removes itself when
 * dropped. A receiver that is dropped closes the channel for every sender. Sends that arrive while
 * a wake is still pending merge into it. A receive reports disconnection only once no wake is
 * pending and no sender is left.
 */
#include "engine/wake.hpp"

#include <condition_variable>
#include <cstddef>

#include "model/plain_mutex.hpp"

namespace engine {
namespace detail {

struct WakeChannel {
  model::PlainMutex mutex;
  std::condition_variable changed;
  // When this count reaches zero, a waiting receiver stops waiting.
  bool pending QUORREL_GUARDED_BY(mutex) = false;  // the one slot of the channel
  std::size_t senders QUORREL_GUARDED_BY(mutex) = 0;
  // Cleared when the receiver is dropped; every later try_send then returns Disconnected.
  bool receiver QUORREL_GUARDED_BY(mutex) = true;
};

}  // namespace detail

WakeSender::WakeSender(std::shared_ptr<detail::WakeChannel> channel) : channel_(std::move(channel)) {
  model::MutexHold hold(channel_->mutex);
  ++channel_->senders;
}

WakeSender::WakeSender(const WakeSender& other) : channel_(other.channel_) {
  if (!channel_) return;
  model::MutexHold hold(channel_->mutex);
  ++channel_->senders;
}

WakeSender& WakeSender::operator=(const WakeSender& other) {
  if (this != &other) {
    // The copy takes its count before the move assignment drops this sender's old channel.
    WakeSender copy(other);
    *this = std::move(copy);
  }
  return *this;
}

WakeSender& WakeSender::operator=(WakeSender&& other) noexcept {
  if (this != &other) {
    // The moved-from sender is left without a channel, so its destructor does not subtract from
    // the count a second time.
    drop();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

WakeSender::~WakeSender() { drop(); }

void WakeSender::drop() noexcept {
  if (!channel_) return;
  {
    model::MutexHold hold(channel_->mutex);
    --channel_->senders;
  }
  // A receiver waiting on a channel without senders must learn that it is disconnected.
  channel_->changed.notify_all();
  channel_.reset();
}

SendResult WakeSender::try_send() const {
  if (!channel_) return SendResult::Disconnected;
  {
    model::MutexHold hold(channel_->mutex);
    if (!channel_->receiver) return SendResult::Disconnected;
    // Two sends before a receive therefore deliver a single Message.
    if (channel_->pending) return SendResult::Full;
    channel_->pending = true;
  }
  channel_->changed.notify_one();
  return SendResult::Sent;
}

WakeReceiver& WakeReceiver::operator=(WakeReceiver&& other) noexcept {
  if (this != &other) {
    drop();
    channel_ = std::move(other.channel_);
  }
  return *this;
}

WakeReceiver::~WakeReceiver() { drop(); }

void WakeReceiver::drop() noexcept {
  if (!channel_) return;
  {
    model::MutexHold hold(channel_->mutex);
    channel_->receiver = false;
    // A wake still pending is discarded along with the receiver.
    channel_->pending = false;
  }
  // Only after the mutex is released: this may be the channel's last reference.
  channel_.reset();
}

ReceiveResult WakeReceiver::receive(std::chrono::steady_clock::duration timeout) {
  if (!channel_) return ReceiveResult::Disconnected;
  model::MutexHold hold(channel_->mutex);
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // A zero timeout puts the deadline at now, so wait_until returns at once and the slot is checked
  // only once.
  while (!channel_->pending && channel_->senders != 0 &&
         channel_->mutex.wait_until(channel_->changed, deadline) == std::cv_status::no_timeout) {
  }
  // The slot is tested before the sender count, so a wake sent just before the last sender dropped
  // is still delivered.
  if (channel_->pending) {
    channel_->pending = false;
    return ReceiveResult::Message;
  }
  return channel_->senders == 0 ? ReceiveResult::Disconnected : ReceiveResult::Timeout;
}

ReceiveResult WakeReceiver::try_receive() { return receive(std::chrono::steady_clock::duration::zero()); }

std::pair<WakeSender, WakeReceiver> wake_channel() {
  auto channel = std::make_shared<detail::WakeChannel>();
  // The sender counts itself before the receiver takes the channel, so the receiver never sees a
  // count of zero at the start.
  WakeSender sender(channel);
  return {std::move(sender), WakeReceiver(std::move(channel))};
}

}  // namespace engine
