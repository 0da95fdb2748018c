/*
 * Keeps the sorting layer order, each renderer's material slots and its registration with the
 * render service. Drawing asks DrawMaterial, which picks a slot and then applies the overrides.
 * Enabling fills the first slot from the authored material before registering, and disabling takes
 * the renderer out again.
 */
#include "engine/render/renderer.h"

#include <algorithm>

#include "engine/core/engine.h"
#include "engine/render/camera.h"
#include "engine/render/render_system.h"

namespace zv {

namespace {
std::vector<std::string>& LayerNames() {
  static std::vector<std::string> names{"Default"};
  return names;
}
}  // namespace

void SortingLayers::Set(const std::vector<std::string>& namesInOrder) {
  std::vector<std::string> n = namesInOrder;
  // {"A", "B"} is stored as {"Default", "A", "B"}, so the fallback search in ValueOf has an entry
  // to find.
  if (std::find(n.begin(), n.end(), "Default") == n.end()) n.insert(n.begin(), "Default");
  LayerNames() = std::move(n);
}
const std::vector<std::string>& SortingLayers::Names() { return LayerNames(); }
int SortingLayers::ValueOf(const std::string& name) {
  const auto& n = LayerNames();
  auto it = std::find(n.begin(), n.end(), name);
  if (it == n.end()) it = std::find(n.begin(), n.end(), "Default");
  return int(it - n.begin());
}

Vec3 RenderContext::ToScreen(Vec3 world) const { return camera.WorldToTargetPixel(world, viewport); }

float RenderContext::PixelsPerUnitAt(Vec3 world) const { return camera.PixelsPerUnitAt(world, viewport); }

const MaterialPtr& Renderer::sharedMaterial() const {
  // The method returns a reference, so the empty case needs a null pointer that outlives the call.
  static const MaterialPtr kNone;
  return materials_.empty() ? kNone : materials_[0];
}

void Renderer::SetSharedMaterial(MaterialPtr m) {
  if (materials_.empty()) materials_.push_back(std::move(m));
  else materials_[0] = std::move(m);
  ownsInstance_ = false;
}

MaterialPtr Renderer::material() {
  if (!ownsInstance_) {
    const MaterialPtr& shared = sharedMaterial();
    // The clone is made before slot 0 is overwritten, because `shared` may refer to that very
    // slot.
    MaterialPtr copy = shared ? shared->Clone() : Material::Create(ShaderKind::Unlit, "Default (Instance)");
    if (materials_.empty()) materials_.push_back(copy);
    else materials_[0] = copy;
    ownsInstance_ = true;
  }
  return materials_[0];
}

void Renderer::SetMaterialOverride(const MaterialPtr& original, MaterialPtr replacement) {
  for (auto it = overrides_.begin(); it != overrides_.end(); ++it) {
    if (it->first == original) {
      if (replacement) it->second = std::move(replacement);
      else overrides_.erase(it);
      return;
    }
  }
  if (replacement) overrides_.emplace_back(original, std::move(replacement));
}

MaterialPtr Renderer::GetMaterialOverride(const MaterialPtr& original) const {
  for (const auto& [o, r] : overrides_)
    if (o == original) return r;
  return nullptr;
}

const Material* Renderer::DrawMaterial(size_t i) const {
  // An index past the end uses the last material: with two materials, 5 becomes 1.
  if (i >= materials_.size()) i = materials_.empty() ? 0 : materials_.size() - 1;
  if (materials_.empty()) return nullptr;
  const MaterialPtr& m = materials_[i];
  for (const auto& [o, r] : overrides_)
    if (o == m) return r.get();
  return m && !m->destroyed() ? m.get() : nullptr;
}

void Renderer::OnEnable() {
  if (authoredMaterial_) {
    // The authored material fills only an empty slot and is then dropped, so enabling again cannot
    // bring it back over a later choice.
    if (materials_.empty() || !materials_[0]) SetSharedMaterial(authoredMaterial_);
    authoredMaterial_.reset();
  }
  auto& rs = engine().Service<RenderService>();
  // A new serial on each enable moves a re-enabled renderer behind the earlier ones in the final
  // tie-break.
  enableSerial_ = rs.NextSerial();
  rs.Register(this);
}

void Renderer::OnDisable() {
  if (auto* rs = engine().FindService<RenderService>()) rs->Unregister(this);
  visible_ = false;
}

}  // namespace zv
