#pragma once
// The open song's markers: points the user drops while listening (`K`, at
// the point heard now), named "Marker N" until renamed, kept in time order
// and numbered from 1. The number keys 1-9 move the cursor to a marker
// (while playing without a loop, playback goes on from there); the markers
// menu (Shift+K, or the waveform's right-click menu) lists them and offers
// rename, remove, a loop from a marker to the next one, and an export as a
// plain label text file. The song memory keeps them with the song's other
// settings (at most kMax, names cut to kNameChars). GUI thread only.

#include <QObject>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

#include "app/songstate.h"

class QMenu;
class QWidget;

namespace corvella {

class WaveView;

class MarkerList : public QObject {
 public:
  static constexpr int kMax = SongState::kMaxMarkers;
  static constexpr int kNameChars = SongState::kMarkerNameChars;

  struct Parts {
    WaveView& view;
    std::function<int64_t()> frameCount;  // frames of the open song (0: none)
    std::function<int()> sampleRate;
    std::function<void()> restart;        // plays from the cursor (or the loop) again
    std::function<void(bool)> setLoop;
    std::function<void(const QString&)> say;  // a passing note in the status strip
    std::function<void()> changed;            // the song's state changed (song memory)
    std::function<QString()> songPath;        // the open song's file
  };
  MarkerList(QWidget& parent, Parts parts);

  const std::vector<SongMarker>& All() const { return marks; }
  // The song's markers as remembered: cleaned (inside the song, in time
  // order, no two at one frame, at most kMax, names cut).
  void Set(std::vector<SongMarker> markers);
  // `K`: a marker at the point heard now; its index, or -1 when none could
  // be dropped (no song, kMax reached, one there already).
  int Drop();
  // 1-9: the cursor to marker index (0-based).
  void Jump(int index);
  // `,` and `.`: the cursor to the marker before or after it (direction -1
  // or 1). A marker within kStepGuardSeconds before the cursor counts as the
  // one it is at, so pressing `,` while playing just past a marker goes to
  // the one before it, as a second press would.
  static constexpr double kStepGuardSeconds = 0.25;
  void Step(int direction);
  // Empty names become "Marker N".
  void Rename(int index, const QString& name);
  void Remove(int index);
  // The loop from marker index to the next one (or to the song's end).
  void LoopFrom(int index);

  // The label text: one line per marker, "start<TAB>end<TAB>name", the
  // times in seconds with six decimals (start and end equal: a point).
  static QByteArray LabelText(const std::vector<SongMarker>& markers, int sampleRate);
  // Writes the label text whole (a temporary file renamed over the old one);
  // on failure *why says why.
  bool Export(const QString& file, QString* why) const;
  // The file offered for the export: the song's name with ".labels.txt".
  QString SuggestedExportFile() const;

  QMenu* Menu();
  void Fill();
  // Shift+K: the menu at the view's top left.
  void ShowMenu();

 private:
  void Show();
  QString Time(int64_t frame) const;
  Parts p;
  std::vector<SongMarker> marks;
  QMenu* menu = nullptr;
};

}  // namespace corvella
