// The meter control: its messages, its paint (colours, split point, label position) and its
// font, observed through the host's paint log. The meter is the one in the main dialog.
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <sstream>
#include <string>
#include <vector>

#include "base/state.h"
#include "extract/plumbing.h"
#include "extract/walker.h"
#include "extract/window.h"
#include "image/stubrecord.h"
#include "image/catalogue.h"
#include "tests/ui/ui_world.h"
#include "ui/maindlg.h"
#include "ui/meter.h"

namespace {

class Meter : public ::testing::Test {
protected:
    void SetUp() override { PrepareProgram(); }
    void TearDown() override { ReleaseProgram(); }
};

// One ExtTextOutA call of the paint log.
struct TextOut {
    int x = 0, y = 0;
    RECT rect = {0, 0, 0, 0};
    COLORREF background = 0, text = 0;
    UINT options = 0;
    UINT align = 0;  // TA_* bits in force
    std::string label;
};

std::vector<std::string> PaintLines()
{
    std::vector<std::string> lines;
    std::istringstream all(HostPaintLog());
    std::string line;
    while (std::getline(all, line)) lines.push_back(line);
    return lines;
}

// The number after "name=" in a paint-log line, wherever the field stands.
bool Number(const std::string &line, const char *name, long *value)
{
    size_t at = line.find(std::string(" ") + name + "=");
    if (at == std::string::npos) return false;
    *value = strtol(line.c_str() + at + strlen(name) + 2, nullptr, 0);
    return true;
}

bool ParseTextOut(const std::string &line, TextOut *out)
{
    long x, y, bk, fg, options, align, l, t, r, b;
    if (line.compare(0, 5, "text ") != 0 || !Number(line, "x", &x) || !Number(line, "y", &y) ||
        !Number(line, "bk", &bk) || !Number(line, "fg", &fg) || !Number(line, "opts", &options) ||
        !Number(line, "align", &align))
        return false;
    out->align = (UINT)align;
    size_t rect = line.find(" rect=(");
    if (rect == std::string::npos || sscanf(line.c_str() + rect, " rect=(%ld,%ld,%ld,%ld)", &l, &t, &r, &b) != 4)
        return false;
    out->x = (int)x;
    out->y = (int)y;
    out->rect = {(LONG)l, (LONG)t, (LONG)r, (LONG)b};
    out->background = (COLORREF)bk;
    out->text = (COLORREF)fg;
    out->options = (UINT)options;
    size_t quote = line.find('"');
    out->label = quote == std::string::npos ? "<no label>" : Field("label=" + line.substr(quote), "label");
    return true;
}

// The text outputs of the paints that happened while the action ran.
template <typename Action>
std::vector<TextOut> PaintedBy(Action action)
{
    size_t before = PaintLines().size();
    action();
    std::vector<std::string> lines = PaintLines();
    std::vector<TextOut> outs;
    for (size_t i = before; i < lines.size(); i++) {
        TextOut out;
        if (ParseTextOut(lines[i], &out)) outs.push_back(out);
    }
    return outs;
}

// Runs the main dialog and hands its meter, shown, to the check once the dialog is up.
template <typename Check>
void WithMeter(Check check)
{
    bool ran = false;
    OnIdleProbe([&](HWND dialog, const std::string &) {
        HWND meter = GetDlgItem(dialog, IDC_METER);
        ASSERT_NE(meter, (HWND)NULL);
        ShowWindow(meter, SW_SHOW);
        check(meter);
        ran = true;
    });
    HostQueueActions("probe:meter");
    RunMainDialog();
    OnIdleProbe(nullptr);
    ASSERT_TRUE(ran);
}

int LabelHeight()
{
    SIZE extent = {0, 0};
    HDC screen = CreateDCA("DISPLAY", NULL, NULL, NULL);
    GetTextExtentPoint32A(screen, "X", 1, &extent);
    DeleteDC(screen);
    return extent.cy;
}

TEST_F(Meter, NewMeterHoldsHalfOfOneHundred)
{
    WithMeter([](HWND meter) {
        EXPECT_EQ(SendMessageA(meter, MTR_GETRANGE, 0, 0), 100);
        EXPECT_EQ(SendMessageA(meter, MTR_GETPOS, 0, 0), 50);
        EXPECT_EQ(GetWindowWord(meter, 0), 100);
        EXPECT_EQ(GetWindowWord(meter, 2), 50);
    });
}

TEST_F(Meter, MessagesStoreTheLow16BitsOnly)
{
    struct Case {
        UINT message;
        WPARAM value;
        UINT get;
        LRESULT stored;
    } cases[] = {
        {MTR_SETPOS, 65536 + 50, MTR_GETPOS, 50},
        {MTR_SETPOS, 0xFFFF, MTR_GETPOS, 0xFFFF},  // zero-extended, never negative
        {MTR_SETPOS, 250, MTR_GETPOS, 250},        // not limited to the range
        {MTR_SETRANGE, 0x12345, MTR_GETRANGE, 0x2345},
        {MTR_SETRANGE, 0, MTR_GETRANGE, 0},
    };
    WithMeter([&](HWND meter) {
        for (const Case &c : cases) {
            SCOPED_TRACE(c.value);
            EXPECT_EQ(SendMessageA(meter, c.message, c.value, 12345), 0);
            EXPECT_EQ(SendMessageA(meter, c.get, 999, 999), c.stored);
        }
        EXPECT_EQ(SendMessageA(meter, WM_GETDLGCODE, 0, 0), DLGC_STATIC);
    });
}

TEST_F(Meter, PaintSplitsTheBarAndInvertsTheLabelColours)
{
    lstrcpyA(CurrentName, "C:\\out\\docs\\report.txt");
    COLORREF highlight = GetSysColor(COLOR_HIGHLIGHT), highlightText = GetSysColor(COLOR_HIGHLIGHTTEXT);
    ASSERT_NE(highlight, highlightText);
    int h = LabelHeight();
    struct Case {
        WORD range, position;
    } cases[] = {{100, 0}, {100, 37}, {100, 100}, {7, 3}, {0, 40}, {100, 150}, {0xFFFF, 0xFFFF}};
    WithMeter([&](HWND meter) {
        RECT client;
        GetClientRect(meter, &client);
        LONG W = client.right, H = client.bottom;
        ASSERT_GT(W, 0);
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.position << " of " << c.range);
            SendMessageA(meter, MTR_SETRANGE, c.range, 0);
            auto outs = PaintedBy([&] { SendMessageA(meter, MTR_SETPOS, c.position, 0); });
            ASSERT_EQ(outs.size(), 2u) << "a set message repaints at once, in two parts";
            // Range 0 paints as an empty bar.
            LONG F = c.range ? (LONG)((DWORD)W * c.position) / c.range : 0;
            const TextOut &done = outs[0], &rest = outs[1];
            EXPECT_EQ(done.rect.left, 0);
            EXPECT_EQ(done.rect.top, 0);
            EXPECT_EQ(done.rect.right, F);
            EXPECT_EQ(done.rect.bottom, H);
            EXPECT_EQ(done.background, highlight);
            EXPECT_EQ(done.text, highlightText);
            EXPECT_EQ(rest.rect.left, F);
            EXPECT_EQ(rest.rect.right, W);
            EXPECT_EQ(rest.rect.bottom, H);
            EXPECT_EQ(rest.background, highlightText);
            EXPECT_EQ(rest.text, highlight);
            for (const TextOut *out : {&done, &rest}) {
                EXPECT_EQ(out->options, (UINT)(ETO_CLIPPED | ETO_OPAQUE));
                // Centred on x by the alignment, not only placed in the middle.
                EXPECT_EQ(out->align, (UINT)(TA_CENTER | TA_TOP));
                EXPECT_EQ(out->x, W / 2);
                EXPECT_EQ(out->y, (H - h) >> 2);  // a quarter of the spare height
                EXPECT_EQ(out->label, "Unzipping report.txt");
            }
        }
    });
}

