#include "export/samefile.h"

#include "base/filename.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>

#include "export/companion.h"
#include "export/writer.h"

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

QString ExistingCompanion(const QString& audioFileName) {
  for (const char* ext : {".cdg", ".CDG"}) {
    const QString name = ForceExtension(audioFileName, QString::fromLatin1(ext));
    struct stat st {};
    if (::stat(FileNameBytes(name).constData(), &st) == 0 && S_ISREG(st.st_mode)) return name;
  }
  return {};
}

QString OutputNameProblem(const QString& finalName, bool replace) {
  struct stat st {};
  if (::lstat(FileNameBytes(finalName).constData(), &st) != 0) {
    if (errno == ENOENT) return {};
    return QString("Cannot save \"%1\": %2").arg(finalName, QString::fromLocal8Bit(std::strerror(errno)));
  }
  if (S_ISDIR(st.st_mode)) return QString("Cannot save \"%1\": a folder has that name").arg(finalName);
  if (!replace) return QString("\"%1\" already exists; it was kept.").arg(finalName);
  return {};
}

namespace {

// Something exists at name: a file, a folder or a link, dangling or not.
bool Occupied(const QString& name) {
  struct stat st {};
  return ::lstat(FileNameBytes(name).constData(), &st) == 0;
}

bool IsFolder(const QString& name) {
  struct stat st {};
  return ::lstat(FileNameBytes(name).constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace

QString CheckOutputTarget(const QString& source, const QString& finalName, bool overwrite) {
  const QString sourceCdg = ExistingCompanion(source);
  if (SameFile(source, finalName) || (!sourceCdg.isEmpty() && SameFile(sourceCdg, finalName)))
    return QString("\"%1\" is the original file (%2); it is kept. Please choose a different file name.")
        .arg(finalName, source);
  if (IsFolder(finalName)) return QString("Cannot save \"%1\": a folder has that name").arg(finalName);
  if (Occupied(finalName) && !overwrite)
    return QString("\"%1\" already exists; it is kept (give --overwrite to replace it).").arg(finalName);
  if (sourceCdg.isEmpty()) return {};
  const QString outCdg = CompanionName(finalName);
  if (SameFile(sourceCdg, outCdg) || SameFile(source, outCdg))
    return QString("\"%1\" is the karaoke file of the original song. Please choose a different file name.")
        .arg(outCdg);
  if (IsFolder(outCdg)) return QString("Cannot save \"%1\": a folder has that name").arg(outCdg);
  if (Occupied(outCdg) && !overwrite)
    return QString("\"%1\" already exists; it is kept (give --overwrite to replace it).").arg(outCdg);
  return {};
}
