/*
 * Turns a rig's JSON text into SkeletonData and loads its atlas textures. LoadSkeletonFile checks
 * the file size, reads the text, passes it to ReadSkeletonJson and then fills in the pages through
 * LoadAtlasPages. The Reader walks the parsed document section by section and appends to one
 * shared data_; later sections turn names into indices of vectors that earlier ones filled, so the
 * order of the sections matters. A broken rule throws a ReadError naming the path of the offending
 * value, and ReadSkeletonJson turns it into an error string beside null data.
 */
#include "engine/anim/skeleton_json.h"

#include <cmath>
#include <functional>
#include <optional>
#include <stdexcept>

#include "engine/anim/animation.h"
#include "engine/core/files.h"
#include "engine/render/image_codec.h"
#include "engine/render/material.h"
#include "engine/serial/json.h"

namespace zv::anim {

namespace {

using json::Value;

constexpr std::string_view kFormat = "zv-skeleton/1";
// Must stay within 255, because each vertex's count is stored as a uint8_t in weightCounts.
constexpr int kMaxWeightsPerVertex = 16;
constexpr int kMaxSkins = 1024;
constexpr int kMaxEvents = 4096;
constexpr int kMaxRegions = 16384;
constexpr int kMaxPages = 64;

// A type of its own lets ReadSkeletonJson catch format errors apart from other runtime errors,
// which pass through.
struct ReadError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class Reader {
 public:
  Reader(const SkeletonReadOptions& o) : opt_(o) {}

  // Each step depends on the ones before it: slots look up bones, skins look up slots, atlas
  // regions and weight bones, and animations look up bones, slots, attachments, constraints and
  // events. Moving a section ahead of one it refers to would make valid names fail as unknown. The
  // data is moved out at the end, so data_ is empty afterwards.
  std::shared_ptr<SkeletonData> Read(const Value& root) {
    if (!root.IsObject()) Fail("", "the document is not an object");
    auto fmt = root["format"];
    if (fmt.AsString() != kFormat)
      Fail("format", "expected \"" + std::string(kFormat) + "\"");
    data_ = std::make_shared<SkeletonData>();
    data_->name = std::string(String(root, "name", "name", ""));
    ReadAtlas(root["atlas"]);
    ReadBones(root["bones"]);
    ReadSlots(root["slots"]);
    ReadSkins(root["skins"]);
    ReadEvents(root["events"]);
    ReadConstraints(root["transformConstraints"]);
    ReadAnimations(root["animations"]);
    return std::move(data_);
  }

 private:
  // Marked noreturn so that callers may use it as the last statement of a value-returning function
  // or lambda. An empty path gives the bare message; otherwise the result reads like
  // "bones[2].parent: expected a bone name".
  [[noreturn]] static void Fail(const std::string& path, const std::string& what) {
    throw ReadError(path.empty() ? what : path + ": " + what);
  }

  // Returns v itself, so the result lives as long as the parsed document, and callers that only
  // want the check can drop it. Null passes when optional is true; sections that must be present
  // pass false. The size limit is tested here, before the caller reserves or loops.
  static const Value& Array(const Value& v, const std::string& path, size_t max, bool optional = true) {
    if (v.IsNull() && optional) return v;
    if (!v.IsArray()) Fail(path, "expected an array");
    if (v.Size() > max) Fail(path, "too many entries (" + std::to_string(v.Size()) + ", at most " + std::to_string(max) + ")");
    return v;
  }
  static const Value& Object(const Value& v, const std::string& path, size_t max, bool optional = true) {
    if (v.IsNull() && optional) return v;
    if (!v.IsObject()) Fail(path, "expected an object");
    if (v.Size() > max) Fail(path, "too many entries (" + std::to_string(v.Size()) + ", at most " + std::to_string(max) + ")");
    return v;
  }
  // The 1e9 bound also keeps later casts to int in range, since it lies below the int limit of
  // about 2.1e9. The test is made on the double, before narrowing to float.
  static float Number(const Value& v, const std::string& path) {
    if (!v.IsNumber()) Fail(path, std::string("expected a number, got ") + json::TypeName(v.type()));
    double d = v.AsDouble();
    if (!std::isfinite(d) || std::fabs(d) > 1e9) Fail(path, "number out of range");
    return float(d);
  }
  // An explicit null counts as absent and gives the default; a value of the wrong type fails
  // instead of falling back.
  static float Number(const Value& obj, std::string_view key, const std::string& path, float def) {
    const Value* v = obj.Find(key);
    if (!v || v->IsNull()) return def;
    return Number(*v, path + "." + std::string(key));
  }
  // Without a default the member is required. The returned view points into the parsed document or
  // at the default's own characters, so both must outlive its use; callers that keep the text copy
  // it into a std::string. The 256-byte limit holds for each string read here, event payloads
  // included, not just for names.
  static std::string_view String(const Value& obj, std::string_view key, const std::string& path,
                                 std::optional<std::string_view> def = std::nullopt) {
    const Value* v = obj.Find(key);
    if (!v || v->IsNull()) {
      if (def) return *def;
      Fail(path + "." + std::string(key), "missing");
    }
    if (!v->IsString()) Fail(path + "." + std::string(key), "expected a string");
    if (v->AsString().size() > 256) Fail(path + "." + std::string(key), "name longer than 256 bytes");
    return v->AsString();
  }
  static std::string Name(const Value& obj, const std::string& path) {
    std::string n(String(obj, "name", path));
    if (n.empty()) Fail(path + ".name", "empty name");
    return n;
  }
  // Two numbers as [x, y] or one number for both.
  static void Pair(const Value& obj, std::string_view key, const std::string& path, float& x, float& y) {
    // When the member is absent, x and y keep what the caller put in them, so their initial values
    // are the defaults: 1, 1 for a scale and 0, 0 for an offset. A single 2 sets both to 2.
    const Value* v = obj.Find(key);
    if (!v || v->IsNull()) return;
    std::string p = path + "." + std::string(key);
    if (v->IsNumber()) {
      x = y = Number(*v, p);
      return;
    }
    if (!v->IsArray() || v->Size() != 2) Fail(p, "expected [x, y]");
    x = Number((*v)[0], p + "[0]");
    y = Number((*v)[1], p + "[1]");
  }
  // Two hex digits make one byte, in either case: "FF8000" gives 255, 128, 0, and the alpha keeps
  // its initial 255 because only three pairs are read. With eight digits the fourth pair replaces
  // it.
  static Color ParseColor(const Value& v, const std::string& path) {
    if (!v.IsString()) Fail(path, "expected a colour \"RRGGBB\" or \"RRGGBBAA\"");
    std::string_view s = v.AsString();
    if (s.size() != 6 && s.size() != 8) Fail(path, "expected a colour \"RRGGBB\" or \"RRGGBBAA\"");
    auto hex = [&](char ch) -> int {
      if (ch >= '0' && ch <= '9') return ch - '0';
      if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
      if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
      Fail(path, "bad hex digit in colour");
    };
    uint8_t c[4] = {0, 0, 0, 255};
    for (size_t i = 0; i < s.size() / 2; ++i) c[i] = uint8_t(hex(s[2 * i]) * 16 + hex(s[2 * i + 1]));
    return Color::FromBytes(c[0], c[1], c[2], c[3]);
  }
  static Color ColorMember(const Value& obj, std::string_view key, const std::string& path, Color def) {
    const Value* v = obj.Find(key);
    if (!v || v->IsNull()) return def;
    return ParseColor(*v, path + "." + std::string(key));
  }

