#pragma once
// Flowcharts: named blocks of commands, typed variables and messages.
//
// A Flowchart is a component; its blocks and variables are authored fields, so a flowchart in a
// template is copied with it (each instance reads its own commands). A block runs its commands
// one after another; a command hands on with Continue, which runs as a trampoline: a chain of
// commands that continue at once is a loop, not a recursion. Blocks triggered by a message run
// when the message reaches the flowchart; blocks triggered on start run when it becomes live.
//
// Waits started by commands are routines of the flowchart: they die when it is disabled,
// destroyed, or stopped with StopFlowchart/StopAllFlowchartRoutines. Disabling or destroying a
// flowchart also stops its blocks, so none is left waiting for a wait that is gone.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "engine/core/event.h"
#include "engine/core/object.h"
#include "engine/flow/command.h"
#include "engine/serial/reflect.h"

namespace zv {

enum class VariableType { Boolean, Integer, Float, String, Object };
std::string_view VariableTypeName(VariableType t);

// A named, typed value. The index of the variant is the type, in VariableType's order.
struct Variable {
  using Value = std::variant<bool, int, float, std::string, Ref<Object>>;
  std::string key;
  Value value = false;

  VariableType type() const { return static_cast<VariableType>(value.index()); }
};

// {"key": "count", "type": "Integer", "value": 3}; an Object value is {"$ref": id} or null.
template <>
struct JsonCodec<Variable> {
  static bool Read(const json::Value& v, Variable& out, ReadContext& ctx);
  static void Write(json::Writer& w, const Variable& v);
};

enum class BlockTrigger { None, Start, Message };

template <>
struct JsonCodec<BlockTrigger> {
  static bool Read(const json::Value& v, BlockTrigger& out, ReadContext& ctx);
  static void Write(json::Writer& w, BlockTrigger t);
};

class Block {
 public:
  std::string name;
  BlockTrigger trigger = BlockTrigger::None;
  std::string message;  // for BlockTrigger::Message
  std::vector<std::unique_ptr<Command>> commands;
  ZV_FIELDS(name, trigger, message, commands)

  Block() = default;
  Block(const Block&) = delete;
  Block& operator=(const Block&) = delete;

  bool IsExecuting() const { return executing_; }
  // The command being run, or -1 when the block is idle.
  int ActiveCommandIndex() const { return executing_ ? active_ : -1; }
  Command* ActiveCommand() const;
  Flowchart* GetFlowchart() const { return flowchart_; }

  // Appends a command (code-built flowcharts); returns it.
  template <class T, class... A>
  T* Add(A&&... args) {
    auto c = std::make_unique<T>(std::forward<A>(args)...);
    T* raw = c.get();
    commands.push_back(std::move(c));
    Link(flowchart_);
    return raw;
  }

  // The block stopped running: true when it ran past its last command, false when stopped.
  Event<Block&, bool> onEnded;

 private:
  friend class Flowchart;
  friend class Command;
  void Link(Flowchart* f);
  void Drive();
  void Advance(int next);
  void Stop();

  Flowchart* flowchart_ = nullptr;
  bool executing_ = false;
  bool driving_ = false;  // the trampoline loop of this block is on the stack
  int active_ = -1;
  int next_ = -1;       // where the loop goes on; -1 waits for a command
  uint64_t entry_ = 0;  // bumped on every entry and stop: late Continue calls see a mismatch
};

template <>
struct JsonCodec<std::unique_ptr<Block>> {
  static constexpr bool kReadsNull = true;
  static bool Read(const json::Value& v, std::unique_ptr<Block>& out, ReadContext& ctx);
  static void Write(json::Writer& w, const std::unique_ptr<Block>& b);
};

class Flowchart : public Component {
 public:
  std::vector<std::unique_ptr<Block>> blocks;
  std::vector<Variable> variables;
  ZV_FIELDS(blocks, variables)

  Flowchart() = default;
  ~Flowchart() override;

  // --- blocks
  Block& AddBlock(std::string name, BlockTrigger trigger = BlockTrigger::None, std::string message = {});
  bool HasBlock(std::string_view name) const;
  Block* FindBlock(std::string_view name) const;
  // Starts the block at `commandIndex`. False (with a warning) when it is missing, already
  // running, or the flowchart is inactive.
  bool ExecuteBlock(std::string_view name, int commandIndex = 0);
  bool ExecuteBlock(Block& block, int commandIndex = 0);
  // Starts the block only when it exists (no warning when it does not); true when it started.
  bool ExecuteIfHasBlock(std::string_view name);
  void StopBlock(std::string_view name);
  void StopBlock(Block& block);
  void StopAllBlocks();
  std::vector<Block*> GetExecutingBlocks() const;
  // The executing blocks of this name (names are meant to be unique, but documents may repeat one).
  std::vector<Block*> GetExecutingBlocks(std::string_view name) const;
  bool HasExecutingBlocks() const;
  // Stops every routine hosted on this flowchart (command waits among them); blocks stay as
  // they are.
  void StopAllFlowchartRoutines() { StopAllRoutines(); }
  bool IsActive() const { return isActiveAndEnabled() && !pendingDestroy(); }

  // --- messages: run the blocks triggered by `message`
  void SendFlowchartMessage(std::string_view message);
  // To every active flowchart in the loaded scenes.
  static void BroadcastFlowchartMessage(std::string_view message);

  // --- variables
  bool HasVariable(std::string_view key) const { return FindVariable(key) != nullptr; }
  Variable* FindVariable(std::string_view key);
  const Variable* FindVariable(std::string_view key) const;
  // Sets the value, adding the variable when absent (its type is then the value's).
  void SetVariable(std::string_view key, Variable::Value value);
  bool GetBooleanVariable(std::string_view key, bool fallback = false) const;
  int GetIntegerVariable(std::string_view key, int fallback = 0) const;
  float GetFloatVariable(std::string_view key, float fallback = 0) const;
  std::string GetStringVariable(std::string_view key, std::string fallback = {}) const;
  Object* GetObjectVariable(std::string_view key) const;

 protected:
  void Awake() override;
  void Start() override;
  void OnDisable() override;
  void OnDestroy() override;

 private:
  friend class Block;
  void EnsureStarted();
  bool started_ = false;
};

}  // namespace zv
