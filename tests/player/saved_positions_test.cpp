// The saved-durations list and the save, clear and resume rules, over the real
// settings file and real extended attributes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>

#include "foundation/ext_attr_helper.h"
#include "platform/store/user_defaults.h"
#include "player/playback_position.h"
#include "player/saved_duration_info.h"

using platform::MediaTime;
using platform::URL;
using player::NowPlaying;
using player::SavedDurations;

namespace {

// Every helper here reads or writes this one shared store, so the tests in this file rely on SetUp
// removing the saved-durations key first.
platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

// Returns the raw stored archive, or an empty byte vector when the key is absent. Comparing it
// before and after a call catches any rewrite at all, even one that only re-encodes the same
// entries.
platform::Bytes storedBytes() {
    return defaults().dataForKey(SavedDurations::kDefaultsKey).value_or(platform::Bytes{});
}

// Writes arbitrary text under the saved-durations key without going through the archiver, so data
// that fails to decode can be planted.
void storeText(const std::string& text) {
    defaults().setData(platform::Bytes(text.begin(), text.end()), SavedDurations::kDefaultsKey);
}

// Titles and seconds of the stored list, in order.
std::vector<std::pair<std::string, std::int64_t>> listed() {
    // Built from SavedDurations::read, so data that fails to decode shows up as an empty vector.
    // Only the value field of each time is kept; with the timescale of 1 from at(), that field is
    // whole seconds.
    std::vector<std::pair<std::string, std::int64_t>> out;
    for (const auto& e : SavedDurations::read()) out.emplace_back(e->key(), e->value().value);
    return out;
}

// Builds a streamed item (false: not local), whose position is stored in the shared list under its
// title. Stream lookups go by title and not by URL: the local-file test resumes a different URL
// from an entry saved by stream("Shared title").
NowPlaying stream(const std::string& title) {
    return NowPlaying{URL::fromString("http://127.0.0.1:9/watch?/" + title + ".mp4"), false, title};
}

// Uses a timescale of 1, so value equals seconds; at(9) has value 9 and timescale 1.
MediaTime at(std::int64_t seconds) { return MediaTime::make(seconds, 1); }

class SavedPositionsTest : public ::testing::Test {
protected:
    // Removes only the list key; local files are created fresh by name in each test that needs
    // them.
    void SetUp() override { defaults().removeObjectForKey(SavedDurations::kDefaultsKey); }

    // A real file of the Documents tree (extended attributes need one).
    NowPlaying localFile(const std::string& name, const std::string& title) {
        // PELLAMO_HOME must be set in the test environment, because std::string cannot be built
        // from a null pointer.
        const std::string path = std::string(std::getenv("PELLAMO_HOME")) + "/" + name;
        // Creates or truncates the file so that it exists on disk before an attribute is written
        // to it.
        std::ofstream(path) << "video";
        // true marks the item local, so saves and clears go to this file's extended attribute and
        // not to the list.
        return NowPlaying{URL::fileURLWithPath(path), true, title};
    }
};

TEST_F(SavedPositionsTest, ArchiveKeepsEveryFieldAndTheClassName) {
    // Covers zero, a non-unit timescale, each field at an extreme of its integer type with every
    // flag bit set, and the indefinite time, so that no field is narrowed or lost on the way
    // through the archive.
    const MediaTime extremes[] = {
        MediaTime::make(0, 1),
        MediaTime::make(123456789, 600),
        {std::numeric_limits<std::int64_t>::max(), std::numeric_limits<std::int32_t>::min(), 0xffffffffu,
         std::numeric_limits<std::int64_t>::min()},
        MediaTime::indefinite(),
    };
    player::SavedDurationList list;
    // Titles are non-ASCII text with an index suffix, so each key is distinct and UTF-8 has to
    // survive the archive.
    for (const auto& t : extremes)
        list.push_back(std::make_shared<player::SavedDurationInfo>("عنوان " + std::to_string(list.size()), t));
    const platform::Bytes bytes = player::archiveSavedDurations(list);
    const std::string text(bytes.begin(), bytes.end());
    // The archive is text and must name the entry class exactly; the surrounding quotes rule out a
    // partial match.
    EXPECT_NE(text.find("\"Pellamo.SavedDurationInfo\""), std::string::npos);

    // An empty optional means decoding failed; ASSERT_TRUE stops the test before it dereferences
    // one.
    auto back = player::unarchiveSavedDurations(bytes);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->size(), list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        EXPECT_EQ((*back)[i]->key(), list[i]->key());
        EXPECT_EQ((*back)[i]->value(), list[i]->value());
    }
}

