#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "util/Lifeline.h"

namespace velmora {
namespace {

// A control whose handlers may do anything to it, as a form's handlers can.
class TControl {
public:
  std::function<void(TControl *, int)> OnEvent;
  TLifeline Lifeline;
  int Raised = 0;

  // Raises the event twice, the second time only while the control is still
  // there; the count of raises that returned with the control alive.
  bool RaiseTwice(int value) {
    if (!RaiseEvent(Lifeline, OnEvent, this, value)) {
      return false;
    }
    ++Raised;
    if (!RaiseEvent(Lifeline, OnEvent, this, value + 1)) {
      return false;
    }
    ++Raised;
    return true;
  }
};

// What a handler does to its control.
enum class THandlerAct { None, Unset, DestroyControl, ReplaceHandler };

struct TRaiseCase {
  const char *Name;
  bool HandlerSet;
  THandlerAct Act;
  bool Survives;
  int Calls; // handler calls seen
};

const TRaiseCase RaiseCases[] = {
    {"NoHandler", false, THandlerAct::None, true, 0},
    {"HandlerLeavesItAlone", true, THandlerAct::None, true, 2},
    {"HandlerUnsetsItself", true, THandlerAct::Unset, true, 1},
    {"HandlerReplacesItself", true, THandlerAct::ReplaceHandler, true, 1},
    {"HandlerDestroysTheControl", true, THandlerAct::DestroyControl, false, 1},
};

class RaiseEventTable : public ::testing::TestWithParam<TRaiseCase> {};

TEST_P(RaiseEventTable, SaysWhetherTheRaiserSurvived) {
  const TRaiseCase &c = GetParam();
  auto control = std::make_unique<TControl>();
  int calls = 0;
  std::string captured = "kept by the handler"; // state captured in the handler
  if (c.HandlerSet) {
    control->OnEvent = [&, act = c.Act, text = captured](TControl *sender, int) {
      ++calls;
      switch (act) {
      case THandlerAct::None:
        break;
      case THandlerAct::Unset:
        sender->OnEvent = nullptr;
        break;
      case THandlerAct::ReplaceHandler:
        sender->OnEvent = [](TControl *, int) {};
        break;
      case THandlerAct::DestroyControl:
        control.reset();
        break;
      }
      // The handler's own state is still there after its owner went.
      EXPECT_EQ(text, "kept by the handler");
    };
  }
  TControl *raw = control.get();
  const bool survived = raw->RaiseTwice(1);
  EXPECT_EQ(survived, c.Survives);
  EXPECT_EQ(control != nullptr, c.Survives);
  EXPECT_EQ(calls, c.Calls);
}

INSTANTIATE_TEST_SUITE_P(Lifeline, RaiseEventTable, ::testing::ValuesIn(RaiseCases),
                         [](const ::testing::TestParamInfo<TRaiseCase> &row) { return row.param.Name; });

TEST(Lifeline, WatchOutlivesTheObjectAndEndEndsItEarly) {
  TLifeline::TWatch watch;
  EXPECT_FALSE(watch.Alive()) << "a watch of nothing";
  {
    TLifeline lifeline;
    watch = lifeline.Watch();
    EXPECT_TRUE(watch.Alive());
    lifeline.End();
    EXPECT_FALSE(watch.Alive());
    EXPECT_FALSE(RaiseEvent(lifeline, std::function<void()>([] {})));
  }
  EXPECT_FALSE(watch.Alive());
}

} // namespace
} // namespace velmora
