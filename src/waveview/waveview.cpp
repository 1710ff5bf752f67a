/*
 * A widget that shows an opened SongReader as one lane per channel, with a time ruler, an
 * amplitude scale, a selection, a cursor, and beat and marker lines. It also turns mouse, key and
 * wheel input into cursor moves, selections, zooms and scrolls. Repaint is the central path: it
 * normalises the window, sizes the layers and lanes, and rebuilds BackLayer through
 * ComputeColumns, ColumnsToPolylines and the back end. Compose then lays the tint and cursor over
 * it, the scroll bar is synced, and VisibleRangeChanged is emitted. Beats and markers are painted
 * straight onto the screen in each paint event, and cursor moves only restore a strip. Anchor,
 * SelStart, SelEnd and the Selected, Selecting, MouseSelecting and EdgeGrabbed flags are shared by
 * every selection path and reported through OnSelect.
 */
#include "waveview/waveview.h"

#include <QApplication>
#include <QCursor>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QWheelEvent>
#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cmath>

#include "audio/songreader.h"

namespace corvella {

namespace {

// Nearest integer, halves to even; lane centres here use the same rounding as the back end's lane
// edges.
int Nearest(double v) { return int(std::lrint(v)); }

// value × dpi ÷ 96, rounded.
int ScaleDpi(int value, int dpi) { return (value * dpi + 48) / 96; }

// Clamps 64-bit frame counts into the scroll bar's int range.
int ClampToInt(int64_t v) { return int(std::clamp<int64_t>(v, INT_MIN, INT_MAX)); }

constexpr int kAutoScrollMs = 100;

// The zoom key a key event stands for (Key_Plus, Key_Minus, Key_Z, Key_0), or
// 0. Shift is allowed (it types + on many layouts), Ctrl, Alt and Meta are not.
int ZoomKeyCode(const QKeyEvent& e) {
  if (e.modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier)) return 0;
  switch (e.key()) {
    case Qt::Key_Plus:
    case Qt::Key_Minus:
    case Qt::Key_0:
      return e.key();
    case Qt::Key_Z:
      // Z is the only zoom key that Shift rules out.
      return (e.modifiers() & Qt::ShiftModifier) ? 0 : Qt::Key_Z;
    default:
      return 0;
  }
}
constexpr int kGrowthPollMs = 250;
// Pixels between samples from which each sample gets a dot.
constexpr double kDotSpacing = 6.0;
// Matches the name SetFont compares against, so labels get the face UiFont supplies.
const QString kLabelFont = QStringLiteral("Tahoma");
constexpr int kLabelPoints = 7;

}  // namespace

WaveView::WaveView(QWidget* parent) : QWidget(parent) {
  const int dpi = logicalDpiX();
  // All sizes are given for 96 dpi and scaled to the screen.
  RulerHeight = ScaleDpi(20, dpi);
  MarginWidth = ScaleDpi(35, dpi);
  Tolerance = ScaleDpi(4, dpi);
  TickHeight = ScaleDpi(6, dpi);


  // The view paints every pixel itself from its composite image.
  setAttribute(Qt::WA_OpaquePaintEvent);
  setAttribute(Qt::WA_NoSystemBackground);
  setAutoFillBackground(false);
  setMouseTracking(true);
  Selecting = Selected = MouseSelecting = DoubleClicked = false;
  Cache.CachedSpp = 0;
  resize(698, 250);

  // Backend holds a reference to this palette, so Palette must outlive Backend.
  Palette = std::make_unique<ViewPalette>(MakePalette());
  Backend = std::make_unique<DrawBackend>(*Palette, width(), height(), MarginWidth, RulerHeight);
  WaveWidth = width() - MarginWidth;
  WaveHeight = height() - RulerHeight;
  setFocusPolicy(Qt::StrongFocus);

  AutoScrollTimer.setInterval(kAutoScrollMs);
  connect(&AutoScrollTimer, &QTimer::timeout, this, &WaveView::AutoScrollTick);
  GrowthTimer.setInterval(kGrowthPollMs);
  connect(&GrowthTimer, &QTimer::timeout, this, &WaveView::GrowthCheck);
  // Runs for the widget's whole life; GrowthCheck itself decides whether anything has changed.
  GrowthTimer.start();
  // Single-shot, so a ruler click acts only after the double-click interval has passed.
  RulerClickTimer.setSingleShot(true);
  connect(&RulerClickTimer, &QTimer::timeout, this, &WaveView::RulerClick);
}

WaveView::~WaveView() {
  AutoScrollTimer.stop();
  GrowthTimer.stop();
}

bool WaveView::IsOpened() const { return Reader && Reader->Opened; }

int64_t WaveView::FileFrames() const { return IsOpened() ? Reader->FrameCount : 0; }

int WaveView::FrameToX(int64_t p) const { return corvella::FrameToX(p, ViewStart, SamplesPerPixel); }

int64_t WaveView::XToFrame(int x) const { return corvella::XToFrame(x, ViewStart, SamplesPerPixel); }

int64_t WaveView::FramesToMs(int64_t p) const { return corvella::FramesToMs(p, Reader ? Reader->SampleRate : 0); }

void WaveView::NormalizeWindow() {
  ViewWindow w{ViewStart, ViewEnd, ViewLength};
  corvella::NormalizeWindow(w, FileFrames());
  ViewStart = w.ViewStart;
  ViewEnd = w.ViewEnd;
  ViewLength = w.ViewLength;
}

// Frames per scroll-bar unit, so the bar's int range can hold any file. It is 1 below 2^30 frames;
// a file of 3 × 2^30 frames gives 4.
int64_t WaveView::ScrollUnit() const { return 1 + FileFrames() / (int64_t(1) << 30); }

