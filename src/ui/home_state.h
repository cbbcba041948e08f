#pragma once
// State of the home screen (QuenvarDesktopHome): owns the one DesktopController of the run, starts
// it, listens to it and disposes of it. Controller notifications are coalesced: however many arrive
// in one event-loop turn, the window refreshes once (`refreshed`), re-reading every property below
// from the controller; a new frame re-reads only the frame (`frameChanged`). The window only reads
// these properties and calls the invokables; texts with a rule in them (fallbacks, number forms) are
// made here, fixed prefixes stay in the QML.
#include "controller/desktop_controller.h"
#include "ui/clipboard.h"
#include "ui/device_list_model.h"
#include "ui/frame_buffer.h"
#include "ui/url_opener.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QVariantList>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <memory>

namespace quenvar {

// The platform edges of the home screen. main() fills in what it registers; tests put doubles here
// before the window is loaded. A missing URL opener makes every attempt to open the site fail.
struct HomeServices {
    std::function<DesktopController *()> makeController; // none: the real controller
    std::shared_ptr<Clipboard> clipboard;                // none: the system clipboard
    std::shared_ptr<UrlOpener> urlOpener;
    std::shared_ptr<PreferenceStore> prefs;              // see sharedPreferenceStore()
};

class HomeState : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    QML_ELEMENT
    Q_PROPERTY(QString startupError READ startupError NOTIFY refreshed)
    Q_PROPERTY(QString startupNotice READ startupNotice NOTIFY refreshed)
    Q_PROPERTY(QString servicesError READ servicesError NOTIFY refreshed)
    Q_PROPERTY(QString previewPortNotice READ previewPortNotice NOTIFY refreshed)
    Q_PROPERTY(bool pairingTokensKept READ pairingTokensKept NOTIFY refreshed)
    // Start-up has listed the local addresses (and so knows whether there is a network).
    Q_PROPERTY(bool startupDone READ startupDone NOTIFY refreshed)
    Q_PROPERTY(QString manualAddStatus READ manualAddStatus NOTIFY refreshed)
    // What can act now, and why not: the camera controls need the active phone's open channel, and
    // so does starting the stream (stopping always works while it runs).
    Q_PROPERTY(bool canControlCamera READ canControlCamera NOTIFY refreshed)
    Q_PROPERTY(bool canStartStream READ canStartStream NOTIFY refreshed)
    Q_PROPERTY(QString blockedReason READ blockedReason NOTIFY refreshed)
    Q_PROPERTY(DeviceListModel *devices READ devices CONSTANT)
    // Active device
    Q_PROPERTY(bool hasActiveDevice READ hasActiveDevice NOTIFY refreshed)
    Q_PROPERTY(QString activeHeader READ activeHeader NOTIFY refreshed)
    // Media path
    Q_PROPERTY(bool previewEnabled READ previewEnabled NOTIFY refreshed)
    Q_PROPERTY(quenvar::FrameBuffer latestFrame READ latestFrame NOTIFY frameChanged)
    Q_PROPERTY(bool hasFrame READ hasFrame NOTIFY frameChanged)
    Q_PROPERTY(QString previewStatus READ previewStatus NOTIFY refreshed)
    Q_PROPERTY(QString streamStatus READ streamStatus NOTIFY refreshed)
    Q_PROPERTY(QString previewUrl READ previewUrl NOTIFY refreshed)
    // The MJPEG server's port in use, and the one it tried first (they differ while another program
    // holds that one).
    Q_PROPERTY(int previewHttpPort READ previewHttpPort NOTIFY refreshed)
    Q_PROPERTY(int previewPortPreferred READ previewPortPreferred NOTIFY refreshed)
    Q_PROPERTY(QStringList transportNames READ transportNames NOTIFY languageChanged)
    Q_PROPERTY(int transportIndex READ transportIndex NOTIFY refreshed)
    Q_PROPERTY(QString usbStatus READ usbStatus NOTIFY refreshed)
    Q_PROPERTY(QString localIpsText READ localIpsText NOTIFY refreshed)
    Q_PROPERTY(bool virtualCameraEnabled READ virtualCameraEnabled NOTIFY refreshed)
    Q_PROPERTY(QString virtualCameraStatus READ virtualCameraStatus NOTIFY refreshed)
    Q_PROPERTY(bool autoReconnectEnabled READ autoReconnectEnabled NOTIFY refreshed)
    // Camera
    Q_PROPERTY(double zoomLevel READ zoomLevel NOTIFY refreshed)
    // The zoom as the window writes it: "2,0x" (a tenth, in the window's language).
    Q_PROPERTY(QString zoomText READ zoomText NOTIFY refreshed)
    Q_PROPERTY(bool stabilizationSupported READ stabilizationSupported NOTIFY refreshed)
    Q_PROPERTY(bool stabilizationEnabled READ stabilizationEnabled NOTIFY refreshed)
    Q_PROPERTY(QStringList qualityNames READ qualityNames NOTIFY languageChanged)
    Q_PROPERTY(int qualityIndex READ qualityIndex NOTIFY refreshed)
    // Values of the four status chips: "n/a" without an active device
    Q_PROPERTY(QString latencyChipValue READ latencyChipValue NOTIFY refreshed)
    Q_PROPERTY(QString statusChipValue READ statusChipValue NOTIFY refreshed)
    Q_PROPERTY(QString resolutionChipValue READ resolutionChipValue NOTIFY refreshed)
    Q_PROPERTY(QString fpsChipValue READ fpsChipValue NOTIFY refreshed)
    // The active phone's bit rate ("2500 kbps"), shown with its custom quality; "n/a" without one.
    Q_PROPERTY(QString bitrateValue READ bitrateValue NOTIFY refreshed)
    // OBS guide: the fixed rows [{label, selectable, copyLabel}] (copyLabel "URL", "CSS" or ""), and
    // their values, which follow the active device
    Q_PROPERTY(QVariantList obsRows READ obsRows NOTIFY languageChanged)
    Q_PROPERTY(QStringList obsValues READ obsValues NOTIFY refreshed)
    Q_PROPERTY(QString obsUrl READ obsUrl NOTIFY refreshed)
    Q_PROPERTY(QString obsStyleSheet READ obsStyleSheet CONSTANT)
    Q_PROPERTY(QString brandSiteUrl READ brandSiteUrl CONSTANT)
public:
    static HomeServices &services();