TEST_F(Meter, LabelOfALongNameIsCutToTheBuffer)
{
    std::string name(200, 'n');
    lstrcpyA(CurrentName, ("C:\\out\\" + name).c_str());
    WithMeter([&](HWND meter) {
        auto outs = PaintedBy([&] { SendMessageA(meter, MTR_SETPOS, 10, 0); });
        ASSERT_EQ(outs.size(), 2u);
        // 100 bytes with the NUL: "Unzipping " and 89 characters of the name.
        EXPECT_EQ(outs[0].label, "Unzipping " + name.substr(0, 89));
        EXPECT_EQ(outs[1].label, outs[0].label);
    });
}

TEST_F(Meter, LabelBeforeAnyEntryIsTheBareText)
{
    CurrentName[0] = 0;
    WithMeter([&](HWND meter) {
        auto outs = PaintedBy([&] { SendMessageA(meter, MTR_SETPOS, 10, 0); });
        ASSERT_EQ(outs.size(), 2u);
        EXPECT_EQ(outs[0].label, "Unzipping ");
    });
}

TEST_F(Meter, PaintLeavesNoFontOrDeviceContextBehind)
{
    WithMeter([&](HWND meter) {
        int before = HostLiveGdiObjects();
        for (int i = 0; i < 20; i++) SendMessageA(meter, MTR_SETPOS, i, 0);
        EXPECT_EQ(HostLiveGdiObjects(), before);
    });
}

