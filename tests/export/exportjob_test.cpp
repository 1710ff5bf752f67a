// The export job over the real reader: whole-file export after a selection,
// output widths, content and length decoded again with ffmpeg, progress,
// cancel, failures and the companion files. A pass-through processing hook
// keeps the content comparable sample by sample.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "audio/songreader.h"
#include "export/exportjob.h"
#include "export/companion.h"
#include "fixtures.h"
#include "probe.h"
#include "export/outputtype.h"

namespace corvella {}
using namespace corvella;

using namespace exporttest;

namespace {

PcmFormat Out(const SongReader& r, int bits) {
  return PcmFormat{r.SampleRate, r.Channels, bits};
}

void OpenPassThrough(ProcessedReader& reader, const QString& path) {
  reader.Open(path);
  ASSERT_TRUE(reader.Opened) << path.toStdString();
}

// The raw audio of reader as the "processed" audio of a job.
std::function<int64_t(float*, int64_t)> PassThrough(ProcessedReader& reader) {
  return [&reader](float* b, int64_t frames) {
    return reader.ReadRaw(b, frames);
  };
}

struct TRun {
  std::vector<int> percents;
  QString error;
  bool finished = false;
};

TRun RunJob(ExportJob& job) {
  TRun run;
  std::mutex lock;
  job.OnProgress = [&](int p) {
    std::lock_guard<std::mutex> g(lock);
    run.percents.push_back(p);
  };
  job.OnFinished = [&] { run.finished = true; };
  job.start();
  job.wait();
  run.error = job.ErrorText();
  return run;
}

// 24-bit FLAC source of a tone and noise mix.
QString Flac24(const fixtures::TTempDir& dir, double seconds, fixtures::TSignal* signal = nullptr) {
  fixtures::TSignal s = fixtures::Tone(330, seconds, 44100, 2, 0.4f);
  const fixtures::TSignal n = fixtures::Noise(seconds, 44100, 2, 0.1f);
  for (size_t i = 0; i < s.samples.size(); ++i) s.samples[i] += n.samples[i];
  const QString wav = dir.file("src24.wav");
  fixtures::WriteWav(wav, s, 24);
  const QString flac = dir.file("song.flac");
  fixtures::Encode(wav, flac, {"-c:a", "flac", "-sample_fmt", "s32"});
  if (signal) *signal = s;
  return flac;
}

}  // namespace

TEST(ExportJob, TwentyFourBitSourceSavedAsTwentyFourBitWavAndFlacAfterASelection) {
  fixtures::TTempDir dir;
  fixtures::TSignal s;
  const QString src = Flac24(dir, 2.3, &s);
  for (int type : {2, 3}) {
    SCOPED_TRACE(type);
    ProcessedReader reader;
    OpenPassThrough(reader, src);
    ASSERT_EQ(reader.SourceBits, 24);
    reader.SetRange(0, 4410);  // a played selection must not cut the export short
    reader.Seek(0);
    const QString out = dir.file(type == 2 ? "out.wav" : "out.flac");
    ExportJob job(reader, out, OutputType(type), Out(reader, 24));
    job.ProcessBlock = PassThrough(reader);
    const TRun run = RunJob(job);
    EXPECT_TRUE(run.error.isEmpty()) << run.error.toStdString();
    EXPECT_TRUE(run.finished);
    EXPECT_TRUE(job.Succeeded());
    const QJsonObject st = ProbeStream(out);
    if (type == 2) {
      EXPECT_EQ(st["codec_name"].toString(), "pcm_s24le");
    } else {
      EXPECT_EQ(st["bits_per_raw_sample"].toString().toInt(), 24);
    }
    const std::vector<float> back = fixtures::FfmpegDecode(out);
    ASSERT_EQ(back.size(), s.samples.size());
    std::vector<float> expected(s.samples.size());
    for (size_t i = 0; i < expected.size(); ++i)
      expected[i] = float(std::lround(std::clamp(double(s.samples[i]), -1.0, 1.0) * 8388607.0) / 8388608.0);
    EXPECT_LT(MaxDiff(back, expected), 2.0f / 8388608.0f);
    // Progress rises to 100 and never falls.
    ASSERT_FALSE(run.percents.empty());
    EXPECT_TRUE(std::is_sorted(run.percents.begin(), run.percents.end()));
    EXPECT_EQ(run.percents.back(), 100);
  }
  const QByteArray wav = ReadAll(dir.file("out.wav"));
  EXPECT_EQ(wav.mid(20, 2), QByteArray::fromHex("feff"));  // extensible header for 24 bits
}

