#include "runtime/base64.h"

#include <gtest/gtest.h>

#include <string>

namespace zelk {
namespace {

struct Vector {
    std::string_view bytes;
    std::string_view text;
};
// The test vectors of RFC 4648, section 10.
constexpr Vector kVectors[] = {{"", ""},
                               {"f", "Zg=="},
                               {"fo", "Zm8="},
                               {"foo", "Zm9v"},
                               {"foob", "Zm9vYg=="},
                               {"fooba", "Zm9vYmE="},
                               {"foobar", "Zm9vYmFy"}};

TEST(Base64, EncodesTheStandardVectorsWithFilling) {
    for (const Vector& row : kVectors) {
        SCOPED_TRACE(row.bytes);
        EXPECT_EQ(base64Encode(row.bytes), row.text);
    }
}

TEST(Base64, DecodesTheStandardVectors) {
    for (const Vector& row : kVectors) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(base64Decode(row.text), row.bytes);
    }
}

TEST(Base64, UsesPlusAndSlashAndRoundTripsEveryByte) {
    EXPECT_EQ(base64Encode("\xfb\xff\xbf"), "+/+/");
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    std::string text = base64Encode(bytes);
    EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
    EXPECT_EQ(base64Decode(text), bytes);
}

TEST(Base64, SkipsLineBreaksAndMissingFilling) {
    std::string clean = base64Decode("dXNlcjpwYXNzd29yZA==");
    ASSERT_EQ(clean, "user:password");
    for (std::string_view text : {"dXNlcjpwYXNzd29yZA", "dXNlcjpw\r\nYXNzd29y\r\nZA==\r\n",
                                  " dXNl cjpw\tYXNz d29yZA = = "}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(base64Decode(text), clean);
    }
}

TEST(Base64, BadInputGivesTheBytesOfItsAlphabetCharacters) {
    struct Row {
        std::string_view text;
        std::string_view bytes;
    };
    for (Row row : {Row{"", ""}, Row{"====", ""}, Row{"!@#$%^&*", ""}, Row{"Z", ""},
                    Row{"Zg=\xff\x80", "f"}, Row{"Zm9v!Yg", "foob"},
                    // The filling is skipped, not read as an end: two groups join.
                    Row{"Zg==Zg==", "f\x06`"}}) {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(base64Decode(row.text), row.bytes);
    }
}

}  // namespace
}  // namespace zelk
