/*
 * Turns the pins into compact JSON text and back; reading drops a malformed entry alone, so one
 * bad record doesn't cost the user the other pins.
 */
#include "devices/device_pin.h"

#include "protocol/json.h"

#include <QHostAddress>

namespace quenvar {

QString pinsToText(const DevicePins &pins)
{
    Json out = Json::object();
    for (auto it = pins.cbegin(); it != pins.cend(); ++it) {
        Json pin{{"ip", toStd(it->ip)}, {"port", it->port}};
        // An unknown hardware address leaves "mac" out, and reading gives it back as empty.
        if (!it->hardwareAddress.isEmpty()) pin["mac"] = toStd(it->hardwareAddress);
        out[toStd(it.key())] = std::move(pin);
    }
    return compactText(out);
}

DevicePins pinsFromText(const QString &text)
{
    DevicePins pins;
    Json stored;
    try {
        stored = parseJson(text.toUtf8());
    } catch (const std::exception &) {
        return pins;
    }
    if (!stored.is_object()) return pins;
    for (const auto &[id, value] : stored.items()) {
        // Counts accepted pins only; skipped entries use up no room.
        if (pins.size() >= kMaxPins) break;
        if (!value.is_object()) continue;
        const auto ip = value.find("ip");
        const auto port = value.find("port");
        if (ip == value.end() || !ip->is_string() || port == value.end() || !port->is_number_unsigned()) continue;
        const QHostAddress address(fromStd(ip->get<std::string>()));
        // Kept at 64 bits until the range check: narrowed first, 65537 would pass as port 1.
        const auto number = port->get<std::uint64_t>();
        if (address.protocol() != QAbstractSocket::IPv4Protocol || number < 1 || number > 65535) continue;
        DevicePin pin{address.toString(), quint16(number), {}};
        const auto mac = value.find("mac");
        // Six hex pairs and five colons make 17 characters; with another length the pin stays,
        // without its hardware address.
        if (mac != value.end() && mac->is_string() && mac->get_ref<const std::string &>().size() == 17)
            pin.hardwareAddress = fromStd(mac->get<std::string>());
        pins.insert(fromStd(id), pin);
    }
    return pins;
}

} // namespace quenvar
