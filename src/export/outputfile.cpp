#include "export/outputfile.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

QString Reason(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

}  // namespace

TOutputFile::TOutputFile(const QString& name) : finalName(name) {
  const QFileInfo info(name);
  const QString folder = info.absolutePath();
  QByteArray pattern =
      QFile::encodeName(folder + "/." + info.fileName() + ".XXXXXX" + QLatin1String(kTempSuffix));
  const int suffixLength = int(std::strlen(kTempSuffix));
  fd = ::mkostemps(pattern.data(), suffixLength, O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    throw EWriterError(QString("Cannot create file \"%1\": %2").arg(finalName, Reason(e)));
  }
  tempName = QFile::decodeName(pattern);
  // A new file gets the permissions an ordinary create would give it.
  const mode_t mask = ::umask(0);
  ::umask(mask);
  ::fchmod(fd, 0666 & ~mask);
}

TOutputFile::~TOutputFile() { Discard(); }

QString TOutputFile::WriteError(int error) const {
  return QString("Cannot write to file \"%1\": %2").arg(finalName, Reason(error));
}

void TOutputFile::Write(const void* data, size_t bytes) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::write(fd, p, bytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWriterError(WriteError(errno));
    }
    if (n == 0) throw EWriterError(WriteError(EIO));
    p += n;
    bytes -= size_t(n);
  }
}

void TOutputFile::WriteAt(const void* data, size_t bytes, int64_t offset) {
  const char* p = static_cast<const char*>(data);
  while (bytes > 0) {
    const ssize_t n = ::pwrite(fd, p, bytes, off_t(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw EWriterError(WriteError(errno));
    }
    if (n == 0) throw EWriterError(WriteError(EIO));
    p += n;
    offset += n;
    bytes -= size_t(n);
  }
}

int64_t TOutputFile::Tell() const { return int64_t(::lseek(fd, 0, SEEK_CUR)); }

void TOutputFile::Seek(int64_t offset) {
  if (::lseek(fd, off_t(offset), SEEK_SET) < 0) throw EWriterError(WriteError(errno));
}

void TOutputFile::Commit(bool replace) {
  if (committed || fd < 0) return;
  if (::fsync(fd) != 0) throw EWriterError(WriteError(errno));
  if (::close(fd) != 0) {
    fd = -1;
    throw EWriterError(WriteError(errno));
  }
  fd = -1;
  const QByteArray from = QFile::encodeName(tempName), to = QFile::encodeName(finalName);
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
    if (e == EEXIST)
      throw EWriterError(QString("\"%1\" already exists; it was kept.").arg(finalName));
    throw EWriterError(QString("Cannot rename \"%1\" to \"%2\": %3").arg(tempName, finalName, Reason(e)));
  }
  committed = true;
  // The rename itself reaches the disk with the folder.
  const int dir = ::open(QFile::encodeName(QFileInfo(finalName).absolutePath()).constData(),
                         O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
}

void TOutputFile::Discard() noexcept {
  if (fd >= 0) {
    ::close(fd);
    fd = -1;
  }
  if (!committed && !tempName.isEmpty()) {
    ::unlink(QFile::encodeName(tempName).constData());
    tempName.clear();
  }
}

bool TOutputFile::IsTempName(const QString& name) {
  const QString file = QFileInfo(name).fileName();
  return file.startsWith('.') && file.endsWith(QLatin1String(kTempSuffix));
}
