#include "export/companion.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>
#include <cstring>

#include "export/writer.h"

namespace {

constexpr int kPacket = 24;
constexpr int kChunkPackets = 100;
constexpr uint8_t kInstruction = 9;

}  // namespace

QString CompanionName(const QString& audioFileName) {
  return ForceExtension(audioFileName, ".cdg");
}

bool RetimeCompanion(const QString& sourceAudio, const QString& outputAudio, int tempo) {
  QString sourceName = CompanionName(sourceAudio);
  if (!QFileInfo::exists(sourceName)) {
    const QString upper = ForceExtension(sourceAudio, ".CDG");
    if (!QFileInfo::exists(upper)) return false;
    sourceName = upper;
  }
  const QString outputName = CompanionName(outputAudio);
  // Writing over the source companion would destroy the graphics of the
  // original song while reading them.
  const QFileInfo outInfo(outputName);
  if (outInfo.exists() && outInfo.canonicalFilePath() == QFileInfo(sourceName).canonicalFilePath())
    return false;
  if (tempo <= -100) return false;  // no duration ratio exists

  QFile in(sourceName);
  if (!in.open(QIODevice::ReadOnly)) return false;
  QFile out(outputName);
  if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;

  const float t = float(tempo);
  const float r = 100.0f / (t + 100.0f);
  const float q = std::fabs(100.0f - 100.0f * r);
  const bool slower = tempo < 0;
  const float step = slower ? 100.0f / q : 0.0f;
  float acc = slower ? step : 0.0f;
  int64_t counter = 0;

  char input[kChunkPackets * kPacket];
  char output[2 * kChunkPackets * kPacket];
  for (;;) {
    const qint64 n = in.read(input, sizeof input);
    if (n <= 0) break;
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
    if (kept > 0 && out.write(output, qint64(kept) * kPacket) != qint64(kept) * kPacket) break;
  }
  return true;
}
