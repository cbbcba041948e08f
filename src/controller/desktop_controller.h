#pragma once
// The one object the window binds to: the user's choices (active phone, transport, tokens, presets,
// settings), the texts the window shows, discovery and the log. It delegates the phones and their
// channels to the device set (devices/device_set.h) and the camera path to the media path. The
// window only calls its public operations and reads its accessors; the controller never calls into
// the window. Everything runs on the GUI thread's event loop but
// the camera path: the frame receiver and the MJPEG server run on a media thread of their own,
// inside the media path (media/media_path.h), which reports back on this thread.
//
// Operations are implemented by area:
//   desktop_controller.cpp          core: fields, listeners, log, initialize, dispose
//   desktop_controller_devices.cpp  the active phone, broadcast discovery, connecting, camera commands
//   desktop_controller_media.cpp    frame receiver, stream control, MJPEG server, USB preparation
//   desktop_controller_mdns.cpp     DNS-SD browsing over multicast DNS
//   desktop_controller_camera.cpp   the virtual camera (PipeWire node) and its switch
//   desktop_controller_resume.cpp   bringing the active phone back by itself, also after a restart
//   desktop_controller_manual.cpp   phones added by address
// Names with a leading underscore are internal steps, all private: tests drive the public operations,
// deviceSet() and mediaPath().
#include "platform/clock.h"
#include "devices/device_entry.h"
#include "devices/device_set.h"
#include "controller/identity_log.h"
#include "media/media_path.h"
#include "platform/preference_store.h"
#include "platform/secret_store.h"
#include "platform/local_addresses.h"
#include "platform/neighbour_table.h"
#include "protocol/control_message.h"
#include "protocol/device_info.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <variant>

namespace quenvar {

class BroadcastDiscovery;
class CameraNode;
class ControlChannel;
class MdnsBrowser;
class MdnsClient;
class ProcessRunner;

// The platform edges the controller uses; tests replace any of them with a double.
struct Platform {
    std::shared_ptr<PreferenceStore> prefs;
    std::shared_ptr<SecretStore> secrets;
    std::shared_ptr<Clock> clock;
    std::shared_ptr<NetworkInterfaces> network;
    std::shared_ptr<ProcessRunner> processes;
    // Unset: no hardware address is ever known, and every move of a pinned phone is asked about.
    std::shared_ptr<NeighbourTable> neighbours = {};

    static Platform system();
};

// Raised by connectDevice / disconnectDevice for an id that is not registered.
class UnknownDevice : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DesktopController : public QObject {
    Q_OBJECT
public:
    explicit DesktopController(QObject *parent = nullptr);
    explicit DesktopController(Platform platform, QObject *parent = nullptr);
    ~DesktopController() override;

    // ---- core -------------------------------------------------------------------------------
    QCoro::Task<> initialize();
    void dispose();

    using Listener = std::function<void()>;
    int addListener(Listener listener); // returns the handle for removeListener
    void removeListener(int handle);
    void notifyListeners();

    // Appends a line, with its time, to the log the window shows (the newest 500 are kept).
    void log(const QString &text);
    QList<DeviceEntryPtr> devices() const { return _deviceSet->entries(); }
    QStringList logs() const { return _logs; }
    // The lines of who is who (pins, moves, claims from other addresses, tokens withheld), with
    // their times, oldest first; a flood of the log does not push them out.
    QStringList identityEvents() const { return _identity.lines(); }

    // Why start-up stopped, in plain Portuguese; empty while it runs or after it completed.
    QString startupError() const { return _startupError; }
    // The network services that could not start (discovery, MJPEG server, mDNS), one line each in
    // plain Portuguese; start-up went on without them. Empty when all run.
    QString servicesError() const { return _serviceFailures.join(QLatin1Char('\n')); }
    // Starts again the services that could not start; clears their lines as they come up.
    QCoro::Task<> retryFailedServices();
    // Why the MJPEG server is not on its usual port, in plain Portuguese; empty when it is.
    QString previewPortNotice() const { return _previewPortNotice; }
    // What start-up had to work around and went on (unreadable settings set aside), in plain
    // Portuguese; empty when nothing.
    QString startupNotice() const { return _startupNotice; }
    bool disposed() const { return _disposed; }
    // Start-up has run all its steps (some services may have failed: servicesError).
    bool startupDone() const { return _startupDone; }

