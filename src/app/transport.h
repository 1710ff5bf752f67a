#pragma once
// TTransport: the main window's playback, between the waveform view and the
// player.
//
// Owns the player and binds it to the view both ways: the view's intentions
// (OnPlayRange, OnPauseResume, OnStop) drive the player, and the player's
// reports (position, status) reach the view's PlayPosition and PlayStatus.
// Failures of the output layer are shown to the user here, as the failing
// class's name followed by " error raised, with message : " and its message;
// playback then goes on without a player (creation, device change) or stays
// stopped (a range that could not be prepared or started, a failed refill).
//
// Ownership: the view and its Reader belong to the main window and outlive
// the transport. Threads: GUI thread only.

#include <QString>
#include <cstdint>
#include <memory>

class TPlayer;
class TWaveView;

class TTransport {
 public:
  // Binds the view and creates the player on the system's default output.
  explicit TTransport(TWaveView& view);
  ~TTransport();
  TTransport(const TTransport&) = delete;
  TTransport& operator=(const TTransport&) = delete;

  // Moves the player to another output device, or creates it when it is
  // missing. A device that cannot be opened leaves no player until a later
  // SetDevice succeeds.
  void SetDevice(const QString& guid);
  bool HasPlayer() const { return Player != nullptr; }
  TPlayer* player() const { return Player.get(); }

  // The view's intentions.
  void PlayRange(int64_t start, int64_t count);
  void PauseResume();
  void Stop();

 private:
  void CreatePlayer(const QString& guid);
  void BindPlayer();
  void DropPlayer();

  TWaveView& View;
  std::unique_ptr<TPlayer> Player;
};
