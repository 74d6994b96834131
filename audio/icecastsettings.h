#pragma once

// What a stream to an Icecast 2 server needs to know: where it goes, how it
// logs in, how it sounds and how each call is titled. Plain values, so that
// the panel keeps them in its settings file and ostrellectl takes them from
// a URL; the password never leaves through IcecastUrlText().

#include <cstdint>
#include <string>

namespace audio {

// The rate and layout of everything pushed into a stream: speech rate, mono.
inline constexpr int STREAM_SAMPLE_RATE = 16000;

enum class StreamFormat {
    Mp3,     // what most feed networks take; titles through the server's metadata update
    OggOpus, // better sound for the bits; titles in the stream's own comment header
};

// What listeners hear while no call is up.
enum class BetweenCalls {
    Silence, // nothing: the radio's hiss between calls is not worth sending
    Input,   // the input as it is (the radio's own squelch already silences it)
};

inline constexpr uint16_t DEFAULT_ICECAST_PORT = 8000;
inline constexpr const char* DEFAULT_ICECAST_USER = "source";
inline constexpr int DEFAULT_STREAM_KBPS = 32;
inline constexpr int MIN_STREAM_KBPS = 8;
inline constexpr int MAX_STREAM_KBPS = 160;
// {frequency} is the frequency in MHz as the panel shows it; {modulation},
// {mode} and {display} are the hit's as the activity log keeps them.
inline constexpr const char* DEFAULT_TITLE_FORMAT = "{frequency} MHz {modulation} {display}";

struct StreamSettings {
    std::string host;
    uint16_t port = DEFAULT_ICECAST_PORT;
    std::string mount; // begins with '/'
    std::string user = DEFAULT_ICECAST_USER;
    std::string password;
    StreamFormat format = StreamFormat::Mp3;
    int bitrateKbps = DEFAULT_STREAM_KBPS;
    std::string name;
    std::string description;
    std::string titleFormat = DEFAULT_TITLE_FORMAT;
    BetweenCalls betweenCalls = BetweenCalls::Silence;

    bool operator==(const StreamSettings&) const = default;
};

// Reads icecast://user:password@host:port/mount into `settings` (host, port,
// mount, and the user and password where the URL has them; %XX escapes in
// each). Returns what is wrong with it in words, empty when it was read.
std::string ParseIcecastUrl(const std::string& url, StreamSettings& settings);

// The stream's URL for messages, logs and the trace: never the password.
std::string IcecastUrlText(const StreamSettings& settings);

// What stops these settings from streaming, in words; empty when none.
std::string CheckStreamSettings(const StreamSettings& settings);

const char* StreamFormatName(StreamFormat format);

// The parts of a call that a title may name.
struct CallFields {
    std::string frequency; // MHz, as the panel shows it
    std::string modulation;
    std::string mode;
    std::string display;
};

// The title for one call: `format` with each {name} above replaced (an
// unknown {name} stays as written), on one line without control characters,
// spaces run together, and cut at a character's boundary to a length every
// server and player takes.
std::string FormatStreamTitle(const std::string& format, const CallFields& call);

} // namespace audio