void WaveView::UpdateScrollBar() {
  if (!ScrollBar) return;
  // Rebinding happens only when a different bar has been assigned, so valueChanged is never
  // connected twice.
  if (BoundBar != ScrollBar) {
    disconnect(BarConnection);
    BoundBar = ScrollBar;
    BarConnection = connect(ScrollBar, &QScrollBar::valueChanged, this, &WaveView::ScrollBarMoved);
  }
  const int64_t n = FileFrames();
  const bool zoomed = IsOpened() && ViewLength > 0 && ViewLength < n;
  // Signals are blocked so that setting range and value doesn't call ScrollBarMoved and start
  // another Repaint.
  const bool blocked = ScrollBar->blockSignals(true);
  if (IsOpened() && ViewLength > 0) {
    // The page step is the window; the small step two columns' worth of frames.
    const int64_t unit = ScrollUnit();
    ScrollBar->setPageStep(std::max(1, ClampToInt(ViewLength / unit)));
    const int64_t small = WaveWidth > 0 ? (2 * ViewLength) / WaveWidth : 0;
    ScrollBar->setSingleStep(std::max(1, ClampToInt(small / unit)));
  }
  if (zoomed) {
    const int64_t unit = ScrollUnit();
    ScrollBar->setRange(0, ClampToInt((n - ViewLength) / unit));
    // At the end of the file the value is pinned to maximum, because dividing by unit could
    // otherwise leave the thumb short. ScrollBarMoved maps maximum back to n − ViewLength.
    ScrollBar->setValue(ViewStart + ViewLength >= n ? ScrollBar->maximum() : ClampToInt(ViewStart / unit));
  } else {
    ScrollBar->setRange(0, 0);
  }
  ScrollBar->blockSignals(blocked);
  // A bar without a parent is never shown on its own as a window.
  if (ScrollBar->parentWidget() && ScrollBar->isVisibleTo(ScrollBar->parentWidget()) != zoomed)
    ScrollBar->setVisible(zoomed);
}

void WaveView::ScrollBarMoved(int value) {
  if (!IsOpened() || !ScrollBar || ViewLength <= 0) return;
  const int64_t n = FileFrames();
  const int64_t start = value >= ScrollBar->maximum() ? n - ViewLength : int64_t(value) * ScrollUnit();
  // minCount 1 keeps the current length even when it is below kMinVisibleFrames.
  if (start != ViewStart) ShowRange(ClampRange(start, ViewLength, n, 1));
}

void WaveView::ShowRange(ViewRange range) {
  // Stored unclamped; Repaint's NormalizeWindow pulls the window back into the file.
  ViewStart = range.Start;
  ViewLength = range.Count;
  ViewEnd = range.Start + range.Count - 1;
  Repaint();
}

ViewRange WaveView::VisibleRange() const {
  if (!IsOpened() || ViewLength <= 0) return {};
  return {ViewStart, ViewLength};
}

void WaveView::SetVisibleRange(int64_t start, int64_t count) {
  if (!IsOpened() || FileFrames() <= 0) return;
  ShowRange(ClampRange(start, count, FileFrames()));
}

void WaveView::ZoomAt(int x, double factor) {
  if (!IsOpened() || ViewLength <= 0 || FileFrames() <= 0) return;
  const int column = std::clamp(x, 0, WaveWidth);
  // The frame under the clamped column stays under it after the zoom.
  ShowRange(ZoomRange(VisibleRange(), factor, XToFrame(column), column, WaveWidth, FileFrames()));
}

void WaveView::ZoomAroundCursor(double factor) {
  if (!IsOpened() || ViewLength <= 0 || FileFrames() <= 0) return;
  const bool inView = ViewStart <= CursorPos && CursorPos <= ViewEnd;
  // When the cursor is outside the window, its frame is placed at the middle column, which brings
  // it into view.
  const int column = inView ? std::clamp(FrameToX(CursorPos), 0, WaveWidth) : WaveWidth / 2;
  ShowRange(ZoomRange(VisibleRange(), factor, CursorPos, column, WaveWidth, FileFrames()));
}

void WaveView::ZoomToSelection() {
  // Needs a selection at least two frames long.
  if (!IsOpened() || !Selected || SelEnd <= SelStart) return;
  SetVisibleRange(SelStart, SelEnd - SelStart + 1);
}

void WaveView::ScrollBy(int64_t frames) {
  if (!IsOpened() || ViewLength <= 0 || frames == 0) return;
  const ViewRange r = ClampRange(ViewStart + frames, ViewLength, FileFrames(), 1);
  if (r.Start != ViewStart) ShowRange(r);
}

// ---------------------------------------------------------------------------
// Public operations

void WaveView::StartPlayback() {
  if (!IsOpened()) return;
  int64_t count;
  if (Selected) {
    PlayStart = SelStart;
    // The count runs from SelStart up to, not including, SelEnd. PlayStart is kept because
    // PlayPosition adds it to the positions reported back.
    count = SelEnd - SelStart;
  } else {
    PlayStart = CursorPos;
    count = FileFrames() - CursorPos;
  }
  if (OnPlayRange) OnPlayRange(PlayStart, count);
}

void WaveView::PausePlayback() {
  if (PlayerPlaying && OnPauseResume) OnPauseResume();
}

void WaveView::StopPlayback() {
  if (PlayerPlaying && OnStop) OnStop();
  // Cleared even when nothing is playing.
  PlayStart = 0;
}

// −1 never equals a real scale, so the next ComputeColumns reads every column.
void WaveView::InvalidateCache() { Cache.CachedSpp = -1.0; }

void WaveView::ShowWholeFile() {
  if (!IsOpened()) return;
  const int64_t n = FileFrames();
  ShowRange({0, n});
}

