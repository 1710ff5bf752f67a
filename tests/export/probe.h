#pragma once
// Helpers of the export tests: ffprobe facts of an output file, raw file
// bytes, and float signals quantised to the integer PCM the writers take.

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace corvella {}
using namespace corvella;

namespace exporttest {

// The first audio stream of path as ffprobe reports it (codec_name,
// sample_rate, channels, bit_rate, bits_per_raw_sample, sample_fmt ...).
QJsonObject ProbeStream(const QString& path);
// The container facts (format_name, duration, bit_rate).
QJsonObject ProbeFormat(const QString& path);
QByteArray ReadAll(const QString& path);
void WriteAll(const QString& path, const QByteArray& bytes);

// Interleaved floats quantised to 16-bit or packed 24-bit little-endian PCM.
QByteArray ToPcm(const std::vector<float>& samples, int bits);

// A small file system of its own (tmpfs) to fill up: mounted in a temporary
// folder for the life of the object. Mounting needs root; when it is not
// possible Mounted() is false and Why() says why (tests skip then).
class TSmallDisk {
 public:
  explicit TSmallDisk(int64_t bytes);
  ~TSmallDisk();
  bool Mounted() const { return mounted; }
  QString Why() const { return why; }
  QString file(const QString& name) const;
  // Names in the folder (without "." and ".."), hidden ones included.
  QStringList Entries() const;

 private:
  QByteArray folder;
  bool mounted = false;
  QString why;
};

// Largest absolute difference of a and b over their common length.
float MaxDiff(const std::vector<float>& a, const std::vector<float>& b, size_t offset = 0);

}  // namespace exporttest
