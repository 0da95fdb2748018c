#pragma once
// Registration of the flowchart runtime with the component and command registries.

namespace zv {

// Registers "Flowchart" and "View" with the component registry, the built-in commands with the
// command registry, and the render components (cameras are what views move). Idempotent; the
// host calls it once before loading documents.
void RegisterFlowComponents();

}  // namespace zv
