/*
 * Reads and writes the JSON records for a phone and its stream profile, and merges a new
 * announcement with the one before it. Decoding goes through small typed readers that throw
 * DecodeError naming the offending key. It also notes in `missing` which optional members were
 * left out, and keepingDetailsOf later uses those bits to decide which fields to take from the
 * older record. Records are changed by building a copy.
 */
#include "protocol/device_info.h"

#include <array>
#include <limits>

namespace quenvar {

namespace {

// Both tables follow their enum's declaration order, since names and values are converted by
// index.
constexpr std::array kStatusNames{"idle", "ready", "streaming", "offline"};
constexpr std::array kPresetNames{"low", "medium", "high", "custom"};

// Folds an absent member and a JSON null into nullptr, so the readers below treat them alike. The
// pointer refers into `obj` and lasts no longer than it does.
const Json *member(const Json &obj, const char *key)
{
    auto it = obj.find(key);
    return it == obj.end() || it->is_null() ? nullptr : &*it;
}

[[noreturn]] void fail(const char *key, const char *what)
{
    throw DecodeError(std::string("\"") + key + "\": " + what);
}

QString requiredString(const Json &obj, const char *key)
{
    const Json *v = member(obj, key);
    if (!v) fail(key, "missing");
    if (!v->is_string()) fail(key, "not a string");
    return fromStd(v->get<std::string>());
}

// A JSON integer only: 8855.0 and 8.855e3 are floating point and fail.
qint64 requiredInteger(const Json &obj, const char *key)
{
    const Json *v = member(obj, key);
    if (!v) fail(key, "missing");
    // Tested first because is_number_integer() is also true for unsigned values.
    // 9223372036854775808, one above the qint64 maximum, is rejected here instead of turning
    // negative in the conversion.
    if (v->is_number_unsigned()) {
        if (v->get<std::uint64_t>() > std::uint64_t(std::numeric_limits<qint64>::max())) fail(key, "out of range");
        return qint64(v->get<std::uint64_t>());
    }
    if (!v->is_number_integer()) fail(key, "not an integer");
    return v->get<qint64>();
}

bool optionalBool(const Json &obj, const char *key, bool absent)
{
    const Json *v = member(obj, key);
    if (!v) return absent;
    if (!v->is_boolean()) fail(key, "not a boolean");
    return v->get<bool>();
}

} // namespace

QString displayText(QString text)
{
    if (text.size() <= kMaxDisplayTextLength) return text;
    qsizetype keep = kMaxDisplayTextLength;
    // With a high surrogate at index 127, its other half at index 128 would be cut off, so 127
    // units are kept instead of 128.
    if (text.at(keep - 1).isHighSurrogate()) --keep;
    return text.left(keep); // a new string: the long one's buffer goes with it
}

QString statusName(DeviceStatus s) { return QString::fromLatin1(kStatusNames[size_t(s)]); }
QString presetName(QualityPreset p) { return QString::fromLatin1(kPresetNames[size_t(p)]); }

std::optional<DeviceStatus> statusByName(const QString &name)
{
    for (size_t i = 0; i < kStatusNames.size(); ++i)
        if (name == QLatin1String(kStatusNames[i])) return DeviceStatus(i);
    return std::nullopt;
}

std::optional<QualityPreset> presetByName(const QString &name)
{
    for (size_t i = 0; i < kPresetNames.size(); ++i)
        if (name == QLatin1String(kPresetNames[i])) return QualityPreset(i);
    return std::nullopt;
}

QString toString(DeviceStatus s) { return QStringLiteral("DeviceStatus.") + statusName(s); }
QString toString(QualityPreset p) { return QStringLiteral("QualityPreset.") + presetName(p); }

StreamProfile StreamProfile::fromJson(const Json &j)
{
    if (!j.is_object()) throw DecodeError("profile is not an object");
    // The values are matched to the fields by position, so this order must follow the struct's
    // declaration. Braces evaluate left to right, so the error names the first bad member in that
    // order.
    return StreamProfile{requiredInteger(j, "width"), requiredInteger(j, "height"), requiredInteger(j, "fps"),
                         requiredInteger(j, "bitrateKbps")};
}

Json StreamProfile::toJson() const
{
    return Json{{"width", width}, {"height", height}, {"fps", fps}, {"bitrateKbps", bitrateKbps}};
}

DeviceInfo DeviceInfo::fromDeviceInfoPayload(const Json &payload)
{
    // Read in place: the member is never copied.
    const auto device = payload.find("device");
    if (device == payload.end() || device->is_null()) return fromJson(Json::object());
    return fromJson(*device);
}

DeviceInfo DeviceInfo::fromJson(const Json &j)
{
    if (!j.is_object()) throw DecodeError("device is not an object");
    DeviceInfo info;
    info.deviceId = requiredString(j, "deviceId");
    info.name = displayText(requiredString(j, "name"));
    info.platform = displayText(requiredString(j, "platform"));
    info.ip = requiredString(j, "ip");
    info.controlPort = requiredInteger(j, "controlPort");
    // An unknown status name reads as offline, but a missing or non-string status still throws.
    info.status = statusByName(requiredString(j, "status")).value_or(DeviceStatus::offline);
    const Json *profile = member(j, "profile");
    if (!profile) fail("profile", "missing");
    info.profile = StreamProfile::fromJson(*profile);
    if (const Json *battery = member(j, "battery")) {
        if (!battery->is_number()) fail("battery", "not a number");
        info.battery = battery->get<double>();
    }
    info.requiresPairing = optionalBool(j, "requiresPairing", true);
    info.paired = optionalBool(j, "paired", false);
    info.stabilizationSupported = optionalBool(j, "stabilizationSupported", false);
    info.stabilizationEnabled = optionalBool(j, "stabilizationEnabled", false);
    // The profile has no row here because decoding has already thrown if it is absent.
    const std::pair<const char *, Detail> optional[] = {
        {"battery", batteryDetail},
        {"requiresPairing", requiresPairingDetail},
        {"paired", pairedDetail},
        {"stabilizationSupported", stabilizationSupportedDetail},
        {"stabilizationEnabled", stabilizationEnabledDetail},
    };
    // Left out, not null: a null battery is the phone saying it has no figure.
    for (const auto &[key, detail] : optional)
        if (!j.contains(key)) info.missing.bits |= detail;
    return info;
}

Json DeviceInfo::toJson() const
{
    Json j = Json::object();
    j["deviceId"] = toStd(deviceId);
    j["name"] = toStd(name);
    j["platform"] = toStd(platform);
    j["ip"] = toStd(ip);
    j["controlPort"] = controlPort;
    j["status"] = toStd(statusName(status));
    j["profile"] = profile.toJson();
    // Written as null, not left out, so that reading it back does not mark the battery as missing.
    j["battery"] = battery ? Json(*battery) : Json(nullptr);
    j["requiresPairing"] = requiresPairing;
    j["paired"] = paired;
    j["stabilizationSupported"] = stabilizationSupported;
    j["stabilizationEnabled"] = stabilizationEnabled;
    j["protocol"] = "1.0";
    return j;
}

DeviceInfo DeviceInfo::withIp(const QString &address) const
{
    DeviceInfo copy = *this;
    copy.ip = address;
    return copy;
}

// Identity, address, port and status come from this announcement; only fields whose `missing` bit
// is set can come from `known`.
DeviceInfo DeviceInfo::keepingDetailsOf(const DeviceInfo &known) const
{
    DeviceInfo merged = *this;
    auto keep = [&](Detail detail, auto DeviceInfo::*field) {
        if (!(missing.bits & detail)) return;
        merged.*field = known.*field;
        // The bit is then taken from `known`, so a detail neither record carried stays marked.
        // With bits 3 here (profile and battery) and 2 in `known`, both fields are copied and the
        // result is 2: the profile is now known, the battery still is not.
        merged.missing.bits = (merged.missing.bits & ~detail) | (known.missing.bits & detail);
    };
    keep(profileDetail, &DeviceInfo::profile);
    keep(batteryDetail, &DeviceInfo::battery);
    keep(requiresPairingDetail, &DeviceInfo::requiresPairing);
    keep(pairedDetail, &DeviceInfo::paired);
    keep(stabilizationSupportedDetail, &DeviceInfo::stabilizationSupported);
    keep(stabilizationEnabledDetail, &DeviceInfo::stabilizationEnabled);
    return merged;
}

// The `missing` bits are copied unchanged. When this copy is later passed as `known`, an
// announcement without the detail takes over the value set here.
DeviceInfo DeviceInfo::withStabilizationEnabled(bool enabled) const
{
    DeviceInfo copy = *this;
    copy.stabilizationEnabled = enabled;
    return copy;
}

} // namespace quenvar
