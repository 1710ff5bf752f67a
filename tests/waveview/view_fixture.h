#pragma once
// A real file, opened with the real reader, its peak cache filled the way the
// analysis pass fills it, and a view on it; plus access to the view's inner
// state for the checks.

#include <QString>
#include <memory>
#include <vector>

#include "audio/songreader.h"
#include "fixtures.h"
#include "waveview/waveview.h"

namespace corvella {}
using namespace corvella;

// The view names this class its friend, so it lives in the program's namespace.
namespace corvella {
class WaveViewInspector {
 public:
  explicit WaveViewInspector(WaveView& view) : v(view) {}
  int64_t& ViewStart() { return v.ViewStart; }
  int64_t& ViewEnd() { return v.ViewEnd; }
  int64_t& ViewLength() { return v.ViewLength; }
  double Spp() const { return v.SamplesPerPixel; }
  int WaveWidth() const { return v.WaveWidth; }
  int WaveHeight() const { return v.WaveHeight; }
  const std::vector<int>& LaneCentre() const { return v.LaneCentre; }
  int AmplitudePixels() const { return v.AmplitudePixels; }
  double LaneHalfHeight() const { return v.LaneHalfHeight; }
  int64_t SelStart() const { return v.SelStart; }
  int64_t SelEnd() const { return v.SelEnd; }
  bool Selected() const { return v.Selected; }
  bool Selecting() const { return v.Selecting; }
  bool EdgeGrabbed() const { return v.EdgeGrabbed; }
  bool ResumePlay() const { return v.ResumePlay; }
  int64_t& PlayStart() { return v.PlayStart; }
  int CursorX() const { return v.CursorX; }
  int64_t CursorMs() const { return v.CursorMs; }
  bool AutoScrolling() const { return v.AutoScrollTimer.isActive(); }
  ColumnCache& Cache() { return v.Cache; }
  const PointPair& Polylines() const { return v.Polylines; }
  DrawBackend& Backend() { return *v.Backend; }
  const ViewPalette& Palette() const { return *v.Palette; }
  void MoveAt(int x) { v.MoveAt(x); }
  void RedrawAll() { v.RedrawAll(); }
  void UpdateCursor() { v.UpdateCursor(); }
  void SetWindow(int64_t start, int64_t end) {
    v.ViewStart = start;
    v.ViewEnd = end;
    v.ViewLength = end - start + 1;
  }

 private:
  WaveView& v;
};
}  // namespace corvella

namespace waveviewtest {

// Interleaved float samples of frames counted from 0.
struct TOpenFile {
  fixtures::TTempDir dir;
  fixtures::TSignal signal;
  std::unique_ptr<ProcessedReader> reader;
  float Sample(int64_t frame, int channel) const {
    return signal.samples[size_t(frame * signal.channels + channel)];
  }
};

// Writes s as a 32-bit float WAV (so decoded samples equal s exactly), opens
// it and, when fillPeaks, fills and finishes its peak cache from its own
// analysis stream in blocks of 2048 frames.
std::unique_ptr<TOpenFile> OpenSignal(const fixtures::TSignal& s, bool fillPeaks = true);

// Appends the decoded blocks of the file to its peak cache, at most maxFrames
// frames (all when negative), and finishes the cache when all were appended.
void FillPeaks(ProcessedReader& reader, int64_t maxFrames = -1);

// A signal whose per-frame extremes change from frame to frame: noise under a
// rising envelope, channel 1 the negated envelope of other noise.
fixtures::TSignal Envelope(int64_t frames, int channels = 2, int rate = 44100);
// Constant values per channel.
fixtures::TSignal Constant(int64_t frames, std::vector<float> values, int rate = 44100);

}  // namespace waveviewtest
