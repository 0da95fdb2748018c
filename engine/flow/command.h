#pragma once
// Commands: the steps of a flowchart block.
//
//   class Wait : public Command {
//    public:
//     float duration = 1;
//     ZV_FIELDS(duration)
//     void OnEnter() override { WaitThen(duration, [this] { Continue(); }); }
//   };
//   CommandRegistry::Global().Register<Wait>("Wait");
//
// A block enters its commands in order. A command hands the flow on by calling Continue() exactly
// once, at once or later; calls after its block left it (stopped, or moved on) do nothing.
// Commands are created only through the registry, by type name, and their fields come from
// their ZV_FIELDS; in a document a command is {"type": "Wait", "fields": {"duration": 2}}.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>

#include "engine/core/math.h"
#include "engine/core/routine.h"
// Ref<T> fields of commands read {"$ref": id} through the document codec.
#include "engine/serial/document.h"
#include "engine/serial/reflect.h"

namespace zv {

class Flowchart;
class Block;

class Command {
 public:
  Command() = default;
  virtual ~Command() = default;
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // The block reached this command. The default continues at once.
  virtual void OnEnter() { Continue(); }
  // The block leaves this command (it continued).
  virtual void OnExit() {}
  // The block was stopped while this command was the active one.
  virtual void OnStopExecuting() {}
  // Once, when the flowchart becomes live (its Start, or its first block run if earlier).
  virtual void OnStart() {}
  // One line for the authoring tool; "Error: ..." when a required field is empty.
  virtual std::string GetSummary() const { return {}; }
  virtual Color GetButtonColor() const { return Color{1, 1, 1, 1}; }
  // If/Else/End shape the flow: +1 opens a nested section, -1 closes one.
  virtual int NestingChange() const { return 0; }
  virtual bool IsElse() const { return false; }

  // Hands the flow on to the next command. A no-op unless this command is the block's active
  // entry; a second call for the same entry does nothing either.
  void Continue();
  // Hands the flow on to the command at `index` (past the end finishes the block).
  void ContinueAt(int index);

  Flowchart* GetFlowchart() const { return flowchart_; }
  Block* ParentBlock() const { return block_; }
  int CommandIndex() const { return index_; }
  const std::string& TypeName() const;

  // True while this command is its block's active entry (entered, not yet continued or stopped).
  bool IsEntered() const;

  // A callback that continues this entry only: it does nothing once the block has left it,
  // even when the block has entered this command again since, or the flowchart is gone. Hand
  // it to callbacks that may come late (arrivals, completions).
  std::function<void()> Continuation();

 protected:
  // Calls `fn` after `seconds` of scaled time on a routine of the flowchart, so the wait dies
  // when the flowchart stops or is destroyed. Stops with the returned handle.
  RoutineHandle WaitThen(double seconds, std::function<void()> fn);

 private:
  friend class Block;
  friend class Flowchart;
  friend class CommandRegistry;
  Flowchart* flowchart_ = nullptr;
  Block* block_ = nullptr;
  int index_ = -1;
  uint64_t entry_ = 0;  // the block's entry token when this command was entered
  const std::string* typeName_ = nullptr;
};

struct CommandType {
  std::string name;
  std::type_index type = typeid(void);
  std::function<std::unique_ptr<Command>()> create;
  bool (*readFields)(const json::Value& fields, Command& c, ReadContext& ctx) = nullptr;
  void (*writeFields)(json::Writer& w, const Command& c) = nullptr;
};

class CommandRegistry {
 public:
  static CommandRegistry& Global();

  // Registers T under `name` (again: replaces the earlier entry).
  template <class T>
  const CommandType& Register(std::string name) {
    static_assert(std::is_base_of_v<Command, T>, "registered commands derive from Command");
    CommandType& t = Entry(std::move(name), typeid(T));
    t.create = [] { return std::unique_ptr<Command>(new T()); };
    if constexpr (Reflected<T>) {
      t.readFields = [](const json::Value& f, Command& c, ReadContext& ctx) {
        return ReadFields(f, static_cast<T&>(c), ctx);
      };
      t.writeFields = [](json::Writer& w, const Command& c) { WriteFields(w, static_cast<const T&>(c)); };
    } else {
      t.readFields = nullptr;
      t.writeFields = nullptr;
    }
    return t;
  }

  const CommandType* Find(std::string_view name) const;
  const CommandType* Find(std::type_index type) const;
  // A new command of a registered type; null for an unknown name.
  std::unique_ptr<Command> Create(std::string_view name) const;
  std::unique_ptr<Command> Create(const CommandType& type) const;

 private:
  CommandType& Entry(std::string name, std::type_index type);
  mutable std::mutex mu_;
  // Entries are never removed, so pointers to them (and to their names) stay valid.
  std::map<std::string, std::unique_ptr<CommandType>, std::less<>> byName_;
  std::map<std::type_index, CommandType*> byType_;
};

// A command in a document: {"type": "Wait", "fields": {...}}. An unknown type, or a null entry,
// is a load error at its member path.
template <>
struct JsonCodec<std::unique_ptr<Command>> {
  static constexpr bool kReadsNull = true;
  static bool Read(const json::Value& v, std::unique_ptr<Command>& out, ReadContext& ctx);
  static void Write(json::Writer& w, const std::unique_ptr<Command>& c);
};

}  // namespace zv