TEST_F(SavedPositionsTest, UndecodableDataReadsAsEmptyAndIsReplacedByTheNextSave) {
    const std::string good = R"({"$class":"Pellamo.SavedDurationInfo","key":"a","value":)"
                             R"({"$class":"NSValue","value":"5","timescale":"1","flags":"1","epoch":"0"}})";
    auto archive = [](const std::string& root,
                      const std::string& head = R"("$archiver":"PellamoKeyedArchiver","$version":1)") {
        return "{" + head + R"(,"$root":[)" + root + "]}";
    };
    // The good entry alone decodes; each case spoils one thing.
    const std::string goodArchive = archive(good);
    // Baseline: the wrapper alone decodes to one entry, so each failure below comes only from the
    // one thing its case spoils.
    ASSERT_EQ(player::unarchiveSavedDurations(platform::Bytes(goodArchive.begin(), goodArchive.end()))->size(), 1u);
    // The last case mixes a bare number with two good entries. It must reject the whole list
    // rather than drop the bad entry, because reading it has to come back empty.
    const std::pair<const char*, std::string> cases[] = {
        {"not an archive", "\x01\x02garbage"},
        {"another archiver", archive(good, R"("$archiver":"Other","$version":1)")},
        {"a later version", archive(good, R"("$archiver":"PellamoKeyedArchiver","$version":2)")},
        {"another class", archive(R"({"$class":"Pellamo.Other","key":"a","value":"x"})")},
        {"no key",
         archive(
             R"({"$class":"Pellamo.SavedDurationInfo","value":{"$class":"NSValue","value":"5","timescale":"1","flags":"1","epoch":"0"}})")},
        {"key of another type",
         archive(
             R"({"$class":"Pellamo.SavedDurationInfo","key":{"$class":"NSValue","value":"5","timescale":"1","flags":"1","epoch":"0"},"value":{"$class":"NSValue","value":"5","timescale":"1","flags":"1","epoch":"0"}})")},
        {"value of another type", archive(R"({"$class":"Pellamo.SavedDurationInfo","key":"a","value":"5"})")},
        {"time without epoch",
         archive(
             R"({"$class":"Pellamo.SavedDurationInfo","key":"a","value":{"$class":"NSValue","value":"5","timescale":"1","flags":"1"}})")},
        {"flags out of range",
         archive(
             R"({"$class":"Pellamo.SavedDurationInfo","key":"a","value":{"$class":"NSValue","value":"5","timescale":"1","flags":"-1","epoch":"0"}})")},
        {"one bad entry among good ones", archive(good + "," + good + ",7")},
    };
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        storeText(text);
        // Any decoding failure reads as an empty list, never as the entries that did decode.
        EXPECT_TRUE(SavedDurations::read().empty());
        // A save over undecodable data replaces it with a new list that holds only the new entry.
        player::savePlaybackPosition(at(9), stream("new"));
        EXPECT_EQ(listed(), (std::vector<std::pair<std::string, std::int64_t>>{{"new", 9}}));
    }
}

TEST_F(SavedPositionsTest, SaveKeepsFirstSaveOrderAndTwentyEntries) {
    // Fills the list to its cap of twenty: titles t0 to t19 at 0 to 19 seconds.
    for (int i = 0; i < 20; ++i) player::savePlaybackPosition(at(i), stream("t" + std::to_string(i)));
    ASSERT_EQ(listed().size(), 20u);

    // Saving a stored title again replaces it in place and drops nothing, even the first one.
    player::savePlaybackPosition(at(100), stream("t0"));
    player::savePlaybackPosition(at(105), stream("t5"));
    auto now = listed();
    ASSERT_EQ(now.size(), 20u);
    // t0 keeps index 0 with its new value, so a repeated title is not moved to the end.
    EXPECT_EQ(now[0], std::make_pair(std::string("t0"), std::int64_t{100}));
    EXPECT_EQ(now[5], std::make_pair(std::string("t5"), std::int64_t{105}));

    // A 21st title drops the entry created first (t0, however recently saved) and goes last.
    player::savePlaybackPosition(at(21), stream("t20"));
    now = listed();
    ASSERT_EQ(now.size(), 20u);
    // The 21st title evicts index 0 only, so t1 is now first and the order of the rest stays the
    // same.
    EXPECT_EQ(now.front().first, "t1");
    EXPECT_EQ(now.back(), std::make_pair(std::string("t20"), std::int64_t{21}));
    // The evicted title no longer resumes at all: the result is nullopt, not zero.
    EXPECT_FALSE(player::resumePlaybackPosition(stream("t0")));
    // t5 survived the eviction with the 105 s it was replaced with.
    EXPECT_EQ(player::resumePlaybackPosition(stream("t5")), at(105));
}

