#include "export/exportjob.h"

#include "base/filename.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <exception>
#include <stdexcept>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include "dsp/processingchain.h"
#include "dsp/timestretcher.h"
#include "export/companion.h"
#include "export/outputfile.h"
#include "export/samefile.h"
#include "export/writerregistry.h"

namespace corvella {

EncoderThread::EncoderThread(BlockQueue& queue, std::function<void(const BlockQueue::Block&)> writeBlock)
    : Queue(queue), callback(std::move(writeBlock)) {}

void EncoderThread::run() {
  while (const BlockQueue::Block* block = Queue.Next()) {
    try {
      callback(*block);
    } catch (...) {
      // WriteBlock turns write errors into Failed; nothing else may escape the thread.
    }
    Queue.Pop();
  }
}

ExportJob::ExportJob(ProcessedReader& reader, const QString& fileName, OutputType fileType,
               const PcmFormat& outputFormat, const ChainSettings& chain)
    : FileName(fileName), FileType(fileType), OutputFormat(outputFormat), Chain(chain), Reader(reader) {}

ExportJob::~ExportJob() { wait(); }

void ExportJob::Cancel() {
  if (ended.load() || !isRunning()) return;
  Cancelled.store(true);
  requestInterruption();
}

QString ExportJob::ErrorText() const {
  std::lock_guard<std::mutex> g(errorLock);
  return error;
}

bool ExportJob::Succeeded() const { return ended.load() && !Cancelled.load() && ErrorText().isEmpty(); }

void ExportJob::SetError(const QString& text) {
  std::lock_guard<std::mutex> g(errorLock);
  if (error.isEmpty()) error = text;
}

int ExportJob::Percent() const {
  if (Segmented) {
    if (Segmented->TotalFrames() <= 0) return 0;
    return int(std::clamp(std::floor(double(Segmented->Delivered()) * 100.0 / double(Segmented->TotalFrames())),
                          0.0, 100.0));
  }
  if (Reader.FrameCount <= 0) return 0;
  const double p = std::floor(double(Reader.Position.load()) * 100.0 / double(Reader.FrameCount));
  return int(std::clamp(p, 0.0, 100.0));
}

void ExportJob::WriteBlock(const BlockQueue::Block& block) {
  try {
    Writer->Write(block.data.data(), block.frames);
  } catch (const std::exception& e) {
    Failed.store(true);
    SetError(QString::fromUtf8(e.what()));
    // Nothing more is written: the converting thread stops at its next block.
    Queue->Abort();
  }
}

void ExportJob::run() {
  const int channels = std::max(1, Reader.Channels);
  const int bytesPerSample = OutputFormat.bits / 8;
  InBuffer.assign(size_t(kBlockFrames * channels), 0.0f);
  Queue = std::make_unique<BlockQueue>(kQueueBlocks, size_t(kBlockFrames * channels) * size_t(bytesPerSample));
  Failed.store(false);
  WriterThread = std::make_unique<EncoderThread>(*Queue, [this](const BlockQueue::Block& b) { WriteBlock(b); });
  WriterThread->start();

  // The export covers the whole file even when a selection was played last.
  Reader.SetRange(0, Reader.FrameCount);

  bool loopError = false;
  try {
    ReadCompanions();
    // A test's own processing step replaces the one chain; otherwise the
    // song is split when it is long enough and there are cores for it.
    const int count = ProcessBlock ? 1
                                   : segments::SegmentCountFor(Reader.FrameCount, Reader.SampleRate, Chains,
                                                               MinSegmentSeconds);
    if (count > 1) {
      ProcessedReader scan;
      scan.OpenSecondStream(Reader);
      if (!scan.Opened) throw std::runtime_error("The song could not be opened a second time for processing.");
      const auto joins = segments::PlanJoins(scan, count, ProcessingChain::TempoRatio(Chain.tempoSemitones));
      Segmented = std::make_unique<SegmentedSource>(Reader, Chain, joins);
      segmentsUsed = Segmented->Segments();
      joinOutputFrames = Segmented->JoinOutputFrames();
    } else {
      Source = std::make_unique<ProcessedSource>(Reader);
      Source->Set(Chain);
      Source->OnProcessBlock = ProcessBlock;
    }
    WriterSettings settings;
    settings.Mp3Bitrate = Mp3Bitrate;
    Writer = CreateWriter(FileType, FileName, OutputFormat, settings);
  } catch (const std::exception& e) {
    SetError(QString::fromUtf8(e.what()));
    loopError = true;
  }

  const uint8_t sampleFormat = OutputFormat.bits == 24 ? kPcm24 : kPcm16;
  if (Writer) {
    try {
      int64_t got = kBlockFrames;
      while (got == kBlockFrames && !isInterruptionRequested() && !Failed.load()) {
        got = Segmented ? Segmented->read(InBuffer.data(), kBlockFrames) : Source->read(InBuffer.data(), kBlockFrames);
        if (OnProgress) OnProgress(Percent());
        const uint32_t values = uint32_t(got) * uint32_t(channels);
        if (got > 0) {
          BlockQueue::Block* block = Queue->Free();
          if (!block) break;  // the writer failed
          convertFromFloat_SSE2(InBuffer.data(), block->data.data(), sampleFormat, values);
          Queue->Push(got);
        }
      }
    } catch (const std::exception& e) {
      Failed.store(true);
      SetError(QString::fromUtf8(e.what()));
      loopError = true;
    }

    if (!loopError) {
      // Every queued block is written before the writer thread is stopped.
      if (!Failed.load() && !Cancelled.load()) Queue->WaitDrained();
      if (OnProgress) OnProgress(Percent());
    }
  }

  // A source that could not be read to its end, or changed meanwhile, gives
  // no file: its audio would end in silence or in someone else's data.
  if (Writer && !Cancelled.load() && ErrorText().isEmpty())
    if (const QString e = Segmented ? Segmented->StreamError() : Reader.StreamError(); !e.isEmpty()) {
      Failed.store(true);
      SetError(e);
    }

  // Clean-up, always: stop the writer thread, finalise the file, reset the chain.
  Queue->Abort();
  WriterThread->wait();
  WriterThread.reset();
  Queue.reset();
  std::vector<float>().swap(InBuffer);
  if (Writer && !Cancelled.load() && ErrorText().isEmpty()) {
    try {
      Writer->Finish();
    } catch (const std::exception& e) {
      SetError(QString::fromUtf8(e.what()));
    }
  }
  Source.reset();
  if (Segmented) {
    Segmented.reset();
    // The first segment's chain bounded the reader at its post-roll.
    Reader.SetRange(0, Reader.FrameCount);
  }
  // The companion and the tags go into temporary files too; nothing takes its
  // final name unless every step before it succeeded.
  if (Writer && !Cancelled.load() && ErrorText().isEmpty()) {
    try {
      std::unique_ptr<OutputFile> cdg;
      if (companionFd >= 0) {
        cdg = std::make_unique<OutputFile>(CompanionName(Writer->FileName));
        RetimeCompanionStream(companionFd, companionName, *cdg, Chain.tempoPercent);
      }
      const QString tagError =
          WriteTags(sourceTags, Writer->TempName(), FileType, TagAdjust, Writer->FileName);
      if (!tagError.isEmpty()) throw WriterError(tagError);
      if (Cancelled.load()) throw WriterError(QString());
      // Both names are checked before either is committed; the audio takes
      // its name last, and a failure there puts the companion back as it was.
      if (cdg)
        if (const QString p = cdg->CommitProblem(ReplaceExisting); !p.isEmpty()) throw WriterError(p);
      if (const QString p = Writer->CommitProblem(ReplaceExisting); !p.isEmpty()) throw WriterError(p);
      if (cdg) cdg->Commit(ReplaceExisting, true);
      try {
        Writer->Commit(ReplaceExisting);
      } catch (const WriterError&) {
        if (cdg) cdg->RollBack();
        throw;
      }
      if (cdg) cdg->DropPrevious();
    } catch (const WriterError& e) {
      if (!e.Text().isEmpty()) SetError(e.Text());
    }
  }
  Writer.reset();  // removes the temporary file of an output that was not completed
  if (companionFd >= 0) ::close(companionFd);
  companionFd = -1;
  ended.store(true);
  if (OnFinished) OnFinished();
}

void ExportJob::ReadCompanions() {
  // Read now, so that renaming or replacing the source during the save
  // changes nothing of what is copied.
  sourceTags = ReadSourceTags(SourceFileName, SourceFd);
  // A name that cannot be committed fails the save before any work.
  if (const QString p = OutputNameProblem(FileName, ReplaceExisting); !p.isEmpty()) throw WriterError(p);
  companionName = ExistingCompanion(SourceFileName);
  if (companionName.isEmpty()) return;
  const QString outCdg = CompanionName(FileName);
  if (SameFile(companionName, outCdg))
    throw WriterError(QString("\"%1\" is the karaoke file of the original song; it was kept.").arg(outCdg));
  if (const QString p = OutputNameProblem(outCdg, ReplaceExisting); !p.isEmpty()) throw WriterError(p);
  companionFd = ::open(FileNameBytes(companionName).constData(), O_RDONLY | O_CLOEXEC);
  if (companionFd < 0)
    throw WriterError(QString("Cannot open file \"%1\": %2")
                           .arg(companionName, QString::fromLocal8Bit(std::strerror(errno))));
}

}  // namespace corvella
