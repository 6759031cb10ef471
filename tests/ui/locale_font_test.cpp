// The national font of the double-byte code pages: the main dialog hands it to its intro text
// and status line only, the password dialog to its edit only. Font messages are seen through a
// link-time wrapper of SendMessageA (see CMakeLists.txt).
#include <gtest/gtest.h>
#include <string.h>

#include <set>

#include "base/state.h"
#include "extract/walker.h"
#include "tests/ui/ui_world.h"
#include "ui/maindlg.h"
#include "ui/password.h"

static HFONT WatchedFont;
static std::multiset<int> FontedIds;  // control ids (0 for a dialog) that got WatchedFont

extern "C" {
LRESULT __real_SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

LRESULT __wrap_SendMessageA(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_SETFONT && WatchedFont && (HFONT)wParam == WatchedFont) {
        EXPECT_EQ(LOWORD(lParam), TRUE) << "redrawn at once";
        FontedIds.insert(GetParent(window) ? (int)GetWindowLongA(window, -12 /* GWL_ID */) : 0);
    }
    return __real_SendMessageA(window, message, wParam, lParam);
}
}

namespace {

class LocaleFontTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        PrepareProgram();
        FontedIds.clear();
        WatchedFont = NULL;
    }
    void TearDown() override
    {
        WatchedFont = NULL;
        ReleaseProgram();
    }
    void MakeLocaleFont()
    {
        LOGFONTA description;
        memset(&description, 0, sizeof description);
        description.lfHeight = 14;
        description.lfCharSet = SHIFTJIS_CHARSET;
        lstrcpyA(description.lfFaceName, "Helv");
        LocaleFont = CreateFontIndirectA(&description);
        ASSERT_NE(LocaleFont, (HFONT)NULL);
        WatchedFont = LocaleFont;
    }
};

TEST_F(LocaleFontTest, MainDialogGivesItToTheIntroAndTheStatusLine)
{
    MakeLocaleFont();
    RunMainDialog();
    EXPECT_EQ(FontedIds, (std::multiset<int>{0, IDC_INTRO, IDC_STATUS}));
}

TEST_F(LocaleFontTest, PasswordDialogGivesItToTheEditOnly)
{
    MakeLocaleFont();
    EntryEncrypted = 1;
    HostQueueActions("click:2");
    EXPECT_FALSE(ShowPasswordDialog(NULL));
    EXPECT_EQ(FontedIds, (std::multiset<int>{0, IDC_PASSWORD}));
}

TEST_F(LocaleFontTest, WithoutItTheTemplateFontStays)
{
    LocaleFont = NULL;
    WatchedFont = (HFONT)NULL;
    int before = HostLiveGdiObjects();
    RunMainDialog();
    EntryEncrypted = 1;
    HostQueueActions("click:2");
    ShowPasswordDialog(NULL);
    EXPECT_TRUE(FontedIds.empty());
    EXPECT_EQ(HostLiveGdiObjects(), before) << "nothing made for the dialogs";
}

}  // namespace
