/*
 * Checks which files a walk through a library folder reports as movies, and what it records about
 * each. The tests write small trees into a temporary folder and compare the results of
 * MovieCatalog's walks and of Movie::make with expected paths or whole Movie values. Most go
 * through filesIn, which runs the walk for movies and the walk for locations with the same
 * arguments and demands equal results. Walks without a limit are called directly, since they take
 * another route through the tree. The last test needs real DVD content from a fixture built with
 * external tools.
 */
#include "VistagonServer/Library/MovieCatalog.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "VistagonServer/Library/LibraryFolders.h"
#include "VistagonServer/Media/DVDVideo.h"
#include "tests/VistagonServer/Media/DVDFixture.h"
#include "tests/support/TestSupport.h"

namespace {

using vistagon::FolderNotFoundError;
using vistagon::Movie;
using vistagon::test::TemporaryFolder;
using vistagon::test::writeFile;
namespace MovieCatalog = vistagon::MovieCatalog;
using Paths = std::vector<std::filesystem::path>;

class MovieCatalogTest : public testing::Test {
protected:
    // Both walks are compared before sorting, since afterwards a difference in their order would
    // no longer show. The sorted result lets callers state expectations without knowing the order
    // of the directory listing. A limit is passed in every case, so this helper alone does not
    // exercise the unlimited walk.
    Paths filesIn(const std::filesystem::path& folder, const std::vector<std::string>& words = {},
                  std::int64_t limit = 1000) {
        Paths files;
        for (const auto& movie : MovieCatalog::collectMovies(folder, words, limit))
            files.push_back(movie.file);
        // The locations-only walk takes the same items in the same order.
        EXPECT_EQ(MovieCatalog::collectMovieFiles(folder, words, limit), files);
        std::sort(files.begin(), files.end());
        return files;
    }

