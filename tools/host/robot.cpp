// The user the robot plays and the record it keeps: message-box answers and what comes with
// them (disk swaps, time passing), dialog actions taken when a dialog waits, keys and clicks
// that arrive after a number of output writes, the folder picked in the browser, and the
// transcript. All of it reaches the host layer through its hooks and the user's eyes and
// hands (platform/posix/hooks.h).
#include "tools/host/robot.h"

#include <ctype.h>
#include <stdio.h>
#include <stdlib.h>

#include <algorithm>
#include <deque>
#include <string>
#include <vector>

struct Action {
    std::string raw, verb, value;
    int id;
};

struct Trigger {
    std::string raw;
    unsigned fireAt;  // value of HostOutputWrites() at which it fires
    bool click;
    int id;
};

static std::string Transcript;
static bool TranscriptEcho;
static bool LogsKept = true;
static std::deque<std::string> Answers;
static std::deque<Action> Actions;
static std::vector<Trigger> Triggers;

#define PERSON_MOMENT_MS 50
static void (*ActionProbe)(HWND, const char *);
static bool BrowseChosen;
static std::string BrowseResult;
// What the answer being given carries, done while its box is open.
static std::string PendingNote;
static std::vector<std::string> PendingModifiers;

// --- transcript -----------------------------------------------------------------------------

void RobotSay(const std::string &line) {
    if (LogsKept) {
        Transcript += line;
        Transcript += '\n';
    }
    if (TranscriptEcho) {
        fprintf(stderr, "%s\n", line.c_str());
        fflush(stderr);
    }
}

static void Report(const char *line) { RobotSay(line); }

const char *HostTranscript() { return Transcript.c_str(); }

void HostSetTranscriptEcho(bool echo) { TranscriptEcho = echo; }

void HostKeepLogs(bool keep) {
    LogsKept = keep;
    HostKeepDrawLogs(keep);
}

static std::string Trimmed(const std::string &text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos) return "";
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

// An action as it was written, on one line: only control characters are escaped.
static std::string Bare(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x20 || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += (char)c;
        }
    }
    return out;
}

// --- message boxes --------------------------------------------------------------------------

void HostQueueAnswers(const char *list) {
    if (!list) return;
    std::string item;
    for (const char *p = list;; p++) {
        if (*p == ',' || *p == 0) {
            item = Trimmed(item);
            if (!item.empty()) Answers.push_back(item);
            item.clear();
            if (*p == 0) break;
        } else {
            item += *p;
        }
    }
}

// The button an answer names (without regard to case), or 0.
static int ButtonNamed(const std::string &name) {
    for (int id = IDOK; id <= IDNO; id++) {
        const char *known = HostButtonName(id);
        size_t i = 0;
        while (i < name.size() && known[i] && tolower((unsigned char)name[i]) == known[i]) i++;
        if (i == name.size() && !known[i]) return id;
    }
    return 0;
}

// The next answer in the queue; what it carries waits for the box to be open.
static int AnswerBox(const HostBox *box) {
    PendingNote.clear();
    PendingModifiers.clear();
    if (Answers.empty()) return 0;
    std::string item = Answers.front();
    Answers.pop_front();
    size_t at = item.find('@');
    std::string name = Trimmed(item.substr(0, at));
    while (at != std::string::npos) {
        size_t next = item.find('@', at + 1);
        PendingModifiers.push_back(item.substr(at + 1, next == std::string::npos ? std::string::npos : next - at - 1));
        at = next;
    }
    int wanted = ButtonNamed(name);
    if (wanted && std::find(box->buttons, box->buttons + box->buttonCount, wanted) != box->buttons + box->buttonCount)
        return wanted;
    PendingNote = "note: answer " + HostQuote(name.c_str()) + " is not a button of this box; default taken";
    return 0;
}

static void BoxOpen(HWND box) {
    std::string note;
    std::vector<std::string> modifiers;
    note.swap(PendingNote);
    modifiers.swap(PendingModifiers);
    if (!note.empty()) RobotSay(note);
    for (const std::string &modifier : modifiers) {
        if (modifier.compare(0, 5, "wait=") == 0) {
            HostAdvanceClock((DWORD)strtoul(modifier.c_str() + 5, nullptr, 10));
        } else if (modifier.size() >= 2 && modifier[1] == '=' && isalpha((unsigned char)modifier[0])) {
            RobotSwapDisk(modifier[0], modifier.c_str() + 2);
        } else {
            RobotSay("note: answer modifier " + HostQuote(modifier.c_str()) + " not understood");
        }
    }
}

// --- the folder browser ---------------------------------------------------------------------

void HostSetBrowseResult(const char *windowsPath) {
    BrowseChosen = windowsPath != nullptr;
    BrowseResult = windowsPath ? windowsPath : "";
}

static const char *BrowseForFolder(const char *title, UINT flags) {
    return BrowseChosen ? BrowseResult.c_str() : nullptr;
}

// --- dialog actions -------------------------------------------------------------------------

void HostSetActionProbe(void (*probe)(HWND dialog, const char *tag)) { ActionProbe = probe; }

