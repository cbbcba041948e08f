// Bringing the active phone back by itself. Streamers set OBS up once: a phone app restarted, a
// Wi-Fi drop of a few seconds, a new address from DHCP or a restart of this app must not leave a
// dead camera until someone clicks.
//
// When the active phone's channel ends, fails or goes silent without the user asking, the phone
// stays the active one and is "resuming": the app connects again with the stored token as soon as
// the phone announces itself, from any address, or else on a back-off. Once the channel is open, a
// stream that was on is started again. The frame receiver and the MJPEG server run on meanwhile:
// readers keep their connection and simply get no part until the phone's frames come back.
// The user ends a resume by "Desconectar" (the card's "Cancelar"), "Parar stream", another active
// phone, or the setting "autoReconnect".
#include "controller/desktop_controller.h"

#include "devices/control_channel.h"

#include <QPointer>
#include <algorithm>
#include <array>

namespace quenvar {

namespace {

const QString kAutoReconnectKey = QStringLiteral("autoReconnect");
// Whether streaming was on when the app last closed; written when it turns on or off, never by
// shut-down.
const QString kWasStreamingKey = QStringLiteral("wasStreaming");

// Delays between attempts while the phone does not announce itself; the last one repeats.
constexpr std::array kResumeBackOff{std::chrono::seconds(1), std::chrono::seconds(2), std::chrono::seconds(4),
                                    std::chrono::seconds(8), std::chrono::seconds(10)};

// Attempts that announcements start, at most one per this interval.
constexpr auto kAnnouncedAttemptInterval = std::chrono::seconds(1);

QString onOff(bool on) { return on ? QStringLiteral("true") : QStringLiteral("false"); }

} // namespace

void DesktopController::_initResume()
{
    if (!_prefs) return;
    if (auto stored = _prefs->text(kAutoReconnectKey)) _autoReconnect = *stored != QLatin1String("false");
    _restoreStreaming = _prefs->text(kWasStreamingKey) == QLatin1String("true");
    _restoreDeviceId = _activeDeviceId;
}

void DesktopController::setAutoReconnectEnabled(bool enabled)
{
    if (_disposed || enabled == _autoReconnect) return;
    _autoReconnect = enabled;
    if (_prefs) _prefs->setText(kAutoReconnectKey, onOff(enabled));
    if (!enabled) _stopResume();
    log(QStringLiteral("reconectar automaticamente: ") + (enabled ? QStringLiteral("ligado") : QStringLiteral("desligado")));
    notifyListeners();
}

QString DesktopController::streamStatus() const
{
    const DeviceEntryPtr active = activeDevice();
    if (active && active->resuming) return tr("reconectando...");
    return _streamStatus;
}

void DesktopController::_rememberStreaming(bool streaming)
{
    if (_prefs) _prefs->setText(kWasStreamingKey, onOff(streaming));
}

void DesktopController::_channelLost(const DeviceEntryPtr &entry)
{
    if (!entry->resuming && _autoReconnect && !_disposed && activeDevice() == entry) {
        entry->resuming = true;
        _resumeAttempts = 0;
        log(QStringLiteral("reconectando: ") + entry->info.deviceId);
    }
    if (entry->resuming) _scheduleResume();
    _updateFramePeerRule();
}

void DesktopController::_scheduleResume()
{
    const auto delay = kResumeBackOff[std::min<size_t>(size_t(_resumeAttempts), kResumeBackOff.size() - 1)];
    ++_resumeAttempts;
    _resumeDueAt = clock().now() + delay;
    if (!_resumeTimer) {
        _resumeTimer = new QTimer(this);
        _resumeTimer->setSingleShot(true);
        connect(_resumeTimer, &QTimer::timeout, this, &DesktopController::resumeIfDue);
    }
    _resumeTimer->start(std::chrono::duration_cast<std::chrono::milliseconds>(delay));
}

void DesktopController::resumeIfDue()
{
    const DeviceEntryPtr entry = activeDevice();
    if (_disposed || !entry || !entry->resuming || !_resumeDueAt) return;
    const TimePoint now = clock().now();
    if (now < *_resumeDueAt) {
        // Woken early (the timer and the clock disagree): wait for the rest.
        _resumeTimer->start(std::chrono::ceil<std::chrono::milliseconds>(*_resumeDueAt - now));
        return;
    }
    _resumeDueAt.reset();
    // An attempt under way reports its failure, which schedules the next one.
    if (!entry->connected) _connect(entry);
}

void DesktopController::_resumeOnAnnouncement(const DeviceEntryPtr &entry)
{
    if (!entry->resuming || entry->connected || activeDevice() != entry) return;
    // Announcements come every 2 s from a phone; a host repeating them faster gets no more attempts.
    const TimePoint now = clock().now();
    if (_announcedAttemptAt && now - *_announcedAttemptAt < kAnnouncedAttemptInterval) return;
    _announcedAttemptAt = now;
    _connect(entry);
}

void DesktopController::_channelOpened(const DeviceEntryPtr &entry)
{
    // The token first, before anything else goes out on the channel.
    greetNow(entry->info.deviceId);
    _updateFramePeerRule(); // the frame port now takes this phone, if it is the active one
    const bool returning = std::exchange(entry->resuming, false);
    if (returning) {
        _resumeAttempts = 0;
        _resumeDueAt.reset();
        if (_resumeTimer) _resumeTimer->stop();
        log(QStringLiteral("celular de volta: ") + entry->info.deviceId);
    }
    // A stream that is on goes to the active phone whenever its channel opens, unless the start
    // already waited on this very channel.
    if (activeDevice() == entry && _previewEnabled && _startSentOn != entry->channel.get()) _restartStream(returning);
    notifyListeners(); // its card goes from "Conectando" (or "Reconectando") to "Conectado"
}

QCoro::Task<> DesktopController::_restartStream(bool afterUsb)
{
    QPointer<DesktopController> self(this);
    const ControlChannel *channel = activeChannelIfOpen();
    _startSentOn = activeChannelIfOpen();
    if (afterUsb && _transportMode == QLatin1String("usb")) {
        // The phone came back over the cable: adb's reversal of the frame port may be gone with it.
        co_await prepareUsbTransport();
        if (!self || _disposed) co_return;
    }
    if (!_previewEnabled || !channel || activeChannelIfOpen() != channel) co_return; // things moved on meanwhile
    log(QStringLiteral("stream retomado"));
    co_await requestStreamFromActive();
}

void DesktopController::_stopResume()
{
    for (const DeviceEntryPtr &entry : _deviceSet->entries()) entry->resuming = false;
    _resumeAttempts = 0;
    _resumeDueAt.reset();
    if (_resumeTimer) _resumeTimer->stop();
}

void DesktopController::_restoreOnAnnouncement(const DeviceEntryPtr &entry)
{
    if (!_restoreDeviceId || *_restoreDeviceId != entry->info.deviceId) return;
    const QString id = *_restoreDeviceId;
    log(QStringLiteral("celular da ultima sessao de volta: ") + id);
    selectDevice(id); // also ends the restore
    if (_autoReconnect) {
        entry->resuming = true;
        _resumeAttempts = 0;
        if (_restoreStreaming) startPreview();
    }
    // Only to where the user confirmed the phone in an earlier run: an id announced from elsewhere
    // gets nothing.
    _connect(entry);
}

} // namespace quenvar
