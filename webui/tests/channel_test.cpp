/*
 * Exercises a channel whose senders may live on other threads while its receiver's handler runs on
 * the scheduler. Items wait in a queue until the scheduler is run, so the tests send first, run
 * the scheduler, then look at what arrived. They also cover both ends going away.
 */
#include "webui/channel.hpp"

#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace webui {
namespace {

struct Item {
  int producer;
  int seq;
};

TEST(ChannelTest, ManyProducersDeliverEachItemOnceInPerProducerOrder) {
  constexpr int kProducers = 8;
  constexpr int kItems = 5000;
  ManualScheduler sched;
  auto [tx, rx] = channel<Item>();
  std::vector<std::vector<int>> got(kProducers);
  bool closed = false;
  rx.listen(
      sched, [&](Item it) { got[it.producer].push_back(it.seq); }, [&] { closed = true; });
  {
    std::vector<std::thread> threads;
    for (int p = 0; p < kProducers; ++p) {
      // Each thread owns a copy of the sender, so the channel stays open until the threads and the
      // outer tx are gone.
      threads.emplace_back([p, tx = tx] {
        for (int i = 0; i < kItems; ++i) {
          tx.send(Item{p, i});
        }
      });
    }
    // Drain while they send, as the UI loop would.
    while (sched.wait_for_wakeup(std::chrono::milliseconds(50))) {
      sched.run_until_idle();
    }
    for (auto& t : threads) {
      t.join();
    }
    auto last = std::move(tx);  // the last sender goes away here
  }
  // Picks up whatever came after the last wait, including the close notice.
  sched.run_until_idle();
  EXPECT_TRUE(closed);
  for (int p = 0; p < kProducers; ++p) {
    SCOPED_TRACE(p);
    ASSERT_EQ(got[p].size(), static_cast<std::size_t>(kItems));
    for (int i = 0; i < kItems; ++i) {
      ASSERT_EQ(got[p][i], i);
    }
  }
}

TEST(ChannelTest, ItemsSentBeforeListeningArriveAndLateSendsAreDropped) {
  ManualScheduler sched;
  auto [tx, rx] = channel<std::shared_ptr<int>>();
  auto probe = std::make_shared<int>(1);
  tx.send(probe);
  std::vector<int> got;
  rx.listen(sched, [&](std::shared_ptr<int> v) { got.push_back(*v); });
  sched.run_until_idle();
  EXPECT_EQ(got, std::vector<int>{1});

  tx.send(probe);
  { auto gone = std::move(rx); }    // the receiver goes away with an item queued
  // A count of one means probe itself is the sole owner left.
  EXPECT_EQ(probe.use_count(), 1);  // the queued item was dropped, not leaked
  tx.send(probe);                   // silently dropped
  EXPECT_EQ(probe.use_count(), 1);
  sched.run_until_idle();
  EXPECT_EQ(got.size(), 1u);
}

TEST(ChannelTest, AnItemSentFromTheHandlerIsDeliveredAfterTheCurrentOne) {
  ManualScheduler sched;
  auto [tx, rx] = channel<int>();
  std::vector<int> got;
  rx.listen(sched, [&, tx = tx](int v) {
    got.push_back(v);
    if (v < 3) {
      tx.send(v + 1);
    }
  });
  tx.send(1);
  tx.send(10);
  sched.run_until_idle();
  // Handling 1 queues 2 behind the waiting 10, and handling 2 then queues 3.
  EXPECT_EQ(got, (std::vector<int>{1, 10, 2, 3}));
}

}  // namespace
}  // namespace webui
