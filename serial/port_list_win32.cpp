// The port listing on Windows (port_list.h). The system keeps the names of
// its serial ports in the registry (HARDWARE\DEVICEMAP\SERIALCOMM, one value
// per port, its data the name: "COM3"); a name is present when the DOS
// device namespace knows it, and what it stands for ("\Device\Serial0",
// "\Device\VCP0") is its description. Nothing here opens a port. Windows
// has no console among its serial ports, no permission bits on them and no
// way for another program to see who holds one: those facts stay empty.
//
// Under Wine the same key holds, besides the ports the prefix names in
// HKLM\Software\Wine\Ports, a COM number Wine gave by itself to each of the
// host's serial devices it found (/dev/ttyS0 first, which on a Linux host is
// often the system console). Nothing on this side tells which device such a
// number stands for without opening it, so under Wine only the named ports
// are listed; any other can still be typed by name.
#include "port_list.h"

#include <windows.h>

#include <algorithm>

namespace {

// "COM3" or "\\.\COM12" as the name a person and the settings file use.
std::string ShortName(const std::string& name) {
    return name.compare(0, 4, "\\\\.\\") == 0 ? name.substr(4) : name;
}

// What the DOS device `name` stands for, empty when there is no such device.
std::string DosTarget(const std::string& name) {
    char target[1024];
    DWORD n = QueryDosDeviceA(name.c_str(), target, sizeof target);
    return n ? std::string(target) : std::string();
}

// Whether this process runs under Wine: its ntdll has Wine's own exports.
bool UnderWine() {
    HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// The names of the values of HKLM\`path` (upper-cased), empty when the key
// cannot be read.
std::vector<std::string> ValueNames(const char* path) {
    std::vector<std::string> names;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return names;
    for (DWORD i = 0;; ++i) {
        char value[256];
        DWORD valueSize = sizeof value;
        const LONG r = RegEnumValueA(key, i, value, &valueSize, nullptr, nullptr, nullptr, nullptr);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS)
            continue;
        std::string name(value, valueSize);
        for (char& c : name)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        names.push_back(name);
    }
    RegCloseKey(key);
    return names;
}

} // namespace

PortInfo DescribePort(const std::string& portNameOrPath, const ConsoleSources&) {
    PortInfo info;
    std::string path;
    if (!PortPath(portNameOrPath, path))
        return info;
    const std::string name = ShortName(path);
    info.device = name;
    info.iniName = name.size() <= 7 ? name : std::string();
    const std::string target = DosTarget(name);
    info.present = !target.empty();
    info.isTerminal = info.present;
    info.readable = info.writable = info.present;
    info.description = target;
    info.transport = target.compare(0, 14, "\\Device\\Serial") == 0 ? "native" : "unknown";
    return info;
}

std::vector<std::string> FindSerialDevices(std::string* error, const std::string&) {
    std::vector<std::string> names;
    HKEY key = nullptr;
    LONG r = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key);
    if (r == ERROR_FILE_NOT_FOUND)
        return names; // no serial port was ever seen: no list, no error
    if (r != ERROR_SUCCESS) {
        if (error)
            *error = "cannot read the serial ports from the registry (HARDWARE\\DEVICEMAP\\"
                     "SERIALCOMM): error " +
                     std::to_string(r);
        return names;
    }
    for (DWORD i = 0;; ++i) {
        char value[256];
        DWORD valueSize = sizeof value;
        BYTE data[256];
        DWORD dataSize = sizeof data - 1, type = 0;
        r = RegEnumValueA(key, i, value, &valueSize, nullptr, &type, data, &dataSize);
        if (r == ERROR_NO_MORE_ITEMS)
            break;
        if (r != ERROR_SUCCESS || type != REG_SZ)
            continue;
        data[dataSize] = 0;
        std::string name(reinterpret_cast<char*>(data));
        if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
            names.push_back(name);
    }
    RegCloseKey(key);
    if (UnderWine()) {
        const std::vector<std::string> named = ValueNames("Software\\Wine\\Ports");
        names.erase(std::remove_if(names.begin(), names.end(),
                                   [&named](const std::string& n) {
                                       return std::find(named.begin(), named.end(), n) ==
                                              named.end();
                                   }),
                    names.end());
    }
    return names;
}

// The pseudo-terminals of the POSIX systems have no counterpart here.
std::vector<PortInfo> FindServedPseudoTerminals(const std::string&) {
    return {};
}