  // Fills pages and regions together. Regions of all pages go into one flat list, each remembering
  // its page by index. A skeleton without an atlas is accepted here, but its attachments would
  // then find no region to refer to.
  void ReadAtlas(const Value& atlas) {
    if (atlas.IsNull()) return;
    Object(atlas, "atlas", 8);
    const Value& pages = Array(atlas["pages"], "atlas.pages", kMaxPages);
    for (size_t i = 0; i < pages.Size(); ++i) {
      std::string path = "atlas.pages[" + std::to_string(i) + "]";
      const Value& pv = pages[i];
      if (!pv.IsObject()) Fail(path, "expected an object");
      AtlasPage page;
      page.file = std::string(String(pv, "file", path));
      if (page.file.empty()) Fail(path + ".file", "empty file name");
      // The page name falls back to the file name, so the file has to be read first.
      page.name = std::string(String(pv, "name", path, page.file));
      float w = 0, h = 0;
      Pair(pv, "size", path, w, h);
      // w and h start at 0, so a missing size fails this test too. A single number is taken as a
      // square page.
      if (w < 1 || h < 1 || w > 16384 || h > 16384 || w != std::floor(w) || h != std::floor(h))
        Fail(path + ".size", "expected a whole [width, height] in 1..16384");
      page.width = int(w);
      page.height = int(h);
      auto filter = String(pv, "filter", path, "linear");
      if (filter != "linear" && filter != "nearest") Fail(path + ".filter", "expected \"linear\" or \"nearest\"");
      page.linear = filter == "linear";
      const Value& regions = Object(pv["regions"], path + ".regions", kMaxRegions);
      for (auto& m : regions.Members()) {
        std::string rp = path + ".regions." + m.key;
        // The limit given to Object covers one page; this one covers the total over all pages.
        if (data_->regions.size() >= size_t(kMaxRegions)) Fail(rp, "too many regions");
        if (m.key.empty()) Fail(rp, "empty region name");
        // Names must be unique across pages as well, because an attachment refers to a region by
        // name alone, without a page.
        if (data_->FindRegion(m.key) >= 0) Fail(rp, "duplicate region name");
        if (!m.value.IsArray() || m.value.Size() != 4) Fail(rp, "expected [x, y, width, height]");
        float r[4];
        for (int k = 0; k < 4; ++k) r[k] = Number(m.value[size_t(k)], rp);
        // Touching the right or bottom edge is allowed: on a page 100 wide, x 70 with width 30
        // gives exactly 100 and passes.
        if (r[0] < 0 || r[1] < 0 || r[2] <= 0 || r[3] <= 0 || r[0] + r[2] > w || r[1] + r[3] > h)
          Fail(rp, "rectangle outside the page");
        AtlasRegion reg;
        reg.name = m.key;
        // The page is pushed only after its regions, so the current size of pages is the index it
        // will get.
        reg.page = int(data_->pages.size());
        // On a 100 by 200 page, the rectangle [10, 20, 30, 40] gives u0 0.1 and u1 0.4. Its top
        // edge becomes v1 = 1 - 20/200 = 0.9 and its bottom edge v0 = 1 - 60/200 = 0.7, so v0 is
        // below v1.
        reg.u0 = r[0] / w;
        reg.u1 = (r[0] + r[2]) / w;
        // Rectangles are given from the image's top-left; textures store v upwards.
        reg.v1 = 1 - r[1] / h;
        reg.v0 = 1 - (r[1] + r[3]) / h;
        reg.width = int(r[2]);
        reg.height = int(r[3]);
        data_->regions.push_back(std::move(reg));
      }
      data_->pages.push_back(std::move(page));
    }
  }

