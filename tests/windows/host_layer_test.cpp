// The host layer's own tests, cross-built as Windows programs, run in this
// test's wine prefix: the kill walk's decisions over the fake host layer
// (wine gives every process the same rights, so none refuses there), and
// the Windows process calls against real Windows processes, and the
// Windows files, texts and secrets (win_files_tests.exe).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness/fixture.h"

namespace e2e {
namespace {

TEST_F(WindowsRun, HostLayerTestsPassAsWindowsPrograms)
{
    struct {
        const char *label;
        std::vector<std::string> argv;
    } cases[] = {
        {"decisions over the fake host layer", {kWine, ZEMTO_WIN_LOGIC_TESTS}},
        {"real Windows processes", {kWine, ZEMTO_WIN_PROCESS_TESTS, "Z:" + paskExe()}},
        {"files, texts and secrets", {kWine, ZEMTO_WIN_FILES_TESTS}},
    };
    for (const auto &c : cases) {
        RunResult r = run(c.argv, wineEnv(false), Seconds{120});
        EXPECT_EQ(r.status, 0) << c.label << ":\n" << r.output;
        EXPECT_NE(r.output.find("[  PASSED  ]"), std::string::npos) << c.label << ":\n" << r.output;
        EXPECT_EQ(r.output.find("[  FAILED  ]"), std::string::npos) << c.label << ":\n" << r.output;
    }
}

}  // namespace
}  // namespace e2e