    // Read-only accessors for the window.
    std::optional<QString> activeDeviceId() const { return _activeDeviceId; }
    double zoomLevel() const { return _zoomLevel; }
    QualityPreset qualityPreset() const { return _qualityPreset; }
    QStringList localIps() const { return _localIps; }
    // "reconectando..." while the app brings the active phone back.
    QString streamStatus() const;
    QString transportMode() const { return _transportMode; }
    QString usbStatus() const { return _usbStatus; }
    bool previewEnabled() const { return _previewEnabled; }
    QString previewStatus() const { return _previewStatus; }
    qint64 previewHttpPort() const { return _previewHttpPort; }
    QString primaryLocalIp() const { return _primaryLocalIp; }
    QString targetIpOverride() const { return _targetIpOverride; }
    const Json &qualityByDevice() const { return _qualityByDevice; }
    const Json &pairingTokens() const { return _pairingTokens; }
    // The newest frame as the window shows it (null when there is none) and its number: the media
    // path's copy, which follows the receiver's with each of its news. A new one is told by
    // frameChanged, not to the listeners (see there).
    QByteArray latestFrame() const;
    qint64 frameSeq() const;

    Clock &clock() const { return *_platform.clock; }

    // ---- the phones (desktop_controller_devices.cpp) ---------------------------------------
    DeviceEntryPtr activeDevice() const;
    void selectDevice(const QString &deviceId);
    // The entries, their channels and the rules of who may change them; discovery feeds it.
    DeviceSet &deviceSet() { return *_deviceSet; }

    // ---- broadcast discovery (desktop_controller_devices.cpp) --------------------------------
    // Binds the discovery socket; its announcements go to the device set.
    QCoro::Task<> openDiscovery();
    // Where the probe goes and where mDNS listens, before start-up (BroadcastDiscovery::kPort and
    // MdnsClient::kPort unless set): tests that run side by side each talk to their own phones.
    void setDiscoveryPort(quint16 port) { _discoveryPort = port; }
    void setMdnsPort(quint16 port) { _mdnsPort = port; }
    void triggerDiscovery();

    // ---- control channels (desktop_controller_devices.cpp) -----------------------------------
    // The user connects: a phone never pinned is pinned to the address its card shows; the channel
    // goes to the pin.
    void connectDevice(const QString &deviceId);
    // "Conectar la": the user confirms the phone at the address that last claimed it from elsewhere;
    // the pin moves there and only then the channel opens and the token goes out. False when no
    // such claim is known.
    bool connectAtClaim(const QString &deviceId);
    void disconnectDevice(const QString &deviceId);
    void reconnectDevice(const QString &deviceId);
    QString getPairingToken(const QString &deviceId) const;
    // Keeps the token at once; greets the phone with it once typing has paused for greetingDelay.
    void setPairingToken(const QString &deviceId, const QString &token);
    // Greets the phone with its token now, if it is connected (the user pressed Enter).
    void greetNow(const QString &deviceId);
    void setGreetingDelay(std::chrono::milliseconds delay) { _greetingDelay = delay; }
    // How long a phone's channel may take to complete its WebSocket handshake (ControlChannel's own
    // limit unless set).
    void setHandshakeTimeout(std::chrono::milliseconds timeout) { _handshakeTimeout = timeout; }
    // False when the system has no secret storage: tokens then last only until the app closes.
    bool pairingTokensKept() const { return !_secretsUnavailable; }

    // ---- camera commands (desktop_controller_devices.cpp) ------------------------------------
    void setZoomLevel(double level);
    void sendZoomDelta(double delta);
    void switchLens();
    void setStabilizationEnabled(bool enabled);
    bool stabilizationSupported() const;
    bool stabilizationEnabled() const;
    void setQualityForActive(QualityPreset preset);