void HostQueueActions(const char *list) {
    if (!list) return;
    std::vector<std::string> items;
    std::string item;
    for (const char *p = list;; p++) {
        if (*p == '\\' && (p[1] == ';' || p[1] == '\\')) {
            item += *++p;
        } else if (*p == ';' || *p == 0) {
            items.push_back(item);
            item.clear();
            if (*p == 0) break;
        } else {
            item += *p;
        }
    }
    for (std::string &raw : items) {
        std::string text = Trimmed(raw);
        if (text.empty()) continue;
        Action action;
        action.raw = text;
        size_t colon = text.find(':');
        action.verb = Trimmed(text.substr(0, colon));
        std::string rest = colon == std::string::npos ? "" : text.substr(colon + 1);
        size_t equals = rest.find('=');
        action.id = atoi(rest.c_str());
        action.value = equals == std::string::npos ? rest : rest.substr(equals + 1);
        if (action.verb == "keyafter" || action.verb == "clickafter") {
            Trigger trigger;
            trigger.raw = text;
            trigger.fireAt = HostOutputWrites() + (unsigned)atoi(rest.c_str());
            trigger.click = action.verb == "clickafter";
            size_t second = rest.find(':');
            trigger.id = second == std::string::npos ? 0 : atoi(rest.c_str() + second + 1);
            Triggers.push_back(trigger);
        } else {
            Actions.push_back(action);
        }
    }
}

// Keys and clicks armed to come after a number of output writes.
static void OutputWritten() {
    unsigned count = HostOutputWrites();
    for (size_t i = 0; i < Triggers.size();) {
        if (Triggers[i].fireAt > count) {
            i++;
            continue;
        }
        Trigger trigger = Triggers[i];
        Triggers.erase(Triggers.begin() + i);
        HWND dialog = HostActiveDialog();
        HWND target = trigger.click ? HostDialogControl(dialog, trigger.id) : dialog;
        if (!target) {
            RobotSay("action " + Bare(trigger.raw) + " fired: nothing to send it to");
            continue;
        }
        RobotSay("action " + Bare(trigger.raw) + " fired");
        // A person's key press or click comes a human moment after the write it follows,
        // long enough for the program's next look at its queue to be due.
        HostAdvanceClock(PERSON_MOMENT_MS);
        if (trigger.click)
            PostMessageA(target, WM_LBUTTONDOWN, 1 /* MK_LBUTTON */, MAKEWPARAM(4, 4));
        else
            PostMessageA(target, WM_KEYDOWN, 'A', 0x001E0001);  // the A key, pressed once
    }
}

static void Snapshot(HWND dialog) {
    HostWindowView view;
    HostViewWindow(dialog, &view);
    char line[200];
    snprintf(line, sizeof line, " default=%d", view.defaultId);
    RobotSay("snapshot dialog caption=" + HostQuote(view.text) + line);
    for (int i = 0; HWND child = HostDialogControlAt(dialog, i); i++) {
        HostViewWindow(child, &view);
        snprintf(line, sizeof line, "snapshot control id=%d class=%s visible=%d enabled=%d", view.id,
                 view.className, view.visible ? 1 : 0, view.enabled ? 1 : 0);
        std::string text = line;
        if (view.button) text += " check=" + std::to_string(view.check);
        RobotSay(text + " text=" + HostQuote(view.text));
    }
}

// Why a user could not act on the control, or null when they could.
static const char *Unusable(HWND control, const HostWindowView &view) {
    if (!control) return "no such control";
    if (!view.shown) return "hidden";
    if (!view.enabled) return "disabled";
    return nullptr;
}

// Takes the next action for an idle dialog; false when none is left.
static bool DialogIdle(HWND dialog) {
    if (Actions.empty()) return false;
    Action action = Actions.front();
    Actions.pop_front();
    std::string line = "action " + Bare(action.raw);
    HWND control = HostDialogControl(dialog, action.id);
    HostWindowView view = {};
    if (control) HostViewWindow(control, &view);
    const char *problem = nullptr;
    if (action.verb == "click") {
        bool standard = !control && (action.id == IDOK || action.id == IDCANCEL);
        problem = standard ? nullptr : Unusable(control, view);
        RobotSay(problem ? line + " ignored: " + problem : line);
        if (!problem) HostClick(dialog, action.id);
    } else if (action.verb == "text") {
        problem = control ? nullptr : "no such control";
        RobotSay(problem ? line + " ignored: " + problem : line);
        if (!problem) HostSetText(control, action.value.c_str());
    } else if (action.verb == "type") {
        problem = Unusable(control, view);
        if (!problem && !view.edit) problem = "not an edit";
        RobotSay(problem ? line + " ignored: " + problem : line);
        if (!problem) HostType(control, action.value.c_str());
    } else if (action.verb == "check") {
        problem = Unusable(control, view);
        if (!problem && !view.button) problem = "not a button";
        RobotSay(problem ? line + " ignored: " + problem : line);
        if (!problem && view.check != atoi(action.value.c_str())) HostClick(dialog, action.id);
    } else if (action.verb == "snapshot") {
        RobotSay(line);
        Snapshot(dialog);
    } else if (action.verb == "probe") {
        RobotSay(line);
        if (ActionProbe) ActionProbe(dialog, action.value.c_str());
    } else {
        RobotSay(line + " ignored: unknown action");
    }
    return true;
}

// --- reset ----------------------------------------------------------------------------------

void HostReset() {
    static const HostHooks hooks = {AnswerBox, BoxOpen, DialogIdle, BrowseForFolder, OutputWritten,
                                    RobotDrive, RobotUncRoot, Report};
    Transcript.clear();
    TranscriptEcho = false;
    LogsKept = true;
    Answers.clear();
    Actions.clear();
    Triggers.clear();
    ActionProbe = nullptr;
    BrowseChosen = false;
    BrowseResult.clear();
    PendingNote.clear();
    PendingModifiers.clear();
    RobotResetDrives();
    HostSetHooks(&hooks);
    HostResetLayer();
}
