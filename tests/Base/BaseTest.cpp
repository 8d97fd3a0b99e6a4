#include <gtest/gtest.h>

#include "Base/Bytes.h"
#include "Base/Format.h"

namespace lostpart::test {
namespace {

std::string Variadic(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::string text = FormatVariadic(format, arguments);
    va_end(arguments);
    return text;
}

TEST(FormatTest, SpeaksTheWindowsDialect) {
    EXPECT_EQ(FormatText("[%-8d]%02d %04d %X %u%%", 5, 7, -3, 0xBEEFU, -1),
              "[5       ]07 -003 BEEF 4294967295%");
    EXPECT_EQ(FormatText("%d %d %I64d", ~0U, kTiB, INT64_MIN), "-1 1099511627776 -9223372036854775808");
    EXPECT_EQ(FormatText(TEXT("%s/%s %c:%d"), TEXT("\u4E2D"), "narrow", 'C'), TEXT("\u4E2D/narrow C:"));
    EXPECT_EQ(Variadic("%I64d %ws %lu %.2s %s", int64_t{-5}, TEXT("a\u0100"), 9U, "\xE4xy", nullptr),
              "-5 a? 9 \xE4x (null)");
    EXPECT_EQ(Variadic("%f%s.", 1.0, "unreachable"), ".");
}

TEST(ByteViewTest, NoReadLeavesTheView) {
    const Bytes bytes{1, 2, 3, 4, 5};
    const ByteView view = ByteView(bytes).Sub(1, 3);
    EXPECT_EQ(view.Get(Field<uint16_t>{1}), 0x0403);
    EXPECT_EQ(view.Get(Field<uint16_t>{2}), 0);
    EXPECT_EQ(view.Element<uint16_t>(uint64_t{1} << 63), 0);
    EXPECT_TRUE(view.Sub(2, 2).empty());
    EXPECT_TRUE(view.Sub(2, UINT64_MAX).empty());
    EXPECT_TRUE(view.From(4).empty());
}

}  // namespace
}  // namespace lostpart::test
