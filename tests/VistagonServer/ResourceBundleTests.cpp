/*
 * Checks how a resource bundle is located on disk, how its string tables are chosen by language
 * and how texts are filled with values. The fixture builds a bundle in a temporary folder and
 * opens it, and its tests look texts up under different LANG values. The plain tests cover
 * opening, the candidate search and the bundle the test program itself uses. Language comes from
 * the environment and from a forced setting, both process-wide, so each change has to be undone
 * before the next test.
 */
#include <gtest/gtest.h>

#include "VistagonServer/ResourceBundle.h"
#include "tests/support/TestSupport.h"

using vistagon::ResourceBundle;
using vistagon::TranslatorComment;
namespace fs = std::filesystem;
namespace test = vistagon::test;

namespace {

// The path is captured by copy, so the candidate outlives the argument. It answers with the path
// even when nothing exists there, which leaves the existence check to the search.
ResourceBundle::CandidateFolder folderAt(fs::path folder) {
    return [folder] { return std::optional<fs::path>(folder); };
}

// A bundle with a German table, a regional one, an empty English one and a broken one.
class TestBundle : public testing::Test {
protected:
    void SetUp() override {
        const fs::path tables = bundleFolder() / "Resources" / "Localizable";
        // Some entries are deliberately unfit: "Only {}" wants two values where the caller has
        // one, "Number {}" takes only integers, and one value is no string. "{} of {}" swaps its
        // arguments.
        test::writeFile(tables / "de.json", R"({
            "File": "Datei",
            "{} file": "{}-Datei",
            "Subtitle file": "Untertiteldatei",
            "{} of {}": "{1} von {0}",
            "Only {}": "Nur {} und {}",
            "Number {}": "Nummer {:d}",
            "not a text": 42
        })");
        // Holds a single entry, so any other text under de_AT has to come from de.json.
        test::writeFile(tables / "de_AT.json", R"({"File": "Dateil"})");
        test::writeFile(tables / "en.json", "{}");
        // The closing brace is missing, so parsing fails although the entry itself looks usable.
        test::writeFile(tables / "fr.json", R"({"File": "Fichier")");
        test::writeFile(bundleFolder() / "Resources" / "icon.png", "png");
        // Opened only after the files are written. A failed assertion here keeps the test body
        // from running, so bundle() never dereferences an empty optional.
        opened_ = ResourceBundle::open(bundleFolder());
        ASSERT_TRUE(opened_);
    }
    // The forced language outlives the fixture; clearing it here also covers a test that stops
    // before its own reset.
    void TearDown() override { vistagon::forceLanguage(std::nullopt); }

    fs::path bundleFolder() const { return folder_ / ResourceBundle::folderName; }
    const ResourceBundle& bundle() const { return *opened_; }

    test::TemporaryFolder folder_;
    std::optional<ResourceBundle> opened_;
};

}  // namespace

TEST_F(TestBundle, FirstCandidateThatHoldsTheBundleWins) {
    test::TemporaryFolder other;
    test::writeFile(other / ResourceBundle::folderName / "Resources" / "Localizable" / "en.json", "{}");
    // Stays false only if the search stops at the first match instead of asking every candidate up
    // front.
    bool laterAsked = false;
    const auto found = ResourceBundle::find({
        [] { return std::optional<fs::path>(); },  // the platform cannot tell
        folderAt(folder_ / "nothing here"),
        folderAt(folder_.path()),
        [&laterAsked] {
            laterAsked = true;
            return std::optional<fs::path>(fs::path("/"));
        },
    });
    ASSERT_TRUE(found);
    EXPECT_EQ(found->path(), bundleFolder());
    EXPECT_FALSE(laterAsked);

    // Both folders hold a bundle here, so only the order of the candidates decides.
    const auto first = ResourceBundle::find({folderAt(other.path()), folderAt(folder_.path())});
    ASSERT_TRUE(first);
    EXPECT_EQ(first->path(), other / ResourceBundle::folderName);
}

