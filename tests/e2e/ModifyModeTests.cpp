// The modify mode is switched on when the installer is built, through the packaging function.

#include "tests/engine/app/AppInstallerRun.h"

namespace
{
// Headless, the mode is refused with its own exit code only where it is switched on; elsewhere the
// request would fall back to an installation.
TEST (ModifyModeBuild, AnInstallerBuiltWithTheSwitchTakesTheModifyMode)
{
    AppInstallerRun::Machine machine{true};
    const auto result = AppInstallerRun::run (AppInstallerRun::sibling ("Tessel Modify Installer"), {"--headless", "--modify"});

    EXPECT_EQ (result.exitCode, 2) << result.lines.joinIntoString ("\n");
    EXPECT_TRUE (result.lines.contains ("Operation mode source: explicit command line")) << result.lines.joinIntoString ("\n");
    EXPECT_TRUE (result.lines.contains ("Headless execution does not support modify mode. Use --mode=install or --mode=uninstall."));
}
} // namespace
