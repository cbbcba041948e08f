#pragma once
// The per-user key/value preference store. Values load once when opened; writes change the loaded
// value at once and persist in the background.
#include <QCoro/QCoroTask>
#include <QString>
#include <optional>

namespace quenvar {

// An unreadable store that open() moved aside, keeping it, to start again from the defaults.
struct SetAsideStore {
    QString why;    // in plain Portuguese: "formato invalido", "sem permissao de leitura"
    QString keptAs; // where the unreadable copy now is
};

class PreferenceStore {
public:
    virtual ~PreferenceStore() = default;
    // Loads the values; throws std::runtime_error when the store cannot be opened.
    virtual QCoro::Task<> open() = 0;
    // Set once open() had to move an unreadable store aside; none otherwise.
    virtual std::optional<SetAsideStore> setAside() const { return std::nullopt; }
    virtual std::optional<QString> text(const QString &key) const = 0;
    virtual std::optional<double> number(const QString &key) const = 0;
    virtual void setText(const QString &key, const QString &value) = 0;
    virtual void setNumber(const QString &key, double value) = 0;
    virtual void remove(const QString &key) = 0;
};

} // namespace quenvar