    explicit HomeState(QObject *parent = nullptr);
    // These take ownership of the controller; the first uses the registered clipboard and opener.
    explicit HomeState(DesktopController *controller, QObject *parent = nullptr);
    HomeState(DesktopController *controller, std::shared_ptr<Clipboard> clipboard,
              std::shared_ptr<UrlOpener> urlOpener, QObject *parent = nullptr);
    ~HomeState() override;

    DesktopController *controller() const { return _controller; }
    DeviceListModel *devices() { return &_devices; }

    QString startupError() const { return _read().startupError; }
    QString startupNotice() const { return _read().startupNotice; }
    QString servicesError() const { return _read().servicesError; }
    QString previewPortNotice() const { return _read().previewPortNotice; }
    bool pairingTokensKept() const { return _read().pairingTokensKept; }
    bool startupDone() const { return _read().startupDone; }
    QString manualAddStatus() const { return _read().manualAddStatus; }
    bool canControlCamera() const { return _read().activeChannelOpen; }
    bool canStartStream() const { return canControlCamera() && !_read().previewEnabled; }
    // Empty when the camera controls can act; else what the user has to do first.
    QString blockedReason() const;
    bool hasActiveDevice() const { return _controller->activeDevice() != nullptr; }
    QString activeHeader() const;
    bool previewEnabled() const { return _read().previewEnabled; }
    FrameBuffer latestFrame() const { return FrameBuffer(_controller->latestFrame()); }
    bool hasFrame() const { return !_controller->latestFrame().isEmpty(); }
    QString previewStatus() const { return _read().previewStatus; }
    QString streamStatus() const { return _read().streamStatus; }
    QString previewUrl() const { return _read().previewUrl; }
    int previewHttpPort() const { return _read().previewHttpPort; }
    int previewPortPreferred() const { return _read().previewPortPreferred; }
    static QStringList transportNames();
    int transportIndex() const;
    QString usbStatus() const { return _read().usbStatus; }
    QString localIpsText() const;
    bool virtualCameraEnabled() const { return _read().virtualCameraEnabled; }
    QString virtualCameraStatus() const { return _read().virtualCameraStatus; }
    bool autoReconnectEnabled() const { return _read().autoReconnectEnabled; }
    double zoomLevel() const { return _read().zoomLevel; }
    QString zoomText() const;
    bool stabilizationSupported() const { return _read().stabilizationSupported; }
    bool stabilizationEnabled() const { return _read().stabilizationEnabled; }
    static QStringList qualityNames();
    int qualityIndex() const { return int(_read().qualityPreset); }
    QString latencyChipValue() const;
    QString statusChipValue() const;
    QString resolutionChipValue() const;
    QString fpsChipValue() const;
    QString bitrateValue() const;
    QVariantList obsRows() const;
    QStringList obsValues() const;
    QString obsUrl() const;
    static QString obsStyleSheet();
    static QString brandSiteUrl();

