// The serial ports of the machine and what is known of each, for choosing
// the "Port" of the settings file and for telling why a port cannot be used.
//
// Nothing here writes to a port or changes its settings. DescribePort never
// opens the device: it looks at the device file (stat, permissions), the
// system's console list, sysfs and /proc (locks, open descriptors).
// ListPorts enumerates with libserialport, which on Linux may briefly open
// a built-in UART read-only to see whether hardware is behind it; it is used
// only for the listing, never to read or write (our own port layer does
// that, and the library refuses the pseudo-terminals the tests and the
// camera simulator use).
//
// Error contract: nothing throws. DescribePort always returns a PortInfo;
// a device that is not there has present false. ListPorts returns the ports
// found and leaves *error empty, or an empty list and *error (when not null)
// one sentence saying why the listing failed. An empty list with an empty
// error means the machine has no serial port the library can see.
#pragma once

#include <string>
#include <vector>

struct PortHolder {
    int pid = 0;
    std::string program;
    // It holds the other (master) end of this pseudo-terminal and no lock:
    // the program that serves the port (a simulator), not one competing
    // for it.
    bool otherEnd = false;
};

struct PortInfo {
    std::string device;      // "/dev/ttyUSB0"
    std::string iniName;     // what to write as Port= ("ttyUSB0", "COM1", "pts/3"); empty when
                             // the device cannot be named within Port's 7 characters
    std::string description; // libserialport's description, or ""
    std::string driver;      // kernel driver ("ftdi_sio", "pl2303", "serial8250", "pty"), or ""
    std::string transport;   // "usb", "native", "bluetooth", "pty", "unknown"
    int usbVendor = -1, usbProduct = -1;
    std::string manufacturer, product, serialNumber;
    bool present = false, isTerminal = false, readable = false, writable = false;
    std::string group;               // owning group of the device node
    std::string accessHint;          // e.g. "add yourself to the group dialout", "" when usable
    bool isConsole = false;          // the machine's system console: never offered for a camera
    std::vector<PortHolder> holders; // other processes holding it (lock or open descriptor)
};

// Facts about one device path or Port name, found without opening or writing to it.
PortInfo DescribePort(const std::string& portNameOrPath);

// Every serial port of the machine (libserialport), each described as above; `error` gets a
// sentence when the listing itself failed. Empty list + empty error: none found.
std::vector<PortInfo> ListPorts(std::string* error);

// What a listing with no port says.
extern const char* const
    kNoPortsFound; // "no serial ports found; a port can still be typed by name"

// One line for a person: the device, the name for the settings file and the
// facts, e.g. "/dev/ttyUSB0  Port=ttyUSB0  FT232R USB UART (usb, ftdi_sio,
// 0403:6001, serial A123)  ready" or "... busy, held by process 4711 (minicom)".
std::string PortLine(const PortInfo& port);

// Whether the port may be offered for a camera (present, a terminal, not the
// system console); a port that is busy or lacks permission is still offered,
// with its line saying why it would fail.
bool OfferForCamera(const PortInfo& port);
