#pragma once
// The one object the window binds to. It keeps the user's choices (tokens, presets, zoom, the
// virtual camera's switch, phones added by address), the texts the window shows and the log, and
// delegates the rest to the rooms it is made of:
//
//   DeviceSet      (devices/device_set.h)        the phones known, their channels, who is who
//   StreamSession  (controller/stream_session.h) the active phone's stream, transport and resume
//   Services       (controller/services.h)       discovery, mDNS, the MJPEG server, periodic work
//   MediaPath      (media/media_path.h)          frame receiver, MJPEG server, hand-over on its thread
//
// The window calls its public operations and reads state(); the controller never calls into the
// window. Everything runs on the GUI thread's event loop but the camera path, which runs on the media
// thread inside the media path and reports back on this thread.
//
// Operations are implemented by area:
//   desktop_controller.cpp          the rooms put together, start-up, tokens, log, shut-down
//   desktop_controller_devices.cpp  connecting, the phone's messages, camera commands
//   desktop_controller_camera.cpp   the virtual camera (PipeWire node) and its switch
//   desktop_controller_manual.cpp   phones added by address
#include "controller/controller_state.h"
#include "controller/identity_log.h"
#include "devices/device_entry.h"
#include "devices/device_set.h"
#include "platform/clock.h"
#include "platform/local_addresses.h"
#include "platform/neighbour_table.h"
#include "platform/preference_store.h"
#include "platform/secret_store.h"
#include "protocol/control_message.h"
#include "protocol/device_info.h"

#include <QByteArray>
#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>

namespace quenvar {

class CameraNode;
class MediaPath;
class ProcessRunner;
class Services;
class StreamSession;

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

// The ports and time-outs the controller works with, fixed at construction. Tests that run side by
// side each give theirs, so they talk to their own phones.
struct ControllerOptions {
    quint16 discoveryPort = 8854;  // where the discovery probe goes (BroadcastDiscovery::kPort)
    quint16 mdnsPort = 5353;       // where mDNS listens and asks (MdnsClient::kPort)
    quint16 previewHttpPort = 8090; // the MJPEG server's usual port (MediaPath::kPreviewHttpPort)
    quint16 framePort = 54567;     // the port the phone is told to stream to; 0: any free one
    // The phone's control port where none is given: for an address typed without one and for adb's
    // forward over USB (DeviceInfo::kDefaultControlPort).
    quint16 controlPort = 8855;
    // How long typing a token must pause before the phone is greeted with it.
    std::chrono::milliseconds greetingDelay{800};
    // How long a phone's channel may take to complete its WebSocket handshake.
    std::chrono::milliseconds handshakeTimeout{10'000};
    // How long "Adicionar por IP" waits for the phone to say who it is.
    std::chrono::milliseconds manualProbeTimeout{5000};
    // How long a phone may stay unheard of before its entry goes (DeviceSet::kSilenceLimit).
    std::chrono::milliseconds silenceLimit{8000};
};

// Raised by connectDevice / disconnectDevice for an id that is not registered.
class UnknownDevice : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class DesktopController : public QObject {
    Q_OBJECT
public:
    explicit DesktopController(Platform platform = Platform::system(), ControllerOptions options = {},
                               QObject *parent = nullptr);
    ~DesktopController() override;

    // ---- life
    QCoro::Task<> initialize();
    void dispose();
    // Starts again the services that could not start; their lines go as they come up.
    QCoro::Task<> retryFailedServices();

    // ---- what the window shows
    ControllerState state() const;
    QList<DeviceEntryPtr> devices() const;
    DeviceEntryPtr activeDevice() const;
    // The log, newest last (the newest 500 lines, each with its time).
    QStringList logs() const { return _logs; }
    // Appends a line, with its time, to the log.
    void log(const QString &text);
    // The lines of who is who (pins, moves, claims from other addresses, tokens withheld), with
    // their times, oldest first; a flood of the log does not push them out.
    QStringList identityEvents() const { return _identity.lines(); }
    // The newest frame as the window shows it (null when there is none). A new one is told by
    // frameChanged, not by changed.
    QByteArray latestFrame() const;

    // ---- the phones
    void selectDevice(const QString &deviceId);
    // Sends the discovery probe now.
    void triggerDiscovery();
    // The user connects: a phone never pinned is pinned to the address its card shows; the channel
    // goes to the pin.
    void connectDevice(const QString &deviceId);
    // "Conectar la": the user confirms the phone at the address that last claimed it from elsewhere;
    // the pin moves there and only then the channel opens and the token goes out. False when no
    // such claim is known.
    bool connectAtClaim(const QString &deviceId);
    void disconnectDevice(const QString &deviceId);
    // "Usar este celular": the whole road in one press. The phone is confirmed where its card shows
    // it and connected, made active, and its stream starts once its channel is open; a phone that asks
    // for a token and has none waits until one is typed. Another phone made active, or the phone's
    // stream stopped by the user, drops the wait.
    void useDevice(const QString &deviceId);
    // "Esquecer": the phone's channel closes and everything kept of it goes (its token, preset,
    // stabilisation, pin, the addresses typed for it, and its place as the active or saved phone).
    // A phone still announcing itself stays listed, as one never seen.
    void forgetDevice(const QString &deviceId);
    // Asks the phone at address:port who it is, lists it and connects it; keeps the address in the
    // setting "manualDevices" for the next start. False (and a status saying why) for an address that
    // is not dotted IPv4 or a port out of range.
    bool addDeviceByAddress(const QString &address, qint64 port);
    QString pairingToken(const QString &deviceId) const;
    // Keeps the token at once; greets the phone with it once typing has paused.
    void setPairingToken(const QString &deviceId, const QString &token);
    // Greets the phone with its token now, if it is connected (the user pressed Enter).
    void greetNow(const QString &deviceId);

