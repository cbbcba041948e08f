/*
 * Turns registry entries into list rows whose texts and flags are worked out ahead, so data()
 * merely picks a field. A refresh enters at sync(), which has cardFor() build a card per device
 * and then edits the rows until they match, comparing cards to find what changed. The token lies
 * beside the card in its row, outside that comparison, so a refresh leaves it alone. Views follow
 * the rows through the begin and end calls, so each pair must enclose exactly the change it
 * announces.
 */
#include "ui/device_list_model.h"

#include "devices/control_channel.h"

#include <QSet>
#include <cmath>

namespace quenvar {

QString DeviceListModel::connectionKind(const DeviceEntry &entry, bool activeAndStreaming)
{
    // The order of the checks is the priority: an entry that is resuming reads "reconnecting" even
    // if connected is set, and one without an open channel reads "connecting" even if
    // activeAndStreaming is true.
    if (entry.resuming) return QStringLiteral("reconnecting");
    if (!entry.connected) return QStringLiteral("disconnected");
    if (!entry.channel || !entry.channel->isOpen()) return QStringLiteral("connecting");
    return activeAndStreaming ? QStringLiteral("streaming") : QStringLiteral("connected");
}

QString DeviceListModel::connectionText(const QString &kind)
{
    if (kind == QLatin1String("reconnecting")) return tr("Reconectando");
    if (kind == QLatin1String("connecting")) return tr("Conectando");
    if (kind == QLatin1String("streaming")) return tr("Transmitindo");
    if (kind == QLatin1String("connected")) return tr("Conectado");
    // Takes "disconnected" and any key not listed above.
    return tr("Desconectado");
}

QString DeviceListModel::pairingText(DeviceEntry::Pairing pairing)
{
    // There is no default label, so a compiler can warn when the enum gains a value that has no
    // text here.
    switch (pairing) {
    case DeviceEntry::Pairing::none: return tr("nao");
    case DeviceEntry::Pairing::checking: return tr("verificando token...");
    case DeviceEntry::Pairing::accepted: return tr("sim");
    case DeviceEntry::Pairing::refused: return tr("token recusado");
    }
    return {};
}

QString DeviceListModel::statusText(DeviceStatus status)
{
    switch (status) {
    case DeviceStatus::idle: return tr("idle");
    case DeviceStatus::ready: return tr("ready");
    case DeviceStatus::streaming: return tr("streaming");
    case DeviceStatus::offline: return tr("offline");
    }
    // Reached only by a value without a case above, which is then shown untranslated.
    return statusName(status);
}

DeviceListModel::Card DeviceListModel::cardFor(const DeviceEntry &entry, const std::optional<QString> &activeDeviceId,
                                               bool streaming)
{
    // The labels are translated at this point, so cards take on a new language at the next sync(),
    // where the changed texts make old and new cards unequal.
    const DeviceInfo &info = entry.info;
    Card c;
    c.deviceId = info.deviceId;
    c.name = info.name;
    c.idText = tr("ID: ") + info.deviceId;
    c.ipText = tr("IP: ") + info.ip + QLatin1Char(':') + QString::number(info.controlPort);
    c.statusText = tr("Status: ") + statusText(info.status);
    c.resolutionText = tr("Resolucao: ") + QString::number(info.profile.width) + QLatin1Char('x') +
                       QString::number(info.profile.height);
    c.fpsText = tr("FPS: ") + QString::number(info.profile.fps);
    // An unknown latency shows as "- ms", which keeps it apart from a measured 0.
    c.latencyText = tr("Latencia: ") +
                    (entry.latencyMs ? QString::number(*entry.latencyMs) : QStringLiteral("-")) + QStringLiteral(" ms");
    // Half away from zero, as on the phone; "+ 0.0" turns a rounded -0 into 0.
    c.batteryText = tr("Bateria: ") +
                    (info.battery ? QString::number(std::round(*info.battery) + 0.0, 'f', 0) : QStringLiteral("-")) +
                    QLatin1Char('%');
    c.pairedText = tr("Pareado: ") + pairingText(entry.pairing);
    // With no active device the optional is empty and no card is active.
    c.isActive = activeDeviceId && *activeDeviceId == info.deviceId;
    c.connected = entry.connected;
    // Another host announces this id: the user should know before pressing "Conectar".
    if (entry.pinned && entry.rivalSeen && entry.claim) {
        // The phone stays where the user confirmed it; the user decides whether the other is it.
        c.rivalText = tr("apareceu em %1 (antes %2)").arg(entry.claim->address, info.ip);
        c.canConnectAtClaim = true;
    } else if (entry.rivalSeen) {
        // Not pinned, or no claim held: the card warns, but canConnectAtClaim stays false, so it
        // offers no move.
        c.rivalText = tr("dois enderecos anunciam este ID");
    }
    c.reconnecting = entry.resuming;
    c.requiresPairing = info.requiresPairing;
    // Needs isActive from above. With two phones connected and frames arriving, the active one
    // reads "streaming" and the other "connected".
    c.markKind = connectionKind(entry, c.isActive && streaming);
    c.mark = connectionText(c.markKind);
    return c;
}

DeviceListModel::DeviceListModel(QObject *parent) : QAbstractListModel(parent) {}

// A flat list: a valid parent is a row, and rows have no children.
int DeviceListModel::rowCount(const QModelIndex &parent) const { return parent.isValid() ? 0 : int(_rows.size()); }

QVariant DeviceListModel::data(const QModelIndex &index, int role) const
{
    // Turns away rows out of range and indexes of another model, so at() below cannot go past the
    // end.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid)) return {};
    const Row &row = _rows.at(index.row());
    const Card &c = row.card;
    switch (role) {
    case Qt::DisplayRole:
    case NameRole: return c.name;
    case DeviceIdRole: return c.deviceId;
    case IdTextRole: return c.idText;
    case IpTextRole: return c.ipText;
    case StatusTextRole: return c.statusText;
    case ResolutionTextRole: return c.resolutionText;
    case FpsTextRole: return c.fpsText;
    case LatencyTextRole: return c.latencyText;
    case BatteryTextRole: return c.batteryText;
    case PairedTextRole: return c.pairedText;
    case IsActiveRole: return c.isActive;
    case ConnectedRole: return c.connected;
    case RivalTextRole: return c.rivalText;
    case CanConnectAtClaimRole: return c.canConnectAtClaim;
    case ReconnectingRole: return c.reconnecting;
    case MarkRole: return c.mark;
    case MarkKindRole: return c.markKind;
    case TokenRole: return row.token;
    case RequiresPairingRole: return c.requiresPairing;
    default: return {};
    }
}

QHash<int, QByteArray> DeviceListModel::roleNames() const
{
    // QML delegates bind to these names. A new role needs an entry here as well as in the enum and
    // in data().
    return {
        {DeviceIdRole, "deviceId"},
        {NameRole, "name"},
        {IdTextRole, "idText"},
        {IpTextRole, "ipText"},
        {StatusTextRole, "statusText"},
        {ResolutionTextRole, "resolutionText"},
        {FpsTextRole, "fpsText"},
        {LatencyTextRole, "latencyText"},
        {BatteryTextRole, "batteryText"},
        {PairedTextRole, "pairedText"},
        {IsActiveRole, "isActive"},
        {ConnectedRole, "connected"},
        {RivalTextRole, "rivalText"},
        {CanConnectAtClaimRole, "canConnectAtClaim"},
        {ReconnectingRole, "reconnecting"},
        {MarkRole, "mark"},
        {MarkKindRole, "markKind"},
        {TokenRole, "token"},
        {RequiresPairingRole, "requiresPairing"},
    };
}

int DeviceListModel::rowOf(const QString &deviceId) const
{
    // Ids are unique among the rows because sync() skips repeats, so the first match is the only
    // one.
    for (int i = 0; i < _rows.size(); ++i)
        if (_rows.at(i).card.deviceId == deviceId) return i;
    return -1;
}

void DeviceListModel::sync(const QList<DeviceEntryPtr> &devices, const std::optional<QString> &activeDeviceId,
                           const TokenLookup &storedToken, bool streaming)
{
    // The wanted rows, one per id (the registry holds one entry per id; a repeat would be skipped).
    QList<Card> wanted;
    // Used twice: to skip repeated ids while the cards are built, then to tell which existing rows
    // are still wanted.
    QSet<QString> ids;
    for (const DeviceEntryPtr &entry : devices) {
        if (!entry || ids.contains(entry->info.deviceId)) continue;
        ids.insert(entry->info.deviceId);
        wanted.append(cardFor(*entry, activeDeviceId, streaming));
    }

    // Rows whose device left the registry go first, each contiguous run in one step.
    for (int end = int(_rows.size()) - 1; end >= 0;) {
        if (ids.contains(_rows.at(end).card.deviceId)) {
            --end;
            continue;
        }
        // Going from the bottom up, a removal does not shift the rows still to be checked. With
        // rows A B C D and only A and D wanted, D is kept, the run B C goes as rows 1 to 2 in one
        // removal, and the walk resumes at A.
        int first = end;
        while (first > 0 && !ids.contains(_rows.at(first - 1).card.deviceId)) --first;
        beginRemoveRows({}, first, end);
        _rows.remove(first, end - first + 1);
        endRemoveRows();
        end = first - 1;
    }

    // Then walk the registry: a row in place is updated, one further down moves up, a new id is
    // inserted. Every remaining row is wanted, so after the walk the rows are the registry.
    for (int i = 0; i < wanted.size(); ++i) {
        // At this point rows 0 to i-1 already match the wanted order, so only row i and those
        // after it can still change.
        const Card &card = wanted.at(i);
        if (i >= _rows.size() || _rows.at(i).card.deviceId != card.deviceId) {
            int from = -1;
            // The search starts after i because the rows before it are settled, and row i itself
            // has just been found to differ.
            for (int j = i + 1; j < _rows.size() && from < 0; ++j)
                if (_rows.at(j).card.deviceId == card.deviceId) from = j;
            if (from >= 0) {
                // The row lands in front of row i. As from is greater than i, this is never the
                // move onto itself that beginMoveRows refuses. For rows A B C and a registry of C
                // A B, C moves from 2 to 0, and A and B are then in place.
                beginMoveRows({}, from, from, {}, i);
                _rows.move(from, i);
                endMoveRows();
            } else {
                beginInsertRows({}, i, i);
                // The stored token is looked up only here, once per new row. A later sync() does
                // not ask again, so it cannot overwrite what the user typed.
                _rows.insert(i, Row{card, storedToken ? storedToken(card.deviceId) : QString()});
                endInsertRows();
                // The new row already holds the current card, so there is nothing to compare.
                continue;
            }
        }
        // A row that was just moved gets here too, since its contents may have changed along with
        // its place. Equal cards emit nothing, which spares their delegates.
        if (!(_rows.at(i).card == card)) {
            // Only the card is replaced; assigning a whole Row would lose the typed token.
            _rows[i].card = card;
            emit dataChanged(index(i), index(i));
        }
    }
}

void DeviceListModel::setTypedToken(const QString &deviceId, const QString &token)
{
    const int row = rowOf(deviceId);
    // An id without a row is ignored, as its device may have left the registry. An unchanged token
    // emits nothing.
    if (row < 0 || _rows[row].token == token) return;
    _rows[row].token = token;
    // The field shows it already (it is not bound to the role); the card's own copy follows, so a
    // later clearToken is a change it hears.
    emit dataChanged(index(row), index(row), {TokenRole});
}

void DeviceListModel::clearToken(const QString &deviceId)
{
    const int row = rowOf(deviceId);
    if (row < 0 || _rows[row].token.isEmpty()) return;
    _rows[row].token.clear();
    emit dataChanged(index(row), index(row), {TokenRole}); // the field empties itself
}

QString DeviceListModel::token(const QString &deviceId) const
{
    const int row = rowOf(deviceId);
    // An unknown id and an empty field both give an empty string; rowOf() tells them apart.
    return row >= 0 ? _rows.at(row).token : QString();
}

} // namespace quenvar