    // ---- media path (desktop_controller_media.cpp) -------------------------------------------
    QCoro::Task<> startStreamNow();
    QCoro::Task<> startPreview();
    QCoro::Task<> stopStreamNow();
    void setTransportMode(const QString &mode);
    QString previewUrl() const;
    // The address to give OBS Studio's Browser source: the stream in the form Chromium draws at once.
    QString obsUrl() const;
    QCoro::Task<> prepareUsbTransport();
    // Binds the MJPEG server (the setting "previewHttpPort", else the usual port, or the next free
    // port after it).
    QCoro::Task<> startPreviewServer();
    // The MJPEG server's usual port, before it is bound (MediaPath::kPreviewHttpPort unless set).
    void setPreviewHttpPort(quint16 port) { _usualPreviewHttpPort = _previewHttpPort = port; }
    // Starts the frame receiver and asks the active phone to stream to us.
    QCoro::Task<> requestStreamFromActive();
    // The address the phone is told to stream to: the override, or our address in its network.
    QCoro::Task<QString> targetIpFor(DeviceEntryPtr entry);
    // The camera path (media thread, frame receiver, MJPEG server), made on first use.
    MediaPath &mediaPath();
    // The port the phone is told to stream to, before the media path is made; 0: any free one.
    void setFramePort(quint16 port) { _framePort = port; }
    // The active phone's control channel while it is connected and open; null otherwise.
    ControlChannel *activeChannelIfOpen() const;

    // ---- virtual camera (desktop_controller_camera.cpp) --------------------------------------
    bool virtualCameraEnabled() const { return _virtualCameraEnabled; }
    void setVirtualCameraEnabled(bool enabled);
    // "desligada", "PipeWire nao encontrado", "aguardando imagem", "em uso por N programas", ...
    QString virtualCameraStatus() const;

    // ---- resuming the active phone (desktop_controller_resume.cpp) ----------------------------
    // The setting "autoReconnect" (on by default): the active phone's channel is brought back by
    // itself when it ends or goes silent, and the last active phone is brought back at start-up.
    bool autoReconnectEnabled() const { return _autoReconnect; }
    void setAutoReconnectEnabled(bool enabled);
    // The back-off's tick: an attempt when one is due on the clock; its timer calls it.
    void resumeIfDue();

    // ---- phones added by address (desktop_controller_manual.cpp) -----------------------------
    // Asks the phone at address:port who it is, lists it and connects it; keeps the address in the
    // setting "manualDevices" for the next start. False (and a status saying why) for an address
    // that is not dotted IPv4 or a port out of range.
    bool addDeviceByAddress(const QString &address, qint64 port);
    bool addDeviceByAddress(const QString &address) { return addDeviceByAddress(address, _defaultControlPort); }
    // The phone's control port where none is given: for an address typed without one and for adb's
    // forward over USB (DeviceInfo::kDefaultControlPort unless set).
    qint64 defaultControlPort() const { return _defaultControlPort; }
    void setDefaultControlPort(quint16 port) { _defaultControlPort = port; }
    // "Procurando...", "Adicionado: <name>" or why it failed; empty before the first attempt.
    QString manualAddStatus() const { return _manualAddStatus; }
    // The kept addresses, "ip:port", oldest first.
    QStringList manualDevices() const;
    void setManualProbeTimeout(std::chrono::milliseconds timeout) { _manualProbeTimeout = timeout; }

