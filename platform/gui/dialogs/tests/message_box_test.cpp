// Message boxes: their look, the answers of their buttons and keys, and the record a test
// reads.
#include <gtest/gtest.h>

#include "platform/gui/dialogs/message_box.h"
#include "platform/gui/dialogs/tests/dialog_fixture.h"

namespace {

using dialog_test::Key;
using platform::gui::dialogs::MessageBoxCall;

class MessageBoxTest : public dialog_test::DialogTest {
protected:
    void SetUp() override {
        DialogTest::SetUp();
        platform::gui::dialogs::ClearMessageBoxCalls();
    }
    void TearDown() override {
        platform::gui::dialogs::SetMessageBoxScript(nullptr);
        DialogTest::TearDown();
    }
};

TEST_F(MessageBoxTest, AScriptedAnswerIsRecordedWithTheCall) {
    platform::gui::dialogs::SetMessageBoxScript([](HWND box, const MessageBoxCall& call) {
        EXPECT_TRUE(IsWindowVisible(box));
        EXPECT_EQ(call.text, u"The interface was removed.\nReconnect it and try again.");
        dialog_test::ExpectLooksLike(box, "message_box.png");
        return IDRETRY;
    });
    RunDialogs([] {
        HWND owner = CreateWindowExW(0, u"Static", u"owner", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 10,
                                     10, 300, 200, nullptr, nullptr, nullptr, nullptr);
        EXPECT_EQ(MessageBoxW(owner, u"The interface was removed.\nReconnect it and try again.",
                              u"Quintara USB", MB_RETRYCANCEL | MB_ICONWARNING),
                  IDRETRY);
        EXPECT_TRUE(IsWindowEnabled(owner));
        DestroyWindow(owner);
    });
    const auto calls = platform::gui::dialogs::MessageBoxCalls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].caption, u"Quintara USB");
    EXPECT_EQ(calls[0].type, static_cast<UINT>(MB_RETRYCANCEL | MB_ICONWARNING));
    EXPECT_EQ(calls[0].answer, IDRETRY);
}

TEST_F(MessageBoxTest, KeysAnswerAsTheTypeAllows) {
    struct Case {
        const char* what;
        UINT type;
        std::vector<Key> keys;
        int answer;
    } cases[] = {
        {"Enter takes the first button by default", MB_OKCANCEL, {{VK_RETURN}}, IDOK},
        {"MB_DEFBUTTON2 makes the second the default",
         MB_OKCANCEL | MB_DEFBUTTON2,
         {{VK_RETURN}},
         IDCANCEL},
        {"Esc is Cancel when there is one", MB_YESNOCANCEL, {{VK_ESCAPE}}, IDCANCEL},
        {"Esc is OK in a box with only OK", MB_OK, {{VK_ESCAPE}}, IDOK},
        {"Esc does nothing without Cancel; N is No", MB_YESNO, {{VK_ESCAPE}, {'N'}}, IDNO},
        {"Tab moves to the next button", MB_ABORTRETRYIGNORE, {{VK_TAB}, {VK_RETURN}}, IDRETRY},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::gui::dialogs::SetMessageBoxScript([&c](HWND, const MessageBoxCall&) {
            for (const Key& k : c.keys)
                dialog_test::Press({k});
            return 0;
        });
        int answer = 0;
        RunDialogs([&] { answer = MessageBoxW(nullptr, u"Save the scene?", u"Scene", c.type); });
        EXPECT_EQ(answer, c.answer);
    }
}

} // namespace
