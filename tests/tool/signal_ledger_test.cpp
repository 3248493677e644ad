// Which signals the tool passes on: the ledger's matching of the tool's signals against
// its group's, on a clock that the cases set.
#include <gtest/gtest.h>

#include <csignal>
#include <optional>
#include <ostream>
#include <vector>

#include "signal_ledger.hpp"

namespace {

using tarkel::tool::signal_ledger;
using tarkel::tool::stamp;

constexpr stamp ms = 1'000'000;
constexpr stamp window = 200 * ms;

struct arrival {
  bool to_group;
  int signal;
  stamp when;
};

arrival tool(int signal, stamp when) { return {false, signal, when * ms}; }
arrival group(int signal, stamp when) { return {true, signal, when * ms}; }

struct ledger_case {
  const char* name;
  friend void PrintTo(const ledger_case& c, std::ostream* os) { *os << c.name; }
  std::vector<arrival> arrivals;  // in the order they are read
  std::vector<int> passed_on;     // once every window has passed
};

class SignalLedger : public testing::TestWithParam<ledger_case> {};

TEST_P(SignalLedger, PassesOnWhatWasSentToTheToolAlone) {
  signal_ledger ledger(window);
  for (const arrival& a : GetParam().arrivals) {
    if (a.to_group) {
      ledger.group_took(a.signal, a.when);
    } else {
      ledger.tool_took(a.signal, a.when);
    }
  }
  EXPECT_EQ(ledger.due(10'000 * ms), GetParam().passed_on);
  EXPECT_EQ(ledger.next_due(), std::nullopt);
}

const ledger_case ledger_cases[] = {
    {"ToTheToolAlone", {tool(SIGTERM, 0)}, {SIGTERM}},
    {"ToTheGroup", {tool(SIGINT, 0), group(SIGINT, 3)}, {}},
    {"ToTheGroupTakenFirstByTheWatcher", {group(SIGINT, 0), tool(SIGINT, 1)}, {}},
    {"ToTheGroupReadFirstButTakenLater", {group(SIGINT, 5), tool(SIGINT, 1)}, {}},
    // timeout(1): one to the tool, one to its group, at once; the tool may take both.
    {"ToTheToolAndItsGroupAtOnce",
     {tool(SIGTERM, 0), tool(SIGTERM, 1), group(SIGTERM, 1)},
     {}},
    {"AtTheWindowsEdge", {group(SIGTERM, 0), tool(SIGTERM, 200)}, {}},
    {"PastTheWindow", {group(SIGTERM, 0), tool(SIGTERM, 201)}, {SIGTERM}},
    {"BeforeTheWindow", {tool(SIGTERM, 0), group(SIGTERM, 201)}, {SIGTERM}},
    {"AnotherKindIsNotMatched", {tool(SIGUSR1, 0), group(SIGTERM, 0)}, {SIGUSR1}},
    {"EachSendToTheToolIsPassedOn",
     {tool(SIGINT, 0), tool(SIGINT, 1000), tool(SIGUSR1, 1500)},
     {SIGINT, SIGINT, SIGUSR1}},
    {"EachGroupSendMatchesItsOwn",
     {tool(SIGINT, 0), group(SIGINT, 2), tool(SIGINT, 1000), group(SIGINT, 1001)},
     {}},
    {"AGroupSendAmongSendsToTheToolAlone",
     {tool(SIGINT, 0), tool(SIGINT, 1000), group(SIGINT, 1001), tool(SIGINT, 2000)},
     {SIGINT, SIGINT}},
};

INSTANTIATE_TEST_SUITE_P(Arrivals, SignalLedger, testing::ValuesIn(ledger_cases),
                         [](const auto& info) { return info.param.name; });

TEST(SignalLedger, PassesASignalOnOnceItsWindowHasPassed) {
  signal_ledger ledger(window);
  EXPECT_EQ(ledger.next_due(), std::nullopt);
  ledger.tool_took(SIGTERM, 100 * ms);
  ledger.tool_took(SIGHUP, 150 * ms);
  EXPECT_EQ(ledger.next_due(), 300 * ms);
  EXPECT_EQ(ledger.due(300 * ms - 1), std::vector<int>{});
  EXPECT_EQ(ledger.due(300 * ms), std::vector<int>{SIGTERM});
  EXPECT_EQ(ledger.next_due(), 350 * ms);
  EXPECT_EQ(ledger.due(400 * ms), std::vector<int>{SIGHUP});
  EXPECT_EQ(ledger.due(400 * ms), std::vector<int>{});
}

}  // namespace