TEST(ExportJob, SixteenBitOutputsAndShortSources) {
  // A source shorter than one block, one of exactly one block and an 8-bit
  // source (saved with 16 bits), to WAV, FLAC and MP3.
  const int64_t block = ExportJob::kBlockFrames;
  const struct {
    const char* name;
    int64_t frames;
    int channels;
    int bits;
  } sources[] = {{"short", 1000, 2, 16}, {"oneblock", block, 1, 16}, {"eightbit", 30000, 2, 8}};
  fixtures::TTempDir dir;
  for (const auto& c : sources) {
    const fixtures::TSignal s = fixtures::Tone(1000, double(c.frames) / 44100.0, 44100, c.channels, 0.5f);
    ASSERT_EQ(s.frames(), c.frames);
    const QString src = dir.file(QString("%1.wav").arg(c.name));
    fixtures::WriteWav(src, s, c.bits);
    for (int type : {1, 2, 3}) {
      if (type == 1 && c.frames != 1000) continue;  // MP3 once: the writer tests cover it
      SCOPED_TRACE(testing::Message() << c.name << " type " << type);
      ProcessedReader reader;
      OpenPassThrough(reader, src);
      const QString out = dir.file(QString("%1_out%2").arg(c.name).arg(type == 1 ? ".mp3" : type == 2 ? ".wav" : ".flac"));
      ExportJob job(reader, out, OutputType(type), Out(reader, 16));
      job.ProcessBlock = PassThrough(reader);
      const TRun run = RunJob(job);
      ASSERT_TRUE(run.error.isEmpty()) << run.error.toStdString();
      const QJsonObject st = ProbeStream(out);
      EXPECT_EQ(st["channels"].toInt(), c.channels);
      const std::vector<float> back = fixtures::FfmpegDecode(out);
      const int64_t frames = int64_t(back.size()) / c.channels;
      if (type == 1) {
        EXPECT_GE(frames, c.frames);
        EXPECT_LE(frames, c.frames + 3 * 1152);
      } else {
        EXPECT_EQ(frames, c.frames);
        if (type == 2) {
          EXPECT_EQ(st["codec_name"].toString(), "pcm_s16le");
        } else {
          EXPECT_EQ(st["bits_per_raw_sample"].toString().toInt(), 16);
        }
        const float tolerance = c.bits == 8 ? 1.0f / 127 : 4.0f / 32768;
        EXPECT_LT(MaxDiff(back, s.samples), tolerance);
      }
      if (type == 2) {
        EXPECT_EQ(QFileInfo(out).size(), 44 + c.frames * c.channels * 2);
      }
    }
  }
}

TEST(ExportJob, CancelDeletesTheOutputAndWritesNoCompanion) {
  fixtures::TTempDir dir;
  const QString src = dir.file("song.wav");
  fixtures::WriteWav(src, fixtures::Noise(6.0));
  WriteAll(dir.file("song.cdg"), QByteArray(24 * 300, '\x09'));
  ProcessedReader reader;
  OpenPassThrough(reader, src);
  ExportJob job(reader, dir.file("out.flac"), OutputType::Flac, Out(reader, 16));
  job.ProcessBlock = PassThrough(reader);
  job.SourceFileName = src;
  job.OnProgress = [&job](int) { job.Cancel(); };
  job.start();
  job.wait();
  EXPECT_TRUE(job.Cancelled.load());
  EXPECT_FALSE(job.Succeeded());
  EXPECT_FALSE(QFileInfo::exists(dir.file("out.flac")));
  EXPECT_FALSE(QFileInfo::exists(dir.file("out.cdg")));
  job.Cancel();  // after the end: nothing happens
  EXPECT_TRUE(job.ErrorText().isEmpty());
}

