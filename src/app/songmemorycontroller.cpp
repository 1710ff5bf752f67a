#include "app/songmemorycontroller.h"

#include <QTimer>
#include <algorithm>
#include <cmath>
#include <optional>

#include "app/statusstrip.h"
#include "app/targetcontroller.h"
#include "waveview/waveview.h"
#include "widgets/gradientslider.h"

namespace corvella {

const char* const kRestoredNote =
    "Restored your settings for this song \u2014 RESET to start fresh";

SongMemoryController::SongMemoryController(QObject& parent, Parts parts)
    : QObject(&parent), p(std::move(parts)) {
  if (p.memory)
    p.memory->OnLoaded(this, [this] {
      if (recallWaiting) ApplyRememberedSong();
    });
  // Changes are written a moment after the last one, so that a drag of a
  // slider writes once and a crash loses at most that moment.
  timer = new QTimer(this);
  timer->setSingleShot(true);
  timer->setInterval(1000);
  connect(timer, &QTimer::timeout, this, [this] { RememberSong(); });
  // The controls keep their own handlers; these are chained after them.
  for (GradientSlider* slider : {&p.tempo, &p.pitch, &p.timbre}) {
    slider->OnPositionChanged = [this, previous = slider->OnPositionChanged](GradientSlider* sender,
                                                                             double position) {
      if (previous) previous(sender, position);
      SongStateChanged();
    };
  }
  p.view.OnSelect = [this, previous = p.view.OnSelect](WaveView* sender, int64_t start,
                                                       int64_t stop, int64_t startMs,
                                                       int64_t stopMs, bool selected) {
    if (previous) previous(sender, start, stop, startMs, stopMs, selected);
    songSelected = selected;
    songSelStart = start;
    songSelEnd = stop;
    SongStateChanged();
  };
  connect(&p.view, &WaveView::VisibleRangeChanged, this, [this] { SongStateChanged(); });
  p.targets.OnOctaveChanged = [this] { SongStateChanged(); };
}

void SongMemoryController::SongStateChanged() {
  if (recallingSong || songId.isEmpty() || !p.enabled()) return;
  recallWaiting = false;  // what the user set now wins over a late recall
  timer->start();
}

SongState SongMemoryController::CurrentSongState() const {
  SongState s;
  s.tempo = p.tempo.Position();
  s.pitch = p.pitch.Position();
  s.timbre = p.timbre.Position();
  s.selected = songSelected;
  if (songSelected) {
    s.selStart = songSelStart;
    s.selEnd = songSelEnd;
  }
  s.loop = p.looping();
  if (p.markers) s.markers = p.markers();
  if (p.focus) s.focus = p.focus();
  const ViewRange shown = p.view.VisibleRange();
  if (shown.Count > 0 && shown.Count < p.frameCount()) {
    s.viewStart = shown.Start;
    s.viewEnd = shown.Start + shown.Count - 1;
  }
  // The BPM the user chose to count; until the pass has measured the song,
  // the one remembered for it.
  if (p.targets.bpm != 0)
    s.bpm = p.targets.BpmOctave() != 0 ? p.targets.SongBpm() : 0.0;
  else
    s.bpm = pendingBpm;
  return s;
}

void SongMemoryController::RememberSong() {
  if (timer) timer->stop();
  // A song still waiting for its recall has nothing of the user's to keep.
  if (!p.enabled() || songId.isEmpty() || !p.memory || recallWaiting) return;
  // A store that cannot be written (a full disk, a read-only home) costs
  // only the memory: the song plays and saves as before.
  p.memory->Remember(songId, CurrentSongState());
}

void SongMemoryController::RecallSong(const QString& path) {
  songId = SongContentKey(path);
  recallingSong = true;
  // A song starts with no selection, whatever the previous one had.
  p.view.SetSelection(false, 0, 0);
  songSelected = false;
  p.setLoop(false);
  if (p.setMarkers) p.setMarkers({});
  if (p.setFocus) p.setFocus({});
  // A song starts shown whole, or as it was last shown; the view is shown
  // whole again when the analysis pass ends, and RestoreAfterAnalysis puts
  // the remembered range back then, with the BPM octave the user chose.
  p.view.ShowWholeFile();
  pendingView = {};
  pendingBpm = 0;
  recallingSong = false;
  // The memory reads its store in the background; a song opened before that
  // is over gets its state when it is.
  recallWaiting = p.enabled() && p.memory && !p.memory->Loaded();
  if (!recallWaiting) ApplyRememberedSong();
}

void SongMemoryController::ApplyRememberedSong() {
  const bool late = recallWaiting;
  recallWaiting = false;
  if (!p.enabled() || !p.memory || songId.isEmpty()) return;
  const std::optional<SongState> s = p.memory->Recall(songId);
  if (!s) return;
  recallingSong = true;
  p.tempo.SetPosition(std::clamp(s->tempo, p.tempo.Minimum(), p.tempo.Maximum()));
  p.pitch.SetPosition(std::clamp(s->pitch, p.pitch.Minimum(), p.pitch.Maximum()));
  p.timbre.SetPosition(std::clamp(s->timbre, p.timbre.Minimum(), p.timbre.Maximum()));
  const int64_t frames = p.frameCount();
  if (s->selected && s->selStart >= 0 && s->selStart < s->selEnd && s->selEnd <= frames)
    p.view.SetSelection(true, s->selStart, s->selEnd);
  if (s->viewEnd >= 0 && s->viewStart >= 0 && s->viewStart <= s->viewEnd && s->viewEnd < frames) {
    pendingView = {s->viewStart, s->viewEnd - s->viewStart + 1};
    p.view.SetVisibleRange(pendingView.Start, pendingView.Count);
  }
  if (s->bpm > 0) pendingBpm = s->bpm;
  p.setLoop(s->loop);
  if (p.setMarkers) p.setMarkers(s->markers);
  if (p.setFocus) p.setFocus(s->focus);
  recallingSong = false;
  p.status.ShowNote(kRestoredNote, {}, {}, 20);
  // Recalled after the analysis pass measured the song: its range and
  // octave are put back now.
  if (late && p.targets.bpm != 0) RestoreAfterAnalysis();
}

void SongMemoryController::ResetSong() {
  if (timer) timer->stop();
  recallWaiting = false;
  recallingSong = true;
  p.tempo.SetPosition(0);
  p.pitch.SetPosition(0);
  p.timbre.SetPosition(0);
  p.view.SetSelection(false, 0, 0);
  p.view.ShowWholeFile();
  pendingView = {};
  pendingBpm = 0;
  p.targets.SetBpmOctave(0);
  p.setLoop(false);
  if (p.setMarkers) p.setMarkers({});
  if (p.setFocus) p.setFocus({});
  recallingSong = false;
  if (p.memory && !songId.isEmpty()) p.memory->Forget(songId);
  if (p.status.NoteText() == kRestoredNote) p.status.ShowLastingNote();
}

void SongMemoryController::RestoreAfterAnalysis() {
  if (pendingView.Count > 0) p.view.SetVisibleRange(pendingView.Start, pendingView.Count);
  pendingView = {};
  // The remembered BPM is kept as a value, so that the octave chosen is the
  // one nearest to it whatever the pass measures now.
  if (pendingBpm > 0 && p.targets.bpm != 0)
    p.targets.SetBpmOctave(int(std::lround(std::log2(pendingBpm / double(p.targets.bpm)))));
  pendingBpm = 0;
}

}  // namespace corvella