    // ---- mDNS discovery (desktop_controller_mdns.cpp) ----------------------------------------
    // One browsing run; what it finds goes to the device set.
    QCoro::Task<> browseMdns();

signals:
    // latestFrame() changed. Up to 15 times a second, while the camera path is writing the same
    // frame to its readers: a listener re-reads the whole window, which is far more work than
    // showing a frame, so frames are told apart from the rest.
    void frameChanged();

private:
    // ---- internal steps, by area
    // the phones (desktop_controller_devices.cpp): what the device set's news mean for the user's choices
    // One incoming message of the entry's channel.
    void _handleControlMessage(const DeviceEntryPtr &entry, const DeviceSet::ChannelMessage &message);
    // An announcement listed or changed the entry: its stored preset, the restore and the resume.
    void _entryListed(const DeviceEntryPtr &entry);
    // The entry's phone stopped answering its pings; its channel is lost right after.
    void _channelSilent(const DeviceEntryPtr &entry);
    void _pruned();
    // broadcast discovery (desktop_controller_devices.cpp)
    QCoro::Task<> _loadLocalIps();
    // control channels (desktop_controller_devices.cpp)
    // Writes the whole token map to the secret storage without waiting, once start-up has read it.
    void _storePairingTokens();
    void _sendToActive(const ControlMessage &message);
    // Opens the entry's channel to its pin; an entry never pinned is not connected by the app itself.
    void _connect(const DeviceEntryPtr &entry);
    // Pins the phone where its card says it is, unless it is pinned already.
    void _pinWhereListed(const DeviceEntryPtr &entry);
    void _storePins();
    // A line of who is who: the log and the identity list.
    void _identityEvent(const QString &line, bool claim);
    // The networks this machine reaches directly, read again at most every few seconds (announcements
    // ask for them, and any host can send many).
    const QList<QPair<QHostAddress, int>> &_directSubnets() const;
    // media path (desktop_controller_media.cpp)
    void _stopPreviewInternal(bool sendStop);
    void _stopPreviewStream();
    // A local address in the phone's /24 (first three dotted parts equal as text), from a fresh
    // enumeration of the interfaces; none when there is no such address.
    QCoro::Task<std::optional<QString>> _pickLocalIpFor(QString deviceIp);
    QCoro::Task<> _startFrameServer();
    // Ends the receiver's timer, connection and listening socket now; its state resets a turn later.
    void _stopFrameServer();
    // Tells the receiver which peers may stream: the active phone's open channel, loopback for USB.
    void _updateFramePeerRule();
    // virtual camera (desktop_controller_camera.cpp)
    void _initVirtualCamera();
    void _startCameraNode();
    void _stopCameraNode();
    QString _virtualCameraDescription() const;
    // resuming the active phone (desktop_controller_resume.cpp)
    // The active phone's channel ended, failed or went silent without the user asking.
    void _channelLost(const DeviceEntryPtr &entry);
    // The entry's channel has opened: the resume is over, and a stream that was on starts again.
    void _channelOpened(const DeviceEntryPtr &entry);
    // An announcement reached the entry (applied or refreshed): a resume tries at once.
    void _resumeOnAnnouncement(const DeviceEntryPtr &entry);
    void _stopResume();
    // The restored active phone is announced for the first time in this run.
    void _restoreOnAnnouncement(const DeviceEntryPtr &entry);
    void _rememberStreaming(bool streaming);
    // Reads the resume's settings at start-up.
    void _initResume();
    // Sends the start again on the active phone's channel that just opened; `afterUsb`: set up
    // adb's port reversal first (the phone came back over USB).
    QCoro::Task<> _restartStream(bool afterUsb);
    void _scheduleResume();
    // phones added by address (desktop_controller_manual.cpp)
    void _probeManualDevices();
    void _probeAddress(const QString &ip, quint16 port, bool userAsked);
    // mDNS discovery (desktop_controller_mdns.cpp)
    QCoro::Task<> _startMdnsDiscovery();
    // registry rules (desktop_controller_devices.cpp)
    // An id the user has worked with: a stored token or preset, or the saved active id.
    bool _hasHistory(const QString &deviceId) const;
    // The one effect of an entry leaving the set (removed or pruned) on the user's choices: when it
    // is the active phone, its stream stops and the active id is cleared.
    void _entryRemoved(const DeviceEntryPtr &removed);

    // Shut-down of each area, called by dispose in its order.
    void _closeDiscovery();
    void _stopMdns();
    void _closePreviewServer();

    Platform _platform;

