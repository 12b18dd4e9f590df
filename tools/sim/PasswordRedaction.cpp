#include "PasswordRedaction.h"

#include "PasswordField.h"

#include <algorithm>

namespace sim {

namespace {

void appendHidingStrays(std::string &out, std::string_view text, std::string_view password)
{
    if (password.empty()) {
        out += text;
        return;
    }
    for (auto found = text.find(password); found != std::string_view::npos; found = text.find(password)) {
        out += text.substr(0, found);
        out += kHiddenPassword;
        text.remove_prefix(found + password.size());
    }
    out += text;
}

// Pieces are cut at "&" and "GET ", which a password may hold, so a piece can
// begin with the end of the password or end with its start.
std::size_t passwordTailAtStart(std::string_view text, std::string_view password)
{
    for (std::size_t length = std::min(text.size(), password.size() - 1); length > 0; --length) {
        if (text.starts_with(password.substr(password.size() - length)))
            return length;
    }
    return 0;
}

std::size_t passwordHeadAtEnd(std::string_view text, std::string_view password)
{
    for (std::size_t length = std::min(text.size(), password.size() - 1); length > 0; --length) {
        if (text.ends_with(password.substr(0, length)))
            return length;
    }
    return 0;
}

} // namespace

std::string redactPassword(std::string_view text, std::string_view password)
{
    std::string out;
    out.reserve(text.size());
    bool cutHead = false;
    if (!password.empty()) {
        if (const auto tail = passwordTailAtStart(text, password)) {
            out += kHiddenPassword;
            text.remove_prefix(tail);
        }
        if (const auto head = passwordHeadAtEnd(text, password)) {
            text.remove_suffix(head);
            cutHead = true;
        }
    }

    for (auto field = text.find(kPasswordMarker); field != std::string_view::npos;
         field = text.find(kPasswordMarker)) {
        appendHidingStrays(out, text.substr(0, field + kPasswordMarker.size()), password);
        text.remove_prefix(field + kPasswordMarker.size());
        out += kHiddenPassword;
        // An unfinished field may be the start of the password: hide all of it.
        const auto read = readPasswordField(text, password);
        text.remove_prefix(read ? read->length : text.size());
    }
    appendHidingStrays(out, text, password);
    if (cutHead)
        out += kHiddenPassword;
    return out;
}

} // namespace sim
