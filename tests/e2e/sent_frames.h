#pragma once
// The phone simulator prints "SENT <n> <length> <sha1>" for every frame it sends.
#include <QCryptographicHash>
#include <QStringList>

namespace quenvar::test {

// The number of the frame the simulator sent with exactly these bytes; 0 when it sent no such frame.
inline int sentFrameNumber(const QStringList &simulatorLines, const QByteArray &frame)
{
    const QString sha = QString::fromLatin1(QCryptographicHash::hash(frame, QCryptographicHash::Sha1).toHex());
    for (const QString &l : simulatorLines) {
        const QStringList p = l.split(QLatin1Char(' '));
        if (p.size() == 4 && p[0] == QLatin1String("SENT") && p[3] == sha) return p[1].toInt();
    }
    return 0;
}

} // namespace quenvar::test