void WaveView::Repaint() {
  // Order matters below. The window is normalised before spp is derived, the layers are sized
  // before RedrawAll draws into them, and Compose runs after RedrawAll because it copies
  // BackLayer.
  update();
  NormalizeWindow();
  const int64_t n = FileFrames();
  // A cursor beyond a shorter, newly opened file goes back to 0.
  if (CursorPos >= n) SetCursorPos(0);

  WaveWidth = width() - MarginWidth;
  WaveHeight = height() - RulerHeight;
  Backend->ResizeLayers(width(), height());
  SamplesPerPixel = SamplesPerPixelFor(ViewLength, WaveWidth);

  // One full-height lane stands in when no file is open.
  LaneHalfHeight = WaveHeight / 2.0;
  LaneCentre.assign(1, Nearest(LaneHalfHeight) + RulerHeight);
  if (IsOpened() && Reader->Channels > 0) {
    const int ch = Reader->Channels;
    LaneHalfHeight = WaveHeight / (2.0 * ch);
    LaneCentre.resize(size_t(ch));
    // Example: WaveHeight 230 with 2 channels gives half 57.5, so the centres are Nearest(57.5) =
    // 58 and Nearest(172.5) = 172 below the ruler.
    for (int i = 0; i < ch; ++i) LaneCentre[i] = Nearest((2 * i + 1) * LaneHalfHeight) + RulerHeight;
  }
  // Full scale reaches 90% of half a lane, leaving headroom inside the waveform clip.
  Amplitude = 0.9 * LaneHalfHeight;
  AmplitudePixels = Nearest(Amplitude);

  RedrawAll();
  Compose();
  UpdateScrollBar();
  const ViewRange now = VisibleRange();
  // Emitted only when the published range really changes.
  if (now != Published) {
    Published = now;
    emit VisibleRangeChanged(now.Start, now.Count);
  }
}

void WaveView::SetCursorPos(int64_t p) {
  CursorPos = p;
  CursorMs = FramesToMs(p);
  UpdateCursor();
  if (OnCursor) OnCursor(this, CursorPos, CursorMs);
}

void WaveView::SetSelection(bool sel, int64_t start, int64_t stop) {
  // An unchanged selection makes no redraw and no callback.
  if (start == SelStart && stop == SelEnd && sel == Selected) return;
  // Sets LastCursorX one column off, so UpdateCursor redraws the cursor even if its column is
  // unchanged.
  LastCursorX = CursorX - 1;
  SelStart = start;
  SelEnd = stop;
  Anchor = start;
  const int64_t n = FileFrames();
  // An end past the file is pulled back to the last frame.
  if (SelEnd > n) SelEnd = n - 1;
  if (sel) SetCursorPos(stop);
  Selected = sel;
  Compose();
  if (OnSelect) OnSelect(this, SelStart, SelEnd, FramesToMs(SelStart), FramesToMs(SelEnd), sel);
}

void WaveView::PlayPosition(int64_t pos) {
  const int64_t n = FileFrames();
  // pos counts from where playback started.
  const int64_t p = PlayStart + pos;
  int64_t start = ViewStart;
  if (ViewLength > 0 && ViewLength < n) {
    // Smooth following: the waveform moves under a cursor held in the middle,
    // so what is about to play stays in sight; a position outside the window
    // (a jump, a wrap, the user scrolled away) brings the window to it.
    const int64_t half = std::llrint(ViewLength / 2.0);
    if (p < ViewStart || p > ViewEnd)
      start = p - ViewLength / 2;
    else if (p > CursorPos && p - ViewStart >= half)
      start = p - half;
    // The follow stops at the ends of the file.
    start = ClampRange(start, ViewLength, n, 1).Start;
  }
  if (start != ViewStart) {
    // The cursor is set without UpdateCursor, because ShowRange's Repaint composes it afresh at
    // its new place.
    CursorPos = p;
    CursorMs = FramesToMs(p);
    if (OnCursor) OnCursor(this, CursorPos, CursorMs);
    ShowRange({start, ViewLength});
  } else {
    SetCursorPos(p);
  }
}

void WaveView::PlayStatus(bool action) {
  PlayerPlaying = action;
  if (OnPlayStatus) OnPlayStatus(action);
  // ResumePlay records whether playback was running when the next gesture starts, so that
  // ReleaseSelecting can restart it.
  ResumePlay = action;
}

// ---------------------------------------------------------------------------
// Painting

