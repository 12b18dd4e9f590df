/*
 * Reads, stores and deletes passwords in the desktop's keyring through QtKeychain, one job per
 * call, each set up by makeJob. A call only starts its job and returns; the outcome comes later
 * from the event loop, and read alone passes it on, through its callback.
 */
#include "KeyringPasswordStore.h"

#include <qt6keychain/keychain.h>

#include <utility>

namespace {

// A job of this store: deleted once finished, and never falling back to a
// plain file where no keyring runs.
template<typename Job>
Job *makeJob(const QString &account, QObject *store)
{
    auto *job = new Job(QString::fromLatin1(KeyringPasswordStore::kService), store);
    job->setAutoDelete(true);
    job->setInsecureFallback(false);
    job->setKey(account);
    return job;
}

} // namespace

QString BrokerPasswordStore::account(const QString &user, const QString &broker)
{
    return user + QLatin1Char('@') + broker;
}

void KeyringPasswordStore::read(const QString &account, ReadDone done)
{
    auto *job = makeJob<QKeychain::ReadPasswordJob>(account, this);
    // The store is the connection's context, so done is not called once the store is gone.
    connect(job, &QKeychain::Job::finished, this, [job, done = std::move(done)] {
        if (job->error() != QKeychain::NoError)
            done(std::nullopt);
        else
            done(job->textData());
    });
    job->start();
}

void KeyringPasswordStore::write(const QString &account, const QString &password)
{
    auto *job = makeJob<QKeychain::WritePasswordJob>(account, this);
    job->setTextData(password);
    job->start();
}

void KeyringPasswordStore::forget(const QString &account)
{
    makeJob<QKeychain::DeletePasswordJob>(account, this)->start();
}