TEST_F(SavedPositionsTest, TitlesCompareCaseSensitivelyWithEquivalentFormsEqual) {
    const std::string composed = "Caf\xC3\xA9";     // é as one code point
    const std::string decomposed = "Cafe\xCC\x81";  // e + combining acute accent
    struct Case {
        std::string first, second;
        // entries is the list size after both saves; clearing the second title must leave one
        // fewer.
        std::size_t entries;
    };
    // Exact repeats merge; a case difference stays two entries; the composed and decomposed forms
    // of the same text merge; a trailing space is not trimmed, so it stays two.
    const Case cases[] = {
        {"Movie", "Movie", 1},
        {"Movie", "movie", 2},
        {composed, decomposed, 1},
        {"Movie", "Movie ", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.first + " / " + c.second);
        // The cases share one test, so each one clears the key itself.
        defaults().removeObjectForKey(SavedDurations::kDefaultsKey);
        player::savePlaybackPosition(at(1), stream(c.first));
        player::savePlaybackPosition(at(2), stream(c.second));
        EXPECT_EQ(listed().size(), c.entries);
        // Resuming the second title gives 2 s in every case, because the second save either
        // replaced the merged entry or added its own.
        EXPECT_EQ(player::resumePlaybackPosition(stream(c.second)), at(2));
        player::clearPlaybackPosition(stream(c.second));
        // Clear uses the same comparison as save: in the merged cases the list ends empty, and in
        // the others the first title's entry remains.
        EXPECT_EQ(listed().size(), c.entries - 1);
    }
}

TEST_F(SavedPositionsTest, EmptyTitlesAndUnknownTitlesLeaveTheStoreAlone) {
    player::savePlaybackPosition(at(3), stream("kept"));
    // Snapshot of the exact bytes, so the calls below are shown to write nothing at all.
    const platform::Bytes before = storedBytes();

    player::savePlaybackPosition(at(4), stream(""));
    EXPECT_EQ(storedBytes(), before);
    player::clearPlaybackPosition(stream(""));
    // Clearing an absent title leaves the bytes untouched and does not even re-encode the same
    // list.
    player::clearPlaybackPosition(stream("not there"));
    EXPECT_EQ(storedBytes(), before);
    // An empty title never resumes, even though a save for it was attempted above.
    EXPECT_FALSE(player::resumePlaybackPosition(stream("")));

    // Clearing an unknown title does not even rewrite data that fails to decode.
    const std::string damaged = "not an archive";
    storeText(damaged);
    // The damaged data reads as empty, so "kept" is unknown here and clear writes nothing. Save
    // behaves differently: it replaced undecodable data in the earlier test.
    player::clearPlaybackPosition(stream("kept"));
    EXPECT_EQ(storedBytes(), platform::Bytes(damaged.begin(), damaged.end()));
}

TEST_F(SavedPositionsTest, LocalFilesUseTheirAttributeAndFallBackToTheList) {
    // Both files share one title; only a.mp4 gets an attribute, so b.mp4 shows the fallback to the
    // list by title.
    NowPlaying withAttr = localFile("a.mp4", "Shared title");
    NowPlaying withoutAttr = localFile("b.mp4", "Shared title");
    // Seeds the list under the shared title at 30 s.
    player::savePlaybackPosition(at(30), stream("Shared title"));
    const platform::Bytes listBefore = storedBytes();

    // Timescale 3 and epoch 5 are not defaults, so resuming shows that the attribute keeps every
    // field.
    player::savePlaybackPosition(MediaTime{77, 3, 1, 5}, withAttr);
    EXPECT_EQ(storedBytes(), listBefore);  // a local save never touches the list

    struct Case {
        const char* what;
        NowPlaying item;
        std::optional<MediaTime> expected;
    };
    // A stream whose URL names the same file still never resumes from the attribute.
    NowPlaying streamOfFile{withAttr.url, false, "Shared title"};
    // With an empty title this stream has neither an attribute lookup nor a list entry, so it
    // resumes nothing.
    NowPlaying streamOfFileUntitled{withAttr.url, false, ""};
    const Case cases[] = {
        {"file with attribute", withAttr, MediaTime{77, 3, 1, 5}},
        {"file without attribute", withoutAttr, at(30)},
        {"stream of a file with attribute", streamOfFile, at(30)},
        {"untitled stream of a file with attribute", streamOfFileUntitled, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(player::resumePlaybackPosition(c.item), c.expected);
    }

    // A local clear removes the attribute only; afterwards resume falls back to the list's 30 s
    // under the same title.
    player::clearPlaybackPosition(withAttr);
    EXPECT_EQ(storedBytes(), listBefore);  // nor does a local clear
    EXPECT_EQ(player::resumePlaybackPosition(withAttr), at(30));
    // Reads the attribute directly to show it is really gone, not only hidden by the fallback.
    EXPECT_FALSE(ExtAttrHelper::shared().getSavedPlaybackTimeWithUrl(*withAttr.url));
}

}  // namespace
