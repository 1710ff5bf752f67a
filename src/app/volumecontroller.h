#pragma once
// The playback volume: the volume slider (in dB) and its read-out, and the
// mute (M), which is not stored; moving the slider unmutes. What reaches
// the player is hundredths of a dB, or the player's silence while muted.
// GUI thread only.

#include <QObject>
#include <cstdint>
#include <functional>

class QLabel;

namespace corvella {

class GradientSlider;

class VolumeController : public QObject {
 public:
  // send: gives the player the volume in hundredths of a dB.
  VolumeController(QObject& parent, GradientSlider& bar, QLabel& readout,
                   std::function<void(int32_t)> send);

  // The slider moved: unmuted, and the new volume applied.
  void Moved();
  void ToggleMute();
  bool Muted() const { return muted; }
  // Sends the volume (or the silence of the mute) and shows it.
  void Apply();

 private:
  GradientSlider& bar;
  QLabel& readout;
  std::function<void(int32_t)> send;
  bool muted = false;
};

}  // namespace corvella
