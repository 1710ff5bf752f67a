#include "export/companion.h"

#include <QFile>
#include <QFileInfo>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "export/outputfile.h"
#include "export/samefile.h"
#include "export/writer.h"

namespace {

constexpr int kPacket = 24;
constexpr int kChunkPackets = 100;
constexpr uint8_t kInstruction = 9;

// Reads up to size bytes; fewer only at the end of the file.
ssize_t ReadFull(int fd, char* buffer, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::read(fd, buffer + done, size - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (n == 0) break;
    done += size_t(n);
  }
  return ssize_t(done);
}

}  // namespace

QString CompanionName(const QString& audioFileName) {
  return ForceExtension(audioFileName, ".cdg");
}

void RetimeCompanionStream(int in, const QString& sourceName, TOutputFile& out, float tempo) {
  if (!(tempo > -100.0f)) throw EWriterError(QString("No tempo ratio for %1 %").arg(tempo));
  const float t = tempo;
  const float r = 100.0f / (t + 100.0f);
  const float q = std::fabs(100.0f - 100.0f * r);
  const bool slower = t < 0.0f;
  const float step = slower ? 100.0f / q : 0.0f;
  float acc = slower ? step : 0.0f;
  int64_t counter = 0;

  char input[kChunkPackets * kPacket];
  char output[2 * kChunkPackets * kPacket];
  for (;;) {
    const ssize_t n = ReadFull(in, input, sizeof input);
    if (n < 0)
      throw EWriterError(QString("Cannot read file \"%1\": %2")
                             .arg(sourceName, QString::fromLocal8Bit(std::strerror(errno))));
    if (n == 0) break;
    const int packets = int(n / kPacket);
    int kept = 0;
    if (!slower) acc += q;
    for (int i = 0; i < packets; ++i) {
      const char* p = input + i * kPacket;
      if (slower) {
        // Round half to even, the same rounding as the default mode.
        if (int64_t(std::nearbyint(acc)) == counter) {
          std::memset(output + kept * kPacket, 0, kPacket);
          ++kept;
          acc += step;
        }
        ++counter;
      } else if (uint8_t(p[0]) != kInstruction && acc >= 1.0f) {
        acc -= 1.0f;
        continue;
      }
      std::memcpy(output + kept * kPacket, p, kPacket);
      ++kept;
    }
    if (kept > 0) out.Write(output, size_t(kept) * kPacket);
    if (n < ssize_t(sizeof input)) break;
  }
}

bool RetimeCompanion(const QString& sourceAudio, const QString& outputAudio, float tempo) {
  const QString sourceName = ExistingCompanion(sourceAudio);
  if (sourceName.isEmpty()) return false;
  const QString outputName = CompanionName(outputAudio);
  // Writing over the source companion would destroy the graphics of the
  // original song while reading them.
  if (SameFile(outputName, sourceName)) return false;
  const int in = ::open(QFile::encodeName(sourceName).constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    throw EWriterError(QString("Cannot open file \"%1\": %2")
                           .arg(sourceName, QString::fromLocal8Bit(std::strerror(errno))));
  struct TClose {
    int fd;
    ~TClose() { ::close(fd); }
  } closer{in};
  TOutputFile out(outputName);
  RetimeCompanionStream(in, sourceName, out, tempo);
  out.Commit(true);
  return true;
}
