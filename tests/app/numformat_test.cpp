/*
 * Checks the app's number and time formatting through table-driven cases. It covers play times as
 * hours:minutes:seconds, with hours that keep counting past 24 and past two digits, and tenths cut
 * rather than rounded. It also covers significant-digit rounding followed by one decimal under the
 * default QLocale, ties rounded to the even neighbour, and the key readout that adds the key heard
 * after a pitch shift.
 */
#include "app/numformat.h"

#include <QLocale>
#include <gtest/gtest.h>

namespace corvella {}
using namespace corvella;

// Hours never wrap: 90000000 ms is 25 h and 360000000 ms is 100 h, so the hour field grows past
// two digits.
TEST(FormatPlayTime, HoursMinutesSecondsWithoutWrapping) {
  const struct {
    int64_t ms;
    const char* text;
  } cases[] = {
      {0, "00:00:00"},        {59999, "00:00:59"},        {60000, "00:01:00"},
      {3723000, "01:02:03"},  {90000000, "25:00:00"},     {3599999, "00:59:59"},
      {360000000, "100:00:00"},
  };
  for (const auto& c : cases) EXPECT_EQ(FormatPlayTime(c.ms), c.text) << c.ms;
}

// Tenths are truncated, not rounded: 3723450 ms is 01:02:03 plus 450 ms, shown as .4, and 59999
// gives 59.9 rather than 01:00.0; a negative time shows as zero.
TEST(FormatPlayTime, TenthsAreCut) {
  const struct {
    int64_t ms;
    const char* text;
  } cases[] = {{0, "00:00:00.0"}, {99, "00:00:00.0"}, {3723450, "01:02:03.4"}, {59999, "00:00:59.9"},
               {90000000, "25:00:00.0"}, {-5, "00:00:00.0"}};
  for (const auto& c : cases) EXPECT_EQ(FormatPlayTimeTenths(c.ms), c.text) << c.ms;
}

TEST(FormatSignificant, RoundsToSignificantDigitsThenOneDecimal) {
  // The default locale is process-wide, so it is set to C before and after the German case to keep
  // its separators from reaching other tests.
  QLocale::setDefault(QLocale::c());
  EXPECT_EQ(F7(100.0), "100.0");
  EXPECT_EQ(F7(-50.0), "-50.0");
  EXPECT_EQ(F7(6.6947), "6.7");
  EXPECT_EQ(F3(2.5), "2.5");
  EXPECT_EQ(F3(-12.0), "-12.0");
  EXPECT_EQ(F3(123.45), "123.0");  // three significant digits first
  EXPECT_EQ(F7(0.0), "0.0");
  // -0.01 rounds to zero and is printed without a minus sign.
  EXPECT_EQ(F7(-0.01), "0.0");
  QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
  // 1234.56 to seven significant digits keeps one decimal, 1234.6, which German formatting groups
  // with a dot and separates with a comma.
  EXPECT_EQ(F7(1234.56), "1.234,6");
  QLocale::setDefault(QLocale::c());
}

TEST(RoundHalfEven, HalvesGoToTheEvenNeighbour) {
  // Ties go to the even neighbour, so 127.5 and 128.5 both give 128 and -2.5 gives -2; values off
  // the half round as usual.
  EXPECT_EQ(RoundHalfEven(2.5), 2);
  EXPECT_EQ(RoundHalfEven(3.5), 4);
  EXPECT_EQ(RoundHalfEven(127.5), 128);
  EXPECT_EQ(RoundHalfEven(128.5), 128);
  EXPECT_EQ(RoundHalfEven(-2.5), -2);
  EXPECT_EQ(RoundHalfEven(2.4999), 2);
  EXPECT_EQ(RoundHalfEven(2.5001), 3);
}

// The key's number counts semitones from C (0 C, 10 Bb, 11 B) and its flag marks minor; pitch is
// in tenths of a semitone. For example, 20 lifts Bm two semitones to C#m, 3 rounds back to the
// song's own key so no arrow shows, 24 is 2.4 semitones and is marked near C, and 120 is a full
// octave so only the name shows. A default key gives no text.
TEST(KeyReadout, TheSongsKeyAndTheKeyHeardNow) {
  const struct {
    MusicKey key;
    double pitchTenths;
    const char* text;
  } cases[] = {
      {{11, true}, 0, "Bm"},
      {{11, true}, 20, "Bm \u2192 C#m"},
      {{11, true}, -10, "Bm \u2192 Bbm"},
      {{10, false}, 3, "Bb"},               // nearest is the song's own key
      {{10, false}, 24, "Bb \u2192 \u2248C"},  // between two keys: the nearest, marked
      {{0, false}, 120, "C"},               // an octave up
      {{}, 20, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(KeyReadout(c.key, c.pitchTenths), QString::fromUtf8(c.text));
}
