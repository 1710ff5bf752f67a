// Writes the song memory over and over until it is killed: the store that a
// kill -9 interrupts mid-write in the song memory tests.
//
//   app_songmemory_writer STORE
//
// Keeps 50 songs; prints "ready" once the store holds all 50.

#include <cstdio>

#include "app/songmemory.h"

namespace corvella {}
using namespace corvella;

int main(int argc, char** argv) {
  if (argc < 2) return 2;
  SongMemory memory(QString::fromLocal8Bit(argv[1]), 50);
  for (long i = 0;; ++i) {
    SongState s;
    s.tempo = double(i % 1000 + 1);
    s.selected = true;
    s.selStart = i;
    s.selEnd = i + 44100;
    memory.Remember(QString("song-%1").arg(i % 80), s);
    if (!memory.Flush()) return 1;
    if (i == 60) {
      std::puts("ready");
      std::fflush(stdout);
    }
  }
}