void WaveView::paintEvent(QPaintEvent* e) {
  QPainter p(this);
  const QRect r = e->rect();
  // Copies only the exposed region of FrontLayer; beats and markers are painted over it on every
  // paint.
  p.drawImage(r.topLeft(), Backend->FrontLayer, r);
  PaintBeats(p);
  // Markers over the picture: a line through the lanes, the label at its top.
  if (MarkerLines.empty() || !IsOpened() || ViewLength <= 0) return;
  // The wave area starts at the left edge; the amplitude scale is at its right.
  p.setClipRect(QRect(0, RulerHeight, WaveWidth, WaveHeight));
  QFont font = p.font();
  // Marker labels use 85% of the widget's font size, never below 6 points.
  font.setPointSizeF(std::max(6.0, font.pointSizeF() * 0.85));
  p.setFont(font);
  const QFontMetrics metrics(font);
  const QColor line(255, 196, 64);
  for (const auto& [frame, label] : MarkerLines) {
    if (frame < ViewStart || frame > ViewEnd) continue;
    const int x = FrameToX(frame);
    p.setPen(QPen(line, 1, Qt::DashLine));
    p.drawLine(x, RulerHeight, x, RulerHeight + WaveHeight);
    // Labels are cut to about twelve average characters.
    const QString text = metrics.elidedText(label, Qt::ElideRight, 12 * metrics.averageCharWidth());
    QRect box(x + 2, RulerHeight + 1, metrics.horizontalAdvance(text) + 4, metrics.height());
    // A label that would run past the wave area goes to the line's left.
    if (box.right() >= WaveWidth) box.moveRight(x - 2);
    p.fillRect(box, QColor(0, 0, 0, 160));
    p.setPen(line);
    p.drawText(box.adjusted(2, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, text);
  }
}

void WaveView::PaintBeats(QPainter& p) {
  if (BeatLines.empty() || !IsOpened() || ViewLength <= 0) return;
  // Beats nearer than this many pixels would fill the view: only bar starts
  // are drawn then, and nothing when those are as close.
  const int minGap = std::max(4, Tolerance + 1);
  // lower_bound and upper_bound require BeatLines to be sorted ascending.
  const auto first = std::lower_bound(BeatLines.begin(), BeatLines.end(), ViewStart);
  const auto last = std::upper_bound(BeatLines.begin(), BeatLines.end(), ViewEnd);
  if (first == last) return;
  // Average beat spacing in pixels over the whole list. For example, beats 22050 frames apart at
  // spp 1000 are about 22 pixels apart. A single beat counts as far apart.
  const double beatPixels = BeatLines.size() > 1 && SamplesPerPixel > 0
                                ? double(BeatLines.back() - BeatLines.front()) / double(BeatLines.size() - 1) /
                                      SamplesPerPixel
                                : 1e9;
  const bool beatsShown = beatPixels >= minGap;
  if (!beatsShown && beatPixels * 3 < minGap) return;  // bars of 3 at least
  p.save();
  p.setClipRect(QRect(0, 0, WaveWidth, RulerHeight + WaveHeight));
  const QColor bar(150, 200, 255, 120), beat(150, 200, 255, 60);
  const QColor barTick(110, 170, 255, 240), beatTick(110, 170, 255, 190);
  const int tick = std::max(3, TickHeight);
  // Chosen so that the first visible beat always passes the spacing test.
  int lastX = -(1 << 20);  // far left of any column
  for (auto it = first; it != last; ++it) {
    const size_t i = size_t(it - BeatLines.begin());
    // BarLines runs parallel to BeatLines; SetBeats pads it to the same length.
    const bool isBar = i < BarLines.size() && BarLines[i];
    if (!isBar && !beatsShown) continue;
    const int x = FrameToX(*it);
    // Skips lines closer than half minGap to the last one drawn.
    if (x - lastX < minGap / 2) continue;
    lastX = x;
    // Through the lanes: light, a bar start a little stronger and wider.
    p.setPen(QPen(isBar ? bar : beat, isBar ? 2 : 1));
    p.drawLine(x, RulerHeight + 1, x, RulerHeight + WaveHeight);
    // On the ruler: a tick up from its bottom edge, taller at a bar start.
    p.setPen(QPen(isBar ? barTick : beatTick, isBar ? 2 : 1));
    p.drawLine(x, RulerHeight - 1, x, RulerHeight - (isBar ? tick + tick / 2 : tick));
  }
  p.restore();
}

void WaveView::SetBeats(std::vector<int64_t> frames, std::vector<bool> barStarts) {
  BeatLines = std::move(frames);
  BarLines = std::move(barStarts);
  // Beats beyond the given bar flags count as plain beats.
  BarLines.resize(BeatLines.size(), false);
  update();
}

int64_t WaveView::PointedFrame(int x) const {
  const int64_t p = XToFrame(x);
  // Shift held during the gesture reads the raw frame and ignores snapping.
  if (SnapBypass || !SnapFrame) return p;
  return SnapFrame(p);
}

void WaveView::SetMarkers(std::vector<std::pair<int64_t, QString>> markers) {
  MarkerLines = std::move(markers);
  update();
}

void WaveView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  // Without a back end yet, there is nothing to draw into.
  if (!Backend) return;
  // A new width changes the columns, so the cached points are dropped.
  InvalidateCache();
  Repaint();
}

void WaveView::RedrawAll() {
  // The empty state, with no file or no frames: lanes, scale and a plain ten-part grid, but no
  // ruler labels and no waveform.
  if (ViewLength == 0) {
    const int lanes = IsOpened() ? std::max(Reader->Channels, 1) : 1;
    // Pads LaneCentre so DrawAmplitudeScale can index a centre for every lane.
    if (int(LaneCentre.size()) < lanes) LaneCentre.resize(size_t(lanes), LaneCentre.empty() ? 0 : LaneCentre[0]);
    Backend->DrawBackground(lanes, LaneHalfHeight, 0, WaveWidth);
    DrawAmplitudeScale(lanes, 0, WaveWidth);
    Backend->DrawEmptyGrid();
    return;
  }
  const int lanes = Reader->Channels;
  const int count =
      ComputeColumns(Cache, *Reader, ViewStart, ViewLength, SamplesPerPixel, WaveWidth, Reader->Channels);
  ColumnsToPolylines(count);
  Backend->DrawBackground(lanes, LaneHalfHeight, 0, WaveWidth);
  DrawTimeRuler(0, WaveWidth);
  DrawAmplitudeScale(lanes, 0, WaveWidth);
  // Zoomed in until the samples stand apart (6 pixels or more), each one
  // is marked with a dot on the line that joins them.
  const int dots = SamplesPerPixel > 0 && SamplesPerPixel <= 1.0 / kDotSpacing ? 2 : 0;
  Backend->DrawWaveform(lanes, LaneHalfHeight, Polylines, count, dots);
}

