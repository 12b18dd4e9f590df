#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

// Where the broker is and how to log in to it.
struct MqttBrokerSettings
{
    static constexpr int kPort = 1883;
    static constexpr int kTlsPort = 8883;
    static constexpr std::chrono::seconds kKeepalive{30};

    std::string host;
    // 0: kPort, or kTlsPort with TLS.
    int port = 0;
    // Empty: no user name is given, nor a password.
    std::string user;
    // The caller reads it from a file of its own (session::readSecretFile);
    // it goes to the broker and nowhere else: no record, log or error text.
    std::string password;
    // Not empty: TLS, the broker's certificate and host name checked against
    // the certificate authority in this file.
    std::string caFile;
    // Empty: the library makes one up for each connection.
    std::string clientId;
    // How long the link may be quiet before a ping; a broker that hears
    // nothing for one and a half times this publishes the last will. A
    // connection that is not made within it is given up.
    std::chrono::seconds keepalive = kKeepalive;

    bool tls() const { return !caFile.empty(); }
    int portToUse() const { return port != 0 ? port : tls() ? kTlsPort : kPort; }
    // "host:port", an IPv6 address in brackets, for a line a person reads.
    std::string address() const;

    bool operator==(const MqttBrokerSettings &) const = default;
};

struct MqttBrokerAddress
{
    std::string host;
    int port = 0;

    bool operator==(const MqttBrokerAddress &) const = default;
};

// "host", "host:port", "[v6 address]", "[v6 address]:port" or a bare IPv6
// address; without a port, kPort, or kTlsPort with TLS. Nothing for an empty
// host or a port outside 1 to 65535.
std::optional<MqttBrokerAddress> parseBrokerAddress(std::string_view text, bool tls);

// The settings for a broker given as parseBrokerAddress() takes it, the
// password given only with a user; nothing when the address is none.
std::optional<MqttBrokerSettings> brokerSettings(std::string_view address, std::string user, std::string password,
                                                 std::string caFile);
