#pragma once
// What the media tests add to the shared test doubles.
#include "platform/local_addresses.h"
#include "doubles/manual_clock.h"
#include "doubles/memory_preference_store.h"
#include "doubles/memory_secret_store.h"
#include "platform/process_runner.h"

#include <QEventLoop>
#include <QObject>
#include <exception>

namespace quenvar::test {

// Interfaces of a made-up machine that count how often they were enumerated.
class CountingNetwork final : public NetworkInterfaces {
public:
    QStringList ipv4Addresses() const override
    {
        ++enumerations;
        return addresses;
    }
    QList<QHostAddress> broadcastAddresses() const override { return {}; }

    QStringList addresses;
    mutable int enumerations = 0;
};

// Runs a task to its end on a nested event loop and hands back what it threw, if anything.
inline std::exception_ptr runTask(QCoro::Task<> task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    auto wrapper = [&]() -> QCoro::Task<> {
        try {
            co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    wrapper();
    if (!done) loop.exec();
    return error;
}

} // namespace quenvar::test
