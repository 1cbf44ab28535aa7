#include "test_plan.h"

#include "ini_reader.h"
#include "read_file.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>

namespace line {

namespace {

const char* const kPlanKeys[] = {"Name", "Version", "Captures", "Count", "Retries",
                                 "SerialPattern"};

bool IsPlanKey(std::string_view name) {
    for (const char* k : kPlanKeys)
        if (name == k)
            return true;
    return false;
}

// A whole number within [low, high], digits only.
bool WholeNumber(std::string_view text, int low, int high, int* value) {
    if (text.empty() || text.size() > 6)
        return false;
    long v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        v = v * 10 + (c - '0');
    }
    if (v < low || v > high)
        return false;
    *value = static_cast<int>(v);
    return true;
}

// A key's value as read, with the line it was on.
struct Given {
    std::string value;
    size_t line = 0;
};

// "Retries=abc in [plan] of plan.ini, line 5"
std::string At(const std::string& key, const Given& g, const std::string& shown) {
    return key + "=" + g.value + " in [plan] of " + shown + ", line " + std::to_string(g.line);
}

// The [plan] lines by key, refusing what the section must not hold.
bool ReadPlanSection(const std::string& text, const std::string& shown,
                     std::map<std::string, Given>* keys, std::string* error) {
    ini::Lines lines(text);
    ini::Line l;
    bool inPlan = false;
    size_t planLine = 0;
    while (lines.Next(&l)) {
        const std::string at = shown + ", line " + std::to_string(l.number);
        if (ini::IsHeader(l.text)) {
            inPlan = ini::OpensSection(l.text, "plan");
            if (inPlan && planLine != 0) {
                *error = "a second [plan] at " + at + " (the first is at line " +
                         std::to_string(planLine) + ")";
                return false;
            }
            if (inPlan)
                planLine = l.number;
            else if (ini::Trim(l.text.substr(1, l.text.find(']') - 1)) == "plan") {
                *error = "the header " + std::string(l.text) + " at " + at +
                         " nearly opens [plan]: write it exactly \"[plan]\"";
                return false;
            }
            continue;
        }
        if (!inPlan || l.text.empty() || l.text[0] == ';' || l.text[0] == '#')
            continue;
        std::string_view name, value;
        if (!ini::SplitKeyLine(l.text, &name, &value)) {
            *error = "the line \"" + std::string(l.text) + "\" in [plan] at " + at +
                     " is neither Key=value nor a comment";
            return false;
        }
        if (!IsPlanKey(name)) {
            *error = "unknown key " + std::string(name) + " in [plan] at " + at +
                     " (keys: Name, Version, Captures, Count, Retries, SerialPattern)";
            return false;
        }
        auto [it, fresh] = keys->emplace(std::string(name), Given{std::string(value), l.number});
        if (!fresh) {
            *error = std::string(name) + " is given twice in [plan] of " + shown + ", lines " +
                     std::to_string(it->second.line) + " and " + std::to_string(l.number);
            return false;
        }
    }
    if (planLine == 0) {
        *error = shown + " has no [plan] section";
        return false;
    }
    return true;
}

bool PlainText(const std::string& key, const Given& g, const std::string& shown,
               std::string* out, std::string* error) {
    if (g.value.empty() || g.value.size() > 64) {
        *error = At(key, g, shown) + " must be 1 to 64 characters";
        return false;
    }
    for (unsigned char c : g.value)
        if (c < 0x20 || c == 0x7f) {
            *error = At(key, g, shown) + " holds a control character";
            return false;
        }
    *out = g.value;
    return true;
}

// "320x240.jpeg*2, 160x120.grey8": the kinds in order, each with its count
// (0 where Count applies).
bool ParseCaptures(const Given& g, const std::string& shown, std::vector<PlanCapture>* out,
                   std::string* error) {
    std::vector<PlanCapture> captures;
    size_t start = 0;
    while (start <= g.value.size()) {
        const size_t comma = g.value.find(',', start);
        const std::string item(ini::Trim(std::string_view(g.value).substr(
            start, comma == std::string::npos ? std::string::npos : comma - start)));
        const size_t star = item.find('*');
        const std::string words = item.substr(0, star);
        const size_t dot = words.find('.');
        const picture::ResolutionKind* r =
            dot == std::string::npos ? nullptr : picture::ParseResolution(words.substr(0, dot));
        const picture::PictureTypeKind* t =
            dot == std::string::npos ? nullptr : picture::ParsePictureType(words.substr(dot + 1));
        // By the kind's words exactly, as its [quality.RESOLUTION.TYPE]
        // section names it: "jpg" or a label would name no section.
        if (!r || !t || picture::KindWord({r->code, t->code}) != words) {
            *error = At("Captures", g, shown) + ": '" + item +
                     "' is no kind: write RESOLUTION.TYPE[*COUNT], e.g. 640x480.jpeg*2 "
                     "(resolutions: " + picture::ResolutionWords() +
                     "; types: " + picture::PictureTypeWords() + ")";
            return false;
        }
        PlanCapture c;
        c.kind = {r->code, t->code};
        c.count = 0;
        if (star != std::string::npos &&
            !WholeNumber(ini::Trim(std::string_view(item).substr(star + 1)), 1,
                         kMaxCapturesOfKind, &c.count)) {
            *error = At("Captures", g, shown) + ": the count of '" + item +
                     "' is not a whole number from 1 to " + std::to_string(kMaxCapturesOfKind);
            return false;
        }
        for (const PlanCapture& before : captures)
            if (before.kind == c.kind) {
                *error = At("Captures", g, shown) + ": " + picture::KindWord(c.kind) +
                         " is named twice: give it once with its count (*N)";
                return false;
            }
        captures.push_back(c);
        if (comma == std::string::npos)
            break;
        start = comma + 1;
    }
    *out = std::move(captures);
    return true;
}

} // namespace

