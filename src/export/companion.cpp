#include "export/companion.h"

#include "base/filename.h"

#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "export/outputfile.h"
#include "export/samefile.h"
#include "export/writer.h"

namespace corvella {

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

QString ExistingCompanion(const QString& audioFileName) {
  for (const char* ext : {".cdg", ".CDG"}) {
    const QString name = ForceExtension(audioFileName, QString::fromLatin1(ext));
    struct stat st {};
    if (::stat(FileNameBytes(name).constData(), &st) == 0 && S_ISREG(st.st_mode)) return name;
  }
  return {};
}

namespace {

// A graphics lag the faster retiming may carry while a chunk has too few
// packets that draw nothing: a third of a second at 300 packets a second.
constexpr int64_t kMaxLagPackets = 100;

// Instructions that leave the screen as it was when repeated at once
// (memory preset, border preset, tile block, transparent colour, the two
// colour tables); a repeat of the one just applied changes nothing.
bool Idempotent(uint8_t instruction) {
  switch (instruction & 0x3F) {
    case 1: case 2: case 6: case 28: case 30: case 31: return true;
    default: return false;
  }
}

// What an instruction packet does: its instruction and data, without the
// parity bytes and, for a memory preset, without its repeat count.
QByteArray Effect(const char* p) {
  const uint8_t instruction = uint8_t(p[1]) & 0x3F;
  if (instruction == 1) return QByteArray(p, 2) + QByteArray(1, char(p[4] & 0x0F));
  return QByteArray(p, 2) + QByteArray(p + 4, 16);
}

// Packets of the source still to come after the current read position;
// -1 when the size is unknown.
int64_t RemainingPackets(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  const off_t at = ::lseek(fd, 0, SEEK_CUR);
  if (at < 0) return -1;
  return std::max<int64_t>(0, (int64_t(st.st_size) - int64_t(at)) / kPacket);
}

}  // namespace

void RetimeCompanionStream(int in, const QString& sourceName, OutputFile& out, float tempo) {
  if (!(tempo > -100.0f)) throw WriterError(QString("No tempo ratio for %1 %").arg(tempo));
  // Double precision throughout: an accumulator in single precision drifts
  // by whole packets over an hour of graphics.
  const double t = tempo;
  const double r = 100.0 / (t + 100.0);
  const double q = std::fabs(100.0 - 100.0 * r);
  const bool slower = t < 0.0;
  const double step = slower ? 100.0 / q : 0.0;
  double debt = 0.0;       // faster: packets still to drop
  int64_t counter = 0;     // slower: source packets so far
  int64_t blanks = 1;      // slower: the next blank's number
  QByteArray lastKept;     // faster: the effect of the last instruction kept (idempotent ones)

  char input[kChunkPackets * kPacket];
  char output[2 * kChunkPackets * kPacket];
  bool drop[kChunkPackets], keep[kChunkPackets];
  for (;;) {
    const ssize_t n = ReadFull(in, input, sizeof input);
    if (n < 0)
      throw WriterError(QString("Cannot read file \"%1\": %2")
                             .arg(sourceName, QString::fromLocal8Bit(std::strerror(errno))));
    if (n == 0) break;
    const int packets = int(n / kPacket);
    const bool last = n < ssize_t(sizeof input);
    int kept = 0;
    if (slower) {
      for (int i = 0; i < packets; ++i) {
        // Blank k goes before source packet round(k * step), rounded half to even.
        if (int64_t(std::nearbyint(double(blanks) * step)) == counter) {
          std::memset(output + kept * kPacket, 0, kPacket);
          ++kept;
          ++blanks;
        }
        ++counter;
        std::memcpy(output + kept * kPacket, input + i * kPacket, kPacket);
        ++kept;
      }
    } else {
      // The chunk's share of the packets to drop (a short last chunk a
      // share of its size).
      debt += q * packets / kChunkPackets;
      int64_t want = int64_t(std::floor(debt + 1e-9));
      std::fill(drop, drop + packets, false);
      std::fill(keep, keep + packets, false);
      // First the packets that draw nothing, from the start of the chunk.
      for (int i = 0; i < packets && want > 0; ++i)
        if (uint8_t(input[i * kPacket]) != kInstruction) {
          drop[i] = true;
          --want;
          debt -= 1.0;
        }
      // Then instructions that repeat the one just applied: they change
      // nothing on the screen.
      if (want > 0) {
        QByteArray previous = lastKept;
        int previousAt = -1;
        for (int i = 0; i < packets && want > 0; ++i) {
          const char* p = input + i * kPacket;
          if (drop[i] || uint8_t(p[0]) != kInstruction) continue;
          const QByteArray effect = Effect(p);
          if (Idempotent(uint8_t(p[1])) && effect == previous) {
            drop[i] = true;
            --want;
            debt -= 1.0;
            // The packet repeated now applies for both: it must stay.
            if (previousAt >= 0) keep[previousAt] = true;
          } else {
            previous = Idempotent(uint8_t(p[1])) ? effect : QByteArray();
            previousAt = i;
          }
        }
      }
      // Too dense for this tempo: a lag is carried while it is small and
      // the rest of the file could pay it twice over (so it is not all paid
      // in the last chunk); beyond that instructions go too, spread over the
      // chunk, so the graphics never fall behind the audio.
      const int64_t remaining = last ? 0 : RemainingPackets(in);
      const int64_t canCarry =
          remaining < 0
              ? kMaxLagPackets
              : std::min<int64_t>(kMaxLagPackets, int64_t(std::floor(double(remaining) * (1.0 - q / 100.0) / 2.0)));
      const int64_t extra = want - canCarry;
      if (extra > 0) {
        int candidates = 0;
        for (int i = 0; i < packets; ++i) candidates += drop[i] || keep[i] ? 0 : 1;
        const int64_t take = std::min<int64_t>(extra, candidates);
        // Every (candidates / take)-th of the packets still kept.
        int64_t seen = 0, taken = 0;
        for (int i = 0; i < packets && taken < take; ++i) {
          if (drop[i] || keep[i]) continue;
          if ((seen * take) / candidates != ((seen + 1) * take) / candidates) {
            drop[i] = true;
            ++taken;
            debt -= 1.0;
          }
          ++seen;
        }
      }
      for (int i = 0; i < packets; ++i) {
        if (drop[i]) continue;
        const char* p = input + i * kPacket;
        if (uint8_t(p[0]) == kInstruction) lastKept = Idempotent(uint8_t(p[1])) ? Effect(p) : QByteArray();
        std::memcpy(output + kept * kPacket, p, kPacket);
        ++kept;
      }
    }
    if (kept > 0) out.Write(output, size_t(kept) * kPacket);
    if (last) break;
  }
}

bool RetimeCompanion(const QString& sourceAudio, const QString& outputAudio, float tempo) {
  const QString sourceName = ExistingCompanion(sourceAudio);
  if (sourceName.isEmpty()) return false;
  const QString outputName = CompanionName(outputAudio);
  // Writing over the source companion would destroy the graphics of the
  // original song while reading them.
  if (SameFile(outputName, sourceName)) return false;
  const int in = ::open(FileNameBytes(sourceName).constData(), O_RDONLY | O_CLOEXEC);
  if (in < 0)
    throw WriterError(QString("Cannot open file \"%1\": %2")
                           .arg(sourceName, QString::fromLocal8Bit(std::strerror(errno))));
  struct FdCloser {
    int fd;
    ~FdCloser() { ::close(fd); }
  } closer{in};
  OutputFile out(outputName);
  RetimeCompanionStream(in, sourceName, out, tempo);
  out.Commit(true);
  return true;
}

}  // namespace corvella
