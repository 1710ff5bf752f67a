#pragma once
// Transport: the main window's playback, between the waveform view and the
// player.
//
// Owns the player and binds it to the view both ways: the view's intentions
// (OnPlayRange, OnPauseResume, OnStop) drive the player, and the player's
// reports (position, status) reach the view's PlayPosition and PlayStatus.
// Output failures are put in the user's words here. Opening a device
// returns its failure for the caller to show (the main window starts
// quietly without sound and says so in its status strip); a PLAY without
// any output, a range that cannot be prepared or started and a failed
// refill are shown as messages at once. A device that goes away (during
// playback or at PLAY) is said in the status strip (OnStatusNote), without
// a box; the player retries in the background and the next PLAY plays once
// the device is back.
//
// Ownership: the view, its Reader and the playback chain (SetSource) belong
// to the main window and outlive the transport. Threads: GUI thread only.

#include <QString>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>

namespace corvella {

class ProcessedSource;
class StreamPlayer;
struct ClickPlan;
class WaveView;

// What the user is told when no sound output can be used.
extern const char* const kNoSoundOutput;
// The user's words for an output failure ("The sound device is in use by
// another program (PortAudio's reason).", ...).
QString OutputFailureReason(const std::exception& e);
// What the status strip says while the device is away.
QString DeviceAwayMessage(const QString& reason);
// What the user is told when playback stopped because a refill raised error.
QString PlaybackStoppedMessage(std::exception_ptr error);

class Transport {
 public:
  // Binds the view; there is no player until SetDevice succeeds.
  explicit Transport(WaveView& view);
  ~Transport();
  Transport(const Transport&) = delete;
  Transport& operator=(const Transport&) = delete;

  // Moves the player to another output device (empty guid: the system's
  // default), or creates it when it is missing. Returns false when the device
  // cannot be opened: there is then no player until a later SetDevice
  // succeeds, and Failure() says why.
  bool SetDevice(const QString& guid);
  bool HasPlayer() const { return Player != nullptr; }
  StreamPlayer* player() const { return Player.get(); }
  // kNoSoundOutput followed by the reason of the last failed SetDevice.
  QString Failure() const { return LastFailure; }
  bool Paused() const;

  // Playback attenuation in hundredths of a decibel (see StreamPlayer::SetVolume),
  // kept for a player created later.
  void SetVolume(int32_t hundredthsOfDb);
  int32_t Volume() const { return VolumeLevel; }

  // Loop: a range played while it is on goes on from its start at its end,
  // without a break; a range played without a selection (cursor to the
  // song's end) goes on from the song's start. Applies at once to what is
  // playing (turned off, playback runs on to the range's end) and is kept
  // for a player created later.
  void SetLoop(bool on);
  bool Loop() const { return LoopOn; }

  // The chain that plays the view's reader (the main window's; nullptr
  // while no song is open). Set while nothing plays.
  void SetSource(ProcessedSource* source) { Source = source; }

  // The view's intentions.
  void PlayRange(int64_t start, int64_t count);
  void PauseResume();
  void Stop();

  // The status strip's text for the device's state: DeviceAwayMessage while
  // it is away, empty once it is back. Bound by the main window.
  std::function<void(const QString& text)> OnStatusNote;
  // The beats a beat click follows, asked for at every PLAY (the window's
  // beat grid); and the click and the count-in, kept for a later player.
  std::function<ClickPlan()> ClickPlanNow;
  void SetClick(bool on);
  void SetCountIn(bool on);
  bool Click() const { return ClickOn; }
  bool CountIn() const { return CountInOn; }
  // The pass of the loop heard now, as the player reports each join reaching
  // the ear (1: the first pass of a play).
  std::function<void(int64_t pass)> OnPass;

 private:
  void BindPlayer();
  void DropPlayer();
  void DeviceAway(const QString& reason);

  WaveView& View;
  std::unique_ptr<StreamPlayer> Player;
  ProcessedSource* Source = nullptr;
  QString LastFailure;
  int32_t VolumeLevel;
  bool LoopOn = false;
  bool ClickOn = false;
  bool CountInOn = false;
};

}  // namespace corvella
