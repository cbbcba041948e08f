#include "controller/desktop_controller.h"

#include "devices/control_channel.h"
#include "platform/keychain_secret_store.h"
#include "platform/settings_preference_store.h"
#include "discovery/broadcast_discovery.h"
#include "discovery/mdns_browser.h"
#include "discovery/mdns_client.h"
#include "media/camera_node.h"
#include "media/media_path.h"
#include "platform/process_runner.h"

#include <QDateTime>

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

} // namespace

Platform Platform::system()
{
    return Platform{std::make_shared<SettingsPreferenceStore>(), std::make_shared<KeychainSecretStore>(),
                    std::make_shared<SystemClock>(), std::make_shared<SystemNetworkInterfaces>(),
                    std::make_shared<QProcessRunner>(), std::make_shared<SystemNeighbourTable>()};
}

DesktopController::DesktopController(QObject *parent) : DesktopController(Platform::system(), parent) {}

DesktopController::DesktopController(Platform platform, QObject *parent)
    : QObject(parent), _platform(std::move(platform)), _handshakeTimeout(ControlChannel::kHandshakeTimeout),
      _discoveryPort(BroadcastDiscovery::kPort), _mdnsPort(MdnsClient::kPort)
{
    _deviceSet = new DeviceSet(
        _platform.clock,
        DeviceSet::Owner{
            [this](const QString &deviceId) { return _hasHistory(deviceId); },
            // The active phone being brought back while the stream is on stays, however long it takes
            // (OBS waits for it); its card offers to cancel. Without a stream it leaves as any other.
            [this](const DeviceEntry &entry) { return entry.resuming && _previewEnabled; },
            [this](const QString &line) { log(line); },
            [this](const QString &address) -> std::optional<QString> {
                if (!_platform.neighbours || !_platform.network) return std::nullopt;
                const QHostAddress host(address);
                // Only a neighbour's hardware address means anything: beyond a router every address
                // has the router's.
                if (!isOnDirectSubnet(host, _directSubnets())) return std::nullopt;
                return _platform.neighbours->hardwareAddress(host);
            },
            [this](const QString &line, bool claim) { _identityEvent(line, claim); },
            [this](const QString &address) {
                const QHostAddress host(address);
                if (_broadcastDiscovery && isOnDirectSubnet(host, _directSubnets())) _broadcastDiscovery->sendProbeTo(host);
            },
        },
        this);
    connect(_deviceSet, &DeviceSet::entryListed, this, &DesktopController::_entryListed);
    connect(_deviceSet, &DeviceSet::entryRefreshed, this, &DesktopController::_resumeOnAnnouncement);
    connect(_deviceSet, &DeviceSet::entryRemoved, this, &DesktopController::_entryRemoved);
    connect(_deviceSet, &DeviceSet::removed, this, [this] {
        _updateFramePeerRule();
        notifyListeners();
    });
    connect(_deviceSet, &DeviceSet::pruned, this, &DesktopController::_pruned);
    connect(_deviceSet, &DeviceSet::channelOpened, this, &DesktopController::_channelOpened);
    connect(_deviceSet, &DeviceSet::channelLost, this, &DesktopController::_channelLost);
    connect(_deviceSet, &DeviceSet::channelSilent, this, &DesktopController::_channelSilent);
    connect(_deviceSet, &DeviceSet::messageReceived, this, &DesktopController::_handleControlMessage);
    connect(_deviceSet, &DeviceSet::changed, this, &DesktopController::notifyListeners);
    connect(_deviceSet, &DeviceSet::pinChanged, this, &DesktopController::_storePins);
}

DesktopController::~DesktopController()
{
    // The camera path ends first: its objects go on its thread, and no news of theirs is left to
    // arrive for a controller that is going away.
    _mediaPath.reset();
}

// ---- change notification ---------------------------------------------------------------------

int DesktopController::addListener(Listener listener)
{
    if (_disposed) return 0;
    const int handle = _nextListenerHandle++;
    _listeners.append({handle, std::move(listener)});
    return handle;
}

void DesktopController::removeListener(int handle)
{
    _listeners.removeIf([handle](const auto &l) { return l.first == handle; });
}

void DesktopController::notifyListeners()
{
    if (_disposed) return;
    // Every change the window sees ends here, the ones the receiver reads too.
    if (_mediaPath) _mediaPath->setStreaming(_previewEnabled);
    // A listener may remove itself (or another) while we walk: walk a copy.
    const auto listeners = _listeners;
    for (const auto &l : listeners) l.second();
}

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