TEST_F(Meter, SelectMeterFontSwapsAndDeletes)
{
    HDC dc = CreateDCA("DISPLAY", NULL, NULL, NULL);
    int before = HostLiveGdiObjects();
    HFONT previous = SelectMeterFont(dc, NULL, TRUE);
    EXPECT_EQ(HostLiveGdiObjects(), before + 1);  // the meter font
    EXPECT_EQ(SelectMeterFont(dc, previous, FALSE), (HFONT)NULL);
    EXPECT_EQ(HostLiveGdiObjects(), before);
    DeleteDC(dc);
}

TEST_F(Meter, FontIsSixPointsAtTheScreensResolution)
{
    struct Case {
        int dpi;
        const char *height;
    } cases[] = {{96, "height=-8 "}, {120, "height=-10 "}, {144, "height=-12 "}, {72, "height=-6 "}};
    HDC dc = CreateDCA("DISPLAY", NULL, NULL, NULL);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.dpi);
        HostSetLogPixels(c.dpi);
        std::string before = HostFontLog();
        HFONT previous = SelectMeterFont(dc, NULL, TRUE);
        std::string made = std::string(HostFontLog()).substr(before.size());
        EXPECT_NE(made.find("face=\"MS Sans Serif\""), std::string::npos) << made;
        EXPECT_NE(made.find(c.height), std::string::npos) << made;
        EXPECT_NE(made.find("charset=128 "), std::string::npos) << made;
        SelectMeterFont(dc, previous, FALSE);
    }
    DeleteDC(dc);
}

TEST_F(Meter, PaintsWithoutItsFontOrAMeasuredHeight)
{
    lstrcpyA(CurrentName, "C:\\out\\a.txt");
    WithMeter([&](HWND meter) {
        int gdiBefore = HostLiveGdiObjects();
        RECT client;
        GetClientRect(meter, &client);

        // No font: the label is drawn in the DC's own font, and nothing is deleted.
        HostFailCall("CreateFontIndirectA", 1);
        auto outs = PaintedBy([&] { SendMessageA(meter, MTR_SETPOS, 50, 0); });
        ASSERT_EQ(outs.size(), 2u);
        EXPECT_EQ(outs[0].label, "Unzipping a.txt");
        EXPECT_EQ(HostLiveGdiObjects(), gdiBefore);

        // No screen DC for the resolution: the font is still made.
        HostFailCall("CreateDCA", 1);
        outs = PaintedBy([&] { SendMessageA(meter, MTR_SETPOS, 60, 0); });
        EXPECT_EQ(outs.size(), 2u);
        EXPECT_EQ(HostLiveGdiObjects(), gdiBefore);

        // No measured height: both parts are still drawn, the label at the top edge.
        HostFailCall("GetTextExtentPoint32A", 1);
        outs = PaintedBy([&] { SendMessageA(meter, MTR_SETPOS, 25, 0); });
        ASSERT_EQ(outs.size(), 2u);
        LONG F = client.right * 25 / 100;
        EXPECT_EQ(outs[0].rect.right, F);
        EXPECT_EQ(outs[1].rect.left, F);
        for (auto &out : outs) EXPECT_EQ(out.y, 0);
        EXPECT_EQ(HostLiveGdiObjects(), gdiBefore);
    });
}

