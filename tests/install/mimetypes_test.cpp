// The launcher and the metainfo claim exactly the file types the open
// dialog accepts: every pattern of the dialog's filter maps (through the
// system's shared MIME database) to a type the launcher lists, the launcher
// lists nothing beyond them, and the metainfo lists the same types.

#include <gtest/gtest.h>

#include <QFile>
#include <QMimeDatabase>
#include <QRegularExpression>
#include <QSet>
#include <QStringList>

#include "app/mainwindow.h"

namespace corvella {}
using namespace corvella;

namespace {

QString ReadText(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return {};
  return QString::fromUtf8(f.readAll());
}

// The MimeType= entries of the launcher.
QStringList LauncherTypes() {
  const QString text = ReadText(CORVELLA_DATA_DIR "/" CORVELLA_APP_ID ".desktop");
  for (const QString& line : text.split('\n'))
    if (line.startsWith("MimeType=")) return line.mid(9).split(';', Qt::SkipEmptyParts);
  return {};
}

QStringList MetainfoTypes() {
  const QString text = ReadText(CORVELLA_DATA_DIR "/" CORVELLA_APP_ID ".metainfo.xml");
  QStringList types;
  static const QRegularExpression re("<mediatype>([^<]+)</mediatype>");
  for (auto it = re.globalMatch(text); it.hasNext();) types << it.next().captured(1);
  return types;
}

// The patterns of the open dialog's "All supported formats" entry.
QStringList OpenPatterns() {
  const QStringList parts = QString(kOpenFilter).split('|');
  return parts.value(1).split(';', Qt::SkipEmptyParts);
}

}  // namespace

TEST(DesktopTypes, EveryOpenPatternHasAListedType) {
  const QStringList listed = LauncherTypes();
  ASSERT_FALSE(listed.isEmpty());
  const QStringList patterns = OpenPatterns();
  ASSERT_GE(patterns.size(), 11);
  QMimeDatabase db;
  for (const QString& pattern : patterns) {
    SCOPED_TRACE(pattern.toStdString());
    const QString name = QString(pattern).replace('*', "song");
    const QList<QMimeType> types = db.mimeTypesForFileName(name);
    ASSERT_FALSE(types.isEmpty()) << "the MIME database knows no type for " << name.toStdString();
    bool covered = false;
    for (const QMimeType& t : types)
      for (const QString& l : listed) covered = covered || t.inherits(l);
    EXPECT_TRUE(covered) << "no listed type covers " << name.toStdString();
  }
}

TEST(DesktopTypes, EveryListedTypeIsOneTheDialogOpens) {
  QMimeDatabase db;
  QSet<QString> patterns;
  for (const QString& p : OpenPatterns()) patterns.insert(p.toLower());
  for (const QString& l : LauncherTypes()) {
    SCOPED_TRACE(l.toStdString());
    const QMimeType t = db.mimeTypeForName(l);
    ASSERT_TRUE(t.isValid()) << "unknown MIME type";
    EXPECT_EQ(t.name(), l) << "listed under an alias";
    bool opened = false;
    for (const QString& g : t.globPatterns()) opened = opened || patterns.contains(g.toLower());
    EXPECT_TRUE(opened) << "no pattern of the open dialog matches this type";
  }
}

TEST(DesktopTypes, MetainfoProvidesTheLauncherTypes) {
  QStringList a = LauncherTypes(), b = MetainfoTypes();
  a.sort();
  b.sort();
  EXPECT_EQ(a, b);
}