TEST(ExportJob, CompanionAndTagsFollowACompletedSave) {
  fixtures::TTempDir dir;
  const QString src = dir.file("song.wav");
  fixtures::WriteWav(src, fixtures::Tone(500, 0.5));
  QByteArray cdg;
  for (int i = 0; i < 200; ++i) cdg += QByteArray(24, char(i % 2 ? 9 : 1));
  WriteAll(dir.file("song.cdg"), cdg);
  ProcessedReader reader;
  OpenPassThrough(reader, src);
  ExportJob job(reader, dir.file("out.wav"), OutputType::Wav, Out(reader, 16));
  job.ProcessBlock = PassThrough(reader);
  job.SourceFileName = src;
  job.Chain.tempoPercent = 0;
  const TRun run = RunJob(job);
  ASSERT_TRUE(run.error.isEmpty());
  EXPECT_EQ(ReadAll(dir.file("out.cdg")), cdg);
}

// A .cdg name that cannot take the retimed graphics (a folder, a link to a
// missing file kept without replace) fails the save before anything takes
// its name: the audio is not written either. Found at the start, or at the
// end when the obstacle appears while the save runs.
TEST(ExportJob, ACompanionThatCannotBeCommittedKeepsTheAudioOut) {
  fixtures::TTempDir dir;
  const QString src = dir.file("song.wav");
  fixtures::WriteWav(src, fixtures::Tone(500, 1.0));
  WriteAll(dir.file("song.cdg"), QByteArray(24 * 300, char(9)));
  const QString out = dir.file("out.wav"), cdg = dir.file("out.cdg");
  const struct {
    const char* what;
    bool replace, duringTheSave, link;
    const char* says;
  } cases[] = {
      {"a folder", true, false, false, "a folder has that name"},
      {"a folder made during the save", true, true, false, "a folder has that name"},
      {"a dangling link, not replaced", false, false, true, "already exists"},
      {"a dangling link made during the save", false, true, true, "already exists"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto obstacle = [&] {
      if (c.link)
        ASSERT_TRUE(QFile::link(dir.file("missing.cdg"), cdg));
      else
        ASSERT_TRUE(QDir().mkpath(cdg));
    };
    if (!c.duringTheSave) obstacle();
    ProcessedReader reader;
    OpenPassThrough(reader, src);
    ExportJob job(reader, out, OutputType::Wav, Out(reader, 16));
    job.ProcessBlock = PassThrough(reader);
    job.SourceFileName = src;
    job.Chain.tempoPercent = 10;
    job.ReplaceExisting = c.replace;
    std::atomic<bool> made{false};
    TRun run;
    job.OnProgress = [&](int) {
      if (c.duringTheSave && !made.exchange(true)) obstacle();
    };
    job.start();
    job.wait();
    run.error = job.ErrorText();
    EXPECT_FALSE(job.Succeeded());
    EXPECT_TRUE(run.error.contains(cdg)) << run.error.toStdString();
    EXPECT_TRUE(run.error.contains(c.says)) << run.error.toStdString();
    EXPECT_FALSE(QFileInfo::exists(out));
    const QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);
    EXPECT_EQ(left, (QStringList{"out.cdg", "song.cdg", "song.wav"}));
    if (c.link)
      EXPECT_TRUE(QFileInfo(cdg).isSymLink());
    else
      EXPECT_TRUE(QFileInfo(cdg).isDir());
    QFile::remove(cdg);
    QDir().rmdir(cdg);
  }
}

TEST(ExportJob, UnwritableFolderReportsTheWriterError) {
  fixtures::TTempDir dir;
  const QString src = dir.file("song.wav");
  fixtures::WriteWav(src, fixtures::Tone(500, 0.5));
  const struct {
    int type;
    const char* text;
  } cases[] = {{1, "No such file or directory"}, {2, "No such file or directory"},
               {3, "No such file or directory"}};
  for (const auto& c : cases) {
    ProcessedReader reader;
    OpenPassThrough(reader, src);
    int reads = 0;
    ExportJob job(reader, dir.file(QString("no/such/folder/out%1").arg(OutputExtension(OutputType(c.type)))),
               OutputType(c.type),
               Out(reader, 16));
    job.ProcessBlock = [&, pass = PassThrough(reader)](float* b, int64_t frames) {
      ++reads;
      return pass(b, frames);
    };
    const TRun run = RunJob(job);
    EXPECT_TRUE(run.error.contains(c.text)) << run.error.toStdString();
    EXPECT_TRUE(run.error.contains("out" + OutputExtension(OutputType(c.type)))) << run.error.toStdString();
    EXPECT_EQ(reads, 0);  // no block is read
    EXPECT_TRUE(run.finished);
    EXPECT_FALSE(job.Succeeded());
  }
}

