#pragma once
// The export job: builds a processing chain of its own on the reader
// (ProcessedSource, with the job's tempo, pitch and timbre), pulls processed
// float audio from it, converts it to the output's integer PCM and queues
// each block for a writer thread (export/blockqueue: kQueueBlocks blocks), so
// that processing runs up to that many blocks ahead of encoding and writing.
// Jobs on different readers run at once without sharing anything.
//
// Threads: the owner (GUI or command line) creates the job, fills its public
// fields, binds the events and starts it; the job thread reads and converts
// (with segments, each segment's chain runs on a thread of its own, see
// export/segmentedsource); EncoderThread calls the writer. A failed write
// aborts the queue, which stops the job at its next block. Cancel may be
// called from any thread.
//
// The reader's main stream belongs to the job while it runs: nothing else may
// read it; the job's chain runs on the job thread and is dropped at its end.

#include <QString>
#include <QThread>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "audio/songreader.h"
#include "base/audioformat.h"
#include "export/outputtype.h"
#include "dsp/processedsource.h"
#include "export/segmentedsource.h"
#include "export/writer.h"
#include "export/blockqueue.h"
#include "export/tagcopy.h"

namespace corvella {

// The writer thread: runs its callback on every block of the queue, in
// order, until the queue is closed and drained or aborted.
class EncoderThread : public QThread {
 public:
  EncoderThread(BlockQueue& queue, std::function<void(const BlockQueue::Block&)> writeBlock);

 protected:
  void run() override;

 private:
  BlockQueue& Queue;
  std::function<void(const BlockQueue::Block&)> callback;
};

class ExportJob : public QThread {
 public:
  // Frames of one read from the chain, and of one block handed to the writer.
  static constexpr int64_t kBlockFrames = 8192;
  // Blocks queued between conversion and the writer (about 1.5 s of audio).
  static constexpr int kQueueBlocks = 8;

  // fileName already carries the type's extension; outputFormat is the
  // integer PCM format the writer is built for (16 or 24 bits); chain is the
  // processing to apply. The job reads the whole song from where the
  // reader's main stream stands (callers seek it to 0). The reader must stay
  // alive until the job has ended.
  ExportJob(ProcessedReader& reader, const QString& fileName, OutputType fileType,
         const PcmFormat& outputFormat, const ChainSettings& chain = {});
  ~ExportJob() override;  // waits for the thread

  const QString FileName;
  const OutputType FileType;
  const PcmFormat OutputFormat;
  int Mp3Bitrate = 128;      // kb/s, for an MP3 output
  // The processing; Chain.tempoPercent (unrounded) also retimes the companion.
  ChainSettings Chain;
  QString SourceFileName;    // the source song, for the companion files
  int SourceFd = -1;         // the source song open for reading (tags are read through it); not owned
  TagAdjustment TagAdjust;      // speed and pitch shift for the copied tags
  // Whether an existing file at the final name (or its companion's) may be
  // replaced; when false such a file is kept and the save fails.
  bool ReplaceExisting = true;
  // Chains that process the song at once, each over its own time segment
  // (export/segmentedsource): 0 picks the machine's cores, 1 keeps one
  // chain; a song too short for segments of MinSegmentSeconds gets fewer.
  int Chains = 0;
  double MinSegmentSeconds = 20.0;

  std::atomic<bool> Cancelled{false};
  std::atomic<bool> Failed{false};

  // Called on the job thread after each read with the percentage (0..100);
  // must not block (the GUI binding posts it to the progress window).
  std::function<void(int percent)> OnProgress;
  // Replaces the chain's step of the job's source when set (tests: a
  // pass-through that keeps the content comparable sample by sample).
  std::function<int64_t(float* interleaved, int64_t frames)> ProcessBlock;
  // Called on the job thread as its very last step (close the progress window).
  std::function<void()> OnFinished;

  // After the thread has ended: the segments the song was processed in (1:
  // one chain) and the output frames of their joins.
  int SegmentsUsed() const { return segmentsUsed; }
  const std::vector<int64_t>& JoinOutputFrames() const { return joinOutputFrames; }

  // Sets Cancelled and asks the job to stop at its next block; does nothing
  // once the job has ended.
  void Cancel();

  // After the thread has ended: the error to show ("" when none), and whether
  // the output file was completed (not cancelled, no error).
  QString ErrorText() const;
  bool Succeeded() const;

 protected:
  void run() override;

 private:
  void WriteBlock(const BlockQueue::Block& block);
  // Reads the source's tags and opens its companion; raises WriterError.
  void ReadCompanions();
  void SetError(const QString& text);
  int Percent() const;

  ProcessedReader& Reader;
  std::unique_ptr<ProcessedSource> Source;  // the job's chain, while it runs
  std::unique_ptr<SegmentedSource> Segmented;  // or its chains, one per segment
  int segmentsUsed = 1;
  std::vector<int64_t> joinOutputFrames;
  std::unique_ptr<AudioWriter> Writer;
  std::unique_ptr<BlockQueue> Queue;
  std::unique_ptr<EncoderThread> WriterThread;
  std::vector<float> InBuffer;
  std::atomic<bool> ended{false};
  SourceTags sourceTags;
  QString companionName;  // the source's companion, "" when none
  int companionFd = -1;
  mutable std::mutex errorLock;
  QString error;
};

}  // namespace corvella
