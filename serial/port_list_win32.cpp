// The port listing on Windows (port_list.h). The system keeps the names of
// its serial ports in the registry (HARDWARE\DEVICEMAP\SERIALCOMM, one value
// per port, its data the name: "COM3"); a name is present when the DOS
// device namespace knows it, and what it stands for ("\Device\Serial0",
// "\Device\VCP0") is its description. Nothing here opens a port. Windows
// has no console among its serial ports, no permission bits on them and no
// way for another program to see who holds one: those facts stay empty.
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
    return names;
}

// The pseudo-terminals of the POSIX systems have no counterpart here.
std::vector<PortInfo> FindServedPseudoTerminals(const std::string&) {
    return {};
}
