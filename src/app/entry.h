#pragma once
// The program's entry sequence: the application, the five windows in
// order, the message loop.

#include <QString>

namespace corvella {

// Checks that the decoding libraries loaded are the ones the program was
// built against; otherwise shows "An incorrect version of <library> was
// loaded" (on standard error without a window) and returns false, and the
// caller ends the run with status 1.
bool DecoderLibrariesMatch();

// Runs the windowed program, opening file when it is not empty. argc/argv go
// to the toolkit, which takes its own options from them.
int RunGui(int argc, char** argv, const QString& file);

}  // namespace corvella
