// What a run comes to, from the outcomes of its rows: a required check that did
// not pass keeps the library from conforming however it came to not pass, and an
// expected one never does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "reporting.h"

namespace {

// How a row's check can end, as an input to the tests. It separates the outcomes that Judge has to
// tell apart, and the last platform value differs from the one before it in the row rather than in
// the outcome.
enum class Got { Pass, Fail, Skipped, SkippedForPlatform, SkippedForPlatformNotAllowed, NotJudged };

// Builds the outcome alone. What the row permits comes from RowOf, so a case has to pass the same
// value to both.
Outcome OutcomeOf(Got got)
{
    switch (got) {
    case Got::Pass:
        return Pass("as promised");
    case Got::Fail:
        return Fail("not as promised");
    case Got::Skipped:
        return Skip("no sibling checker found");
    case Got::SkippedForPlatform:
    // Both share one outcome, so any difference between their verdicts must come from the row's
    // skip permission.
    case Got::SkippedForPlatformNotAllowed: {
        Outcome outcome = Skip("the platform gives no shared handle");
        // Without this flag the outcome is an ordinary skip, which for a required check counts as
        // not judged.
        outcome.byPlatform = true;
        return outcome;
    }
    // Also a plain skip: it differs from Skipped only in its text, and the table expects the same
    // verdict and lists for both.
    case Got::NotJudged:
        return Skip("not judged: ShareD3DTexture hung in shared");
    }
    // Reached only by a value outside the enumerators; it keeps every path returning an outcome.
    return Fail("?");
}

CheckRow RowOf(const char* id, CheckKind kind, Got got)
{
    // The one place where the row depends on the outcome. A required check skipped for the
    // platform conforms with exit code 0 under NoSharedHandles, but under Never the same skip is
    // listed as not judged and gives exit code 1.
    const PlatformSkip skip =
        got == Got::SkippedForPlatformNotAllowed ? PlatformSkip::Never : PlatformSkip::NoSharedHandles;
    // Filled by position, so the order must follow the fields of CheckRow. Only the id, the kind
    // and the skip permission vary between rows.
    return {id, kind, 1000, Needs::Vantrel, nullptr, skip, "a check of the table", 0, "what a user would see"};
}

// The lists of a verdict, each as "a,b".
std::string Joined(const std::vector<std::string>& names)
{
    std::string out;
    // The comma goes in only once something has been written, so an empty list gives "" and a
    // single name stands without a comma.
    for (const std::string& name : names) out += (out.empty() ? "" : ",") + name;
    return out;
}

// One line of the table: kind and got are the input, the rest is what Judge and ExitCode must
// give. An empty string means that probe is absent from that list; null would not do, since the
// fields are compared with std::string.
struct Case {
    const char* name;
    CheckKind kind;
    Got got;
    VerdictKind verdict;
    int exitCode;
    // Where "probe" is listed: failed, notJudged, skippedForPlatform, expectedFailed.
    const char* failed;
    const char* notJudged;
    const char* skippedForPlatform;
    const char* expectedFailed;
};

// Every kind is paired with every outcome except an expected check whose row allows no platform
// skip. An expected check that is skipped, for whatever reason, appears in none of the four lists;
// only its failure is named.
const Case VerdictCases[] = {
    {"required pass", CheckKind::Required, Got::Pass, VerdictKind::Conforms, 0, "", "", "", ""},
    {"required fail", CheckKind::Required, Got::Fail, VerdictKind::DoesNotConform, 1, "probe", "", "", ""},
    {"required skipped", CheckKind::Required, Got::Skipped, VerdictKind::DoesNotConform, 1, "", "probe", "", ""},
    {"required skipped for the platform", CheckKind::Required, Got::SkippedForPlatform, VerdictKind::Conforms, 0, "",
     "", "probe", ""},
    {"required skipped for the platform where its row allows none", CheckKind::Required,
     Got::SkippedForPlatformNotAllowed, VerdictKind::DoesNotConform, 1, "", "probe", "", ""},
    {"required not judged", CheckKind::Required, Got::NotJudged, VerdictKind::DoesNotConform, 1, "", "probe", "", ""},
    {"expected pass", CheckKind::Expected, Got::Pass, VerdictKind::Conforms, 0, "", "", "", ""},
    {"expected fail", CheckKind::Expected, Got::Fail, VerdictKind::Conforms, 0, "", "", "", "probe"},
    {"expected skipped", CheckKind::Expected, Got::Skipped, VerdictKind::Conforms, 0, "", "", "", ""},
    {"expected skipped for the platform", CheckKind::Expected, Got::SkippedForPlatform, VerdictKind::Conforms, 0, "",
     "", "", ""},
    {"expected not judged", CheckKind::Expected, Got::NotJudged, VerdictKind::Conforms, 0, "", "", "", ""},
};

// Each case as the one row of a run, and beside a required check that passed and
// an expected one that failed, which must change nothing about it.
TEST(Verdict, EachOutcomeOfEachKind)
{
    for (const Case& c : VerdictCases) {
        SCOPED_TRACE(c.name);
        // The rows below hold pointers to these three, so they are declared outside the inner loop
        // and outlive each vector built in it.
        const CheckRow probe = RowOf("probe", c.kind, c.got);
        const CheckRow passed = RowOf("passed", CheckKind::Required, Got::Pass);
        const CheckRow late = RowOf("late", CheckKind::Expected, Got::Fail);
        for (const bool alone : {true, false}) {
            std::vector<Row> rows = {{&probe, OutcomeOf(c.got), std::string()}};
            if (!alone) {
                // One neighbour goes in front and one behind, so probe is judged from the middle
                // as well as alone.
                rows.insert(rows.begin(), {&passed, OutcomeOf(Got::Pass), std::string()});
                rows.push_back({&late, OutcomeOf(Got::Fail), std::string()});
            }
            const Verdict v = Judge(rows, false);
            EXPECT_EQ(v.kind, c.verdict) << (alone ? "alone" : "among others");
            EXPECT_EQ(ExitCode(v), c.exitCode) << (alone ? "alone" : "among others");
            EXPECT_EQ(Joined(v.failed), c.failed);
            EXPECT_EQ(Joined(v.notJudged), c.notJudged);
            EXPECT_EQ(Joined(v.skippedForPlatform), c.skippedForPlatform);
            // The neighbour late fails as an expected check, so it joins this list whenever probe
            // is not alone. For "expected fail" that gives "probe" alone and "probe,late" among
            // others; for "required pass" it gives "" and then "late". Names must therefore come
            // out in row order.
            EXPECT_EQ(Joined(v.expectedFailed),
                      std::string(c.expectedFailed) + (alone || !*c.expectedFailed ? "" : ",") + (alone ? "" : "late"));
        }
    }
}

// The verdict line when the full wording is wider than a line: what it names, in
// the right number.
TEST(Verdict, ShortWording)
{
    // Given to every verdict below, though no expected text mentions them: the short wording
    // leaves failed expected checks out.
    const std::vector<std::string> expected = {"late-joiner", "unshare-on-exit", "callback-threads", "latency"};
    const struct {
        const char* name;
        VerdictKind kind;
        std::vector<std::string> failed, notJudged, skippedForPlatform;
        const char* text;
    } rows[] = {
        {"one platform skip",
         VerdictKind::Conforms,
         {},
         {},
         {"interop"},
         "Verdict: conforms, but interop was skipped for the platform (in full above)"},
        {"nothing skipped", VerdictKind::Conforms, {}, {}, {}, "Verdict: conforms (in full above)"},
        {"one failed",
         VerdictKind::DoesNotConform,
         {"create"},
         {},
         {},
         "Verdict: does not conform: create failed (in full above)"},
        {"too many to name",
         VerdictKind::DoesNotConform,
         {"create", "shared", "unshare-on-destroy"},
         {"quiet-after-destroy", "five-announcers"},
         {},
         "Verdict: does not conform: 5 required checks did not pass (in full above)"},
    };
    // The verdicts are filled by hand instead of by Judge, so only the wording is tested. In the
    // last row 3 failed and 2 not judged are added up to the 5 in the text.
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Verdict v;
        v.kind = row.kind;
        v.failed = row.failed;
        v.notJudged = row.notJudged;
        v.skippedForPlatform = row.skippedForPlatform;
        v.expectedFailed = expected;
        EXPECT_EQ(VerdictText(v, Wording::Short), row.text);
    }
}

// A run that never judged a row needs a code distinct from 0 for conforming and 1 for not
// conforming, and its reason must reach the verdict line.
TEST(Verdict, CouldNotRunIsExitCodeTwo)
{
    const Verdict v = CouldNotRun("Vantrel.dll not found in C:\\Partner");
    EXPECT_EQ(v.kind, VerdictKind::CouldNotRun);
    EXPECT_EQ(ExitCode(v), 2);
    EXPECT_EQ(VerdictText(v, Wording::Full), "Verdict: could not run: Vantrel.dll not found in C:\\Partner");
}

}
