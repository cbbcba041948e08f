#pragma once
// The phones the desktop knows of and their control channels: the one owner of the entries, of who
// may change them (the identity rule and the pins), of their liveness (pings, silent channels, prune)
// and of the bounds a flood of announcements meets. Broadcast discovery, mDNS, the probe of an
// address and the phone's own "deviceInfo" all feed it through announce(). It reports by signals;
// the controller, which holds the user's choices (the active phone, tokens, presets), listens.
// Everything runs on the GUI thread's event loop.
#include "devices/device_entry.h"
#include "devices/device_pin.h"
#include "platform/clock.h"
#include "platform/log_throttle.h"
#include "protocol/control_message.h"
#include "protocol/device_info.h"

#include <QList>
#include <QObject>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <variant>

namespace quenvar {

namespace test {
struct DeviceSetPoser;
}

class DeviceSet : public QObject {
    Q_OBJECT
public:
    // Any LAN host can announce any number of ids, and every entry costs a card in the window. A desk
    // has a few phones; beyond this many, ids without history are turned away and listed ones still work.
    static constexpr qsizetype kMaxDevices = 64;
    // A phone announces one id from its address; a host announcing more is not a phone, and may not
    // crowd real phones out of the set. Ids with history are not counted.
    static constexpr qsizetype kMaxNewIdsPerAnnouncer = 4;
    // A phone announces itself every 2 s; an entry not heard of for this long (and without a channel)
    // has left. It is also how long an entry keeps its address against another host claiming its id.
    static constexpr std::chrono::seconds kSilenceLimit{8};

    // One incoming WebSocket message of an entry's channel: text, or the bytes of a binary one.
    using ChannelMessage = std::variant<QString, QByteArray>;

    // What the set asks of the one who holds the user's choices.
    struct Owner {
        // An id the user has worked with (a stored token or preset, the saved active id): it is not
        // counted in its announcer's quota, and it may take the place of an entry nobody worked with.
        std::function<bool(const QString &deviceId)> hasHistory;
        // An entry prune keeps although it fell silent (the active phone being brought back while
        // the stream is on).
        std::function<bool(const DeviceEntry &entry)> holdsSilent;
        std::function<void(const QString &line)> log;
        // The neighbour table's hardware address for an address on a directly connected network;
        // none when unknown. Unset: always unknown (every move is asked about).
        std::function<std::optional<QString>(const QString &address)> hardwareAddress;
        // A line of who is who (pins, moves, claims, tokens withheld): also in the log, and kept in a
        // list of its own that a flood cannot push out. Unset: the log alone.
        std::function<void(const QString &line, bool claim)> identity;
        // Makes the system learn the hardware address of an address on a directly connected network
        // (the probe sent to it alone). Unset: nothing is done, and such a claim is asked about.
        std::function<void(const QString &address)> resolveHardwareAddress;
    };

    DeviceSet(std::shared_ptr<Clock> clock, Owner owner, QObject *parent = nullptr);

    // Read-only views: the set alone changes its entries.
    QList<DeviceEntryPtr> entries() const;
    DeviceEntryPtr find(const QString &deviceId) const;
    // The phone is being brought back (or no longer): its card says "reconectando...".
    void setResuming(const QString &deviceId, bool resuming);
    // The user switched the phone's stabilisation; the phone confirms it with its next "deviceInfo".
    void setStabilizationEnabled(const QString &deviceId, bool enabled);

    // An announcement of `info` found at `address`. `announcer` is the host that sent it, when that
    // is not `address` itself (an mDNS answer may name any address); `via` is the entry whose control
    // channel carried it (the phone's own "deviceInfo"), null for discovery. What it may change is
    // decided by the identity rule (judgeAnnouncement, devices/identity_rule.h).
    void announce(const DeviceInfo &info, const QString &address, const QString &announcer = {},
                  const DeviceEntry *via = nullptr);
    // Drops the entries that fell silent, and forgets rival claims that are old.
    void prune();
    // kSilenceLimit unless set: tests let phones fall silent in a fraction of it.
    void setSilenceLimit(std::chrono::milliseconds limit) { _silenceLimit = limit; }
    std::chrono::milliseconds silenceLimit() const { return _silenceLimit; }

    // ---- pins: where the user confirmed each phone to be
    // The pins kept from the last run; no news.
    void restorePins(const DevicePins &pins);
    const DevicePins &pins() const { return _pins; }
    std::optional<DevicePin> pinOf(const QString &deviceId) const;
    // The user confirmed the phone at ip:port. A listed entry takes that address at once; a channel it
    // had elsewhere closes (without a loss reported: the user moved it). pinChanged follows.
    void pin(const QString &deviceId, const QString &ip, quint16 port);
    // "Esquecer": the pin goes, and the entry (if listed) is a phone never confirmed; its channel
    // must be closed already. pinChanged follows.
    void forget(const QString &deviceId);

