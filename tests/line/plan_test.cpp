// The line's test plan as an operator writes it: good plans read into what
// a unit gets, bad ones refused with the key, the line and the file named;
// and serial numbers against the plan's pattern, hostile ones included.
#include "run_program.h"
#include "test_plan.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using line::TestPlan;

// Shared by the first test, which parses it from memory, and the file test, which writes it to
// disk. The shared limits sit in [quality] and the narrower ones in the section of one kind, so
// the two captures end up with different limits.
const char kGood[] = "[plan]\n"
                     "Name=front-camera\n"
                     "Version=3\n"
                     "Captures=320x240.jpeg*2, 160x120.grey8\n"
                     "Retries=2\n"
                     "SerialPattern=FC-####-@@\n"
                     "[quality]\n"
                     "MinSharpness=40\n"
                     "[quality.320x240.jpeg]\n"
                     "MinMtf50=0.2\n";

// Parses kGood and follows each value to where it lands. The item with *2 gets count 2, and the
// one without a star gets 1 because the text has no Count key.
TEST(TestPlan, AGoodPlanGivesEveryCaptureItsKindCountAndLimits) {
    TestPlan plan;
    std::string error;
    ASSERT_TRUE(line::ParseTestPlan(kGood, "plan.ini", ".", &plan, &error)) << error;
    EXPECT_EQ(plan.name, "front-camera");
    EXPECT_EQ(plan.version, "3");
    // An assertion that stops the test, since the lines below index both captures.
    ASSERT_EQ(plan.captures.size(), 2u);
    EXPECT_EQ(picture::KindWord(plan.captures[0].kind), "320x240.jpeg");
    EXPECT_EQ(plan.captures[0].count, 2);
    EXPECT_EQ(picture::KindWord(plan.captures[1].kind), "160x120.grey8");
    EXPECT_EQ(plan.captures[1].count, 1);
    // 2 of the first kind plus 1 of the second; the 2 retries are not part of the sum.
    EXPECT_EQ(plan.TotalCaptures(), 3);
    EXPECT_EQ(plan.retries, 2);
    EXPECT_TRUE(plan.pattern.Matches("FC-0042-AB"));
    // The limits are optional and are dereferenced below, so the test must stop here when they are
    // absent.
    ASSERT_TRUE(plan.limits);
    // The kind's section over [quality], as for any capture.
    const picture::QualityLimits jpeg =
        picture::LimitsForKind(*plan.limits, &plan.captures[0].kind);
    EXPECT_EQ(jpeg[picture::QualityKey::MinMtf50], 0.2);
    // Inherited: the jpeg section sets only MinMtf50, so the 40 comes through from [quality].
    EXPECT_EQ(jpeg[picture::QualityKey::MinSharpness], 40);
    const picture::QualityLimits grey =
        picture::LimitsForKind(*plan.limits, &plan.captures[1].kind);
    // The 0.2 belongs to the jpeg section alone, and [quality] gives no MinMtf50, so this limit
    // stays unset for grey8 rather than reading as 0.
    EXPECT_FALSE(grey[picture::QualityKey::MinMtf50]);
}

// Count stands after Captures in the text yet still fills in the first kind, while the second
// keeps its own *4. The text also opens with a comment line, which must not stop [plan] from being
// found.
TEST(TestPlan, CountAppliesToKindsWithoutTheirOwnAndLimitsMayBeAbsent) {
    TestPlan plan;
    std::string error;
    ASSERT_TRUE(line::ParseTestPlan("; the line's plan\n[plan]\nName=n\nVersion=1\n"
                                    "Captures=80x60.jpeg, 160x120.jpeg*4\nCount=3\n",
                                    "plan.ini", ".", &plan, &error))
        << error;
    EXPECT_EQ(plan.captures[0].count, 3);
    EXPECT_EQ(plan.captures[1].count, 4);
    EXPECT_EQ(plan.retries, 0);
    // Without a SerialPattern key the pattern is empty, and without a [quality] section the limits
    // are absent; neither makes the plan fail.
    EXPECT_TRUE(plan.pattern.Empty());
    EXPECT_FALSE(plan.limits);
}

