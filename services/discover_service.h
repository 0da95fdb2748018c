/*
 * Describes the feed as nested records and declares the client that fetches them. A full response
 * holds sections, a section holds entries, and an entry carries links, images and one activity.
 * DiscoverPlay yields the whole tree, DiscoverModules a single section. The field list in each
 * record names the members that serialisation handles, so a new member has to be added there too.
 */
#pragma once
// The discover feed of the back end (kept for completeness; nothing in the system calls it).
#include <optional>
#include <string>
#include <vector>

#include "engine/net/promise.h"
#include "engine/serial/reflect.h"
#include "services/service_locator.h"

namespace Zorvet::Core::Api {

class AuthService;

struct Links {
  std::string self, related, first, last, prev, next;
  ZV_FIELDS(self, related, first, last, prev, next)
};

struct ThumbnailUrls {
  std::string portrait, landscape, square, featured;
  ZV_FIELDS(portrait, landscape, square, featured)
};

struct ActivityItem {
  std::string id, key, title, description, longDescription, thumbnailUrl;
  ThumbnailUrls thumbnailUrls;
  std::string splashUrl;
  ZV_FIELDS(id, key, title, description, longDescription, thumbnailUrl, thumbnailUrls, splashUrl)
};

// One entry in a section's items, not the section itself, which is SectionResponse.
struct DiscoverSection {
  std::string id, key, title, description;
  Links links;
  std::vector<std::string> playableTypes;
  ThumbnailUrls thumbnailUrls;
  std::string thumbnailUrl, type, splashUrl;
  ActivityItem activity;
  ZV_FIELDS(id, key, title, description, links, playableTypes, thumbnailUrls, thumbnailUrl, type, splashUrl, activity)
};

struct SectionResponse {
  std::string contentType, layoutType, sectionType;
  std::vector<DiscoverSection> items;
  ZV_FIELDS(contentType, layoutType, sectionType, items)
};

struct DiscoverResponse {
  std::vector<SectionResponse> sections;
  ZV_FIELDS(sections)
};

class DiscoverService {
 public:
  std::optional<ApiEndpoint> apiEndpoint;
  void Configure(const ApiEndpoint& endpoint, AuthService& auth);
  zv::net::Promise<DiscoverResponse> DiscoverPlay();
  // `modulePath` is a path below the endpoint ("/discover/..."): one that leaves it is refused.
  zv::net::Promise<SectionResponse> DiscoverModules(const std::string& modulePath);

 private:
  // Not owned. Null until Configure, and that is what the calls test, not apiEndpoint.
  AuthService* auth_ = nullptr;
};

}  // namespace Zorvet::Core::Api
