/*
 * Ties the mixer and the microphones to the frame: a late-update system calls Step, which advances
 * both by the unscaled delta. Configure first builds everything that can fail in locals and then
 * swaps it in, and LoadClip hands out a clip whose samples arrive later.
 */
#include "engine/audio/audio_system.h"

#include "engine/core/files.h"
#include "engine/core/log.h"

namespace zv {

AudioSystem::AudioSystem(Engine& e) : engine_(e) {
  microphone_.AddDevice(std::make_unique<SilenceMicrophone>());
  system_ = engine_.AddSystem(Phase::LateUpdate, [this] { Step(engine_.time().unscaledDeltaTime); }, 1000);
}

AudioSystem::~AudioSystem() {
  // The registered callback captures this, so it goes before the members it uses are destroyed.
  engine_.RemoveSystem(system_);
  mixer_.device().Close();
}

bool AudioSystem::Configure(const AudioOptions& o, std::string* error) {
  // A throwaway mixer tests the format, so a refused one leaves the live mixer as it was.
  AudioMixer probe(AudioFormat{48000, 2});
  std::string err;
  if (!probe.SetFormat(o.format, &err)) {
    if (error) *error = err;
    return false;
  }
  std::vector<std::unique_ptr<MicrophoneDevice>> mics;
  for (auto& desc : o.microphones) {
    auto d = MakeMicrophoneDevice(desc, &err);
    if (!d) {
      if (error) *error = err;
      return false;
    }
    mics.push_back(std::move(d));
  }
  std::unique_ptr<AudioOutputDevice> out;
  // Opened last, so a bad format or microphone description returns before the output file is
  // touched.
  if (!o.outputWav.empty()) {
    out = WavFileAudioDevice::Open(o.outputWav, o.format.sampleRate, o.format.channels, &err);
    if (!out) {
      if (error) *error = err;
      return false;
    }
  }
  // The probe accepted this format, so the result is not checked again.
  mixer_.SetFormat(o.format);
  mixer_.SetDevice(std::move(out));
  microphone_.ClearDevices();
  if (mics.empty()) mics.push_back(std::make_unique<SilenceMicrophone>());
  for (auto& m : mics) microphone_.AddDevice(std::move(m));
  return true;
}

ClipPtr AudioSystem::LoadClip(const std::string& path, std::string name,
                              std::function<void(AudioClip&)> done) {
  if (name.empty()) {
    name = files::FileName(path);
    std::string ext = files::Extension(name);
    name.resize(name.size() - ext.size());
  }
  auto clip = AudioClip::CreateUnloaded(std::move(name));
  clip->LoadWavAsync(path, engine_.workers(), engine_.mainQueue(), std::move(done));
  return clip;
}

void AudioSystem::Step(double dt) {
  microphone_.Advance(dt);
  mixer_.Advance(dt);
}

std::string SpeakerModeName(int channels) {
  switch (channels) {
    case 1: return "Mono";
    case 2: return "Stereo";
    case 4: return "Quad";
    case 6: return "Mode5point1";
    case 8: return "Mode7point1";
    default: return "Channels" + std::to_string(channels);
  }
}

}  // namespace zv
