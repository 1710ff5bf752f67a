// Export speed. Makes a 5-minute 44.1 kHz stereo MP3 (music-like: chords,
// a beat and noise), then in one run:
//   1. the whole export command (decode, process at tempo +10 % and pitch +2,
//      encode to MP3 192 kb/s, write), end to end, as the command line runs
//      it (one chain per core, the song split in time segments), then the
//      same save with one chain and with N chains (the second argument);
//   2. its two halves alone: processing only, and encoding the processed
//      audio only, to show how much the writer thread overlaps processing;
//   3. the command-line chain one step after the other: the command-line
//      decoder writes the song as WAV, the stretcher's command-line tool (R3
//      engine, formants preserved, as our processing does) stretches it into
//      another WAV, the command-line MP3 encoder encodes that at 192 kb/s CBR;
//   4. the same stretcher tool piped into the same encoder, both running at
//      once: the tool writes Sun/NeXT audio (the one format it can write to
//      a pipe) into a named pipe that the encoder reads.
// Prints every time, the CPU seconds and the ratios.
// Usage: bench_export [seconds] [workdir] [chains]

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <sys/resource.h>
#include <sys/stat.h>
#include <vector>

#include "audio/songreader.h"
#include "dsp/processingchain.h"
#include "cli/exportcommand.h"
#include "export/mp3writer.h"
#include "export/jobsetup.h"
#include "fixtures.h"

namespace corvella {}
using namespace corvella;

