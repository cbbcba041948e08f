#pragma once
// The per-user protected secret storage (Credential Manager, Secret Service, KWallet).
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>
#include <stdexcept>

namespace quenvar {

// The system has no secret service at all: nothing can be kept across runs.
class SecretStoreUnavailable : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class SecretStore {
public:
    virtual ~SecretStore() = default;
    // The stored text, or none when the key holds nothing. Throws SecretStoreUnavailable when there
    // is no secret service, std::runtime_error for other failures.
    virtual QCoro::Task<std::optional<QString>> read(const QString &key) = 0;
    // True once the value is stored; false when it could not be. Most callers do not wait.
    virtual QCoro::Task<bool> write(const QString &key, const QString &value) = 0;
};

} // namespace quenvar