    // ---- user actions: each calls one controller operation and returns at once
    Q_INVOKABLE void triggerDiscovery();
    Q_INVOKABLE void retryFailedServices();
    Q_INVOKABLE void selectDevice(const QString &deviceId);
    Q_INVOKABLE void connectDevice(const QString &deviceId);
    Q_INVOKABLE void connectAtClaim(const QString &deviceId);
    Q_INVOKABLE void disconnectDevice(const QString &deviceId);
    Q_INVOKABLE void reconnectDevice(const QString &deviceId);
    Q_INVOKABLE void forgetDevice(const QString &deviceId);
    Q_INVOKABLE void useDevice(const QString &deviceId);
    Q_INVOKABLE void setPairingToken(const QString &deviceId, const QString &token);
    Q_INVOKABLE void greetNow(const QString &deviceId);
    // The port as typed: empty means the phone's usual control port.
    Q_INVOKABLE bool addDeviceByAddress(const QString &address, const QString &port);
    Q_INVOKABLE void startStreamNow();
    Q_INVOKABLE void stopStreamNow();
    Q_INVOKABLE void setTransportMode(int index);
    Q_INVOKABLE void prepareUsbTransport();
    Q_INVOKABLE void setVirtualCameraEnabled(bool enabled);
    // The port typed in the window, or a choice of the banner; false when it cannot be used.
    Q_INVOKABLE bool setPreviewPort(const QString &port);
    Q_INVOKABLE void setAutoReconnectEnabled(bool enabled);
    Q_INVOKABLE void setZoomLevel(double level);
    Q_INVOKABLE void sendZoomDelta(double delta);
    Q_INVOKABLE void switchLens();
    Q_INVOKABLE void setStabilizationEnabled(bool enabled);
    Q_INVOKABLE void setQualityForActive(int index);

    // ---- dialogs and messages
    // The log as the log dialog shows and copies it: oldest line first, "\n" between lines.
    Q_INVOKABLE QString logText() const;
    // Copies and then, if the screen is still shown, says `label` + " copiado" for 4 s.
    Q_INVOKABLE void copyToClipboard(const QString &label, const QString &text);
    // Copies without waiting and without a message (the log dialog's "Copiar").
    Q_INVOKABLE void copyText(const QString &text);
    // Opens the product site in the browser; says so when that fails.
    Q_INVOKABLE void openBrandSite();

    void classBegin() override {}
    void componentComplete() override { start(); }

    // initialize without waiting, then listen (initialize runs to its first wait before that), then
    // refresh once: what start-up did before the listener existed (a failed first step) shows too.
    void start();
    // Stop listening, then dispose of the controller. Also run by the destructor.
    void shutdown();

signals:
    // One per event-loop turn in which the controller notified.
    void refreshed();
    // latestFrame and hasFrame: at each new frame, at once, and with every refresh (the window's copy
    // of the frame may have changed without news, as after a stop).
    void frameChanged();
    // A transient message for the bottom of the window.
    void message(const QString &text);
    // The window's language changed: the fixed lists (transports, qualities, OBS rows) read again.
    void languageChanged();

protected:
    // The language change that installing another translation sends to the application.
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void _onControllerChanged();
    void _refresh();
    QCoro::Task<> _copyToClipboard(QString label, QString text);
    QCoro::Task<> _openBrandSite();

    DesktopController *_controller;
    std::shared_ptr<Clipboard> _clipboard;
    std::shared_ptr<UrlOpener> _urlOpener;
    DeviceListModel _devices;
    QMetaObject::Connection _changes;
    // The controller's state, read once after each of its changes, when a property is first read:
    // every property of one refresh reads the same moment, and a flood of changes costs no reads.
    const ControllerState &_read() const;
    mutable ControllerState _state;
    mutable bool _stateStale = true;
    QMetaObject::Connection _frames;
    bool _refreshPending = false;
    bool _started = false;
    bool _shutDown = false;
};

} // namespace quenvar
