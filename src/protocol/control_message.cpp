/*
 * Turns control messages into JSON and back. One name table, indexed by the enum's numeric value,
 * serves both directions: naming a command is an array access, and finding one is a scan of the
 * same table. Decoding throws DecodeError on a malformed envelope, while encoding writes an object
 * as the payload in every case.
 */
#include "protocol/control_message.h"

#include <array>

namespace quenvar {

namespace {
// Must keep the enum's order: the assertion below compares only the count, so two swapped names
// would still compile and change what is sent.
constexpr std::array kNames{"hello",      "deviceInfo",       "startStream", "stopStream", "zoomIn",
                            "zoomOut",    "setZoom",          "switchLens",  "setStabilization",
                            "setQuality", "setAudioEnabled", "udpStatus",   "ping",       "pong"};
static_assert(kNames.size() == size_t(ControlCommandType::pong) + 1);
} // namespace

QString commandName(ControlCommandType t) { return QString::fromLatin1(kNames[size_t(t)]); }

std::optional<ControlCommandType> commandByName(const QString &name)
{
    for (size_t i = 0; i < kNames.size(); ++i)
        if (name == QLatin1String(kNames[i])) return ControlCommandType(i);
    return std::nullopt;
}

QString toString(ControlCommandType t) { return QStringLiteral("ControlCommandType.") + commandName(t); }

ControlMessage ControlMessage::fromJson(Json j)
{
    if (!j.is_object()) throw DecodeError("message is not an object");
    auto type = j.find("type");
    if (type == j.end() || !type->is_string()) throw DecodeError("\"type\" is not a string");
    ControlMessage m;
    // A name the desktop does not know reads as hello, which the desktop ignores.
    m.type = commandByName(fromStd(type->get<std::string>())).value_or(ControlCommandType::hello);
    auto payload = j.find("payload");
    // An absent or null payload leaves the default empty object in place.
    if (payload != j.end() && !payload->is_null()) {
        if (!payload->is_object()) throw DecodeError("\"payload\" is not an object");
        // Moving is allowed because `j` is this function's own value.
        m.payload = std::move(*payload);
    }
    return m;
}

Json ControlMessage::toJson() const
{
    Json j = Json::object();
    j["type"] = toStd(commandName(type));
    j["payload"] = payload.is_object() ? payload : Json::object();
    return j;
}

} // namespace quenvar