// A full disk for every output type: the job fails with the file's name and
// the system's reason, stops reading, writes no companion, and leaves the
// older file of that name and its companion exactly as they were, with no
// temporary file behind.
TEST(ExportJob, FullDiskFailsAndKeepsTheOlderFiles) {
  TSmallDisk disk(384 * 1024);
  if (!disk.Mounted()) GTEST_SKIP() << disk.Why().toStdString();
  fixtures::TTempDir dir;
  const QString longSong = dir.file("long.wav"), shortSong = dir.file("short.wav");
  fixtures::WriteWav(longSong, fixtures::Noise(12.0));
  fixtures::WriteWav(shortSong, fixtures::Noise(3.0));
  WriteAll(dir.file("long.cdg"), QByteArray(24 * 3000, '\x09'));
  WriteAll(dir.file("short.cdg"), QByteArray(24 * 12000, '\x09'));  // 288 KB
  const struct {
    int type;
    QString source;
    const char* failing;  // the file that does not fit
  } cases[] = {
      {1, longSong, "out.mp3"}, {2, longSong, "out.wav"}, {3, longSong, "out.flac"},
      {1, shortSong, "out.cdg"},  // the audio fits, its companion does not
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.failing);
    const QString out = disk.file("out" + OutputExtension(OutputType(c.type)));
    WriteAll(out, "older song");
    WriteAll(disk.file("out.cdg"), "older graphics");
    ProcessedReader reader;
    OpenPassThrough(reader, c.source);
    ExportJob job(reader, out, OutputType(c.type), Out(reader, 16));
    job.Mp3Bitrate = 320;
    job.ProcessBlock = PassThrough(reader);
    job.SourceFileName = c.source;
    const TRun run = RunJob(job);
    EXPECT_FALSE(job.Succeeded());
    EXPECT_TRUE(run.error.contains(disk.file(c.failing))) << run.error.toStdString();
    EXPECT_TRUE(run.error.contains("No space left on device")) << run.error.toStdString();
    if (c.source == longSong) {
      EXPECT_LT(reader.Position.load(), reader.FrameCount);  // stopped before the end
    }
    EXPECT_EQ(ReadAll(out), "older song");
    EXPECT_EQ(ReadAll(disk.file("out.cdg")), "older graphics");
    QStringList expected{"out" + OutputExtension(OutputType(c.type)), "out.cdg"};
    expected.sort();
    EXPECT_EQ(disk.Entries(), expected);
    QFile::remove(out);
  }
}

TEST(ExportJob, BlockQueueKeepsOrderAndAbortReleasesBothSides) {
  BlockQueue queue(3, 16);
  std::vector<int64_t> seen;
  std::thread consumer([&] {
    while (const BlockQueue::Block* b = queue.Next()) {
      seen.push_back(b->frames);
      EXPECT_EQ(b->data[0], uint8_t(b->frames));
      queue.Pop();
    }
  });
  // More blocks than the queue holds: the producer waits for the consumer.
  for (int64_t k = 1; k <= 20; ++k) {
    BlockQueue::Block* b = queue.Free();
    ASSERT_NE(b, nullptr);
    b->data[0] = uint8_t(k);
    queue.Push(k);
  }
  queue.WaitDrained();
  queue.Close();
  consumer.join();
  std::vector<int64_t> expected(20);
  for (int64_t k = 0; k < 20; ++k) expected[size_t(k)] = k + 1;
  EXPECT_EQ(seen, expected);

  // A producer waiting on a full queue is released by an abort, and the
  // consumer gets nothing more.
  BlockQueue full(2, 4);
  for (int k = 0; k < 2; ++k) {
    ASSERT_NE(full.Free(), nullptr);
    full.Push(1);
  }
  std::atomic<bool> released{false};
  std::thread producer([&] {
    EXPECT_EQ(full.Free(), nullptr);
    released = true;
  });
  full.Abort();
  producer.join();
  EXPECT_TRUE(released.load());
  EXPECT_EQ(full.Next(), nullptr);
}

