// Test entry for tests that need a QApplication: widgets run on the
// offscreen platform unless the environment chooses another.
//
// The tests choose their font: the process sees one sans-serif family only
// (CORVELLA_TEST_FONT, "DejaVu Sans" unless set), as on a machine where it
// is the only font, so every face the program asks for falls back to it.
// The layout tests run again under other families and scale factors (see
// CORVELLA_LAYOUT_RUNS in tests/common/CMakeLists.txt).
#include <QApplication>
#include <QFile>
#include <QFontDatabase>
#include <QTemporaryDir>
#include <cstdio>
#include <gtest/gtest.h>

namespace corvella {}
using namespace corvella;

namespace {

// A font configuration that includes the system's and then rejects every
// font but the family's.
bool UseOnlyFamily(const QTemporaryDir& dir, const QString& family) {
  QFile conf(dir.filePath("fonts.conf"));
  if (!conf.open(QIODevice::WriteOnly)) return false;
  conf.write(QStringLiteral(
                 "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM \"fonts.dtd\">\n<fontconfig>\n"
                 "  <include ignore_missing=\"yes\">/etc/fonts/fonts.conf</include>\n"
                 "  <selectfont>\n"
                 "    <acceptfont><pattern><patelt name=\"family\"><string>%1</string></patelt></pattern></acceptfont>\n"
                 "    <rejectfont><pattern></pattern></rejectfont>\n"
                 "  </selectfont>\n</fontconfig>\n")
                 .arg(family.toHtmlEscaped())
                 .toUtf8());
  conf.close();
  qputenv("FONTCONFIG_FILE", QFile::encodeName(conf.fileName()));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  const QString family = qEnvironmentVariableIsEmpty("CORVELLA_TEST_FONT")
                             ? QStringLiteral("DejaVu Sans")
                             : qEnvironmentVariable("CORVELLA_TEST_FONT");
  QTemporaryDir fontDir;
  if (!fontDir.isValid() || !UseOnlyFamily(fontDir, family)) {
    std::fprintf(stderr, "cannot write the test font configuration\n");
    return 1;
  }
  QApplication app(argc, argv);
  QApplication::setApplicationName("Corvella");
  if (!QFontDatabase::families().contains(family)) {
    std::fprintf(stderr, "the test font \"%s\" is not installed (scripts/setup.sh installs it)\n",
                 family.toLocal8Bit().constData());
    return 1;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
