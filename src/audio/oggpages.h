#pragma once

#include <cstdint>

namespace corvella {

// What the pages at the end of an Ogg Vorbis file say about its length,
// read from the file itself (page headers only, no decoding).
struct OggVorbisEnd {
  bool found = false;           // a Vorbis stream and two pages with positions
  int64_t lastGranule = -1;     // the granule position of the stream's last page
  int64_t previousGranule = -1; // that of the page before it that has one
  int packetsOnLast = 0;        // packets that end on the last page
  int maxPacketFrames = 0;      // the most frames one packet yields (long block / 2)

  // Whether the last page's position is borne out by the page before it:
  // it lies ahead of it by no more than the packets ending on the last
  // page can yield. A last page whose position lies (a claim of hours in a
  // file of seconds) fails.
  bool LastPositionHolds() const {
    if (!found || lastGranule < previousGranule) return false;
    return lastGranule - previousGranule <= int64_t(packetsOnLast) * maxPacketFrames;
  }
};

// Reads the first pages (the Vorbis stream's serial number and block sizes)
// and the last 256 KB of the open file fd of size bytes. Every page used
// must carry a valid checksum.
OggVorbisEnd ReadOggVorbisEnd(int fd, int64_t size);

}  // namespace corvella
