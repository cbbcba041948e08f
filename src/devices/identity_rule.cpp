#include "devices/identity_rule.h"

#include "devices/control_channel.h"
#include "devices/liveness.h"

#include <QHostAddress>

namespace quenvar {

bool sameHost(const QString &a, const QString &b)
{
    const QHostAddress x(a), y(b);
    if (x.isNull() || y.isNull()) return a == b;
    return x.isEqual(y, QHostAddress::ConvertV4MappedToIPv4);
}

namespace {

Verdict judgePinned(const DeviceEntry *entry, const DevicePin &pin, bool leaving, const AnnouncementFacts &facts,
                    TimePoint now)
{
    const bool fromPin = sameHost(pin.ip, facts.address) && sameHost(pin.ip, facts.announcer);
    if (fromPin) {
        if (!entry) return leaving ? Verdict::ignore : Verdict::apply;
        if (entry->connected) return leaving ? Verdict::ignore : Verdict::refresh;
        // Only the user ends a resume: a phone on its way back may say "idle" while its app starts.
        if (leaving) return entry->resuming ? Verdict::ignore : Verdict::remove;
        return Verdict::apply;
    }
    // Another host naming the pin's address says nothing the pin's own announcements do not.
    if (sameHost(pin.ip, facts.address)) return Verdict::ignore;
    if (leaving) return Verdict::rival; // noted, never followed
    const bool channelAnswers = entry && entry->channel && entry->channel->isOpen() && !channelSilent(*entry, now);
    if (facts.sameHardware && !channelAnswers) return Verdict::move;
    return Verdict::rival;
}

} // namespace

Verdict judgeAnnouncement(const DeviceEntry *entry, const DevicePin *pin, const DeviceInfo &info,
                          const AnnouncementFacts &facts, TimePoint now, std::chrono::milliseconds addressHold)
{
    const bool leaving = info.status == DeviceStatus::idle || info.status == DeviceStatus::offline;
    if (facts.onOwnChannel) return leaving ? Verdict::remove : Verdict::apply;
    if (pin) return judgePinned(entry, *pin, leaving, facts, now);
    if (!entry) return leaving ? Verdict::ignore : Verdict::apply;
    const bool fromItsAddress = sameHost(entry->info.ip, facts.address) && sameHost(entry->announcer, facts.announcer);
    if (entry->resuming || channelSilent(*entry, now)) {
        if (leaving) return Verdict::ignore;
        if (fromItsAddress) return entry->connected ? Verdict::refresh : Verdict::apply;
        return now - entry->lastSeen < kMoveHold ? Verdict::rival : Verdict::apply; // the phone moved
    }
    if (entry->connected) return !fromItsAddress ? Verdict::rival : leaving ? Verdict::ignore : Verdict::refresh;
    if (fromItsAddress) return leaving ? Verdict::remove : Verdict::apply;
    if (now - entry->lastSeen <= addressHold) return Verdict::rival;
    return leaving ? Verdict::ignore : Verdict::apply; // its address fell silent: the phone moved
}

} // namespace quenvar
