#pragma once
// The device cards of the home screen: one row per registry entry, keyed by device id, in registry
// order. A refresh inserts, moves, updates and removes rows one by one and never resets the model,
// so a card that stays keeps its delegate, its focus and the token typed into it.
#include "devices/device_entry.h"

#include <QAbstractListModel>
#include <QtQml/qqmlregistration.h>
#include <functional>
#include <optional>

namespace quenvar {

class DeviceListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("owned by HomeState")
public:
    enum Role {
        DeviceIdRole = Qt::UserRole + 1,
        NameRole,
        IdTextRole,
        IpTextRole,
        StatusTextRole,
        ResolutionTextRole,
        FpsTextRole,
        LatencyTextRole,
        BatteryTextRole,
        PairedTextRole,
        IsActiveRole,
        ConnectedRole,
        RivalTextRole,
        CanConnectAtClaimRole,
        ReconnectingRole,
        MarkRole,
        MarkKindRole,
        TokenRole,
        RequiresPairingRole,
    };

    // The texts and flags one card shows; built from the entry at each refresh.
    struct Card {
        QString deviceId;
        QString name;
        QString idText;
        QString ipText;
        QString statusText;
        QString resolutionText;
        QString fpsText;
        QString latencyText;
        QString batteryText;
        QString pairedText;
        bool isActive = false;
        bool connected = false;
        QString rivalText; // empty unless a second address claims the id
        bool canConnectAtClaim = false; // pinned, claimed from elsewhere: "Conectar la" moves the pin
        bool reconnecting = false;
        bool requiresPairing = true; // the phone asks for a token: "Usar este celular" asks for it first
        QString mark;     // the connection at a glance: "Desconectado", "Conectando", "Conectado", ...
        QString markKind; // the same as a fixed key for its colour: "disconnected", "connecting", ...
        bool operator==(const Card &) const = default;
    };
    // `streaming`: the active phone's frames are arriving.
    static Card cardFor(const DeviceEntry &entry, const std::optional<QString> &activeDeviceId,
                        bool streaming = false);
    // "reconnecting" while the app brings a lost channel back, "connecting" until the channel is
    // open, "streaming" for the active phone while its frames arrive (not merely while streaming is
    // on: a phone that cannot reach us is "connected"), "connected", "disconnected".
    static QString connectionKind(const DeviceEntry &entry, bool activeAndStreaming);
    // What the window says for each kind: "Reconectando", "Conectando", "Transmitindo", ...
    static QString connectionText(const QString &kind);
    // The phone's own status as the card shows it, in the window's language.
    static QString statusText(DeviceStatus status);
    // What became of the token: "nao", "verificando token...", "sim", "token recusado".
    static QString pairingText(DeviceEntry::Pairing pairing);

    using TokenLookup = std::function<QString(const QString &deviceId)>;

    explicit DeviceListModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Brings the rows in line with the registry. `storedToken` fills the token of a new row only;
    // a row that stays keeps the token typed into its card.
    void sync(const QList<DeviceEntryPtr> &devices, const std::optional<QString> &activeDeviceId,
              const TokenLookup &storedToken, bool streaming = false);
    // What the card's token field holds now, kept so that a re-created delegate shows it again.
    void setTypedToken(const QString &deviceId, const QString &token);
    // The token is gone ("Esquecer"): the card's field is emptied.
    void clearToken(const QString &deviceId);
    QString token(const QString &deviceId) const;
    int rowOf(const QString &deviceId) const;

private:
    struct Row {
        Card card;
        QString token;
    };
    QList<Row> _rows;
};

} // namespace quenvar