  // Bones are required, and each is pushed only when complete. FindBone therefore sees just the
  // bones before the current one, which makes a bone naming itself or a later bone as parent fail.
  void ReadBones(const Value& bones) {
    Array(bones, "bones", size_t(opt_.maxBones), false);
    if (bones.Empty()) Fail("bones", "a skeleton needs at least one bone");
    data_->bones.reserve(bones.Size());
    for (size_t i = 0; i < bones.Size(); ++i) {
      std::string path = "bones[" + std::to_string(i) + "]";
      const Value& bv = bones[i];
      if (!bv.IsObject()) Fail(path, "expected an object");
      BoneData b;
      b.name = Name(bv, path);
      if (data_->FindBone(b.name) >= 0) Fail(path + ".name", "duplicate bone \"" + b.name + "\"");
      b.index = int(i);
      // The first bone has to leave its parent out: no bone is stored yet, so any name given there
      // is unknown. Its parent then stays -1, which marks the root.
      if (const Value* p = bv.Find("parent"); p && !p->IsNull()) {
        if (!p->IsString()) Fail(path + ".parent", "expected a bone name");
        b.parent = data_->FindBone(p->AsString());
        // Parents first keeps world updates to one pass and rules out cycles.
        if (b.parent < 0) Fail(path + ".parent", "unknown bone \"" + std::string(p->AsString()) + "\" (parents must come first)");
      } else if (i > 0) {
        Fail(path + ".parent", "only the first bone may be the root");
      }
      // The read scale applies to distances only; angles, scale and shear are independent of
      // units. With a read scale of 0.01, an x of 50 is stored as 0.5.
      b.x = Number(bv, "x", path, 0) * opt_.scale;
      b.y = Number(bv, "y", path, 0) * opt_.scale;
      b.length = Number(bv, "length", path, 0) * opt_.scale;
      b.rotation = Number(bv, "rotation", path, 0);
      Pair(bv, "scale", path, b.scaleX, b.scaleY);
      Pair(bv, "shear", path, b.shearX, b.shearY);
      data_->bones.push_back(std::move(b));
    }
  }

  // Resolves a required bone name to its index. Only usable once ReadBones has run, and it never
  // returns a negative index.
  int BoneRef(const Value& obj, std::string_view key, const std::string& path) {
    std::string_view n = String(obj, key, path);
    int i = data_->FindBone(n);
    if (i < 0) Fail(path + "." + std::string(key), "unknown bone \"" + std::string(n) + "\"");
    return i;
  }

  void ReadSlots(const Value& slots) {
    Array(slots, "slots", size_t(opt_.maxSlots));
    data_->slots.reserve(slots.Size());
    for (size_t i = 0; i < slots.Size(); ++i) {
      std::string path = "slots[" + std::to_string(i) + "]";
      const Value& sv = slots[i];
      if (!sv.IsObject()) Fail(path, "expected an object");
      SlotData s;
      s.name = Name(sv, path);
      if (data_->FindSlot(s.name) >= 0) Fail(path + ".name", "duplicate slot \"" + s.name + "\"");
      s.index = int(i);
      s.bone = BoneRef(sv, "bone", path);
      s.color = ColorMember(sv, "color", path, Color::White());
      // The name is only stored here, as no skin has been read yet; ReadSkins checks it once the
      // attachments are known.
      s.attachment = std::string(String(sv, "attachment", path, ""));
      auto blend = String(sv, "blend", path, "normal");
      if (blend == "normal") s.blend = SlotBlend::Normal;
      else if (blend == "additive") s.blend = SlotBlend::Additive;
      else Fail(path + ".blend", "expected \"normal\" or \"additive\"");
      data_->slots.push_back(std::move(s));
    }
  }

  void ReadSkins(const Value& skins) {
    Object(skins, "skins", kMaxSkins);
    // The default skin is created before the loop, even when the document has none, so it is at
    // index 0 wherever it appears in the JSON. Each skin is sized by the slot count, which is why
    // the slots must be complete by now.
    data_->skins.push_back(std::make_unique<Skin>("default", data_->slots.size()));
    for (auto& sm : skins.Members()) {
      std::string path = "skins." + sm.key;
      if (sm.key.empty()) Fail(path, "empty skin name");
      // "default" adds to the skin made above; any other name gets a new skin and must not be
      // taken already.
      Skin* skin = sm.key == "default" ? data_->skins[0].get() : nullptr;
      if (!skin) {
        if (data_->FindSkin(sm.key)) Fail(path, "duplicate skin");
        data_->skins.push_back(std::make_unique<Skin>(sm.key, data_->slots.size()));
        skin = data_->skins.back().get();
      }
      Object(sm.value, path, size_t(opt_.maxSlots), false);
      for (auto& slotm : sm.value.Members()) {
        std::string sp = path + "." + slotm.key;
        int slot = data_->FindSlot(slotm.key);
        if (slot < 0) Fail(sp, "unknown slot");
        Object(slotm.value, sp, 4096, false);
        for (auto& am : slotm.value.Members()) {
          std::string ap = sp + "." + am.key;
          if (am.key.empty()) Fail(ap, "empty attachment name");
          skin->Add(slot, ReadAttachment(am.key, am.value, ap));
        }
      }
    }
    // Setup attachments must exist somewhere, or the setup pose would silently draw nothing.
    for (auto& s : data_->slots) {
      if (s.attachment.empty()) continue;
      bool found = false;
      // One skin having the attachment is enough, because a setup attachment may belong to a skin
      // other than the default.
      for (auto& sk : data_->skins) found = found || sk->Find(s.index, s.attachment);
      if (!found) Fail("slots[" + std::to_string(s.index) + "].attachment", "no skin has attachment \"" + s.attachment + "\"");
    }
  }