    TemporaryFolder folder;
    // Declared after folder because its initializer reads folder.path(), and members are
    // initialized in order of declaration. The canonical form matters because expected paths are
    // compared with the paths the walk returns, and a temporary directory may be reached through a
    // link.
    std::filesystem::path base = vistagon::LibraryFolders::canonicalPath(folder.path());
};

TEST_F(MovieCatalogTest, VideoFilesByExtensionWithTheirSubtitles) {
    writeFile(base / "Film.mkv", "12345");
    writeFile(base / "Film.srt", "1");
    writeFile(base / ".hidden.mkv", "1");
    writeFile(base / ".Hidden/Inside.mkv", "1");
    writeFile(base / "Notes.txt", "1");
    writeFile(base / "Sub/Loud.MKV", "1");
    writeFile(base / "Sub/Clip.Ts", "1");
    // A folder whose name ends like a subtitle, beside no matching movie, must add nothing to the
    // result.
    std::filesystem::create_directories(base / "Sub/Lonely.mp4.srt");
    writeFile(base / "Sub/Show.S01.mp4", "1");
    writeFile(base / "Sub/Show.S01.srt", "1");
    writeFile(base / "Sub/Clip.mkv", "1");
    writeFile(base / "Sub/Clip.mkv.srt", "1");  // the subtitle of "Clip.mkv.mkv", not of this one
    const auto movies = MovieCatalog::collectMovies(base);
    // The five are Film.mkv, Loud.MKV, Clip.Ts, Show.S01.mp4 and Clip.mkv. Hidden files, the
    // content of hidden folders, subtitles and text files do not count, and the extension matches
    // in any case.
    ASSERT_EQ(movies.size(), 5U);
    const auto find = [&](const std::filesystem::path& file) {
        return std::find_if(movies.begin(), movies.end(), [&](const Movie& movie) { return movie.file == file; });
    };
    const auto film = find(base / "Film.mkv");
    // The iterator is dereferenced next, so a missing movie has to end the test here.
    ASSERT_NE(film, movies.end());
    // The 5 is the file's size in bytes, from the content "12345".
    EXPECT_EQ(*film, (Movie{base / "Film.mkv", base / "Film.srt", "video/x-matroska", 5}));
    ASSERT_NE(find(base / "Sub/Show.S01.mp4"), movies.end());
    // The last extension alone is exchanged for ".srt": Show.S01.mp4 looks for Show.S01.srt, not
    // Show.srt.
    EXPECT_EQ(find(base / "Sub/Show.S01.mp4")->subtitle, base / "Sub/Show.S01.srt");
    ASSERT_NE(find(base / "Sub/Clip.mkv"), movies.end());
    EXPECT_EQ(find(base / "Sub/Clip.mkv")->subtitle, std::nullopt);
    EXPECT_EQ(Movie::make(base / "Sub/Loud.MKV"), (Movie{base / "Sub/Loud.MKV", std::nullopt, "video/x-matroska", 1}));
    EXPECT_EQ(Movie::make(base / "Sub/Clip.Ts")->mime, "video/mpeg");
    EXPECT_EQ(Movie::make(base / "Notes.txt"), std::nullopt);
    EXPECT_EQ(Movie::make(base / "Missing.mkv"), std::nullopt);
    EXPECT_EQ(Movie::make(""), std::nullopt);
}

TEST_F(MovieCatalogTest, SymbolicLinksAreNeverServed) {
    writeFile(base / "Real/Film.mp4", "video");
    writeFile(base / "Real/Disc/VIDEO_TS/VIDEO_TS.IFO", "ifo");
    std::filesystem::create_directories(base / "Library");
    std::filesystem::create_symlink(base / "Real/Film.mp4", base / "Library/Link.mp4");
    std::filesystem::create_directory_symlink(base / "Real", base / "Library/Folder");
    std::filesystem::create_directory_symlink(base / "Real/Disc", base / "Library/Disc");
    writeFile(base / "Library/Own.mp4", "video");
    // A subtitle that is a link is ignored, while the movie beside it stays in the list without
    // one.
    std::filesystem::create_symlink(base / "Real/Film.mp4", base / "Library/Own.srt");
    EXPECT_EQ(Movie::make(base / "Library/Link.mp4"), std::nullopt);
    EXPECT_EQ(Movie::make(base / "Library/Disc"), std::nullopt);
    // Had links been followed, Link.mp4 and Folder/Film.mp4 would appear here as well.
    EXPECT_EQ(filesIn(base / "Library"), Paths{base / "Library/Own.mp4"});
    EXPECT_EQ(Movie::make(base / "Library/Own.mp4")->subtitle, std::nullopt);
}

TEST_F(MovieCatalogTest, CopiedDiscFoldersAreNotEntered) {
    writeFile(base / "Movie/VIDEO_TS/VIDEO_TS.IFO", "ifo");
    writeFile(base / "Movie/VIDEO_TS/VTS_01_1.VOB", "vob");
    writeFile(base / "Movie/Extras/Extra.mkv", "video");
    writeFile(base / "Lower/video_ts/video_ts.ifo", "ifo");
    writeFile(base / "Lower/video_ts/Inside.mkv", "video");
    // Without a VIDEO_TS.IFO the name VIDEO_TS means nothing special, so this folder is walked and
    // its movie listed.
    writeFile(base / "NoManager/VIDEO_TS/Inside.mkv", "video");
    // Without a readable main title neither disc is a movie; what matters here is that nothing inside them is listed.
    EXPECT_EQ(filesIn(base), Paths{base / "NoManager/VIDEO_TS/Inside.mkv"});
    // A walked folder that is an unplayable disc itself is walked like any other, its VIDEO_TS still not entered.
    EXPECT_EQ(filesIn(base / "Movie"), Paths{base / "Movie/Extras/Extra.mkv"});
    // Given as the starting folder, even a folder named video_ts with its manager file is walked
    // when it holds no playable disc.
    EXPECT_EQ(filesIn(base / "Lower/video_ts"), Paths{base / "Lower/video_ts/Inside.mkv"});
}

TEST_F(MovieCatalogTest, SearchWordsAndLimit) {
    writeFile(base / "Show/Show.S01E02.1080p.mkv", "video");
    writeFile(base / "Show/Show.S01E03.1080p.mkv", "video");
    writeFile(base / "Café/Amélie.mkv", "video");
    EXPECT_EQ(filesIn(base, {"s01e02"}), Paths{base / "Show/Show.S01E02.1080p.mkv"});
    // Every word has to match: "s01e02" is found but "other" is not, so the file is left out.
    EXPECT_EQ(filesIn(base, {"s01e02", "other"}), Paths{});
    EXPECT_EQ(filesIn(base, {"show", "1080P"}).size(), 2U);
    // One search word may contain a space and then run from the folder's name into the file's, as
    // if the separator were a space.
    EXPECT_EQ(filesIn(base, {"cafe amelie"}), Paths{base / "Café/Amélie.mkv"});
    EXPECT_EQ(filesIn(base, {"show/show"}), Paths{});  // separators are not searched

    for (int index = 0; index < 10; ++index)
        writeFile(base / "Many" / ("Clip " + std::to_string(index) + ".mp4"), "video");
    EXPECT_EQ(filesIn(base / "Many", {}, 3).size(), 3U);
    EXPECT_EQ(filesIn(base / "Many", {}, 1).size(), 1U);
}

TEST_F(MovieCatalogTest, SearchFoldsCaseAndAccentsInEveryScript) {
    const std::vector<std::string> names = {
        "Café/Amélie.mkv", "Straße/Folge 1.mkv",   "千と千尋/第01話.mkv",  "Ελληνικά/Επεισόδιο.mkv",
        "ÉCOLE.mp4",       "Show/Show.S01E02.mkv", "Show/Show.S01E03.mkv", "Mixed/Ünïcode Show 2.mkv",
    };
    for (const auto& name : names)
        writeFile(base / name, "video");
    // Each case pairs the search words with the names they must find. Words match in folder names
    // as well as file names, and may match part of a name, as "s01e0" does for both episodes.
    // Words found in different files do not add up: "amelie" and "show" together find nothing.
    const std::vector<std::pair<std::vector<std::string>, std::vector<std::string>>> cases = {
        {{"amelie"}, {"Café/Amélie.mkv"}},
        {{"CAFÉ"}, {"Café/Amélie.mkv"}},
        {{"strasse"}, {"Straße/Folge 1.mkv"}},  // ß is "ss" to the collation
        {{"folge", "1"}, {"Straße/Folge 1.mkv"}},
        {{"第01話"}, {"千と千尋/第01話.mkv"}},
        {{"千尋"}, {"千と千尋/第01話.mkv"}},
        {{"επεισοδιο"}, {"Ελληνικά/Επεισόδιο.mkv"}},
        {{"ecole"}, {"ÉCOLE.mp4"}},
        {{"unicode", "show"}, {"Mixed/Ünïcode Show 2.mkv"}},
        {{"show"}, {"Mixed/Ünïcode Show 2.mkv", "Show/Show.S01E02.mkv", "Show/Show.S01E03.mkv"}},
        {{"S01E03"}, {"Show/Show.S01E03.mkv"}},
        {{"s01e02", "mkv"}, {"Show/Show.S01E02.mkv"}},
        {{"amelie", "show"}, {}},
        {{"s01e0"}, {"Show/Show.S01E02.mkv", "Show/Show.S01E03.mkv"}},
        {{"showshow"}, {}},  // words never run across a separator
    };
    for (const auto& [words, expected] : cases) {
        Paths files;
        for (const auto& name : expected)
            files.push_back(base / name);
        std::sort(files.begin(), files.end());
        // filesIn passes its default limit of 1000, far above the eight files here, so the limit
        // cuts nothing. The first word labels a failure; each case must therefore have at least
        // one.
        EXPECT_EQ(filesIn(base, words), files) << words.front();
        // The unlimited walk, on several threads, finds the same.
        auto unlimited = MovieCatalog::collectMovieFiles(base, words);
        std::sort(unlimited.begin(), unlimited.end());
        EXPECT_EQ(unlimited, files) << words.front();
    }
}

TEST_F(MovieCatalogTest, WideTreesKeepListingOrder) {
    // Folders hold files and sub-folders side by side, so every sub-folder's items must land at its place in its
    // parent's listing. A walk with a limit goes through the listing in order: the walk without one (which shares
    // sub-folders among threads) must give exactly its items, in its order.
    for (int show = 0; show < 12; ++show) {
        const auto folder = base / ("Show " + std::to_string(show));
        for (int season = 0; season < 4; ++season) {
            for (int episode = 0; episode < 6; ++episode) {
                const auto name = "Episode " + std::to_string(episode);
                writeFile(folder / ("Season " + std::to_string(season)) / (name + ".mkv"), "video");
                // Episodes 0 and 3 get subtitles, and the extras below get sizes from 0 to 3
                // bytes. Neighbouring movies thus differ in more than their paths when whole Movie
                // values are compared.
                if (episode % 3 == 0)
                    writeFile(folder / ("Season " + std::to_string(season)) / (name + ".srt"), "1");
            }
            writeFile(folder / ("Extra " + std::to_string(season) + ".mp4"),
                      std::string(static_cast<std::size_t>(season), 'x'));
        }
        writeFile(folder / "Deep/er/and/deeper/Clip.mov", "video");
        writeFile(folder / "Album.app/Inside.mp4", "video");
        writeFile(folder / ".hidden/Inside.mp4", "video");
        // In "Show 0" this link points to the folder that holds it, so a walk that followed links
        // would go round in circles.
        std::filesystem::create_directory_symlink(base / "Show 0", folder / "Linked");
    }
    // The limit is far above the number of movies and cuts nothing. It is given to choose the
    // ordered walk as the reference.
    const auto limited = MovieCatalog::collectMovies(base, {}, 1'000'000);
    // Each of the 12 shows has 4 seasons of 6 episodes, 4 extras and 1 deep clip, 29 in all, which
    // makes 348. The package, the hidden folder and the link add none.
    ASSERT_EQ(limited.size(), 12U * (4 * 6 + 4 + 1));
    EXPECT_EQ(MovieCatalog::collectMovies(base), limited);
    Paths files;
    for (const auto& movie : limited)
        files.push_back(movie.file);
    EXPECT_EQ(MovieCatalog::collectMovieFiles(base), files);
    const std::vector<std::string> words = {"deeper", "clip"};
    // The order has to agree for a search too, where most of the tree yields nothing.
    EXPECT_EQ(MovieCatalog::collectMovieFiles(base, words), MovieCatalog::collectMovieFiles(base, words, 1'000'000));
    EXPECT_EQ(MovieCatalog::collectMovieFiles(base, words).size(), 12U);
}

TEST_F(MovieCatalogTest, ScanningALinkedFolderGivesRealPaths) {
    writeFile(base / "Real/Show/Show.S01E02.mkv", "video");
    writeFile(base / "Real/Show/Show.S01E03.mkv", "video");
    writeFile(base / "Real/Film.mp4", "video");
    std::filesystem::create_directory_symlink(base / "Real", base / "Linked");
    // A link is followed when it is the starting folder itself, unlike one met during the walk.
    // The path resolves through Linked to Real, into Show and back out, so the results name Real
    // and contain neither the link nor the dots.
    auto files = MovieCatalog::scanMovies(base / "Linked/./Show/..");
    std::sort(files.begin(), files.end());
    EXPECT_EQ(files,
              (Paths{base / "Real/Film.mp4", base / "Real/Show/Show.S01E02.mkv", base / "Real/Show/Show.S01E03.mkv"}));
    EXPECT_EQ(MovieCatalog::scanMovies(base / "Linked", {"s01e02"}), Paths{base / "Real/Show/Show.S01E02.mkv"});
    EXPECT_EQ(MovieCatalog::scanMovies(base / "Linked", {}, 2).size(), 2U);
    EXPECT_THROW(MovieCatalog::scanMovies(base / "Missing"), FolderNotFoundError);
}

TEST_F(MovieCatalogTest, PackageFoldersAreNotEntered) {
    // A path below the library folder, and whether the walk must list it.
    struct Case {
        std::string clip;
        bool listed;
    };
    const std::vector<Case> cases = {
        {"Album.app/Contents/Resources/Intro.mp4", false},
        {"X.photoslibrary/originals/0/Clip.mov", false},
        {"Tools/Plug.BUNDLE/Demo.mkv", false},  // any case, at any depth
        {"Driver.\u212Aext/Clip.mp4", false},   // Kelvin sign: "kext" under the platform's case mapping
        {"Notes.rtfd/Clip.mp4", false},
        {"Lib.framework/Clip.mp4", false},
        {"Old.aplibrary/Masters/Clip.mp4", false},
        {"Filter.plugin/Clip.mp4", false},
        {"Holiday.2024/Clip.mp4", true},  // a dot in an ordinary folder's name
        {"My.app.backup/Clip.mp4", true},
        {"app/Clip.mp4", true},
        {"Album.app.mp4", true},  // a file named like a package is a file
    };
    Paths expected;
    for (const auto& [clip, listed] : cases) {
        const auto path = base / clip;
        // All cases are written into one tree, so a single walk decides them together and a
        // package has to be left out beside folders that are entered.
        writeFile(path, "video");
        if (listed)
            expected.push_back(path);
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(filesIn(base), expected);
    // scanMovies is called without a limit, so the rule for packages is checked on that route as
    // well as on the limited one inside filesIn.
    auto scanned = MovieCatalog::scanMovies(base);
    std::sort(scanned.begin(), scanned.end());
    EXPECT_EQ(scanned, expected);
    // A package given as the library folder itself is walked: the user chose it.
    EXPECT_EQ(filesIn(base / "Album.app"), Paths{base / "Album.app/Contents/Resources/Intro.mp4"});
}

TEST_F(MovieCatalogTest, FoldersThatCannotBeWalked) {
    writeFile(base / "File.mkv", "video");
    EXPECT_THROW(MovieCatalog::collectMovies(base / "Missing"), FolderNotFoundError);
    // A file given as the starting folder is refused with the same error as a missing one, even
    // when it is itself a movie.
    EXPECT_THROW(MovieCatalog::collectMovies(base / "File.mkv"), FolderNotFoundError);
    // A limit of 0 throws rather than giving an empty list.
    EXPECT_THROW(MovieCatalog::collectMovies(base, {}, 0), FolderNotFoundError);
    try {
        MovieCatalog::collectMovies(base / "Missing");
    } catch (const FolderNotFoundError& error) {
        // The message names the last component of the path alone, in typographic quotes. That this
        // call throws was checked above, so the catch block is reached.
        EXPECT_STREQ(error.what(), "The folder “Missing” couldn’t be opened because there is no such file.");
    }
}

}  // namespace

namespace {

TEST_F(MovieCatalogTest, CopiedDiscsAreOneMovieEach) {
    // Missing tools fail the test with a message instead of skipping it.
    if (const auto missing = vistagon::test::dvdFixtureMissingTools(); !missing.empty())
        FAIL() << missing;
    const auto& fixture = vistagon::test::dvdFixture();
    const auto options = std::filesystem::copy_options::recursive;
    // The folders must exist first: copy() does not create missing parents. Copying into the
    // existing Movie folder puts the fixture's content directly inside it.
    std::filesystem::create_directories(base / "Library/Movie");
    std::filesystem::copy(fixture.folder, base / "Library/Movie", options);
    std::filesystem::copy(fixture.image, base / "Library/Disc.ISO");
    std::filesystem::create_directory_symlink(base / "Library/Movie", base / "Library/Linked Movie");
    std::filesystem::create_symlink(base / "Library/Disc.ISO", base / "Library/Linked.iso");
    writeFile(base / "Library/Empty.iso", "not a disc");

    // A disc's size is the length of its main title, not the sum of its files. The folder and the
    // image hold the same title, so one value serves both expected movies.
    const auto size = vistagon::DVDVideo::load(fixture.folder)->mainTitle()->byteLength();
    // A length of 0 would make the comparisons of sizes below say nothing.
    ASSERT_GT(size, 0);
    const Movie folderMovie{base / "Library/Movie", std::nullopt, "video/mpeg", size};
    const Movie imageMovie{base / "Library/Disc.ISO", std::nullopt, "video/mpeg", size};
    auto movies = MovieCatalog::collectMovies(base / "Library");
    // Two, not five: both links are passed over, and Empty.iso has the right extension but no disc
    // inside.
    EXPECT_EQ(MovieCatalog::collectMovieFiles(base / "Library").size(), 2U);
    std::sort(movies.begin(), movies.end(),
              [](const Movie& left, const Movie& right) { return left.file < right.file; });
    // "Disc.ISO" sorts before "Movie", so the image comes first.
    EXPECT_EQ(movies, (std::vector<Movie>{imageMovie, folderMovie}));

    // A walked folder that is a disc, or its VIDEO_TS folder, is that one disc.
    EXPECT_EQ(MovieCatalog::collectMovies(base / "Library/Movie"), std::vector<Movie>{folderMovie});
    // Starting from VIDEO_TS, the movie's path is still the folder above it, so the disc has one
    // identity whichever of the two is chosen.
    EXPECT_EQ(MovieCatalog::collectMovies(base / "Library/Movie/VIDEO_TS"), std::vector<Movie>{folderMovie});
    // When the starting folder is itself the disc, its own name is searched: "mov" is part of
    // "Movie", and "disc" is not.
    EXPECT_EQ(MovieCatalog::collectMovies(base / "Library/Movie", {"mov"}), std::vector<Movie>{folderMovie});
    EXPECT_EQ(MovieCatalog::collectMovies(base / "Library/Movie", {"disc"}), std::vector<Movie>{});
    EXPECT_EQ(Movie::make(base / "Library/Linked Movie"), std::nullopt);
    EXPECT_EQ(Movie::make(base / "Library/Linked.iso"), std::nullopt);
}

}  // namespace
