#pragma once
// The envelope of every control message: {"type": <name>, "payload": {...}}.
#include "protocol/json.h"

#include <QString>
#include <optional>

namespace quenvar {

enum class ControlCommandType {
    hello,
    deviceInfo,
    startStream,
    stopStream,
    zoomIn,
    zoomOut,
    setZoom,
    switchLens,
    setStabilization,
    setQuality,
    setAudioEnabled,
    udpStatus,
    ping,
    pong,
};

QString commandName(ControlCommandType t);
std::optional<ControlCommandType> commandByName(const QString &name);
QString toString(ControlCommandType t); // "ControlCommandType.startStream"

struct ControlMessage {
    ControlCommandType type = ControlCommandType::hello;
    Json payload = Json::object(); // always an object

    ControlMessage() = default;
    ControlMessage(ControlCommandType t, Json p = Json::object()) : type(t), payload(std::move(p)) {}

    // Takes the decoded value by value: a payload handed over as a temporary is moved, never copied.
    static ControlMessage fromJson(Json j);
    Json toJson() const;
    // The compact text sent as one WebSocket text message.
    QString toText() const { return compactText(toJson()); }
};

} // namespace quenvar
