// tarvik-snap --list-ports: the machine's serial ports, one a line with
// what is known of each, or with --json a JSON list of objects. Nothing is
// opened or written on any port (port_list.h); the list may be empty, which
// is an answer too.
#include "list_ports.h"

#include "port_list.h"

#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

// Empty text is written as null, not left out, so a script finds the same keys for every port.
nlohmann::ordered_json OrNull(const std::string& text) {
    return text.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(text);
}

// A negative id is written as null; 0 stays a number.
nlohmann::ordered_json OrNull(int id) {
    return id < 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(id);
}

nlohmann::ordered_json PortJson(const PortInfo& p) {
    nlohmann::ordered_json holders = nlohmann::ordered_json::array();
    for (const PortHolder& h : p.holders)
        holders.push_back({{"pid", h.pid}, {"program", h.program}, {"other_end", h.otherEnd}});
    // The library makes an object of a braced list whose items are all pairs beginning with a
    // string, and ordered_json keeps the keys in this order. The summary is the same line the
    // plain listing prints.
    return {
        {"device", p.device},
        {"port_name", OrNull(p.iniName)},
        {"description", OrNull(p.description)},
        {"driver", OrNull(p.driver)},
        {"transport", p.transport},
        {"usb_vendor", OrNull(p.usbVendor)},
        {"usb_product", OrNull(p.usbProduct)},
        {"manufacturer", OrNull(p.manufacturer)},
        {"product", OrNull(p.product)},
        {"serial_number", OrNull(p.serialNumber)},
        {"present", p.present},
        {"terminal", p.isTerminal},
        {"readable", p.readable},
        {"writable", p.writable},
        {"group", OrNull(p.group)},
        {"access_hint", OrNull(p.accessHint)},
        {"console", p.isConsole},
        {"offered", OfferForCamera(p)},
        {"holders", holders},
        {"summary", PortLine(p)},
    };
}

} // namespace

ListPortsResult ListPortsCommand(bool json, FILE* out, std::string* error) {
    std::string why;
    const std::vector<PortInfo> ports = ListPorts(&why);
    // A failure is told by why, not by an empty list: a machine without ports goes on and ends as
    // Listed.
    if (!why.empty()) {
        *error = why;
        return ListPortsResult::ListingFailed;
    }
    std::string text;
    if (json) {
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const PortInfo& p : ports)
            list.push_back(PortJson(p));
        // Bytes that are not valid UTF-8 become U+FFFD; the library's default would throw on them.
        // With no ports the text is [], still valid JSON.
        text = list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
    } else if (ports.empty()) {
        text = std::string(kNoPortsFound) + "\n";
    } else {
        for (const PortInfo& p : ports)
            text += PortLine(p) + "\n";
    }
    // Cleared so that an older error is not reported as this one; if the failure sets no errno,
    // EIO stands in. The flush belongs to the test because output is buffered and a full disk may
    // show only then.
    errno = 0;
    if (std::fwrite(text.data(), 1, text.size(), out) != text.size() || std::fflush(out) != 0 ||
        std::ferror(out)) {
        *error = std::string("cannot write to standard output: ") +
                 std::strerror(errno != 0 ? errno : EIO);
        return ListPortsResult::OutputFailed;
    }
    return ListPortsResult::Listed;
}
