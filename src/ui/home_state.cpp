/*
 * Presents one controller to the window: getters turn its state into translated text and list
 * indexes, and actions pass the user's input back to it. start() initializes the controller and
 * subscribes to it; from then on a change marks the cached state stale and queues one refresh,
 * which syncs the device list before announcing itself. Camera frames bypass that refresh and are
 * forwarded directly. shutdown() ends the subscriptions and disposes the controller, and the
 * destructor runs it too. Clipboard and site opening run as coroutines that may outlive this
 * object, so they check for it before reporting back.
 */
#include "ui/home_state.h"

#include "ui/obs_guide.h"
#include "ui/platform_services.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QUrl>

namespace quenvar {

namespace {

// A row's position is the index the window works with: transportNames lists the texts in this
// order, transportIndex maps the controller's mode to a position, and setTransportMode maps a
// position back to `value`. `text` stays untranslated here and goes through tr() at each read, so
// it follows a language change.
struct Transport {
    const char *text; // shown, translated
    const char *value;
};
// The transport list, in the order it is offered.
constexpr Transport kTransports[] = {
    {QT_TRANSLATE_NOOP("quenvar::HomeState", "Wi-Fi (TCP)"), "wifi_tcp"},
    {QT_TRANSLATE_NOOP("quenvar::HomeState", "Wi-Fi (UDP legado)"), "wifi_udp"},
    {QT_TRANSLATE_NOOP("quenvar::HomeState", "USB (TCP/ADB)"), "usb"},
};
struct Preset {
    QualityPreset preset;
    const char *text; // the value's name, shown translated
};
// Order matters as in the transport table: qualityNames offers the rows in this order and
// setQualityForActive takes the chosen position as an index into it.
constexpr Preset kPresets[] = {
    {QualityPreset::low, QT_TRANSLATE_NOOP("quenvar::HomeState", "low")},
    {QualityPreset::medium, QT_TRANSLATE_NOOP("quenvar::HomeState", "medium")},
    {QualityPreset::high, QT_TRANSLATE_NOOP("quenvar::HomeState", "high")},
    {QualityPreset::custom, QT_TRANSLATE_NOOP("quenvar::HomeState", "custom")},
};

// A free function has no tr(), so the context is spelled out; it has to match the class's own for
// the translation to be found.
QString notAvailable() { return QCoreApplication::translate("quenvar::HomeState", "n/a"); }

// The controller's platform, on the preference store the window shares with it.
Platform systemPlatform()
{
    Platform platform = Platform::system();
    platform.prefs = sharedPreferenceStore();
    return platform;
}

} // namespace

// One instance for the whole program, built on first use. The constructors read it while they run,
// so a replacement put in later does not reach a HomeState that already exists.
HomeServices &HomeState::services()
{
    static HomeServices s;
    return s;
}

// With no factory set, a DesktopController on the system platform is made. Either way the new
// object is handed on as a raw pointer, and the last constructor takes ownership of it.
HomeState::HomeState(QObject *parent)
    : HomeState(services().makeController ? services().makeController() : new DesktopController(systemPlatform()),
                parent)
{
}

// The clipboard falls back to the system's, but the URL opener may stay null; _openBrandSite
// treats that as a failed opening.
HomeState::HomeState(DesktopController *controller, QObject *parent)
    : HomeState(controller, services().clipboard ? services().clipboard : std::make_shared<SystemClipboard>(),
                services().urlOpener, parent)
{
}

HomeState::HomeState(DesktopController *controller, std::shared_ptr<Clipboard> clipboard,
                     std::shared_ptr<UrlOpener> urlOpener, QObject *parent)
    : QObject(parent), _controller(controller), _clipboard(std::move(clipboard)), _urlOpener(std::move(urlOpener))
{
    // Ownership by parent: the controller is deleted by QObject's destructor, after ~HomeState has
    // already run shutdown() on it.
    _controller->setParent(this);
    // A filter on the application object sees the events of the other objects too, which is why
    // eventFilter checks `watched` before it reacts.
    if (QCoreApplication *app = QCoreApplication::instance()) app->installEventFilter(this);
}

bool HomeState::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::LanguageChange && watched == QCoreApplication::instance() && !_shutDown) {
        emit languageChanged();
        _onControllerChanged(); // every text read again, in the new language
    }
    // The event is only observed, not consumed, so the application still handles the language
    // change itself.
    return QObject::eventFilter(watched, event);
}

HomeState::~HomeState() { shutdown(); }

