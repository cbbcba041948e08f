#pragma once
// What the window shows of the controller, read at once: values and texts, never a room.
#include "protocol/device_info.h"
#include "protocol/json.h"

#include <QString>
#include <QStringList>
#include <optional>

namespace quenvar {

struct ControllerState {
    // ---- start-up
    // Start-up has run all its steps (some services may have failed: servicesError).
    bool startupDone = false;
    bool disposed = false;
    // Why start-up stopped, in plain Portuguese; empty while it runs or after it completed.
    QString startupError;
    // What start-up had to work around and went on (unreadable settings set aside); empty when nothing.
    QString startupNotice;
    // The network services that could not start, one line each; empty when all run.
    QString servicesError;

    // ---- the active phone and its camera
    std::optional<QString> activeDeviceId;
    // Its control channel is open.
    bool activeChannelOpen = false;
    double zoomLevel = 1.0;
    QualityPreset qualityPreset = QualityPreset::medium;
    bool stabilizationSupported = false;
    bool stabilizationEnabled = false;
    Json qualityByDevice;  // device id -> preset name
    // False when the system has no secret storage: tokens then last only until the app closes.
    bool pairingTokensKept = true;

    // ---- the stream
    bool previewEnabled = false; // streaming is on
    bool framesArriving = false; // and the phone's frames come ("Transmitindo")
    QString streamStatus;        // "reconectando..." while the app brings the active phone back
    QString previewStatus;
    QString transportMode;
    QString usbStatus;
    bool autoReconnectEnabled = true;
    QStringList localIps;
    QString primaryLocalIp;
    QString targetIpOverride;

    // ---- the MJPEG server, for OBS Studio
    quint16 previewHttpPort = 0;
    QString previewUrl;
    // The address to give OBS Studio's Browser source: the stream in the form Chromium draws at once.
    QString obsUrl;
    // Why the server is not on its usual port; empty when it is.
    QString previewPortNotice;
    // The port it tried first (the user's choice or the usual one): "Tentar 8090 de novo".
    quint16 previewPortPreferred = 0;

    // ---- the virtual camera
    bool virtualCameraEnabled = true;
    // "desligada", "PipeWire nao encontrado", "aguardando imagem", "em uso por N programas", ...
    QString virtualCameraStatus;
    // The daemon answers and the nodes are there (with a picture or the one before the first frame).
    bool virtualCameraUp = false;
    // The programs reading it now (0 while it is off or not published).
    int virtualCameraReaders = 0;

    // ---- phones added by address
    // "Procurando...", "Adicionado: <name>" or why it failed; empty before the first attempt.
    QString manualAddStatus;
    // The kept addresses, "ip:port", oldest first.
    QStringList manualDevices;
    // The usual control port, for an address typed without one.
    quint16 defaultControlPort = 0;
};

} // namespace quenvar