  // Builds either kind of attachment into the same layout of uvs, triangles and vertices. Region
  // and bone names become indices here, and positions are multiplied by the read scale, so nothing
  // in the result refers back to the JSON.
  std::shared_ptr<const Attachment> ReadAttachment(const std::string& name, const Value& v, const std::string& path) {
    if (!v.IsObject()) Fail(path, "expected an object");
    auto a = std::make_shared<Attachment>();
    a->name = name;
    auto type = String(v, "type", path, "region");
    // An attachment named like its region need not repeat the name.
    std::string_view regionName = String(v, "region", path, name);
    a->region = data_->FindRegion(regionName);
    if (a->region < 0) Fail(path + ".region", "unknown atlas region \"" + std::string(regionName) + "\"");
    const AtlasRegion& reg = data_->regions[size_t(a->region)];
    a->color = ColorMember(v, "color", path, Color::White());
    if (type == "region") {
      a->kind = AttachmentKind::Region;
      float x = Number(v, "x", path, 0) * opt_.scale, y = Number(v, "y", path, 0) * opt_.scale;
      // The angle is converted to radians because std::cos and std::sin expect them. It is baked
      // into the corners below and not kept.
      float rot = Number(v, "rotation", path, 0) * kDeg2Rad;
      float sx = 1, sy = 1;
      Pair(v, "scale", path, sx, sy);
      // The size defaults to the region's pixels and is then scaled like any distance: 64 pixels
      // at a read scale of 0.01 become 0.64 units.
      float w = Number(v, "width", path, float(reg.width)) * opt_.scale;
      float h = Number(v, "height", path, float(reg.height)) * opt_.scale;
      float cs = std::cos(rot), sn = std::sin(rot);
      const float cx[4] = {-0.5f, 0.5f, 0.5f, -0.5f}, cy[4] = {-0.5f, -0.5f, 0.5f, 0.5f};
      // Each corner is sized and scaled, then rotated, then moved. With w 2, h 1, unit scale, a
      // rotation of 90 degrees and no offset, corner 0 starts at (-1, -0.5) and lands at (0.5,
      // -1).
      for (int k = 0; k < 4; ++k) {
        float px = cx[k] * w * sx, py = cy[k] * h * sy;
        a->vertices.push_back(x + px * cs - py * sn);
        a->vertices.push_back(y + px * sn + py * cs);
      }
      // Follows the corner order of cx and cy: bottom left, bottom right, top right, top left.
      // Changing one order without the other would turn or mirror the picture.
      a->uvs = {reg.u0, reg.v0, reg.u1, reg.v0, reg.u1, reg.v1, reg.u0, reg.v1};
      a->triangles = {0, 1, 2, 2, 3, 0};
      return a;
    }
    if (type != "mesh") Fail(path + ".type", "expected \"region\" or \"mesh\"");
    a->kind = AttachmentKind::Mesh;
    const Value& verts = Array(v["vertices"], path + ".vertices", size_t(opt_.maxVerticesPerMesh), false);
    const size_t n = verts.Size();
    if (n < 3) Fail(path + ".vertices", "a mesh needs at least 3 vertices");
    // Applies whatever the configured mesh limit is, because triangle indices are stored as
    // uint16_t.
    if (n > 65535) Fail(path + ".vertices", "too many vertices");
    const Value& uvs = Array(v["uvs"], path + ".uvs", n * 2, false);
    if (uvs.Size() != n * 2) Fail(path + ".uvs", "expected 2 numbers per vertex");
    a->uvs.resize(n * 2);
    for (size_t i = 0; i < n; ++i) {
      float u = Number(uvs[2 * i], path + ".uvs"), t = Number(uvs[2 * i + 1], path + ".uvs");
      if (u < 0 || u > 1 || t < 0 || t > 1) Fail(path + ".uvs", "uv outside 0..1");
      // Given within the region from its top-left corner.
      a->uvs[2 * i] = reg.u0 + u * (reg.u1 - reg.u0);
      a->uvs[2 * i + 1] = reg.v1 - t * (reg.v1 - reg.v0);
    }
    // The first vertex decides for the whole mesh. A plain one is [x, y], starting with a number;
    // a weighted one is a list of [bone, x, y, weight], starting with an array. Vertices of the
    // other form then fail in the loop below.
    bool weighted = n > 0 && verts[0].IsArray() && verts[0].Size() > 0 && verts[0][0].IsArray();
    for (size_t i = 0; i < n; ++i) {
      std::string vp = path + ".vertices[" + std::to_string(i) + "]";
      const Value& vv = verts[i];
      if (!vv.IsArray()) Fail(vp, "expected an array");
      if (!weighted) {
        if (vv.Size() != 2) Fail(vp, "expected [x, y] (all vertices of a mesh are plain or all weighted)");
        a->vertices.push_back(Number(vv[0], vp) * opt_.scale);
        a->vertices.push_back(Number(vv[1], vp) * opt_.scale);
        continue;
      }
      // The lower bound matters as well: an empty list would leave a vertex that no bone places.
      if (vv.Size() < 1 || vv.Size() > size_t(kMaxWeightsPerVertex))
        Fail(vp, "expected 1.." + std::to_string(kMaxWeightsPerVertex) + " [bone, x, y, weight] entries");
      float total = 0;
      for (size_t k = 0; k < vv.Size(); ++k) {
        const Value& wv = vv[k];
        std::string wp = vp + "[" + std::to_string(k) + "]";
        if (!wv.IsArray() || wv.Size() != 4 || !wv[0].IsString()) Fail(wp, "expected [bone, x, y, weight]");
        VertexWeight w;
        w.bone = data_->FindBone(wv[0].AsString());
        if (w.bone < 0) Fail(wp, "unknown bone \"" + std::string(wv[0].AsString()) + "\"");
        // These coordinates are in the space of the named bone, so the same vertex has different x
        // and y in each entry.
        w.x = Number(wv[1], wp) * opt_.scale;
        w.y = Number(wv[2], wp) * opt_.scale;
        w.weight = Number(wv[3], wp);
        total += w.weight;
        a->weights.push_back(w);
      }
      // The tolerance lets rounded exports through: three weights of 0.333 add up to 0.999 and
      // pass, while 0.5 and 0.4 add up to 0.9 and fail. The weights are stored as given, without
      // being normalised.
      if (std::fabs(total - 1) > 0.01f) Fail(vp, "weights must add up to 1");
      // Entries of all vertices lie end to end in weights, so a vertex's first entry is found by
      // adding up the counts before it. Counts of 2, 1, 3 put the third vertex's entries at 3 to
      // 5.
      a->weightCounts.push_back(uint8_t(vv.Size()));
    }
    // Six indices per allowed vertex leaves room for two triangles each. The limit follows the
    // configured maximum, not this mesh's own vertex count.
    const Value& tris = Array(v["triangles"], path + ".triangles", size_t(opt_.maxVerticesPerMesh) * 6, false);
    if (tris.Size() == 0 || tris.Size() % 3 != 0) Fail(path + ".triangles", "expected 3 indices per triangle");
    for (size_t i = 0; i < tris.Size(); ++i) {
      // Anything that is not an integer becomes -1, so it fails the same range test as a bad
      // index.
      int64_t idx = tris[i].IsInt() ? tris[i].AsInt() : -1;
      if (idx < 0 || size_t(idx) >= n) Fail(path + ".triangles[" + std::to_string(i) + "]", "index outside the vertices");
      a->triangles.push_back(uint16_t(idx));
    }
    return a;
  }

