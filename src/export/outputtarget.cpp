/*
 * Vets an output name before the command line saves. CheckOutputTarget refuses, in order, a name
 * reaching the source or its companion, a folder, and an existing entry without overwrite. When
 * the source has a companion, it repeats those checks for the output's companion. Occupancy uses
 * lstat, so a dangling link still counts as taken.
 */
#include "export/outputtarget.h"

#include <sys/stat.h>

#include "base/filename.h"
#include "export/companion.h"
#include "export/samefile.h"

namespace corvella {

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
  // With no source companion, no output companion is written, so only finalName needs checking.
  if (sourceCdg.isEmpty()) return {};
  const QString outCdg = CompanionName(finalName);
  // Both originals are tested, since the output's companion name may reach the source itself and
  // not only its companion.
  if (SameFile(sourceCdg, outCdg) || SameFile(source, outCdg))
    return QString("\"%1\" is the karaoke file of the original song. Please choose a different file name.")
        .arg(outCdg);
  if (IsFolder(outCdg)) return QString("Cannot save \"%1\": a folder has that name").arg(outCdg);
  if (Occupied(outCdg) && !overwrite)
    return QString("\"%1\" already exists; it is kept (give --overwrite to replace it).").arg(outCdg);
  return {};
}

}  // namespace corvella
