// Retiming of the karaoke graphics companion file.

#include <gtest/gtest.h>

#include <QFileInfo>
#include <algorithm>
#include <cstring>

#include "export/companion.h"
#include "fixtures.h"
#include "probe.h"

namespace corvella {}
using namespace corvella;

using namespace exporttest;

namespace {

// A packet carrying its source index in bytes 1..4; instruction packets start with 9.
QByteArray Packet(int index, bool instruction) {
  QByteArray p(24, '\0');
  p[0] = char(instruction ? 9 : 1);
  for (int i = 0; i < 4; ++i) p[1 + i] = char((index >> (8 * i)) & 0xFF);
  p[23] = char(0x5A);
  return p;
}

int IndexOf(const QByteArray& p) {
  int v = 0;
  for (int i = 0; i < 4; ++i) v |= int(uint8_t(p[1 + i])) << (8 * i);
  return v;
}

bool IsBlank(const QByteArray& p) { return p == QByteArray(24, '\0'); }

std::vector<QByteArray> Packets(const QByteArray& file) {
  std::vector<QByteArray> v;
  for (int at = 0; at + 24 <= file.size(); at += 24) v.push_back(file.mid(at, 24));
  return v;
}

struct TCdgSetup {
  fixtures::TTempDir dir;
  QString source = dir.file("song.mp3");
  QString output = dir.file("out.wav");
  QString retimed = dir.file("out.cdg");
  void Companion(const QByteArray& bytes) { WriteAll(dir.file("song.cdg"), bytes); }
};

}  // namespace

TEST(Companion, UnchangedTempoCopiesAndDropsAPartialPacket) {
  TCdgSetup s;
  QByteArray src;
  for (int i = 0; i < 250; ++i) src += Packet(i, i % 3 == 0);
  s.Companion(src + QByteArray(7, 'x'));
  ASSERT_TRUE(RetimeCompanion(s.source, s.output, 0));
  EXPECT_EQ(ReadAll(s.retimed), src);
}

TEST(Companion, FasterDropsNonInstructionPacketsPerChunk) {
  // +25 %: 20 non-instruction packets dropped per 100-packet chunk; an
  // instruction-heavy chunk carries what it could not drop into the next.
  TCdgSetup s;
  QByteArray src;
  for (int i = 0; i < 100; ++i) src += Packet(i, false);        // chunk 1: all droppable
  for (int i = 100; i < 200; ++i) src += Packet(i, i >= 105);   // chunk 2: 5 droppable
  for (int i = 200; i < 300; ++i) src += Packet(i, false);      // chunk 3: all droppable
  s.Companion(src);
  ASSERT_TRUE(RetimeCompanion(s.source, s.output, 25));
  std::vector<int> kept;
  for (const QByteArray& p : Packets(ReadAll(s.retimed))) kept.push_back(IndexOf(p));
  std::vector<int> expected;
  for (int i = 20; i < 100; ++i) expected.push_back(i);   // first 20 dropped
  for (int i = 105; i < 200; ++i) expected.push_back(i);  // the 5 droppable ones go; 15 carried
  for (int i = 235; i < 300; ++i) expected.push_back(i);  // 15 + 20 dropped
  EXPECT_EQ(kept, expected);
}

// Instructions are kept whenever the packets that draw nothing can pay for
// the tempo: +25 % drops 20 of 100, and 30 of every 100 draw nothing.
TEST(Companion, FasterKeepsEveryInstructionWhileTheOthersSuffice) {
  TCdgSetup s;
  QByteArray src;
  int instructions = 0;
  for (int i = 0; i < 1000; ++i) {
    const bool instruction = i % 10 >= 3;
    instructions += instruction;
    src += Packet(i, instruction);
  }
  s.Companion(src);
  ASSERT_TRUE(RetimeCompanion(s.source, s.output, 25));
  const std::vector<QByteArray> out = Packets(ReadAll(s.retimed));
  EXPECT_EQ(out.size(), 800u);
  int kept = 0;
  for (const QByteArray& p : out) kept += p[0] == char(9);
  EXPECT_EQ(kept, instructions);
}

// Graphics too dense for the tempo (all instructions at double speed): the
// length still follows the audio. Repeats of the instruction just applied go
// first; what else must go is spread out, never a long run.
TEST(Companion, TooDenseForTheTempoDropsRepeatsFirstThenSpreadsTheRest) {
  TCdgSetup s;
  // A tile block drawn twice in a row changes nothing the second time.
  auto tile = [](int index) {
    QByteArray p(24, '\0');
    p[0] = char(9);
    p[1] = char(6);
    p[4] = char(index & 0x0F);
    p[5] = char((index >> 4) & 0x1F);
    p[6] = char(index >> 9);
    return p;
  };
  QByteArray src;
  for (int i = 0; i < 600; ++i) src += tile(i) + tile(i);
  s.Companion(src);
  ASSERT_TRUE(RetimeCompanion(s.source, s.output, 100));
  const std::vector<QByteArray> out = Packets(ReadAll(s.retimed));
  ASSERT_EQ(out.size(), 600u);
  for (int i = 0; i < 600; ++i) EXPECT_EQ(out[size_t(i)], tile(i)) << i;

  // No repeats: half the drawing must go, one packet in two.
  src.clear();
  for (int i = 0; i < 1200; ++i) src += Packet(i, true);
  s.Companion(src);
  ASSERT_TRUE(RetimeCompanion(s.source, s.output, 100));
  const std::vector<QByteArray> spread = Packets(ReadAll(s.retimed));
  ASSERT_EQ(spread.size(), 600u);
  int previous = -1, longestGap = 0;
  for (const QByteArray& p : spread) {
    EXPECT_GT(IndexOf(p), previous);
    longestGap = std::max(longestGap, IndexOf(p) - previous - 1);
    previous = IndexOf(p);
  }
  EXPECT_LE(longestGap, 3);
}

