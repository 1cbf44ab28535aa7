// The serial ports of the machine and what is known of each, for choosing
// the "Port" of the settings file and for telling why a port cannot be used.
//
// Nothing here opens a device, writes to a port or changes its settings.
// DescribePort looks at the device file (stat, permissions), the system's
// console list, sysfs and /proc (locks, open descriptors). FindSerialDevices
// walks the kernel's list of terminals in sysfs; a built-in UART that has no
// chip behind it (the 8250 driver keeps spare ports) is told by the type the
// serial core publishes there, not by opening it to ask. libserialport adds
// what it knows of USB adapters, asked by name only (it reads sysfs for
// that); it never opens, reads or writes a port here (our own port layer
// does that, and the library refuses the pseudo-terminals the tests and the
// camera simulator use).
//
// Error contract: nothing throws. DescribePort always returns a PortInfo;
// a device that is not there has present false. ListPorts returns the ports
// found and leaves *error empty, or an empty list and *error (when not null)
// one sentence saying why the listing failed. An empty list with an empty
// error means the machine has no serial port the library can see.
#pragma once

#include "port.h"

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

// Facts about one device path or Port name, found without opening or writing to it;
// `consoles` tells which devices are the system console.
PortInfo DescribePort(const std::string& portNameOrPath,
                      const ConsoleSources& consoles = ConsoleSources{});

// The device paths ("/dev/ttyUSB0") of the terminals in `ttyClassDir` that
// stand for hardware: not the virtual ones (consoles, pseudo-terminal
// masters), and not a UART whose type the serial core gives as 0 (no chip
// behind it). Read from sysfs only; in no particular order. An empty list
// and `error` (when not null) set when the directory cannot be read.
std::vector<std::string> FindSerialDevices(std::string* error,
                                           const std::string& ttyClassDir = "/sys/class/tty");

// Every serial port of the machine (FindSerialDevices), each described as above with what
// libserialport knows of it; `error` gets a sentence when the listing itself failed. Empty
// list + empty error: none found.
std::vector<PortInfo> ListPorts(std::string* error);

// The pseudo-terminals in `ptsDir` whose other end a program holds (a
// simulator serving the port), each described as above; found from the
// directory and /proc only, none opened. Empty when there are none or the
// directory cannot be read. Ordered by number.
std::vector<PortInfo> FindServedPseudoTerminals(const std::string& ptsDir = "/dev/pts");

// What a listing with no port says.
extern const char* const
    kNoPortsFound; // "no serial ports found; a port can still be typed by name"

// One line for a person: the device, the name for the settings file and the
// facts, e.g. "/dev/ttyUSB0  Port=ttyUSB0  FT232R USB UART (usb, ftdi_sio,
// 0403:6001, serial A123)  ready" or "... busy, held by process 4711 (minicom)".
std::string PortLine(const PortInfo& port);
// The end of that line alone: "ready", "busy, held by process 4711
// (minicom)", "absent", "system console, not offered for a camera"...
std::string PortState(const PortInfo& port);
// What kind of port it is, for a person: "pseudo-terminal", "USB serial",
// "built-in", "Bluetooth", else the transport as it is ("unknown").
std::string PortKind(const PortInfo& port);
// What the port is, in a few words: the adapter's description (and its
// maker), "served by camsim" for a pseudo-terminal a program serves, else
// the device.
std::string PortDescription(const PortInfo& port);

// Whether the port may be offered for a camera (present, a terminal, not the
// system console); a port that is busy or lacks permission is still offered,
// with its line saying why it would fail.
bool OfferForCamera(const PortInfo& port);
