/*
 * Checks where the program's folders are placed, how they are protected, and how paths are turned
 * into text for storage and back. The folder tests point HOME and the XDG variables into a
 * temporary folder, call the functions and look at the resulting paths and modes on disk. Several
 * of those calls create folders as a side effect, so the order of calls within a test matters. The
 * environment belongs to the whole process, and the settings are held in scoped objects that must
 * stay alive while the functions are called. The stored-text test touches no disk and works on
 * byte strings alone.
 */
#include "Platform/Paths.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include "Platform/UserError.h"
#include "tests/support/Commands.h"
#include "tests/support/FileChecks.h"
#include "tests/support/TestSupport.h"

namespace {

using vistagon::test::modeOf;
using vistagon::test::ScopedEnvironment;
using vistagon::test::TemporaryFolder;

TEST(Paths, XdgVariablesAreReadOnEveryCallAndInvalidOnesFallBackToHome) {
    TemporaryFolder folder;
    ScopedEnvironment home("HOME", folder.path().string());
    // One row per base folder: the variable, the function that reads it, and the place below HOME
    // used when the variable gives no usable path.
    struct Case {
        const char* variable;
        std::filesystem::path (*read)();
        const char* fallback;
    };
    for (const auto& [variable, read, fallback] : std::vector<Case>{
             {"XDG_DATA_HOME", vistagon::Paths::dataHome, ".local/share"},
             {"XDG_CACHE_HOME", vistagon::Paths::cacheHome, ".cache"},
             {"XDG_CONFIG_HOME", vistagon::Paths::configHome, ".config"},
         }) {
        {
            ScopedEnvironment set(variable, (folder / "custom").string());
            EXPECT_EQ(read(), folder / "custom") << variable;
        }
        // An empty value counts as not set, and a relative one is not resolved against the working
        // directory; both give the fallback.
        for (std::string invalid : {"", "relative/folder"}) {
            ScopedEnvironment set(variable, invalid);
            EXPECT_EQ(read(), folder / fallback) << variable << " = '" << invalid << "'";
        }
        ScopedEnvironment unset(variable, nullptr);
        EXPECT_EQ(read(), folder / fallback) << variable;
    }
}

TEST(Paths, HomeFallsBackToThePasswordDatabase) {
    ScopedEnvironment unset("HOME", nullptr);
    // The password database as another program reads it: the sixth field of this user's entry.
    const auto entry = vistagon::test::runCommand({"getent", "passwd", std::to_string(::geteuid())});
    ASSERT_EQ(entry.exitStatus, 0) << entry.standardError;
    // Only the first line is parsed, without its line break.
    std::string home = entry.standardOutput.substr(0, entry.standardOutput.find('\n'));
    // Each round cuts one field and its colon. From "user:x:1000:1000::/home/user:/bin/sh" five
    // rounds leave "/home/user:/bin/sh", and the next step cuts from the colon on.
    for (int field = 0; field < 5; ++field)
        home.erase(0, home.find(':') + 1);
    // Without a colon find() gives npos, and erasing from there would throw; the limit turns that
    // into erasing nothing.
    home.erase(std::min(home.find(':'), home.size()));
    // Makes sure the parsing above found a path before it serves as the expected value.
    ASSERT_TRUE(home.starts_with('/')) << entry.standardOutput;
    EXPECT_EQ(vistagon::Paths::homeFolder(), std::filesystem::path(home));
    // A relative HOME is treated like a missing one, so the answer stays the same.
    ScopedEnvironment relative("HOME", "relative/home");
    EXPECT_EQ(vistagon::Paths::homeFolder(), std::filesystem::path(home));
}

TEST(Paths, ProductFoldersAreCreatedPrivate) {
    TemporaryFolder folder;
    // None of these three folders exists yet, so the calls below have to create the parent as well
    // as the product folder in it.
    ScopedEnvironment data("XDG_DATA_HOME", (folder / "data").string());
    ScopedEnvironment cache("XDG_CACHE_HOME", (folder / "cache").string());
    ScopedEnvironment config("XDG_CONFIG_HOME", (folder / "config").string());
    EXPECT_EQ(vistagon::Paths::applicationSupportFolder(), folder / "data/Vistagon");
    EXPECT_EQ(vistagon::Paths::cachesFolder(), folder / "cache/Vistagon");
    EXPECT_EQ(vistagon::Paths::configFolder(), folder / "config/Vistagon");
    for (const char* made : {"data/Vistagon", "cache/Vistagon", "config/Vistagon"})
        EXPECT_EQ(modeOf(folder / made), 0700u) << made;
    // Asking again finds the folder that is there.
    EXPECT_EQ(vistagon::Paths::configFolder(), folder / "config/Vistagon");
}

// A regular file already has the folder's name. The call must report this as a UserError instead
// of returning a path that cannot be used as a folder.
TEST(Paths, ProductFolderOverAFileIsAnError) {
    TemporaryFolder folder;
    vistagon::test::writeFile(folder / "config/Vistagon", "not a folder");
    ScopedEnvironment config("XDG_CONFIG_HOME", (folder / "config").string());
    EXPECT_THROW(vistagon::Paths::configFolder(), vistagon::UserError);
}

TEST(Paths, RuntimeFolderIsTheVariableOnlyWhenPrivate) {
    TemporaryFolder folder;
    ScopedEnvironment cache("XDG_CACHE_HOME", (folder / "cache").string());
    // Without a usable runtime variable, the runtime folder lies inside the product's cache
    // folder.
    const auto fallback = folder / "cache/Vistagon/runtime";

    // The mode is set separately because the one given at creation depends on the umask.
    std::filesystem::create_directory(folder / "private");
    ::chmod((folder / "private").c_str(), 0700);
    {
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", (folder / "private").string());
        // runtimeHome() returns the variable's folder itself, while runtimeFolder() adds the
        // product's own folder below it.
        EXPECT_EQ(vistagon::Paths::runtimeHome(), folder / "private");
        EXPECT_EQ(vistagon::Paths::runtimeFolder(), folder / "private/Vistagon");
    }

    std::filesystem::create_directory(folder / "shared");
    ::chmod((folder / "shared").c_str(), 0777);
    // The link leads to the very folder accepted above, so being a link is the only reason left to
    // turn it down.
    std::filesystem::create_directory_symlink(folder / "private", folder / "link");
    // Four reasons to pass over the variable: open to other users, a symbolic link, not absolute,
    // and empty. None of them is an error, since the fallback can still be used.
    for (const auto& value :
         {(folder / "shared").string(), (folder / "link").string(), std::string("relative"), std::string()}) {
        ScopedEnvironment runtime("XDG_RUNTIME_DIR", value);
        EXPECT_EQ(vistagon::Paths::runtimeHome(), fallback) << value;
    }
    ScopedEnvironment unset("XDG_RUNTIME_DIR", nullptr);
    EXPECT_EQ(vistagon::Paths::runtimeHome(), fallback);
    // The parent is checked too: the cache folder of the product was created on the way to the
    // fallback and must be just as private.
    EXPECT_EQ(modeOf(fallback), 0700u);
    EXPECT_EQ(modeOf(folder / "cache/Vistagon"), 0700u);

    // A fallback folder that was loosened is made private again.
    ::chmod(fallback.c_str(), 0755);
    EXPECT_EQ(vistagon::Paths::runtimeHome(), fallback);
    EXPECT_EQ(modeOf(fallback), 0700u);
}

// Unlike a link in XDG_RUNTIME_DIR, a link in the fallback's place throws, as there is no further
// folder to turn to.
TEST(Paths, RuntimeFallbackThatIsASymbolicLinkIsRefused) {
    TemporaryFolder folder;
    ScopedEnvironment cache("XDG_CACHE_HOME", (folder / "cache").string());
    ScopedEnvironment unset("XDG_RUNTIME_DIR", nullptr);
    std::filesystem::create_directories(folder / "cache/Vistagon");
    // The target is a real folder, so a check that follows links would find nothing wrong.
    std::filesystem::create_directory(folder / "elsewhere");
    std::filesystem::create_directory_symlink(folder / "elsewhere", folder / "cache/Vistagon/runtime");
    EXPECT_THROW(vistagon::Paths::runtimeHome(), vistagon::UserError);
}

}  // namespace