    // ---- the active phone's camera
    void setZoomLevel(double level);
    void sendZoomDelta(double delta);
    void switchLens();
    void setStabilizationEnabled(bool enabled);
    void setQualityForActive(QualityPreset preset);

    // ---- the stream
    QCoro::Task<> startStreamNow();
    QCoro::Task<> stopStreamNow();
    void setTransportMode(const QString &mode);
    QCoro::Task<> prepareUsbTransport();
    // The setting "autoReconnect" (on by default): the active phone's channel is brought back by
    // itself when it ends or goes silent, and the last active phone is brought back at start-up.
    void setAutoReconnectEnabled(bool enabled);
    // The setting "virtualCamera" (on by default): the PipeWire cameras.
    void setVirtualCameraEnabled(bool enabled);
    // The MJPEG server's port, chosen in the window ("Usar 8091 sempre", "Tentar 8090 de novo", or
    // typed): the server moves there, its readers with it, and the port is kept as the setting
    // "previewHttpPort". False for a port out of range or held by another program (the notice says).
    bool setPreviewPort(qint64 port);

signals:
    // Something state(), devices() or the logs show changed.
    void changed();
    // latestFrame() changed. Up to 15 times a second, while the camera path is writing the same
    // frame to its readers: a listener re-reads the whole window, which is far more work than
    // showing a frame, so frames are told apart from the rest.
    void frameChanged();

private:
    void _notify();

    // the phones (desktop_controller_devices.cpp)
    // An announcement listed or changed the entry: its stored preset.
    void _entryListed(const DeviceEntryPtr &entry);
    // Opens the entry's channel to its pin; an entry never pinned is not connected by the app itself.
    void _connect(const DeviceEntryPtr &entry);
    // Pins the phone where its card says it is, unless it is pinned already.
    void _pinWhereListed(const DeviceEntryPtr &entry);
    void _storePins();
    // A line of who is who: the log and the identity list.
    void _identityEvent(const QString &line, bool claim);
    // An id the user has worked with: a stored token or preset, or the saved active id.
    bool _hasHistory(const QString &deviceId) const;
    // The active phone changed: its stored preset, the camera's name.
    void _activeChanged();
    // "Usar este celular" waits: starts the stream once the phone is ready for it (its channel open,
    // and the token sent if it asks for one); drops the wait once the user went another way.
    void _useIfReady();
    // Greets the phone with its token, if it has one and its channel is open to its pin.
    void _greet(const QString &deviceId);
    // Writes the whole token map to the secret storage without waiting, once start-up has read it.
    void _storePairingTokens();
    void _sendToActive(const ControlMessage &message);
    // The phone's camera follows the window: the active phone, once its channel is open, gets the
    // zoom, stabilisation and quality the window shows (after every (re)connect, and when it is made
    // active). The lens is not among them: the phone reports no lens, and a switch is a toggle.
    void _sendCameraSettings();
    QCoro::Task<> _loadPairingTokens();

    // the virtual camera (desktop_controller_camera.cpp)
    void _initVirtualCamera();
    void _startCameraNode();
    void _stopCameraNode();
    QString _virtualCameraDescription() const;
    QString _virtualCameraStatus() const;

    // phones added by address (desktop_controller_manual.cpp)
    QStringList _manualDevices() const;
    void _storeManualDevices(const QStringList &kept);
    void _probeManualDevices();
    void _probeAddress(const QString &ip, quint16 port, bool userAsked);

    QString _previewUrl() const;

    Platform _platform;
    ControllerOptions _options;

    // ---- the rooms, children all; the destructor ends the media path first
    // The camera path's clock is always the system's, whatever clock the platform gives: frames come
    // in real time, and the path paces them in real time (the held frame's notification, the rate
    // each second). Its timers run on the media thread, where a test clock, moved by the test on its
    // own thread, could not fire them; and a controller on a test clock still shows frames as they
    // come. The liveness, back-off and periodic work stay on the platform's clock.
    SystemClock _mediaClock;
    std::unique_ptr<MediaPath> _mediaPath;
    DeviceSet *_deviceSet = nullptr;
    StreamSession *_session = nullptr;
    Services *_services = nullptr;

    // ---- the user's choices
    double _zoomLevel = 1.0;
    QualityPreset _qualityPreset = QualityPreset::medium;
    Json _qualityByDevice = Json::object(); // device id -> preset name, keys in insertion order
    // The stabilisation the user chose per phone in this run; a phone that restarts gets it again.
    QHash<QString, bool> _stabilizationByDevice;
    Json _pairingTokens = Json::object();   // device id -> token, keys in insertion order
    // One per device whose token was typed: the greeting waits for typing to pause.
    std::map<QString, std::unique_ptr<ClockTimer>> _greetingTimers;
    // The phone "Usar este celular" is waiting for (its channel, its token).
    std::optional<QString> _useWhenReady;
    bool _virtualCameraEnabled = true;
    std::unique_ptr<CameraNode> _cameraNode; // while on; outlives the stream's stops and starts

    // ---- start-up, storage, texts
    PreferenceStore *_prefs = nullptr; // set once the store is open
    SecretStore *_secrets = nullptr;   // set once the secret storage answered; none: memory only
    bool _secretsUnavailable = false;
    QString _startupError;
    QString _startupNotice;
    bool _startupDone = false;
    bool _disposed = false;
    QString _manualAddStatus;
    QStringList _logs;
    IdentityLog _identity;
};

} // namespace quenvar