// The retimed length is the source's times 100 / (100 + tempo), within one
// packet, from half to double speed, for sparse and dense graphics, also
// for a last chunk shorter than the others.
TEST(Companion, LengthIsExactAtEveryTempoAndDensity) {
  TCdgSetup s;
  const int n = 30017;
  for (const int percent : {0, 50, 80, 100}) {
    QByteArray src;
    src.reserve(n * 24);
    for (int i = 0; i < n; ++i) src += Packet(i, (i * 37) % 100 < percent);
    s.Companion(src);
    for (const float tempo : {-50.0f, -40.0f, -25.0f, -10.4f, 0.0f, 10.0f, 25.0f, 33.3f, 50.0f, 75.0f, 100.0f}) {
      SCOPED_TRACE(testing::Message() << percent << " % instructions, tempo " << tempo);
      ASSERT_TRUE(RetimeCompanion(s.source, s.output, tempo));
      const double due = n * 100.0 / (100.0 + double(tempo));
      EXPECT_NEAR(double(ReadAll(s.retimed).size() / 24), due, 1.0);
    }
  }
}

// An hour of graphics (1 080 000 packets): 80 % instructions at +50 % and a
// fractional slow-down still come out exact.
TEST(Companion, AnHourOfDenseGraphicsComesOutExact) {
  TCdgSetup s;
  const int n = 1080000;
  QByteArray src(qsizetype(n) * 24, '\0');
  for (int i = 0; i < n; ++i) {
    char* p = src.data() + qsizetype(i) * 24;
    p[0] = char((i % 5) != 0 ? 9 : 1);
    p[1] = char(6);
    std::memcpy(p + 4, &i, 4);
  }
  s.Companion(src);
  src.clear();
  for (const float tempo : {50.0f, -10.4f, 100.0f}) {
    SCOPED_TRACE(tempo);
    ASSERT_TRUE(RetimeCompanion(s.source, s.output, tempo));
    EXPECT_NEAR(double(QFileInfo(s.retimed).size() / 24), n * 100.0 / (100.0 + double(tempo)), 1.0);
  }
}

TEST(Companion, HalfSpeedGivesTwoNMinusOnePackets) {
  TCdgSetup s;
  const int n = 230;
  QByteArray src;
  for (int i = 0; i < n; ++i) src += Packet(i, i % 2 == 0);
  s.Companion(src);
  ASSERT_TRUE(RetimeCompanion(s.source, s.output, -50));
  const std::vector<QByteArray> out = Packets(ReadAll(s.retimed));
  ASSERT_EQ(out.size(), size_t(2 * n - 1));
  EXPECT_EQ(out[0], Packet(0, true));
  for (int i = 1; i < n; ++i) {
    EXPECT_TRUE(IsBlank(out[size_t(2 * i - 1)])) << i;
    EXPECT_EQ(out[size_t(2 * i)], Packet(i, i % 2 == 0)) << i;
  }
}

TEST(Companion, SlowerInsertsBlanksAtTheStep) {
  // -10 %: step about 9, so a blank goes before source packets 9, 18, 27, ...
  TCdgSetup s;
  QByteArray src;
  for (int i = 0; i < 100; ++i) src += Packet(i, true);
  s.Companion(src);
  ASSERT_TRUE(RetimeCompanion(s.source, s.output, -10));
  std::vector<int> blanksBefore;
  const std::vector<QByteArray> out = Packets(ReadAll(s.retimed));
  for (size_t i = 0; i + 1 < out.size(); ++i)
    if (IsBlank(out[i])) blanksBefore.push_back(IndexOf(out[i + 1]));
  EXPECT_EQ(blanksBefore, (std::vector<int>{9, 18, 27, 36, 45, 54, 63, 72, 81, 90, 99}));
  EXPECT_EQ(out.size(), 111u);
}

TEST(Companion, NothingWithoutASourceCompanionOrOverTheSource) {
  TCdgSetup s;
  EXPECT_FALSE(RetimeCompanion(s.source, s.output, 10));
  EXPECT_FALSE(QFileInfo::exists(s.retimed));

  // Saving next to the source under the same name must not overwrite the
  // source's own graphics.
  QByteArray src;
  for (int i = 0; i < 150; ++i) src += Packet(i, false);
  s.Companion(src);
  EXPECT_FALSE(RetimeCompanion(s.source, s.dir.file("song.wav"), 10));
  EXPECT_EQ(ReadAll(s.dir.file("song.cdg")), src);
}

// The graphics follow the audio's exact tempo: at +10.4 % a song of 18 000
// packets keeps 100 / 110.4 of them (16 305), not the 16 364 of +10 %.
TEST(Companion, FractionalTempoKeepsTheExactRatio) {
  TCdgSetup s;
  QByteArray src;
  for (int i = 0; i < 18000; ++i) src += Packet(i, false);
  s.Companion(src);
  const struct {
    float tempo;
    size_t packets;
  } cases[] = {{10.4f, 16305}, {10.0f, 16364}, {-10.4f, 20089}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tempo);
    ASSERT_TRUE(RetimeCompanion(s.source, s.output, c.tempo));
    const size_t n = size_t(ReadAll(s.retimed).size()) / 24;
    EXPECT_EQ(n, c.packets);
    EXPECT_NEAR(double(n), 18000.0 * 100.0 / (100.0 + c.tempo), 101.0);
  }
}