namespace {

double Seconds(const QElapsedTimer& t) { return double(t.nsecsElapsed()) / 1e9; }

// User + system CPU seconds of this process (all threads) or of its waited-for children.
double Cpu(int who) {
  rusage u{};
  getrusage(who, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

void MakeSong(const QString& wav, const QString& mp3, double seconds) {
  const int rate = 44100;
  fixtures::TSignal s = fixtures::Noise(seconds, rate, 2, 0.05f, 7);
  const double chords[4][3] = {{261.6, 329.6, 392.0}, {220.0, 261.6, 329.6},
                               {174.6, 220.0, 261.6}, {196.0, 246.9, 293.7}};
  for (int64_t i = 0; i < s.frames(); ++i) {
    const double t = double(i) / rate;
    const double* c = chords[int64_t(t / 2.0) % 4];
    double v = 0;
    for (int k = 0; k < 3; ++k) v += 0.12 * std::sin(2 * M_PI * c[k] * t);
    const double beat = std::fmod(t, 0.5);  // 120 BPM kick
    v += 0.4 * std::exp(-beat * 30.0) * std::sin(2 * M_PI * 60.0 * beat);
    s.samples[size_t(2 * i)] += float(v);
    s.samples[size_t(2 * i + 1)] += float(v * 0.9);
  }
  fixtures::WriteWav(wav, s, 16);
  fixtures::Encode(wav, mp3, {"-c:a", "libmp3lame", "-b:a", "192k"});
}

// Saves song to out at tempo +10 %, pitch +2 as MP3 192 kb/s through
// `chains` chains (0: as many as the machine has cores). Returns the
// segments used, 0 on a failure.
int SaveWithChains(const QString& song, const QString& out, int chains) {
  ProcessedReader reader;
  reader.Open(song);
  if (!reader.Opened) return 0;
  SaveRequest request;
  request.FinalName = out;
  request.Type = OutputType::Mp3;
  request.Mp3Bitrate = 192;
  request.Chain.tempoSemitones = float(12.0 * std::log2(1.1));
  request.Chain.tempoPercent = 10.0f;
  request.Chain.pitchSemitones = 2.0f;
  const std::unique_ptr<ExportJob> job = BuildSaveJob(reader, request);
  job->Chains = chains;
  job->start();
  job->wait();
  return job->Succeeded() ? job->SegmentsUsed() : 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 300.0;
  QTemporaryDir tmp;
  const QString dir = argc > 2 ? QString(argv[2]) : tmp.path();
  QDir().mkpath(dir);
  const QString wav = dir + "/song.wav", song = dir + "/song.mp3";
  std::printf("making a %.0f s 44.1 kHz stereo MP3 ...\n", seconds);
  MakeSong(wav, song, seconds);

  // 1. The export end to end.
  QElapsedTimer t;
  double cpu0 = Cpu(RUSAGE_SELF);
  t.start();
  // A work folder used before holds the last run's file: it is replaced.
  const int rc = RunExportCommand({"--export", song, dir + "/ours.mp3", "--tempo", "10", "--pitch",
                                   "2", "--bitrate", "192", "--overwrite"});
  const double ours = Seconds(t);
  const double oursCpu = Cpu(RUSAGE_SELF) - cpu0;
  if (rc != 0) return 1;

  // 1b. The same save with one chain and with N chains.
  const int wanted = argc > 3 ? std::max(2, std::atoi(argv[3])) : 2;
  double saveWall[2] = {0, 0}, saveCpu[2] = {0, 0};
  int saveSegments[2] = {0, 0};
  for (int k = 0; k < 2; ++k) {
    cpu0 = Cpu(RUSAGE_SELF);
    t.restart();
    saveSegments[k] = SaveWithChains(song, dir + QString("/ours_%1.mp3").arg(k), k == 0 ? 1 : wanted);
    saveWall[k] = Seconds(t);
    saveCpu[k] = Cpu(RUSAGE_SELF) - cpu0;
    if (saveSegments[k] == 0) return 1;
  }

  // 2a. Processing alone (decode and stretch), keeping the result.
  std::vector<float> processed;
  double procOnly = 0;
  {
    ProcessedReader reader;
    reader.Open(song);
    ProcessedSource source(reader);
    source.SetTempo(float(12.0 * std::log2(1.1)), 10.0f);
    source.SetPitch(2.0f);
    const int64_t R = ExportJob::kBlockFrames;  // frames of one read
    std::vector<float> block(size_t(R) * size_t(reader.Channels));
    processed.reserve(size_t(seconds / 1.1 * 44100 * 2) + block.size());
    t.restart();
    int64_t n = R;
    while (n == R) {
      n = source.read(block.data(), R);
      processed.insert(processed.end(), block.begin(), block.begin() + n * reader.Channels);
    }
    procOnly = Seconds(t);
  }
  // 2b. Encoding the processed audio alone, in the job's block size.
  double encOnly = 0;
  {
    std::vector<int16_t> pcm(processed.size());
    convertFromFloat_SSE2(processed.data(), pcm.data(), kPcm16, uint32_t(pcm.size()));
    t.restart();
    Mp3Writer w(dir + "/enc_only.mp3", PcmFormat{44100, 2, 16}, 192);
    const size_t block = size_t(ExportJob::kBlockFrames) * 2;
    for (size_t at = 0; at < pcm.size(); at += block)
      w.Write(pcm.data() + at, int64_t(std::min(block, pcm.size() - at) / 2));
    w.Close();
    encOnly = Seconds(t);
  }

  // 3. The command-line chain, one step after the other.
  double seqDecode = 0, seqStretch = 0, seqEncode = 0;
  cpu0 = Cpu(RUSAGE_CHILDREN);
  {
    const auto run = [](const QString& program, const QStringList& args) {
      QProcess p;
      p.setProcessChannelMode(QProcess::ForwardedErrorChannel);
      p.start(program, args);
      return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    };
    t.restart();
    bool ok = run("ffmpeg", {"-nostdin", "-v", "error", "-y", "-i", song, dir + "/seq_decoded.wav"});
    seqDecode = Seconds(t);
    t.restart();
    ok = ok && run("rubberband", {"-q", "-3", "-F", "-T", "1.1", "-p", "2", dir + "/seq_decoded.wav",
                                  dir + "/seq_stretched.wav"});
    seqStretch = Seconds(t);
    t.restart();
    ok = ok && run("lame", {"--quiet", "--cbr", "-b", "192", dir + "/seq_stretched.wav", dir + "/seq.mp3"});
    seqEncode = Seconds(t);
    if (!ok) {
      std::fprintf(stderr, "the sequential command-line chain failed\n");
      return 1;
    }
  }
  const double seq = seqDecode + seqStretch + seqEncode;
  const double seqCpu = Cpu(RUSAGE_CHILDREN) - cpu0;

  // 4. The command-line chain, piped: as the tool runs by default (each
  // channel on its own), and with the channels processed together as our
  // chain does (the tool's --centre-focus), which costs the tool more CPU.
  struct PipeRun {
    double stretched = 0, wall = 0, cpu = 0;
  };
  const auto runPipe = [&](const QStringList& extra, PipeRun& r) {
    const QString fifo = dir + "/chain.au";
    QFile::remove(fifo);
    if (mkfifo(QFile::encodeName(fifo).constData(), 0600) != 0) {
      std::perror("mkfifo");
      return false;
    }
    const double c0 = Cpu(RUSAGE_CHILDREN);
    QElapsedTimer pt;
    pt.start();
    QProcess stretch, encode;
    stretch.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    encode.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    stretch.start("rubberband", QStringList{"-q", "-3", "-F"} + extra + QStringList{"-T", "1.1", "-p", "2", song, fifo});
    encode.start("lame", {"--quiet", "--cbr", "-b", "192", fifo, dir + "/rb.mp3"});
    const bool stretchOk = stretch.waitForFinished(-1) && stretch.exitCode() == 0;
    r.stretched = Seconds(pt);
    const bool encodeOk = encode.waitForFinished(-1) && encode.exitCode() == 0;
    r.wall = Seconds(pt);
    r.cpu = Cpu(RUSAGE_CHILDREN) - c0;
    if (!stretchOk || !encodeOk) std::fprintf(stderr, "the command-line chain failed\n");
    return stretchOk && encodeOk;
  };
  PipeRun plain, together;
  if (!runPipe({}, plain) || !runPipe({"--centre-focus"}, together)) return 1;
  const double chain = plain.wall, chainCpu = plain.cpu, rb = plain.stretched;

  std::printf("source:                         %.1f s of audio\n", seconds);
  std::printf("corvella --export (end to end): %.2f s, CPU %.2f s\n", ours, oursCpu);
  for (int k = 0; k < 2; ++k)
    std::printf("save with %d chain(s):           %.2f s, CPU %.2f s (wall / pipe %.2f, CPU / pipe %.2f, "
                "wall / sequential %.2f)\n",
                saveSegments[k], saveWall[k], saveCpu[k], saveWall[k] / chain, saveCpu[k] / chainCpu,
                saveWall[k] / seq);
  std::printf("  processing alone:             %.2f s\n", procOnly);
  std::printf("  MP3 encoding alone:           %.2f s\n", encOnly);
  std::printf("  sum of the halves:            %.2f s (overlap saved %.2f s)\n", procOnly + encOnly,
              procOnly + encOnly - ours);
  std::printf("ffmpeg; rubberband -3 -F; lame --cbr -b 192, one after the other:\n");
  std::printf("  decoding:                     %.2f s\n", seqDecode);
  std::printf("  stretching:                   %.2f s\n", seqStretch);
  std::printf("  encoding:                     %.2f s\n", seqEncode);
  std::printf("  total:                        %.2f s\n", seq);
  std::printf("rubberband -3 -F | lame --cbr -b 192, overlapped:\n");
  std::printf("  rubberband done after:        %.2f s\n", rb);
  std::printf("  lame done after:              %.2f s\n", chain);
  std::printf("ratio sequential chain / corvella, wall:  %.2f\n", seq / ours);
  std::printf("ratio overlapped chain / corvella, wall:  %.2f\n", chain / ours);
  std::printf("CPU seconds: corvella %.2f, sequential chain %.2f, overlapped chain %.2f\n", oursCpu, seqCpu,
              chainCpu);
  std::printf("rubberband -3 -F --centre-focus | lame --cbr -b 192, overlapped (channels together, as ours):\n");
  std::printf("  rubberband done after:        %.2f s\n", together.stretched);
  std::printf("  lame done after:              %.2f s, CPU %.2f s\n", together.wall, together.cpu);
  std::printf("ratio corvella / overlapped chain with channels together: wall %.2f, CPU %.2f\n",
              ours / together.wall, oursCpu / together.cpu);
  return 0;
}
