/*
 * Test helpers that run ffprobe as a child process and return its JSON description of a file's
 * first audio stream or its container, read or write whole files, quantise float samples into
 * little-endian integer PCM, and measure the largest difference between two signals. TSmallDisk
 * mounts a size-limited tmpfs in a fresh temporary folder so that writes can run out of space.
 * When that fails it records the reason for the test to report. Its destructor unmounts the file
 * system and removes the folder. Every failure in the free functions surfaces as a
 * std::runtime_error.
 */
#include "probe.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/mount.h>
#include <unistd.h>
#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace corvella {}
using namespace corvella;

namespace exporttest {

namespace {

// Waits at most 60 s; a timeout or a non-zero exit throws with ffprobe's own error text. Output
// that is not a JSON object yields an empty object rather than an error.
QJsonObject Probe(const QString& path) {
  QProcess p;
  // "-select_streams a:0" leaves only the first audio stream in "streams", so ProbeStream's first
  // element is that stream.
  p.start("ffprobe", {"-v", "error", "-print_format", "json", "-show_streams", "-show_format",
                      "-select_streams", "a:0", path});
  if (!p.waitForFinished(60000) || p.exitCode() != 0)
    throw std::runtime_error("ffprobe failed: " + path.toStdString() + ": " +
                             p.readAllStandardError().toStdString());
  return QJsonDocument::fromJson(p.readAllStandardOutput()).object();
}

}  // namespace

QJsonObject ProbeStream(const QString& path) {
  const QJsonArray streams = Probe(path)["streams"].toArray();
  if (streams.isEmpty()) throw std::runtime_error("no audio stream: " + path.toStdString());
  return streams.first().toObject();
}

QJsonObject ProbeFormat(const QString& path) { return Probe(path)["format"].toObject(); }

QByteArray ReadAll(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) throw std::runtime_error("cannot read " + path.toStdString());
  return f.readAll();
}

void WriteAll(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
    throw std::runtime_error("cannot write " + path.toStdString());
}

QByteArray ToPcm(const std::vector<float>& samples, int bits) {
  QByteArray b;
  const int bytes = bits / 8;
  b.reserve(int(samples.size()) * bytes);
  // Clamping to [-1, 1] before scaling keeps the value in range, so -1.0 becomes -32767 at 16
  // bits. For example, 0.5 at 16 bits gives lround(16383.5) = 16384, written as 0x00 0x40.
  const double full = bits == 24 ? 8388607.0 : 32767.0;
  for (float f : samples) {
    const int32_t v = int32_t(std::lround(std::clamp(double(f), -1.0, 1.0) * full));
    // Writes the low byte first. The cast to uint32_t keeps the two's-complement bits, so -1 at 24
    // bits becomes FF FF FF.
    for (int i = 0; i < bytes; ++i) b.append(char((uint32_t(v) >> (8 * i)) & 0xFF));
  }
  return b;
}

float MaxDiff(const std::vector<float>& a, const std::vector<float>& b, size_t offset) {
  float d = 0;
  // Only indices from offset up to the shorter length count; an offset at or beyond that length
  // returns 0.
  for (size_t i = offset; i < std::min(a.size(), b.size()); ++i) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

}  // namespace exporttest

namespace exporttest {

TSmallDisk::TSmallDisk(int64_t bytes) {
  QByteArray pattern = QFile::encodeName(QDir::tempPath() + "/corvella-disk-XXXXXX");
  // mkdtemp replaces the XXXXXX in place. On failure folder stays empty and mounted stays false,
  // so the destructor touches nothing.
  if (!::mkdtemp(pattern.data())) {
    why = QString("cannot make a folder: %1").arg(std::strerror(errno));
    return;
  }
  folder = pattern;
  const QByteArray options = "size=" + QByteArray::number(qlonglong(bytes)) + ",mode=0777";
  // A failed mount leaves folder set, so the destructor still removes the empty directory.
  if (::mount("tmpfs", folder.constData(), "tmpfs", 0, options.constData()) != 0) {
    why = QString("cannot mount a small tmpfs (%1); a full disk cannot be tested here")
              .arg(std::strerror(errno));
    return;
  }
  mounted = true;
}

TSmallDisk::~TSmallDisk() {
  // MNT_DETACH detaches the mount even if files on it are still open, and it must come before
  // rmdir can remove the folder.
  if (mounted) ::umount2(folder.constData(), MNT_DETACH);
  if (!folder.isEmpty()) ::rmdir(folder.constData());
}

QString TSmallDisk::file(const QString& name) const {
  return QFile::decodeName(folder) + "/" + name;
}

QStringList TSmallDisk::Entries() const {
  return QDir(QFile::decodeName(folder))
      .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

}  // namespace exporttest
