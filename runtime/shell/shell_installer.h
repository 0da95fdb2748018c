#pragma once
// Puts the built-in shell (canvas, screens and managers) into the scene that carries this
// component: the scene names the shell document by its path under the app's data folder.
#include <string>
#include <vector>

#include "engine/serial/document.h"

namespace Activities::Core {

class ShellInstaller : public zv::Component {
 public:
  std::string document = "shell/Shell.json";
  std::string terms;  // a folder of term tables under the data folder, loaded on a worker
  ZV_FIELDS(document, terms)

  const std::vector<zv::Ref<zv::Object>>& installed() const { return installed_; }
  // Instantiates the shell document at `relativePath` under the data folder; the roots, or none
  // with the reason.
  static zv::DocumentResult Install(zv::Engine& engine, const std::string& relativePath);

 protected:
  void Awake() override;

 private:
  std::vector<zv::Ref<zv::Object>> installed_;
};

}  // namespace Activities::Core
