#pragma once
#include "platform/secret_store.h"

namespace quenvar {

// qtkeychain, without its insecure plain-text fallback: a secret is never written in the clear.
class KeychainSecretStore final : public SecretStore {
public:
    QCoro::Task<std::optional<QString>> read(const QString &key) override;
    QCoro::Task<bool> write(const QString &key, const QString &value) override;
};

} // namespace quenvar
