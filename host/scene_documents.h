#pragma once
// The system's component types as documents name them, and the scene loader that reads the
// built-in scene documents.
#include "engine/core/engine.h"

namespace zvhost {

void RegisterSystemComponents();
void InstallSceneLoader(zv::Engine& engine);

}  // namespace zvhost