TEST(ResourceBundle, OpensOnlyAFolderWithResources) {
    test::TemporaryFolder folder;
    test::writeFile(folder / "plain file", "x");
    fs::create_directories(folder / "empty");
    // Resources exists but is empty: enough to open, with neither tables nor an icon.
    fs::create_directories(folder / "bare" / "Resources");
    EXPECT_FALSE(ResourceBundle::open(folder / "missing"));
    EXPECT_FALSE(ResourceBundle::open(folder / "plain file"));
    EXPECT_FALSE(ResourceBundle::open(folder / "empty"));
    // Without string tables every text is English; the bundle still opens.
    const auto bare = ResourceBundle::open(folder / "bare");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->localized("{} file", "Forced"), "Forced file");
    EXPECT_FALSE(bare->icon());
}

TEST(ResourceBundleDeathTest, MissingBundleStopsTheProcess) {
    // This style runs the test binary afresh for the child instead of continuing from a fork,
    // which matters once other tests have started threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    test::TemporaryFolder folder;
    // The leading ^ requires the message to be the first thing on standard error. The candidates
    // cover a folder without a bundle and no answer at all; the empty list below must end the same
    // way.
    EXPECT_DEATH(ResourceBundle::findOrStop({folderAt(folder.path()), [] { return std::optional<fs::path>(); }}),
                 "^unable to find bundle named VistagonServer_VistagonServer\n");
    EXPECT_DEATH(ResourceBundle::findOrStop({}), "unable to find bundle named VistagonServer_VistagonServer");
}

TEST(ResourceBundle, ProcessBundleLiesNextToTheExecutable) {
    const auto candidates = ResourceBundle::platformCandidates();
    ASSERT_EQ(candidates.size(), 3u);
    // Symbolic links are resolved here, so the first and third candidates must come back already
    // resolved to compare equal. The second is resolved before its comparison.
    const fs::path bin = fs::canonical(test::binaryFolder());
    EXPECT_EQ(candidates[0](), bin.parent_path() / "share" / "vistagon");
    ASSERT_TRUE(candidates[1]());
    EXPECT_EQ(fs::canonical(*candidates[1]()), bin);  // the engine is linked into the test program
    EXPECT_EQ(candidates[2](), bin);

    const auto& bundle = vistagon::resourceBundle();
    // Equal addresses show that repeated calls share one bundle.
    EXPECT_EQ(&bundle, &vistagon::resourceBundle());
    EXPECT_EQ(fs::canonical(bundle.path()), bin / ResourceBundle::folderName);
    EXPECT_EQ(bundle.icon(), bundle.path() / "Resources" / "icon.png");
}

TEST(ResourceBundle, PreferredLanguagesFollowTheEnvironment) {
    struct Case {
        const char* lcAll;
        const char* lcMessages;
        const char* lang;
        std::vector<std::string> expected;
    };
    // LC_ALL beats LC_MESSAGES, which beats LANG, and an empty value counts as unset. Encoding and
    // modifier are cut off, then the region: de_DE.UTF-8 gives de_DE, de and finally en. English
    // is not repeated for en_GB, and C in LC_ALL still hides a German LANG.
    const std::vector<Case> cases = {
        {nullptr, nullptr, "de_DE.UTF-8", {"de_DE", "de", "en"}},
        {nullptr, nullptr, "de", {"de", "en"}},
        {nullptr, nullptr, "sr_RS@latin", {"sr_RS", "sr", "en"}},
        {nullptr, nullptr, "C.UTF-8", {"en"}},
        {nullptr, nullptr, "C", {"en"}},
        {nullptr, nullptr, "POSIX", {"en"}},
        {nullptr, nullptr, nullptr, {"en"}},
        {nullptr, nullptr, "en_GB.UTF-8", {"en_GB", "en"}},
        {nullptr, "fr_FR.UTF-8", "de_DE.UTF-8", {"fr_FR", "fr", "en"}},
        {"it_IT", "fr_FR.UTF-8", "de_DE.UTF-8", {"it_IT", "it", "en"}},
        {"", "", "de_DE.UTF-8", {"de_DE", "de", "en"}},
        {"C", nullptr, "de_DE.UTF-8", {"en"}},
    };
    for (const auto& c : cases) {
        const auto value = [](const char* text) { return text ? std::optional<std::string>(text) : std::nullopt; };
        // These optionals own the strings whose addresses are passed on below, so they need to
        // live as long as the scoped settings.
        const auto lcAll = value(c.lcAll), lcMessages = value(c.lcMessages), lang = value(c.lang);
        test::ScopedEnvironment a("LC_ALL", lcAll ? &*lcAll : nullptr);
        test::ScopedEnvironment m("LC_MESSAGES", lcMessages ? &*lcMessages : nullptr);
        test::ScopedEnvironment l("LANG", lang ? &*lang : nullptr);
        EXPECT_EQ(vistagon::preferredLanguages(), c.expected) << (c.lang ? c.lang : "(no LANG)");
    }
}