  // These values are the defaults that an animation's event keys fall back to, so events must be
  // read before animations.
  void ReadEvents(const Value& events) {
    Object(events, "events", kMaxEvents);
    for (auto& m : events.Members()) {
      std::string path = "events." + m.key;
      if (m.key.empty()) Fail(path, "empty event name");
      Object(m.value, path, 8, false);
      EventData e;
      e.name = m.key;
      // The cast drops any fraction, so 2.7 becomes 2.
      e.intValue = int(Number(m.value, "int", path, 0));
      e.floatValue = Number(m.value, "float", path, 0);
      e.stringValue = std::string(String(m.value, "string", path, ""));
      data_->events.push_back(std::move(e));
    }
  }

  // Bones are named by the time this runs, and the target may come before or after the bone in the
  // list. The index recorded is the position in the file, which animation timelines use as their
  // target.
  void ReadConstraints(const Value& cs) {
    Array(cs, "transformConstraints", size_t(opt_.maxBones));
    for (size_t i = 0; i < cs.Size(); ++i) {
      std::string path = "transformConstraints[" + std::to_string(i) + "]";
      const Value& cv = cs[i];
      if (!cv.IsObject()) Fail(path, "expected an object");
      TransformConstraintData c;
      c.name = Name(cv, path);
      if (data_->FindTransformConstraint(c.name) >= 0) Fail(path + ".name", "duplicate constraint");
      c.index = int(i);
      c.bone = BoneRef(cv, "bone", path);
      c.target = BoneRef(cv, "target", path);
      if (c.bone == c.target) Fail(path + ".target", "a bone cannot follow itself");
      c.translateMix = Number(cv, "translateMix", path, 1);
      Pair(cv, "offset", path, c.offsetX, c.offsetY);
      // The offset is a distance and takes the read scale; the mix is a ratio and does not.
      c.offsetX *= opt_.scale;
      c.offsetY *= opt_.scale;
      data_->transformConstraints.push_back(std::move(c));
    }
  }

  // Key times: present, non-negative, in order.
  float KeyTime(const Value& key, const std::string& path, float prev) {
    // A key without a time counts as 0, which passes only while the keys before it are at 0 too.
    float t = Number(key, "time", path, 0);
    if (t < 0) Fail(path + ".time", "negative time");
    // Equal times are accepted, so two keys may share one moment.
    if (t < prev) Fail(path + ".time", "keys out of time order");
    // Gathers the latest key over all timelines and events of the current animation, for the
    // default duration.
    maxTime_ = std::max(maxTime_, t);
    return t;
  }
  // A missing curve leaves the Curve as constructed, exactly as "linear" does. For a Bezier the
  // control x values stay within 0..1 so that the curve runs forward in time; the y values have no
  // such bound, so a curve may overshoot its end values.
  Curve ReadCurve(const Value& key, const std::string& path) {
    Curve c;
    const Value* v = key.Find("curve");
    if (!v || v->IsNull()) return c;
    std::string p = path + ".curve";
    if (v->IsString()) {
      if (v->AsString() == "linear") return c;
      if (v->AsString() == "stepped") { c.kind = CurveKind::Stepped; return c; }
      Fail(p, "expected \"linear\", \"stepped\" or [cx1, cy1, cx2, cy2]");
    }
    if (!v->IsArray() || v->Size() != 4) Fail(p, "expected \"linear\", \"stepped\" or [cx1, cy1, cx2, cy2]");
    c.kind = CurveKind::Bezier;
    c.cx1 = Number((*v)[0], p); c.cy1 = Number((*v)[1], p);
    c.cx2 = Number((*v)[2], p); c.cy2 = Number((*v)[3], p);
    if (c.cx1 < 0 || c.cx1 > 1 || c.cx2 < 0 || c.cx2 > 1) Fail(p, "control x outside 0..1");
    return c;
  }

