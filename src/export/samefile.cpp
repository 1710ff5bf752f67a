/*
 * SameFile follows links with stat and compares device and inode, giving false when either name
 * cannot be stat'd. OutputNameProblem uses lstat, so a link itself occupies the name.
 */
#include "export/samefile.h"

#include "base/filename.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

namespace corvella {

namespace {

bool Identity(const QString& name, struct stat& st) {
  return ::stat(FileNameBytes(name).constData(), &st) == 0;
}

}  // namespace

bool SameFile(const QString& a, const QString& b) {
  struct stat sa {}, sb {};
  if (!Identity(a, sa) || !Identity(b, sb)) return false;
  return sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

QString OutputNameProblem(const QString& finalName, bool replace) {
  struct stat st {};
  if (::lstat(FileNameBytes(finalName).constData(), &st) != 0) {
    // A missing entry is the only lstat failure that leaves the name free; any other errno is
    // reported with its system text.
    if (errno == ENOENT) return {};
    return QString("Cannot save \"%1\": %2").arg(finalName, QString::fromLocal8Bit(std::strerror(errno)));
  }
  if (S_ISDIR(st.st_mode)) return QString("Cannot save \"%1\": a folder has that name").arg(finalName);
  if (!replace) return QString("\"%1\" already exists; it was kept.").arg(finalName);
  return {};
}

}  // namespace corvella