// Valid UTF-8 is stored as it is. Other bytes cannot go into text unchanged, so such a path
// becomes a file URL with percent escapes, in which spaces and percent signs are escaped as well.
TEST(Paths, StoredTextKeepsEveryPathExactly) {
    struct Case {
        std::string path;
        std::string stored;
    };
    const std::vector<Case> cases = {
        {"/home/ana/Videos", "/home/ana/Videos"},
        {"/media/Caf\u00E9 \u041A\u0438\u043D\u043E/\U0001F3AC.mkv",
         "/media/Caf\u00E9 \u041A\u0438\u043D\u043E/\U0001F3AC.mkv"},
        // Latin-1 and CP1251 names, as older disks hold them.
        {"/media/Caf\xE9/Film.mkv", "file:///media/Caf%E9/Film.mkv"},
        {"/media/\xCA\xE8\xED\xEE 100%", "file:///media/%CA%E8%ED%EE%20100%25"},
        // A path that reads like the URL form is written as one too, so it cannot come back as another path.
        {"file:///media/Caf%E9", "file://file%3A///media/Caf%25E9"},
        {"file:x", "file://file%3Ax"},
        {"", ""},
    };
    for (const auto& [path, stored] : cases) {
        EXPECT_EQ(vistagon::Paths::storedText(path), stored) << path;
        EXPECT_EQ(vistagon::Paths::fromStoredText(stored).native(), path) << stored;
    }
    // Hand-written or damaged URL forms: lower-case escapes read, malformed ones stay as written.
    EXPECT_EQ(vistagon::Paths::fromStoredText("file:///a%e9%4").native(), "/a\xE9%4");
    // "%zz" has no hexadecimal digits and the last "%" has nothing after it, so both are kept
    // literally and nothing is thrown.
    EXPECT_EQ(vistagon::Paths::fromStoredText("file:///a%zz%").native(), "/a%zz%");
}
