/*
 * Converts file names between the system's bytes and QString without loss. Each valid UTF-8
 * sequence becomes its character and every other byte becomes U+DC00 plus the byte; FileNameBytes
 * reverses both.
 */
#include "base/filename.h"

namespace corvella {

namespace {

// Length of the valid UTF-8 sequence starting at s[i] (0 when there is none):
// no overlong forms, no surrogates, nothing above U+10FFFF.
int SequenceLength(const QByteArray& s, qsizetype i, char32_t& cp) {
  const auto at = [&](qsizetype k) { return uint8_t(s[k]); };
  const uint8_t b = at(i);
  int n;
  char32_t min;
  if (b < 0x80) {
    cp = b;
    return 1;
  } else if ((b & 0xE0) == 0xC0) {
    n = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    n = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    n = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the name is not valid, so its bytes are kept one by one.
  if (i + n > s.size()) return 0;
  for (int k = 1; k < n; ++k) {
    if ((at(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (at(i + k) & 0x3F);
  }
  // Example: C0 80 decodes to 0, below 0x80, and is refused as overlong; ED A0 80 decodes to
  // U+D800 and is refused as a surrogate.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

QString FileNameFromBytes(const QByteArray& bytes) {
  QString out;
  out.reserve(bytes.size());
  for (qsizetype i = 0; i < bytes.size();) {
    char32_t cp = 0;
    const int n = SequenceLength(bytes, i, cp);
    if (n == 0) {
      // ASCII is always valid, so only bytes 0x80..0xFF get here: 0xE9 becomes U+DCE9.
      out += QChar(char16_t(0xDC00 + uint8_t(bytes[i])));
      ++i;
      continue;
    }
    out += QString::fromUcs4(&cp, 1);
    i += n;
  }
  return out;
}

QByteArray FileNameBytes(const QString& name) {
  QByteArray out;
  out.reserve(name.size());
  for (qsizetype i = 0; i < name.size(); ++i) {
    const char16_t u = name[i].unicode();
    // A valid pair is one character above U+FFFF and is written as its 4-byte UTF-8 form.
    if (QChar::isHighSurrogate(u) && i + 1 < name.size() && QChar::isLowSurrogate(name[i + 1].unicode())) {
      out += QString(name.mid(i, 2)).toUtf8();
      ++i;
    } else if (u >= 0xDC80 && u <= 0xDCFF) {
      // Example: U+DCE9 gives back byte 0xE9.
      out += char(u - 0xDC00);  // a byte kept from the name
    } else if (QChar::isSurrogate(u)) {
      // Any other lone surrogate has no UTF-8 form and is written as U+FFFD.
      out += "\xEF\xBF\xBD";
    } else {
      out += QString(QChar(u)).toUtf8();
    }
  }
  return out;
}

}  // namespace corvella
