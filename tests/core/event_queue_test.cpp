#include "core/event_queue.h"

#include <gtest/gtest.h>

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
  std::vector<bool> woke;              // what each push answered
};

Outcome run(const std::vector<Push>& pushes) {
  EventQueue queue;
  Outcome outcome;
  for (const auto& push : pushes) {
    if (push.series.empty()) {
      outcome.woke.push_back(queue.push(push.name, std::to_string(push.value)));
      continue;
    }
    outcome.woke.push_back(queue.push_latest(push.name, push.series, [&outcome, value = push.value] {
      if (value < 0) throw std::runtime_error("cannot be written");
      outcome.written.push_back(value);
      return OrderedJson(value);
    }));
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

TEST(EventQueue, OnlyTheFirstEventSinceTheLastTakeWakesTheConsumer) {
  EventQueue queue;
  EXPECT_TRUE(queue.push("a", "1"));
  EXPECT_FALSE(queue.push_latest("p", "job", [] { return OrderedJson(1); }));
  EXPECT_FALSE(queue.push_latest("p", "job", [] { return OrderedJson(2); }));
  EXPECT_EQ(queue.take_all().size(), 2u);
  EXPECT_TRUE(queue.push_latest("p", "job", [] { return OrderedJson(3); }));
  // Taken, the event is no longer waiting: a newer one of its series cannot replace it.
  EXPECT_EQ(queue.take_all().size(), 1u);
  EXPECT_TRUE(queue.push_latest("p", "job", [] { return OrderedJson(4); }));
  EXPECT_EQ(queue.take_all().front().payload_json, "4");
  EXPECT_TRUE(queue.take_all().empty());
}

}  // namespace
}  // namespace kestrum