// Runs once; later calls return at the guard. Changes the controller signals during initialize()
// come before the connection and are not heard, so the closing _onControllerChanged() queues a
// refresh that picks up their result.
void HomeState::start()
{
    if (_started) return;
    _started = true;
    _controller->initialize();
    _changes = connect(_controller, &DesktopController::changed, this, &HomeState::_onControllerChanged);
    // A frame changes two properties only; the rest of the window is not re-read for it.
    _frames = connect(_controller, &DesktopController::frameChanged, this, &HomeState::frameChanged);
    _onControllerChanged();
}

// The flag goes up first, so a refresh already queued does nothing when its timer fires and later
// changes queue none. The signals are cut before dispose(), so whatever it emits no longer reaches
// the window. Without a start() the connections are empty and disconnecting them has no effect.
void HomeState::shutdown()
{
    if (_shutDown) return;
    _shutDown = true;
    disconnect(_changes);
    disconnect(_frames);
    _controller->dispose();
}

// Copies the controller's state only on the first read after a change; further getters share that
// copy. The reference points at the cache itself, so a later read after another change overwrites
// what it shows: keep a copy of a value needed across controller calls.
const ControllerState &HomeState::_read() const
{
    if (_stateStale) {
        _state = _controller->state();
        _stateStale = false;
    }
    return _state;
}

void HomeState::_onControllerChanged()
{
    // Set before the early return, so a getter called between the change and the refresh already
    // reads the new state. Five changes in one event-loop turn mark it stale five times but queue
    // a single refresh.
    _stateStale = true;
    if (_shutDown || _refreshPending) return;
    _refreshPending = true;
    // A zero timer runs after the current turn. With `this` as its context it is dropped if the
    // object is destroyed first.
    QTimer::singleShot(0, this, [this] {
        // Cleared before refreshing, so that a change raised by the refresh itself can queue the
        // next one.
        _refreshPending = false;
        if (!_shutDown) _refresh();
    });
}

void HomeState::_refresh()
{
    DesktopController *c = _controller;
    // The list is synced before `refreshed` is emitted, so a listener that reads it then finds the
    // same devices as in the other getters. Tokens are fetched through the callback, by device id.
    _devices.sync(c->devices(), _read().activeDeviceId, [c](const QString &id) { return c->pairingToken(id); },
                  _read().framesArriving);
    emit refreshed();
    emit frameChanged();
}

// ---- what the window reads --------------------------------------------------------------------

QString HomeState::activeHeader() const
{
    const DeviceEntryPtr active = _controller->activeDevice();
    return active ? tr("Ativo: ") + active->info.name : tr("Nenhum dispositivo ativo");
}

QStringList HomeState::transportNames()
{
    QStringList names;
    for (const Transport &t : kTransports) names.append(tr(t.text));
    return names;
}

int HomeState::transportIndex() const
{
    const QString mode = _read().transportMode;
    for (int i = 0; i < int(std::size(kTransports)); ++i)
        if (mode == QLatin1String(kTransports[i].value)) return i;
    return -1; // a stored mode of another name: the list shows no item
}

QString HomeState::localIpsText() const
{
    const QStringList ips = _read().localIps;
    return ips.isEmpty() ? QString() : tr("IPs locais: ") + ips.join(QStringLiteral(", "));
}

QStringList HomeState::qualityNames()
{
    QStringList names;
    for (const Preset &p : kPresets) names.append(tr(p.text));
    return names;
}

QString HomeState::zoomText() const
{
    // Whole tenths: the decimal mark is the translation's ("2,0x" in Portuguese, "2.0x" in English).
    const qint64 tenths = qRound64(_read().zoomLevel * 10);
    // Rounding to tenths before splitting carries over correctly: 1.96 becomes 20 tenths and shows
    // as "2,0x", and 1.25 becomes 13 and shows as "1,3x".
    return tr("%1,%2x").arg(tenths / 10).arg(tenths % 10);
}

QString HomeState::latencyChipValue() const
{
    const DeviceEntryPtr active = _controller->activeDevice();
    // The test asks whether a latency is present, not whether it is nonzero: a measured 0 shows as
    // "0 ms".
    return active && active->latencyMs ? QString::number(*active->latencyMs) + QStringLiteral(" ms") : notAvailable();
}

QString HomeState::statusChipValue() const
{
    const DeviceEntryPtr active = _controller->activeDevice();
    return active ? DeviceListModel::connectionText(DeviceListModel::connectionKind(*active, _read().framesArriving))
                  : notAvailable();
}

