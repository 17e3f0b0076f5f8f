#include "filter/block_mode.h"

#include <gtest/gtest.h>

namespace zelk {
namespace {

TEST(BlockMode, ParsesTheModeWordAndTheTarget) {
    struct Row {
        const char* value;
        BlockMode::Mode mode;
        const char* target;
        const char* written;
    };
    const Row rows[] = {
        {"Redirect : /x", BlockMode::kRedirect, "/x", "redirect:/x"},
        {"redirect", BlockMode::kRedirect, "", "redirect"},
        {"REDIRECTION:http://a.com:81/b", BlockMode::kRedirect, "http://a.com:81/b",
         "redirect:http://a.com:81/b"},
        {"disconnect", BlockMode::kDisconnect, "", "disconnect"},
        {" Disconnected ", BlockMode::kDisconnect, "", "disconnect"},
        {"block", BlockMode::kDisconnect, "", "disconnect"},
        {"", BlockMode::kDisconnect, "", "disconnect"},
        {"disconnect: blocked.html", BlockMode::kDisconnect, "blocked.html",
         "disconnect:blocked.html"},
        {":x", BlockMode::kDisconnect, "x", "disconnect:x"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.value);
        BlockMode mode;
        mode.target = "old";
        mode.parse(row.value);
        EXPECT_EQ(mode.mode, row.mode);
        EXPECT_EQ(mode.target, row.target);
        EXPECT_EQ(mode.toText(), row.written);
    }
}

TEST(BlockMode, EditorFieldsCheckTheCurrentMode) {
    BlockMode mode;
    mode.target = "a\"b";
    EXPECT_EQ(mode.editorFields("Block mode"),
              "Block mode:<br>\r\n"
              "<input name=\"action\" type=\"radio\" value=\"disconnect\" checked> Disconnect"
              "<br>\r\n"
              "<input name=\"action\" type=\"radio\" value=\"redirect\"> Redirect to"
              " <input name=\"redirect_to\" type=\"text\" value=\"a&quot;b\" size=40><br>\r\n");
    mode.mode = BlockMode::kRedirect;
    std::string html = mode.editorFields("Action");
    EXPECT_NE(html.find("value=\"redirect\" checked> Redirect to"), std::string::npos);
    EXPECT_EQ(html.find("value=\"disconnect\" checked"), std::string::npos);
}

}  // namespace
}  // namespace zelk