  // Reads the part that curve timelines have in common and leaves each key's values to the
  // callback. The caller sets stride first, at most 4, since only that many of the callback's
  // numbers are kept. The three lists stay in step: three translate keys with stride 2 give 3
  // times, 6 values and 3 curves.
  void CurveKeys(CurveTimeline& tl, const Value& keys, const std::string& path,
                 const std::function<void(const Value&, const std::string&, float*)>& values) {
    Array(keys, path, size_t(opt_.maxKeysPerTimeline), false);
    if (keys.Empty()) Fail(path, "a timeline needs at least one key");
    float prev = 0;
    for (size_t i = 0; i < keys.Size(); ++i) {
      std::string kp = path + "[" + std::to_string(i) + "]";
      if (!keys[i].IsObject()) Fail(kp, "expected an object");
      prev = KeyTime(keys[i], kp, prev);
      tl.times.push_back(prev);
      float v[4] = {0, 0, 0, 0};
      values(keys[i], kp, v);
      for (int k = 0; k < tl.stride; ++k) tl.values.push_back(v[k]);
      tl.curves.push_back(ReadCurve(keys[i], kp));
    }
  }

  // Collects each animation's timelines in local containers and moves them into an Animation only
  // when the whole entry has been read. Names of bones, slots, constraints and events are resolved
  // to indices as they are met.
  void ReadAnimations(const Value& anims) {
    Object(anims, "animations", size_t(opt_.maxAnimations));
    for (auto& am : anims.Members()) {
      std::string path = "animations." + am.key;
      if (am.key.empty()) Fail(path, "empty animation name");
      const Value& av = am.value;
      Object(av, path, 16, false);
      // Reset for each animation; otherwise a long one would stretch the default duration of those
      // after it.
      maxTime_ = 0;
      std::vector<CurveTimeline> curves;
      std::vector<AttachmentTimeline> atts;
      std::optional<DrawOrderTimeline> order;
      std::vector<EventKey> events;

      const Value& bones = Object(av["bones"], path + ".bones", size_t(opt_.maxBones));
      for (auto& bm : bones.Members()) {
        std::string bp = path + ".bones." + bm.key;
        int bone = data_->FindBone(bm.key);
        if (bone < 0) Fail(bp, "unknown bone");
        Object(bm.value, bp, 4, false);
        for (auto& tm : bm.value.Members()) {
          std::string tp = bp + "." + tm.key;
          CurveTimeline tl;
          // What target indexes depends on the kind: bones here, slots for colours, transform
          // constraints for mixes.
          tl.target = bone;
          if (tm.key == "rotate") {
            tl.kind = TimelineKind::Rotate;
            tl.stride = 1;
            CurveKeys(tl, tm.value, tp, [&](const Value& k, const std::string& kp, float* v) {
              v[0] = Number(k, "value", kp, 0);
            });
          } else if (tm.key == "translate" || tm.key == "scale" || tm.key == "shear") {
            tl.kind = tm.key == "translate" ? TimelineKind::Translate
                      : tm.key == "scale"   ? TimelineKind::Scale
                                            : TimelineKind::Shear;
            tl.stride = 2;
            // A missing axis takes the value that changes nothing: 1 for scale, 0 for the others.
            // A scale key with only x 2 stores 2, 1; a translate key with only x 50 at a read
            // scale of 0.01 stores 0.5, 0.
            float def = tl.kind == TimelineKind::Scale ? 1.0f : 0.0f;
            float mul = tl.kind == TimelineKind::Translate ? opt_.scale : 1.0f;
            CurveKeys(tl, tm.value, tp, [&](const Value& k, const std::string& kp, float* v) {
              v[0] = Number(k, "x", kp, def) * mul;
              v[1] = Number(k, "y", kp, def) * mul;
            });
          } else {
            Fail(tp, "expected \"rotate\", \"translate\", \"scale\" or \"shear\"");
          }
          curves.push_back(std::move(tl));
        }
      }

      const Value& slots = Object(av["slots"], path + ".slots", size_t(opt_.maxSlots));
      for (auto& sm : slots.Members()) {
        std::string sp = path + ".slots." + sm.key;
        int slot = data_->FindSlot(sm.key);
        if (slot < 0) Fail(sp, "unknown slot");
        Object(sm.value, sp, 2, false);
        for (auto& tm : sm.value.Members()) {
          std::string tp = sp + "." + tm.key;
          if (tm.key == "color") {
            CurveTimeline tl;
            tl.kind = TimelineKind::Color;
            tl.target = slot;
            tl.stride = 4;
            // A key without a colour means white, so all four channels are 1.
            CurveKeys(tl, tm.value, tp, [&](const Value& k, const std::string& kp, float* v) {
              Color c = ColorMember(k, "color", kp, Color::White());
              v[0] = c.r; v[1] = c.g; v[2] = c.b; v[3] = c.a;
            });
            curves.push_back(std::move(tl));
          } else if (tm.key == "attachment") {
            AttachmentTimeline tl;
            tl.slot = slot;
            Array(tm.value, tp, size_t(opt_.maxKeysPerTimeline), false);
            if (tm.value.Empty()) Fail(tp, "a timeline needs at least one key");
            float prev = 0;
            for (size_t i = 0; i < tm.value.Size(); ++i) {
              std::string kp = tp + "[" + std::to_string(i) + "]";
              const Value& k = tm.value[i];
              if (!k.IsObject()) Fail(kp, "expected an object");
              prev = KeyTime(k, kp, prev);
              tl.times.push_back(prev);
              const Value* nv = k.Find("name");
              // A key with no name, or null, is recorded as nullopt. An entry is still added,
              // because names and times are matched by position.
              if (!nv || nv->IsNull()) {
                tl.names.emplace_back(std::nullopt);
                continue;
              }
              std::string n(String(k, "name", kp));
              bool found = false;
              // Several skins may offer different attachments under one name, so it is enough that
              // one of them has it for this slot.
              for (auto& skin : data_->skins) found = found || skin->Find(slot, n);
              if (!found) Fail(kp + ".name", "no skin has attachment \"" + n + "\" for this slot");
              tl.names.emplace_back(std::move(n));
            }
            atts.push_back(std::move(tl));
          } else {
            Fail(tp, "expected \"attachment\" or \"color\"");
          }
        }
      }

      if (const Value* dv = av.Find("drawOrder"); dv && !dv->IsNull()) {
        std::string dp = path + ".drawOrder";
        Array(*dv, dp, size_t(opt_.maxKeysPerTimeline), false);
        DrawOrderTimeline tl;
        float prev = 0;
        for (size_t i = 0; i < dv->Size(); ++i) {
          std::string kp = dp + "[" + std::to_string(i) + "]";
          const Value& k = (*dv)[i];
          if (!k.IsObject()) Fail(kp, "expected an object");
          prev = KeyTime(k, kp, prev);
          tl.times.push_back(prev);
          // Stays empty when the key has no order, and is pushed anyway to keep orders in step
          // with times.
          std::vector<int> ord;
          if (const Value* ov = k.Find("order"); ov && !ov->IsNull()) {
            // The right length and no repeats together prove that each slot appears once. For
            // slots body, arm, head, the order ["head", "body", "arm"] becomes 2, 0, 1, while
            // naming head twice fails at the second one.
            if (!ov->IsArray() || ov->Size() != data_->slots.size())
              Fail(kp + ".order", "expected every slot name once");
            std::vector<uint8_t> seen(data_->slots.size());
            for (size_t j = 0; j < ov->Size(); ++j) {
              int s = (*ov)[j].IsString() ? data_->FindSlot((*ov)[j].AsString()) : -1;
              if (s < 0 || seen[size_t(s)]) Fail(kp + ".order", "expected every slot name once");
              seen[size_t(s)] = 1;
              ord.push_back(s);
            }
          }
          tl.orders.push_back(std::move(ord));
        }
        // Unlike the curve timelines, an empty array is accepted and simply leaves the animation
        // without a draw order.
        if (!tl.times.empty()) order = std::move(tl);
      }

      const Value& cons = Object(av["constraints"], path + ".constraints", size_t(opt_.maxBones));
      for (auto& cm : cons.Members()) {
        std::string cp = path + ".constraints." + cm.key;
        int c = data_->FindTransformConstraint(cm.key);
        if (c < 0) Fail(cp, "unknown transform constraint");
        CurveTimeline tl;
        tl.kind = TimelineKind::ConstraintMix;
        tl.target = c;
        tl.stride = 1;
        // The default mix of 1 matches that of the constraint itself.
        CurveKeys(tl, cm.value, cp, [&](const Value& k, const std::string& kp, float* v) {
          v[0] = Number(k, "translateMix", kp, 1);
        });
        curves.push_back(std::move(tl));
      }

      const Value& evs = Array(av["events"], path + ".events", size_t(opt_.maxKeysPerTimeline));
      float prev = 0;
      for (size_t i = 0; i < evs.Size(); ++i) {
        std::string kp = path + ".events[" + std::to_string(i) + "]";
        const Value& k = evs[i];
        if (!k.IsObject()) Fail(kp, "expected an object");
        EventKey e;
        // Events are held to the same time rules as keys and also count towards the default
        // duration, so an event after the last pose key extends the animation.
        e.time = prev = KeyTime(k, kp, prev);
        std::string_view n = String(k, "name", kp);
        e.event = data_->FindEvent(n);
        if (e.event < 0) Fail(kp + ".name", "unknown event \"" + std::string(n) + "\"");
        const EventData& ed = data_->events[size_t(e.event)];
        // Each payload field falls back on its own: if the event declares int 3, a key without
        // "int" carries 3 and a key with "int" 7 carries 7, whatever its other fields do.
        e.intValue = int(Number(k, "int", kp, float(ed.intValue)));
        e.floatValue = Number(k, "float", kp, ed.floatValue);
        e.stringValue = std::string(String(k, "string", kp, ed.stringValue));
        events.push_back(std::move(e));
      }

      // If the last key is at 1.5 and no duration is given, the animation lasts 1.5; with no keys
      // at all it lasts 0. This must come after every section above, as each may raise maxTime_.
      float duration = Number(av, "duration", path, maxTime_);
      if (duration < 0) Fail(path + ".duration", "negative duration");
      auto anim = std::make_unique<Animation>(am.key, duration);
      anim->curves = std::move(curves);
      anim->attachments = std::move(atts);
      anim->drawOrder = std::move(order);
      anim->events = std::move(events);
      // Runs after the timelines have been moved in, so that it works on the finished set.
      anim->IndexProperties();
      data_->animations.push_back(std::move(anim));
    }
  }

