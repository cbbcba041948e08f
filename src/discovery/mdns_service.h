#pragma once
// What one DNS-SD service instance of a phone says about it: the pairs of its TXT records and the
// DeviceInfo built from them. Pure: records in, values out.
#include "protocol/device_info.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

namespace quenvar {

// Adds the key/value pairs of one TXT record to `pairs`. Records are read newest first, so a key
// already in `pairs` keeps its value; within the one record a later value replaces an earlier one
// (RFC 6763 6). Each non-empty character-string is one entry; phones that pack several pairs into
// one string separate them with NUL, so an entry is split further at NUL. The key is the text
// before the first "=", the value all after it (it may hold "=" itself); an entry without "=" is
// ignored. Keys match without regard to case (RFC 6763 6.4): they are kept folded to lower case.
// Text is UTF-8, malformed bytes read as U+FFFD; nothing is trimmed.
void addTxtPairs(const QList<QByteArray> &strings, QHash<QString, QString> &pairs);

// The phone behind one SRV record (port `port`) of `instance`, found at `address`, described by the
// pairs read from the instance's TXT records; absent keys fall back to the instance name, idle and
// "android".
DeviceInfo serviceDeviceInfo(const QString &instance, quint16 port, const QString &address,
                             const QHash<QString, QString> &pairs);

} // namespace quenvar
