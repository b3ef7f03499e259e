// How long the links wait for the gateway: the defaults, and the one
// setting a user may change (DUREVU_TIMEOUT) for slow links such as a
// cellular router, a VPN or a radio serial link.
#pragma once

#include "Ground/Seconds.h"

#include <chrono>
#include <string>
#include <string_view>

struct LinkTimeouts {
    // The environment variable that sets the answer timeout in seconds.
    static constexpr const char* Variable = "DUREVU_TIMEOUT";

    // Serial line: silence this long means "no answer".
    std::chrono::milliseconds serialSilence{1000};
    // TCP: the connect, and a whole reply counted from its request.
    std::chrono::milliseconds tcpReply{3000};

    // Serial line: a reply ends this long after its request at the latest,
    // however the gateway dribbles: three times the silence.
    std::chrono::milliseconds serialDeadline() const { return 3 * serialSilence; }

    // The timeouts for an answer timeout of the given length: the serial
    // silence and the TCP limit are that long.
    static LinkTimeouts forAnswerTimeout(std::chrono::milliseconds timeout);
};

// Reads a DUREVU_TIMEOUT value: a decimal number of seconds, digits with
// an optional fraction ("5", "0.25"), from 0.1 to 60. Empty text gives the
// defaults. False for anything else; timeouts is then unchanged.
bool parseTimeoutSetting(std::string_view text, LinkTimeouts& timeouts);

// What a DUREVU_TIMEOUT value must be, for the message that refuses one:
// the range, and the decimal point that a comma typed out of habit is not.
std::string printTimeoutRule();