TEST_F(Meter, AStepRepaintsOnlyWhenTheMeterWouldLookDifferent)
{
    struct Case {
        DWORD percent;
        const char *name;
        DWORD visible;
    } cases[] = {
        {0, "C:\\out\\a.txt", 1},   // nothing shown yet in this run
        {0, "C:\\out\\a.txt", 1},   // the same
        {1, "C:\\out\\a.txt", 1},   // the bar moves
        {1, "C:\\out\\b.txt", 1},   // another label
        {50, "C:\\out\\b.txt", 1},
        {50, "C:\\out\\b.txt", 1},
        {100, "C:\\out\\b.txt", 0},  // hidden
        {70, "C:\\out\\b.txt", 0},   // hidden, the same file: nothing to show
        {70, "C:\\out\\c.txt", 0},   // hidden, a new file: the status line beside it
        {70, "C:\\out\\c.txt", 1},   // shown again
    };
    WithMeter([&](HWND meter) {
        RECT client;
        GetClientRect(meter, &client);
        LONG W = client.right;
        ASSERT_GT(W, 0);
        SendMessageA(meter, MTR_SETRANGE, 100, 0);
        TheStubRecord.TotalSize = 100 * 65536;
        ForgetShownProgress();
        LONG shownSplit = -1;
        DWORD shownVisible = 2;
        std::string shownName;
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.percent << "% " << c.name << " visible " << c.visible);
            BytesDone = c.percent * 65536;
            MeterVisible = c.visible;
            lstrcpyA(CurrentName, c.name);
            LONG split = (LONG)((DWORD)W * c.percent) / 100;
            bool changed = c.visible != shownVisible || shownName != c.name || (c.visible && split != shownSplit);
            size_t before = PaintLines().size();
            HostAdvanceClock(50);  // as long as a step may come after the last repaint
            StepProgress();
            EXPECT_EQ(PaintLines().size() > before, changed);
            if (c.visible) EXPECT_EQ(SendMessageA(meter, MTR_GETPOS, 0, 0), (LRESULT)c.percent);
            shownSplit = split;
            shownVisible = c.visible;
            shownName = c.name;
        }
    });
    MeterVisible = 0;
    BytesDone = 0;
}

TEST_F(Meter, ANarrowMeterHoldsTheRunsPositionWhileItsBarStays)
{
    WithMeter([&](HWND meter) {
        RECT client;
        GetClientRect(meter, &client);
        // About 40 pixels for 100 percent: most steps leave the bar where it is.
        SetWindowPos(meter, NULL, 0, 0, 40, client.bottom, SWP_NOMOVE | SWP_NOZORDER);
        GetClientRect(meter, &client);
        LONG W = client.right;
        ASSERT_GT(W, 0);
        ASSERT_LE(W, 40);
        SendMessageA(meter, MTR_SETRANGE, 100, 0);
        TheStubRecord.TotalSize = 100 * 65536;
        MeterVisible = 1;
        lstrcpyA(CurrentName, "C:\\out\\a.txt");
        ForgetShownProgress();
        LONG shownSplit = -1;
        for (DWORD percent = 0; percent <= 100; percent++) {
            SCOPED_TRACE(testing::Message() << percent << "%");
            BytesDone = percent * 65536;
            size_t before = PaintLines().size();
            HostAdvanceClock(50);  // as long as a step may come after the last repaint
            StepProgress();
            LONG split = (LONG)(W * percent) / 100;
            EXPECT_EQ(PaintLines().size() > before, split != shownSplit);
            EXPECT_EQ(SendMessageA(meter, MTR_GETPOS, 0, 0), (LRESULT)percent);
            shownSplit = split;
        }
    });
    MeterVisible = 0;
    BytesDone = 0;
}

}  // namespace

