// Which signals the tool passes on: the ledger's matching of the tool's signals against
// its group's, on a clock that the cases set.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <optional>
#include <ostream>
#include <vector>

#include "signal_ledger.hpp"

namespace {

using tarkel::tool::receiver;
using tarkel::tool::signal_ledger;
using tarkel::tool::stamp;

constexpr stamp ms = 1'000'000;
constexpr stamp window = 200 * ms;

struct arrival {
  receiver who;
  int signal;
  stamp when;
};

arrival tool(int signal, stamp when) { return {receiver::tool, signal, when * ms}; }
arrival group(int signal, stamp when) { return {receiver::watcher, signal, when * ms}; }

struct ledger_case {
  const char* name;
  friend void PrintTo(const ledger_case& c, std::ostream* os) { *os << c.name; }
  std::vector<arrival> arrivals;  // in the order they are read
  std::vector<int> passed_on;     // sent to one alone, once every window has passed
  std::vector<int> group_sends;   // decided as the arrivals are read
};

class SignalLedger : public testing::TestWithParam<ledger_case> {};

TEST_P(SignalLedger, PassesOnWhatWasSentToOneAlone) {
  signal_ledger ledger(window);
  std::vector<int> group_sends;
  for (const arrival& a : GetParam().arrivals) {
    if (const auto decided = ledger.took(a.who, a.signal, a.when)) {
      EXPECT_TRUE(decided->to_group);
      group_sends.push_back(decided->signal);
    }
  }
  std::vector<int> passed_on;
  for (const auto& decided : ledger.due(10'000 * ms)) {
    EXPECT_FALSE(decided.to_group);
    passed_on.push_back(decided.signal);
  }
  EXPECT_EQ(passed_on, GetParam().passed_on);
  EXPECT_EQ(group_sends, GetParam().group_sends);
  EXPECT_EQ(ledger.next_due(), std::nullopt);
}

const ledger_case ledger_cases[] = {
    {"ToTheToolAlone", {tool(SIGTERM, 0)}, {SIGTERM}, {}},
    {"ToTheGroup", {tool(SIGINT, 0), group(SIGINT, 3)}, {}, {SIGINT}},
    {"ToTheGroupTakenFirstByTheWatcher",
     {group(SIGINT, 0), tool(SIGINT, 1)},
     {},
     {SIGINT}},
    {"ToTheGroupReadFirstButTakenLater",
     {group(SIGINT, 5), tool(SIGINT, 1)},
     {},
     {SIGINT}},
    // timeout(1): one to the tool, one to its group, at once; the tool may take both.
    {"ToTheToolAndItsGroupAtOnce",
     {tool(SIGTERM, 0), tool(SIGTERM, 1), group(SIGTERM, 1)},
     {},
     {SIGTERM}},
    {"AGroupSendTakenTwiceByTheToolCountsOnce",
     {tool(SIGTERM, 0), group(SIGTERM, 1), tool(SIGTERM, 2)},
     {},
     {SIGTERM}},
    {"AtTheWindowsEdge", {group(SIGTERM, 0), tool(SIGTERM, 200)}, {}, {SIGTERM}},
    // Past the window, each was sent to its receiver alone.
    {"PastTheWindow", {group(SIGTERM, 0), tool(SIGTERM, 201)}, {SIGTERM, SIGTERM}, {}},
    {"BeforeTheWindow", {tool(SIGTERM, 0), group(SIGTERM, 201)}, {SIGTERM, SIGTERM}, {}},
    {"AnotherKindIsNotMatched",
     {tool(SIGUSR1, 0), group(SIGTERM, 0)},
     {SIGUSR1, SIGTERM},
     {}},
    // pkill or kill by a pid that ps shows: the watcher passes it on as the tool would.
    {"ToTheWatcherAlone", {group(SIGHUP, 0)}, {SIGHUP}, {}},
    {"EachSendToTheToolIsPassedOn",
     {tool(SIGINT, 0), tool(SIGINT, 1000), tool(SIGUSR1, 1500)},
     {SIGINT, SIGINT, SIGUSR1},
     {}},
    {"EachGroupSendMatchesItsOwn",
     {tool(SIGINT, 0), group(SIGINT, 2), tool(SIGINT, 1000), group(SIGINT, 1001)},
     {},
     {SIGINT, SIGINT}},
    {"AGroupSendAmongSendsToTheToolAlone",
     {tool(SIGINT, 0), tool(SIGINT, 1000), group(SIGINT, 1001), tool(SIGINT, 2000)},
     {SIGINT, SIGINT},
     {SIGINT}},
};

INSTANTIATE_TEST_SUITE_P(Arrivals, SignalLedger, testing::ValuesIn(ledger_cases),
                         [](const auto& info) { return info.param.name; });

// Real-time signals queue: every one of many sent to the tool alone is passed on.
TEST(SignalLedger, PassesOnEachOfManyQueuedSignals) {
  signal_ledger ledger(window);
  const int signal = SIGRTMIN + 1;
  for (int sent = 0; sent < 5000; ++sent) {
    EXPECT_FALSE(ledger.took(receiver::tool, signal, sent * 10'000));
  }
  const auto due = ledger.due(10'000 * ms);
  EXPECT_EQ(due.size(), 5000u);
  EXPECT_TRUE(std::all_of(due.begin(), due.end(), [&](const auto& decided) {
    return decided.signal == signal && !decided.to_group;
  }));
}

TEST(SignalLedger, PassesASignalOnOnceItsWindowHasPassed) {
  signal_ledger ledger(window);
  EXPECT_EQ(ledger.next_due(), std::nullopt);
  ledger.took(receiver::tool, SIGTERM, 100 * ms);
  ledger.took(receiver::tool, SIGHUP, 150 * ms);
  EXPECT_EQ(ledger.next_due(), 300 * ms);
  EXPECT_TRUE(ledger.due(300 * ms - 1).empty());
  const auto first = ledger.due(300 * ms);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].signal, SIGTERM);
  EXPECT_EQ(ledger.next_due(), 350 * ms);
  const auto second = ledger.due(400 * ms);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].signal, SIGHUP);
  EXPECT_TRUE(ledger.due(400 * ms).empty());
}

}  // namespace