  // Held by reference: the options must outlive the reader, as they do in ReadSkeletonJson, where
  // the reader is a local.
  const SkeletonReadOptions& opt_;
  std::shared_ptr<SkeletonData> data_;
  float maxTime_ = 0;
};

}  // namespace

// Parses and builds the skeleton without touching the disk, so the pages still have no textures or
// materials. Every failure found here gives an error beginning with "skeleton: ", which
// LoadSkeletonFile relies on.
SkeletonReadResult ReadSkeletonJson(std::string_view text, const SkeletonReadOptions& options) {
  SkeletonReadResult r;
  if (text.size() > options.maxBytes) {
    r.error = "skeleton: file larger than " + std::to_string(options.maxBytes) + " bytes";
    return r;
  }
  json::ParseOptions po;
  // The deepest values the reader looks at lie eight containers down, as in a weight entry: root,
  // skins, skin, slot, attachment, vertices, vertex, entry.
  po.maxDepth = 32;
  po.maxBytes = options.maxBytes;
  auto parsed = json::Parse(text, po);
  if (!parsed) {
    r.error = "skeleton: " + parsed.error;
    return r;
  }
  // Written as a negated comparison so that NaN fails too; infinity is caught by the second test.
  if (!(options.scale > 0) || !std::isfinite(options.scale)) {
    r.error = "skeleton: the read scale must be positive";
    return r;
  }
  try {
    Reader reader(options);
    // If Read throws, this assignment does not happen and r.data stays null; the half-built
    // skeleton goes away with the reader.
    r.data = reader.Read(parsed.value);
  } catch (const ReadError& e) {
    r.error = std::string("skeleton: ") + e.what();
  } catch (const std::bad_alloc&) {
    r.error = "skeleton: out of memory";
  }
  return r;
}

// Loads the pages in order and stops at the first failure. Pages before that one keep their
// textures, so on false the caller should discard the data, as LoadSkeletonFile does.
bool LoadAtlasPages(SkeletonData& data, const std::string& folder, std::string& error) {
  for (auto& page : data.pages) {
    auto path = files::SafeJoin(folder, page.file);
    if (!path) {
      error = "skeleton: atlas page \"" + page.file + "\" leaves the skeleton's folder";
      return false;
    }
    auto bytes = files::ReadBytes(*path);
    if (!bytes) {
      error = "skeleton: cannot read atlas page " + *path;
      return false;
    }
    std::string err;
    TexturePtr tex = LoadTexture(*bytes, err);
    if (!tex) {
      error = "skeleton: atlas page " + *path + ": " + err;
      return false;
    }
    // Texture coordinates were computed from the declared size, so another size would shift the
    // regions: x 10 on a declared width of 100 is u 0.1, which is pixel 20 of a 200-pixel image.
    if (tex->width() != page.width || tex->height() != page.height) {
      error = "skeleton: atlas page " + *path + " is " + std::to_string(tex->width()) + "x" +
              std::to_string(tex->height()) + ", the skeleton says " + std::to_string(page.width) + "x" +
              std::to_string(page.height);
      return false;
    }
    // The page's address gives its index, which works because a vector is contiguous and nothing
    // in this loop resizes it.
    SetPageTexture(data, size_t(&page - data.pages.data()), tex);
  }
  return true;
}

// Also usable on its own to give a page a texture from elsewhere. An index out of range or a null
// texture leaves the page as it was. The name and filter are set on the texture object itself, so
// other users of the same texture see the change. Both materials are created anew, and any holder
// of the earlier ones keeps the old texture.
void SetPageTexture(SkeletonData& data, size_t index, std::shared_ptr<Texture> tex) {
  if (index >= data.pages.size() || !tex) return;
  AtlasPage& page = data.pages[index];
  tex->SetName(page.name);
  tex->SetFilterMode(page.linear ? FilterMode::Bilinear : FilterMode::Point);
  page.texture = tex;
  page.material = Material::Create(ShaderKind::Unlit, data.name + "/" + page.name);
  page.material->SetMainTexture(tex);
  // Blending belongs to the material, so additive slots need a second one over the same texture.
  page.additive = Material::Create(ShaderKind::Unlit, data.name + "/" + page.name + " (additive)");
  page.additive->SetMainTexture(tex);
  page.additive->SetBlend(BlendMode::Additive);
}

SkeletonReadResult LoadSkeletonFile(const std::string& path, const SkeletonReadOptions& options) {
  SkeletonReadResult r;
  int64_t size = files::Size(path);
  if (size < 0) {
    r.error = "skeleton: cannot read " + path;
    return r;
  }
  // Tested before reading, so an oversized file is never loaded into memory. ReadSkeletonJson
  // applies the limit again to the text it receives.
  if (uint64_t(size) > options.maxBytes) {
    r.error = "skeleton: " + path + " is larger than " + std::to_string(options.maxBytes) + " bytes";
    return r;
  }
  auto text = files::ReadText(path);
  if (!text) {
    r.error = "skeleton: cannot read " + path;
    return r;
  }
  r = ReadSkeletonJson(*text, options);
  if (!r) {
    // The first 10 characters are the prefix "skeleton: ", and the path goes in right after it:
    // "skeleton: bones: expected an array" becomes "skeleton: rig.json: bones: expected an array".
    // Changing the prefix's length means changing both numbers.
    r.error = r.error.substr(0, 10) + path + ": " + r.error.substr(10);
    return r;
  }
  std::string err;
  // Page files are looked up relative to the folder of the skeleton file, not the working
  // directory.
  if (!LoadAtlasPages(*r.data, files::Parent(path), err)) {
    // Dropping the data keeps a skeleton with only some of its pages from reaching the caller.
    r.data.reset();
    r.error = err;
  }
  return r;
}

}  // namespace zv::anim