void WaveView::ColumnsToPolylines(int count) {
  for (size_t j = 0; j < Polylines.size(); ++j) {
    Polylines[j].resize(size_t(count));
    // A slot without a lane is resized but left unconverted.
    if (j >= LaneCentre.size()) continue;
    const auto& column = Cache.Columns[j];
    const int centre = LaneCentre[j];
    for (int i = 0; i < count && size_t(i) < column.size(); ++i) {
      // Converts a value to a row: +1.0 lies Amplitude pixels above the lane centre. Example:
      // centre 78, Amplitude 51.75 and value 0.5 give 78 − Nearest(25.875) = 52.
      Polylines[j][i] = QPoint(column[i].x, centre - Nearest(double(column[i].y) * Amplitude));
    }
  }
}

QRect WaveView::SelectionRect() const {
  int x1 = 0, x2 = 0;
  if (Selected && IsOpened() && ViewLength > 0) {
    // The selection touches the window if either end is inside it or it spans the whole window.
    const bool touches = (SelStart >= ViewStart && SelStart <= ViewEnd) ||
                         (SelEnd >= ViewStart && SelEnd <= ViewEnd) || (SelStart < ViewStart && SelEnd > ViewEnd);
    if (touches) {
      x1 = SelStart > ViewStart ? FrameToX(SelStart) : 0;
      x2 = SelEnd < ViewEnd ? FrameToX(SelEnd) : WaveWidth;
    }
  }
  // The right edge is x2 − 1 because QRect corners are inclusive. With no selection, x1 = x2 = 0
  // gives no width, and BlendTint draws nothing.
  return QRect(QPoint(x1, RulerHeight), QPoint(x2 - 1, WaveHeight + RulerHeight - 1));
}

void WaveView::Compose() {
  Backend->ComposeSelection(SelectionRect(), Selected);
  DrawCursor();
  update();
}

void WaveView::DrawCursor() {
  // Drawn only strictly inside the window, so a cursor on the first or last visible frame stays
  // hidden.
  if (!IsOpened() || !(ViewStart < CursorPos && CursorPos < ViewEnd)) return;
  // Recording LastCursorX here lets the next UpdateCursor restore this strip.
  CursorX = LastCursorX = FrameToX(CursorPos);
  Backend->DrawCursorLine(CursorX);
}

void WaveView::UpdateCursor() {
  CursorX = ViewLength != 0 ? FrameToX(CursorPos) : 0;
  if (LastCursorX == CursorX) return;
  // Puts back the columns around the old cursor before the new one is drawn.
  Backend->RestoreStrip(LastCursorX, Tolerance);
  const int oldX = LastCursorX;
  DrawCursor();
  LastCursorX = CursorX;
  // The old strip and the new cursor with its triangles.
  const int reach = std::max(Tolerance, 4);
  update(QRect(oldX - reach, 0, 2 * reach, height()));
  update(QRect(CursorX - reach, 0, 2 * reach, height()));
}

void WaveView::GrowthCheck() {
  // Runs only when columns come from the peak pairs (spp 1024 or more), the same test
  // ComputeColumns applies. Repaint then sees the new pair count and recomputes every column.
  if (!IsOpened() || !Reader->Peaks || ViewLength == 0 || SamplesPerPixel < 1024) return;
  if (Reader->Peaks->PairCount() != Cache.CachedPairs || Reader->Peaks.get() != Cache.CachedPeaks)
    Repaint();
}

void WaveView::DrawTimeRuler(int x1, int x2) {
  // Recomputes the length from the two ends before using it.
  ViewLength = ViewEnd - ViewStart + 1;
  if (ViewLength <= 0) return;
  const int rate = Reader->SampleRate;
  if (rate <= 0) return;
  // The span is in tenths of a millisecond; 441000 frames at 44100 Hz give 100000.
  const int64_t span = std::llrint(double(ViewEnd - ViewStart) / rate * 10000.0);
  Backend->SetFont(kLabelFont, kLabelPoints);
  // Label width is measured on the file's full length, so the widest label in the file fits the
  // spacing.
  const int64_t fileTenths = std::llrint(double(FileFrames()) / rate * 10000.0);
  // Zoomed in to steps under a millisecond, the labels gain a digit; the
  // step is chosen for the wider label.
  const RulerSpacing coarse = RulerStep(Backend->TextWidth(FormatRulerTime(fileTenths)), span, WaveWidth, rate,
                                      ViewStart, ViewEnd, SamplesPerPixel);
  // Example: at 44100 Hz, a Step of 40 frames gives 40000 < 44100, so labels switch to the finer
  // form.
  const bool fine = coarse.Step * 1000 < int64_t(rate);
  const RulerSpacing rs =
      fine ? RulerStep(Backend->TextWidth(FormatRulerTimeFine(fileTenths * 10)), span, WaveWidth, rate, ViewStart,
                       ViewEnd, SamplesPerPixel)
           : coarse;
  auto labelOf = [&](int64_t frame) {
    return fine ? FormatRulerTimeFine(std::llrint(double(frame) / rate * 10000.0))
                : FormatRulerTime(FramesToMs(frame));
  };

  LineArray ticks;
  int64_t t = rs.First;
  int x = FrameToX(t);
  for (int64_t i = 0; i <= rs.Count; ++i) {
    for (int j = 1; j <= 9; ++j) {
      // Nine half-height minor ticks follow each major tick; any that fall past the wave area are
      // dropped.
      const int r = Nearest(j * rs.MinorPixels + x);
      if (r <= WaveWidth) ticks.push_back({r, RulerHeight, r, RulerHeight - TickHeight / 2});
    }
    ticks.push_back({x, RulerHeight, x, RulerHeight - TickHeight});
    // The first tick may lie before a scrolled window: its label is not drawn
    // over the next one.
    if (x >= 0) {
      const QString label = labelOf(t);
      Backend->TextOut(RulerLabelLeft(x, Backend->TextWidth(label)), 2, label);
    }
    t += rs.Step;
    x = FrameToX(t);
  }
  Backend->DrawRulerTicks(ticks);

  LineArray grid;
  t = rs.First;
  for (int64_t i = 0; i <= rs.Count; ++i) {
    const int gx = FrameToX(t);
    // Grid lines are drawn only inside [x1, x2).
    if (x1 <= gx && gx < x2) grid.push_back({gx, RulerHeight + 1, gx, height()});
    t += rs.Step;
  }
  Backend->DrawTimeGrid(grid);
}