// Empty while the camera can be controlled. The order decides the text: a device both resuming and
// connected is reported as reconnecting, and the advice to connect is left for one that is
// neither.
QString HomeState::blockedReason() const
{
    if (canControlCamera()) return {};
    const DeviceEntryPtr active = _controller->activeDevice();
    if (!active) return tr("Nenhum dispositivo ativo: toque em \"Tornar ativo\" no cartao do celular.");
    if (active->resuming) return tr("Reconectando ao dispositivo ativo...");
    if (active->connected) return tr("Conectando ao dispositivo ativo...");
    return tr("O dispositivo ativo nao esta conectado: toque em \"Conectar\" no cartao dele.");
}

QString HomeState::resolutionChipValue() const
{
    const DeviceEntryPtr active = _controller->activeDevice();
    if (!active) return notAvailable();
    return QString::number(active->info.profile.width) + QLatin1Char('x') + QString::number(active->info.profile.height);
}

QString HomeState::fpsChipValue() const
{
    const DeviceEntryPtr active = _controller->activeDevice();
    return active ? QString::number(active->info.profile.fps) : notAvailable();
}

QString HomeState::bitrateValue() const
{
    const DeviceEntryPtr active = _controller->activeDevice();
    return active ? QString::number(active->info.profile.bitrateKbps) + QStringLiteral(" kbps") : notAvailable();
}

QString HomeState::obsUrl() const
{
    return _read().obsUrl;
}

QString HomeState::obsStyleSheet() { return quenvar::obsStyleSheet(); }

QString HomeState::brandSiteUrl() { return QStringLiteral(QUENVAR_SITE_URL); }

// Asks for the fields without a device and leaves their values out, so the rows do not depend on
// which device is active. obsValues gives the values separately, in the order obsGuideFields
// returns them.
QVariantList HomeState::obsRows() const
{
    QVariantList rows;
    for (const ObsField &f : obsGuideFields(nullptr, obsUrl())) {
        const QString copyLabel = f.copy == ObsCopy::url   ? QStringLiteral("URL")
                                  : f.copy == ObsCopy::css ? QStringLiteral("CSS")
                                                           : QString();
        rows.append(QVariantMap{{QStringLiteral("label"), f.label},
                                {QStringLiteral("selectable"), f.selectable},
                                {QStringLiteral("copyLabel"), copyLabel}});
    }
    return rows;
}

QStringList HomeState::obsValues() const
{
    const DeviceEntryPtr active = _controller->activeDevice();
    QStringList values;
    for (const ObsField &f : obsGuideFields(active.get(), obsUrl())) values.append(f.value);
    return values;
}

// ---- user actions -----------------------------------------------------------------------------

void HomeState::retryFailedServices()
{
    _controller->retryFailedServices();
}

void HomeState::triggerDiscovery() { _controller->triggerDiscovery(); }
void HomeState::greetNow(const QString &deviceId) { _controller->greetNow(deviceId); }

// A blank port means the default control port; `ok` stays true as nothing is parsed. " 5000 " is
// trimmed to 5000, while "abc" is passed on as 0 and the controller's answer is returned.
bool HomeState::addDeviceByAddress(const QString &address, const QString &port)
{
    bool ok = true;
    const qint64 number = port.trimmed().isEmpty() ? _read().defaultControlPort : port.trimmed().toLongLong(&ok);
    return _controller->addDeviceByAddress(address, ok ? number : 0);
}
void HomeState::selectDevice(const QString &deviceId) { _controller->selectDevice(deviceId); }

void HomeState::connectDevice(const QString &deviceId)
{
    try {
        _controller->connectDevice(deviceId);
    } catch (const UnknownDevice &) {
        // The card outlived its device by a refresh; the next refresh removes it.
    }
}

void HomeState::connectAtClaim(const QString &deviceId) { _controller->connectAtClaim(deviceId); }

void HomeState::disconnectDevice(const QString &deviceId)
{
    try {
        _controller->disconnectDevice(deviceId);
    } catch (const UnknownDevice &) {
    }
}

// Both calls share one try block: if the disconnect finds the device unknown, the connect is
// skipped.
void HomeState::reconnectDevice(const QString &deviceId)
{
    // "Reconectar": a new channel, always; the disconnect clears the old one first.
    try {
        _controller->disconnectDevice(deviceId);
        _controller->connectDevice(deviceId);
    } catch (const UnknownDevice &) {
    }
}

void HomeState::useDevice(const QString &deviceId)
{
    try {
        _controller->useDevice(deviceId);
    } catch (const UnknownDevice &) {
    }
}

// The typed token is kept in the device list, apart from the controller, so forgetting a device
// has to clear it there as well.
void HomeState::forgetDevice(const QString &deviceId)
{
    _controller->forgetDevice(deviceId);
    _devices.clearToken(deviceId);
}

