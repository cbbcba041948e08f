#pragma once
// The active phone's stream, from the user's "Iniciar stream" to the last frame: which phone is
// active, the start and stop sequence on its channel, the transport (Wi-Fi or USB through adb), the
// address the phone is told to stream to, and bringing the phone back by itself (the resume, and the
// restore at start-up of the phone that was active when the app last closed).
//
// It is the one owner of that state. It listens to the device set (channels opening and ending,
// entries listed and removed) and tells the media path what it needs to know to let the right peer
// stream (MediaPath::follow); nobody else does. The controller hands it the user's commands and reads
// its state and texts. Everything runs on the GUI thread's event loop.
//
// The resume: when the active phone's channel ends, fails or goes silent without the user asking,
// the phone stays the active one and is "resuming": the session connects again (to the pin only) as
// soon as the phone announces itself from there, or else on a back-off. Once the channel is open, a
// stream that was on is started again. The frame receiver and the MJPEG server run on meanwhile:
// readers keep their connection and simply get no part until the phone's frames come back. The user
// ends a resume by "Desconectar" (the card's "Cancelar"), "Parar stream", another active phone, or the
// setting "autoReconnect".
#include "devices/device_entry.h"
#include "media/frame_receiver.h"
#include "media/usb_bridge.h"
#include "platform/clock.h"
#include "platform/local_addresses.h"
#include "platform/preference_store.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace quenvar {

class ControlChannel;
class ControlMessage;
class DeviceSet;
class MediaPath;

class StreamSession : public QObject {
    Q_OBJECT
public:
    // What the session asks of the controller.
    struct Needs {
        std::function<void(const QString &line)> log;
        // Opens the entry's channel to its pin (nothing for an entry never pinned).
        std::function<void(const DeviceEntryPtr &entry)> connect;
        // The address OBS Studio is given, for the status text.
        std::function<QString()> obsUrl;
    };
    struct Edges {
        std::shared_ptr<Clock> clock;
        std::shared_ptr<NetworkInterfaces> network;
        std::shared_ptr<ProcessRunner> processes;
        // The phone's control port that adb forwards over USB.
        quint16 usbControlPort = 0;
    };

    StreamSession(DeviceSet &devices, MediaPath &media, Edges edges, Needs needs, QObject *parent = nullptr);

    // ---- start-up and shut-down
    // Reads the session's settings (the active phone, the transport, the address override, the
    // resume's); from now on its changes are written there.
    void restoreSettings(PreferenceStore &prefs);
    // Lists this machine's addresses; an override that is not one of them is dropped.
    void loadLocalAddresses();
    // Stops the receiver and any resume; nothing starts afterwards.
    void dispose();

    // ---- the active phone
    std::optional<QString> activeDeviceId() const { return _activeDeviceId; }
    DeviceEntryPtr activeDevice() const;
    // Whether `deviceId` was the active phone as last saved (a phone the user has worked with).
    bool wasActive(const QString &deviceId) const { return _savedActiveDeviceId == deviceId; }
    // The user makes a phone active; while streaming, the stream moves to it.
    void select(const QString &deviceId);
    // The user ends the entry's channel: a resume of it ends, and the active phone is told to stop.
    void disconnecting(const DeviceEntryPtr &entry);
    // "Esquecer": a forgotten phone is no longer the active one, nor the one saved for the next start;
    // a stream from it ends.
    void forget(const QString &deviceId);
    // The active phone's channel is open (the window's camera commands need one).
    bool activeChannelOpen() const { return _activeOpenChannel() != nullptr; }
    // An entry the device set keeps although it fell silent: the active phone being brought back
    // while the stream is on (OBS waits for it; its card offers to cancel).
    bool holdsSilent(const DeviceEntry &entry) const { return entry.resuming && _streaming; }

    // ---- the stream
    QCoro::Task<> start();
    QCoro::Task<> stop();
    bool streaming() const { return _streaming; }
    // Frames come: streaming is on, the phone's connection has brought a frame, and the last second
    // was not empty. Only then does the window say "Transmitindo".
    bool framesArriving() const { return _streaming && _framesArriving; }
    // "reconectando..." while the active phone is brought back.
    QString streamStatus() const;
    QString previewStatus() const { return _previewStatus; }