void WaveView::DrawAmplitudeScale(int lanes, int x1, int x2) {
  Backend->SetFont(kLabelFont, kLabelPoints);
  // Half a label's height, used to centre labels on their lines and to test whether they fit.
  const int hh = Backend->TextHeight(QStringLiteral("0")) / 2;
  const int c = Nearest(LaneHalfHeight);
  const AmplitudeScale a = AmplitudeSteps(AmplitudePixels, hh);
  const int n = std::min<int>(lanes, int(LaneCentre.size()));

  LineArray grid, zero, separators;
  for (int i = 0; i < n; ++i) {
    for (int k = 1; k <= a.Count; ++k) {
      // A line is labelled only if its label still fits inside half a lane.
      if (!(c > k * a.Pixels + hh)) continue;
      int y = LaneCentre[i] + Nearest(k * a.Pixels);
      grid.push_back({x1, y, x2, y});
      // Rows below the centre carry negative values, because y grows downward.
      Backend->TextOut(WaveWidth + 4, y - hh, FormatAmplitude(-k * a.Step));
      y = LaneCentre[i] - Nearest(k * a.Pixels);
      grid.push_back({x1, y, x2, y});
      Backend->TextOut(WaveWidth + 4, y - hh, FormatAmplitude(k * a.Step));
    }
  }
  for (int i = 0; i + 1 < lanes; ++i) {
    // Separators lie on the same rounded boundaries as DrawBackground's lane edges.
    const int y = Nearest((2 * i + 2) * LaneHalfHeight) + RulerHeight;
    separators.push_back({x1, y, x2, y});
  }
  for (int i = 0; i < n; ++i) {
    zero.push_back({x1, LaneCentre[i], x2, LaneCentre[i]});
    Backend->TextOut(WaveWidth + 4, LaneCentre[i] - hh, QStringLiteral(" 0"));
  }
  Backend->DrawAmplitudeGrid(grid);
  Backend->DrawZeroLines(zero);
  Backend->DrawSeparators(separators);
}

// ---------------------------------------------------------------------------
// Interaction

bool WaveView::event(QEvent* e) {
  // The arrow keys, Home and End belong to the view while it has the focus,
  // even where the window binds them to shortcuts.
  if (e->type() == QEvent::ShortcutOverride) {
    const auto* ke = static_cast<QKeyEvent*>(e);
    const int key = ke->key();
    // Alt+arrows are the window's (they move the loop's edges).
    const bool alt = ke->modifiers() & Qt::AltModifier;
    if (((key == Qt::Key_Left || key == Qt::Key_Right) && !alt) || key == Qt::Key_Home ||
        key == Qt::Key_End || ZoomKeyCode(*ke) != 0) {
      // Accepting the override delivers the key to keyPressEvent instead of a window shortcut.
      e->accept();
      return true;
    }
  }
  return QWidget::event(e);
}

bool WaveView::ZoomKey(const QKeyEvent* e) {
  switch (ZoomKeyCode(*e)) {
    case Qt::Key_Plus:
      // kZoomStep zooms in, and its reciprocal zooms out.
      ZoomAroundCursor(kZoomStep);
      return true;
    case Qt::Key_Minus:
      ZoomAroundCursor(1 / kZoomStep);
      return true;
    case Qt::Key_Z:
      ZoomToSelection();
      return true;
    case Qt::Key_0:
      ShowWholeFile();
      return true;
    default:
      return false;
  }
}

void WaveView::keyPressEvent(QKeyEvent* e) {
  // Zoom keys come first; each zoom method checks for an open file itself.
  if (ZoomKey(e)) return;
  const int64_t n = FileFrames();
  if (!IsOpened() || n <= 0) {
    QWidget::keyPressEvent(e);
    return;
  }
  const int64_t oldPos = CursorPos;
  // Alone or with Shift (extending the selection) the arrows step one pixel;
  // with Ctrl one second, with Ctrl+Shift five seconds.
  const bool ctrl = e->modifiers() & Qt::ControlModifier;
  const bool shift = e->modifiers() & Qt::ShiftModifier;
  const bool extend = shift && !ctrl;
  const int64_t step =
      ctrl ? std::max<int64_t>(1, int64_t(Reader->SampleRate) * (shift ? 5 : 1))
           : std::max<int64_t>(1, std::llrint(SamplesPerPixel));
  switch (e->key()) {
    case Qt::Key_Home:
      MoveCursor(shift, oldPos, 0);
      break;
    case Qt::Key_End:
      MoveCursor(shift, oldPos, n - 1);
      break;
    case Qt::Key_Left:
      // Never goes below frame 0.
      MoveCursor(extend, oldPos, oldPos > step ? oldPos - step : 0);
      break;
    case Qt::Key_Right:
      // Never goes past the last frame.
      MoveCursor(extend, oldPos, std::min(oldPos < n ? oldPos + step : oldPos, n - 1));
      break;
    default:
      QWidget::keyPressEvent(e);
      break;
  }
  // A cursor that left the window scrolls it so the cursor sits at the right edge, or at the left
  // edge on the next line.
  if (CursorPos > ViewEnd && CursorPos < n) ShowRange({CursorPos - (ViewLength - 1), ViewLength});
  if (CursorPos < ViewStart && CursorPos >= 0) ShowRange({CursorPos, ViewLength});
  // Selection edges may have moved under the mouse, so the pointer shape is refreshed.
  UpdatePointer(mapFromGlobal(QCursor::pos()).x());
}

