#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

// Where the console keeps the MQTT broker's password between runs: never in
// its settings file, but in a store of secrets (the desktop's keyring), under
// an account that names the user and the broker. Every call answers later,
// on the event loop, never inside the call; an answer whose store has gone
// is not given.
class BrokerPasswordStore : public QObject
{
    Q_OBJECT

public:
    // The password kept for the account; nothing when none is kept or the
    // store cannot be reached (no keyring runs).
    using ReadDone = std::function<void(std::optional<QString> password)>;

    using QObject::QObject;

    virtual void read(const QString &account, ReadDone done) = 0;
    // Keeps it, or keeps nothing where the store cannot be reached; the
    // caller holds the password for the run either way.
    virtual void write(const QString &account, const QString &password) = 0;
    // Forgets what is kept for the account, if anything.
    virtual void forget(const QString &account) = 0;

    // "user@broker".
    static QString account(const QString &user, const QString &broker);
};
