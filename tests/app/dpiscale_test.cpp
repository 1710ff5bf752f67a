#include "app/dpiscale.h"

#include "app/numformat.h"

#include <QLabel>

#include "app/mainwindow.h"
#include "appfixture.h"
#include "widgets/gradientbutton.h"
#include "widgets/gradientpanel.h"
#include "widgets/gradientslider.h"

namespace corvella {}
using namespace corvella;

TEST(DpiFactor, HalfStepsWithHalvesToEven) {
  const struct {
    double dpi;
    float factor;
  } cases[] = {{96, 1.0f}, {120, 1.0f}, {144, 1.5f}, {168, 2.0f}, {192, 2.0f}, {72, 1.0f}, {240, 2.5f}};
  for (const auto& c : cases) EXPECT_EQ(DpiFactor(c.dpi), c.factor) << c.dpi;
}

TEST(DpiFactor, RemainingDpiIsTheLogicalResolution) {
  EXPECT_EQ(RemainingDpi(nullptr), 96.0);
}

using Skin = TSettingsSandbox;

// Buttons, labels and sliders get left, top, width and height scaled with
// halves to even; labels also their font height; panels are left alone.
TEST_F(Skin, ScalesButtonsLabelsAndSliders) {
  QuietStart();
  MainWindow w;
  ASSERT_EQ(w.OpenButton->geometry(), QRect(30, 15, 97, 28));
  // The time read-out is centred on column 70 of its panel, at row 14.
  ASSERT_NEAR(w.TimeLabel->geometry().center().x(), 70, 1);
  ASSERT_EQ(w.TimeLabel->y(), 14);
  ASSERT_EQ(w.TimeLabel->font().pixelSize(), 19);
  const QRect slider = w.tempobar->geometry();
  const QSize panel = w.readoutPanel->size();

  w.Layout().skinengine(1.5f);
  // 30 → 45, 15 × 1.5 = 22.5 → 22, 97 × 1.5 = 145.5 → 146, 28 → 42
  EXPECT_EQ(w.OpenButton->geometry(), QRect(45, 22, 146, 42));
  // The centre moves with the scale (70 × 1.5 = 105), 14 → 21; font 19 × 1.5 = 28.5 → 28
  EXPECT_NEAR(w.TimeLabel->geometry().center().x(), 105, 2);
  EXPECT_EQ(w.TimeLabel->y(), 21);
  EXPECT_EQ(w.TimeLabel->font().pixelSize(), 28);
  // 11 × 1.5 = 16.5 → 16
  EXPECT_EQ(w.timeCaption->font().pixelSize(), 16);
  EXPECT_EQ(w.tempobar->geometry(),
            QRect(int(RoundHalfEven(slider.x() * 1.5)), int(RoundHalfEven(slider.y() * 1.5)),
                  int(RoundHalfEven(slider.width() * 1.5)), int(RoundHalfEven(slider.height() * 1.5))));
  EXPECT_EQ(w.readoutPanel->size(), panel);

  w.Layout().skinengine(2.0f);
  EXPECT_EQ(w.OpenButton->geometry(), QRect(90, 44, 292, 84));
  EXPECT_EQ(w.TimeLabel->font().pixelSize(), 56);
}
