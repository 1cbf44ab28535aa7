// window_texts.exe: prints what the visible windows of the desktop show, as a
// person reads it, for the window cases run under Wine
// (tests/window_cases/run_cases.py). X11 sees only the frames Wine makes, not
// the controls inside them; run in the same Wine prefix as the program, this
// asks Windows itself: each visible top-level window's title and screen
// rectangle, then each visible child's class, text and rectangle, and the
// rows of a list view.
//
// Output: one JSON object a line, one for each top-level window:
//   {"title":"...","rect":[l,t,r,b],"controls":[{"class":"Static","text":"...",
//    "rect":[l,t,r,b],"rows":[["COM4","Port=COM4",...],...]}, ...]}
//
// Error contract: nothing throws; a window that does not answer within a
// second is listed with the text it had; exit 0 always (an empty desktop
// prints nothing).
#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string Utf8(const std::wstring& w) {
    if (w.empty())
        return {};
    const int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0,
                                      nullptr, nullptr);
    std::string out(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), out.data(), n, nullptr,
                        nullptr);
    return out;
}

std::string Json(const std::string& s) {
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

std::string Rect(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return "[" + std::to_string(r.left) + "," + std::to_string(r.top) + "," +
           std::to_string(r.right) + "," + std::to_string(r.bottom) + "]";
}

// WM_GETTEXT is marshalled between processes; GetWindowText of another
// process's control gives only its caption as stored, not an edit's text.
std::string TextOf(HWND w) {
    DWORD_PTR len = 0;
    if (!SendMessageTimeoutW(w, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 1000, &len))
        return {};
    std::wstring text(len + 1, L'\0');
    DWORD_PTR got = 0;
    if (!SendMessageTimeoutW(w, WM_GETTEXT, len + 1, reinterpret_cast<LPARAM>(text.data()),
                             SMTO_ABORTIFHUNG, 1000, &got))
        return {};
    text.resize(got);
    return Utf8(text);
}

// A list view's rows: its messages carry pointers into the owner's memory,
// so the item structure and the text buffer are made there.
std::string ListRows(HWND list) {
    DWORD pid = 0;
    GetWindowThreadProcessId(list, &pid);
    HANDLE process = OpenProcess(PROCESS_VM_OPERATION | PROCESS_VM_READ | PROCESS_VM_WRITE, FALSE, pid);
    if (process == nullptr)
        return "[]";
    const int rows = static_cast<int>(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0));
    HWND header = reinterpret_cast<HWND>(SendMessageW(list, LVM_GETHEADER, 0, 0));
    const int cols = header ? std::max(1, static_cast<int>(SendMessageW(header, HDM_GETITEMCOUNT, 0, 0))) : 1;
    constexpr int kChars = 512;
    const SIZE_T size = sizeof(LVITEMW) + kChars * sizeof(wchar_t);
    auto* remote = static_cast<char*>(VirtualAllocEx(process, nullptr, size, MEM_COMMIT, PAGE_READWRITE));
    std::string out = "[";
    for (int r = 0; remote != nullptr && r < rows; ++r) {
        out += r ? ",[" : "[";
        for (int c = 0; c < cols; ++c) {
            LVITEMW item{};
            item.iSubItem = c;
            item.cchTextMax = kChars;
            item.pszText = reinterpret_cast<LPWSTR>(remote + sizeof(LVITEMW));
            WriteProcessMemory(process, remote, &item, sizeof item, nullptr);
            const auto n = SendMessageW(list, LVM_GETITEMTEXTW, r, reinterpret_cast<LPARAM>(remote));
            std::wstring text(kChars, L'\0');
            ReadProcessMemory(process, remote + sizeof(LVITEMW), text.data(), kChars * sizeof(wchar_t),
                              nullptr);
            text.resize(static_cast<size_t>(std::max<LRESULT>(0, std::min<LRESULT>(n, kChars))));
            out += (c ? "," : "") + Json(Utf8(text));
        }
        out += "]";
    }
    if (remote != nullptr)
        VirtualFreeEx(process, remote, 0, MEM_RELEASE);
    CloseHandle(process);
    return out + "]";
}

BOOL CALLBACK Child(HWND w, LPARAM param) {
    if (!IsWindowVisible(w))
        return TRUE;
    auto* out = reinterpret_cast<std::string*>(param);
    wchar_t cls[128] = {};
    GetClassNameW(w, cls, 128);
    const std::string name = Utf8(cls);
    if (out->back() != '[')
        *out += ",";
    *out += "{\"class\":" + Json(name) + ",\"text\":" + Json(TextOf(w)) + ",\"rect\":" + Rect(w);
    if (name == "SysListView32")
        *out += ",\"rows\":" + ListRows(w);
    *out += "}";
    return TRUE;
}

BOOL CALLBACK TopLevel(HWND w, LPARAM) {
    if (!IsWindowVisible(w))
        return TRUE;
    std::string line = "{\"title\":" + Json(TextOf(w)) + ",\"rect\":" + Rect(w) + ",\"controls\":[";
    EnumChildWindows(w, Child, reinterpret_cast<LPARAM>(&line));
    line += "]}\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return TRUE;
}

} // namespace

int main() {
    EnumWindows(TopLevel, 0);
    std::fflush(stdout);
    return 0;
}
