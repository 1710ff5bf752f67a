#pragma once
// The program's entry sequence: the per-user instance marker, the
// application, the five windows in order, the message loop.

// Checks that the decoding libraries loaded are the ones the program was
// built against; otherwise shows "An incorrect version of <library> was
// loaded" (on standard error without a window) and returns false, and the
// caller ends the run with status 1.
bool DecoderLibrariesMatch();

#include <QString>

// Runs the windowed program, opening file when it is not empty. argc/argv go
// to the toolkit, which takes its own options from them.
int RunGui(int argc, char** argv, const QString& file);

// A marker that an instance of the program runs for this user. It never
// stops another instance: it is a file in the user's runtime folder, opened
// (created when missing) for the life of the process and never locked.
class TInstanceMarker {
 public:
  explicit TInstanceMarker(const char* name);
  ~TInstanceMarker();
  TInstanceMarker(const TInstanceMarker&) = delete;
  TInstanceMarker& operator=(const TInstanceMarker&) = delete;
  bool Held() const { return fd >= 0; }

 private:
  int fd = -1;
};
