#include "platform/neighbour_table.h"

#include <QFile>
#include <QList>

namespace quenvar {

namespace {
// The table of a desktop holds a few dozen lines; a bound keeps a strange system from costing more.
constexpr qint64 kMaxTableBytes = 256 * 1024;
} // namespace

//   IP address       HW type     Flags       HW address            Mask     Device
//   192.168.1.20     0x1         0x2         aa:bb:cc:dd:ee:ff     *        wlan0
std::optional<QString> hardwareAddressInArpTable(const QByteArray &table, const QHostAddress &address)
{
    const QList<QByteArray> lines = table.split('\n');
    for (qsizetype i = 1; i < lines.size(); ++i) { // the first line is the heading
        const QList<QByteArray> f = lines[i].simplified().split(' ');
        if (f.size() < 4 || !QHostAddress(QString::fromLatin1(f[0])).isEqual(address)) continue;
        bool ok = false;
        const uint flags = f[2].toUInt(&ok, 16);
        const QString mac = QString::fromLatin1(f[3]).toLower();
        if (!ok || !(flags & 0x2) || mac.size() != 17 || mac == QLatin1String("00:00:00:00:00:00")) return std::nullopt;
        return mac;
    }
    return std::nullopt;
}

std::optional<QString> SystemNeighbourTable::hardwareAddress(const QHostAddress &address) const
{
#ifdef Q_OS_LINUX
    QFile file(QStringLiteral("/proc/net/arp"));
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    return hardwareAddressInArpTable(file.read(kMaxTableBytes), address);
#else
    Q_UNUSED(address);
    return std::nullopt;
#endif
}

} // namespace quenvar
