/*
 * Connects the wave view's play, pause and stop requests to a StreamPlayer and turns its failures
 * into messages for the user. The player is created by SetDevice and may be absent. Loop, click,
 * count-in and volume are kept here so that BindPlayer can hand them, along with its callbacks, to
 * each new player. DropPlayer clears those callbacks before destroying a player. Errors from
 * player calls go through Failing, which returns an empty string on success or a sentence from
 * OutputFailureReason.
 */
#include "app/transport.h"

#include <algorithm>
#include <stdexcept>

#include "audio/songreader.h"
#include "base/audioformat.h"
#include "playback/streamplayer.h"
#include "waveview/waveview.h"
#include "widgets/messagebox.h"

namespace corvella {

const char* const kNoSoundOutput = "No sound output available — check Settings.";

QString OutputFailureReason(const std::exception& e) {
  if (const auto* out = dynamic_cast<const OutputError*>(&e)) {
    QString sentence;
    // Unavailable and Gone share one sentence.
    switch (out->Kind) {
      case OutputErrorKind::NoDevice:
        sentence = "The sound device could not be opened";
        break;
      case OutputErrorKind::Unavailable:
      case OutputErrorKind::Gone:
        sentence = "The sound device cannot be reached";
        break;
      case OutputErrorKind::Busy:
        sentence = "The sound device is in use by another program";
        break;
      case OutputErrorKind::Unsupported:
        sentence = "The sound device does not accept this sample rate or channel count";
        break;
      case OutputErrorKind::OutOfMemory:
        sentence = "There is not enough memory for playback";
        break;
      case OutputErrorKind::Failed:
        sentence = "The sound device reported an error";
        break;
    }
    // PortAudio's own words say what really happened.
    return out->Message.isEmpty() ? sentence + "." : sentence + " (" + out->Message + ").";
  }
  // Any other exception shows its own what() text, which may be empty; Failing replaces an empty
  // one with "Unknown error."
  return QString::fromUtf8(e.what());
}

QString DeviceAwayMessage(const QString& reason) {
  return "The sound device went away (" + reason + "). Playback will resume when it is back.";
}

namespace {

// Runs f; returns "" or the user's words for what it raised.
template <typename F>
QString Failing(F&& f) {
  try {
    f();
    return {};
  } catch (const std::exception& e) {
    const QString reason = OutputFailureReason(e);
    return reason.isEmpty() ? QStringLiteral("Unknown error.") : reason;
  } catch (...) {
    return QStringLiteral("Unknown error.");
  }
}

}  // namespace

QString PlaybackStoppedMessage(std::exception_ptr error) {
  // A null error still goes through Failing: the empty runtime_error gives an empty reason, so the
  // message reads "Playback stopped. Unknown error."
  return "Playback stopped. " + Failing([&] {
           if (error) std::rethrow_exception(error);
           throw std::runtime_error("");
         });
}

Transport::Transport(WaveView& view) : View(view), VolumeLevel(StreamPlayer::kDefaultVolume) {
  // The view holds these callbacks, which capture this; the destructor clears them for that
  // reason.
  View.OnPlayRange = [this](int64_t start, int64_t count) { PlayRange(start, count); };
  View.OnPauseResume = [this] { PauseResume(); };
  View.OnStop = [this] { Stop(); };
}

Transport::~Transport() {
  View.OnPlayRange = nullptr;
  View.OnPauseResume = nullptr;
  View.OnStop = nullptr;
  DropPlayer();
}

void Transport::BindPlayer() {
  // Position and play status go straight to the view; OnPass is forwarded only when the owner has
  // set it.
  Player->OnPlay = [this](int64_t index) { View.PlayPosition(index); };
  Player->OnPass = [this](int64_t pass) {
    if (OnPass) OnPass(pass);
  };
  Player->OnPlayStatus = [this](bool action) { View.PlayStatus(action); };
  Player->OnError = [](std::exception_ptr error) {
    ShowMessage(MessageIcon::Error, PlaybackStoppedMessage(error));
  };
  Player->OnDeviceLost = [this](const QString& reason) { DeviceAway(reason); };
  Player->OnDeviceBack = [this] {
    if (OnStatusNote) OnStatusNote(QString());
  };
  // The stored settings are pushed so that a replacement player plays as the previous one did.
  Player->SetVolume(VolumeLevel);
  Player->SetLoop(LoopOn);
  Player->SetClick(ClickOn);
  Player->SetCountIn(CountInOn);
}

void Transport::SetClick(bool on) {
  ClickOn = on;
  if (Player) Player->SetClick(on);
}

void Transport::SetCountIn(bool on) {
  CountInOn = on;
  if (Player) Player->SetCountIn(on);
}

void Transport::DeviceAway(const QString& reason) {
  if (OnStatusNote) OnStatusNote(DeviceAwayMessage(reason));
}

void Transport::SetLoop(bool on) {
  LoopOn = on;
  if (Player) Player->SetLoop(on);
}

void Transport::SetVolume(int32_t hundredthsOfDb) {
  // The clamped value is kept even with no player and reaches the next player through BindPlayer.
  VolumeLevel = std::clamp(hundredthsOfDb, StreamPlayer::kVolumeMin, StreamPlayer::kVolumeMax);
  if (!Player) return;
  const QString reason = Failing([&] { Player->SetVolume(VolumeLevel); });
  if (!reason.isEmpty()) ShowMessage(MessageIcon::Error, "The volume could not be changed.\n" + reason);
}

void Transport::DropPlayer() {
  if (!Player) return;
  // The callbacks are cleared first, so the player torn down here calls none of them.
  Player->OnPlayStatus = nullptr;
  Player->OnPlay = nullptr;
  Player->OnPass = nullptr;
  Player->OnError = nullptr;
  Player->OnDeviceLost = nullptr;
  Player->OnDeviceBack = nullptr;
  Player.reset();
}

bool Transport::SetDevice(const QString& guid) {
  QString reason;
  if (!Player) {
    // If the constructor throws, Player stays empty and no callbacks are bound.
    reason = Failing([&] { Player = std::make_unique<StreamPlayer>(guid); });
    if (Player) BindPlayer();
  } else {
    // A player whose new device failed has no output left: playback goes
    // on without one until a later SetDevice succeeds.
    reason = Failing([&] { Player->SetDevice(guid); });
    if (!reason.isEmpty()) DropPlayer();
  }
  // LastFailure keeps the reason for PlayRange's warning; a success clears it.
  LastFailure = reason.isEmpty() ? QString() : QString(kNoSoundOutput) + "\n" + reason;
  return reason.isEmpty();
}

// Paused is true only while something is playing.
bool Transport::Paused() const { return Player && Player->Playing() && Player->Paused(); }

void Transport::PlayRange(int64_t start, int64_t count) {
  ProcessedReader* reader = View.Reader;
  // With no open song, PLAY does nothing.
  if (!reader || !reader->Opened) return;
  if (!Player) {
    // LastFailure carries why the device failed, when SetDevice recorded a reason.
    ShowMessage(MessageIcon::Warning,
                LastFailure.isEmpty() ? QString(kNoSoundOutput) : LastFailure);
    return;
  }
  if (!Source) return;  // the window gives the song's chain with the song
  if (Player->DeviceLost()) {
    // PLAY tries the device at once rather than waiting for the retry.
    if (!Player->Reopen()) {
      DeviceAway(Player->DeviceLostReason());
      return;
    }
    if (OnStatusNote) OnStatusNote(QString());
  }
  const AudioFormat format{reader->SampleRate, reader->Channels};
  // A range that cannot be prepared or started stays silent; the player has
  // reported its stop already.
  const QString reason = Failing([&] {
    // The click plan is taken fresh at each PLAY, before Prepare.
    if (ClickPlanNow) Player->SetClickPlan(ClickPlanNow());
    // A selection loops onto itself; the rest of the song onto its start.
    Player->Prepare(Source, format, start, count, View.HasSelection() ? start : 0);
    Player->Play();
  });
  if (reason.isEmpty()) return;
  if (Player->DeviceLost()) {
    // The device went away at PLAY: said in the status strip, and tried
    // again in the background.
    Player->StopAndRelease();
    DeviceAway(Player->DeviceLostReason());
    Player->Device()->StartRetry();
    return;
  }
  ShowMessage(MessageIcon::Error, "Playback could not start.\n" + reason);
}

void Transport::PauseResume() {
  if (!Player || !Player->Playing()) return;
  const QString reason = Failing([&] { Player->PauseResume(); });
  if (!reason.isEmpty()) ShowMessage(MessageIcon::Error, "Playback could not pause or resume.\n" + reason);
}

void Transport::Stop() {
  // Stop acts only while the player is playing.
  if (Player && Player->Playing()) Player->StopAndRelease();
}

}  // namespace corvella
