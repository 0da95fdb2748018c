#include "engine/flow/flow_components.h"

#include <mutex>

#include "engine/flow/builtin_commands.h"
#include "engine/flow/camera_manager.h"
#include "engine/flow/flowchart.h"
#include "engine/render/render_assets.h"
#include "engine/serial/component_registry.h"

namespace zv {

void RegisterFlowComponents() {
  static std::once_flag once;
  std::call_once(once, [] {
    RegisterRenderComponents();
    auto& r = ComponentRegistry::Global();
    r.Register<Flowchart>("Flowchart")
        .Bindable("ExecuteBlock", static_cast<bool (Flowchart::*)(std::string_view, int)>(nullptr) ? nullptr : nullptr);
    flow::RegisterBuiltinCommands();
  });
}

}  // namespace zv
