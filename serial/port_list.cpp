// The listing of the machine's serial ports, and the words a person reads
// about a port. The devices and the facts about each come from the
// platform's file (FindSerialDevices, DescribePort); libserialport adds what
// it knows of USB adapters, asked by name.
#include "port_list.h"

#ifndef _WIN32
#include <libserialport.h>
#endif

#include <algorithm>
#include <cctype>
#include <cstdio>

// Gathers the machine's serial ports into sorted PortInfo records and turns such a record into
// text. ListPorts takes the paths from FindSerialDevices, has DescribePort fill a record for each
// and, except on Windows, lays libserialport's answers over it. The functions after it work from a
// finished record alone and look up nothing themselves, so their words are as old as the record.
// PortLine puts the name and facts together and leaves the ending to PortState.
const char* const kNoPortsFound = "no serial ports found; a port can still be typed by name";

namespace {

// A null from the library becomes an empty string. The copy matters too: the library's strings
// belong to the sp_port and end with sp_free_port, while the PortInfo lives on.
[[maybe_unused]] std::string Text(const char* s) { // unused on Windows
    return s ? std::string(s) : std::string();
}

// "/dev/ttyS10" after "/dev/ttyS9": the number in a name counts as a number.
bool NaturalLess(const std::string& a, const std::string& b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isdigit(static_cast<unsigned char>(a[i])) &&
            isdigit(static_cast<unsigned char>(b[j]))) {
            size_t ei = i, ej = j;
            while (ei < a.size() && isdigit(static_cast<unsigned char>(a[ei])))
                ++ei;
            while (ej < b.size() && isdigit(static_cast<unsigned char>(b[ej])))
                ++ej;
            const std::string na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
            // A longer run of digits counts as the larger number, so "9" (one digit) comes before
            // "10" (two) without any conversion that a long run could overflow. Runs of equal
            // length compare correctly as text.
            if (na.size() != nb.size())
                return na.size() < nb.size();
            if (na != nb)
                return na < nb;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    // One name has run out here, and the one with less left goes first. Equal names give false, as
    // std::sort requires of its comparison.
    return a.size() - i < b.size() - j;
}

} // namespace

std::vector<PortInfo> ListPorts(std::string* error) {
    std::string why;
    const std::vector<std::string> devices = FindSerialDevices(&why);
    // Written on success as well, so that a sentence left from an earlier call does not outlive
    // it.
    if (error)
        *error = why;
    std::vector<PortInfo> ports;
    for (const std::string& device : devices) {
        PortInfo info = DescribePort(device);
        // The library is asked about this one name: it reads what sysfs
        // says of it and opens nothing.
#ifndef _WIN32 // Windows: DescribePort says what the system knows
        sp_port* port = nullptr;
        // When the library does not know the name, the record stays as DescribePort filled it and
        // the port is still listed.
        if (sp_get_port_by_name(device.c_str(), &port) == SP_OK && port) {
            info.description = Text(sp_get_port_description(port));
            switch (sp_get_port_transport(port)) {
            case SP_TRANSPORT_USB: {
                info.transport = "usb";
                int vendor = -1, product = -1;
                // Without an answer the record keeps its -1 values, which PortLine takes as no ids
                // to show.
                if (sp_get_port_usb_vid_pid(port, &vendor, &product) == SP_OK) {
                    info.usbVendor = vendor;
                    info.usbProduct = product;
                }
                info.manufacturer = Text(sp_get_port_usb_manufacturer(port));
                info.product = Text(sp_get_port_usb_product(port));
                info.serialNumber = Text(sp_get_port_usb_serial(port));
                break;
            }
            case SP_TRANSPORT_BLUETOOTH:
                info.transport = "bluetooth";
                break;
            case SP_TRANSPORT_NATIVE:
                // The library's "native" only fills a gap: a transport DescribePort has already
                // worked out is kept.
                if (info.transport == "unknown")
                    info.transport = "native";
                break;
            }
        }
        // Reached after a failed lookup too; port is then null, which sp_free_port accepts.
        sp_free_port(port);
#endif
        ports.push_back(std::move(info));
    }
    // FindSerialDevices promises no order, so the listing gets its own here.
    std::sort(ports.begin(), ports.end(),
              [](const PortInfo& a, const PortInfo& b) { return NaturalLess(a.device, b.device); });
    return ports;
}

