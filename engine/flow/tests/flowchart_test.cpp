/*
 * Builds flowcharts in code, runs their blocks and checks order, timing, stopping, messages,
 * variables, branching and error handling. Record commands leave labels in the shared trace, and
 * Hold commands keep a block waiting until the test continues it. Commands that need no time run
 * inside ExecuteBlock, so the trace can be checked right after the call, while waits need frames
 * from Run. The table tests share one engine across their cases, so each case destroys its
 * flowchart and runs a frame before the next begins.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "engine/flow/tests/flow_test_util.h"

using namespace zv;
using namespace zv::flowtest;
using Strings = std::vector<std::string>;

namespace {

class FlowchartTest : public FlowFixture {};

// Records the address of a local of OnEnter: with a trampoline every entry sits at one depth.
class StackProbe : public Command {
 public:
  // Shared by all probes and not reset by the fixture, so a test must clear it before use.
  static inline std::vector<uintptr_t> depths;
  void OnEnter() override {
    volatile char marker = 0;
    // Kept as an integer because comparing and subtracting pointers to unrelated locals has no
    // defined result.
    depths.push_back(reinterpret_cast<uintptr_t>(&marker));
    Continue();
  }
};

// Leaves OnEnter by an exception and so never calls Continue.
class Throws : public Command {
 public:
  void OnEnter() override { throw std::runtime_error("boom"); }
};

}  // namespace

TEST_F(FlowchartTest, CommandsRunInOrderAndWaitsFollowTimeScale) {
  struct Case {
    double timeScale;
    double runFor;
    Strings trace;
    bool executing;
  };
  const Case cases[] = {
      {1, 0.5, {"a"}, true},
      {1, 1.2, {"a", "b"}, false},
      {0, 5.0, {"a"}, true},  // scaled waits stand still
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "scale " << c.timeScale << " for " << c.runFor);
    Trace().clear();
    Flowchart* f = NewFlowchart("F");
    Block& b = f->AddBlock("Main");
    b.Add<Record>("a");
    b.Add<flow::Wait>()->duration = 1;
    b.Add<Record>("b");
    engine->time().timeScale = c.timeScale;
    ASSERT_TRUE(f->ExecuteBlock("Main"));
    // The first Record ran within ExecuteBlock, and the block now sits on the Wait at index 1.
    EXPECT_EQ(Trace(), Strings{"a"});
    EXPECT_EQ(b.ActiveCommandIndex(), 1);
    Run(c.runFor);
    EXPECT_EQ(Trace(), c.trace);
    EXPECT_EQ(b.IsExecuting(), c.executing);
    // The index is -1 once the block has ended.
    EXPECT_EQ(b.ActiveCommandIndex(), c.executing ? 1 : -1);
    // The engine is shared by the cases, so a scale of 0 must not leak into the next one.
    engine->time().timeScale = 1;
    engine->Destroy(&f->gameObject());
    engine->Frame(0.01);
  }
}

TEST_F(FlowchartTest, AThousandImmediateContinuesKeepTheStackFlat) {
  CommandRegistry::Global().Register<StackProbe>("Test.StackProbe");
  StackProbe::depths.clear();
  Flowchart* f = NewFlowchart("F");
  Block& b = f->AddBlock("Long");
  // If Continue entered the next command directly, each of these would add stack frames and the
  // recorded addresses would drift apart.
  for (int i = 0; i < 1000; ++i) b.Add<StackProbe>();
  b.Add<Record>("end");
  ASSERT_TRUE(f->ExecuteBlock("Long"));
  ASSERT_EQ(StackProbe::depths.size(), 1000u);
  auto [lo, hi] = std::minmax_element(StackProbe::depths.begin(), StackProbe::depths.end());
  EXPECT_EQ(*hi - *lo, 0u) << "commands nest on the stack";
  EXPECT_EQ(Trace(), Strings{"end"});
  EXPECT_FALSE(b.IsExecuting());
}

TEST_F(FlowchartTest, StopInTheMiddleThenLateContinuesAreIgnored) {
  Flowchart* f = NewFlowchart("F");
  Block& b = f->AddBlock("Main");
  b.Add<Record>("a");
  Hold* hold = b.Add<Hold>();
  b.Add<Record>("b");
  // Both start as the opposite of what the stop should report, so the checks can't pass unless the
  // callback ran.
  bool ended = false, finished = true;
  // Captures locals by reference, so the block must not end after the test body has returned. The
  // second run below finishes it in time.
  b.onEnded.Add([&](Block&, bool done) {
    ended = true;
    finished = done;
  });

  ASSERT_TRUE(f->ExecuteBlock("Main"));
  ASSERT_TRUE(hold->IsEntered());
  // A copy is needed, because the second run overwrites lastContinuation.
  auto stale = hold->lastContinuation;
  f->StopBlock("Main");
  EXPECT_EQ(hold->stopped, 1);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(finished);
  // Tries both ways to move on after the stop: the command's own Continue and the saved
  // continuation.
  hold->Continue();
  stale();
  EXPECT_EQ(Trace(), Strings{"a"});
  EXPECT_FALSE(b.IsExecuting());
  // A stopped command gets OnStopExecuting and not OnExit, which is kept for a command that
  // continued.
  EXPECT_EQ(hold->exited, 0);

  // Run again: a continuation from the first run must not move the second one on.
  Trace().clear();
  ASSERT_TRUE(f->ExecuteBlock("Main"));
  // Hold is entered again at this point, so checking only whether the command is active would let
  // this call through. The continuation has to know which entry it belongs to.
  stale();
  EXPECT_TRUE(hold->IsEntered());
  EXPECT_EQ(Trace(), Strings{"a"});
  hold->lastContinuation();
  hold->lastContinuation();  // a second call for the same entry does nothing
  EXPECT_EQ(Trace(), (Strings{"a", "b"}));
  EXPECT_EQ(hold->exited, 1);
  EXPECT_TRUE(finished);
}

TEST_F(FlowchartTest, ABlockStartedWhileRunningIsIgnoredWithAWarning) {
  Flowchart* f = NewFlowchart("F");
  Block& b = f->AddBlock("Main");
  Hold* hold = b.Add<Hold>();
  ASSERT_TRUE(f->ExecuteBlock("Main"));
  // The refused start returns false and leaves the first run as it was, so Hold is entered only
  // once.
  EXPECT_FALSE(f->ExecuteBlock("Main"));
  EXPECT_EQ(hold->entered, 1);
  EXPECT_TRUE(log->Contains("already running"));
  // This block is never executed, so it must not turn up among the executing ones.
  f->AddBlock("Idle").Add<Hold>();
  EXPECT_EQ(f->GetExecutingBlocks(), std::vector<Block*>{&b});
  EXPECT_EQ(f->GetExecutingBlocks("Main"), std::vector<Block*>{&b});
  EXPECT_TRUE(f->GetExecutingBlocks("Idle").empty());

  EXPECT_FALSE(f->ExecuteIfHasBlock("Missing"));
  EXPECT_FALSE(f->ExecuteBlock("Missing"));
  EXPECT_TRUE(log->Contains("no block named 'Missing'"));
}

TEST_F(FlowchartTest, MessagesReachThisFlowchartOrAllActiveOnes) {
  struct Case {
    flow::MessageTarget target;
    Strings trace;
  };
  const Case cases[] = {
      {flow::MessageTarget::Flowchart, {"A:ping"}},
      {flow::MessageTarget::All, {"A:ping", "B:ping"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(flow::NameOf(c.target));
    Trace().clear();
    Flowchart* a = NewFlowchart("A");
    Flowchart* b = NewFlowchart("B");
    Flowchart* off = NewFlowchart("Off");
    // Each listener records its own flowchart's name, so the trace shows who received the message
    // and in which order.
    for (Flowchart* f : {a, b, off}) f->AddBlock("OnPing", BlockTrigger::Message, "ping").Add<Record>(f->name() + ":ping");
    // Has the same listener as the others, but an inactive flowchart is left out even when the
    // target is All.
    off->gameObject().SetActive(false);
    auto* send = a->AddBlock("Send").Add<flow::SendMessage>();
    send->message = "ping";
    send->target = c.target;
    ASSERT_TRUE(a->ExecuteBlock("Send"));
    EXPECT_EQ(Trace(), c.trace);
    for (Flowchart* f : {a, b, off}) engine->Destroy(&f->gameObject());
    engine->Frame(0.01);
  }
}

TEST_F(FlowchartTest, VariablesByKeyAndType) {
  Flowchart* f = NewFlowchart("F");
  Object* actor = engine->CreateObject("Actor");
  // The C++ type of the value decides the variable's type: the plain 3 makes an Integer and 1.5f a
  // Float.
  f->SetVariable("flag", true);
  f->SetVariable("count", 3);
  f->SetVariable("speed", 1.5f);
  f->SetVariable("name", std::string("Pip"));
  f->SetVariable("actor", Ref<Object>(actor));

  EXPECT_TRUE(f->GetBooleanVariable("flag"));
  EXPECT_EQ(f->GetIntegerVariable("count"), 3);
  EXPECT_FLOAT_EQ(f->GetFloatVariable("speed"), 1.5f);
  EXPECT_EQ(f->GetStringVariable("name"), "Pip");
  EXPECT_EQ(f->GetObjectVariable("actor"), actor);
  EXPECT_EQ(f->FindVariable("count")->type(), VariableType::Integer);
  // Absent keys and other types give the fallback.
  EXPECT_EQ(f->GetIntegerVariable("speed", -1), -1);
  EXPECT_EQ(f->GetStringVariable("missing", "none"), "none");
  EXPECT_FALSE(f->HasVariable("missing"));

  // Setting an existing key replaces its value, so there are still five variables.
  f->SetVariable("count", 4);
  EXPECT_EQ(f->variables.size(), 5u);
  EXPECT_EQ(f->GetIntegerVariable("count"), 4);

  engine->Destroy(actor);
  engine->Frame(0.01);
  // The variable holds a Ref, so it reads as null after the object is gone instead of pointing at
  // freed memory.
  EXPECT_EQ(f->GetObjectVariable("actor"), nullptr);
}

TEST_F(FlowchartTest, SetVariableOperators) {
  struct Case {
    Variable::Value start;
    flow::SetOperator op;
    json::Value value;
    Variable::Value expected;
    bool warns;
  };
  // An operation that can't be done leaves the variable as it was and logs a warning. This covers
  // division by zero, an operator or value that does not fit the variable's type, and integer
  // overflow: 2147483647 + 1 keeps 2147483647. Integer division drops the fraction, so 3 / 2 gives
  // 1. Toggle on a Boolean needs no value, hence the null.
  const Case cases[] = {
      {3, flow::SetOperator::Add, 2, 5, false},
      {3, flow::SetOperator::Divide, 2, 1, false},  // integers truncate
      {3, flow::SetOperator::Divide, 0, 3, true},
      {2.0f, flow::SetOperator::Multiply, 1.5, 3.0f, false},
      {3, flow::SetOperator::Toggle, 1, 3, true},
      {true, flow::SetOperator::Toggle, nullptr, false, false},
      {true, flow::SetOperator::Add, 1, true, true},
      {std::string("ab"), flow::SetOperator::Add, "c", std::string("abc"), false},
      {std::string("ab"), flow::SetOperator::Assign, 1, std::string("ab"), true},
      {2147483647, flow::SetOperator::Add, 1, 2147483647, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(flow::NameOf(c.op));
    // A warning left from an earlier case would otherwise count for this one.
    log->Clear();
    Flowchart* f = NewFlowchart("F");
    f->SetVariable("v", c.start);
    auto* set = f->AddBlock("Set").Add<flow::SetVariable>();
    set->key = "v";
    set->op = c.op;
    set->value = c.value;
    ASSERT_TRUE(f->ExecuteBlock("Set"));
    EXPECT_EQ(f->FindVariable("v")->value, c.expected);
    EXPECT_EQ(log->Contains("SetVariable"), c.warns);
    engine->Destroy(&f->gameObject());
    engine->Frame(0.01);
  }
}

// Runs one fixed block with different outer conditions. When the outer If is false, the search for
// its Else has to step over the inner If together with its End; taking the first End would resume
// in the wrong place. When it is true, reaching Else must jump to the outer End, so that "else" is
// not recorded.
TEST_F(FlowchartTest, IfElseEndBranchOnVariables) {
  struct Case {
    flow::CompareOperator op;
    json::Value value;
    Strings trace;
  };
  // x = 5; If x op value { "then" [If flag { "inner" } ] } Else { "else" } End "after"
  const Case cases[] = {
      {flow::CompareOperator::Equal, 5, {"then", "inner", "after"}},
      {flow::CompareOperator::NotEqual, 5, {"else", "after"}},
      {flow::CompareOperator::Less, 7.5, {"then", "inner", "after"}},
      {flow::CompareOperator::GreaterOrEqual, 6, {"else", "after"}},
      {flow::CompareOperator::Equal, "five", {"else", "after"}},  // wrong type: false, with a warning
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(flow::NameOf(c.op));
    Trace().clear();
    Flowchart* f = NewFlowchart("F");
    f->SetVariable("x", 5);
    f->SetVariable("flag", true);
    Block& b = f->AddBlock("Main");
    auto* cond = b.Add<flow::If>();
    // x is the Integer 5. Comparing it with 7.5 uses the fraction, so Less holds, while 5 >= 6
    // fails.
    cond->key = "x";
    cond->op = c.op;
    cond->value = c.value;
    b.Add<Record>("then");
    // No operator is set here; the default has to hold when flag equals true.
    auto* inner = b.Add<flow::If>();
    inner->key = "flag";
    inner->value = true;
    b.Add<Record>("inner");
    b.Add<flow::End>();
    b.Add<flow::Else>();
    b.Add<Record>("else");
    b.Add<flow::End>();
    b.Add<Record>("after");
    ASSERT_TRUE(f->ExecuteBlock("Main"));
    EXPECT_EQ(Trace(), c.trace);
    engine->Destroy(&f->gameObject());
    engine->Frame(0.01);
  }
}

// Shows what becomes of the calling block in each mode. Wait resumes it after the called block has
// ended, Continue lets it go on at once beside the called block, and Stop ends it, so "caller" is
// never recorded. The called block pauses for 0.5 s, which keeps the two stages apart.
TEST_F(FlowchartTest, CallModes) {
  struct Case {
    flow::CallMode mode;
    Strings atOnce;
    Strings afterWait;
  };
  const Case cases[] = {
      {flow::CallMode::Wait, {"called"}, {"called", "done", "caller"}},
      {flow::CallMode::Continue, {"called", "caller"}, {"called", "caller", "done"}},
      {flow::CallMode::Stop, {"called"}, {"called", "done"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(flow::NameOf(c.mode));
    Trace().clear();
    Flowchart* f = NewFlowchart("F");
    Block& called = f->AddBlock("Called");
    called.Add<Record>("called");
    called.Add<flow::Wait>()->duration = 0.5f;
    called.Add<Record>("done");
    Block& caller = f->AddBlock("Caller");
    auto* call = caller.Add<flow::Call>();
    call->block = "Called";
    call->mode = c.mode;
    caller.Add<Record>("caller");
    ASSERT_TRUE(f->ExecuteBlock("Caller"));
    EXPECT_EQ(Trace(), c.atOnce);
    Run(1);
    EXPECT_EQ(Trace(), c.afterWait);
    EXPECT_FALSE(f->HasExecutingBlocks());
    engine->Destroy(&f->gameObject());
    engine->Frame(0.01);
  }
}

TEST_F(FlowchartTest, StoppingOrDestroyingTheFlowchartDropsItsWaits) {
  for (bool destroy : {false, true}) {
    SCOPED_TRACE(destroy ? "destroy" : "StopFlowchart");
    Trace().clear();
    Flowchart* f = NewFlowchart("F");
    Block& a = f->AddBlock("A");
    a.Add<flow::Wait>()->duration = 1;
    a.Add<Record>("a");
    Block& b = f->AddBlock("B");
    // Shorter than A's wait, so A is still waiting when B reaches the next command.
    b.Add<flow::Wait>()->duration = 0.2f;
    // Placed before Record, so an empty trace also proves that the block which issues the stop
    // goes no further.
    if (!destroy) b.Add<flow::StopFlowchart>();
    b.Add<Record>("b");
    f->ExecuteBlock("A");
    f->ExecuteBlock("B");
    // No frame has run yet, so both waits are still pending when the object is destroyed.
    if (destroy) engine->Destroy(&f->gameObject());
    Run(2);
    EXPECT_TRUE(Trace().empty());
    // Neither way may leave a waiting routine behind in the engine.
    EXPECT_EQ(engine->RoutineCount(), 0u);
    // After the destroy case f is gone and must not be touched.
    if (!destroy) {
      EXPECT_FALSE(f->HasExecutingBlocks());
      engine->Destroy(&f->gameObject());
      engine->Frame(0.01);
    }
  }
}

TEST_F(FlowchartTest, CommandsStartOnceBeforeTheFirstRun) {
  Flowchart* f = NewFlowchart("F");
  Block& b = f->AddBlock("Main");
  Hold* hold = b.Add<Hold>();
  f->AddBlock("Auto", BlockTrigger::Start).Add<Record>("auto");
  // Running a block this early calls OnStart on its commands first, but does not set off the block
  // with the Start trigger.
  ASSERT_TRUE(f->ExecuteBlock("Main"));  // before the engine ran Start
  EXPECT_EQ(hold->started, 1);
  EXPECT_TRUE(Trace().empty());
  // The engine's own Start now triggers Auto and must not start Hold a second time.
  engine->Frame(0.01);
  EXPECT_EQ(hold->started, 1);
  EXPECT_EQ(Trace(), Strings{"auto"});
}

TEST_F(FlowchartTest, AThrowingCommandStopsItsBlockAndIsLogged) {
  CommandRegistry::Global().Register<Throws>("Test.Throws");
  Flowchart* f = NewFlowchart("F");
  Block& b = f->AddBlock("Main");
  b.Add<Record>("a");
  b.Add<Throws>();
  b.Add<Record>("b");
  // Still true: the block did start, and the exception is caught on the way instead of reaching
  // the caller.
  ASSERT_TRUE(f->ExecuteBlock("Main"));
  EXPECT_EQ(Trace(), Strings{"a"});
  EXPECT_FALSE(b.IsExecuting());
  // The log gives the registered type name and the method, so the failing command can be found.
  EXPECT_TRUE(log->Contains("Test.Throws.OnEnter"));
  EXPECT_TRUE(log->Contains("boom"));
}

TEST_F(FlowchartTest, DeactivatingItsOwnObjectEndsTheFlow) {
  Flowchart* f = NewFlowchart("F");
  Block& b = f->AddBlock("Main");
  auto* off = b.Add<flow::SetActive>();
  off->target = Ref<Object>(&f->gameObject());
  off->activeState = false;
  b.Add<Record>("after");
  ASSERT_TRUE(f->ExecuteBlock("Main"));
  // SetActive stops its own block by hiding the flowchart's object, so the command after it must
  // not run.
  EXPECT_TRUE(Trace().empty());
  EXPECT_FALSE(b.IsExecuting());
  // An inactive flowchart refuses to start blocks.
  EXPECT_FALSE(f->ExecuteBlock("Main"));
}
