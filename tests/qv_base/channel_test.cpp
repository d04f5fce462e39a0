#include "qv_base/channel.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

using qv_base::Channel;

// A bounded channel's sender waits while the queue is full, and is let go, its value dropped,
// once the receiver is gone; a value heavier than the bound still passes alone.
TEST(Channel, ABoundedSenderWaitsForRoomAndIsReleasedWhenTheReceiverGoes) {
  auto [tx, rx] = Channel<int>::make(10, [](const int& v) { return static_cast<size_t>(v); });
  std::atomic<int> sent{0}, refused{0};
  std::thread sender([&, tx = std::move(tx)] {
    for (int v : {4, 4, 4, 4}) (tx.send(v) ? sent : refused)++;
  });
  while (sent.load() < 2) ::usleep(1000);
  ::usleep(20000);  // room for a third value would let it in meanwhile
  EXPECT_EQ(sent.load(), 2);
  EXPECT_EQ(rx.weight(), 8u);
  EXPECT_EQ(rx.try_recv(), 4);
  while (sent.load() < 3) ::usleep(1000);
  EXPECT_LE(rx.peak_weight(), 10u);
  { auto gone = std::move(rx); }
  sender.join();
  EXPECT_EQ(sent.load(), 3);
  EXPECT_EQ(refused.load(), 1);

  auto [big_tx, big_rx] = Channel<int>::make(10, [](const int& v) { return static_cast<size_t>(v); });
  EXPECT_TRUE(big_tx.send(50));
  EXPECT_EQ(big_rx.try_recv(), 50);
}
