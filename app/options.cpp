// The command line: "-info" anywhere in the tail, and the first switch, which may be AUTO
// (with an optional folder) or NOAUTO. Nothing on the command line is ever an error.
#include "app/options.h"
#include "app/startup.h"
#include "image/catalogue.h"

static const char INFO_OPTION[] = "-info";

// True when the first length bytes of text equal those of word (stops at the first difference,
// so it never reads past the end of text).
static BOOL StartsWith(LPCSTR text, LPCSTR word, int length)
{
    for (int i = 0; i < length; i++) {
        if (text[i] != word[i]) return FALSE;
    }
    return TRUE;
}

BOOL HasInfoOption(LPCSTR tail)
{
    // Case matters and there are no word boundaries: "x-infoy" counts, "-INFO" does not.
    for (LPCSTR p = tail; *p; p++) {
        if (StartsWith(p, INFO_OPTION, sizeof(INFO_OPTION) - 1)) return TRUE;
    }
    return FALSE;
}

// The word after the first switch character, or null when the tail has none.
static LPSTR FirstSwitch(LPSTR tail)
{
    LPSTR p = tail;
    while (*p && *p != '-' && *p != '/') p++;
    return *p ? p + 1 : NULL;
}

BOOL TurnsAutoOff(LPCSTR tail)
{
    LPCSTR word = FirstSwitch((LPSTR)tail);
    if (!word) return FALSE;
    // The comparison ParseOptions makes, on capitals made on the fly: the tail stays as it is.
    LPCSTR noAuto = CatalogueText(MSG_NOAUTO);
    for (int i = 0; noAuto[i]; i++) {
        if (!word[i] || word[i] == ' ' || (char)(word[i] & ~0x20) != noAuto[i]) return FALSE;
    }
    return TRUE;
}

void ParseOptions(LPSTR tail)
{
    LPSTR word = FirstSwitch(tail);
    if (!word) return;
    LPSTR p;
    LPCSTR noAuto = CatalogueText(MSG_NOAUTO);
    LPCSTR autoWord = CatalogueText(MSG_AUTO);
    int noAutoLength = lstrlenA(noAuto);
    int autoLength = lstrlenA(autoWord);
    int shortest = autoLength < noAutoLength ? autoLength : noAutoLength;
    if (lstrlenA(word) < shortest) return;

    // Capitals by clearing bit 5 of every byte up to the first blank: the word is changed in
    // place, so a folder glued to AUTO is changed with it.
    for (LPSTR q = word; *q && *q != ' '; q++) *q = (char)(*q & ~0x20);

    if (StartsWith(word, noAuto, noAutoLength)) {
        AutoMode = 0;
        return;
    }
    if (!StartsWith(word, autoWord, autoLength)) return;

    AutoMode = 1;
    p = word + autoLength;
    while (*p == ' ') p++;
    if (!*p) return;
    BOOL quoted = FALSE;
    if (*p == '"') {
        quoted = TRUE;
        p++;
    }
    // A folder longer than TargetFolder holds is cut at 260 characters.
    lstrcpynA(TargetFolder, p, PATH_BUFFER_SIZE);
    if (quoted && TargetFolder[0]) {
        for (LPSTR q = TargetFolder; *q; q++) {
            if (*q == '"') {
                *q = 0;
                break;
            }
        }
    }
}