void HomeState::setPairingToken(const QString &deviceId, const QString &token)
{
    _devices.setTypedToken(deviceId, token);
    _controller->setPairingToken(deviceId, token);
}

void HomeState::startStreamNow() { _controller->startStreamNow(); }
void HomeState::stopStreamNow() { _controller->stopStreamNow(); }

void HomeState::setTransportMode(int index)
{
    // An index of -1, which transportIndex gives for an unlisted mode, is ignored here instead of
    // reading outside the table.
    if (index < 0 || index >= int(std::size(kTransports))) return;
    _controller->setTransportMode(QString::fromLatin1(kTransports[index].value));
}

void HomeState::prepareUsbTransport() { _controller->prepareUsbTransport(); }

void HomeState::setVirtualCameraEnabled(bool enabled) { _controller->setVirtualCameraEnabled(enabled); }

// Unlike the port in addDeviceByAddress, a blank one is refused here: it does not parse, and the
// controller is not called. The 64-bit parse lets 70000 reach the controller as typed, not wrapped
// to a smaller port.
bool HomeState::setPreviewPort(const QString &port)
{
    bool ok = false;
    const qint64 number = port.trimmed().toLongLong(&ok);
    return ok && _controller->setPreviewPort(number);
}
void HomeState::setAutoReconnectEnabled(bool enabled) { _controller->setAutoReconnectEnabled(enabled); }
void HomeState::setZoomLevel(double level) { _controller->setZoomLevel(level); }
void HomeState::sendZoomDelta(double delta) { _controller->sendZoomDelta(delta); }
void HomeState::switchLens() { _controller->switchLens(); }
void HomeState::setStabilizationEnabled(bool enabled) { _controller->setStabilizationEnabled(enabled); }

void HomeState::setQualityForActive(int index)
{
    if (index < 0 || index >= int(std::size(kPresets))) return;
    _controller->setQualityForActive(kPresets[index].preset);
}

// ---- dialogs and messages ---------------------------------------------------------------------

QString HomeState::logText() const
{
    const QString log = _controller->logs().join(QLatin1Char('\n'));
    const QStringList identity = _controller->identityEvents();
    if (identity.isEmpty()) return log;
    // Who is who first: these lines are kept apart, so the log's flood never hides them.
    return tr("Enderecos dos celulares (fixados, mudancas, outros enderecos):") + QLatin1Char('\n') +
           identity.join(QLatin1Char('\n')) + QStringLiteral("\n\n") + tr("Log:") + QLatin1Char('\n') + log;
}

void HomeState::copyToClipboard(const QString &label, const QString &text) { _copyToClipboard(label, text); }

// The strings are taken by value because the coroutine's frame must own them: the caller's
// references may be gone by the time it resumes.
QCoro::Task<> HomeState::_copyToClipboard(QString label, QString text)
{
    QPointer<HomeState> self(this);
    std::shared_ptr<Clipboard> clipboard = _clipboard; // stays alive while the write is under way
    bool copied = false;
    try {
        copied = co_await clipboard->setText(text);
    } catch (const std::exception &) {
        copied = false;
    }
    // `self` is tested before `_shutDown`, since the object may have been deleted during the wait
    // and its members can then no longer be read.
    if (!copied || !self || _shutDown) co_return;
    emit message(label + tr(" copiado"));
}

// The lambda captures nothing and gets the clipboard and text as parameters, which are copied into
// the coroutine's frame. Captures would live in the lambda object, which is gone at the end of
// this statement, while the write may still be waiting.
void HomeState::copyText(const QString &text)
{
    // Fire and forget: a failure is not reported.
    [](std::shared_ptr<Clipboard> clipboard, QString text) -> QCoro::Task<> {
        try {
            co_await clipboard->setText(text);
        } catch (const std::exception &) {
        }
    }(_clipboard, text);
}

void HomeState::openBrandSite() { _openBrandSite(); }

QCoro::Task<> HomeState::_openBrandSite()
{
    QPointer<HomeState> self(this);
    std::shared_ptr<UrlOpener> opener = _urlOpener;
    bool opened = false;
    try {
        // With no opener `opened` stays false, so the user gets the same message as when the
        // opening fails.
        if (opener) opened = co_await opener->open(QUrl(brandSiteUrl()));
    } catch (const std::exception &) {
        opened = false; // an opener that throws counts as a failure, not as the end of the program
    }
    if (opened || !self || _shutDown) co_return;
    emit message(tr("Nao foi possivel abrir o site"));
}

} // namespace quenvar
