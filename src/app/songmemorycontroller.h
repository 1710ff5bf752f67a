#pragma once
// The window's side of the song memory: what the controls show for the
// open song (tempo, pitch, timbre, selection, loop, shown range, the BPM
// octave, markers, the part focus), written into the memory a second after the last change, when
// another song is opened and at the end; set again from the memory when the
// song is opened (or, for a song opened before the memory has read its
// store, once it has); RESET. GUI thread only.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <memory>

#include "app/songmemory.h"
#include "waveview/viewmath.h"

class QTimer;

namespace corvella {

class GradientSlider;
class WaveView;
class TargetController;
class StatusStrip;

// The status strip's notice when the song memory set the controls.
extern const char* const kRestoredNote;

class SongMemoryController : public QObject {
 public:
  struct Parts {
    GradientSlider& tempo;
    GradientSlider& pitch;
    GradientSlider& timbre;
    WaveView& view;
    TargetController& targets;
    StatusStrip& status;
    std::unique_ptr<SongMemory>& memory;  // the window's; may be reset before this ends
    std::function<bool()> enabled;         // the "songmemory" setting
    std::function<int64_t()> frameCount;   // frames of the open song
    std::function<bool()> looping;         // the loop is on
    std::function<void(bool)> setLoop;
    std::function<std::vector<SongMarker>()> markers;  // the open song's markers
    std::function<void(std::vector<SongMarker>)> setMarkers;
    std::function<FocusSettings()> focus;  // the part focus as the control shows it
    std::function<void(const FocusSettings&)> setFocus;
  };
  // Chains its handlers after the sliders', the view's and the targets'.
  SongMemoryController(QObject& parent, Parts parts);

  // The open song's state as the controls show it.
  SongState CurrentSongState() const;
  // Writes the open song's state into the memory (when the setting is on).
  void RememberSong();
  // No song is open any more (nothing is remembered until the next one).
  void CloseSong() { songId.clear(); }
  // Sets the controls from what the memory holds for the song just opened
  // (once the memory has read its store, unless the user changed the song
  // meanwhile).
  void RecallSong(const QString& path);
  void ApplyRememberedSong();
  // RESET: tempo, pitch and timbre 0, no selection, no loop, the whole song
  // shown, the BPM as measured; the memory forgets the song.
  void ResetSong();
  // The analysis pass has shown the song whole and measured it: the
  // remembered range and BPM octave are put back.
  void RestoreAfterAnalysis();
  // A control of the song's state changed: the memory is written shortly.
  void SongStateChanged();
  QString SongId() const { return songId; }

 private:
  Parts p;
  QString songId;  // content key of the open song; empty: nothing to remember
  QTimer* timer = nullptr;
  bool recallingSong = false;
  bool recallWaiting = false;  // the open song waits for the memory's first read
  // The remembered range and BPM of the song just opened, until the
  // analysis pass has shown the song whole and measured it.
  ViewRange pendingView;
  double pendingBpm = 0;
  // The view's selection as it last reported it.
  bool songSelected = false;
  int64_t songSelStart = 0;
  int64_t songSelEnd = 0;
};

}  // namespace corvella
