/*
 * Pure arithmetic for the view: frame and column conversion, window clamping and zooming, ruler
 * and amplitude steps, and label text. Redraws take their scale from SamplesPerPixelFor, every
 * position from FrameToX or XToFrame, the time ruler from RulerStep and RoundStep10, and the scale
 * from AmplitudeSteps.
 */
#include "waveview/viewmath.h"

#include <QLocale>
#include <algorithm>
#include <cmath>

namespace corvella {

namespace {

// 2^30 columns: far beyond any screen, yet well inside int.
constexpr int64_t kColumnLimit = int64_t(1) << 30;

// Nearest integer, halves to even (the default rounding mode).
int64_t Nearest(double v) { return std::llrint(v); }

}  // namespace

int FrameToX(int64_t p, int64_t viewStart, double spp) {
  // For spp 2.5, viewStart 3 and p 10: trunc(4) − trunc(1.2) = 3. XToFrame(3) gives Nearest(7.5) +
  // 3 = 11, so the two functions are not exact inverses.
  const int64_t a = int64_t(std::trunc(double(p) / spp));
  const int64_t b = int64_t(std::trunc(double(viewStart) / spp));
  return int(std::clamp(a - b, -kColumnLimit, kColumnLimit));
}

int64_t XToFrame(int x, int64_t viewStart, double spp) { return Nearest(double(x) * spp) + viewStart; }

int64_t FramesToMs(int64_t p, int rate) {
  if (rate == 0) return 0;
  return Nearest(double(p) / double(rate) * 1000.0);
}

void NormalizeWindow(ViewWindow& w, int64_t frameCount) {
  if (w.ViewStart >= frameCount || w.ViewStart < 0) w.ViewStart = 0;
  if (w.ViewEnd >= frameCount || w.ViewEnd < 0) w.ViewEnd = frameCount - 1;
  w.ViewLength = w.ViewEnd + 1 - w.ViewStart;
  // Only a length of exactly 0 is replaced by the whole file.
  if (w.ViewLength == 0 && frameCount > 0) {
    w.ViewStart = 0;
    w.ViewEnd = frameCount - 1;
    w.ViewLength = frameCount;
  }
}

double SamplesPerPixelFor(int64_t viewLength, int waveWidth) {
  // 1001 frames over 500 columns give 2.0; a single frame gives 0, which is raised to 0.00001.
  const double spp = waveWidth != 0 ? double(viewLength - 1) / double(waveWidth) : 0.0;
  return spp > 0 ? spp : 0.00001;
}

ViewRange ClampRange(int64_t start, int64_t count, int64_t frameCount, int64_t minCount) {
  if (frameCount <= 0) return {};
  // The lower bound is minCount raised to 1 and capped at frameCount. So 20 frames from a 5-frame
  // file gives {0, 5}.
  const int64_t c = std::clamp<int64_t>(count, std::min(std::max<int64_t>(minCount, 1), frameCount), frameCount);
  return {std::clamp<int64_t>(start, 0, frameCount - c), c};
}

ViewRange ZoomRange(ViewRange r, double factor, int64_t anchor, int x, int waveWidth, int64_t frameCount,
                        int64_t minCount) {
  // Zero, negative and NaN factors all count as 1.
  if (!(factor > 0)) factor = 1;
  // Capped so that llrint stays within int64_t.
  const int64_t count = std::llrint(std::min(double(r.Count) / factor, 4e18));
  const ViewRange sized = ClampRange(0, count, frameCount, minCount);
  const double spp = SamplesPerPixelFor(sized.Count, waveWidth);
  const int column = std::clamp(x, 0, std::max(waveWidth, 0));
  // The frames left of the column are subtracted from the anchor. Example: a count of 1000 halved
  // to 500 over 500 columns gives spp 0.998. Column 250 then spans Nearest(249.5) = 250 frames, so
  // the start is anchor − 250.
  return ClampRange(anchor - Nearest(double(column) * spp), sized.Count, frameCount, minCount);
}

QString FormatRulerTimeFine(int64_t tenthsOfMs) {
  const uint64_t u = uint64_t(tenthsOfMs);
  const QString ms = FormatRulerTime(int64_t(u / 10));
  // The tenths digit follows the millisecond text.
  return ms + QChar(u'0' + int(u % 10));
}

QString FormatRulerTime(int64_t ms) {
  const uint64_t u = uint64_t(ms);
  // Example: 3723456 ms gives 62 minutes, which is 1 hour and 2 minutes, plus 3 seconds and 456
  // ms, so the text is 01:02:03.456.
  uint64_t minutes = u / 60000;
  const uint64_t hours = minutes / 60;
  if (hours > 0) minutes -= 60 * hours;
  const uint64_t seconds = (u % 60000) / 1000;
  const uint64_t millis = u % 1000;
  return QStringLiteral("%1:%2:%3.%4")
      .arg(hours, 2, 10, QLatin1Char('0'))
      .arg(minutes, 2, 10, QLatin1Char('0'))
      .arg(seconds, 2, 10, QLatin1Char('0'))
      .arg(millis, 3, 10, QLatin1Char('0'));
}

int64_t RoundStep10(int64_t f) {
  if (f < 1) f = 1;
  int64_t v = 1;
  while (f / v > 0) v *= 10;
  v /= 10;
  return ((f + v / 2) / v) * v;
}

RulerSpacing RulerStep(int labelWidth, int64_t span, int waveWidth, int sampleRate, int64_t viewStart,
                     int64_t viewEnd, double spp) {
  RulerSpacing r;
  const int labels = std::max(1, labelWidth > 0 ? waveWidth / (4 * labelWidth) : 1);
  // Example: a 10 s span (100000 tenths) with 5 labels gives step10 20000; at 44100 Hz, Step is
  // 88200 frames.
  const int64_t step10 = RoundStep10(span / labels);
  r.Step = std::max<int64_t>(1, Nearest(double(step10) * sampleRate / 10000.0));
  // Truncation toward zero rounds a negative start up, so First is moved back one step.
  r.First = int64_t(std::trunc(double(viewStart) / double(r.Step))) * r.Step;
  if (r.First > viewStart) r.First -= r.Step;
  // Ticks k ≥ 1 with First + k × Step < viewEnd.
  const int64_t gap = viewEnd - r.First;
  // Example: First 88200, viewEnd 540999 and Step 88200 give gap 452799 and Count 5, so the last
  // tick is at 529200.
  r.Count = gap > 0 ? (gap - 1) / r.Step : 0;
  r.MinorPixels = double(r.Step) / (10.0 * spp);
  return r;
}

AmplitudeScale AmplitudeSteps(int amplitudePixels, int halfText) {
  AmplitudeScale a;
  if (amplitudePixels <= 4 * halfText || halfText < 0) return a;
  // Example: 200 pixels with halfText 6 give n 8 and d 0.125. Then e is −1 and m is 1.25, which is
  // above 1, so m becomes 0.125 and e becomes 0. That yields s 0.25 and t 4.
  const int n = std::max(2, halfText > 0 ? amplitudePixels / (4 * halfText) : 2);
  const double d = 1.0 / n;
  int e = int(Nearest(std::log10(d)));
  if (d >= 1) e += 1;
  double m = d / std::pow(10.0, e);
  if (m > 1) {
    m /= 10;
    e += 1;
  }
  const double p = std::pow(10.0, e);
  double s = m <= 0.1 ? p * 0.1 : m <= 0.25 ? p * 0.25 : m <= 0.5 ? p * 0.5 : p;
  int64_t t = Nearest(1.0 / s);
  // A step that still gives more lines than fit is widened by half again until it fits.
  while (t > n) {
    s *= 1.5;
    t = Nearest(1.0 / s);
  }
  a.Count = int(t);
  a.Step = s;
  // Pixels per step, which is amplitudePixels × s: 50 in the example above.
  a.Pixels = amplitudePixels / (1.0 / s);
  return a;
}

QString FormatAmplitude(double v) {
  const QString text = QLocale().toString(v, 'f', 2);
  // Negative values already carry their minus sign; zero gets no sign.
  return v > 0 ? QLatin1Char('+') + text : text;
}

int RulerLabelLeft(int tickX, int labelWidth) { return std::max(0, tickX - labelWidth / 2); }

}  // namespace corvella