// Steps that come fast: the bar moves at every one, but it is repainted at most every 50 ms;
// the first step of a run, the overwrite question's ShowProgress and the end of the run always
// show what is current.
TEST_F(Meter, StepsRepaintAtMostTwentyTimesASecond)
{
    WithMeter([&](HWND meter) {
        RECT client;
        GetClientRect(meter, &client);
        ASSERT_GT(client.right, 0);
        SendMessageA(meter, MTR_SETRANGE, 100, 0);
        TheStubRecord.TotalSize = 1000 * 65536;
        MeterVisible = 1;
        lstrcpyA(CurrentName, "C:\\out\\a.txt");
        // The milliseconds below are the only ones that pass.
        HostFreezeClock();
        ForgetShownProgress();
        struct Case {
            DWORD afterMs;  // since the step before
            DWORD step;     // BytesDone in meter steps
            bool paints;
        } cases[] = {
            {0, 0, true},     // the run's first step
            {10, 20, false},  // 2%: too soon
            {39, 40, false},  // 49 ms after the last repaint
            {1, 60, true},    // 50 ms
            {49, 80, false},
            {200, 80, true},  // the bar stands where the last step left it, not yet shown
        };
        for (const Case &c : cases) {
            SCOPED_TRACE(testing::Message() << c.step << " after " << c.afterMs << " ms");
            HostAdvanceClock(c.afterMs);
            BytesDone = c.step * 65536;
            auto outs = PaintedBy([] { StepProgress(); });
            EXPECT_EQ(!outs.empty(), c.paints);
            if (c.paints) {
                ASSERT_EQ(outs.size(), 2u);
                EXPECT_EQ(outs[0].rect.right, (LONG)((DWORD)client.right * (c.step / 10)) / 100);
            }
        }

        // A thousand steps at one a millisecond, every one moving the bar: about 20 paints.
        size_t paints = 0;
        for (DWORD step = 0; step < 1000; step++) {
            HostAdvanceClock(1);
            BytesDone = step * 65536;
            paints += PaintedBy([] { StepProgress(); }).size() / 2;
        }
        EXPECT_GE(paints, 19u);
        EXPECT_LE(paints, 21u);

        // Whatever the clock says, the overwrite question shows the current picture.
        BytesDone = 1000 * 65536;
        auto outs = PaintedBy([] { ShowProgress(); });
        ASSERT_EQ(outs.size(), 2u);
        EXPECT_EQ(outs[0].rect.right, client.right);
        EndShownProgress();
    });
    MeterVisible = 0;
    BytesDone = 0;
}

// A run makes the meter font once, however often it paints, and deletes it at its end.
TEST_F(Meter, ARunMakesItsFontOnce)
{
    lstrcpyA(CurrentName, "C:\\out\\a.txt");
    WithMeter([&](HWND meter) {
        int gdiBefore = HostLiveGdiObjects();
        size_t fontsBefore = std::string(HostFontLog()).size();
        ForgetShownProgress();
        for (int i = 0; i < 10; i++) {
            auto outs = PaintedBy([&] { SendMessageA(meter, MTR_SETPOS, 10 * i, 0); });
            ASSERT_EQ(outs.size(), 2u);
        }
        std::string made = std::string(HostFontLog()).substr(fontsBefore);
        size_t fonts = 0;
        for (size_t at = made.find("face="); at != std::string::npos; at = made.find("face=", at + 1)) fonts++;
        EXPECT_EQ(fonts, 1u) << made;
        EXPECT_EQ(HostLiveGdiObjects(), gdiBefore + 1);
        EndShownProgress();
        EXPECT_EQ(HostLiveGdiObjects(), gdiBefore);

        // Outside a run each paint has its own again.
        fontsBefore = std::string(HostFontLog()).size();
        SendMessageA(meter, MTR_SETPOS, 5, 0);
        SendMessageA(meter, MTR_SETPOS, 6, 0);
        made = std::string(HostFontLog()).substr(fontsBefore);
        EXPECT_NE(made.find("face="), made.rfind("face=")) << made;
        EXPECT_EQ(HostLiveGdiObjects(), gdiBefore);
    });
}