void WaveView::keyReleaseEvent(QKeyEvent* e) {
  // Held keys repeat their presses only; the gesture ends at the real release.
  if (e->isAutoRepeat()) return;
  // Any real release while a selection is shown reports it through OnSelect.
  if (Selected) FinishSelection();
}

void WaveView::MoveCursor(bool shift, int64_t oldPos, int64_t newPos) {
  // Without Shift, the cursor moves and any selection is dropped.
  if (!shift) {
    SetCursorPos(newPos);
    if (Selected) {
      Selected = false;
      Compose();
    }
  } else if (!Selected) {
    // Starts a selection at the old position: SeekTo clears the previous selection and sets
    // Selecting.
    SeekTo(oldPos);
    Anchor = oldPos;
    Selected = true;
    Selecting = true;
    ExtendSelection(newPos);
  } else {
    // With the cursor on the selection's start, the end becomes the anchor, so the start edge
    // moves.
    if (oldPos == SelStart) Anchor = SelEnd;
    Selecting = true;
    ExtendSelection(newPos);
  }
}

void WaveView::SeekTo(int64_t p) {
  if (!IsOpened()) return;
  SetCursorPos(p);
  // During playback, playback restarts from the new cursor.
  if (PlayerPlaying) {
    StartPlayback();
    ResumePlay = true;
  }
  Selecting = true;
  // Dragging a grabbed edge keeps the current selection.
  if (EdgeGrabbed) return;
  if (Selected) {
    Selected = false;
    Compose();
  }
  // Collapses the selection to the point and reports that none is shown.
  SelStart = SelEnd = p;
  if (OnSelect) OnSelect(this, 0, 0, 0, 0, false);
}

void WaveView::ExtendSelection(int64_t p) {
  if (!IsOpened() || !Selecting) return;
  const int64_t n = FileFrames();
  if (p < 0) p = 0;
  if (p >= n) p = n - 1;
  // Keeps SelStart ≤ SelEnd whichever way the pointer moves. For example, anchor 500 and p 200
  // give 200..500.
  if (p > Anchor) {
    SelStart = Anchor;
    SelEnd = p;
  } else {
    SelStart = p;
    SelEnd = Anchor;
  }
  Selected = true;
  // Recomposes only when the cursor really moved.
  if (CursorPos != p) {
    SetCursorPos(p);
    Compose();
  }
}

void WaveView::FinishSelection() {
  if (!IsOpened()) return;
  Selecting = false;
  // A zero-length selection is reported as none, unless an edge was grabbed.
  if (SelStart != SelEnd || EdgeGrabbed) {
    Selected = true;
    if (OnSelect) OnSelect(this, SelStart, SelEnd, FramesToMs(SelStart), FramesToMs(SelEnd), true);
  } else {
    Selected = false;
    if (OnSelect) OnSelect(this, 0, 0, 0, 0, false);
  }
}

void WaveView::mousePressEvent(QMouseEvent* e) {
  if (focusPolicy() & Qt::ClickFocus) setFocus(Qt::MouseFocusReason);
  SnapBypass = e->modifiers() & Qt::ShiftModifier;
  if (!IsOpened() || e->button() != Qt::LeftButton) return;
  // A ruler press is held back. A drag turns it into a press; a release starts RulerClickTimer; a
  // double click cancels it.
  if (e->position().y() < RulerHeight && !DoubleClicked) {
    RulerClickTimer.stop();
    RulerPending = true;
    RulerPressX = int(e->position().x());
    return;
  }
  PressAt(int(e->position().x()));
}

void WaveView::RulerClick() {
  if (!IsOpened()) return;
  PressAt(RulerPressX);
  // Acts as a press and release together, so a ruler click just places the cursor.
  ReleaseSelecting();
}

void WaveView::PressAt(int x) {
  // Zoomed in, x snaps to the column of the frame under it, so the edge test and the cursor use
  // that column.
  if (SamplesPerPixel < 1) x = FrameToX(XToFrame(x));
  x = std::min(x, WaveWidth);
  const int sx = FrameToX(SelStart);
  const int ex = FrameToX(SelEnd);
  // A press within Tolerance of an edge grabs it and anchors the other edge. EdgeGrabbed must be
  // set before SeekTo so the selection survives.
  if (Selected && sx - Tolerance <= x && x <= sx + Tolerance) {
    EdgeGrabbed = true;
    Anchor = SelEnd;
    MouseSelecting = true;
    SeekTo(SelStart);
  } else if (Selected && ex - Tolerance <= x && x <= ex + Tolerance) {
    EdgeGrabbed = true;
    Anchor = SelStart;
    MouseSelecting = true;
    SeekTo(SelEnd);
  } else {
    EdgeGrabbed = false;
    Anchor = PointedFrame(x);
    MouseSelecting = true;
    SeekTo(Anchor);
  }
}

void WaveView::mouseMoveEvent(QMouseEvent* e) {
  const int x = int(e->position().x());
  SnapBypass = e->modifiers() & Qt::ShiftModifier;
  // The press turns into a drag only after the platform's drag distance.
  if (RulerPending && (e->buttons() & Qt::LeftButton) &&
      std::abs(x - RulerPressX) >= QApplication::startDragDistance()) {
    // A drag from the ruler selects like one below it.
    RulerPending = false;
    PressAt(RulerPressX);
  }
  MoveAt(x);
}

