/*
 * Checks the page coder by round trips, by streams spelled out byte for byte and by forms that
 * must be refused. Content() makes the input, Compressed() turns it into a form of header and
 * body, and Decompressed() takes it back; a length of 0 from the coder or decoder shows up as an
 * empty result. The streams written by hand pin the format itself, which a round trip alone would
 * not notice changing on both sides.
 */
#include <random>

#include <gmock/gmock.h>

#include "Ntfs/ResizeMove/Buffers/PageCompression.h"
#include "support/Image.h"

namespace lostpart::NTFSRESIZEMOVE {
namespace {

using testing::ElementsAreArray;

constexpr uint8_t kCompressedFlags = 0x45;

// The destination needs kLzOverhead bytes beyond the source before the call, even if the form
// turns out smaller; it is then cut to the returned length. The state is static, so one call must
// come out right with whatever the call before left in it.
Bytes Compressed(ByteView source) {
    static LzState state;
    Bytes destination(source.size() + kLzOverhead);
    destination.resize(LzCompress(source, destination, state));
    return destination;
}

// The room is the most that may be written, not the expected size: the tests pass 64 for a content
// of 12 bytes and get 12 back.
Bytes Decompressed(ByteView form, size_t room) {
    static LzState state;
    Bytes destination(room);
    destination.resize(LzDecompress(form, destination, state));
    return destination;
}

// Contents of the kinds that a bit array holds, and some that it does not.
Bytes Content(const std::string& kind, size_t size, uint64_t seed) {
    std::mt19937_64 random(seed);
    Bytes bytes(size, kind == "ones" ? 0xFF : 0);
    if (kind == "random") bytes = test::RandomBytes(size, seed);
    if (kind == "sparse") {
        // Sets one bit in each of size / 64 + 1 picked bytes, 65 picks for 4096 bytes. Picks may
        // hit the same byte, and the added 1 keeps a tiny size from staying all zero.
        for (size_t i = 0; i < size / 64 + 1; ++i)
            bytes[random() % size] = static_cast<uint8_t>(1 << random() % 8);
    }
    if (kind == "runs") {
        // Runs of 1 to 300 equal bytes, each followed by one random byte if there is room, so
        // matches are broken at irregular places.
        for (size_t at = 0; at < size;) {
            const size_t length = std::min<size_t>(size - at, 1 + random() % 300);
            std::fill_n(bytes.begin() + static_cast<ptrdiff_t>(at), length, random() % 2 ? 0xFF : 0x00);
            at += length;
            if (at < size) bytes[at++] = static_cast<uint8_t>(random());
        }
    }
    if (kind == "text") {
        const std::string words = "file record attribute cluster run bitmap index ";
        // Steps through the 47 characters by 7, which repeats every 47 bytes; i / 97 shifts the
        // pattern now and then so that it does not repeat for ever.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<uint8_t>(words[(i * 7 + i / 97) % words.size()]);
    }
    return bytes;
}

TEST(PageCompressionTest, EveryContentComesBackWithTheHeaderItsSizeWants) {
    for (const size_t size : {1, 2, 3, 4, 215, 216, 4096, 65536, 524288}) {
        for (const std::string kind : {"zeros", "ones", "random", "sparse", "runs", "text"}) {
            SCOPED_TRACE(kind + " " + std::to_string(size));
            const Bytes source = Content(kind, size, size);
            const Bytes form = Compressed(source);
            // Sizes below 216 take a header of flags and two single bytes, larger ones flags and
            // two 32-bit numbers: 1 + 1 + 1 = 3 against 1 + 4 + 4 = 9. Bit 0x02 of the flags tells
            // the two apart, which is why 215 and 216 are both tried.
            const size_t header = size < 216 ? 3 : 9;
            ASSERT_GE(form.size(), header);
            EXPECT_EQ(form[0] & 0x46, size < 216 ? 0x44 : 0x46);
            // Content that does not shrink is stored as it is, so the header is the most a form
            // can add.
            EXPECT_LE(form.size(), header + size);
            EXPECT_THAT(Decompressed(form, size), ElementsAreArray(source));
            if (kind == "random" && size > 4) {
                EXPECT_EQ(form[0] & 1, 0) << "random bytes are stored";
                EXPECT_EQ(form.size(), header + size);
            }
            if ((kind == "zeros" || kind == "ones") && size >= 216) {
                EXPECT_EQ(form[0] & 1, 1);
                EXPECT_LT(form.size(), size / 60 + 16) << "uniform bytes shrink to their matches";
            }
        }
    }
}

TEST(PageCompressionTest, DecodesStreamsWrittenByHand) {
    // Three literals, then a match of 9 by the hash of "abc", 0x457: the match overlaps its copy.
    const Bytes shortMatch = {kCompressedFlags, 12, 12, 0x08, 0x00, 0x00, 0x80, 'a', 'b', 'c', 0x77, 0x45};
    const std::string text = "abcabcabcabc";
    EXPECT_THAT(Decompressed(shortMatch, 64), ElementsAreArray(text.begin(), text.end()));

    // A literal, then a long match of 19 by the hash of three zeros, 0.
    const Bytes longMatch = {kCompressedFlags, 11, 20, 0x02, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 19};
    EXPECT_THAT(Decompressed(longMatch, 64), ElementsAreArray(Bytes(20, 0)));

    // A stored body behind a long header.
    Bytes stored = {0x46, 9 + 216, 0, 0, 0, 216, 0, 0, 0};
    const Bytes body = test::RandomBytes(216, 5);
    stored.insert(stored.end(), body.begin(), body.end());
    EXPECT_THAT(Decompressed(stored, 216), ElementsAreArray(body));

    // Our own coder writes the first stream itself.
    EXPECT_THAT(Compressed(ByteView(reinterpret_cast<const uint8_t*>(text.data()), text.size())),
                ElementsAreArray(shortMatch));
}

TEST(PageCompressionTest, RefusesWhatIsNotAWholeForm) {
    const Bytes form = Compressed(Content("runs", 5000, 3));
    // Makes sure the checks below meet a compressed body and not a stored one.
    ASSERT_EQ(form[0] & 1, 1);
    EXPECT_TRUE(Decompressed(ByteView(form.data(), form.size() - 1), 5000).empty()) << "cut short";
    EXPECT_TRUE(Decompressed(form, 4999).empty()) << "no room";
    Bytes noFlags = form;
    noFlags[0] &= ~0x40;
    EXPECT_TRUE(Decompressed(noFlags, 5000).empty());
    Bytes badHash = {kCompressedFlags, 8, 8, 0x01, 0x00, 0x00, 0x80, 0x16, 0x00};
    EXPECT_TRUE(Decompressed(badHash, 8).empty()) << "a match before any byte";

    LzState state;
    // Room for a source of 10 bytes, so the 11 bytes below miss by one.
    Bytes room(kLzOverhead + 10);
    EXPECT_EQ(LzCompress(ByteView(), room, state), 0U);
    EXPECT_EQ(LzCompress(ByteView(room.data(), 11), room, state), 0U)
        << "a destination without the overhead's room";
}

}  // namespace
}  // namespace lostpart::NTFSRESIZEMOVE
