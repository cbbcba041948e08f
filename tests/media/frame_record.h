#pragma once
// One record of the phone's frame stream, as a phone writes it:
//
//   +--------------------------------+-------------------+
//   | length L, 4 bytes, big-endian  | L bytes: the JPEG |
//   +--------------------------------+-------------------+
//
// The parser's own test spells the layout out in literal bytes; the others build records here.
#include <QByteArray>

namespace quenvar::test {

inline QByteArray frameRecord(const QByteArray &payload)
{
    const quint32 n = quint32(payload.size());
    const char length[4] = {char(n >> 24), char(n >> 16), char(n >> 8), char(n)};
    return QByteArray(length, 4) + payload;
}

} // namespace quenvar::test