int TestPlan::TotalCaptures() const {
    int total = 0;
    for (const PlanCapture& c : captures)
        total += c.count;
    return total;
}

bool ParseTestPlan(const std::string& text, const std::string& shown, const std::string& baseDir,
                   TestPlan* plan, std::string* error) {
    std::map<std::string, Given> keys;
    if (!ReadPlanSection(text, shown, &keys, error))
        return false;
    for (const char* required : {"Name", "Version", "Captures"})
        if (!keys.count(required)) {
            *error = "[plan] of " + shown + " gives no " + required;
            return false;
        }
    TestPlan p;
    p.source = shown;
    if (!PlainText("Name", keys["Name"], shown, &p.name, error) ||
        !PlainText("Version", keys["Version"], shown, &p.version, error) ||
        !ParseCaptures(keys["Captures"], shown, &p.captures, error))
        return false;
    int count = 1;
    if (keys.count("Count") && !WholeNumber(keys["Count"].value, 1, kMaxCapturesOfKind, &count)) {
        *error = At("Count", keys["Count"], shown) + " is not a whole number from 1 to " +
                 std::to_string(kMaxCapturesOfKind);
        return false;
    }
    for (PlanCapture& c : p.captures)
        if (c.count == 0)
            c.count = count;
    if (p.TotalCaptures() > kMaxPlanCaptures) {
        *error = At("Captures", keys["Captures"], shown) + " makes " +
                 std::to_string(p.TotalCaptures()) + " captures a unit: at most " +
                 std::to_string(kMaxPlanCaptures);
        return false;
    }
    if (keys.count("Retries") &&
        !WholeNumber(keys["Retries"].value, 0, kMaxRetries, &p.retries)) {
        *error = At("Retries", keys["Retries"], shown) + " is not a whole number from 0 to " +
                 std::to_string(kMaxRetries);
        return false;
    }
    if (keys.count("SerialPattern")) {
        std::string why;
        if (!p.pattern.Compile(keys["SerialPattern"].value, &why)) {
            *error = why + " (in [plan] of " + shown + ", line " +
                     std::to_string(keys["SerialPattern"].line) + ")";
            return false;
        }
    }
    picture::QualityLimits limits;
    if (!picture::ParseQualityLimits(text, shown, baseDir, false, &limits, error))
        return false;
    for (const picture::KindLimits& k : limits.kinds) {
        bool taken = false;
        for (const PlanCapture& c : p.captures)
            taken = taken || c.kind == k.kind;
        if (!taken) {
            *error = "[" + k.section + "] of " + shown +
                     " is for a kind the plan's Captures does not take: its limits would never "
                     "apply";
            return false;
        }
    }
    if (limits.Any())
        p.limits = std::make_shared<const picture::QualityLimits>(std::move(limits));
    *plan = std::move(p);
    return true;
}

bool LoadTestPlan(const std::string& path, TestPlan* plan, std::string* error) {
    std::string text;
    const std::string shown = "the plan " + path;
    const files::ReadOutcome read =
        files::ReadFileBounded(path, files::kMaxTextFileBytes, shown, &text, error);
    if (read != files::ReadOutcome::Read)
        return false;
    const size_t slash = path.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : path.substr(0, slash);
    return ParseTestPlan(text, path, dir, plan, error);
}

} // namespace line
