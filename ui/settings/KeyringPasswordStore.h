#pragma once

#include "BrokerPasswordStore.h"

// The desktop's keyring (the Secret Service on D-Bus, or KWallet), through
// QtKeychain. Where none runs, each job fails and the store gives nothing
// and keeps nothing: the password is never written anywhere else instead.
class KeyringPasswordStore : public BrokerPasswordStore
{
    Q_OBJECT

public:
    // The name the keyring files the passwords under.
    static constexpr const char *kService = "mirad-ascii-server MQTT broker";

    using BrokerPasswordStore::BrokerPasswordStore;

    void read(const QString &account, ReadDone done) override;
    void write(const QString &account, const QString &password) override;
    void forget(const QString &account) override;
};
