/*
 * Tests check that GradientSlider ignores equal, out-of-range and non-finite positions and reports
 * each stored change once, and that keys and mouse clicks land on whole steps within the range.
 * They also check its two-decimal text, GradientButton's default and transport colours, and that
 * GradientPanel paints a rounded cream gradient. TSliderProbe gives each slider test a -120..120
 * slider whose change handler records every value it reports.
 */
#include "widgets/gradientslider.h"

#include <QTest>
#include <cmath>
#include <gtest/gtest.h>
#include <limits>
#include <vector>

#include "widgets/gradientbutton.h"
#include "widgets/gradientpanel.h"

namespace corvella {}
using namespace corvella;

namespace {

struct TSliderProbe {
  GradientSlider slider;
  std::vector<double> events;
  TSliderProbe() {
    slider.SetRange(-120, 120);
    // 241 is the count of whole values from -120 to 120 inclusive.
    slider.resize(241 + 14, 25);
    // The handler checks the sender and that Position() already equals the reported value, so
    // events holds each stored value in firing order.
    slider.OnPositionChanged = [this](GradientSlider* s, double p) {
      EXPECT_EQ(s, &slider);
      EXPECT_EQ(s->Position(), p);  // stored before the event fires
      events.push_back(p);
    };
  }
};

}  // namespace

// Equal, out-of-range and NaN values do nothing; others are stored and fire once.
TEST(GPSlider, PositionRule) {
  TSliderProbe probe;
  GradientSlider& s = probe.slider;
  s.SetPosition(0);  // equal to the start value
  // 121 lies above the maximum and -120.5 below the minimum.
  s.SetPosition(121);
  s.SetPosition(-120.5);
  s.SetPosition(std::nan(""));
  s.SetPosition(std::numeric_limits<double>::infinity());
  s.SetPosition(-std::numeric_limits<double>::infinity());
  EXPECT_TRUE(probe.events.empty());
  EXPECT_EQ(s.Position(), 0);
  s.SetPosition(111.73);
  // The repeat equals the stored value, so it adds no second event.
  s.SetPosition(111.73);
  s.SetPosition(120);
  s.SetPosition(-120);
  EXPECT_EQ(probe.events, (std::vector<double>{111.73, 120, -120}));
  EXPECT_EQ(s.Position(), -120);
}

// Keys move in whole steps from the minimum and stop at the ends.
TEST(GPSlider, KeysMoveInWholeSteps) {
  TSliderProbe probe;
  GradientSlider& s = probe.slider;
  // 10.4 lies between steps; Right goes to the next whole value, 11, and two Lefts then give 10
  // and 9.
  s.SetPosition(10.4);
  // Drops the event from setting 10.4 so only key moves are counted.
  probe.events.clear();
  QTest::keyClick(&s, Qt::Key_Right);
  EXPECT_EQ(s.Position(), 11);
  QTest::keyClick(&s, Qt::Key_Left);
  QTest::keyClick(&s, Qt::Key_Left);
  EXPECT_EQ(s.Position(), 9);
  QTest::keyClick(&s, Qt::Key_End);
  EXPECT_EQ(s.Position(), 120);
  QTest::keyClick(&s, Qt::Key_Right);  // at the end: nothing
  QTest::keyClick(&s, Qt::Key_Home);
  EXPECT_EQ(s.Position(), -120);
  EXPECT_EQ(probe.events, (std::vector<double>{11, 10, 9, 120, -120}));
}

// Clicking and dragging land on whole steps.
TEST(GPSlider, DraggingLandsOnWholeSteps) {
  TSliderProbe probe;
  GradientSlider& s = probe.slider;
  s.show();
  // Clicks every 7th pixel at y = 12, the vertical middle of the 25-pixel height.
  for (int x = 0; x < s.width(); x += 7) {
    QTest::mouseClick(&s, Qt::LeftButton, Qt::NoModifier, QPoint(x, 12));
    EXPECT_EQ(s.Position(), std::round(s.Position())) << x;
    EXPECT_GE(s.Position(), -120);
    EXPECT_LE(s.Position(), 120);
  }
  // The leftmost pixel maps to the minimum and the rightmost to the maximum.
  QTest::mouseClick(&s, Qt::LeftButton, Qt::NoModifier, QPoint(0, 12));
  EXPECT_EQ(s.Position(), -120);
  QTest::mouseClick(&s, Qt::LeftButton, Qt::NoModifier, QPoint(s.width() - 1, 12));
  EXPECT_EQ(s.Position(), 120);
}

TEST(GPSlider, ToolTipShowsTwoDecimals) {
  GradientSlider s;
  s.SetRange(-1200, 1200);
  // 111.7288 rounded to two decimals gives 111.73; the wider range keeps the value inside it.
  s.SetPosition(111.7288);
  EXPECT_EQ(s.PositionText(), "111.73");
}

TEST(GPButton, TransportStyle) {
  GradientButton b;
  EXPECT_EQ(b.GradientTop(), QColor(255, 255, 255));
  EXPECT_TRUE(b.font().bold());
  b.SetTransportStyle();
  EXPECT_EQ(b.GradientTop(), QColor(0, 0, 0));
  EXPECT_EQ(b.GradientBottom(), QColor(42, 42, 42));
  EXPECT_EQ(b.TextColor(), QColor(255, 255, 255));
  EXPECT_EQ(b.HoverColor(), QColor(1, 56, 78));
  EXPECT_EQ(b.HoverTextColor(), QColor(119, 206, 253));
  // The painted button shows the gradient's dark colour.
  b.setText("PLAY");
  b.resize(81, 28);
  const QImage img = b.grab().toImage();
  // Samples a pixel near the left edge at mid-height; red below 40 shows the dark gradient was
  // painted.
  const QColor mid = img.pixelColor(3, img.height() / 2);
  EXPECT_LT(mid.red(), 40);
}

TEST(GPPanel, PaintsRoundedCreamGradient) {
  GradientPanel p;
  p.resize(265, 55);
  // Starting from a transparent image means any pixel the panel leaves unpainted keeps alpha below
  // 255.
  QImage img(p.size(), QImage::Format_ARGB32);
  img.fill(Qt::transparent);
  p.render(&img, QPoint(), QRegion(), QWidget::DrawChildren);
  EXPECT_EQ(p.CornerRadius, 30);
  EXPECT_EQ(p.GradientBottom, QColor(255, 247, 223));
  // The corner lies outside the rounded shape, the centre inside it.
  EXPECT_LT(qAlpha(img.pixel(1, 1)), 255);
  const QColor centre = img.pixelColor(132, 27);
  EXPECT_EQ(centre.red(), 255);
  EXPECT_GT(centre.green(), 240);
}
