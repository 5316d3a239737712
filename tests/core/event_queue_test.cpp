#include "core/event_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrum {
namespace {

// One emission: a plain event when `series` is empty, else one of a series whose payload is
// written from `value` (a negative value throws instead).
struct Push {
  std::string name;
  std::string series;
  int value;
};

struct Outcome {
  std::vector<std::string> delivered;  // "name payload" in delivery order
  std::vector<int> written;            // the values whose payload was written
};

Outcome run(const std::vector<Push>& pushes) {
  EventQueue queue;
  Outcome outcome;
  for (const auto& push : pushes) {
    if (push.series.empty()) {
      queue.push(push.name, std::to_string(push.value));
      continue;
    }
    queue.push_latest(push.name, push.series, [&outcome, value = push.value] {
      if (value < 0) throw std::runtime_error("cannot be written");
      outcome.written.push_back(value);
      return OrderedJson(value);
    });
  }
  for (const auto& event : queue.take_all()) outcome.delivered.push_back(event.name + " " + event.payload_json);
  return outcome;
}

TEST(EventQueue, ANewerEventOfASeriesReplacesOnlyTheLastInLine) {
  const struct {
    const char* name;
    std::vector<Push> pushes;
    std::vector<std::string> delivered;
    std::vector<int> written;
  } cases[] = {
      {"a run of one series leaves its newest",
       {{"progress", "job-1", 1}, {"progress", "job-1", 2}, {"progress", "job-1", 3}},
       {"progress 3"},
       {3}},
      {"another series between keeps both runs in their places",
       {{"progress", "job-1", 1}, {"progress", "job-2", 2}, {"progress", "job-1", 3}, {"progress", "job-2", 4}},
       {"progress 1", "progress 2", "progress 3", "progress 4"},
       {1, 2, 3, 4}},
      {"a plain event between is never passed",
       {{"progress", "job-1", 1}, {"discord", "", 7}, {"progress", "job-1", 2}, {"progress", "job-1", 3}},
       {"progress 1", "discord 7", "progress 3"},
       {1, 3}},
      {"the same series under another name is another series",
       {{"progress", "job-1", 1}, {"other", "job-1", 2}},
       {"progress 1", "other 2"},
       {1, 2}},
      {"a payload that cannot be written loses that event only",
       {{"progress", "job-1", 1}, {"discord", "", 7}, {"progress", "job-1", -1}, {"discord", "", 8}},
       {"progress 1", "discord 7", "discord 8"},
       {1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run(c.pushes);
    EXPECT_EQ(outcome.delivered, c.delivered);
    EXPECT_EQ(outcome.written, c.written);
  }
}

// A burst wakes the consumer once, and deliveries come at most once per interval.
TEST(EventQueue, TheConsumerIsWokenOncePerDeliveryAndAtMostOncePerInterval) {
  using std::chrono::milliseconds;
  auto now = EventQueue::TimePoint{} + std::chrono::hours(1);
  EventQueue queue([&] { return now; });
  const auto progress = [&](int value) { return queue.push_latest("p", "job", [value] { return OrderedJson(value); }); };

  EXPECT_EQ(queue.push("a", "1"), milliseconds(0));  // nothing delivered yet: at once
  EXPECT_EQ(progress(1), std::nullopt);               // a delivery is due already
  EXPECT_EQ(progress(2), std::nullopt);
  EXPECT_EQ(queue.take_all().size(), 2u);

  now += milliseconds(5);
  EXPECT_EQ(progress(3), EventQueue::kDeliveryInterval - milliseconds(5));
  EXPECT_EQ(progress(4), std::nullopt);
  now += milliseconds(11);
  const auto delivered = queue.take_all();
  ASSERT_EQ(delivered.size(), 1u);
  EXPECT_EQ(delivered.front().payload_json, "4");

  // Taken, an event is no longer waiting: a newer one of its series goes after it.
  now += EventQueue::kDeliveryInterval;
  EXPECT_EQ(progress(5), milliseconds(0));
  // Emptying an empty queue (before an answer to the page) delays nothing.
  EXPECT_EQ(queue.take_all().size(), 1u);
  now += EventQueue::kDeliveryInterval;
  EXPECT_TRUE(queue.take_all().empty());
  EXPECT_EQ(queue.push("b", "2"), milliseconds(0));
}

}  // namespace
}  // namespace kestrum
