#pragma once
// The app's network services and their life: broadcast discovery (UDP), DNS-SD over multicast DNS,
// and the MJPEG server on 127.0.0.1 that OBS Studio reads, with the periodic work that keeps the
// device set current (the discovery probe, mDNS runs, pings, prune).
//
// The services go on without each other: a port held by another program costs that service alone,
// its line says why, and retryFailed() tries it again. What discovery and mDNS find goes to the
// device set. Everything runs on the GUI thread's event loop.
#include "platform/clock.h"
#include "platform/local_addresses.h"
#include "platform/log_throttle.h"
#include "platform/preference_store.h"

#include <QCoro/QCoroTask>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quenvar {

class BroadcastDiscovery;
class DeviceSet;
class MdnsBrowser;
class MdnsClient;
class MediaPath;

class Services : public QObject {
    Q_OBJECT
public:
    struct Ports {
        quint16 discovery = 0;   // where the probe goes (BroadcastDiscovery::kPort)
        quint16 mdns = 0;        // where mDNS listens (MdnsClient::kPort)
        quint16 previewHttp = 0; // the MJPEG server's usual port, when the settings name none
    };

    Services(DeviceSet &devices, MediaPath &media, std::shared_ptr<Clock> clock,
             std::shared_ptr<NetworkInterfaces> network, Ports ports, std::function<void(const QString &)> log,
             QObject *parent = nullptr);
    ~Services() override;

    // Starts every service once; the ones that fail are listed in failures(). `prefs` names the MJPEG
    // server's port ("previewHttpPort") if the user chose one.
    QCoro::Task<> start(PreferenceStore &prefs);
    // Starts again the services that could not start; their lines go as they come up.
    QCoro::Task<> retryFailed();
    // The services that could not start, one line each in plain Portuguese; empty when all run.
    QString failures() const { return _failureLines.join(QLatin1Char('\n')); }
    // From now on: the discovery probe, mDNS runs, pings and prune at their periods.
    void startPeriodicWork();
    // Shut-down: every service closes and the periodic work ends.
    void stop();

    // ---- discovery
    // Sends the discovery probe now (the user asked).
    void probe();
    // The networks this machine reaches directly, read again at most every few seconds (announcements
    // ask for them, and any host can send many).
    const QList<QPair<QHostAddress, int>> &directSubnets() const;
    // Makes the system learn the hardware address of a host on a directly connected network: the
    // probe goes to that address alone.
    void resolveHardwareAddress(const QString &address);

    // ---- the MJPEG server
    // The port it listens on once bound (the setting "previewHttpPort" or the usual port, or the next
    // free one of a few after it when another program holds that one).
    quint16 previewHttpPort() const { return _previewHttpPort; }
    // Why the server is not on its usual port, in plain Portuguese; empty when it is.
    QString previewPortNotice() const { return _previewPortNotice; }
    // The port the server tried first (the setting "previewHttpPort", or the usual one).
    quint16 preferredPreviewPort() const { return _preferredPreviewPort; }
    // The user picks the server's port: it moves there (its readers go to the new address) and the
    // port becomes the setting "previewHttpPort"; the port in use is simply kept. False when another
    // program holds `port`: the server stays where it is, and the notice says so.
    bool usePreviewPort(quint16 port);

signals:
    // The MJPEG server is bound (at start-up or on a retry).
    void previewServerStarted();
    void changed();

private:
    enum class Kind { discovery, previewServer, mdns };
    // Starts one service; on failure records its line and returns false.
    QCoro::Task<bool> _start(Kind kind);
    QCoro::Task<> _openDiscovery();
    QCoro::Task<> _startPreviewServer();
    QCoro::Task<> _startMdns();
    QCoro::Task<> _browseMdns();

    DeviceSet &_devices;
    MediaPath &_media;
    std::shared_ptr<Clock> _clock;
    std::shared_ptr<NetworkInterfaces> _network;
    Ports _ports;
    std::function<void(const QString &)> _log;
    PreferenceStore *_prefs = nullptr;
    bool _stopped = false;

    QList<Kind> _failed;
    QStringList _failureLines;
    bool _retrying = false;

    QPointer<BroadcastDiscovery> _broadcast; // child; holds the discovery socket once bound
    QPointer<MdnsClient> _mdns;              // child: from start to stop (stopped, not cleared)
    MdnsBrowser *_mdnsBrowser = nullptr;     // child, made with _mdns: what the runs found
    LogThrottle _mdnsAddressLog{std::chrono::minutes(1)}; // "mdns: endereco fora das redes locais"

    quint16 _previewHttpPort = 0;
    quint16 _preferredPreviewPort = 0;
    QString _previewPortNotice;

    std::vector<std::unique_ptr<ClockTimer>> _periodic;

    mutable QList<QPair<QHostAddress, int>> _subnets;
    mutable std::optional<TimePoint> _subnetsReadAt;
};

} // namespace quenvar
