/*
 * Splits a polygon outline into convex parts for shapes that must be convex. The outline is
 * cleaned, turned counter-clockwise and checked for area and self-crossing; a convex one is then
 * cut as a fan, any other by clipping ears into triangles. An empty result means the outline could
 * not be used. The later stages rely on the orientation and checks made before them.
 */
#include "engine/physics/polygon_decompose.h"

#include <algorithm>
#include <cmath>

namespace zv {

namespace {
// Twice the signed area of triangle o, a, b: positive for a left turn, zero when collinear. (0,0),
// (1,0), (0,1) gives 1.
float Cross(Vec2 o, Vec2 a, Vec2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

bool InTriangle(Vec2 p, Vec2 a, Vec2 b, Vec2 c) {
  // Counter-clockwise triangle; points on an edge count as inside so touching vertices block ears.
  return Cross(a, b, p) >= 0 && Cross(b, c, p) >= 0 && Cross(c, a, p) >= 0;
}

// Drops repeated and collinear vertices.
std::vector<Vec2> Clean(const std::vector<Vec2>& in, float eps) {
  std::vector<Vec2> v;
  for (Vec2 p : in)
    if (v.empty() || Vec2::Distance(v.back(), p) > eps) v.push_back(p);
  while (v.size() > 1 && Vec2::Distance(v.front(), v.back()) <= eps) v.pop_back();
  bool changed = true;
  while (changed && v.size() >= 3) {
    changed = false;
    for (size_t i = 0; i < v.size() && v.size() >= 3; ++i) {
      Vec2 a = v[(i + v.size() - 1) % v.size()], b = v[i], c = v[(i + 1) % v.size()];
      float len = Vec2::Distance(a, c);
      // Cross divided by the length of ac is b's distance from that line, so this drops b when it
      // lies within eps of it. The max keeps the limit above zero when a and c coincide.
      if (std::fabs(Cross(a, b, c)) <= eps * std::max(len, eps)) {
        v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
        changed = true;
        // Start over, because the removal gives the adjacent vertices new neighbours.
        break;
      }
    }
  }
  return v;
}
// Segments ab and cd cross or touch away from a shared end.
bool SegmentsMeet(Vec2 a, Vec2 b, Vec2 c, Vec2 d) {
  float d1 = Cross(a, b, c), d2 = Cross(a, b, d), d3 = Cross(c, d, a), d4 = Cross(c, d, b);
  if (((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0))) return true;
  auto onSeg = [](Vec2 p, Vec2 q, Vec2 r) {
    return std::min(p.x, q.x) <= r.x && r.x <= std::max(p.x, q.x) && std::min(p.y, q.y) <= r.y &&
           r.y <= std::max(p.y, q.y);
  };
  // A zero cross product puts an end on the other segment's line; the box test then tells whether
  // it lies within the segment.
  return (d1 == 0 && onSeg(a, b, c)) || (d2 == 0 && onSeg(a, b, d)) || (d3 == 0 && onSeg(c, d, a)) ||
         (d4 == 0 && onSeg(c, d, b));
}

bool IsSimple(const std::vector<Vec2>& v) {
  size_t n = v.size();
  for (size_t i = 0; i < n; ++i)
    for (size_t k = i + 1; k < n; ++k) {
      if (k == i + 1 || (i == 0 && k == n - 1)) continue;  // neighbours share an end
      if (SegmentsMeet(v[i], v[(i + 1) % n], v[k], v[(k + 1) % n])) return false;
    }
  return true;
}
}  // namespace

// Shoelace sum, positive for counter-clockwise; the unit square sums to 2 and returns 1. Doubles
// limit rounding loss far from the origin.
float PolygonSignedArea(const std::vector<Vec2>& p) {
  double a = 0;
  for (size_t i = 0, n = p.size(); i < n; ++i) {
    Vec2 u = p[i], w = p[(i + 1) % n];
    a += static_cast<double>(u.x) * w.y - static_cast<double>(w.x) * u.y;
  }
  return static_cast<float>(a * 0.5);
}

// Accepts either orientation and ignores collinear corners. A pentagram also turns one way
// throughout, so DecomposePolygon runs IsSimple first.
bool PolygonIsConvex(const std::vector<Vec2>& p) {
  size_t n = p.size();
  if (n < 3) return false;
  int sign = 0;
  for (size_t i = 0; i < n; ++i) {
    float c = Cross(p[i], p[(i + 1) % n], p[(i + 2) % n]);
    if (c == 0) continue;
    int s = c > 0 ? 1 : -1;
    if (sign == 0) sign = s;
    else if (s != sign) return false;
  }
  return sign != 0;
}

std::vector<std::vector<Vec2>> DecomposePolygon(std::vector<Vec2> pts, size_t maxVertices) {
  std::vector<std::vector<Vec2>> out;
  if (maxVertices < 3) return out;
  for (Vec2 p : pts)
    if (!std::isfinite(p.x) || !std::isfinite(p.y)) return out;
  pts = Clean(pts, 1e-5f);
  if (pts.size() < 3) return out;
  // The ear test and InTriangle assume counter-clockwise order.
  if (PolygonSignedArea(pts) < 0) std::reverse(pts.begin(), pts.end());
  if (PolygonSignedArea(pts) <= 1e-8f || !IsSimple(pts)) return out;

  if (PolygonIsConvex(pts)) {
    // Fan from vertex 0 into convex parts of at most maxVertices.
    size_t i = 1;
    while (i + 1 < pts.size()) {
      std::vector<Vec2> part{pts[0]};
      // With 10 vertices and a limit of 8, the parts are 0 to 7, then 0, 7, 8, 9. They share the
      // edge 0-7, hence the restart at end - 1.
      size_t end = std::min(pts.size(), i + maxVertices - 1);
      for (size_t k = i; k < end; ++k) part.push_back(pts[k]);
      out.push_back(std::move(part));
      i = end - 1;
    }
    return out;
  }

  std::vector<Vec2> v = pts;
  size_t guard = 0;
  while (v.size() > 3) {
    bool cut = false;
    size_t n = v.size();
    for (size_t i = 0; i < n; ++i) {
      Vec2 a = v[(i + n - 1) % n], b = v[i], c = v[(i + 1) % n];
      if (Cross(a, b, c) <= 0) continue;  // reflex corner
      bool blocked = false;
      for (size_t k = 0; k < n && !blocked; ++k) {
        if (k == i || k == (i + n - 1) % n || k == (i + 1) % n) continue;
        Vec2 p = v[k];
        if (p == a || p == b || p == c) continue;
        blocked = InTriangle(p, a, b, c);
      }
      if (blocked) continue;
      // Nothing lies in this corner, so it can be cut off; the concave path yields triangles
      // whatever maxVertices is.
      out.push_back({a, b, c});
      v.erase(v.begin() + static_cast<std::ptrdiff_t>(i));
      cut = true;
      break;
    }
    // Without an ear the triangles cut so far are dropped too, so no partial shape is returned.
    if (!cut || ++guard > pts.size()) return {};  // self-crossing outline
  }
  // A flat remainder adds no area and is left out.
  if (Cross(v[0], v[1], v[2]) > 0) out.push_back(v);
  return out;
}

}  // namespace zv
