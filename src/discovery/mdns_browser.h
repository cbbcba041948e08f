#pragma once
// DNS-SD browsing for the phones' service type over an MdnsClient. One run reads the PTR records of
// "_quenvar._tcp.local", then for each instance its SRV, A and TXT records, and reports each
// instance (once per SRV record) as a DeviceInfo with the address it was found at.
#include "discovery/mdns_client.h"
#include "protocol/device_info.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <chrono>
#include <functional>

namespace quenvar {

class MdnsBrowser {
public:
    static constexpr auto kServiceType = "_quenvar._tcp.local";
    // Each wait for a record of a lookup, the first one included, may last this long; longer ends
    // the whole run.
    static constexpr std::chrono::milliseconds kInactivityLimit{2000};

    using Found = std::function<void(const DeviceInfo &info, const QString &address)>;

    // One run. It ends silently, keeping what it already reported, on a time-out, when the client
    // is gone or stopped, or on any other error.
    static QCoro::Task<> run(QPointer<MdnsClient> client, Found found);
};

} // namespace quenvar