// Two saves of one song at different tempos run at once in one process, on
// two readers of the same file, each through a chain of its own (the real
// stretcher): each file is byte for byte the file that save gives alone.
TEST(ExportJob, TwoChainsAtOnceGiveExactlyTheFilesOfSingleSaves) {
  fixtures::TTempDir dir;
  fixtures::TSignal s = fixtures::Tone(330, 6.0, 44100, 2, 0.4f);
  const fixtures::TSignal n = fixtures::Noise(6.0, 44100, 2, 0.1f);
  for (size_t i = 0; i < s.samples.size(); ++i) s.samples[i] += n.samples[i];
  const QString src = dir.file("song.wav");
  fixtures::WriteWav(src, s, 16);
  struct TCase {
    const char* name;
    OutputType type;
    float percent, pitch;
  };
  const TCase cases[] = {{"faster", OutputType::Wav, 10.0f, 0.0f}, {"slower", OutputType::Flac, -20.0f, 2.0f}};
  const auto settings = [](const TCase& c) {
    ChainSettings chain;
    chain.tempoSemitones = float(12.0 * std::log2(1.0 + double(c.percent) / 100.0));
    chain.tempoPercent = c.percent;
    chain.pitchSemitones = c.pitch;
    return chain;
  };
  const auto name = [&dir](const TCase& c, const char* run) {
    return dir.file(QString("%1_%2%3").arg(c.name, run, OutputExtension(c.type)));
  };

  // Alone, one after the other.
  for (const TCase& c : cases) {
    ProcessedReader reader;
    OpenPassThrough(reader, src);
    ExportJob job(reader, name(c, "alone"), c.type, Out(reader, 16), settings(c));
    const TRun run = RunJob(job);
    ASSERT_TRUE(run.error.isEmpty()) << run.error.toStdString();
  }

  // Together: both jobs are running before either ends.
  std::atomic<int> running{0}, mostAtOnce{0};
  std::vector<std::unique_ptr<ProcessedReader>> readers;
  std::vector<std::unique_ptr<ExportJob>> jobs;
  for (const TCase& c : cases) {
    readers.push_back(std::make_unique<ProcessedReader>());
    OpenPassThrough(*readers.back(), src);
    jobs.push_back(std::make_unique<ExportJob>(*readers.back(), name(c, "together"), c.type,
                                            Out(*readers.back(), 16), settings(c)));
    ExportJob& job = *jobs.back();
    auto seen = std::make_shared<bool>(false);
    job.OnProgress = [&running, &mostAtOnce, seen](int) {
      if (*seen) return;
      *seen = true;
      const int now = ++running;
      int most = mostAtOnce.load();
      while (now > most && !mostAtOnce.compare_exchange_weak(most, now)) {
      }
    };
    job.OnFinished = [&running] { --running; };
  }
  // Both are started before either may finish its first block.
  for (auto& job : jobs) job->start();
  for (auto& job : jobs) job->wait();
  EXPECT_EQ(mostAtOnce.load(), 2);
  for (size_t i = 0; i < jobs.size(); ++i) {
    SCOPED_TRACE(cases[i].name);
    EXPECT_TRUE(jobs[i]->Succeeded()) << jobs[i]->ErrorText().toStdString();
    const QByteArray alone = ReadAll(name(cases[i], "alone"));
    const QByteArray together = ReadAll(name(cases[i], "together"));
    ASSERT_GT(alone.size(), 100000);
    EXPECT_TRUE(alone == together) << "sizes " << alone.size() << " and " << together.size();
  }
  // The two tempos really differ: the slower file holds more audio.
  const std::vector<float> faster = fixtures::FfmpegDecode(name(cases[0], "alone"));
  const std::vector<float> slower = fixtures::FfmpegDecode(name(cases[1], "alone"));
  EXPECT_NEAR(double(faster.size()) / 2 / 44100, 6.0 / 1.1, 0.02);
  EXPECT_NEAR(double(slower.size()) / 2 / 44100, 6.0 / 0.8, 0.02);
}
