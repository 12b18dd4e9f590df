/*
 * Reads a broker's address from text into settings and writes it back as text. The CA file decides
 * whether TLS is used, and so which default port an address without one gets.
 */
#include "MqttBrokerSettings.h"

#include <charconv>
#include <utility>

namespace {

std::optional<int> portOf(std::string_view text)
{
    int port = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), port);
    // The end check refuses trailing characters: "1883x" stops at the x, while "70000" parses
    // whole and fails the range.
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || port < 1 || port > 65535)
        return std::nullopt;
    return port;
}

} // namespace

std::optional<MqttBrokerAddress> parseBrokerAddress(std::string_view text, bool tls)
{
    const int defaultPort = tls ? MqttBrokerSettings::kTlsPort : MqttBrokerSettings::kPort;
    std::string_view host = text;
    // Stays the default unless a port is written; a bad one empties it, so "host:" is refused
    // below instead of falling back.
    std::optional<int> port = defaultPort;

    if (text.starts_with('[')) {
        const auto close = text.find(']');
        if (close == std::string_view::npos)
            return std::nullopt;
        host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (!rest.starts_with(':'))
                return std::nullopt;
            port = portOf(rest.substr(1));
        }
    } else if (const auto colon = text.find(':'); colon != std::string_view::npos && text.rfind(':') == colon) {
        // One colon: host and port. More than one is an IPv6 address alone.
        host = text.substr(0, colon);
        port = portOf(text.substr(colon + 1));
    }
    if (host.empty() || !port)
        return std::nullopt;
    return MqttBrokerAddress{std::string(host), *port};
}

std::string MqttBrokerSettings::address() const
{
    // The brackets keep the port apart: "::1" with 1883 gives "[::1]:1883", which
    // parseBrokerAddress() reads back.
    const std::string shown = host.find(':') != std::string::npos ? '[' + host + ']' : host;
    return shown + ':' + std::to_string(portToUse());
}

std::optional<MqttBrokerSettings> brokerSettings(std::string_view address, std::string user, std::string password,
                                                 std::string caFile)
{
    MqttBrokerSettings settings;
    settings.caFile = std::move(caFile);
    // tls() looks at caFile, which must therefore be set by now.
    const std::optional<MqttBrokerAddress> parsed = parseBrokerAddress(address, settings.tls());
    if (!parsed)
        return std::nullopt;
    settings.host = parsed->host;
    settings.port = parsed->port;
    // Tested before user is moved from below; without a user the password is dropped.
    if (!user.empty())
        settings.password = std::move(password);
    settings.user = std::move(user);
    return settings;
}
