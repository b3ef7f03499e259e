// Request and reply lines for the tests of the gateway simulator, built
// with the simulator's own codec, and the devices of its demo bus they
// address.
#pragma once

#include "GatewaySim.h"
#include "SimBus.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace simtest {

using gwsim::Access;
using gwsim::Address;
using gwsim::Bytes;
using gwsim::FaultKind;
using gwsim::FaultRule;
using gwsim::detail::Bus;
using gwsim::detail::Reply;
using Action = gwsim::detail::Reply::Action;

// Turns the digits into bytes, appends the CRC over all of them and writes the result as hex
// again. Text that does not parse marks the test as failed, but the function still returns.
inline std::string sealed(const std::string& hexWithoutCrc)
{
    Bytes bytes;
    EXPECT_TRUE(gwsim::detail::parseHexText(hexWithoutCrc, bytes)) << hexWithoutCrc;
    bytes.push_back(gwsim::detail::crc8(bytes.data(), bytes.size()));
    return gwsim::detail::hexText(bytes);
}

inline std::string hex2(int value)
{
    // The cast keeps the low byte only, which is what lets header() pass a shifted location
    // without masking it.
    std::uint8_t byte = static_cast<std::uint8_t>(value);
    return gwsim::detail::hexText(&byte, 1);
}

// The location goes out as three bytes, highest first: 0xFFFFFC at Kitchen with function C3 and
// count 2 gives the bytes C3 1A 07 FF FF FC 02. A count above 255 would lose its upper bits.
inline std::string header(const std::string& function, Address address, int location, int count)
{
    return function + hex2(address.net) + hex2(address.dev) + hex2(location >> 16) + hex2(location >> 8) +
           hex2(location) + hex2(count);
}

inline std::string readRequest(Address address, int location, int count)
{
    return sealed(header("C2", address, location, count));
}

inline std::string writeRequest(Address address, int location, const std::string& dataHex)
{
    // Two digits make a byte, so "1A08" counts as 2. The data stands before the CRC and is covered
    // by it.
    return sealed(header("C3", address, location, static_cast<int>(dataHex.size() / 2)) + dataHex);
}

inline std::string readAnswer(Address address, int location, const std::string& dataHex)
{
    return sealed(header("C1", address, location, static_cast<int>(dataHex.size() / 2)) + dataHex);
}

// Repeats location and count but carries no data, unlike a read answer.
inline std::string writeAnswer(Address address, int location, int count) { return sealed(header("C0", address, location, count)); }

inline std::string textHex(const std::string& text) { return gwsim::detail::hexText(Bytes(text.begin(), text.end())); }

// Counts bytes, not digits: zeros(3) is "000000".
inline std::string zeros(std::size_t count) { return std::string(2 * count, '0'); }

inline const Address Gateway{26, 1};
inline const Address Kitchen{26, 7};
inline const Address Hall{26, 12};
inline const Address Blank{26, 33};
inline const std::string KitchenPlate = "A9017010B90060";
inline const std::string KitchenLoader = "A0000501B90060";

inline Reply line(const std::string& text) { return {Action::Line, text}; }

inline void expectReply(const Reply& got, const Reply& want, const std::string& request)
{
    // Compared as int so that a mismatch prints plain numbers, next to the request that caused it.
    EXPECT_EQ(static_cast<int>(got.action), static_cast<int>(want.action)) << request;
    EXPECT_EQ(got.text, want.text) << request;
}

inline gwsim::Config parsed(const std::string& text)
{
    gwsim::Config config;
    std::string error;
    // A faulty text fails the test with the parser's message, yet the caller still gets a config
    // back.
    EXPECT_TRUE(gwsim::parseConfig(text, config, error)) << error;
    return config;
}

}  // namespace simtest