    // ---- control channels
    // Opens a channel to the entry's address (its pin). Nothing is sent on it until greet().
    void openChannel(const DeviceEntryPtr &entry, std::chrono::milliseconds handshakeTimeout);
    // Sends `hello` (the text with the pairing token) only on the entry's open channel whose peer is
    // its pin; a channel still connecting gets nothing (greet again when it opens); a peer other than
    // the pin gets nothing, and an identity line says so. True when it went out; a ping follows it,
    // whose answer tells the entry's pairing (DeviceEntry::Pairing).
    bool greet(const DeviceEntryPtr &entry, const QString &hello);
    // The user ends the channel: it closes, and no loss is reported.
    void closeChannel(const DeviceEntryPtr &entry);
    // The entry's channel ended, failed or went silent without the user asking: the entry is no
    // longer connected, and channelLost says so.
    void loseChannel(const DeviceEntryPtr &entry);
    // One message of the entry's channel, as the channel hands it over, decoded here once: the
    // phone's own "deviceInfo" is an announcement from the channel's address (and may report another
    // address of the phone), a "pong" gives the latency, a "udpStatus" is told by
    // streamStatusReported. Binary messages and the rest are dropped.
    void receive(const DeviceEntryPtr &entry, const ChannelMessage &message);
    // Sends only on a connected entry that has a channel; reports nothing either way.
    static void send(const DeviceEntryPtr &entry, const ControlMessage &message);
    void send(const QString &deviceId, const ControlMessage &message) { send(find(deviceId), message); }
    // The ping tick: drops the channels that left their last few pings unanswered, pings the others.
    void sendPings();
    // Shut-down: every channel closes.
    void closeChannels();

signals:
    // An announcement created the entry or changed it.
    void entryListed(const DeviceEntryPtr &entry);
    // An announcement from the entry's own address only renewed its last-seen time.
    void entryRefreshed(const DeviceEntryPtr &entry);
    // The entry left the set (the phone said it goes, or prune); its channel is closing.
    void entryRemoved(const DeviceEntryPtr &entry);
    // The phone said it goes ("idle", "offline"), and its entry was removed.
    void removed();
    // A prune has run (whether or not it removed anything).
    void pruned();
    void channelOpened(const DeviceEntryPtr &entry);
    void channelLost(const DeviceEntryPtr &entry);
    // The entry's phone left its pings unanswered; its channel is lost right after.
    void channelSilent(const DeviceEntryPtr &entry);
    // The phone's word on its stream ("udpStatus"): `message` cut to what the window shows.
    void streamStatusReported(const DeviceEntryPtr &entry, bool ok, const QString &message);
    // The phone reported an address of its own over its channel (DeviceEntry::reportedIp).
    void reportedAddressChanged(const DeviceEntryPtr &entry);
    // Something the window shows changed (a rival's mark, a channel's state).
    void changed();
    // A pin was made, moved or learnt its hardware address; pins() holds it.
    void pinChanged(const QString &deviceId);

private:
    // Tests pose states a real phone takes seconds to reach; nothing else writes an entry.
    friend struct test::DeviceSetPoser;
    using Record = std::shared_ptr<DeviceEntry>;
    Record record(const QString &deviceId) const;
    static Record own(const DeviceEntryPtr &entry);
    // Whether a new entry for `deviceId`, announced by `announcer`, may be listed; evicts the newest
    // entry without history for an id with history when the set is full.
    bool roomFor(const QString &deviceId, const QString &announcer);
    void remove(const QString &deviceId);
    // Disconnects every phone that left its last few pings unanswered; true when one was dropped.
    bool dropSilentChannels();
    // Pings the entry's open channel; returns the ping's time stamp.
    qint64 ping(DeviceEntry &entry);
    // Records a claim from another address on the entry (made at the pin when `entry` is null and the
    // id is pinned); logs it now and then.
    void noteRival(Record entry, const DeviceInfo &info, const QString &address, const QString &from);
    void identity(const QString &line, bool claim = false);
    Record appendEntry(DeviceInfo record, const QString &announcer);

    std::shared_ptr<Clock> _clock;
    Owner _owner;
    std::chrono::milliseconds _silenceLimit = kSilenceLimit;
    QList<Record> _entries;
    DevicePins _pins;
    // Claims whose hardware address the table did not hold make the system learn it, at most this
    // often in all: a stranger can send claims from any number of addresses.
    LogThrottle _resolveLimit{std::chrono::milliseconds(200)};
    // A flood of new ids writes one line a minute of each kind, not one per announcement.
    LogThrottle _fullLog{std::chrono::minutes(1)};  // "lista de dispositivos cheia"
    LogThrottle _quotaLog{std::chrono::minutes(1)}; // "ids demais anunciados por"
};

} // namespace quenvar
