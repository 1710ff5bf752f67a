#pragma once
// WaveView: the waveform view in the middle of the main window.
//
// Shows the open file's waveform, one lane per channel, with a time ruler, an
// amplitude scale, a cursor and a selection; answers the keyboard and the
// mouse (cursor moves, selections, auto-scroll while dragging past an edge,
// replay during playback). The view does not play: it states what the user
// wants played, paused or stopped through OnPlayRange, OnPauseResume and
// OnStop, and follows what the player reports (PlayPosition, PlayStatus).
// The main window's transport (app/transport) joins the two.
//
// Units: every position is a frame of the decoded file (int64_t, from 0);
// times given to the events are milliseconds; columns are pixels from the
// left edge of the wave area.
//
// Zoom and scroll: the view shows a window of the file (VisibleRange), from
// the whole file down to kMinVisibleFrames frames. Ctrl + wheel zooms around
// the pointer, + and - around the cursor, Z to the selection, 0 (or a double
// click on the ruler) shows the whole file; the wheel alone scrolls. The keys
// work while the view has the focus and, through a filter on the view's
// window, while another widget of that window has it and does not use them.
// The scroll bar is shown while the window is narrower than the file.
// While playing, the window follows the play position: once the cursor
// reaches the middle it stays there and the waveform moves under it, and a
// play position outside the window brings the window to it.
//
// Ownership: Reader and ScrollBar belong to the main window and must outlive
// the view (or be reset to nullptr first). The view owns its drawing back end
// and its palette.
//
// Threads: GUI thread only. The player's reports arrive on the GUI thread. The
// reader's peak cache may grow on the analysis thread while the view paints;
// the view reads only its published pairs and redraws as it grows.

#include <QMetaObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "waveview/backend.h"
#include "waveview/columns.h"
#include "waveview/viewmath.h"

class QPainter;
class QScrollBar;

namespace corvella {

class ProcessedReader;

class WaveView : public QWidget {
  Q_OBJECT

 public:
  explicit WaveView(QWidget* parent = nullptr);
  ~WaveView() override;

  ProcessedReader* Reader = nullptr;  // not owned
  // Not owned. The view sets its range, steps, value and visibility and
  // follows its moves.
  QScrollBar* ScrollBar = nullptr;
  int64_t CursorPos = 0;

  // Asks for the shown selection (SelEnd itself excluded), or from the
  // cursor to the end, to be played (OnPlayRange).
  void StartPlayback();
  // Asks for a playing playback to be paused, or a paused one resumed
  // (OnPauseResume), while the player reports it playing.
  void PausePlayback();
  // Asks for playback to stop and release the output (OnStop) while the
  // player reports it playing; the player's stop report returns the cursor to
  // where playback began.
  void StopPlayback();
  // The next redraw reads every column afresh.
  void InvalidateCache();
  // Window := the whole file, then a full redraw.
  void ShowWholeFile();

  // The window shown: Count frames from Start; {0, 0} without a file.
  ViewRange VisibleRange() const;
  // Shows count frames from start, pulled into the file (ClampRange), and
  // redraws. Without an opened file nothing happens.
  void SetVisibleRange(int64_t start, int64_t count);
  // Zooms by factor (above 1: in) keeping the frame at column x where it is.
  void ZoomAt(int x, double factor);
  // Zooms by factor around the cursor: a cursor in the window keeps its
  // column, one outside it comes to the middle.
  void ZoomAroundCursor(double factor);
  // Shows the selection, when one is shown.
  void ZoomToSelection();
  // Scrolls by frames (negative: earlier), within the file.
  void ScrollBy(int64_t frames);
  // Lays out, rebuilds the static picture and composes it (full redraw).
  void Repaint();

  // Cursor := p (cursor-only redraw) and OnCursor.
  void SetCursorPos(int64_t p);
  // Shows or hides the selection [start, stop] and raises OnSelect.
  void SetSelection(bool sel, int64_t start, int64_t stop);
  // The song's markers, drawn as lines with their labels over the waveform
  // (frame, label), in time order.
  void SetMarkers(std::vector<std::pair<int64_t, QString>> markers);
  const std::vector<std::pair<int64_t, QString>>& Markers() const { return MarkerLines; }
  // The song's beats (frames, ascending), drawn as light ticks on the ruler
  // and through the lanes, stronger where barStarts says a bar begins
  // (same length as frames). Beats closer than a few pixels are left out,
  // bar starts last.
  void SetBeats(std::vector<int64_t> frames, std::vector<bool> barStarts);
  const std::vector<int64_t>& Beats() const { return BeatLines; }
  // Where a position made with the mouse goes: the nearest beat while
  // snapping is on. Unset, or with Shift held, positions stay as pointed.
  std::function<int64_t(int64_t)> SnapFrame;

  // The player's reports: position in source frames since the start of
  // playback, and its status (true: started, false: stopped).
  void PlayPosition(int64_t pos);
  void PlayStatus(bool action);
  // What the player last reported: started and not stopped since (pausing
  // does not count as stopping).
  bool Playing() const { return PlayerPlaying; }
  bool HasSelection() const { return Selected; }

  int FrameToX(int64_t p) const;
  int64_t XToFrame(int x) const;
  int64_t FramesToMs(int64_t p) const;

