#pragma once
// An image loaded from a web address into the Image on its object, with a memory cache and a
// disk cache, and a loading indicator while it comes. Only https reaches remote hosts (plain
// http only loopback and configured test hosts, as the HTTP client allows).
#include <string>

#include "engine/core/ref.h"
#include "engine/render/texture.h"
#include "engine/serial/document.h"
#include "engine/ui/graphic.h"

namespace Activities::Core {

class WebImageView : public zv::Component {
 public:
  zv::Ref<zv::ui::Image> image;             // the Image on this object when none
  zv::Ref<zv::Object> loadingIndicator;
  bool preserveAspect = true;
  bool showLoadingIndicator = true;
  ZV_FIELDS(image, loadingIndicator, preserveAspect, showLoadingIndicator)

  // Starts loading `url`; a later call or Cancel drops what an earlier one still loads.
  void SetImageURL(const std::string& url);
  void Cancel();
  // Loads a local picture file onto the Image (the caller has checked the path).
  void LoadLocalFile(const std::string& path);
  const std::string& url() const { return url_; }
  bool loading() const { return loading_; }
  const std::string& lastError() const { return error_; }

  // Whether `url` is one this view may fetch: https, or http to loopback or a test host.
  static bool IsAllowedWebUrl(const std::string& url);
  // Drops the memory cache (tests, low memory).
  static void ClearMemoryCache();
  static std::string DiskCachePath(const std::string& url);

 protected:
  void Awake() override;
  void OnDestroy() override;

 private:
  void Apply(const zv::TexturePtr& t);
  void Fail(const std::string& error);
  void SetIndicator(bool on);
  std::string url_;
  std::string error_;
  bool loading_ = false;
  uint64_t generation_ = 0;
  uint64_t request_ = 0;
};

// Puts the image at `url` on the view's Image: web addresses (by scheme) through the view, other
// paths as local files, accepted only inside the app's content and output folders.
void SetLocalOrWebImage(WebImageView* view, const std::string& url);
// Whether a local path lies inside one of the app's folders (data, persistent, temporary, the
// activity's output and content folders).
bool IsAllowedLocalImagePath(const std::string& path);

}  // namespace Activities::Core
