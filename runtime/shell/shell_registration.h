#pragma once
namespace Activities::Core {

// Registers every shell component type with the component registry, and the shell's console
// options. Idempotent.
void RegisterShellComponents();

}  // namespace Activities::Core