    // ---- the transport
    QString transportMode() const { return _transportMode; }
    void setTransportMode(const QString &mode);
    QString usbStatus() const { return _usbStatus; }
    // Sets up adb's forwards; a stream over USB waiting for them is started again once they are.
    QCoro::Task<> prepareUsb();
    QStringList localIps() const { return _localIps; }
    QString primaryLocalIp() const { return _primaryLocalIp; }
    QString targetIpOverride() const { return _targetIpOverride; }
    // The address a phone at `phoneIp` is told to stream to: the override when it is one of this
    // machine's, else our address in the phone's /24 from a fresh look at the interfaces, else the
    // first address found at start-up.
    QString targetAddressFor(const QString &phoneIp);

    // ---- the resume
    bool autoReconnect() const { return _autoReconnect; }
    void setAutoReconnect(bool enabled);

signals:
    // Something the window shows changed.
    void changed();
    // Another phone became the active one (or none).
    void activeChanged();

private:
    // The device set's news.
    void _entryListed(const DeviceEntryPtr &entry);
    void _entryRemoved(const DeviceEntryPtr &removed);
    void _pruned();
    void _channelOpened(const DeviceEntryPtr &entry);
    void _channelLost(const DeviceEntryPtr &entry);
    void _channelSilent(const DeviceEntryPtr &entry);
    // The phone's own word on its stream ("udpStatus"); a "stopped" from the phone that streams to us
    // ends the stream here too.
    void _phoneStreamStatus(const DeviceEntryPtr &entry, bool ok, const QString &status);

    // The stream's steps.
    // Listens for the phone's frames and asks the active phone to stream (no status "starting").
    QCoro::Task<> _startStreaming();
    QCoro::Task<> _request();
    void _stopStreaming(bool tellPhone);
    void _tellActiveToStop();
    void _rememberStreaming(bool streaming);
    ControlChannel *_activeOpenChannel() const;
    void _send(const ControlMessage &message);
    // Tells the media path who may stream and whether streaming is on: the one place that does.
    void _followMedia();
    void _notify();
    // The preview line for where the phone's frame connection stands.
    static QString _linkText(FrameReceiver::Link link);
    void _linkChanged(FrameReceiver::Link link);
    // A start went out: if no frame comes within kFirstFrameWait, the window says why.
    void _awaitFirstFrame();
    void _noFrameYet();
    QString _noFrameReason() const;
    QCoro::Task<> _setUpUsb();
    // Sends the start once more on the active phone's open channel (a new transport, USB just set up).
    void _requestAgain(const QString &why);

    // The resume's steps.
    void _scheduleResume();
    void _resumeIfDue();
    void _resumeOnAnnouncement(const DeviceEntryPtr &entry);
    void _restoreOnAnnouncement(const DeviceEntryPtr &entry);
    void _stopResume();
    // Sends the start again on the active phone's channel that just opened; `afterUsb`: set up
    // adb's forwards first (the phone came back over USB).
    QCoro::Task<> _restartStream(bool afterUsb);

    DeviceSet &_devices;
    MediaPath &_media;
    Edges _edges;
    Needs _needs;
    UsbBridge _usb;
    PreferenceStore *_prefs = nullptr; // set once the settings are open
    bool _disposed = false;

    // The active phone.
    std::optional<QString> _activeDeviceId;
    std::optional<QString> _lastSelectedDeviceId;
    std::optional<QString> _savedActiveDeviceId; // the "activeDeviceId" setting as last read or written

    // The stream.
    bool _streaming = false;
    bool _starting = false; // a start is under way
    QString _streamStatus = tr("idle");
    QString _previewStatus = tr("preview desligado");
    QPointer<ControlChannel> _startSentOn; // the channel that the last start message went to
    std::optional<FrameReceiver::Link> _link; // since streaming turned on; none: no connection yet
    bool _framesArriving = false;
    QString _requestedIp;                     // where the last start told the phone to stream
    std::unique_ptr<ClockTimer> _firstFrameTimer;

    // The transport.
    QString _transportMode = QStringLiteral("wifi_tcp");
    QString _usbStatus = tr("USB: nao configurado");
    bool _usbReady = false; // adb's forwards were set up in this run
    QStringList _localIps;
    QString _primaryLocalIp = QStringLiteral("0.0.0.0");
    QString _targetIpOverride;

    // The resume.
    bool _autoReconnect = true;
    int _resumeAttempts = 0;                      // since the channel was lost; picks the next delay
    std::optional<TimePoint> _resumeDueAt;        // when the back-off's next attempt is due
    std::optional<TimePoint> _announcedAttemptAt; // the last attempt an announcement started
    std::unique_ptr<ClockTimer> _resumeTimer;     // single shot; runs while a resume waits
    std::optional<QString> _restoreDeviceId;      // the saved active phone, until announced in this run
    bool _restoreStreaming = false;               // it was streaming when the app last closed
};

} // namespace quenvar
