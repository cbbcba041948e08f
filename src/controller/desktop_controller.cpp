#include "controller/desktop_controller.h"

#include "controller/services.h"
#include "controller/stream_session.h"

#include "devices/control_channel.h"
#include "discovery/broadcast_discovery.h"
#include "discovery/mdns_client.h"
#include "platform/keychain_secret_store.h"
#include "platform/settings_preference_store.h"
#include "media/camera_node.h"
#include "media/http_request_head.h"
#include "media/media_path.h"
#include "platform/process_runner.h"

#include <QDateTime>
#include <QHostAddress>

namespace quenvar {

namespace {

constexpr int kMaxLogLines = 500;
const QString kPairingTokensKey = QStringLiteral("pairingTokens");
const QString kPinnedDevicesKey = QStringLiteral("pinnedDevices");

// "2026-12-15T22:24:01.123" and, when the sub-millisecond part is not zero, "...123456".
QString logTimestamp(WallTime t)
{
    using namespace std::chrono;
    const auto us = duration_cast<microseconds>(t.time_since_epoch()).count();
    const qint64 ms = us >= 0 ? us / 1000 : (us - 999) / 1000;
    const int subMs = int(us - ms * 1000);
    QString text = QDateTime::fromMSecsSinceEpoch(ms, Qt::LocalTime).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
    if (subMs != 0) text += QStringLiteral("%1").arg(subMs, 3, 10, QLatin1Char('0'));
    return text;
}

// A stored map of texts; anything else (bad JSON, not an object, a non-text value) gives none.
std::optional<Json> decodeTextMap(const QString &text)
{
    try {
        Json j = parseJson(text.toUtf8());
        if (!j.is_object()) return std::nullopt;
        for (const auto &item : j.items())
            if (!item.value().is_string()) return std::nullopt;
        return j;
    } catch (const DecodeError &) {
        return std::nullopt;
    }
}

// The options' defaults are the components' own.
static_assert(ControllerOptions{}.discoveryPort == BroadcastDiscovery::kPort);
static_assert(ControllerOptions{}.mdnsPort == MdnsClient::kPort);
static_assert(ControllerOptions{}.previewHttpPort == MediaPath::kPreviewHttpPort);
static_assert(ControllerOptions{}.framePort == MediaPath::kFramePort);
static_assert(ControllerOptions{}.controlPort == DeviceInfo::kDefaultControlPort);
static_assert(ControllerOptions{}.handshakeTimeout == ControlChannel::kHandshakeTimeout);
static_assert(ControllerOptions{}.silenceLimit == DeviceSet::kSilenceLimit);

} // namespace

Platform Platform::system()
{
    return Platform{std::make_shared<SettingsPreferenceStore>(), std::make_shared<KeychainSecretStore>(),
                    std::make_shared<SystemClock>(), std::make_shared<SystemNetworkInterfaces>(),
                    std::make_shared<QProcessRunner>(), std::make_shared<SystemNeighbourTable>()};
}

DesktopController::DesktopController(Platform platform, ControllerOptions options, QObject *parent)
    : QObject(parent), _platform(std::move(platform)), _options(options),
      _mediaPath(std::make_unique<MediaPath>(_mediaClock, options.framePort, this))
{
    connect(_mediaPath.get(), &MediaPath::logLine, this, &DesktopController::log);
    connect(_mediaPath.get(), &MediaPath::news, this, [this](const MediaPath::News &news) {
        if (news.frame) emit frameChanged();
    });

    _deviceSet = new DeviceSet(
        _platform.clock,
        DeviceSet::Owner{
            [this](const QString &deviceId) { return _hasHistory(deviceId); },
            [this](const DeviceEntry &entry) { return _session && _session->holdsSilent(entry); },
            [this](const QString &line) { log(line); },
            [this](const QString &address) -> std::optional<QString> {
                if (!_platform.neighbours || !_services) return std::nullopt;
                const QHostAddress host(address);
                // Only a neighbour's hardware address means anything: beyond a router every address
                // has the router's.
                if (!isOnDirectSubnet(host, _services->directSubnets())) return std::nullopt;
                return _platform.neighbours->hardwareAddress(host);
            },
            [this](const QString &line, bool claim) { _identityEvent(line, claim); },
            [this](const QString &address) {
                if (_services) _services->resolveHardwareAddress(address);
            },
        },
        this);
    _deviceSet->setSilenceLimit(options.silenceLimit);
    // Ahead of the stream session's: the greeting with the token is the first thing on a channel
    // that opens, and the preset is known before a restored phone starts.
    connect(_deviceSet, &DeviceSet::channelOpened, this, [this](const DeviceEntryPtr &entry) {
        _greet(entry->info.deviceId);
        if (entry == activeDevice()) _sendCameraSettings();
        _useIfReady(); // last: the phone knows its camera settings before it streams
    });
    connect(_deviceSet, &DeviceSet::entryListed, this, &DesktopController::_entryListed);
    connect(_deviceSet, &DeviceSet::changed, this, &DesktopController::_notify);
    connect(_deviceSet, &DeviceSet::pinChanged, this, &DesktopController::_storePins);

    _services = new Services(*_deviceSet, *_mediaPath, _platform.clock, _platform.network,
                             Services::Ports{options.discoveryPort, options.mdnsPort, options.previewHttpPort},
                             [this](const QString &line) { log(line); }, this);
    connect(_services, &Services::changed, this, &DesktopController::_notify);
    connect(_services, &Services::previewServerStarted, this, &DesktopController::_initVirtualCamera);

    _session = new StreamSession(
        *_deviceSet, *_mediaPath,
        StreamSession::Edges{_platform.clock, _platform.network, _platform.processes, options.controlPort},
        StreamSession::Needs{[this](const QString &line) { log(line); },
                             [this](const DeviceEntryPtr &entry) { _connect(entry); },
                             [this] { return state().obsUrl; }},
        this);
    connect(_session, &StreamSession::changed, this, &DesktopController::_notify);
    connect(_session, &StreamSession::activeChanged, this, &DesktopController::_activeChanged);
}

DesktopController::~DesktopController()
{
    // The camera path ends first: its objects go on its thread, and no news of theirs is left to
    // arrive for a controller that is going away.
    _stopCameraNode();
    _mediaPath.reset();
}

void DesktopController::_notify()
{
    if (_disposed) return;
    // The camera's name follows the active phone's.
    if (_cameraNode) _cameraNode->setDescription(_virtualCameraDescription());
    emit changed();
}

// ---- what the window shows --------------------------------------------------------------------

ControllerState DesktopController::state() const
{
    ControllerState s;
    s.startupDone = _startupDone;
    s.disposed = _disposed;
    s.startupError = _startupError;
    s.startupNotice = _startupNotice;
    s.servicesError = _services->failures();

    s.activeDeviceId = _session->activeDeviceId();
    s.activeChannelOpen = _session->activeChannelOpen();
    s.zoomLevel = _zoomLevel;
    s.qualityPreset = _qualityPreset;
    if (const DeviceEntryPtr active = activeDevice()) {
        s.stabilizationSupported = active->info.stabilizationSupported;
        s.stabilizationEnabled = active->info.stabilizationSupported && active->info.stabilizationEnabled;
    }
    s.qualityByDevice = _qualityByDevice;
    s.pairingTokensKept = !_secretsUnavailable;

    s.previewEnabled = _session->streaming();
    s.framesArriving = _session->framesArriving();
    s.streamStatus = _session->streamStatus();
    s.previewStatus = _session->previewStatus();
    s.transportMode = _session->transportMode();
    s.usbStatus = _session->usbStatus();
    s.autoReconnectEnabled = _session->autoReconnect();
    s.localIps = _session->localIps();
    s.primaryLocalIp = _session->primaryLocalIp();
    s.targetIpOverride = _session->targetIpOverride();

    s.previewHttpPort = _services->previewHttpPort();
    s.previewUrl = _previewUrl();
    s.obsUrl = s.previewUrl + QLatin1Char('?') + QLatin1String(kAdvanceHeadersQuery);
    s.previewPortNotice = _services->previewPortNotice();
    s.previewPortPreferred = _services->preferredPreviewPort();

    s.virtualCameraEnabled = _virtualCameraEnabled;
    s.virtualCameraStatus = _virtualCameraStatus();
    if (_cameraNode) {
        const CameraNode::Status camera = _cameraNode->status();
        s.virtualCameraUp = camera.state != CameraNode::State::unavailable;
        if (camera.state == CameraNode::State::published) s.virtualCameraReaders = camera.consumers;
    }

    s.manualAddStatus = _manualAddStatus;
    s.manualDevices = _manualDevices();
    s.defaultControlPort = _options.controlPort;
    return s;
}

QString DesktopController::_previewUrl() const
{
    return QStringLiteral("http://127.0.0.1:%1/stream.mjpg").arg(_services->previewHttpPort());
}

QList<DeviceEntryPtr> DesktopController::devices() const { return _deviceSet->entries(); }

DeviceEntryPtr DesktopController::activeDevice() const { return _session->activeDevice(); }

QByteArray DesktopController::latestFrame() const { return _mediaPath->latestFrame(); }

// ---- log --------------------------------------------------------------------------------------

void DesktopController::log(const QString &text)
{
    _logs.append(QLatin1Char('[') + logTimestamp(_platform.clock->wallNow()) + QStringLiteral("] ") + text);
    if (_logs.size() > kMaxLogLines) _logs.remove(0, _logs.size() - kMaxLogLines);
}

void DesktopController::_identityEvent(const QString &line, bool claim)
{
    log(line);
    _identity.add(_logs.constLast(), claim);
}

void DesktopController::_storePins()
{
    if (_prefs) _prefs->setText(kPinnedDevicesKey, pinsToText(_deviceSet->pins()));
}

// ---- start-up ---------------------------------------------------------------------------------

QCoro::Task<> DesktopController::initialize()
{
    // What the user reads when a step fails; the log stays silent about it.
    QString step = tr("abrir as configuracoes");
    try {
        log(QStringLiteral("init"));

        co_await _platform.prefs->open();
        if (_disposed) co_return;
        _prefs = _platform.prefs.get();
        if (const auto setAside = _prefs->setAside()) {
            log(QStringLiteral("configuracoes ilegiveis (") + setAside->why + QStringLiteral("), guardadas em ") +
                 setAside->keptAs + QStringLiteral("; usando os valores padrao"));
            _startupNotice = tr("As configuracoes salvas estavam ilegiveis (") + setAside->why +
                             tr("). O arquivo foi guardado como ") + setAside->keptAs +
                             tr(" e o aplicativo iniciou com os valores padrao.");
            _notify();
        }

        if (auto zoom = _prefs->number(QStringLiteral("zoomLevel"))) _zoomLevel = *zoom;
        if (auto stored = _prefs->text(QStringLiteral("qualityByDevice")))
            if (auto map = decodeTextMap(*stored)) _qualityByDevice = std::move(*map);
        {
            // A phone pinned while the settings were opening is newer than the kept pin.
            DevicePins pins = pinsFromText(_prefs->text(kPinnedDevicesKey).value_or(QString()));
            const DevicePins current = _deviceSet->pins();
            for (auto it = current.cbegin(); it != current.cend(); ++it) pins.insert(it.key(), it.value());
            _deviceSet->restorePins(pins);
            if (!current.isEmpty()) _storePins();
        }
        _session->restoreSettings(*_prefs);

        step = tr("ler os tokens de pareamento");
        co_await _loadPairingTokens();
        if (_disposed) co_return;

        step = tr("listar os enderecos locais");
        _session->loadLocalAddresses();

        // The network services go on without each other: a port held by another program costs
        // that service alone, and the window offers to try it again.
        co_await _services->start(*_prefs);
        if (_disposed) co_return;
        _startupDone = true;
        _notify();

        _services->startPeriodicWork();
        // Phones added by address are not found by discovery on the networks they are for.
        _probeManualDevices();
    } catch (const std::exception &e) {
        if (_disposed) co_return;
        _startupError = tr("Falha ao iniciar: nao foi possivel ") + step + QStringLiteral(" (") +
                        QString::fromStdString(e.what()) + QStringLiteral(").");
        _notify();
    }
}

QCoro::Task<> DesktopController::_loadPairingTokens()
{
    std::optional<QString> tokens;
    bool secretsAvailable = true;
    try {
        tokens = co_await _platform.secrets->read(kPairingTokensKey);
    } catch (const SecretStoreUnavailable &) {
        secretsAvailable = false;
    }
    if (_disposed) co_return;
    const auto clearTokens = _prefs->text(kPairingTokensKey);
    if (secretsAvailable) {
        // An earlier version kept the tokens in the clear: move them, and drop the clear copy
        // only once the protected copy is safe.
        if (!tokens && clearTokens) {
            tokens = clearTokens;
            const bool moved = co_await _platform.secrets->write(kPairingTokensKey, *clearTokens);
            if (_disposed) co_return;
            if (moved) _prefs->remove(kPairingTokensKey);
        }
    } else {
        // Without a secret service nothing is written, neither protected nor in the clear.
        _secretsUnavailable = true;
        log(QStringLiteral("sem cofre de senhas no sistema: tokens de pareamento nao serao salvos"));
        tokens = clearTokens;
    }
    // Tokens typed while start-up waited (the keyring may wait for the user to unlock it) are
    // newer than the stored ones: they win, and are written now that the storage answered.
    Json typed = std::move(_pairingTokens);
    _pairingTokens = Json::object();
    if (tokens)
        if (auto map = decodeTextMap(*tokens)) _pairingTokens = std::move(*map);
    for (const auto &item : typed.items()) _pairingTokens[item.key()] = item.value();
    if (secretsAvailable) {
        _secrets = _platform.secrets.get();
        if (!typed.empty()) _storePairingTokens();
    }
}

QCoro::Task<> DesktopController::retryFailedServices()
{
    if (_disposed || !_prefs) co_return;
    co_await _services->retryFailed();
}

void DesktopController::_storePairingTokens()
{
    if (!_prefs || !_secrets) return;
    // Fire and forget: nobody waits for the secret storage, and a failed write is not reported.
    [](std::shared_ptr<SecretStore> secrets, QString text) -> QCoro::Task<> {
        try {
            co_await secrets->write(kPairingTokensKey, text);
        } catch (...) {
        }
    }(_platform.secrets, compactText(_pairingTokens));
}

// ---- the stream -------------------------------------------------------------------------------

QCoro::Task<> DesktopController::startStreamNow() { co_await _session->start(); }

QCoro::Task<> DesktopController::stopStreamNow()
{
    _useWhenReady.reset();
    co_await _session->stop();
}

void DesktopController::setTransportMode(const QString &mode) { _session->setTransportMode(mode); }

bool DesktopController::setPreviewPort(qint64 port)
{
    if (_disposed || port < 1 || port > 65535) return false;
    return _services->usePreviewPort(quint16(port));
}

QCoro::Task<> DesktopController::prepareUsbTransport() { co_await _session->prepareUsb(); }

void DesktopController::setAutoReconnectEnabled(bool enabled) { _session->setAutoReconnect(enabled); }

// ---- shut-down --------------------------------------------------------------------------------

void DesktopController::dispose()
{
    if (_disposed) return;
    _disposed = true;
    _stopCameraNode();
    _services->stop();
    _session->dispose();
    _deviceSet->closeChannels();
}

} // namespace quenvar