bool OfferForCamera(const PortInfo& port) {
    return port.present && port.isTerminal && !port.isConsole;
}

std::string PortLine(const PortInfo& port) {
    std::string line = port.device.empty() ? std::string("(name refused)") : port.device;
    line +=
        port.iniName.empty() ? "  Port=? (no name within 7 characters)" : "  Port=" + port.iniName;
    // For a built-in port the library's description is the device's name.
    const std::string base = port.device.substr(port.device.rfind('/') + 1);
    // For "/dev/ttyS0" base is "ttyS0". In a name without a slash rfind gives npos, and adding 1
    // wraps to 0, so base is the whole name.
    if (!port.description.empty() && port.description != base)
        line += "  " + port.description;
    std::string facts = port.transport;
    if (!port.driver.empty() && port.driver != port.transport) // a pty's driver is "pty"
        facts += ", " + port.driver;
    if (port.usbVendor >= 0 && port.usbProduct >= 0) {
        char ids[16];
        // The masks hold each id to four hex digits, so the text is nine characters and a NUL, as
        // in "0403:6001", and fits ids.
        std::snprintf(ids, sizeof ids, "%04x:%04x", port.usbVendor & 0xffff,
                      port.usbProduct & 0xffff);
        facts += std::string(", ") + ids;
    }
    std::string maker = port.manufacturer;
    // The product is left out when the description, already in the line, contains it.
    if (!port.product.empty() && port.description.find(port.product) == std::string::npos)
        maker += (maker.empty() ? "" : " ") + port.product;
    if (!maker.empty())
        facts += ", " + maker;
    if (!port.serialNumber.empty())
        facts += ", serial " + port.serialNumber;
    line += "  (" + facts + ")";

    return line + "  " + PortState(port);
}

std::string PortState(const PortInfo& port) {
    std::vector<std::string> state;
    if (!port.present) {
        state.push_back("absent");
    } else {
        if (!port.isTerminal)
            state.push_back("not a terminal");
        if (port.isConsole)
            state.push_back("system console, not offered for a camera");
        // A program serving a pseudo-terminal's other end is no rival.
        std::string busy, served;
        for (const PortHolder& h : port.holders) {
            std::string& list = h.otherEnd ? served : busy;
            list += (list.empty() ? "" : ", ") +
                    ("process " + std::to_string(h.pid) + " (" + h.program + ")");
        }
        if (!busy.empty())
            state.push_back("busy, held by " + busy);
        if (!port.readable || !port.writable)
            state.push_back("no permission (group " + port.group + "): " + port.accessHint);
        // Tested before the served entry is added: a program at the other end does not stop the
        // port from being ready, which gives "ready; other end held by process 42 (camsim)".
        if (state.empty())
            state.push_back("ready");
        if (!served.empty())
            state.push_back("other end held by " + served);
    }
    std::string text;
    for (size_t i = 0; i < state.size(); ++i)
        text += (i ? "; " : "") + state[i];
    return text;
}

std::string PortKind(const PortInfo& port) {
    if (port.transport == "pty")
        return "pseudo-terminal";
    if (port.transport == "usb")
        return "USB serial";
    if (port.transport == "native")
        return "built-in";
    if (port.transport == "bluetooth")
        return "Bluetooth";
    return port.transport;
}

std::string PortDescription(const PortInfo& p) {
    if (p.transport == "pty") {
        for (const PortHolder& h : p.holders)
            if (h.otherEnd)
                return "served by " + h.program; // its process is in PortState
        return "pseudo-terminal";
    }
    std::string text = p.description;
    // A maker already named in the description is not repeated. With no description the maker
    // stands alone, and with neither the device path is returned.
    if (!p.manufacturer.empty() && text.find(p.manufacturer) == std::string::npos)
        text += (text.empty() ? "" : ", ") + p.manufacturer;
    return text.empty() ? p.device : text;
}