TEST(TestPlan, BadPlansAreRefusedNamingTheKeyTheLineAndTheFile) {
    const std::string head = "[plan]\nName=n\nVersion=1\n";
    struct Case {
        const char* what;
        std::string text;
        // A part of the expected error, looked up with find; null marks a text that must be read.
        const char* message;
    };
    // Each text is meant to break one rule, so the message can be tied to it. For the nearly-right
    // header, substr(7) drops the seven characters of "[plan]" and its newline, leaving the
    // altered header as the only one. A repeated key is reported with both lines: Version at 3
    // from head and at 5 from the case.
    const Case cases[] = {
        {"no [plan]", "[quality]\nMinSharpness=1\n", "plan.ini has no [plan] section"},
        {"no Captures", head, "[plan] of plan.ini gives no Captures"},
        {"no Name", "[plan]\nVersion=1\nCaptures=80x60.jpeg\n", "gives no Name"},
        {"unknown key", head + "Captures=80x60.jpeg\nRetry=2\n",
         "unknown key Retry in [plan] at plan.ini, line 5"},
        {"key given twice", head + "Captures=80x60.jpeg\nVersion=2\n",
         "Version is given twice in [plan] of plan.ini, lines 3 and 5"},
        {"no '='", head + "Captures=80x60.jpeg\nRetries 2\n",
         "the line \"Retries 2\" in [plan] at plan.ini, line 5 is neither Key=value"},
        {"second [plan]", head + "Captures=80x60.jpeg\n[plan]\n",
         "a second [plan] at plan.ini, line 5 (the first is at line 1)"},
        {"a header nearly [plan]", "[plan ]\n" + head.substr(7) + "Captures=80x60.jpeg\n",
         "the header [plan ] at plan.ini, line 1 nearly opens [plan]"},
        {"Retries not a number", head + "Captures=80x60.jpeg\nRetries=two\n",
         "Retries=two in [plan] of plan.ini, line 5 is not a whole number from 0 to 10"},
        {"Retries too many", head + "Captures=80x60.jpeg\nRetries=11\n",
         "Retries=11 in [plan] of plan.ini, line 5 is not a whole number from 0 to 10"},
        {"Count zero", head + "Captures=80x60.jpeg\nCount=0\n",
         "Count=0 in [plan] of plan.ini, line 5 is not a whole number from 1 to 100"},
        {"a kind unknown", head + "Captures=80x60.jpg\n",
         "Captures=80x60.jpg in [plan] of plan.ini, line 4: '80x60.jpg' is no kind"},
        {"no type", head + "Captures=80x60\n", "'80x60' is no kind"},
        {"an empty item", head + "Captures=80x60.jpeg,\n", "'' is no kind"},
        {"a count not a number", head + "Captures=80x60.jpeg*x\n",
         "the count of '80x60.jpeg*x' is not a whole number from 1 to 100"},
        {"a kind twice", head + "Captures=80x60.jpeg, 80x60.jpeg*2\n",
         "80x60.jpeg is named twice"},
        {"too many captures", head + "Captures=80x60.jpeg*100\nCount=100\n"
                                     "[quality]\n",
         nullptr},
        {"a pattern with an open set", head + "Captures=80x60.jpeg\nSerialPattern=AB[0-9\n",
         "SerialPattern 'AB[0-9' opens a set '[' that no ']' closes (in [plan] of plan.ini, "
         "line 5)"},
        {"a pattern range backwards", head + "Captures=80x60.jpeg\nSerialPattern=[9-0]\n",
         "has the range 9-0 backwards"},
        {"a pattern too long",
         head + "Captures=80x60.jpeg\nSerialPattern=" + std::string(129, 'A') + "\n",
         "SerialPattern is 129 characters long: at most 128"},
        {"a limit refused by the limits' parser", head + "Captures=80x60.jpeg\n[quality]\n"
                                                         "MinSharpness=abc\n",
         "MinSharpness=abc in [quality] of plan.ini"},
        {"limits for a kind not captured",
         head + "Captures=80x60.jpeg\n[quality.640x480.jpeg]\nMinSharpness=1\n",
         "[quality.640x480.jpeg] of plan.ini is for a kind the plan's Captures does not take"},
        {"a control character in Name", "[plan]\nName=a\x1b[2Jb\nVersion=1\nCaptures=80x60.jpeg\n",
         "in [plan] of plan.ini, line 2 holds a control character"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestPlan plan;
        // A name that no case's text contains. Most of the texts hold a good Name before the bad
        // line, so a parser that filled the plan as it went would overwrite it and be caught
        // below.
        plan.name = "untouched";
        std::string error;
        const bool read = line::ParseTestPlan(c.text, "plan.ini", ".", &plan, &error);
        // The continue also keeps the null message away from find, which needs a real string.
        if (!c.message) { // 100 + 100 * 1: within the bound
            EXPECT_TRUE(read) << error;
            continue;
        }
        EXPECT_FALSE(read);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        EXPECT_EQ(plan.name, "untouched") << "a refused plan leaves the old one";
    }
    // Over the bound on the captures of one unit.
    TestPlan plan;
    std::string error, kinds;
    // Four sizes by three types make 12 kinds, at 100 each 1200 captures. Every count is within
    // its own range of 1 to 100 and no kind repeats, so only the total over 1000 can cause the
    // refusal.
    for (const char* k : {"80x60", "160x120", "320x240", "640x480"})
        for (const char* t : {"jpeg", "grey8", "colour16"})
            kinds += std::string(kinds.empty() ? "" : ",") + k + "." + t + "*100";
    EXPECT_FALSE(line::ParseTestPlan(head + "Captures=" + kinds + "\n", "plan.ini", ".", &plan,
                                     &error));
    EXPECT_NE(error.find("captures a unit: at most 1000"), std::string::npos) << error;
}

TEST(TestPlan, AFileIsReadThroughTheBoundedReader) {
    testutil::TempDir dir;
    TestPlan plan;
    std::string error;
    EXPECT_FALSE(line::LoadTestPlan((dir.path() / "none.ini").string(), &plan, &error));
    EXPECT_NE(error.find("none.ini"), std::string::npos) << error;
    // The directory exists, so this refusal rests on what the path is, not on its absence.
    EXPECT_FALSE(line::LoadTestPlan(dir.path().string(), &plan, &error));
    EXPECT_NE(error.find("not a regular file"), std::string::npos) << error;
    testutil::WriteFile(dir.path() / "plan.ini", kGood);
    EXPECT_TRUE(line::LoadTestPlan((dir.path() / "plan.ini").string(), &plan, &error)) << error;
}

TEST(SerialPattern, MatchesTheWholeSerialNumberByTheGlobsRules) {
    struct Case {
        const char* pattern;
        const char* serial;
        bool matches;
    };
    // The pairs show that a match covers the whole serial: FC-0042-ABC fails on its one extra
    // letter. A star may take nothing, as in FC-* against FC-, but ? needs one character. Letter
    // case counts, and a backslash makes the star literal. For *A*B*C* the order decides: in
    // xxAyyCyyB no C follows the B.
    const Case cases[] = {
        {"FC-####-@@", "FC-0042-AB", true},  {"FC-####-@@", "FC-0042-A1", false},
        {"FC-####-@@", "FC-0042-ABC", false}, {"FC-####-@@", "fc-0042-AB", false},
        {"FC-*", "FC-", true},                {"FC-*", "FC", false},
        {"*-7", "A-1-7", true},               {"*-7", "A-1-8", false},
        {"A?C", "ABC", true},                 {"A?C", "AC", false},
        {"[A-F0-9]#", "F7", true},            {"[A-F0-9]#", "G7", false},
        {"[AB_]*", "_x", true},               {"X\\*", "X*", true},
        {"X\\*", "XY", false},                {"*A*B*C*", "xxAyyByyC", true},
        {"*A*B*C*", "xxAyyCyyB", false},      {"**", "", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.serial);
        line::SerialPattern p;
        std::string error;
        ASSERT_TRUE(p.Compile(c.pattern, &error)) << error;
        EXPECT_EQ(p.Matches(c.serial), c.matches);
    }
}

// The glob walk's worst case (many stars, a near miss at the end) stays
// at most atoms x characters steps: it ends, with the right answer.
TEST(SerialPattern, AHostilePairEndsWithTheRightAnswer) {
    // The pattern is 60 pairs of star and A plus a B, 121 atoms. Against 64 characters the bound
    // is 121 x 64 = 7744 steps, whereas trying every placement of 60 A's on 64 would mean 635376
    // of them.
    line::SerialPattern p;
    std::string error, pattern;
    for (int i = 0; i < 60; ++i)
        pattern += "*A";
    ASSERT_TRUE(p.Compile(pattern + "B", &error)) << error;
    EXPECT_FALSE(p.Matches(std::string(64, 'A')));
    // The last A of the pattern must fall on the 63rd A, right before the B; the stars take up the
    // three spare ones.
    EXPECT_TRUE(p.Matches(std::string(63, 'A') + "B"));
}

TEST(SerialPattern, ASerialNumberMustBeWellFormedWhateverThePattern) {
    // Matches everything, so each refusal in the table comes from CheckSerial's own rules and not
    // from the pattern.
    line::SerialPattern any;
    std::string error;
    ASSERT_TRUE(any.Compile("*", &error));
    struct Case {
        std::string serial;
        const char* why; // null: taken
    };
    // A dot or dash is refused only in first place, as A1_b.c-9 shows. A visible character is
    // quoted as it is, while a space, a control character or a byte beyond ASCII is given in hex;
    // of the two-byte é the first byte, 0xC3, is named.
    const Case cases[] = {
        {"A1_b.c-9", nullptr},
        {"", "the serial number is empty"},
        {std::string(65, '1'), "65 characters long: at most 64"},
        {".hidden", "starts with '.'"},
        {"-rf", "starts with '-'"},
        {"A/B", "holds the character '/'"},
        {"A B", "holds the character 0x20"},
        {"A\nB", "holds the character 0x0A"},
        {"A\xC3\xA9", "holds the character 0xC3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.serial);
        std::string why;
        EXPECT_EQ(line::CheckSerial(c.serial, any, &why), c.why == nullptr);
        if (c.why) {
            EXPECT_NE(why.find(c.why), std::string::npos) << why;
        }
    }
    // FC-12 is well formed but has two digits where the pattern wants four, so this refusal comes
    // from the pattern.
    line::SerialPattern p;
    ASSERT_TRUE(p.Compile("FC-####", &error));
    std::string why;
    EXPECT_FALSE(line::CheckSerial("FC-12", p, &why));
    EXPECT_EQ(why, "the serial number 'FC-12' does not match the plan's SerialPattern 'FC-####'");
}

} // namespace
