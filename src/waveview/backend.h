#pragma once
// Drawing back end of the waveform view: three off-screen images and the
// few drawing operations the view needs.
//
//  - BackLayer: the static picture (lanes, ruler, grid, scale, waveform).
//    Rebuilt only when the view redraws everything.
//  - FrontLayer: BackLayer plus the selection tint and the cursor; this is
//    the only image ever copied to the screen.
//  - TintLayer: filled with the selection colour, blended onto FrontLayer at a
//    constant opacity of 110/255.
//
// All coordinates are pixels of the control, y down. The ruler strip is
// [0, RulerHeight) across the whole width, the wave area x in
// [0, width − MarginWidth), the amplitude margin the columns right of it.
// GUI thread only. The back end does not own the palette.

#include <QColor>
#include <QFont>
#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <array>
#include <cstdint>
#include <vector>

class QPainter;

namespace corvella {

struct ViewPalette {
  QColor LaneTop{65, 108, 153};
  QColor LaneBottom{32, 64, 102};
  QColor RulerFace{240, 240, 240};
  QColor WaveActive{230, 240, 250};
  QColor SelectionTint{255, 255, 0};
  QColor Ink{0, 0, 0};
  QColor GridColour{111, 135, 159};
  QColor CursorColour{255, 0, 0};
  QColor SeparatorColour{255, 255, 255};
  QColor ZeroLineColour{140, 23, 23};
};

// The palette with RulerFace taken from the application style's button colour.
ViewPalette MakePalette();

// One segment from (x1, y1) to (x2, y2).
struct LinePoints {
  int32_t x1, y1, x2, y2;
};
using LineArray = std::vector<LinePoints>;

// Pixel polylines of the waveform, one slot per channel (always two slots).
using PointPair = std::array<std::vector<QPoint>, 2>;

// Constant opacity of the selection tint, out of 255.
constexpr int kTintOpacity = 110;

class DrawBackend {
 public:
  DrawBackend(const ViewPalette& palette, int width, int height, int marginWidth, int rulerHeight);

  // Resizes the three layers (contents undefined except TintLayer, refilled).
  void ResizeLayers(int width, int height);
  // Copies FrontLayer to p at (0, 0).
  void BlitTo(QPainter& p) const;

  // Ruler strip and margin in RulerFace; lanes 0..lanes−1 between x1 and x2 as
  // vertical gradients; the border lines under the ruler and left of the
  // margin. half: half a lane's height.
  void DrawBackground(int lanes, double half, int x1, int x2);
  // Eleven grid lines evenly across the wave area, below the ruler.
  void DrawEmptyGrid();

  // FrontLayer := BackLayer, tinted over rect when shown; remembered for RestoreStrip.
  void ComposeSelection(const QRect& rect, bool shown);
  // Blends TintLayer over FrontLayer within rect (nothing when rect has no width).
  void BlendTint(const QRect& rect);
  // Copies columns [x − w, x + w) from BackLayer to FrontLayer and re-tints
  // the part of them inside the last composed selection.
  void RestoreStrip(int x, int w);
  // Cursor line at column x with a small triangle at the top and the bottom.
  void DrawCursorLine(int x);

  void SetFont(const QString& name, int pointSize);
  int TextHeight(const QString& text) const;
  int TextWidth(const QString& text) const;
  void TextOut(int x, int y, const QString& text);

  void DrawSeparators(const LineArray& lines);
  void DrawZeroLines(const LineArray& lines);
  void DrawTimeGrid(const LineArray& lines);
  void DrawAmplitudeGrid(const LineArray& lines);
  void DrawRulerTicks(const LineArray& lines);

  // One polyline per lane (the first count points of its slot), clipped to the
  // lane's interior, in WaveActive.
  // With dotRadius > 0 each point also gets a dot of that radius (the
  // samples themselves, when zoomed in far enough to tell them apart).
  void DrawWaveform(int lanes, double half, const PointPair& polylines, int count,
                    int dotRadius = 0);

  int Width() const { return width; }
  int Height() const { return height; }

  QImage BackLayer;
  QImage FrontLayer;
  QImage TintLayer;
  QRect SelRect;
  bool SelShown = false;

 private:
  void DrawLines(const LineArray& lines, const QColor& colour);

  const ViewPalette& palette;
  int width = 0;
  int height = 0;
  int MarginWidth;
  int RulerHeight;
  QFont font;
  QString fontName;
  int fontPoints = 0;
};

}  // namespace corvella
