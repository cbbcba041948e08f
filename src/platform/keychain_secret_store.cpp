/*
 * Reads and writes secrets in the desktop's keyring through QtKeychain jobs, awaiting each job's
 * finished signal so that the event loop keeps running meanwhile. A read tells a missing entry
 * (nullopt) from a keyring that gives no answer (an exception), while a write folds every failure
 * into false.
 */
#include "platform/keychain_secret_store.h"

#include <QCoro/QCoroSignal>
#include <qt6keychain/keychain.h>

namespace quenvar {

namespace {
const QString kService = QStringLiteral("Quenvar Desktop");
}

QCoro::Task<std::optional<QString>> KeychainSecretStore::read(const QString &key)
{
    auto *job = new QKeychain::ReadPasswordJob(kService);
    // The job must outlive its finished signal, because its error and text are read after the
    // await; deleteLater() then frees it.
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    const auto error = job->error();
    const QString text = job->textData();
    const QString why = job->errorString();
    job->deleteLater();
    if (error == QKeychain::NoError) co_return text;
    if (error == QKeychain::EntryNotFound) co_return std::nullopt;
    // No keyring on this desktop, no session bus, or access refused: nothing can be kept safely.
    throw SecretStoreUnavailable(why.toStdString());
}

QCoro::Task<bool> KeychainSecretStore::write(const QString &key, const QString &value)
{
    auto *job = new QKeychain::WritePasswordJob(kService);
    job->setAutoDelete(false);
    job->setInsecureFallback(false);
    job->setKey(key);
    job->setTextData(value);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    const bool ok = job->error() == QKeychain::NoError;
    job->deleteLater();
    co_return ok;
}

} // namespace quenvar