TEST_F(TestBundle, GermanTableIsPickedByTheEnvironment) {
    test::ScopedEnvironment lang("LANG", "de_DE.UTF-8");
    EXPECT_EQ(bundle().localized("File"), "Datei");
    EXPECT_EQ(bundle().localized(TranslatorComment{"A subtitle file next to the video"}, "File"), "Datei");
    EXPECT_EQ(bundle().localized("{} file", "forced"), "forced-Datei");
    EXPECT_EQ(bundle().localized(TranslatorComment{"A note"}, "{} file", std::string("Forced")), "Forced-Datei");
    // The table's "{1} von {0}" picks arguments by index, so 3 and 7 come out as "7 von 3".
    EXPECT_EQ(bundle().localized("{} of {}", 3, 7), "7 von 3");
    {
        test::ScopedEnvironment austrian("LANG", "de_AT.UTF-8");
        EXPECT_EQ(bundle().localized("File"), "Dateil");
        // de_AT has no such entry, so the lookup goes on to de instead of straight to English.
        EXPECT_EQ(bundle().localized("Subtitle file"), "Untertiteldatei");
    }
    // The forced language wins over LANG and affects a bundle that is already open, so the
    // language is not fixed at opening.
    vistagon::forceLanguage("en");
    EXPECT_EQ(bundle().localized("File"), "File");
    EXPECT_EQ(bundle().localized("{} file", "forced"), "forced file");
    vistagon::forceLanguage(std::nullopt);
    EXPECT_EQ(bundle().localized("File"), "Datei");
}

TEST_F(TestBundle, MissingOrUnfitTranslationShowsEnglishWithValues) {
    test::ScopedEnvironment lang("LANG", "de_DE.UTF-8");
    // No entry.
    EXPECT_EQ(bundle().localized("Eng · {}", "DTS"), "Eng · DTS");
    EXPECT_EQ(bundle().localized("Untranslated"), "Untranslated");
    // Placeholders that do not format with these values.
    EXPECT_EQ(bundle().localized("Only {}", "one"), "Only one");
    // {:d} rejects a string, so the English key is formatted with the same value instead. The next
    // line uses the same entry with an integer and gets the German text: fitness depends on the
    // values of each call.
    EXPECT_EQ(bundle().localized("Number {}", "seven"), "Number seven");
    EXPECT_EQ(bundle().localized("Number {}", 7), "Nummer 7");
    // A value that is not text in the table, and a table that is not JSON.
    EXPECT_EQ(bundle().localized("not a text"), "not a text");
    // Covers the German setting until the end of the test; the two are undone in reverse order.
    test::ScopedEnvironment french("LANG", "fr_FR.UTF-8");
    EXPECT_EQ(bundle().localized("File"), "File");
}

TEST_F(TestBundle, ValuesFromOutsideAreNeverTheFormat) {
    test::ScopedEnvironment lang("LANG", "de_DE.UTF-8");
    // Braces inside a value are copied as they are, not scanned again as placeholders.
    EXPECT_EQ(bundle().localized("{} file", "{} {:d} {0}"), "{} {:d} {0}-Datei");
    EXPECT_EQ(bundle().localized("{} of {}", "%s", "{}"), "{} von %s");
}

TEST(ResourceBundle, EmptyStringTableShowsEnglishWithValuesFilledIn) {
    // The shipped English table is empty.
    EXPECT_EQ(vistagon::localized("Subtitle file"), "Subtitle file");
    EXPECT_EQ(vistagon::localized(TranslatorComment{"A note"}, "{} file", "Forced"), "Forced file");
    // With no translation the key itself is the format, filled in order with values of different
    // types.
    EXPECT_EQ(vistagon::localized("{} and {}", 1, 2.5), "1 and 2.5");
}
