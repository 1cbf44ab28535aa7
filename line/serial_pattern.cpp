/*
 * Turns a small glob text into a list of atoms and decides whether a serial number may be used.
 * Compile builds the list once, and Matches then walks it against a serial without changing it, so
 * one compiled pattern can check many serials. CheckSerial joins the two rules: the fixed one on
 * length and characters first, then the pattern. Failures come back as false with a sentence
 * written through the string pointer, which must not be null.
 */
#include "serial_pattern.h"

#include <cctype>
#include <cstdio>

namespace line {

bool SerialPattern::Atom::Takes(char x) const {
    // The cast matters because isdigit is undefined for a negative char other than EOF.
    const unsigned char u = static_cast<unsigned char>(x);
    switch (kind) {
    case Literal:
        return x == c;
    case Any:
        return true;
    case Digit:
        return std::isdigit(u) != 0;
    case Letter:
        return (x >= 'A' && x <= 'Z') || (x >= 'a' && x <= 'z');
    // A star consumes nothing here; Matches handles it before it calls Takes.
    case Star:
        return false;
    case Set:
        for (const auto& [lo, hi] : ranges)
            if (x >= lo && x <= hi)
                return true;
        return false;
    }
    return false;
}

bool SerialPattern::Compile(const std::string& text, std::string* error) {
    // Clearing first means a failed Compile leaves an empty pattern, which matches every serial,
    // so callers must heed the result.
    atoms_.clear();
    text_.clear();
    const std::string shown = "SerialPattern '" + text + "'";
    if (text.empty()) {
        *error = shown + " is empty";
        return false;
    }
    if (text.size() > kMaxPatternBytes) {
        *error = "SerialPattern is " + std::to_string(text.size()) + " characters long: at most " +
                 std::to_string(kMaxPatternBytes);
        return false;
    }
    std::vector<Atom> atoms;
    for (size_t i = 0; i < text.size(); ++i) {
        Atom a;
        const char ch = text[i];
        if (ch == '?') {
            a.kind = Atom::Any;
        } else if (ch == '#') {
            a.kind = Atom::Digit;
        } else if (ch == '@') {
            a.kind = Atom::Letter;
        } else if (ch == '*') {
            if (!atoms.empty() && atoms.back().kind == Atom::Star)
                continue; // "**" is "*"
            a.kind = Atom::Star;
        } else if (ch == '\\') {
            if (i + 1 == text.size()) {
                *error = shown + " ends with a lone '\\' (write '\\\\' for a backslash)";
                return false;
            }
            // Stepping i past the escaped character keeps it from being read as a wildcard; kind
            // stays at its default, Literal.
            a.c = text[++i];
        } else if (ch == '[') {
            a.kind = Atom::Set;
            size_t j = i + 1;
            for (; j < text.size() && text[j] != ']'; ++j) {
                char lo = text[j], hi = lo;
                // A '-' makes a range only with a character on both sides, so in "[A-]" it stands
                // for itself. "[A-F0-9]" gives the pairs A-F and 0-9. A backslash has no special
                // meaning inside a set, and the first ']' closes it.
                if (j + 2 < text.size() && text[j + 1] == '-' && text[j + 2] != ']') {
                    hi = text[j + 2];
                    j += 2;
                }
                if (hi < lo) {
                    *error = shown + " has the range " + std::string(1, lo) + "-" +
                             std::string(1, hi) + " backwards";
                    return false;
                }
                a.ranges.push_back({lo, hi});
            }
            if (j == text.size()) {
                *error = shown + " opens a set '[' that no ']' closes";
                return false;
            }
            if (a.ranges.empty()) {
                *error = shown + " has an empty set '[]'";
                return false;
            }
            // Leaves i on the ']', and the loop's increment moves past it.
            i = j;
        } else {
            a.c = ch;
        }
        atoms.push_back(std::move(a));
    }
    // The members are set only once the whole text has parsed, so no half-built pattern is kept.
    atoms_ = std::move(atoms);
    text_ = text;
    return true;
}

// The glob walk: on a mismatch go back to the last star and let it take
// one more character. Each star restarts at most once per serial position,
// so the steps are at most atoms x characters.
bool SerialPattern::Matches(const std::string& serial) const {
    if (atoms_.empty())
        return true;
    size_t p = 0, s = 0;
    size_t starP = std::string::npos, starS = 0;
    while (s < serial.size()) {
        if (p < atoms_.size() && atoms_[p].kind == Atom::Star) {
            // The star first takes nothing; starP and starS record where to resume.
            starP = p++;
            starS = s;
        } else if (p < atoms_.size() && atoms_[p].Takes(serial[s])) {
            ++p;
            ++s;
        } else if (starP != std::string::npos) {
            // With "A*1" and "A121", the first '1' uses up the pattern too early, so the star
            // grows to "12" and the last '1' then matches.
            p = starP + 1;
            s = ++starS;
        } else {
            return false;
        }
    }
    // Stars left over can match nothing, so "SN*" accepts "SN"; any other atom left means the
    // serial was too short.
    while (p < atoms_.size() && atoms_[p].kind == Atom::Star)
        ++p;
    return p == atoms_.size();
}

bool SerialIsWellFormed(const std::string& serial, std::string* why) {
    if (serial.empty()) {
        *why = "the serial number is empty";
        return false;
    }
    if (serial.size() > kMaxSerialBytes) {
        *why = "the serial number is " + std::to_string(serial.size()) +
               " characters long: at most " + std::to_string(kMaxSerialBytes);
        return false;
    }
    for (char c : serial) {
        const unsigned char u = static_cast<unsigned char>(c);
        // isalnum follows the locale, so the 0x80 bound keeps out accented letters.
        if (!(std::isalnum(u) && u < 0x80) && c != '.' && c != '_' && c != '-') {
            char code[8];
            std::snprintf(code, sizeof code, "0x%02X", u);
            *why = "the serial number holds the character " +
                   (u >= 0x21 && u < 0x7f ? "'" + std::string(1, c) + "'" : std::string(code)) +
                   ": only A-Z, a-z, 0-9, '.', '_' and '-' are taken";
            return false;
        }
    }
    // The empty case has already returned, so serial[0] is a real character.
    if (serial[0] == '.' || serial[0] == '-') {
        *why = "the serial number '" + serial + "' starts with '" + serial.substr(0, 1) +
               "': it must start with a letter, a digit or '_'";
        return false;
    }
    return true;
}

bool CheckSerial(const std::string& serial, const SerialPattern& pattern, std::string* why) {
    // Running this first caps the length Matches has to walk and keeps control characters out of
    // the mismatch message.
    if (!SerialIsWellFormed(serial, why))
        return false;
    if (!pattern.Matches(serial)) {
        *why = "the serial number '" + serial + "' does not match the plan's SerialPattern '" +
               pattern.Text() + "'";
        return false;
    }
    return true;
}

} // namespace line
