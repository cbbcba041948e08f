#pragma once
// The records that describe a phone, and their one JSON form.
#include "protocol/json.h"

#include <QString>
#include <optional>

namespace quenvar {

enum class DeviceStatus { idle, ready, streaming, offline };
enum class QualityPreset { low, medium, high, custom };

// Bare names, used on the wire, in settings and on screen ("ready", "medium").
QString statusName(DeviceStatus s);
QString presetName(QualityPreset p);
// First value, in declaration order, whose name equals the text exactly.
std::optional<DeviceStatus> statusByName(const QString &name);
std::optional<QualityPreset> presetByName(const QString &name);
// Diagnostic forms: "DeviceStatus.ready", "QualityPreset.medium".
QString toString(DeviceStatus s);
QString toString(QualityPreset p);

// Longest text from a phone that is kept for the window and the log (name, platform, status
// messages): a card shows about forty characters, and a longer text only costs memory and layout.
constexpr qsizetype kMaxDisplayTextLength = 128;
// The text cut to kMaxDisplayTextLength UTF-16 units, never inside a surrogate pair.
QString displayText(QString text);

struct StreamProfile {
    qint64 width = 0;
    qint64 height = 0;
    qint64 fps = 0;
    qint64 bitrateKbps = 0;

    static StreamProfile fromJson(const Json &j);
    Json toJson() const;
    bool operator==(const StreamProfile &) const = default;
};

// A value: copies are independent; a change builds a copy with one field replaced (with...).
// Bits that are no part of the value of the record they sit in: any two compare equal, so the
// record's defaulted comparison covers every other field, and a field added later too.
struct IgnoredInComparison {
    unsigned bits = 0;
    bool operator==(const IgnoredInComparison &) const { return true; }
};

struct DeviceInfo {
    // Where the phone's app runs its control channel unless it says otherwise.
    static constexpr qint64 kDefaultControlPort = 8855;

    QString deviceId;
    QString name;
    QString platform;
    QString ip;
    qint64 controlPort = 0;
    DeviceStatus status = DeviceStatus::offline;
    StreamProfile profile;
    std::optional<double> battery;
    bool requiresPairing = true;
    bool paired = false;
    bool stabilizationSupported = false;
    bool stabilizationEnabled = false;
    // The details this announcement did not carry (their fields then hold the defaults above): an
    // mDNS record has no battery or profile, a reply may leave out an optional member.
    enum Detail : unsigned {
        profileDetail = 1u << 0,
        batteryDetail = 1u << 1,
        requiresPairingDetail = 1u << 2,
        pairedDetail = 1u << 3,
        stabilizationSupportedDetail = 1u << 4,
        stabilizationEnabledDetail = 1u << 5,
    };
    IgnoredInComparison missing;

    // "name" and "platform" are cut to displayText; the id is kept whole, since it is the key.
    static DeviceInfo fromJson(const Json &j);
    // The phone's "deviceInfo" message carries it as the payload's "device"; an absent or null member
    // reads as a record with every field at its default. Throws DecodeError as fromJson does.
    static DeviceInfo fromDeviceInfoPayload(const Json &payload);
    Json toJson() const;

    DeviceInfo withIp(const QString &address) const;
    DeviceInfo withStabilizationEnabled(bool enabled) const;
    // This announcement with each detail it did not carry taken from `known`, the record before it.
    DeviceInfo keepingDetailsOf(const DeviceInfo &known) const;

    // Every field but `missing`: which details an announcement carried is not part of its value.
    bool operator==(const DeviceInfo &) const = default;
};

} // namespace quenvar
