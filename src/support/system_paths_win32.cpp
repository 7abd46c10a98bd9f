// Paths from the system in every character they hold. The portable code works
// on 8-bit texts in the ANSI code page; a system path that the code page
// cannot hold reaches it in its ANSI form ("?" for each missing character, a
// character no Windows file name has), and its wide form is kept here and put
// back wherever that ANSI form meets a wide call.
#include "support/win32_support.h"

#include <vector>

namespace {

struct KeptPath {
    std::string ansi;  // as the portable code holds it
    std::wstring wide; // as the system gave it
    bool ambiguous = false; // two wide forms share this ANSI form: neither is put back
};

std::vector<KeptPath>& keptPaths() {
    static std::vector<KeptPath> paths;
    return paths;
}

// A second, different wide form for the same ANSI form makes it name neither:
// a path that cannot be opened fails clearly, one put back wrong would name
// another user's folder or another file.
void keep(const std::string& ansi, std::wstring_view wide) {
    for (KeptPath& kept : keptPaths())
        if (kept.ansi == ansi) {
            if (kept.wide != wide)
                kept.ambiguous = true;
            return;
        }
    keptPaths().push_back({ansi, std::wstring(wide)});
}

bool endsComponent(const std::string& text, std::size_t at) {
    return at == text.size() || text[at] == '\\' || text[at] == '"' || text[at] == ' ' ||
           text[at] == '\t';
}

// The longest kept ANSI form that stands at `at` of `text` as whole components.
const KeptPath* keptPathAt(const std::string& text, std::size_t at) {
    const KeptPath* best = nullptr;
    for (const KeptPath& kept : keptPaths()) {
        if (!kept.ambiguous && text.compare(at, kept.ansi.size(), kept.ansi) == 0 &&
            endsComponent(text, at + kept.ansi.size()) &&
            (best == nullptr || kept.ansi.size() > best->ansi.size()))
            best = &kept;
    }
    return best;
}

// Widens `text`, putting back the wide form of every kept path found at a
// position `startsPath` allows.
template <typename StartsPath> std::wstring widen(const std::string& text, StartsPath startsPath) {
    if (keptPaths().empty())
        return ansiToWide(text);
    std::wstring wide;
    std::size_t plain = 0; // start of the text not yet widened
    for (std::size_t at = 0; at < text.size(); ++at) {
        if (!startsPath(at))
            continue;
        const KeptPath* kept = keptPathAt(text, at);
        if (kept == nullptr)
            continue;
        wide += ansiToWide(text.substr(plain, at - plain)) + kept->wide;
        at += kept->ansi.size();
        plain = at;
        --at;
    }
    return wide + ansiToWide(text.substr(plain));
}

} // namespace

// The ANSI form without best-fit replacements ("Ł" stays "?", never "L", which
// could name another, real folder).
std::string wideToAnsi(std::wstring_view wide) {
    if (wide.empty())
        return {};
    DWORD flags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
    int length = WideCharToMultiByte(CP_ACP, flags, wide.data(), static_cast<int>(wide.size()),
                                     nullptr, 0, nullptr, nullptr);
    std::string ansi(static_cast<std::size_t>(length), '\0');
    WideCharToMultiByte(CP_ACP, flags, wide.data(), static_cast<int>(wide.size()), ansi.data(),
                        length, nullptr, nullptr);
    return ansi;
}

std::wstring ansiToWide(const std::string& text) {
    if (text.empty())
        return {};
    int length =
        MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
    return wide;
}


std::string pathFromSystem(const std::wstring& wide) {
    std::string ansi = wideToAnsi(wide);
    if (ansiToWide(ansi) == wide)
        return ansi;
    // The folders above it are kept too: the portable code may cut the path back.
    for (std::size_t end = wide.find(L'\\'); end != std::wstring::npos;
         end = wide.find(L'\\', end + 1)) {
        std::wstring_view folder(wide.data(), end);
        std::string folderAnsi = wideToAnsi(folder);
        if (ansiToWide(folderAnsi) != folder)
            keep(folderAnsi, folder);
    }
    std::wstring_view whole(wide);
    while (!whole.empty() && whole.back() == L'\\')
        whole.remove_suffix(1);
    keep(wideToAnsi(whole), whole);
    return ansi;
}

std::wstring pathToWide(const std::string& path) {
    return widen(path, [](std::size_t at) { return at == 0; });
}

std::wstring commandLineToWide(const std::string& commandLine) {
    return widen(commandLine, [&commandLine](std::size_t at) {
        return at == 0 || commandLine[at - 1] == '"' || commandLine[at - 1] == ' ' ||
               commandLine[at - 1] == '\t';
    });
}

// Values are cut as the option readers cut them: a quoted value up to its
// closing quote, any other up to the next blank.
void keepPathsAmongArguments(const std::wstring& argumentText) {
    std::size_t at = 0;
    while (at < argumentText.size()) {
        if (argumentText[at] == L' ') {
            ++at;
            continue;
        }
        bool quoted = argumentText[at] == L'"';
        std::size_t begin = quoted ? at + 1 : at;
        std::size_t end = argumentText.find(quoted ? L'"' : L' ', begin);
        if (end == std::wstring::npos)
            end = argumentText.size();
        std::wstring value = argumentText.substr(begin, end - begin);
        if (value.find(L'\\') != std::wstring::npos)
            pathFromSystem(value);
        at = end + 1;
    }
}
