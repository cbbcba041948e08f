#include "discovery/mdns_browser.h"

#include "discovery/mdns_service.h"

namespace quenvar {

namespace {

std::unique_ptr<MdnsLookup> lookupOn(const QPointer<MdnsClient> &client, MdnsType type, const QString &name)
{
    if (!client) throw MdnsError("mdns: client gone");
    return client->lookup(type, name);
}

} // namespace

QCoro::Task<> MdnsBrowser::run(QPointer<MdnsClient> client, Found found)
{
    // Every lookup lives in this frame: a time-out unwinds it and so abandons the enclosing ones.
    try {
        auto instances = lookupOn(client, MdnsType::PTR, QString::fromLatin1(kServiceType));
        while (const auto ptr = co_await instances->next(kInactivityLimit)) {
            const QString instance = ptr->target;
            auto services = lookupOn(client, MdnsType::SRV, instance);
            while (const auto srv = co_await services->next(kInactivityLimit)) {
                QString address;
                {
                    // The first address is enough; the lookup is dropped at once.
                    auto addresses = lookupOn(client, MdnsType::A, srv->target);
                    if (const auto a = co_await addresses->next(kInactivityLimit)) address = a->address.toString();
                }
                if (address.isEmpty()) continue;
                QHash<QString, QString> pairs;
                auto texts = lookupOn(client, MdnsType::TXT, instance);
                while (const auto txt = co_await texts->next(kInactivityLimit)) addTxtPairs(txt->strings, pairs);
                found(serviceDeviceInfo(instance, srv->port, address, pairs), address);
            }
        }
    } catch (const std::exception &) {
        // A time-out or a stopped client: the next run tries again.
    }
}

} // namespace quenvar
