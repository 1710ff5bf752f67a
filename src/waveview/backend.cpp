/*
 * Paints the waveform view into three RGB32 images of one size, held by DrawBackend. Lanes, ruler
 * text, grid lines and the waveform are drawn into BackLayer. ComposeSelection copies BackLayer
 * over FrontLayer byte for byte and blends in the tint, and only then does DrawCursorLine paint
 * the cursor on FrontLayer. A cursor move skips the full copy: RestoreStrip puts back a narrow
 * band of columns from BackLayer, re-tinted where needed, before the new cursor is drawn.
 * ResizeLayers must run before any drawing, because every operation assumes width and height match
 * the images.
 */
#include "waveview/backend.h"

#include "widgets/fonts.h"

#include <QApplication>
#include <QFontMetrics>
#include <QLinearGradient>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <cstring>

namespace corvella {

namespace {

// Rounds to the nearest integer, halves to even. Lane edges and centres all go through it, so
// neighbouring lanes meet on the same row.
int Nearest(double v) { return int(std::lrint(v)); }

}  // namespace

ViewPalette MakePalette() {
  ViewPalette p;
  p.RulerFace = QApplication::palette().color(QPalette::Button);
  return p;
}

// palette is kept as a reference, so the ViewPalette passed in must outlive the back end.
DrawBackend::DrawBackend(const ViewPalette& colours, int layerWidth, int layerHeight, int marginWidth,
                     int rulerHeight)
    : palette(colours), MarginWidth(marginWidth), RulerHeight(rulerHeight) {
  ResizeLayers(layerWidth, layerHeight);
  SelShown = false;
}

void DrawBackend::ResizeLayers(int w, int h) {
  w = std::max(w, 1);
  h = std::max(h, 1);
  // When the size is unchanged the current pictures are kept; Repaint calls this on every redraw.
  if (w == width && h == height && !BackLayer.isNull()) return;
  width = w;
  height = h;
  BackLayer = QImage(w, h, QImage::Format_RGB32);
  FrontLayer = QImage(w, h, QImage::Format_RGB32);
  TintLayer = QImage(w, h, QImage::Format_RGB32);
  // Fresh QImage pixels are undefined, and these fills define them until the first draw. TintLayer
  // is never drawn on afterwards, so its fill alone is the tint that BlendTint uses.
  BackLayer.fill(palette.RulerFace);
  FrontLayer.fill(palette.RulerFace);
  TintLayer.fill(palette.SelectionTint);
}

void DrawBackend::BlitTo(QPainter& p) const { p.drawImage(QPoint(0, 0), FrontLayer); }

void DrawBackend::DrawBackground(int lanes, double half, int x1, int x2) {
  QPainter p(&BackLayer);
  p.fillRect(QRect(0, 0, width, RulerHeight), palette.RulerFace);
  p.fillRect(QRect(QPoint(width - MarginWidth, RulerHeight), QPoint(width - 1, height - 1)), palette.RulerFace);
  // Lane i runs from the previous boundary to Nearest((2i + 2) × half) below the ruler. With half
  // 50 and two lanes, lane 0 covers rows R..R+99 and lane 1 covers R+100..R+199.
  int prev = 0;
  for (int i = 0; i < lanes; ++i) {
    const int h = Nearest((2 * i + 2) * half);
    const QRect lane(QPoint(x1, RulerHeight + prev), QPoint(x2 - 1, RulerHeight + h - 1));
    // A lane whose two rounded boundaries coincide has no rows and is skipped.
    if (lane.isValid()) {
      QLinearGradient g(0, lane.top(), 0, lane.bottom() + 1);
      g.setColorAt(0, palette.LaneTop);
      g.setColorAt(1, palette.LaneBottom);
      p.fillRect(lane, g);
    }
    prev = h;
  }
  p.setPen(palette.Ink);
  p.drawLine(0, RulerHeight, width - MarginWidth, RulerHeight);
  p.drawLine(width - MarginWidth, RulerHeight, width - MarginWidth, height);
}

void DrawBackend::DrawEmptyGrid() {
  // The spacing is an integer division. With a 663-column wave area d is 66 and the lines fall at
  // 0..660, so the last one can stop short of the margin.
  const int d = (width - MarginWidth) / 10;
  LineArray lines;
  for (int k = 0; k <= 10; ++k) lines.push_back({k * d, RulerHeight + 1, k * d, height});
  DrawLines(lines, palette.GridColour);
}

void DrawBackend::ComposeSelection(const QRect& rect, bool shown) {
  SelRect = rect;
  SelShown = shown;
  // Both layers come from the same ResizeLayers call, so their byte counts match. The full copy
  // also wipes any cursor drawn earlier, which is why callers draw it again afterwards.
  std::memcpy(FrontLayer.bits(), BackLayer.constBits(), size_t(BackLayer.sizeInBytes()));
  if (shown) BlendTint(rect);
}

void DrawBackend::BlendTint(const QRect& rect) {
  const QRect r = rect.intersected(FrontLayer.rect());
  if (r.width() <= 0 || r.height() <= 0) return;
  QPainter p(&FrontLayer);
  p.setOpacity(kTintOpacity / 255.0);
  // Copies the same region of TintLayer to the same position at about 43% opacity.
  p.drawImage(r.topLeft(), TintLayer, r);
}

void DrawBackend::RestoreStrip(int x, int w) {
  // Restores columns [x − w, x + w), clipped to the image, at 4 bytes a pixel. For example, x 100
  // and w 4 restore columns 96..103, which is 32 bytes per row.
  const int left = std::max(0, x - w);
  const int right = std::min(width, x + w);
  if (right <= left) return;
  const size_t bytes = size_t(right - left) * 4;
  for (int y = 0; y < height; ++y) {
    std::memcpy(FrontLayer.scanLine(y) + left * 4, BackLayer.constScanLine(y) + left * 4, bytes);
  }
  // The restored columns have lost their tint. Only their part inside the remembered SelRect is
  // blended again, so the result matches what ComposeSelection produced.
  if (SelShown) {
    const QRect strip(left, 0, right - left, height);
    BlendTint(strip.intersected(SelRect));
  }
}

void DrawBackend::DrawCursorLine(int x) {
  const int R = RulerHeight;
  const int H = height;
  QPainter p(&FrontLayer);
  p.setPen(palette.CursorColour);
  p.drawLine(x, R, x, H);
  // Each triangle is 7 pixels wide and 2 deep and points into the wave area. With x 50 and R 20
  // the top one runs (47,20), (53,20), (50,22).
  const QPoint top[4] = {{x - 3, R}, {x + 3, R}, {x, R + 2}, {x - 3, R}};
  const QPoint bottom[4] = {{x - 3, H - 1}, {x + 3, H - 1}, {x, H - 3}, {x - 3, H - 1}};
  p.drawPolyline(top, 4);
  p.drawPolyline(bottom, 4);
}

void DrawBackend::SetFont(const QString& name, int pointSize) {
  // Repeating the same face and size keeps the font already built; the ruler and scale code call
  // this on every redraw.
  if (name == fontName && pointSize == fontPoints) return;
  fontName = name;
  fontPoints = pointSize;
  // The label face comes with its list of stand-ins for machines without it.
  font = name.compare(QLatin1String("Tahoma"), Qt::CaseInsensitive) == 0 ? UiFont(12) : QFont(name);
  // The given size replaces whatever size the chosen face came with.
  font.setPointSize(pointSize);
  font.setStyleHint(QFont::SansSerif);
}

int DrawBackend::TextHeight(const QString& text) const {
  // Metrics are taken against BackLayer, so the image's resolution decides the sizes. Empty text
  // counts as 0 high.
  return text.isEmpty() ? 0 : QFontMetrics(font, &BackLayer).height();
}

int DrawBackend::TextWidth(const QString& text) const {
  return QFontMetrics(font, &BackLayer).horizontalAdvance(text);
}

void DrawBackend::TextOut(int x, int y, const QString& text) {
  QPainter p(&BackLayer);
  p.setFont(font);
  p.setPen(palette.Ink);
  // y is the top of the text, but drawText expects the baseline, so the ascent is added.
  p.drawText(x, y + QFontMetrics(font, &BackLayer).ascent(), text);
}

void DrawBackend::DrawLines(const LineArray& lines, const QColor& colour) {
  if (lines.empty()) return;
  QPainter p(&BackLayer);
  p.setPen(colour);
  for (const LinePoints& l : lines) p.drawLine(l.x1, l.y1, l.x2, l.y2);
}

void DrawBackend::DrawSeparators(const LineArray& lines) { DrawLines(lines, palette.SeparatorColour); }
void DrawBackend::DrawZeroLines(const LineArray& lines) { DrawLines(lines, palette.ZeroLineColour); }
void DrawBackend::DrawTimeGrid(const LineArray& lines) { DrawLines(lines, palette.GridColour); }
void DrawBackend::DrawAmplitudeGrid(const LineArray& lines) { DrawLines(lines, palette.GridColour); }
void DrawBackend::DrawRulerTicks(const LineArray& lines) { DrawLines(lines, palette.Ink); }

void DrawBackend::DrawWaveform(int lanes, double half, const PointPair& polylines, int count,
                               int dotRadius) {
  QPainter p(&BackLayer);
  // Lane i is centred at Nearest((2i + 1) × half) below the ruler and clipped to rows c − e + 1..c
  // + e − 2, left of the margin, so values past full scale stay inside their lane. With half 50
  // and R 20, lane 0 is centred at 70 and clipped to rows 21..118.
  const int e = Nearest(half);
  // polylines has two slots, so at most two lanes are drawn, whatever lanes says.
  for (int i = 0; i < lanes && i < int(polylines.size()); ++i) {
    const int c = Nearest((2 * i + 1) * half) + RulerHeight;
    p.setClipRect(QRect(QPoint(0, c - e + 1), QPoint(width - MarginWidth - 1, c + e - 2)));
    const QColor colour = palette.WaveActive;
    p.setPen(colour);
    const int n = std::min<int>(count, int(polylines[i].size()));
    if (n > 0) p.drawPolyline(polylines[i].data(), n);
    if (dotRadius > 0) {
      // Square dots: crisp on every screen, and each pixel of one is the
      // wave's colour.
      for (int k = 0; k < n; ++k) {
        const QPoint q = polylines[i][size_t(k)];
        // Draws a square of side 2 × dotRadius + 1 centred on the point; radius 2 gives 5 × 5
        // pixels.
        p.fillRect(QRect(q.x() - dotRadius, q.y() - dotRadius, 2 * dotRadius + 1, 2 * dotRadius + 1), colour);
      }
    }
    p.setClipping(false);
  }
}

}  // namespace corvella
