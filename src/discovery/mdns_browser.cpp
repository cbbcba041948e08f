#include "discovery/mdns_browser.h"

#include "discovery/mdns_service.h"

#include <QTimer>

namespace quenvar {

namespace {

std::unique_ptr<MdnsLookup> lookupOn(const QPointer<MdnsClient> &client, MdnsType type, const QString &name,
                                     MdnsClient::Ask ask = MdnsClient::Ask::unlessKept)
{
    if (!client) throw MdnsError("mdns: client gone");
    return client->lookup(type, name, ask);
}

} // namespace

MdnsBrowser::MdnsBrowser(QPointer<MdnsClient> client, Found found, QObject *parent)
    : QObject(parent), _client(std::move(client)), _found(std::move(found))
{
}

QCoro::Task<> MdnsBrowser::browse()
{
    if (!_client || !_client->running()) co_return;
    const QString service = QString::fromLatin1(kServiceType);

    // The instances are those the kept PTR records name; one whose record is gone is forgotten.
    QSet<QString> named;
    const QList<MdnsRecord> ptrs = _client->kept(MdnsType::PTR, service);
    for (auto it = ptrs.crbegin(); it != ptrs.crend(); ++it) { // oldest first: the newest gets the largest order
        named.insert(foldedName(it->target));
        learn(it->target);
    }
    for (auto it = _instances.begin(); it != _instances.end();) {
        if (named.contains(it.key())) {
            ++it;
            continue;
        }
        _queue.erase(it->order);
        it = _instances.erase(it);
    }

    for (auto it = _instances.begin(); it != _instances.end(); ++it) {
        Instance &instance = *it;
        if (instance.state == Instance::State::resolved) {
            if (changedSince(instance.basis)) {
                enqueue(it.key(), instance);
                continue;
            }
            for (const Report &r : instance.reports) _found(r.info, r.address, r.announcer);
        } else if (instance.state == Instance::State::failed) {
            if (changedSince(instance.basis) || --instance.browsesToRetry <= 0) enqueue(it.key(), instance);
        }
    }
    startResolving();

    QPointer<MdnsBrowser> self(this);
    try {
        auto instances = lookupOn(_client, MdnsType::PTR, service, MdnsClient::Ask::always);
        while (const auto ptr = co_await instances->next(kInactivityLimit)) {
            if (!self) co_return;
            learn(ptr->target);
            startResolvingLater(); // kept records come without a wait: one turn would take them all
        }
    } catch (const std::exception &) {
        // No more instances for now, or a stopped client: the next browse asks again.
    }
}

void MdnsBrowser::learn(const QString &name)
{
    const QString key = foldedName(name);
    if (_instances.contains(key)) return;
    Instance &instance = _instances[key];
    instance.name = name;
    enqueue(key, instance);
}

void MdnsBrowser::enqueue(const QString &key, Instance &instance)
{
    _queue.erase(instance.order);
    instance.state = Instance::State::waiting;
    instance.order = ++_orders;
    _queue.emplace(instance.order, key);
}

bool MdnsBrowser::changedSince(const QList<Basis> &basis)
{
    return std::any_of(basis.begin(), basis.end(),
                       [this](const Basis &b) { return _client->generation(b.type, b.name) != b.generation; });
}

void MdnsBrowser::startResolving()
{
    // A resolution from kept records ends before it returns here, so the turn has a bound of its
    // own; the rest start on a later turn. When all are busy, the next one to end starts more.
    for (int started = 0; _resolving < kMaxResolving && !_queue.empty(); ++started) {
        if (started == kMaxResolving) {
            startResolvingLater();
            return;
        }
        const auto newest = std::prev(_queue.end());
        const auto [order, key] = *newest;
        _queue.erase(newest);
        _instances[key].state = Instance::State::resolving;
        ++_resolving;
        resolve(key, order);
    }
}

void MdnsBrowser::startResolvingLater()
{
    if (_startQueued) return;
    _startQueued = true;
    QTimer::singleShot(0, this, [this] {
        _startQueued = false;
        startResolving();
    });
}

// Resolves one instance with its own lookups and time limits, reporting each SRV record's phone as
// soon as it is built. A time-out or any other error ends only this instance's resolution.
QCoro::Task<> MdnsBrowser::resolve(QString key, quint64 order)
{
    QPointer<MdnsBrowser> self(this);
    const QString name = _instances.value(key).name;
    QList<Basis> basis;
    QList<Report> reports;
    bool resolved = false;
    try {
        auto read = [&](MdnsType type, const QString &n) {
            if (!_client) throw MdnsError("mdns: client gone");
            basis.append({type, n, _client->generation(type, n)});
            return lookupOn(_client, type, n);
        };
        auto services = read(MdnsType::SRV, name);
        while (const auto srv = co_await services->next(kInactivityLimit)) {
            if (!self) co_return;
            QString address;
            {
                // The newest address is enough; the lookup is dropped at once.
                auto addresses = read(MdnsType::A, srv->target);
                if (const auto a = co_await addresses->next(kInactivityLimit)) address = a->address.toString();
                if (!self) co_return;
            }
            if (address.isEmpty()) continue;
            QHash<QString, QString> pairs;
            auto texts = read(MdnsType::TXT, name);
            while (const auto txt = co_await texts->next(kInactivityLimit)) addTxtPairs(txt->strings, pairs);
            if (!self) co_return;
            const Report report{serviceDeviceInfo(name, srv->port, address, pairs), address, srv->sender.toString()};
            reports.append(report);
            _found(report.info, report.address, report.announcer);
        }
        resolved = true;
    } catch (const std::exception &) {
        // A time-out or a stopped client: tried again later (see kMaxRetryBrowses).
    }
    if (!self) co_return;
    --_resolving;
    const auto it = _instances.find(key);
    // Forgotten or queued again while this ran: the newer state stands.
    if (it != _instances.end() && it->order == order && it->state == Instance::State::resolving) {
        it->basis = basis;
        if (resolved) {
            it->state = Instance::State::resolved;
            it->reports = reports;
            it->failures = 0;
        } else {
            it->state = Instance::State::failed;
            it->reports.clear();
            it->failures = std::min(it->failures + 1, 8);
            it->browsesToRetry = std::min(1 << it->failures, kMaxRetryBrowses);
        }
    }
    if (!_queue.empty()) startResolvingLater();
}

} // namespace quenvar
