#include "export/outputfile.h"

#include "base/filename.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export/samefile.h"

namespace corvella {

namespace {

QString Reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The longest folder entry name the usual file systems take.
constexpr int kNameMax = 255;
constexpr int kRandomChars = 6;

int SuffixLength() { return int(std::strlen(OutputFile::kTempSuffix)); }

QByteArray FolderOf(const QString& name) { return FileNameBytes(QFileInfo(name).absolutePath()); }
QByteArray FilePartOf(const QString& name) { return FileNameBytes(QFileInfo(name).fileName()); }

// Creates a new temporary file for fileName in folder (exclusive create,
// close-on-exec) and locks it. Returns the descriptor (-1 with errno set)
// and the path made.
int CreateLocked(const QByteArray& folder, const QByteArray& fileName, QByteArray& path) {
  path = folder + "/" + OutputFile::TempPrefix(fileName) + QByteArray(kRandomChars, 'X') +
         OutputFile::kTempSuffix;
  const int fd = ::mkostemps(path.data(), SuffixLength(), O_CLOEXEC);
  if (fd < 0) return -1;
  // New and unique: nobody else holds a lock on it.
  ::flock(fd, LOCK_EX | LOCK_NB);
  return fd;
}

void SyncFolder(const QByteArray& folder) {
  const int dir = ::open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

}  // namespace

QByteArray OutputFile::TempPrefix(const QByteArray& fileName) {
  const int room = kNameMax - 2 - kRandomChars - SuffixLength();
  qsizetype cut = std::min<qsizetype>(fileName.size(), room);
  // Not inside a UTF-8 sequence: back over its continuation bytes.
  if (cut < fileName.size())
    while (cut > 0 && (uint8_t(fileName[cut]) & 0xC0) == 0x80) --cut;
  return "." + fileName.left(cut) + ".";
}

int OutputFile::RemoveStale(const QByteArray& folder, const QByteArray& fileName) {
  const QByteArray prefix = TempPrefix(fileName);
  const qsizetype length = prefix.size() + kRandomChars + SuffixLength();
  DIR* dir = ::opendir(folder.constData());
  if (!dir) return 0;
  const int dirFd = ::dirfd(dir);
  const time_t now = ::time(nullptr);
  int removed = 0;
  while (const dirent* e = ::readdir(dir)) {
    const QByteArray name(e->d_name);
    if (name.size() != length || !name.startsWith(prefix) || !name.endsWith(kTempSuffix)) continue;
    struct stat st {};
    if (::fstatat(dirFd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    if (now - st.st_mtim.tv_sec < kStaleSeconds) continue;
    const int fd = ::openat(dirFd, e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) continue;
    // A free lock: its writer has ended without removing it. The lock is
    // held until the name is gone, so no other cleaner acts on it meanwhile.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::unlinkat(dirFd, e->d_name, 0) == 0) ++removed;
    ::close(fd);
  }
  ::closedir(dir);
  return removed;
}

OutputFile::OutputFile(const QString& name) : finalName(name) {
  const QByteArray folder = FolderOf(name), file = FilePartOf(name);
  RemoveStale(folder, file);
  QByteArray path;
  fd = CreateLocked(folder, file, path);
  if (fd < 0) {
    const int e = errno;
    throw WriterError(QString("Cannot create file \"%1\": %2").arg(finalName, Reason(e)));
  }
  tempName = FileNameFromBytes(path);
  // A new file gets the permissions an ordinary create would give it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
}

OutputFile::~OutputFile() {
  Discard();
  DropPrevious();
}

QString OutputFile::WriteError(int error) const {
  return QString("Cannot write to file \"%1\": %2").arg(finalName, Reason(error));
}

void OutputFile::Write(const void* data, size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd, p, bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw WriterError(WriteError(errno));
    }
    if (n == 0) throw WriterError(WriteError(EIO));
    p += n;
    bytes -= size_t(n);
  }
}

void OutputFile::WriteAt(const void* data, size_t bytes, int64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::pwrite(fd, p, bytes, off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw WriterError(WriteError(errno));
    }
    if (n == 0) throw WriterError(WriteError(EIO));
    p += n;
    offset += n;
    bytes -= size_t(n);
  }
}

int64_t OutputFile::Tell() const { return int64_t(::lseek(fd, 0, SEEK_CUR)); }

void OutputFile::Seek(int64_t offset) {
  if (::lseek(fd, off_t(offset), SEEK_SET) < 0) throw WriterError(WriteError(errno));
}

QString OutputFile::CommitProblem(bool replace) const { return OutputNameProblem(finalName, replace); }

void OutputFile::Commit(bool replace, bool keepPrevious) {
  if (committed || fd < 0) return;
  if (::fsync(fd) != 0) throw WriterError(WriteError(errno));
  const QByteArray folder = FolderOf(finalName);
  const QByteArray from = FileNameBytes(tempName), to = FileNameBytes(finalName);
  struct stat st {};
  if (keepPrevious && replace && ::lstat(to.constData(), &st) == 0 && !S_ISDIR(st.st_mode)) {
    // The file about to be replaced stays reachable under a temporary name
    // of its own (locked, so no cleaner takes it) until the caller decides.
    QByteArray aside;
    const int placeholder = CreateLocked(folder, FilePartOf(finalName), aside);
    if (placeholder < 0) throw WriterError(WriteError(errno));
    ::close(placeholder);
    ::unlink(aside.constData());
    if (::link(to.constData(), aside.constData()) == 0) {
      previousName = aside;
      previousFd = ::open(aside.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (previousFd >= 0) ::flock(previousFd, LOCK_EX | LOCK_NB);
    } else if (errno != EPERM && errno != EOPNOTSUPP) {
      throw WriterError(WriteError(errno));
    }
    // A file system without hard links: the replaced file cannot be kept;
    // a roll-back can then only remove the new one.
  }
  int r;
  if (replace) {
    r = ::rename(from.constData(), to.constData());
  } else {
    r = ::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE);
    if (r != 0 && (errno == EINVAL || errno == ENOSYS)) {
      // A file system without the no-replace rename: a hard link never replaces.
      r = ::link(from.constData(), to.constData());
      if (r == 0) ::unlink(from.constData());
    }
  }
  if (r != 0) {
    const int e = errno;
    DropPrevious();
    if (e == EEXIST)
      throw WriterError(QString("\"%1\" already exists; it was kept.").arg(finalName));
    if (e == EISDIR)
      throw WriterError(QString("Cannot save \"%1\": a folder has that name").arg(finalName));
    throw WriterError(QString("Cannot rename \"%1\" to \"%2\": %3").arg(tempName, finalName, Reason(e)));
  }
  committed = true;
  // The lock goes only now: until the rename, the temporary file was ours.
  ::close(fd);
  fd = -1;
  // The rename itself reaches the disk with the folder.
  SyncFolder(folder);
}

void OutputFile::RollBack() noexcept {
  if (!committed) return;
  const QByteArray to = FileNameBytes(finalName);
  if (!previousName.isEmpty())
    ::rename(previousName.constData(), to.constData());
  else
    ::unlink(to.constData());
  previousName.clear();
  if (previousFd >= 0) ::close(previousFd);
  previousFd = -1;
  committed = false;
  tempName.clear();
  SyncFolder(FolderOf(finalName));
}

void OutputFile::DropPrevious() noexcept {
  if (!previousName.isEmpty()) ::unlink(previousName.constData());
  previousName.clear();
  if (previousFd >= 0) ::close(previousFd);
  previousFd = -1;
}

void OutputFile::Discard() noexcept {
  if (!committed && !tempName.isEmpty()) {
    // Removed while still locked, so no cleaner sees a free lock on it.
    ::unlink(FileNameBytes(tempName).constData());
    tempName.clear();
  }
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
}

bool OutputFile::IsTempName(const QString& name) {
  const QString file = QFileInfo(name).fileName();
  return file.startsWith('.') && file.endsWith(QLatin1String(kTempSuffix));
}

}  // namespace corvella