  std::function<void(WaveView* sender, int64_t position, int64_t positions)> OnCursor;
  std::function<void(bool action)> OnPlayStatus;
  std::function<void(WaveView* sender, int64_t start, int64_t stop, int64_t startms, int64_t stopms,
                     bool selected)>
      OnSelect;
  // The user's intentions for playback, bound by the transport: play count
  // frames from start (count 0 plays nothing but silence), pause or resume,
  // stop and release the output.
  std::function<void(int64_t start, int64_t count)> OnPlayRange;
  std::function<void()> OnPauseResume;
  std::function<void()> OnStop;

  // Zoom factor of + and -, and of two wheel notches with Ctrl.
  static constexpr double kZoomStep = 2.0;

 signals:
  // The window shown changed (zoom, scroll, a new file, playback following).
  void VisibleRangeChanged(qint64 start, qint64 count);

 public:
  // Layout constants at the screen's resolution (given at 96 dpi).
  int RulerHeight = 20;
  int MarginWidth = 35;
  int Tolerance = 4;
  int TickHeight = 6;

 protected:
  bool event(QEvent* e) override;
  void paintEvent(QPaintEvent* e) override;
  void resizeEvent(QResizeEvent* e) override;
  void keyPressEvent(QKeyEvent* e) override;
  void keyReleaseEvent(QKeyEvent* e) override;
  void mousePressEvent(QMouseEvent* e) override;
  void mouseMoveEvent(QMouseEvent* e) override;
  void mouseReleaseEvent(QMouseEvent* e) override;
  void mouseDoubleClickEvent(QMouseEvent* e) override;
  void wheelEvent(QWheelEvent* e) override;
  void showEvent(QShowEvent* e) override;
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  friend class WaveViewInspector;

  int64_t FileFrames() const;
  bool IsOpened() const;
  void NormalizeWindow();
  // Window := range (already clamped), then a full redraw.
  void ShowRange(ViewRange range);
  // Range, steps, value and visibility of the scroll bar from the window.
  void UpdateScrollBar();
  void ScrollBarMoved(int value);
  // Frames per scroll bar unit: 1 unless the file is too long for its int range.
  int64_t ScrollUnit() const;
  // Zooms or shows the whole file for the zoom keys; false for other keys.
  bool ZoomKey(const QKeyEvent* e);
  void WatchWindow();

  // Painting.
  void RedrawAll();
  void ColumnsToPolylines(int count);
  QRect SelectionRect() const;
  void Compose();
  void DrawCursor();
  void UpdateCursor();
  void DrawTimeRuler(int x1, int x2);
  void DrawAmplitudeScale(int lanes, int x1, int x2);
  void GrowthCheck();

  // Interaction.
  void MoveCursor(bool shift, int64_t oldPos, int64_t newPos);
  void SeekTo(int64_t p);
  void ExtendSelection(int64_t p);
  void FinishSelection();
  void PressAt(int x);
  void MoveAt(int x);
  void UpdatePointer(int x);
  void AutoScrollTick();
  // The end of a press: the selection made, playback resumed.
  void ReleaseSelecting();
  // A single click on the ruler, once no double click followed it.
  void RulerClick();

  std::unique_ptr<ViewPalette> Palette;
  std::unique_ptr<DrawBackend> Backend;

  // The empty window: the first redraw with a file shows the whole file.
  int64_t ViewStart = 0;
  int64_t ViewEnd = -1;
  int64_t ViewLength = 0;
  double SamplesPerPixel = 0;
  int WaveWidth = 0;
  int WaveHeight = 0;
  double LaneHalfHeight = 0;
  double Amplitude = 0;
  int AmplitudePixels = 0;
  std::vector<int> LaneCentre;

  int64_t CursorMs = 0;
  int CursorX = 0;
  int LastCursorX = 0;
  int64_t SelStart = 0;
  int64_t SelEnd = 0;
  bool Selected = false;
  bool Selecting = false;
  bool MouseSelecting = false;
  int64_t Anchor = 0;
  bool EdgeGrabbed = false;
  bool ResumePlay = false;
  bool PlayerPlaying = false;
  bool DoubleClicked = false;
  int64_t PlayStart = 0;
  ViewRange Published;  // the range last announced by VisibleRangeChanged
  int WheelRest = 0;        // wheel angle not yet spent on a scroll step
  QPointer<QScrollBar> BoundBar;
  QMetaObject::Connection BarConnection;
  QPointer<QWidget> WatchedWindow;

  ColumnCache Cache;
  PointPair Polylines;
  std::vector<std::pair<int64_t, QString>> MarkerLines;
  std::vector<int64_t> BeatLines;
  std::vector<bool> BarLines;
  bool SnapBypass = false;  // Shift held during the mouse gesture
  // The frame under column x, on the beat grid unless bypassed.
  int64_t PointedFrame(int x) const;
  void PaintBeats(QPainter& p);

  QTimer AutoScrollTimer;  // repeats the drag while the pointer is held past an edge
  QTimer GrowthTimer;      // redraws while the analysis pass publishes peak pairs
  // A press on the ruler waits: a drag from it selects at once, a click acts
  // when no double click follows within the double-click time, and a double
  // click (show the whole file) leaves the cursor and selection as they were.
  QTimer RulerClickTimer;
  bool RulerPending = false;
  int RulerPressX = 0;
};

}  // namespace corvella
