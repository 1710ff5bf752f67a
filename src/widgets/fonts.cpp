/*
 * Builds the window's two fonts at a given pixel height. Each gets an ordered family list that Qt
 * walks until an installed face matches, plus a sans-serif style hint as the last resort.
 */
#include "widgets/fonts.h"

#include <QStringList>

namespace corvella {

QFont UiFont(int pixelHeight, bool bold) {
  QFont f;
  f.setFamilies({"Tahoma", "Verdana", "DejaVu Sans", "Liberation Sans", "Noto Sans", "Sans Serif"});
  f.setPixelSize(pixelHeight);
  f.setBold(bold);
  f.setStyleHint(QFont::SansSerif);
  return f;
}

QFont DisplayFont(int pixelHeight) {
  QFont f;
  f.setFamilies({"Impact", "Haettenschweiler", "Anton", "Oswald", "League Gothic",
                 "DejaVu Sans Condensed", "Liberation Sans Narrow", "Arial Narrow", "Sans Serif"});
  f.setPixelSize(pixelHeight);
  // Black weight and condensed stretch keep the fall-backs heavy and narrow when Impact itself is
  // missing.
  f.setWeight(QFont::Black);
  f.setStretch(QFont::Condensed);
  f.setStyleHint(QFont::SansSerif);
  return f;
}

}  // namespace corvella