const QList<QPair<QHostAddress, int>> &DesktopController::_directSubnets() const
{
    const TimePoint now = _platform.clock->now();
    if (!_subnetsReadAt || now - *_subnetsReadAt >= std::chrono::seconds(5)) {
        _subnets = _platform.network ? _platform.network->ipv4Subnets() : QList<QPair<QHostAddress, int>>{};
        _subnetsReadAt = now;
    }
    return _subnets;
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
            notifyListeners();
        }

        _activeDeviceId = _prefs->text(QStringLiteral("activeDeviceId"));
        _savedActiveDeviceId = _activeDeviceId;
        if (auto zoom = _prefs->number(QStringLiteral("zoomLevel"))) _zoomLevel = *zoom;
        _targetIpOverride = _prefs->text(QStringLiteral("targetIpOverride")).value_or(QString());
        _transportMode = _prefs->text(QStringLiteral("transportMode")).value_or(QStringLiteral("wifi_tcp"));
        if (_transportMode == QLatin1String("wifi")) _transportMode = QStringLiteral("wifi_tcp");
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
        _initResume();

        step = tr("ler os tokens de pareamento");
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

        step = tr("listar os enderecos locais");
        co_await _loadLocalIps();
        if (_disposed) co_return;
        _primaryLocalIp = _localIps.isEmpty() ? QStringLiteral("0.0.0.0") : _localIps.first();
        log(QStringLiteral("localIps=[") + _localIps.join(QStringLiteral(", ")) + QLatin1Char(']'));
        if (!_targetIpOverride.isEmpty() && !_localIps.contains(_targetIpOverride)) {
            log(QStringLiteral("targetIpOverride invalido, ignorando: ") + _targetIpOverride);
            _targetIpOverride.clear();
            _prefs->setText(QStringLiteral("targetIpOverride"), QString());
        }

        // The network services go on without each other: a port held by another program costs
        // that service alone, and the window offers to try it again.
        for (Service service : {Service::discovery, Service::previewServer, Service::mdns}) {
            co_await _startService(service);
            if (_disposed) co_return;
        }
        _startupDone = true;
        notifyListeners();

        auto periodic = [this](int ms, auto tick) {
            auto *timer = new QTimer(this);
            connect(timer, &QTimer::timeout, this, tick);
            timer->start(ms);
            return timer;
        };
        _discoveryTimer = periodic(2000, [this] { triggerDiscovery(); });
        _pruneTimer = periodic(5000, [this] { _deviceSet->prune(); });
        _pingTimer = periodic(3000, [this] { _deviceSet->sendPings(); });
        _mdnsTimer = periodic(5000, [this] { browseMdns(); });
        // Phones added by address are not found by discovery on the networks they are for.
        _probeManualDevices();
    } catch (const std::exception &e) {
        if (_disposed) co_return;
        _startupError = tr("Falha ao iniciar: nao foi possivel ") + step + QStringLiteral(" (") +
                        QString::fromStdString(e.what()) + QStringLiteral(").");
        notifyListeners();
    }
}

QCoro::Task<bool> DesktopController::_startService(Service service)
{
    QString what;
    try {
        switch (service) {
        case Service::discovery:
            what = tr("abrir a descoberta na rede (UDP)");
            co_await openDiscovery();
            if (_disposed) _closeDiscovery();
            break;
        case Service::previewServer:
            what = tr("abrir o servidor MJPEG em 127.0.0.1");
            co_await startPreviewServer();
            if (_disposed) _closePreviewServer();
            else _initVirtualCamera();
            break;
        case Service::mdns:
            what = tr("iniciar a descoberta mDNS");
            try {
                co_await _startMdnsDiscovery();
            } catch (...) {
                // A client that did not start takes no part in the periodic runs.
                if (_mdnsBrowser) _mdnsBrowser->deleteLater();
                if (_mdns) _mdns->deleteLater();
                _mdnsBrowser = nullptr;
                _mdns = nullptr;
                throw;
            }
            if (_disposed) _stopMdns();
            break;
        }
        co_return true;
    } catch (const std::exception &e) {
        if (_disposed) co_return false;
        _failedServices.append(service);
        _serviceFailures.append(tr("Nao foi possivel ") + what + QStringLiteral(" (") +
                                QString::fromStdString(e.what()) + QStringLiteral(")."));
        co_return false;
    }
}

QCoro::Task<> DesktopController::retryFailedServices()
{
    if (_retrying || _disposed || !_prefs) co_return;
    _retrying = true;
    const QList<Service> failed = std::exchange(_failedServices, {});
    _serviceFailures.clear();
    for (Service service : failed) {
        co_await _startService(service);
        if (_disposed) co_return;
    }
    _retrying = false;
    notifyListeners();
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

// ---- shut-down --------------------------------------------------------------------------------

void DesktopController::dispose()
{
    if (_disposed) return;
    _disposed = true;
    for (QTimer *timer : {_discoveryTimer.data(), _pruneTimer.data(), _pingTimer.data(), _mdnsTimer.data()}) {
        if (!timer) continue;
        timer->stop();
        timer->deleteLater();
    }
    _closeDiscovery();
    _stopMdns();
    _stopCameraNode();
    _closePreviewServer();
    _stopFrameServer();
    _deviceSet->closeChannels();
    if (_resumeTimer) _resumeTimer->stop();
    _listeners.clear();
}

} // namespace quenvar
