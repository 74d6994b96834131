#pragma once

// A stream given on a command line: `--stream icecast://user:pass@host/mount`.
// A password in the URL stands in the process list and the shell's history
// for every user of the computer to read, so it is taken but warned about,
// and a file of its own or an environment variable is offered instead.

#include "audio/icecastsettings.h"

#include <string>

namespace audio {

inline constexpr const char* STREAM_PASSWORD_VARIABLE = "OSTRELLE_STREAM_PASSWORD";
inline constexpr const char* STREAM_PASSWORD_FILE_OPTION = "--stream-password-file";

struct StreamFromUrl {
    StreamSettings settings;
    std::string error;   // why there is no stream, in words; empty when there is one
    std::string warning; // something to tell the user before streaming; never the password
};

// The settings for `url` over `base` (the format, bit rate and titles stay
// the base's). The password comes from the URL, else the first line of
// `passwordFile` (empty: none), else `passwordVariable` (the variable's
// value, null when unset), else the base. A URL and a file that both give
// one is an error: which was meant cannot be told.
StreamFromUrl ReadStreamUrl(const std::string& url, const std::string& passwordFile, const char* passwordVariable,
                            const StreamSettings& base = {});

} // namespace audio
