#pragma once
// A secret store in memory. `writes` keeps every write in order, to check what went to the store.
// With `held`, read() waits until release(), as a keyring that waits for the user to unlock it.
#include "platform/secret_store.h"

#include <QCoro/QCoroTimer>
#include <QHash>
#include <QList>
#include <stdexcept>
#include <utility>

namespace quenvar::test {

class MemorySecretStore final : public SecretStore {
public:
    QHash<QString, QString> values;
    QList<std::pair<QString, QString>> writes;
    bool unavailable = false; // no secret service: read() throws SecretStoreUnavailable
    bool broken = false;      // read() throws another error (a locked keyring)
    bool failWrites = false;  // write() answers false
    bool held = false;        // read() waits until release()

    void release() { held = false; }

    QCoro::Task<std::optional<QString>> read(const QString &key) override
    {
        while (held) co_await QCoro::sleepFor(std::chrono::milliseconds(5));
        if (unavailable) throw SecretStoreUnavailable("no secret service");
        if (broken) throw std::runtime_error("keyring locked");
        if (!values.contains(key)) co_return std::nullopt;
        co_return values.value(key);
    }
    QCoro::Task<bool> write(const QString &key, const QString &value) override
    {
        writes.append({key, value});
        if (unavailable || broken || failWrites) co_return false;
        values.insert(key, value);
        co_return true;
    }
};

} // namespace quenvar::test
