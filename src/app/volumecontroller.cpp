/*
 * Turns the volume slider's dB position and the mute flag into what the player receives
 * (hundredths of a dB, or the player's minimum while muted), and shows the same state in the
 * read-out.
 */
#include "app/volumecontroller.h"

#include <QLabel>
#include <QLocale>
#include <cmath>

#include "app/controllayout.h"
#include "playback/streamplayer.h"
#include "widgets/gradientslider.h"

namespace corvella {

VolumeController::VolumeController(QObject& parent, GradientSlider& slider, QLabel& label,
                                   std::function<void(int32_t)> sendVolume)
    : QObject(&parent), bar(slider), readout(label), send(std::move(sendVolume)) {}

void VolumeController::Moved() {
  // Moving the volume is a wish to hear it.
  muted = false;
  Apply();
}

void VolumeController::ToggleMute() {
  muted = !muted;
  Apply();
}

void VolumeController::Apply() {
  const double db = bar.Position();
  // -6.5 dB sends lround(-650) = -650; while muted, kVolumeMin goes out whatever the slider shows.
  if (send) send(muted ? StreamPlayer::kVolumeMin : int32_t(std::lround(db * 100)));
  // Whole values show no decimal ("-6 dB"); others show one ("-6.5 dB").
  SetLabelText(&readout, muted ? QString("muted")
                               : QLocale().toString(db, 'f', db == std::round(db) ? 0 : 1) + " dB");
}

}  // namespace corvella
