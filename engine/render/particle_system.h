#pragma once
// Particles: play state and a simple emitter (a cone of directions from a disc), drawn as
// camera-facing quads with the renderer's material (its main texture, else a soft dot).
#include <vector>

#include "engine/render/renderer.h"

namespace zv {

class ParticleSystem : public Renderer {
 public:
  // Main settings.
  float duration = 5.0f;
  bool loop = true;
  bool playOnAwake = true;
  float startDelay = 0;
  float startLifetime = 5.0f;
  float startSpeed = 5.0f;
  float startSize = 1.0f;  // world units
  Color startColor = Color::White();
  float gravityModifier = 0;
  int maxParticles = 1000;
  bool worldSpace = false;  // simulate in world space instead of following the transform
  bool fadeOut = true;      // alpha falls to 0 over each lifetime
  // Emission and shape.
  float rateOverTime = 10.0f;
  float shapeAngle = 25.0f;   // cone half-angle, degrees, around the local +y axis
  float shapeRadius = 0.0f;   // emission disc radius
  // Trails are state only.
  Color trailColor = Color::White();
  MaterialPtr trailMaterial;

  struct Particle {
    Vec3 position, velocity;
    float age = 0, lifetime = 1, size = 1;
    Color color;
  };

  void Play(bool withChildren = true);
  void Stop(bool withChildren = true, bool clear = false);
  void Pause(bool withChildren = true);
  void Clear(bool withChildren = true);
  void Emit(int count);
  // Bindable forms (no arguments): the whole hierarchy.
  void PlayAll() { Play(true); }
  void StopAll() { Stop(true); }
  bool isPlaying() const { return state_ == State::Playing; }
  bool isPaused() const { return state_ == State::Paused; }
  bool isStopped() const { return state_ == State::Stopped; }
  bool isEmitting() const { return state_ == State::Playing && emitting_; }
  float time() const { return time_; }
  int particleCount() const { return int(particles_.size()); }
  const std::vector<Particle>& particles() const { return particles_; }

  // Advances the simulation; Update calls it with the scaled delta.
  void Step(float dt);
  void Draw(RenderContext& ctx) override;

  template <class V>
  void ZvFields(V& v) { Fields(*this, v); }
  template <class V>
  void ZvFields(V& v) const { Fields(*this, v); }
  template <class S, class V>
  static void Fields(S& s, V& v) {
    RendererFields(s, v);
    v("duration", s.duration);
    v("loop", s.loop);
    v("playOnAwake", s.playOnAwake);
    v("startDelay", s.startDelay);
    v("startLifetime", s.startLifetime);
    v("startSpeed", s.startSpeed);
    v("startSize", s.startSize);
    v("startColor", s.startColor);
    v("gravityModifier", s.gravityModifier);
    v("maxParticles", s.maxParticles);
    v("worldSpace", s.worldSpace);
    v("fadeOut", s.fadeOut);
    v("rateOverTime", s.rateOverTime);
    v("shapeAngle", s.shapeAngle);
    v("shapeRadius", s.shapeRadius);
    v("trailColor", s.trailColor);
    v("trailMaterial", s.trailMaterial);
  }

 protected:
  void Start() override;
  void Update() override;

 private:
  enum class State { Stopped, Playing, Paused };
  template <class F>
  void ForHierarchy(bool withChildren, F&& f);
  State state_ = State::Stopped;
  bool emitting_ = false;
  bool autoPlayed_ = false;
  float time_ = 0;
  float emitCarry_ = 0;
  std::vector<Particle> particles_;
};

}  // namespace zv
