/*
 * Fills the component and command registries with what flowcharts need, once per process.
 */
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
  // A concurrent caller waits here until the first has finished, so none returns to half-filled
  // registries.
  std::call_once(once, [] {
    RegisterRenderComponents();
    // StopBlock is cast to pick its overload by name, since its plain address would be ambiguous.
    auto& r = ComponentRegistry::Global();
    // What buttons and other content events may call on a flowchart.
    r.Register<Flowchart>("Flowchart")
        .Bindable("ExecuteIfHasBlock", &Flowchart::ExecuteIfHasBlock)
        .Bindable("SendFlowchartMessage", &Flowchart::SendFlowchartMessage)
        .Bindable("StopBlock", static_cast<void (Flowchart::*)(std::string_view)>(&Flowchart::StopBlock))
        .Bindable("StopAllBlocks", &Flowchart::StopAllBlocks);
    r.Register<View>("View");
    flow::RegisterBuiltinCommands();
  });
}

}  // namespace zv
