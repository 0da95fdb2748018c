#pragma once
// The commands every flowchart can use. Content and the story layer add their own through the
// command registry.
#include <string>

#include "engine/core/ref.h"
#include "engine/flow/command.h"
#include "engine/flow/flowchart.h"
#include "engine/serial/json.h"

namespace zv {

class Camera;
class View;

namespace flow {

// Options of the commands below, written by name in documents ("all", "+=", "<="); an unknown
// name is a load error.
enum class MessageTarget { Flowchart, All };
enum class CallMode { Stop, Wait, Continue };
enum class SetOperator { Assign, Add, Subtract, Multiply, Divide, Toggle };
enum class CompareOperator { Equal, NotEqual, Less, Greater, LessOrEqual, GreaterOrEqual };

std::string_view NameOf(MessageTarget v);
std::string_view NameOf(CallMode v);
std::string_view NameOf(SetOperator v);
std::string_view NameOf(CompareOperator v);

}  // namespace flow

#define ZV_FLOW_NAMED_ENUM_CODEC_(E)                                           \
  template <>                                                                  \
  struct JsonCodec<flow::E> {                                                  \
    static bool Read(const json::Value& v, flow::E& out, ReadContext& ctx);    \
    static void Write(json::Writer& w, flow::E v) { w.String(flow::NameOf(v)); } \
  };
ZV_FLOW_NAMED_ENUM_CODEC_(MessageTarget)
ZV_FLOW_NAMED_ENUM_CODEC_(CallMode)
ZV_FLOW_NAMED_ENUM_CODEC_(SetOperator)
ZV_FLOW_NAMED_ENUM_CODEC_(CompareOperator)
#undef ZV_FLOW_NAMED_ENUM_CODEC_

namespace flow {

// Waits `duration` seconds of scaled time (frozen at time scale 0), then continues.
class Wait : public Command {
 public:
  float duration = 1;
  ZV_FIELDS(duration)

  void OnEnter() override;
  void OnStopExecuting() override;
  std::string GetSummary() const override;

 private:
  RoutineHandle wait_;
};

// Sends `message` to this flowchart ("flowchart") or to every active one ("all"), then continues.
// Delivery is synchronous: the triggered blocks start before this command continues.
class SendMessage : public Command {
 public:
  std::string message;
  MessageTarget target = MessageTarget::Flowchart;
  ZV_FIELDS(message, target)

  void OnEnter() override;
  std::string GetSummary() const override;
};

// Starts `block` on `flowchart` (none: this one). mode "stop" ends the calling block first,
// "wait" continues once the called block ends, "continue" goes on at once.
class Call : public Command {
 public:
  Ref<Flowchart> flowchart;
  std::string block;
  CallMode mode = CallMode::Stop;
  ZV_FIELDS(flowchart, block, mode)

  void OnEnter() override;
  void OnStopExecuting() override;
  std::string GetSummary() const override;

 private:
  void Unsubscribe();
  Block* waitingOn_ = nullptr;
  Ref<Flowchart> waitingOwner_;
  ListenerId listener_ = 0;
};

// Stops `block` on `flowchart` (none: this one); stopping its own block ends the flow here.
class StopBlock : public Command {
 public:
  Ref<Flowchart> flowchart;
  std::string block;
  ZV_FIELDS(flowchart, block)

  void OnEnter() override;
  std::string GetSummary() const override;
};

// Stops every block and every wait of this flowchart (and of the listed ones).
class StopFlowchart : public Command {
 public:
  bool stopParentFlowchart = true;
  std::vector<Ref<Flowchart>> flowcharts;
  ZV_FIELDS(stopParentFlowchart, flowcharts)

  void OnEnter() override;
  std::string GetSummary() const override;
};

// Sets, adds to, or toggles a variable. `value` is a bool, number or string; object variables
// take `objectValue`. An absent variable is created with the value's type.
// "=" sets; "+=", "-=", "*=", "/=" work on numbers ("+=" also appends to strings); "!" toggles a bool.
class SetVariable : public Command {
 public:
  std::string key;
  SetOperator op = SetOperator::Assign;
  json::Value value;
  Ref<Object> objectValue;
  ZV_FIELDS(key, op, value, objectValue)

  void OnEnter() override;
  std::string GetSummary() const override;
};

// Runs the commands up to the matching Else or End when the comparison holds, else skips past
// the Else (or the End). ops: "==", "!=", "<", ">", "<=", ">=" (numbers and strings); object
// variables compare with null, or with `objectValue` when it is set.
class If : public Command {
 public:
  std::string key;
  CompareOperator op = CompareOperator::Equal;
  json::Value value;
  Ref<Object> objectValue;
  ZV_FIELDS(key, op, value, objectValue)

  void OnEnter() override;
  std::string GetSummary() const override;
  int NestingChange() const override { return 1; }

  // The comparison on `f`'s variables; false (with a warning) when it cannot be made.
  bool Evaluate(const Flowchart& f) const;
};

// Reached at the end of an If's true branch: skips to the matching End.
class Else : public Command {
 public:
  void OnEnter() override;
  bool IsElse() const override { return true; }
  std::string GetSummary() const override { return {}; }
};

class End : public Command {
 public:
  int NestingChange() const override { return -1; }
  std::string GetSummary() const override { return {}; }
};

// Activates or deactivates `target`.
class SetActive : public Command {
 public:
  Ref<Object> target;
  bool activeState = true;
  ZV_FIELDS(target, activeState)

  void OnEnter() override;
  std::string GetSummary() const override;
};

// Writes `text` to the engine log at info level, with the flowchart's name.
class DebugLog : public Command {
 public:
  std::string text;
  ZV_FIELDS(text)

  void OnEnter() override;
  std::string GetSummary() const override { return text.empty() ? "Error: No text" : text; }
};

// Pans `camera` (none: the main camera) to `view` over `duration` with the named ease; with
// `waitUntilFinished` it continues on arrival.
class MoveToView : public Command {
 public:
  Ref<Camera> camera;
  Ref<View> view;
  float duration = 1;
  std::string ease = "Linear";
  bool waitUntilFinished = true;
  ZV_FIELDS(camera, view, duration, ease, waitUntilFinished)

  void OnEnter() override;
  void OnStopExecuting() override;
  std::string GetSummary() const override;

 private:
  Ref<Camera> moving_;
};

// Registers the commands above; idempotent.
void RegisterBuiltinCommands();

}  // namespace flow
}  // namespace zv
