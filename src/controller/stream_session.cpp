#include "controller/stream_session.h"

#include "devices/control_channel.h"
#include "devices/device_set.h"
#include "media/media_path.h"
#include "protocol/control_message.h"

#include <QHostAddress>
#include <algorithm>
#include <array>

namespace quenvar {

namespace {

const QString kActiveDeviceKey = QStringLiteral("activeDeviceId");
const QString kTransportKey = QStringLiteral("transportMode");
const QString kTargetIpOverrideKey = QStringLiteral("targetIpOverride");
const QString kAutoReconnectKey = QStringLiteral("autoReconnect");
// Whether streaming was on when the app last closed; written when it turns on or off, never by
// shut-down.
const QString kWasStreamingKey = QStringLiteral("wasStreaming");

// Delays between attempts while the phone does not announce itself; the last one repeats.
constexpr std::array kResumeBackOff{std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
                                    std::chrono::seconds(8), std::chrono::seconds(10)};

// Attempts that announcements start, at most one per this interval.
constexpr auto kAnnouncedAttemptInterval = std::chrono::seconds(1);

// How long a phone that was asked to stream may take to bring its first frame before the window
// says why none came. A phone on Wi-Fi connects within a second.
constexpr auto kFirstFrameWait = std::chrono::seconds(4);

QString onOff(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

// A local address in the phone's /24 (first three dotted parts equal as text); none when there is
// no such address.
std::optional<QString> localAddressBeside(const QStringList &localAddresses, const QString &deviceIp)
{
    const QStringList device = deviceIp.split(QLatin1Char('.'));
    if (device.size() < 3) return std::nullopt;
    for (const QString &address : localAddresses) {
        if (QHostAddress(address).isLoopback()) continue;
        const QStringList local = address.split(QLatin1Char('.'));
        if (local.size() < 3) continue;
        if (local[0] == device[0] && local[1] == device[1] && local[2] == device[2]) return address;
    }
    return std::nullopt;
}

} // namespace

StreamSession::StreamSession(DeviceSet &devices, MediaPath &media, Edges edges, Needs needs, QObject *parent)
    : QObject(parent), _devices(devices), _media(media), _edges(std::move(edges)), _needs(std::move(needs)),
      _usb(_edges.processes), _resumeTimer(_edges.clock->timer(false, [this] { _resumeIfDue(); }))
{
    connect(&_devices, &DeviceSet::entryListed, this, &StreamSession::_entryListed);
    connect(&_devices, &DeviceSet::entryRefreshed, this, &StreamSession::_resumeOnAnnouncement);
    connect(&_devices, &DeviceSet::entryRemoved, this, &StreamSession::_entryRemoved);
    connect(&_devices, &DeviceSet::removed, this, [this] {
        _followMedia();
        _notify();
    });
    connect(&_devices, &DeviceSet::pruned, this, &StreamSession::_pruned);
    connect(&_devices, &DeviceSet::channelOpened, this, &StreamSession::_channelOpened);
    connect(&_devices, &DeviceSet::channelLost, this, &StreamSession::_channelLost);
    connect(&_devices, &DeviceSet::channelSilent, this, &StreamSession::_channelSilent);
    connect(&_devices, &DeviceSet::streamStatusReported, this, &StreamSession::_phoneStreamStatus);
    // Another address of the active phone may stream too.
    connect(&_devices, &DeviceSet::reportedAddressChanged, this, &StreamSession::_followMedia);

    _firstFrameTimer = _edges.clock->timer(false, [this] { _noFrameYet(); });
    connect(&_media, &MediaPath::news, this, [this](const MediaPath::News &news) {
        if (news.link) _linkChanged(*news.link);
        bool arrivingBefore = _framesArriving;
        if (news.rate) {
            _streamStatus = tr("~%1 kbps | %2 fps").arg(news.rate->kbps).arg(news.rate->fps);
            // A second without a frame: the phone stalled, whatever its connection says.
            if (news.rate->fps == 0) _framesArriving = false;
        }
        // Frames again after such a second; the window hears of the frame itself, not of this.
        if (news.frame && _link == FrameReceiver::Link::receiving) _framesArriving = true;
        if (news.link || news.rate || _framesArriving != arrivingBefore) _notify();
    });
    _followMedia();
}

// ---- start-up and shut-down -------------------------------------------------------------------

void StreamSession::restoreSettings(PreferenceStore &prefs)
{
    _prefs = &prefs;
    _activeDeviceId = prefs.text(kActiveDeviceKey);
    _savedActiveDeviceId = _activeDeviceId;
    _targetIpOverride = prefs.text(kTargetIpOverrideKey).value_or(QString());
    _transportMode = prefs.text(kTransportKey).value_or(QStringLiteral("wifi_tcp"));
    if (_transportMode == QLatin1String("wifi")) _transportMode = QStringLiteral("wifi_tcp");
    if (auto stored = prefs.text(kAutoReconnectKey)) _autoReconnect = *stored != QLatin1String("false");
    _restoreStreaming = prefs.text(kWasStreamingKey) == QLatin1String("true");
    _restoreDeviceId = _activeDeviceId;
    _followMedia();
}

void StreamSession::loadLocalAddresses()
{
    _localIps = _edges.network->ipv4Addresses();
    _primaryLocalIp = _localIps.isEmpty() ? QStringLiteral("0.0.0.0") : _localIps.first();
    _needs.log(QStringLiteral("localIps=[") + _localIps.join(QStringLiteral(", ")) + QLatin1Char(']'));
    if (!_targetIpOverride.isEmpty() && !_localIps.contains(_targetIpOverride)) {
        _needs.log(QStringLiteral("targetIpOverride invalido, ignorando: ") + _targetIpOverride);
        _targetIpOverride.clear();
        if (_prefs) _prefs->setText(kTargetIpOverrideKey, QString());
    }
}

void StreamSession::dispose()
{
    if (_disposed) return;
    _disposed = true;
    _media.stopReceiver();
    _resumeTimer->stop();
}

void StreamSession::_notify()
{
    if (!_disposed) emit changed();
}

// ---- the active phone -------------------------------------------------------------------------

DeviceEntryPtr StreamSession::activeDevice() const
{
    if (!_activeDeviceId) return nullptr;
    return _devices.find(*_activeDeviceId);
}

ControlChannel *StreamSession::_activeOpenChannel() const
{
    const DeviceEntryPtr active = activeDevice();
    if (!active || !active->connected || !active->channel || !active->channel->isOpen()) return nullptr;
    return active->channel.get();
}

void StreamSession::_send(const ControlMessage &message) { DeviceSet::send(activeDevice(), message); }

void StreamSession::select(const QString &deviceId)
{
    // The user's choice wins over the phone saved from the last run; another phone ends a resume.
    _restoreDeviceId.reset();
    if (_activeDeviceId != deviceId) _stopResume();
    const bool another = _activeDeviceId != deviceId;
    // While streaming, the stream follows the active phone: the old one stops, the new one starts.
    const bool switchStream = _streaming && another;
    if (_lastSelectedDeviceId && *_lastSelectedDeviceId != deviceId)
        _devices.send(*_lastSelectedDeviceId, ControlMessage(ControlCommandType::stopStream));
    if (switchStream) {
        if (_activeDeviceId && _activeDeviceId != _lastSelectedDeviceId)
            _devices.send(*_activeDeviceId, ControlMessage(ControlCommandType::stopStream));
        _stopStreaming(false);
    }
    _activeDeviceId = deviceId;
    _lastSelectedDeviceId = deviceId;
    _savedActiveDeviceId = deviceId;
    if (_prefs) _prefs->setText(kActiveDeviceKey, deviceId);
    _followMedia();
    if (another) emit activeChanged();
    _notify();
    if (switchStream) {
        _needs.log(QStringLiteral("stream trocado para ") + deviceId);
        start();
    }
}

void StreamSession::disconnecting(const DeviceEntryPtr &entry)
{
    if (entry->resuming) _stopResume();
    if (_activeDeviceId == entry->info.deviceId)
        _devices.send(entry->info.deviceId, ControlMessage(ControlCommandType::stopStream));
}

void StreamSession::forget(const QString &deviceId)
{
    if (_restoreDeviceId == deviceId) _restoreDeviceId.reset();
    if (_lastSelectedDeviceId == deviceId) _lastSelectedDeviceId.reset();
    if (_savedActiveDeviceId == deviceId) {
        _savedActiveDeviceId.reset();
        if (_prefs) _prefs->remove(kActiveDeviceKey);
    }
    if (_activeDeviceId != deviceId) return;
    _stopResume();
    if (_streaming) _stopStreaming(true);
    _activeDeviceId.reset();
    _followMedia();
    emit activeChanged();
    _notify();
}

void StreamSession::_entryListed(const DeviceEntryPtr &entry)
{
    _restoreOnAnnouncement(entry);
    _resumeOnAnnouncement(entry);
}

void StreamSession::_entryRemoved(const DeviceEntryPtr &removed)
{
    // The active phone leaving ends its stream: nothing could stream to us without its channel. The
    // stored choice stays, for when it comes back.
    if (_activeDeviceId != removed->info.deviceId) return;
    _stopResume();
    _activeDeviceId.reset();
    if (_streaming) _stopStreaming(false);
    _followMedia();
}

void StreamSession::_pruned()
{
    if (const DeviceEntryPtr active = activeDevice(); !active || !active->resuming) _stopResume();
    // An active id restored from the settings whose phone has not been listed in this run yet.
    if (_devices.entries().isEmpty()) _activeDeviceId.reset();
    _followMedia();
    _notify();
}

void StreamSession::_channelSilent(const DeviceEntryPtr &entry)
{
    if (_activeDeviceId != entry->info.deviceId) return;
    // The statistics tick rewrites the stream text every second; the preview text stays.
    _streamStatus = tr("sem resposta do celular");
    if (_streaming) _previewStatus = _streamStatus;
}

// ---- the media path ---------------------------------------------------------------------------

void StreamSession::_followMedia()
{
    MediaPath::Source source;
    // The phone streams from where its control channel is connected, or from the address it reports
    // on that channel itself, never from where others say it is.
    if (const ControlChannel *channel = _activeOpenChannel()) {
        source.channelPeer = channel->peerAddress();
        source.reportedIp = activeDevice()->reportedIp;
    }
    source.usb = _transportMode == QLatin1String("usb");
    source.streaming = _streaming;
    _media.follow(source);
}

// ---- the stream -------------------------------------------------------------------------------

QString StreamSession::_linkText(FrameReceiver::Link link)
{
    switch (link) {
    case FrameReceiver::Link::connected:
        return tr("conectado, aguardando quadros...");
    case FrameReceiver::Link::receiving:
        return tr("preview ativo");
    case FrameReceiver::Link::ended:
        return tr("conexao encerrada");
    }
    return {};
}

void StreamSession::_linkChanged(FrameReceiver::Link link)
{
    _link = link;
    _previewStatus = _linkText(link);
    _framesArriving = link == FrameReceiver::Link::receiving;
    if (_framesArriving) _firstFrameTimer->stop();
}

void StreamSession::_awaitFirstFrame()
{
    if (_streaming && !_framesArriving) _firstFrameTimer->start(kFirstFrameWait);
}

void StreamSession::_noFrameYet()
{
    if (!_streaming || _framesArriving || _disposed) return;
    _previewStatus = _noFrameReason();
    _needs.log(QStringLiteral("nenhum quadro do celular: ") + _previewStatus);
    _notify();
}

QString StreamSession::_noFrameReason() const
{
    const QString port = QString::number(_media.framePort());
    const bool usb = _transportMode == QLatin1String("usb");
    if (!_link) {
        // The phone never reached the frame port.
        if (usb && !_usbReady) return tr("nenhum quadro: configure o USB (\"Configurar USB\")");
        if (usb) return tr("nenhum quadro: o celular nao alcanca a porta %1 pelo USB; confira o cabo e configure o USB de novo").arg(port);
        return tr("nenhum quadro: o celular nao alcanca este computador (%1) na porta %2; libere essa porta no firewall")
            .arg(_requestedIp, port);
    }
    if (*_link == FrameReceiver::Link::ended) return tr("nenhum quadro: o celular encerrou a conexao de imagem");
    return tr("nenhum quadro: o celular conectou, mas nao envia imagem");
}

void StreamSession::_requestAgain(const QString &why)
{
    if (!_streaming || !_activeOpenChannel()) return;
    _needs.log(QStringLiteral("stream reiniciado: ") + why);
    _request();
}

QCoro::Task<> StreamSession::start()
{
    _streamStatus = tr("iniciando stream...");
    _needs.log(QStringLiteral("startStreamNow"));
    _notify();
    co_await _startStreaming();
}

QCoro::Task<> StreamSession::_startStreaming()
{
    // One start at a time: two overlapping starts would fight over the port.
    if (_streaming || _starting || _disposed) co_return;
    _starting = true;
    _previewStatus = tr("aguardando conexao do celular...");
    _needs.log(QStringLiteral("startPreview"));
    _notify();

    QPointer<StreamSession> self(this);
    bool listening = false;
    QString failure;
    try {
        if (const std::optional<QString> error = _media.startReceiver()) throw std::runtime_error(error->toStdString());
        listening = true;
        _streaming = true;
        _link.reset();
        _framesArriving = false;
        _followMedia();
        _previewStatus = tr("aguardando quadros...");
        _streamStatus = tr("preview ativo / OBS em ") + _needs.obsUrl();
        _needs.log(QStringLiteral("preview ativo"));
        _rememberStreaming(true);
        _notify();
        co_await _request();
        if (!self) co_return;
    } catch (const std::exception &e) {
        failure = QString::fromStdString(e.what());
    } catch (...) {
        failure = QStringLiteral("erro desconhecido");
    }
    if (!self) co_return;
    _starting = false;
    if (failure.isNull()) co_return;

    // Nothing may listen while streaming shows as off.
    if (listening) _media.stopReceiver();
    _streaming = false;
    _followMedia();
    _previewStatus = tr("erro preview: ") + failure;
    _needs.log(QStringLiteral("preview erro: ") + failure);
    _notify();
}

QCoro::Task<> StreamSession::_request()
{
    const DeviceEntryPtr entry = activeDevice();
    if (!entry || !entry->connected) co_return;
    // A phone on its way back gets the start once its channel is open (after adb for USB).
    if (entry->resuming && !(entry->channel && entry->channel->isOpen())) co_return;
    // Not a conditional expression: GCC 12 frees a co_await result inside one too early.
    QString ip = QStringLiteral("127.0.0.1");
    if (_transportMode != QLatin1String("usb")) ip = targetAddressFor(entry->info.ip);
    Json payload = Json::object();
    const quint16 framePort = _media.framePort();
    payload["port"] = framePort;
    payload["transport"] = toStd(_transportMode);
    payload["ip"] = toStd(ip);
    _needs.log(QStringLiteral("startPreview payload={port: %1, transport: %2, ip: %3}").arg(framePort).arg(_transportMode, ip));
    _send(ControlMessage(ControlCommandType::startStream, std::move(payload)));
    _requestedIp = ip;
    if (const DeviceEntryPtr sentTo = activeDevice(); sentTo && sentTo->connected) _startSentOn = sentTo->channel.get();
    _awaitFirstFrame();
}

QString StreamSession::targetAddressFor(const QString &phoneIp)
{
    const QString override = _targetIpOverride.trimmed();
    if (!override.isEmpty()) {
        if (_localIps.contains(override)) return override;
        _needs.log(QStringLiteral("targetIpOverride ignorado (nao local): ") + override);
    }
    // A fresh enumeration: the machine may have joined the phone's network since start-up.
    std::optional<QString> picked;
    try {
        if (phoneIp.count(QLatin1Char('.')) >= 2) picked = localAddressBeside(_edges.network->ipv4Addresses(), phoneIp);
    } catch (...) {
    }
    return picked.value_or(_primaryLocalIp);
}

QCoro::Task<> StreamSession::stop()
{
    _needs.log(QStringLiteral("stopStreamNow"));
    _stopResume();
    if (_streaming) {
        _stopStreaming(true);
        co_return;
    }
    _tellActiveToStop();
    _streamStatus = tr("stream parado");
    _notify();
}

void StreamSession::_stopStreaming(bool tellPhone)
{
    if (!_streaming) return;
    _media.stopReceiver();
    _streaming = false;
    _link.reset();
    _framesArriving = false;
    _firstFrameTimer->stop();
    _followMedia();
    _previewStatus = tr("preview desligado");
    _streamStatus = tr("stream parado");
    _needs.log(QStringLiteral("preview desligado"));
    _rememberStreaming(false);
    _notify();
    if (tellPhone) _tellActiveToStop();
}

void StreamSession::_tellActiveToStop()
{
    if (_activeDeviceId) _devices.send(*_activeDeviceId, ControlMessage(ControlCommandType::stopStream));
}

void StreamSession::_rememberStreaming(bool streaming)
{
    if (_prefs) _prefs->setText(kWasStreamingKey, onOff(streaming));
}

QString StreamSession::streamStatus() const
{
    const DeviceEntryPtr active = activeDevice();
    if (active && active->resuming) return tr("reconectando...");
    return _streamStatus;
}

void StreamSession::_phoneStreamStatus(const DeviceEntryPtr &entry, bool ok, const QString &status)
{
    _streamStatus = (ok ? tr("mobile: ") : tr("mobile error: ")) + status;
    // Only the phone that streams to us may end the stream: another phone stopping (for instance the
    // one just deselected, answering its "stopStream") leaves it running.
    if (ok && status == QLatin1String("stopped") && _streaming && _activeDeviceId == entry->info.deviceId)
        _stopStreaming(false);
    _notify();
}

// ---- the transport ----------------------------------------------------------------------------

void StreamSession::setTransportMode(const QString &mode)
{
    const bool changed = mode != _transportMode;
    _transportMode = mode;
    _needs.log(QStringLiteral("transport=") + mode);
    if (_prefs) _prefs->setText(kTransportKey, _transportMode);
    _followMedia();
    // A stream that is on moves to the new transport at once: the phone is told where to stream now.
    if (changed) _requestAgain(QStringLiteral("transporte ") + mode);
    _notify();
}

QCoro::Task<> StreamSession::prepareUsb()
{
    QPointer<StreamSession> self(this);
    co_await _setUpUsb();
    if (!self || !_usbReady) co_return;
    // A stream over USB that waited for the cable's forwards gets its start again.
    if (_transportMode == QLatin1String("usb") && !_framesArriving) _requestAgain(QStringLiteral("USB pronto"));
}

QCoro::Task<> StreamSession::_setUpUsb()
{
    _usbReady = false;
    _usbStatus = tr("USB: configurando...");
    _needs.log(QStringLiteral("usb: configurando"));
    _notify();
    QPointer<StreamSession> self(this);
    const UsbBridge::Result result = co_await _usb.prepare(_edges.usbControlPort, _media.framePort());
    if (!self) co_return;
    switch (result.outcome) {
    case UsbBridge::Outcome::ready:
        _usbStatus = tr("USB: pronto");
        _usbReady = true;
        _needs.log(QStringLiteral("usb: pronto"));
        break;
    case UsbBridge::Outcome::adbFailed:
        _usbStatus = tr("USB: falha no adb");
        _needs.log(QStringLiteral("usb: falha no adb"));
        break;
    case UsbBridge::Outcome::adbMissing:
        _usbStatus = tr("USB: adb nao encontrado. Instale o adb (Debian e Ubuntu: sudo apt install adb; "
                        "Windows: Android SDK Platform-Tools no PATH) e tente de novo.");
        _needs.log(QStringLiteral("usb: adb nao encontrado"));
        break;
    case UsbBridge::Outcome::error:
        _usbStatus = tr("USB: erro ") + result.error;
        _needs.log(QStringLiteral("usb: erro ") + result.error);
        break;
    }
    _notify();
}

// ---- the resume -------------------------------------------------------------------------------

void StreamSession::setAutoReconnect(bool enabled)
{
    if (_disposed || enabled == _autoReconnect) return;
    _autoReconnect = enabled;
    if (_prefs) _prefs->setText(kAutoReconnectKey, onOff(enabled));
    if (!enabled) _stopResume();
    _needs.log(QStringLiteral("reconectar automaticamente: ") +
               (enabled ? QStringLiteral("ligado") : QStringLiteral("desligado")));
    _notify();
}

void StreamSession::_channelLost(const DeviceEntryPtr &entry)
{
    if (!entry->resuming && _autoReconnect && !_disposed && activeDevice() == entry) {
        _devices.setResuming(entry->info.deviceId, true);
        _resumeAttempts = 0;
        _needs.log(QStringLiteral("reconectando: ") + entry->info.deviceId);
    }
    if (entry->resuming) _scheduleResume();
    _followMedia();
}

void StreamSession::_scheduleResume()
{
    const auto delay = kResumeBackOff[std::min<size_t>(size_t(_resumeAttempts), kResumeBackOff.size() - 1)];
    ++_resumeAttempts;
    _resumeDueAt = _edges.clock->now() + delay;
    _resumeTimer->start(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
}

void StreamSession::_resumeIfDue()
{
    const DeviceEntryPtr entry = activeDevice();
    if (_disposed || !entry || !entry->resuming || !_resumeDueAt) return;
    const TimePoint now = _edges.clock->now();
    if (now < *_resumeDueAt) {
        // Woken early (the timer and the clock disagree): wait for the rest.
        _resumeTimer->start(std::chrono::ceil<std::chrono::milliseconds>(*_resumeDueAt - now));
        return;
    }
    _resumeDueAt.reset();
    // An attempt under way reports its failure, which schedules the next one.
    if (!entry->connected) _needs.connect(entry);
}

void StreamSession::_resumeOnAnnouncement(const DeviceEntryPtr &entry)
{
    if (!entry->resuming || entry->connected || activeDevice() != entry) return;
    // Announcements come every 2 s from a phone; a host repeating them faster gets no more attempts.
    const TimePoint now = _edges.clock->now();
    if (_announcedAttemptAt && now - *_announcedAttemptAt < kAnnouncedAttemptInterval) return;
    _announcedAttemptAt = now;
    _needs.connect(entry);
}

void StreamSession::_channelOpened(const DeviceEntryPtr &entry)
{
    _followMedia(); // the frame port now takes this phone, if it is the active one
    const bool returning = entry->resuming;
    _devices.setResuming(entry->info.deviceId, false);
    if (returning) {
        _resumeAttempts = 0;
        _resumeDueAt.reset();
        _resumeTimer->stop();
        _needs.log(QStringLiteral("celular de volta: ") + entry->info.deviceId);
    }
    // A stream that is on goes to the active phone whenever its channel opens, unless the start
    // already waited on this very channel.
    if (activeDevice() == entry && _streaming && _startSentOn != entry->channel.get()) _restartStream(returning);
    _notify(); // its card goes from "Conectando" (or "Reconectando") to "Conectado"
}

QCoro::Task<> StreamSession::_restartStream(bool afterUsb)
{
    QPointer<StreamSession> self(this);
    const ControlChannel *channel = _activeOpenChannel();
    _startSentOn = _activeOpenChannel();
    if (afterUsb && _transportMode == QLatin1String("usb")) {
        // The phone came back over the cable: adb's reversal of the frame port may be gone with it.
        co_await _setUpUsb();
        if (!self || _disposed) co_return;
    }
    if (!_streaming || !channel || _activeOpenChannel() != channel) co_return; // things moved on meanwhile
    _needs.log(QStringLiteral("stream retomado"));
    co_await _request();
}

void StreamSession::_stopResume()
{
    for (const DeviceEntryPtr &entry : _devices.entries()) _devices.setResuming(entry->info.deviceId, false);
    _resumeAttempts = 0;
    _resumeDueAt.reset();
    _resumeTimer->stop();
}

void StreamSession::_restoreOnAnnouncement(const DeviceEntryPtr &entry)
{
    if (!_restoreDeviceId || *_restoreDeviceId != entry->info.deviceId) return;
    const QString id = *_restoreDeviceId;
    _needs.log(QStringLiteral("celular da ultima sessao de volta: ") + id);
    select(id); // also ends the restore
    if (_autoReconnect) {
        _devices.setResuming(id, true);
        _resumeAttempts = 0;
        if (_restoreStreaming) _startStreaming();
    }
    // Only to where the user confirmed the phone in an earlier run: an id announced from elsewhere
    // gets nothing.
    _needs.connect(entry);
}

} // namespace quenvar