    // ---- core state
    DeviceSet *_deviceSet = nullptr; // a child, made by the constructor
    QPointer<QTimer> _discoveryTimer;
    QPointer<QTimer> _pruneTimer;
    QPointer<QTimer> _pingTimer;
    QPointer<QTimer> _mdnsTimer;
    std::optional<QString> _activeDeviceId;
    std::optional<QString> _lastSelectedDeviceId;
    std::optional<QString> _savedActiveDeviceId; // the "activeDeviceId" setting as last read or written
    double _zoomLevel = 1.0;
    PreferenceStore *_prefs = nullptr;   // set once the store is open
    SecretStore *_secrets = nullptr;     // set once the secret storage answered; none: memory only
    QualityPreset _qualityPreset = QualityPreset::medium;
    Json _qualityByDevice = Json::object(); // device id -> preset name, keys in insertion order
    Json _pairingTokens = Json::object();   // device id -> token, keys in insertion order
    QString _primaryLocalIp = QStringLiteral("0.0.0.0");
    QStringList _localIps;
    QString _targetIpOverride;
    QString _streamStatus = tr("idle");
    QString _transportMode = QStringLiteral("wifi_tcp");
    QString _usbStatus = tr("USB: nao configurado");
    bool _previewEnabled = false;
    QString _previewStatus = tr("preview desligado");
    // The port the MJPEG server listens on once bound: the setting "previewHttpPort" or 8090, or the
    // next free one of a few after it when another program holds that one.
    qint64 _previewHttpPort = MediaPath::kPreviewHttpPort;
    quint16 _usualPreviewHttpPort = MediaPath::kPreviewHttpPort;
    QString _previewPortNotice;
    quint16 _framePort = MediaPath::kFramePort;
    quint16 _discoveryPort; // BroadcastDiscovery::kPort unless set
    quint16 _mdnsPort;      // MdnsClient::kPort unless set
    qint64 _defaultControlPort = DeviceInfo::kDefaultControlPort;
    QStringList _logs;
    IdentityLog _identity;
    mutable QList<QPair<QHostAddress, int>> _subnets;
    mutable std::optional<TimePoint> _subnetsReadAt;
    QString _startupError;
    // The services start-up could not start, with the line the window shows for each.
    enum class Service { discovery, previewServer, mdns };
    QList<Service> _failedServices;
    QStringList _serviceFailures;
    bool _retrying = false;
    bool _startupDone = false;
    // Starts one network service; on failure records its line and returns false.
    QCoro::Task<bool> _startService(Service service);
    QString _startupNotice;
    bool _disposed = false;
    QList<std::pair<int, Listener>> _listeners;
    int _nextListenerHandle = 1;

    // ---- devices state
    std::chrono::milliseconds _greetingDelay{800};
    std::chrono::milliseconds _handshakeTimeout;
    QHash<QString, QTimer *> _greetingTimers; // children; one per device whose token was typed
    bool _secretsUnavailable = false;
    QString _manualAddStatus;
    std::chrono::milliseconds _manualProbeTimeout{5000};
    QPointer<BroadcastDiscovery> _broadcastDiscovery; // child; holds the discovery socket once bound

    // ---- media state
    bool _previewStarting = false;           // a start of streaming is under way
    std::unique_ptr<MediaPath> _mediaPath;   // made on first use; ended first by the destructor

    // ---- resume state
    bool _autoReconnect = true;
    int _resumeAttempts = 0;                 // attempts since the channel was lost; picks the next delay
    std::optional<TimePoint> _resumeDueAt;   // when the back-off's next attempt is due
    std::optional<TimePoint> _announcedAttemptAt; // the last attempt an announcement started
    QPointer<QTimer> _resumeTimer;           // child, single shot; runs while a resume waits
    std::optional<QString> _restoreDeviceId; // the saved active phone, until it is announced in this run
    bool _restoreStreaming = false;          // it was streaming when the app last closed
    QPointer<ControlChannel> _startSentOn;   // the channel that the last start message went to

    // ---- mDNS state
    QPointer<MdnsClient> _mdns; // a child: created by _startMdnsDiscovery, stopped (not cleared) by dispose
    MdnsBrowser *_mdnsBrowser = nullptr; // a child, made with _mdns: what the runs found and reported
    LogThrottle _mdnsAddressLog{std::chrono::minutes(1)}; // "mdns: endereco fora das redes locais"

    // ---- virtual camera state
    bool _virtualCameraEnabled = true;
    std::unique_ptr<CameraNode> _cameraNode; // while on; outlives the stream's stops and starts
};

} // namespace quenvar
