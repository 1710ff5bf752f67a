#include "export/exportjob.h"

#include <QFile>
#include <algorithm>
#include <cmath>
#include <exception>

#include "dsp/processinglib.h"
#include "export/companion.h"

WThread::WThread(std::function<void()> writeBlock, TSyncEvent& blockReady, TSyncEvent& writerIdle)
    : callback(std::move(writeBlock)), BlockReady(blockReady), WriterIdle(writerIdle) {}

void WThread::run() {
  while (!isInterruptionRequested()) {
    if (!BlockReady.Wait()) continue;
    try {
      if (!isInterruptionRequested()) callback();
    } catch (...) {
      // WriteBlock turns write errors into Failed; nothing else may escape the thread.
    }
    WriterIdle.Set();
  }
}

TSaver::TSaver(TBufferedReader& reader, const QString& fileName, int fileType,
               const WAVEFORMATEX& outputFormat)
    : FileName(fileName), FileType(fileType), OutputFormat(outputFormat), Reader(reader) {}

TSaver::~TSaver() { wait(); }

void TSaver::Cancel() {
  if (ended.load() || !isRunning()) return;
  Cancelled.store(true);
  requestInterruption();
}

QString TSaver::ErrorText() const {
  std::lock_guard<std::mutex> g(errorLock);
  return error;
}

bool TSaver::Succeeded() const { return ended.load() && !Cancelled.load() && ErrorText().isEmpty(); }

void TSaver::SetError(const QString& text) {
  std::lock_guard<std::mutex> g(errorLock);
  if (error.isEmpty()) error = text;
}

int TSaver::Percent() const {
  if (Reader.Duration <= 0) return 0;
  const double p = std::floor(double(Reader.Position.load()) * 100.0 / double(Reader.Duration));
  return int(std::clamp(p, 0.0, 100.0));
}

void TSaver::WriteBlock() {
  try {
    Total.fetch_add(Writer->Write(OutBuffer.data(), OutCount));
  } catch (const std::exception& e) {
    Failed.store(true);
    SetError(QString::fromUtf8(e.what()));
  }
}

void TSaver::run() {
  BlockReady = std::make_unique<TSyncEvent>(false, false);
  WriterIdle = std::make_unique<TSyncEvent>(true, false);
  const int channels = std::max(1, Reader.Channels);
  const uint32_t R = kBlockBytesPerChannel * uint32_t(channels);
  const int bytesPerSample = OutputFormat.wBitsPerSample / 8;
  InBuffer.assign(R / 4, 0.0f);
  OutBuffer.assign(size_t(R / 4) * size_t(bytesPerSample), 0);
  Failed.store(false);
  WriterThread = std::make_unique<WThread>([this] { WriteBlock(); }, *BlockReady, *WriterIdle);
  WriterThread->start();

  // The export covers the whole file even when a selection was played last.
  Reader.SetRange(0, Reader.FrameCount);

  bool loopError = false;
  try {
    const TWriterClass* cls = WriterClass(FileType);
    if (!cls) throw EWriterError("Unknown output file type");
    Writer = cls->Create(FileName, OutputFormat);
  } catch (const std::exception& e) {
    SetError(QString::fromUtf8(e.what()));
    loopError = true;
  }

  const uint8_t sampleFormat = OutputFormat.wBitsPerSample == 24 ? kPcm24 : kPcm16;
  if (Writer) {
    WriterIdle->Set();
    try {
      uint32_t n = R;
      while (n == R && !isInterruptionRequested() && !Failed.load()) {
        n = Reader.ReadProcessed(InBuffer.data(), R);
        if (OnProgress) OnProgress(Percent(), Total.load());
        if (n > 0 && WriterIdle->Wait()) {
          convertFromFloat_SSE2(InBuffer.data(), OutBuffer.data(), sampleFormat, n / 4);
          OutCount = (n / 4) * uint32_t(bytesPerSample);
          WriterIdle->Reset();
          BlockReady->Set();
        }
      }
    } catch (const std::exception& e) {
      Failed.store(true);
      SetError(QString::fromUtf8(e.what()));
      loopError = true;
    }

    if (!loopError) {
      try {
        if (!Failed.load()) WriterIdle->Wait();
        const uint32_t pending = Reader.LeftoverCount;
        if (InBuffer.size() * 4 < pending) InBuffer.resize((pending + 3) / 4);
        const uint32_t m = Reader.ReadLeftover(InBuffer.data());
        if (OnProgress) OnProgress(Percent(), Total.load());
        if (m > 0 && !Cancelled.load()) {
          WriterIdle->Wait();  // the writer thread may still hold a block after a failure
          FinalBuffer.assign(size_t(m / 4) * size_t(bytesPerSample), 0);
          convertFromFloat_SSE2(InBuffer.data(), FinalBuffer.data(), sampleFormat, m / 4);
          Total.fetch_add(Writer->Write(FinalBuffer.data(), (m / 4) * uint32_t(bytesPerSample)));
        }
      } catch (const std::exception& e) {
        Failed.store(true);
        SetError(QString::fromUtf8(e.what()));
      }
    }
  }

  // Clean-up, always: stop the writer thread, finalise the file, reset the chain.
  WriterThread->requestInterruption();
  BlockReady->Set();
  WriterThread->wait();
  WriterThread.reset();
  BlockReady.reset();
  WriterIdle.reset();
  std::vector<float>().swap(InBuffer);
  std::vector<uint8_t>().swap(OutBuffer);
  std::vector<uint8_t>().swap(FinalBuffer);
  const bool created = Writer != nullptr;
  const QString written = Writer ? Writer->FileName : FileName;
  if (Writer) {
    try {
      Writer->Close();
    } catch (const std::exception& e) {
      SetError(QString::fromUtf8(e.what()));
    }
    Writer.reset();
  }
  if (FlushProcessor) FlushProcessor();
  if (Cancelled.load()) {
    if (created) QFile::remove(written);
  } else {
    RetimeCompanion(SourceFileName, written, Tempo);
    if (created) CopyTags(SourceFileName, written, TagAdjust);
  }
  ended.store(true);
  if (OnFinished) OnFinished();
}
