#include "app/transport.h"

#include <algorithm>
#include <stdexcept>

#include "audio/reader.h"
#include "base/waveformat.h"
#include "playback/streamplayer.h"
#include "waveview/waveview.h"
#include "widgets/messagebox.h"

const char* const kNoSoundOutput = "No sound output available — check Settings.";

QString OutputFailureReason(const std::exception& e) {
  if (const auto* out = dynamic_cast<const EOutputError*>(&e)) {
    QString sentence;
    switch (out->Kind) {
      case TOutputError::NoDevice:
        sentence = "The sound device could not be opened";
        break;
      case TOutputError::Unavailable:
      case TOutputError::Gone:
        sentence = "The sound device cannot be reached";
        break;
      case TOutputError::Busy:
        sentence = "The sound device is in use by another program";
        break;
      case TOutputError::Unsupported:
        sentence = "The sound device does not accept this sample rate or channel count";
        break;
      case TOutputError::OutOfMemory:
        sentence = "There is not enough memory for playback";
        break;
      case TOutputError::Failed:
        sentence = "The sound device reported an error";
        break;
    }
    // PortAudio's own words say what really happened.
    return out->Message.isEmpty() ? sentence + "." : sentence + " (" + out->Message + ").";
  }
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
  return "Playback stopped. " + Failing([&] {
           if (error) std::rethrow_exception(error);
           throw std::runtime_error("");
         });
}

TTransport::TTransport(TWaveView& view) : View(view), VolumeLevel(TPlayer::kDefaultVolume) {
  View.OnPlayRange = [this](int64_t start, int64_t count) { PlayRange(start, count); };
  View.OnPauseResume = [this] { PauseResume(); };
  View.OnStop = [this] { Stop(); };
}

TTransport::~TTransport() {
  View.OnPlayRange = nullptr;
  View.OnPauseResume = nullptr;
  View.OnStop = nullptr;
  DropPlayer();
}

void TTransport::BindPlayer() {
  Player->OnPlay = [this](int64_t index) { View.PlayPosition(index); };
  Player->OnPlayStatus = [this](bool action) { View.PlayStatus(action); };
  Player->OnError = [](std::exception_ptr error) {
    ShowMessage(TMsgIcon::Error, PlaybackStoppedMessage(error));
  };
  Player->OnDeviceLost = [this](const QString& reason) { DeviceAway(reason); };
  Player->OnDeviceBack = [this] {
    if (OnStatusNote) OnStatusNote(QString());
  };
  Player->SetVolume(VolumeLevel);
  Player->SetLoop(LoopOn);
}

void TTransport::DeviceAway(const QString& reason) {
  if (OnStatusNote) OnStatusNote(DeviceAwayMessage(reason));
}

void TTransport::SetLoop(bool on) {
  LoopOn = on;
  if (Player) Player->SetLoop(on);
}

void TTransport::SetVolume(int32_t hundredthsOfDb) {
  VolumeLevel = std::clamp(hundredthsOfDb, TPlayer::kVolumeMin, TPlayer::kVolumeMax);
  if (!Player) return;
  const QString reason = Failing([&] { Player->SetVolume(VolumeLevel); });
  if (!reason.isEmpty()) ShowMessage(TMsgIcon::Error, "The volume could not be changed.\n" + reason);
}

void TTransport::DropPlayer() {
  if (!Player) return;
  Player->OnPlayStatus = nullptr;
  Player->OnPlay = nullptr;
  Player->OnError = nullptr;
  Player->OnDeviceLost = nullptr;
  Player->OnDeviceBack = nullptr;
  Player.reset();
}

bool TTransport::SetDevice(const QString& guid) {
  QString reason;
  if (!Player) {
    reason = Failing([&] { Player = std::make_unique<TPlayer>(guid); });
    if (Player) BindPlayer();
  } else {
    // A player whose new device failed has no output left: playback goes
    // on without one until a later SetDevice succeeds.
    reason = Failing([&] { Player->SetDevice(guid); });
    if (!reason.isEmpty()) DropPlayer();
  }
  LastFailure = reason.isEmpty() ? QString() : QString(kNoSoundOutput) + "\n" + reason;
  return reason.isEmpty();
}

bool TTransport::Paused() const { return Player && Player->Playing() && Player->Paused(); }

void TTransport::PlayRange(int64_t start, int64_t count) {
  TBufferedReader* reader = View.Reader;
  if (!reader || !reader->Opened) return;
  if (!Player) {
    ShowMessage(TMsgIcon::Warning,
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
  const WAVEFORMATEX format = MakeFloatFormat(reader->SampleRate, reader->Channels, 32);
  // A range that cannot be prepared or started stays silent; the player has
  // reported its stop already.
  const QString reason = Failing([&] {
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
  ShowMessage(TMsgIcon::Error, "Playback could not start.\n" + reason);
}

void TTransport::PauseResume() {
  if (!Player || !Player->Playing()) return;
  const QString reason = Failing([&] { Player->PauseResume(); });
  if (!reason.isEmpty()) ShowMessage(TMsgIcon::Error, "Playback could not pause or resume.\n" + reason);
}

void TTransport::Stop() {
  if (Player && Player->Playing()) Player->StopAndRelease();
}