void WaveView::UpdatePointer(int x) {
  const int sx = FrameToX(SelStart);
  const int ex = FrameToX(SelEnd);
  const bool overEdge = Selected && ((sx - Tolerance <= x && x <= sx + Tolerance) ||
                                     (ex - Tolerance <= x && x <= ex + Tolerance));
  if (overEdge)
    setCursor(Qt::SizeHorCursor);
  else
    unsetCursor();
}

void WaveView::MoveAt(int x) {
  const int64_t n = FileFrames();
  if (!IsOpened() || n <= 0) return;
  // Read before ExtendSelection, so these are the columns of the selection as it stood before this
  // move.
  const int sx = FrameToX(SelStart);
  const int ex = FrameToX(SelEnd);
  UpdatePointer(x);
  AutoScrollTimer.stop();
  const int64_t p = XToFrame(x);
  if (MouseSelecting) {
    ExtendSelection(PointedFrame(x));
    if (ResumePlay && sx != ex) {
      StopPlayback();
      // Set again after the stop, so that ReleaseSelecting restarts playback from the new
      // selection.
      ResumePlay = true;
    }
  }
  if (!MouseSelecting) return;
  // Dragging past the right edge scrolls so the pointed frame is the last one visible. The timer
  // repeats the move every 100 ms while the pointer stays outside.
  if (p > ViewEnd && ViewEnd < n - 1) {
    const int64_t end = std::max<int64_t>(0, std::min(p, n - 1));
    ShowRange({std::max<int64_t>(0, end - (ViewLength - 1)), ViewLength});
    AutoScrollTimer.start();
  }
  // The same on the left edge: the pointed frame becomes the first one visible.
  if (p < ViewStart && ViewStart > 0) {
    ShowRange({std::max<int64_t>(0, p), ViewLength});
    AutoScrollTimer.start();
  }
}

void WaveView::AutoScrollTick() {
  // No event comes with the tick, so the pointer and Shift state are read directly.
  SnapBypass = QGuiApplication::keyboardModifiers() & Qt::ShiftModifier;
  MoveAt(mapFromGlobal(QCursor::pos()).x());
}

void WaveView::ReleaseSelecting() {
  if (!MouseSelecting) return;
  FinishSelection();
  MouseSelecting = false;
  // Playback that was running when the gesture began restarts from the finished selection.
  if (ResumePlay && !PlayerPlaying) {
    StartPlayback();
    ResumePlay = false;
  }
}

void WaveView::mouseReleaseEvent(QMouseEvent*) {
  AutoScrollTimer.stop();
  if (!IsOpened()) return;
  if (RulerPending) {
    RulerPending = false;
    // Waits a double-click interval, so a second click can show the whole file instead.
    RulerClickTimer.start(QApplication::doubleClickInterval());
    return;
  }
  ReleaseSelecting();
  if (DoubleClicked) {
    DoubleClicked = false;
    const int64_t n = FileFrames();
    if (n > 0) {
      // A double click below the ruler selects the whole file and leaves the cursor at its end.
      SetSelection(true, 0, n - 1);
      Anchor = 0;
      SetCursorPos(n - 1);
    }
  }
}

void WaveView::mouseDoubleClickEvent(QMouseEvent* e) {
  // On the ruler a double click shows the whole file; below it, it selects it.
  if (e->button() == Qt::LeftButton && e->position().y() < RulerHeight && IsOpened()) {
    // The first click of the pair has not acted yet: cursor and selection stay.
    RulerClickTimer.stop();
    RulerPending = false;
    ShowWholeFile();
    return;
  }
  // Marks the second press so that its release selects the whole file.
  DoubleClicked = true;
  mousePressEvent(e);
}

void WaveView::wheelEvent(QWheelEvent* e) {
  if (!IsOpened() || ViewLength <= 0) {
    e->ignore();
    return;
  }
  const QPoint angle = e->angleDelta();
  // Horizontal wheels are used when there is no vertical movement.
  const int delta = angle.y() != 0 ? angle.y() : angle.x();
  if (delta == 0) return;
  if (e->modifiers() & Qt::ControlModifier) {
    // Two notches (120 each) zoom by kZoomStep; away from the user zooms in.
    ZoomAt(int(e->position().x()), std::pow(kZoomStep, delta / 240.0));
    return;
  }
  // A notch scrolls a tenth of the window, away from the user towards the
  // start; finer wheels add up until they make a frame.
  WheelRest += delta;
  // Example: one notch of 120 over a 10000-frame window scrolls 1000 frames toward the start. A
  // fine delta of 12 over 50 frames rounds to 0 and is kept, and the next one makes a frame.
  const int64_t frames = int64_t(std::trunc(-double(WheelRest) * double(ViewLength) / 1200.0));
  if (frames == 0) return;
  // The rest is cleared once it has produced a scroll.
  WheelRest = 0;
  ScrollBy(frames);
}

void WaveView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  WatchWindow();
}

void WaveView::WatchWindow() {
  QWidget* w = window();
  // Moves the filter when the view ends up in another top-level window.
  if (w == this || w == WatchedWindow) return;
  if (WatchedWindow) WatchedWindow->removeEventFilter(this);
  WatchedWindow = w;
  w->installEventFilter(this);
}

bool WaveView::eventFilter(QObject* watched, QEvent* e) {
  // Key presses that reach the window were not used by the widget with the
  // focus; the zoom keys among them are the view's.
  if (watched == WatchedWindow && e->type() == QEvent::KeyPress && ZoomKey(static_cast<QKeyEvent*>(e))) return true;
  return QWidget::eventFilter(watched, e);
}

}  // namespace corvella
