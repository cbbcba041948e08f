#include "controller/services.h"

#include "devices/device_set.h"
#include "discovery/broadcast_discovery.h"
#include "discovery/mdns_browser.h"
#include "discovery/mdns_client.h"
#include "media/media_path.h"

#include <variant>

namespace quenvar {

namespace {

// The periods of the work that keeps the device set current. A phone announces itself every 2 s and
// the device set's silence limit counts on these.
constexpr auto kProbePeriod = std::chrono::seconds(2);
constexpr auto kPrunePeriod = std::chrono::seconds(5);
constexpr auto kPingPeriod = std::chrono::seconds(3);
constexpr auto kMdnsPeriod = std::chrono::seconds(5);
// How long the list of directly connected networks is trusted.
constexpr auto kSubnetsFresh = std::chrono::seconds(5);

} // namespace

Services::Services(DeviceSet &devices, MediaPath &media, std::shared_ptr<Clock> clock,
                   std::shared_ptr<NetworkInterfaces> network, Ports ports, std::function<void(const QString &)> log,
                   QObject *parent)
    : QObject(parent), _devices(devices), _media(media), _clock(std::move(clock)), _network(std::move(network)),
      _ports(ports), _log(std::move(log)), _previewHttpPort(ports.previewHttp)
{
}

Services::~Services() = default;

QCoro::Task<> Services::start(PreferenceStore &prefs)
{
    _prefs = &prefs;
    for (Kind kind : {Kind::discovery, Kind::previewServer, Kind::mdns}) {
        co_await _start(kind);
        if (_stopped) co_return;
    }
}

QCoro::Task<bool> Services::_start(Kind kind)
{
    QPointer<Services> self(this);
    QString what;
    try {
        switch (kind) {
        case Kind::discovery:
            what = tr("abrir a descoberta na rede (UDP)");
            co_await _openDiscovery();
            break;
        case Kind::previewServer:
            what = tr("abrir o servidor MJPEG em 127.0.0.1");
            co_await _startPreviewServer();
            if (self && !_stopped) emit previewServerStarted();
            break;
        case Kind::mdns:
            what = tr("iniciar a descoberta mDNS");
            co_await _startMdns();
            break;
        }
        if (!self) co_return false;
        // Started after shut-down began: nothing may outlive it.
        if (_stopped) stop();
        co_return true;
    } catch (const std::exception &e) {
        if (!self || _stopped) co_return false;
        _failed.append(kind);
        _failureLines.append(tr("Nao foi possivel ") + what + QStringLiteral(" (") + QString::fromStdString(e.what()) +
                             QStringLiteral(")."));
        co_return false;
    }
}

QCoro::Task<> Services::retryFailed()
{
    if (_retrying || _stopped || !_prefs) co_return;
    QPointer<Services> self(this);
    _retrying = true;
    const QList<Kind> failed = std::exchange(_failed, {});
    _failureLines.clear();
    for (Kind kind : failed) {
        co_await _start(kind);
        if (!self || _stopped) co_return;
    }
    _retrying = false;
    emit changed();
}

void Services::startPeriodicWork()
{
    if (_stopped || !_periodic.empty()) return;
    auto every = [this](std::chrono::milliseconds period, std::function<void()> tick) {
        _periodic.push_back(_clock->timer(true, std::move(tick)));
        _periodic.back()->start(period);
    };
    every(kProbePeriod, [this] { probe(); });
    every(kPrunePeriod, [this] { _devices.prune(); });
    every(kPingPeriod, [this] { _devices.sendPings(); });
    every(kMdnsPeriod, [this] { _browseMdns(); });
}

void Services::stop()
{
    _stopped = true;
    for (const auto &timer : _periodic) timer->stop();
    if (_broadcast) _broadcast->close();
    if (_mdns) _mdns->stop();
    _media.closePreviewServer();
}

// ---- discovery --------------------------------------------------------------------------------

QCoro::Task<> Services::_openDiscovery()
{
    auto *discovery = new BroadcastDiscovery(_network, this);
    discovery->setProbePort(_ports.discovery);
    try {
        discovery->open();
    } catch (...) {
        delete discovery;
        throw;
    }
    connect(discovery, &BroadcastDiscovery::deviceAnnounced, this,
            [this](const DeviceInfo &info, const QString &address) { _devices.announce(info, address); });
    _broadcast = discovery;
    co_return;
}

void Services::probe()
{
    if (_broadcast) _broadcast->sendProbe();
}

const QList<QPair<QHostAddress, int>> &Services::directSubnets() const
{
    const TimePoint now = _clock->now();
    if (!_subnetsReadAt || now - *_subnetsReadAt >= kSubnetsFresh) {
        _subnets = _network ? _network->ipv4Subnets() : QList<QPair<QHostAddress, int>>{};
        _subnetsReadAt = now;
    }
    return _subnets;
}

void Services::resolveHardwareAddress(const QString &address)
{
    const QHostAddress host(address);
    if (_broadcast && isOnDirectSubnet(host, directSubnets())) _broadcast->sendProbeTo(host);
}

// ---- mDNS -------------------------------------------------------------------------------------

QCoro::Task<> Services::_startMdns()
{
    // Kept before it starts: a client that fails to start is taken apart below, and no run takes place.
    _mdns = new MdnsClient(_clock, this);
    _mdns->setPort(_ports.mdns);
    connect(_mdns, &MdnsClient::note, this, [this](const QString &line) { _log(line); });
    _mdnsBrowser = new MdnsBrowser(
        _mdns,
        [this](const DeviceInfo &info, const QString &address, const QString &announcer) {
            // An A record may name any address: only a host on a network we reach directly can be a
            // phone on this LAN (never loopback, "this network", multicast or broadcast).
            if (!isOnDirectSubnet(QHostAddress(address), directSubnets())) {
                if (_mdnsAddressLog.allow(_clock->now()))
                    _log(QStringLiteral("mdns: endereco fora das redes locais ignorado: %1 (de %2)").arg(address, announcer));
                return;
            }
            _devices.announce(info, address, announcer);
        },
        this);
    try {
        co_await _mdns->start();
    } catch (...) {
        // A client that did not start takes no part in the periodic runs.
        if (_mdnsBrowser) _mdnsBrowser->deleteLater();
        if (_mdns) _mdns->deleteLater();
        _mdnsBrowser = nullptr;
        _mdns = nullptr;
        throw;
    }
    _browseMdns();
}

QCoro::Task<> Services::_browseMdns()
{
    if (!_mdns || !_mdnsBrowser || _stopped) co_return;
    // The browser is a child: a run that outlives this object ends at its next wait, and the reports
    // reach the device set only while both exist.
    QCoro::Task<> run = _mdnsBrowser->browse();
    co_await run;
}

// ---- the MJPEG server -------------------------------------------------------------------------

bool Services::usePreviewPort(quint16 port)
{
    if (port == 0 || !_media.previewServerBound()) return false;
    if (port != _previewHttpPort) {
        const auto moved = _media.movePreviewServer(port);
        if (const auto *failure = std::get_if<MediaPath::BindFailure>(&moved)) {
            _log(QStringLiteral("mjpeg: porta %1 nao disponivel: %2")
                     .arg(port)
                     .arg(failure->allPortsInUse ? QStringLiteral("em uso") : failure->error));
            _previewPortNotice = tr("A porta %1 esta em uso por outro programa; o servidor continua na porta %2.")
                                     .arg(port)
                                     .arg(_previewHttpPort);
            emit changed();
            return false;
        }
        _previewHttpPort = std::get<quint16>(moved);
        _log(QStringLiteral("mjpeg: servidor na porta %1").arg(_previewHttpPort));
    }
    _preferredPreviewPort = _previewHttpPort;
    if (_prefs) _prefs->setNumber(QStringLiteral("previewHttpPort"), _previewHttpPort);
    _previewPortNotice.clear();
    emit changed();
    return true;
}

QCoro::Task<> Services::_startPreviewServer()
{
    if (_media.previewServerBound()) co_return;
    // The stored port, else the usual one; when another program holds it, the next free one of a
    // few after it, so that OBS is given an address that reaches us and not that program.
    quint16 preferred = _ports.previewHttp;
    if (_prefs)
        if (auto stored = _prefs->number(QStringLiteral("previewHttpPort")); stored && *stored >= 1 && *stored <= 65535)
            preferred = quint16(*stored);
    _preferredPreviewPort = preferred;
    const auto bound = _media.bindPreviewServer(preferred);
    if (const auto *failure = std::get_if<MediaPath::BindFailure>(&bound)) {
        if (failure->allPortsInUse)
            throw std::runtime_error(
                tr("portas %1 a %2 em uso por outros programas").arg(failure->first).arg(failure->last).toStdString());
        throw std::runtime_error(failure->error.toStdString());
    }
    const quint16 port = std::get<quint16>(bound);
    _previewHttpPort = port;
    _previewPortNotice.clear();
    if (port != preferred) {
        _log(QStringLiteral("mjpeg: porta %1 em uso, usando %2").arg(preferred).arg(port));
        _previewPortNotice = tr("A porta %1 esta em uso por outro programa; o endereco para o OBS usa a "
                                "porta %2.")
                                 .arg(preferred)
                                 .arg(port);
    }
}

} // namespace quenvar
