#pragma once
// Where the user confirmed a phone to be. The phone's app proves nothing before "hello", and the
// pairing token is a bearer secret sent in the clear; so the token, the camera and the resume go only
// to the address the user confirmed (pressed "Conectar", typed a token, added by address, or said
// "Conectar la" to a new address). Kept with the phone's settings.
#include "protocol/device_info.h"

#include <QHash>
#include <QString>
#include <optional>

namespace quenvar {

struct DevicePin {
    QString ip;      // dotted IPv4
    quint16 port = 0; // the phone's control port
    // The neighbour table's hardware address for `ip` when the channel first opened there (a phone
    // on a directly connected network); empty when unknown. A claim from a new address with this
    // same hardware address is the phone that moved (DHCP), and the pin follows it.
    QString hardwareAddress;
    bool operator==(const DevicePin &) const = default;
};

using DevicePins = QHash<QString, DevicePin>; // device id -> pin

// The setting "pinnedDevices": {"<id>": {"ip": "192.168.1.20", "port": 8855, "mac": "aa:..."}}.
// Reading skips what is not well formed and keeps at most kMaxPins.
constexpr qsizetype kMaxPins = 64;
QString pinsToText(const DevicePins &pins);
DevicePins pinsFromText(const QString &text);

} // namespace quenvar
