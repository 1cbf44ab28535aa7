// The pattern a module's serial number must match before the unit is
// tested, and the rule every serial number keeps whatever the pattern says.
//
// A pattern is a small glob, matched against the whole serial number, case
// and all:
//   ?        any one character
//   #        one digit (0-9)
//   @        one letter (A-Z, a-z)
//   *        any run of characters, none too
//   [...]    one character of the set: characters and ranges ("[A-F0-9]")
//   \c       the character c itself (a "\*" is a star)
//   other    the character itself
// A glob rather than a regular expression: a pattern comes from a file and
// a serial number from a scanner, and a matcher with back-references or
// nested repetition can take exponential time on a hostile pair. Here both
// are bounded (a pattern of at most kMaxPatternBytes, a serial number of at
// most kMaxSerialBytes) and the match is the two-pointer glob walk, at most
// pattern atoms x serial characters steps (64 x 64): bounded, whatever the
// input.
//
// Whatever the pattern, a serial number is 1 to 64 characters of A-Z, a-z,
// 0-9, ".", "_" and "-", not starting with "." or "-": it names the unit's
// folder and goes into the records and onto the terminal, so a "/", a
// blank or a control character has no place in it.
//
// Error contract: nothing throws. Compile answers false with a sentence
// naming the pattern and what is wrong; CheckSerial answers false with the
// reason in words.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace line {

constexpr size_t kMaxPatternBytes = 128;
constexpr size_t kMaxSerialBytes = 64;

class SerialPattern {
public:
    // Compiles `text`; false with *error when it is empty, too long, or
    // holds an unclosed "[", an empty set, a reversed range or a lone "\"
    // at its end.
    bool Compile(const std::string& text, std::string* error);
    const std::string& Text() const { return text_; }
    bool Empty() const { return atoms_.empty(); }
    // Whether the whole of `serial` matches. An empty pattern matches
    // every serial number.
    bool Matches(const std::string& serial) const;

private:
    struct Atom {
        enum Kind { Literal, Any, Digit, Letter, Star, Set } kind = Literal;
        char c = 0;
        std::vector<std::pair<char, char>> ranges; // Set
        bool Takes(char x) const;
    };
    std::string text_;
    std::vector<Atom> atoms_;
};

// The rule every serial number keeps (above); false with the reason.
bool SerialIsWellFormed(const std::string& serial, std::string* why);

// Both: well formed and matching `pattern`; false with the reason, which
// names the serial number and the pattern.
bool CheckSerial(const std::string& serial, const SerialPattern& pattern, std::string* why);

} // namespace line
