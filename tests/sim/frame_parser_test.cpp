/*
 * Feeds raw bytes to the parser and checks which payloads come out. A frame is 0x02, a length, the
 * payload, a checksum and 0x0D; the checksum adds up the bytes before it, as in 02 + 01 + 22 = 25.
 * An unfinished frame stays in the parser until a later Feed completes it.
 */
#include "sim/frame_parser.h"

#include <gtest/gtest.h>

namespace korvel::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(FrameParser, CutsBackToBackFrames) {
    FrameParser parser;
    const auto payloads =
        parser.Feed(Bytes{0x02, 0x01, 0x01, 0x04, 0x0D, 0x02, 0x01, 0x22, 0x25, 0x0D});
    EXPECT_EQ(payloads, (std::vector<Bytes>{{0x01}, {0x22}}));
    EXPECT_EQ(parser.Pending(), 0u);
}

TEST(FrameParser, JoinsAFrameSplitAcrossReads) {
    FrameParser parser;
    EXPECT_TRUE(parser.Feed(Bytes{0x02, 0x01}).empty());
    EXPECT_TRUE(parser.Feed(Bytes{0x0F, 0x12}).empty());
    EXPECT_EQ(parser.Feed(Bytes{0x0D}), std::vector<Bytes>{{0x0F}});
}

TEST(FrameParser, SkipsNoiseAndDamagedFrames) {
    FrameParser parser;
    // Rejecting a damaged frame must not swallow the start of the next one. In the last frame the
    // length decides where the payload ends, not the inner 0x0D: 02 + 03 + 51 + 02 + 0D = 65.
    const auto payloads = parser.Feed(Bytes{
        0x55, 0x0D,                                // noise
        0x02, 0x01, 0x0F, 0x13, 0x0D,              // bad checksum
        0x02, 0x00,                                // LEN 0 is no request
        0x02, 0x01, 0x0F, 0x12, 0x0A,              // wrong end byte
        0x02, 0x03, 0x51, 0x02, 0x0D, 0x65, 0x0D,  // STX and CR inside the payload
    });
    EXPECT_EQ(payloads, (std::vector<Bytes>{{0x51, 0x02, 0x0D}}));
}

}  // namespace
}  // namespace korvel::sim
