/*
 * Keeps a list of particles, moves it forward once per frame and paints it as flat squares on the
 * canvas. Update passes the frame delta to Step, which emits, ages, moves and removes particles;
 * Draw only reads what is left. Two flags steer this: state_ decides whether Step runs, and
 * emitting_ whether it adds particles, so a system told to stop can let its last particles live
 * out before Step marks it Stopped.
 */
#include "engine/render/particle_system.h"

#include <cmath>

#include "engine/core/engine.h"
#include "engine/core/random.h"

namespace zv {

namespace {

// A soft white dot for particles without a texture.
const TexturePtr& DefaultDot() {
  static TexturePtr dot = [] {
    const int n = 32;
    std::vector<Color32> px(size_t(n) * n);
    for (int y = 0; y < n; ++y)
      for (int x = 0; x < n; ++x) {
        float dx = (x + 0.5f) / n - 0.5f, dy = (y + 0.5f) / n - 0.5f;
        // Alpha falls from the centre to zero at the edge, squared for a softer rim. A quarter of
        // the width from the centre, a is 0.5 and the stored byte is 63.
        float a = std::clamp(1.0f - std::sqrt(dx * dx + dy * dy) * 2.0f, 0.0f, 1.0f);
        px[size_t(y) * n + x] = {255, 255, 255, uint8_t(a * a * 255)};
      }
    return Texture::FromPixels(n, n, std::move(px));
  }();
  return dot;
}

}  // namespace

template <class F>
void ParticleSystem::ForHierarchy(bool withChildren, F&& f) {
  if (!withChildren) {
    f(*this);
    return;
  }
  for (ParticleSystem* p : GetComponentsInChildren<ParticleSystem>(true)) f(*p);
}

void ParticleSystem::Play(bool withChildren) {
  ForHierarchy(withChildren, [](ParticleSystem& p) {
    // Only a stopped system rewinds; a paused one resumes with its clock and its fractional
    // emission intact.
    if (p.state_ == State::Stopped) {
      p.time_ = 0;
      p.emitCarry_ = 0;
    }
    p.state_ = State::Playing;
    p.emitting_ = true;
  });
}

void ParticleSystem::Stop(bool withChildren, bool clear) {
  ForHierarchy(withChildren, [clear](ParticleSystem& p) {
    p.emitting_ = false;
    // Without clear, living particles leave the state as it is, so a playing system keeps stepping
    // until Step finds the list empty.
    if (clear || p.particles_.empty()) {
      p.particles_.clear();
      p.state_ = State::Stopped;
      p.time_ = 0;
    }
  });
}

void ParticleSystem::Pause(bool withChildren) {
  ForHierarchy(withChildren, [](ParticleSystem& p) {
    if (p.state_ == State::Playing) p.state_ = State::Paused;
  });
}

void ParticleSystem::Clear(bool withChildren) {
  ForHierarchy(withChildren, [](ParticleSystem& p) { p.particles_.clear(); });
}

void ParticleSystem::Emit(int count) {
  // With a limit of 1000 and 990 alive, a request for 50 yields 10. The inner max covers a limit
  // lowered below the live count, where clamp would get an upper bound under its lower one.
  count = std::clamp(count, 0, std::max(0, maxParticles - int(particles_.size())));
  const float angle = std::clamp(shapeAngle, 0.0f, 90.0f) * kDeg2Rad;
  for (int i = 0; i < count; ++i) {
    Particle p;
    Vec2 d = Random::insideUnitCircle();
    Vec3 local{d.x * shapeRadius, 0, d.y * shapeRadius};
    // a tilts away from +y and b spins around it, which gives a unit vector, so startSpeed alone
    // sets the local speed.
    float a = Random::Range(-angle, angle), b = Random::Range(0.0f, 2 * kPi);
    Vec3 dir{std::sin(a) * std::cos(b), std::cos(a), std::sin(a) * std::sin(b)};
    // World-space particles are transformed once, at birth, and stay behind when the emitter
    // moves; local ones are placed by Draw.
    if (worldSpace) {
      p.position = transform().TransformPoint(local);
      p.velocity = transform().TransformDirection(dir) * startSpeed;
    } else {
      p.position = local;
      p.velocity = dir * startSpeed;
    }
    // The floor keeps the lifetime above zero, since Draw divides by it.
    p.lifetime = std::max(startLifetime, 1e-3f);
    p.size = startSize;
    p.color = startColor;
    particles_.push_back(p);
  }
  // Emitting by hand shows the particles even on a stopped system.
  if (count > 0 && state_ == State::Stopped) {
    // Step needs Playing to age the burst; with emitting_ off it adds nothing and stops the system
    // after the last particle dies.
    state_ = State::Playing;
    emitting_ = false;
  }
}

// At the first frame rather than on enable, so fields set right after AddComponent count.
void ParticleSystem::Start() {
  if (playOnAwake && !autoPlayed_ && state_ == State::Stopped) Play(false);
  autoPlayed_ = true;
}

void ParticleSystem::Update() { Step(float(engine().time().deltaTime)); }

void ParticleSystem::Step(float dt) {
  if (state_ != State::Playing || !(dt > 0)) return;
  time_ += dt;
  float active = time_ - startDelay;
  if (emitting_ && active > 0) {
    if (!loop && active > duration) {
      emitting_ = false;
    } else {
      // The fraction carries over so low rates are not lost: at rate 10 and dt 0.25 one step emits
      // 2 and keeps 0.5, the next emits 3.
      emitCarry_ += rateOverTime * dt;
      int n = int(emitCarry_);
      emitCarry_ -= float(n);
      if (n > 0) {
        State keep = state_;
        Emit(n);
        state_ = keep;
      }
    }
  }
  const Vec3 g{0, -9.81f * gravityModifier, 0};
  for (Particle& p : particles_) {
    p.age += dt;
    p.velocity += g * dt;
    p.position += p.velocity * dt;
  }
  std::erase_if(particles_, [](const Particle& p) { return p.age >= p.lifetime; });
  // During the start delay emitting_ is still true, so an empty list does not end the system
  // early.
  if (!emitting_ && particles_.empty()) {
    state_ = State::Stopped;
    time_ = 0;
  }
}

void ParticleSystem::Draw(RenderContext& ctx) {
  if (particles_.empty()) return;
  ResolvedMaterial rm = ResolveMaterial(DrawMaterial(0), block(), nullptr);
  if (!rm.mainTexture) rm.mainTexture = DefaultDot();
  Paint paint = PaintFor(rm, Color::White());
  const Mat4& l2w = transform().localToWorldMatrix();
  Vec3 scale = transform().lossyScale();
  for (const Particle& p : particles_) {
    Vec3 w = worldSpace ? p.position : l2w.MultiplyPoint3x4(p.position);
    Vec3 s = ctx.ToScreen(w);
    float half = 0.5f * p.size * std::fabs(scale.x) * ctx.PixelsPerUnitAt(w);
    // Drops squares a tenth of a pixel wide or less, a NaN size, and points with negative screen
    // depth.
    if (!(half > 0.05f) || s.z < 0) continue;
    Color c = p.color;
    if (fadeOut) c.a *= Clamp01(1.0f - p.age / p.lifetime);
    Paint q = paint;
    q.color = paint.color * c;
    ctx.canvas.DrawImage({s.x - half, s.y - half, 2 * half, 2 * half}, {0, 0, 1, 1}, q);
  }
}

}  // namespace zv
