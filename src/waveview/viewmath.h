#pragma once
// Arithmetic of the waveform view that needs no pixels: the mapping between
// frames and pixel columns, the visible window, the time ruler's step, the
// amplitude scale's step and the texts of the ruler labels.
//
// Frames are int64_t counted from 0; columns are pixels from the left edge of
// the wave area; spp is frames per pixel column (always > 0 once the view has
// laid itself out). Everything here is pure and thread-agnostic.

#include <QString>
#include <cstdint>

namespace corvella {

// Column of frame p: Trunc(p / spp) − Trunc(viewStart / spp), each quotient
// truncated toward zero on its own. Kept within ±2^30 so that callers may
// hand far-away columns to the painter without overflowing it.
int FrameToX(int64_t p, int64_t viewStart, double spp);

// Frame at column x: x × spp rounded half to even, plus viewStart.
int64_t XToFrame(int x, int64_t viewStart, double spp);

// p frames at rate in milliseconds, rounded to the nearest; 0 when rate is 0.
int64_t FramesToMs(int64_t p, int rate);

// The visible window [ViewStart, ViewEnd] (inclusive) of a file of frameCount frames.
struct ViewWindow {
  int64_t ViewStart = 0;
  int64_t ViewEnd = 0;
  int64_t ViewLength = 0;
};

// Pulls the window back into the file: an out-of-range start becomes 0, an
// out-of-range end becomes frameCount − 1; an empty result with a non-empty
// file becomes the whole file. With frameCount 0 the window ends at −1 with
// length 0 (the empty state).
void NormalizeWindow(ViewWindow& w, int64_t frameCount);

// Frames per pixel for a window of viewLength frames over waveWidth columns:
// (viewLength − 1) / waveWidth, replaced by 0.00001 when not positive.
double SamplesPerPixelFor(int64_t viewLength, int waveWidth);

// The visible range as the view publishes it: Count frames from Start.
struct ViewRange {
  int64_t Start = 0;
  int64_t Count = 0;
  bool operator==(const ViewRange&) const = default;
};

// The narrowest window the view zooms to: a handful of frames, each one many
// columns wide, or the whole file when it is shorter.
constexpr int64_t kMinVisibleFrames = 10;

// count frames from start, pulled into a file of frameCount frames: count
// within [min(minCount, frameCount), frameCount], then start within
// [0, frameCount − count]. {0, 0} for an empty file.
ViewRange ClampRange(int64_t start, int64_t count, int64_t frameCount, int64_t minCount = kMinVisibleFrames);

// The window after zooming r by factor (above 1 zooms in) so that frame anchor
// stays at column x of a wave area waveWidth columns wide (x is pulled into
// [0, waveWidth]); clamped as by ClampRange, which may move the anchor when
// the window meets an end of the file.
ViewRange ZoomRange(ViewRange r, double factor, int64_t anchor, int x, int waveWidth, int64_t frameCount,
                        int64_t minCount = kMinVisibleFrames);

// "hh:mm:ss.mmm" with hours not wrapped and at least two digits each
// (three for the milliseconds).
QString FormatRulerTime(int64_t ms);

// "hh:mm:ss.mmmm" from tenths of a millisecond, for ruler steps shorter than
// a millisecond.
QString FormatRulerTimeFine(int64_t tenthsOfMs);

// Left edge of a ruler label centred on its tick at column tickX, kept inside
// the ruler so that the first label is not cut at the left edge.
int RulerLabelLeft(int tickX, int labelWidth);

// The time ruler's major ticks: every Step frames starting at First (at or
// before the window's first frame); Count further ticks lie before the
// window's last frame; MinorPixels is the spacing of the nine minor ticks.
struct RulerSpacing {
  int64_t Step = 1;
  int64_t First = 0;
  int64_t Count = 0;
  double MinorPixels = 0;
};

// The duration per label, in tenths of a millisecond, rounded half up to one
// significant digit (3456 → 3000, 9600 → 10000). f below 1 counts as 1.
int64_t RoundStep10(int64_t f);

// Chooses the ruler's major step so that about waveWidth / (4 × labelWidth)
// labels fit; span is the window's duration in tenths of a millisecond.
RulerSpacing RulerStep(int labelWidth, int64_t span, int waveWidth, int sampleRate, int64_t viewStart,
                     int64_t viewEnd, double spp);

// The amplitude scale of one lane: Count labelled grid lines on each side of
// the zero line, Step apart in sample value (full scale 1.0) and Pixels apart
// on the screen. Count is 0 when amplitudePixels leaves no room for labels
// of half-height halfText.
struct AmplitudeScale {
  int Count = 0;
  double Step = 0;
  double Pixels = 0;
};
AmplitudeScale AmplitudeSteps(int amplitudePixels, int halfText);

// Label of an amplitude grid line: two decimals in the user's locale with its
// group and decimal separators; a '+' before positive values.
QString FormatAmplitude(double v);

}  // namespace corvella
