/*
 * Checks an Ogg Vorbis file's length claim from page headers alone. The head of the file is
 * searched for the Vorbis identification header, which gives the stream's serial number and long
 * block size. The last 256 KB are then scanned for that stream's checksummed pages, keeping the
 * last two granule positions and how many packets end on the final page. PageAt parses and
 * verifies one page inside a buffer, and ReadAt fills that buffer with positioned reads, which
 * leave the descriptor's file offset untouched.
 */
#include "audio/oggpages.h"

#include <array>
#include <cstring>
#include <vector>

#include <unistd.h>

namespace corvella {

namespace {

constexpr int64_t kTailBytes = 256 * 1024;
constexpr int64_t kHeadBytes = 64 * 1024;
constexpr size_t kPageHeader = 27;

uint32_t OggCrc(uint32_t crc, const uint8_t* data, size_t n) {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t r = i << 24;
      // MSB-first CRC-32 with generator 0x04c11db7; the callers start from 0, and no final
      // inversion is applied.
      for (int k = 0; k < 8; ++k) r = (r & 0x80000000u) ? (r << 1) ^ 0x04c11db7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  for (size_t i = 0; i < n; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

uint32_t Le32(const uint8_t* p) {
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

struct Page {
  size_t size = 0;  // header, lacing table and body
  int64_t granule = -1;
  uint32_t serial = 0;
  bool firstOfStream = false;
  int packetsEnded = 0;
  const uint8_t* body = nullptr;
  size_t bodySize = 0;
};

// The page at data[at], if a whole page with a valid checksum starts there.
bool PageAt(const std::vector<uint8_t>& data, size_t at, Page* page) {
  if (at + kPageHeader > data.size()) return false;
  const uint8_t* p = data.data() + at;
  // Byte 4 is the stream structure version, which must be 0.
  if (std::memcmp(p, "OggS", 4) != 0 || p[4] != 0) return false;
  const size_t segments = p[26];
  if (at + kPageHeader + segments > data.size()) return false;
  size_t body = 0;
  int ended = 0;
  for (size_t i = 0; i < segments; ++i) {
    body += p[kPageHeader + i];
    // A lacing value below 255 ends a packet; for example 255, 255, 10 is one 520-byte packet
    // ending here, while a trailing 255 continues onto the next page.
    if (p[kPageHeader + i] < 255) ++ended;
  }
  const size_t size = kPageHeader + segments + body;
  if (at + size > data.size()) return false;
  // The checksum covers the page with its own field taken as zero.
  static const uint8_t zeros[4] = {0, 0, 0, 0};
  uint32_t crc = OggCrc(0, p, 22);
  crc = OggCrc(crc, zeros, 4);
  crc = OggCrc(crc, p + 26, size - 26);
  if (crc != Le32(p + 22)) return false;
  uint64_t granule = 0;
  // The granule is 64-bit little-endian; all ones becomes -1, which the tail scan skips.
  for (int i = 7; i >= 0; --i) granule = granule << 8 | p[6 + i];
  page->size = size;
  page->granule = int64_t(granule);
  page->serial = Le32(p + 14);
  page->firstOfStream = (p[5] & 0x02) != 0;
  page->packetsEnded = ended;
  page->body = p + kPageHeader + segments;
  page->bodySize = body;
  return true;
}

bool ReadAt(int fd, int64_t offset, int64_t n, std::vector<uint8_t>* out) {
  out->resize(size_t(n));
  int64_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd, out->data() + got, size_t(n - got), off_t(offset + got));
    // End of file or any failed read fails the whole request.
    if (r <= 0) return false;
    got += r;
  }
  return true;
}

}  // namespace

OggVorbisEnd ReadOggVorbisEnd(int fd, int64_t size) {
  OggVorbisEnd end;
  if (fd < 0 || size <= int64_t(kPageHeader)) return end;
  // The first pages of the file start its logical streams; the Vorbis one
  // begins with its identification header, which holds the block sizes.
  std::vector<uint8_t> head;
  if (!ReadAt(fd, 0, std::min(size, kHeadBytes), &head)) return end;
  bool vorbis = false;
  uint32_t serial = 0;
  Page page;
  // Only the beginning-of-stream pages at the very start are examined; the first other page stops
  // the search.
  for (size_t at = 0; !vorbis && PageAt(head, at, &page) && page.firstOfStream; at += page.size) {
    if (page.bodySize >= 30 && page.body[0] == 1 && std::memcmp(page.body + 1, "vorbis", 6) == 0) {
      // The high nibble of byte 28 is log2 of the long block size: 11 gives 2048, so 1024 frames.
      const int longBlock = 1 << (page.body[28] >> 4);
      end.maxPacketFrames = longBlock / 2;
      serial = page.serial;
      vorbis = true;
    }
  }
  if (!vorbis) return end;
  // The stream's pages in the file's tail, in order.
  const int64_t from = std::max<int64_t>(0, size - kTailBytes);
  std::vector<uint8_t> tail;
  if (!ReadAt(fd, from, size - from, &tail)) return end;
  int64_t last = -1, previous = -1;
  int packets = 0;
  // The tail may start mid-page, so a failed parse advances one byte to resynchronise.
  for (size_t at = 0; at + kPageHeader <= tail.size();) {
    if (!PageAt(tail, at, &page)) {
      ++at;
      continue;
    }
    at += page.size;
    if (page.serial != serial || page.granule == -1) continue;
    previous = last;
    last = page.granule;
    packets = page.packetsEnded;
  }
  // Fewer than two positioned pages leave found false.
  if (last < 0 || previous < 0) return end;
  end.found = true;
  end.lastGranule = last;
  end.previousGranule = previous;
  end.packetsOnLast = packets;
  return end;
}

}  // namespace corvella
