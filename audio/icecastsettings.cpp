#include "audio/icecastsettings.h"

#include <algorithm>
#include <charconv>

namespace audio {

namespace {

constexpr const char* SCHEME = "icecast://";
// Longer titles are cut: Icecast keeps 1 KB of a title and players show far
// less, and the metadata update carries the title in a URL.
constexpr size_t LONGEST_TITLE = 200;

// %XX escapes to their bytes; false on a broken escape or a control
// character, which no user, password or mount of a server holds.
bool Unescape(std::string_view text, std::string& out)
{
    out.clear();
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%') {
            // Two hexadecimal digits, no more and no fewer.
            const char* digits = text.data() + i + 1;
            unsigned byte = 0;
            if (i + 2 >= text.size() || std::from_chars(digits, digits + 2, byte, 16).ptr != digits + 2) {
                return false;
            }
            c = static_cast<char>(byte);
            i += 2;
        }
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
            return false;
        }
        out += c;
    }
    return true;
}

} // namespace

std::string ParseIcecastUrl(const std::string& url, StreamSettings& settings)
{
    const std::string expected = "a stream URL is icecast://user:password@host:port/mount";
    std::string_view rest(url);
    if (rest.substr(0, std::string_view(SCHEME).size()) != SCHEME) {
        return "\"" + std::string(rest.substr(0, rest.find("://"))) + "\" is not a stream URL: " + expected;
    }
    rest.remove_prefix(std::string_view(SCHEME).size());
    const size_t slash = rest.find('/');
    if (slash == std::string_view::npos || slash + 1 == rest.size()) {
        return "The stream URL names no mount: " + expected;
    }
    std::string_view authority = rest.substr(0, slash);
    const std::string_view mountPart = rest.substr(slash);

    StreamSettings read = settings;
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos) {
        const std::string_view credentials = authority.substr(0, at);
        authority.remove_prefix(at + 1);
        const size_t colon = credentials.find(':');
        const std::string_view user = credentials.substr(0, colon);
        if (!Unescape(user, read.user) || read.user.empty()) {
            return "The stream URL's user is empty or not readable: " + expected;
        }
        if (colon != std::string_view::npos && !Unescape(credentials.substr(colon + 1), read.password)) {
            return "The stream URL's password has a broken %XX escape";
        }
    }
    std::string_view portText;
    if (!authority.empty() && authority.front() == '[') {
        const size_t close = authority.find(']');
        if (close == std::string_view::npos) {
            return "The stream URL's IPv6 address lacks its ']'";
        }
        read.host = std::string(authority.substr(1, close - 1));
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') {
            return "The stream URL has text after its IPv6 address";
        }
        portText = after.empty() ? after : after.substr(1);
    } else {
        const size_t colon = authority.find(':');
        read.host = std::string(authority.substr(0, colon));
        portText = colon == std::string_view::npos ? std::string_view() : authority.substr(colon + 1);
    }
    if (read.host.empty()) {
        return "The stream URL names no host: " + expected;
    }
    read.port = DEFAULT_ICECAST_PORT;
    if (!portText.empty()) {
        unsigned value = 0;
        const auto [end, error] = std::from_chars(portText.data(), portText.data() + portText.size(), value);
        if (error != std::errc() || end != portText.data() + portText.size() || value == 0 || value > 65535) {
            return "The stream URL's port \"" + std::string(portText) + "\" is not a port (1 to 65535)";
        }
        read.port = static_cast<uint16_t>(value);
    }
    if (!Unescape(mountPart, read.mount)) {
        return "The stream URL's mount has a broken %XX escape";
    }
    settings = read;
    return {};
}

std::string IcecastUrlText(const StreamSettings& settings)
{
    const bool v6 = settings.host.find(':') != std::string::npos;
    return std::string(SCHEME) + settings.user + "@" + (v6 ? "[" + settings.host + "]" : settings.host) + ":" +
           std::to_string(settings.port) + settings.mount;
}

std::string CheckStreamSettings(const StreamSettings& settings)
{
    if (settings.host.empty()) {
        return "No Icecast server is set";
    }
    if (settings.mount.size() < 2 || settings.mount.front() != '/') {
        return "The mount must begin with / and name something, as /scanner";
    }
    for (const char c : settings.mount) {
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7f || c == '?' || c == '#') {
            return "The mount \"" + settings.mount + "\" holds a space, a control character, ? or #";
        }
    }
    if (settings.user.empty()) {
        return "No user is set (Icecast's own is \"source\")";
    }
    if (settings.password.empty()) {
        return "No password is set";
    }
    if (settings.bitrateKbps < MIN_STREAM_KBPS || settings.bitrateKbps > MAX_STREAM_KBPS) {
        return "The bit rate must be " + std::to_string(MIN_STREAM_KBPS) + " to " + std::to_string(MAX_STREAM_KBPS) +
               " kb/s";
    }
    return {};
}

const char* StreamFormatName(StreamFormat format)
{
    return format == StreamFormat::OggOpus ? "Ogg Opus" : "MP3";
}

std::string FormatStreamTitle(const std::string& format, const CallFields& call)
{
    const std::pair<std::string_view, const std::string*> fields[] = {
        {"{frequency}", &call.frequency},
        {"{modulation}", &call.modulation},
        {"{mode}", &call.mode},
        {"{display}", &call.display},
    };
    std::string expanded;
    for (size_t i = 0; i < format.size();) {
        const auto field = std::find_if(std::begin(fields), std::end(fields),
                                        [&](const auto& f) { return format.compare(i, f.first.size(), f.first) == 0; });
        if (field == std::end(fields)) {
            expanded += format[i++];
        } else {
            expanded += *field->second;
            i += field->first.size();
        }
    }
    // One line: a line break would end the metadata request's URL or split
    // the title in a player, and runs of spaces come from empty fields.
    std::string title;
    for (const char c : expanded) {
        if (static_cast<unsigned char>(c) > 0x20 && c != 0x7f) {
            title += c;
        } else if (!title.empty() && title.back() != ' ') {
            title += ' ';
        }
    }
    if (title.size() > LONGEST_TITLE) {
        size_t cut = LONGEST_TITLE;
        // Back to the first byte of the character that is cut.
        while (cut > 0 && (static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80) {
            --cut;
        }
        title.resize(cut);
    }
    while (!title.empty() && title.back() == ' ') {
        title.pop_back();
    }
    return title;
}

} // namespace audio
