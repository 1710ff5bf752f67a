/*
 * Turns numbers into the window's read-out texts: times as hours, minutes and seconds or as
 * minutes, seconds and milliseconds, values rounded to significant digits, key names shifted by
 * pitch, and tempo and BPM values. It also maps the tempo slider's position to a percentage and
 * back, with 1200 positions doubling the tempo.
 */
#include "app/numformat.h"

#include <QLocale>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace corvella {

QString FormatSignificant(double v, int significant) {
  if (!std::isfinite(v)) return QLocale().toString(v);
  char buf[64];
  // Rounds to the given number of significant digits through %e: 12.345 with 3 gives "1.23e+01",
  // read back as 12.3, then shown with one decimal.
  std::snprintf(buf, sizeof buf, "%.*e", significant - 1, v);
  double r = std::strtod(buf, nullptr);
  QString text = QLocale().toString(r, 'f', 1);
  // A value that rounds to zero is shown without a sign.
  if (std::fabs(r) < 0.05) text = QLocale().toString(0.0, 'f', 1);
  return text;
}

QString FormatPlayTime(int64_t ms) {
  if (ms < 0) ms = 0;
  int64_t minutes = ms / 60000;
  const int64_t hours = minutes / 60;
  // Hours are taken out of the minutes, so minutes stay below 60.
  if (hours > 0) minutes -= hours * 60;
  const int64_t seconds = (ms % 60000) / 1000;
  return QString::asprintf("%.2u:%.2u:%.2u", unsigned(hours), unsigned(minutes), unsigned(seconds));
}

QString FormatFrameTime(int64_t frame, int rate) {
  // Frame 66150 at 44100 Hz is 1500 ms, shown as "0:01.500".
  const int64_t ms = std::llround(double(frame) * 1000.0 / std::max(1, rate));
  return QString("%1:%2.%3")
      .arg(ms / 60000)
      .arg(ms / 1000 % 60, 2, 10, QChar('0'))
      .arg(ms % 1000, 3, 10, QChar('0'));
}

QString FormatPlayTimeTenths(int64_t ms) {
  if (ms < 0) ms = 0;
  // Adds the tenths digit: 61234 ms gives "00:01:01.2".
  return FormatPlayTime(ms) + QString(".%1").arg((ms % 1000) / 100);
}

double RoundHalfEven(double v) {
  const double f = std::floor(v);
  const double diff = v - f;
  if (diff > 0.5) return f + 1;
  if (diff < 0.5) return f;
  // Exact halves go to the even neighbour: 2.5 gives 2 and 3.5 gives 4.
  return std::fmod(f, 2.0) == 0 ? f : f + 1;
}

QString KeyReadout(MusicKey key, double pitchTenths) {
  if (!key.Valid()) return {};
  const QString from = QString::fromStdString(KeyName(key));
  const double semitones = pitchTenths / 10.0;
  const int shift = int(std::lround(semitones));
  if (TransposeKey(key, shift) == key) return from;  // unshifted, or whole octaves
  // The approximation sign marks a shift that is off a whole semitone by 0.05 or more.
  const QString near = std::fabs(semitones - shift) >= 0.05 ? QStringLiteral("\u2248") : QString();
  return from + QStringLiteral(" \u2192 ") + near + QString::fromStdString(KeyName(TransposeKey(key, shift)));
}

QString SemitoneText(double tenths) { return (tenths > 0 ? "+" : "") + F3(tenths / 10) + " st"; }

QString TempoText(float percent) { return (percent > 0 ? "+" : "") + F7(percent) + " %"; }

QString BpmText(double value) {
  // Whole values are shown without decimals.
  if (value == std::round(value)) return QString::number(std::llround(value));
  return QLocale().toString(value, 'f', 1);
}

float TempoPercentAt(double position) {
  const float r = float(std::pow(2.0, -position / 1200.0));
  return float((1.0f / r) * 100.0f - 100.0f);
}

double TempoPositionFor(double percent) { return 1200.0 * std::log2(1.0 + percent / 100.0); }

double TempoStepPosition(double position, int percent) {
  // From the current percentage to the next whole one in that direction,
  // then on by whole percents.
  const double now = TempoPercentAt(position);
  const double nearest = std::round(now);
  // At 10.4 % a step of +1 first reaches 11; within 0.001 of a whole percentage the step counts
  // from that value.
  const double base =
      std::fabs(now - nearest) < 1e-3 ? nearest : (percent > 0 ? std::floor(now) : std::ceil(now));
  const double target = base + percent;
  // The inverse of TempoPercentAt: 100 % gives position 1200.
  return 1200.0 * std::log2(1.0 + target / 100.0);
}

}  // namespace corvella
