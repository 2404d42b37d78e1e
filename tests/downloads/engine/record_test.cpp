// The download record, its status, the task description codec and the
// arithmetic of a progress report.
#include <gtest/gtest.h>

#include "downloads/engine/download_manager.h"
#include "downloads/engine/kt_download_model.h"

// The table is in raw-value order, so raw counts from 0 to 6 beside it: each status must give its
// text, give raw as its raw value, and be rebuilt from raw.
TEST(TaskStatusTest, TextsAndConversions) {
    const std::pair<TaskStatus, const char*> table[] = {
        {TaskStatus::unknown, "غير معروف"},
        {TaskStatus::gettingInfo, "جاري جلب البيانات"},
        {TaskStatus::downloading, "جاري التحميل"},
        {TaskStatus::paused, "متوقف"},
        {TaskStatus::failed, "فشل"},
        {TaskStatus::linkExpired, "توقف عن العمل"},
        {TaskStatus::validating, "جاري التحقق"},
    };
    std::int64_t raw = 0;
    for (const auto& [status, text] : table) {
        EXPECT_EQ(statusText(status), text);
        EXPECT_EQ(TaskStatusRawValue(status), raw);
        EXPECT_EQ(TaskStatusFromRawValue(raw), status);
        ++raw;
    }
    // 7 and -1 lie just past either end of the seven raw values and give no status.
    EXPECT_EQ(TaskStatusFromRawValue(7), std::nullopt);
    EXPECT_EQ(TaskStatusFromRawValue(-1), std::nullopt);
    // A value outside the table, which no operation produces, shows the gettingInfo text.
    EXPECT_EQ(statusText(static_cast<TaskStatus>(9)), "جاري جلب البيانات");
}

// A default record starts as gettingInfo, with progress 0, an empty destination path and every
// optional field unset.
TEST(KTDownloadModelTest, InitialValuesAndIdentity) {
    KTDownloadModel plain;
    EXPECT_EQ(plain.status, TaskStatus::gettingInfo);
    EXPECT_EQ(plain.progress, 0.0f);
    EXPECT_EQ(plain.destinationPath, "");
    // The fields are tested together, so any one field being set fails the whole expression; the
    // next test checks them one by one for a clearer failure.
    EXPECT_FALSE(plain.fileName || plain.fileURL || plain.file || plain.downloadedFile || plain.remainingTime ||
                 plain.speed || plain.task || plain.validationDataTask || plain.startTime || plain.resumeData);

    // The three-argument form fills in the name and link; the status stays gettingInfo.
    KTDownloadModel given("a.pdf", "http://127.0.0.1/a.pdf", "");
    EXPECT_EQ(given.fileName, "a.pdf");
    EXPECT_EQ(given.fileURL, "http://127.0.0.1/a.pdf");
    EXPECT_EQ(given.status, TaskStatus::gettingInfo);
    EXPECT_FALSE(given.startTime || given.task || given.file);
}

// Two rows, one with an empty destination and one with a set destination, show that the
// constructor copies all three texts and leaves every other field at its default.
TEST(KTDownloadModelTest, ConvenienceInitializerSetsOnlyItsThreeFields) {
    const struct {
        const char *name, *link, *destination;
    } table[] = {{"a.pdf", "http://127.0.0.1/a.pdf", ""}, {"b c.zip", "http://127.0.0.1/b", "/tmp/x"}};
    for (const auto& row : table) {
        KTDownloadModel given(row.name, row.link, row.destination);
        EXPECT_EQ(given.fileName, row.name);
        EXPECT_EQ(given.fileURL, row.link);
        EXPECT_EQ(given.destinationPath, row.destination);
        EXPECT_EQ(given.status, TaskStatus::gettingInfo);
        EXPECT_EQ(given.progress, 0.0f);
        EXPECT_FALSE(given.file) << row.name;
        EXPECT_FALSE(given.downloadedFile) << row.name;
        EXPECT_FALSE(given.remainingTime) << row.name;
        EXPECT_FALSE(given.speed) << row.name;
        EXPECT_FALSE(given.task) << row.name;
        EXPECT_FALSE(given.validationDataTask) << row.name;
        EXPECT_FALSE(given.startTime) << row.name;
        EXPECT_FALSE(given.resumeData) << row.name;
    }
}

// One task description input: the three texts the codec must return unchanged.
struct DescriptionCase {
    std::string fileName, link, destination;
};

TEST(TaskDescriptionTest, FieldsComeBackWhole) {
    // The inputs hold literal commas, percent signs and the text "%2C", so both the separator and
    // the escape character must be escaped for a round trip; the last case checks that three empty
    // texts still decode to three fields.
    const DescriptionCase cases[] = {
        {"a.pdf", "http://127.0.0.1/a.pdf", ""},
        {"report, final.pdf", "http://127.0.0.1/get?a=1,2&b=%2C", "/tmp/x,y"},
        {"100%.zip", "http://127.0.0.1/p%25q", ""},
        {"%2C.txt", "http://127.0.0.1/,", ","},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const std::string text = DownloadManager::encodeTaskDescription(c.fileName, c.link, c.destination);
        const auto fields = DownloadManager::decodeTaskDescription(text);
        ASSERT_EQ(fields.size(), 3u) << text;
        EXPECT_EQ(fields[0], c.fileName) << text;
        EXPECT_EQ(fields[1], c.link) << text;
        EXPECT_EQ(fields[2], c.destination) << text;
    }
    // Plain texts keep the plain layout: name, comma, link, comma, destination.
    EXPECT_EQ(DownloadManager::encodeTaskDescription("a.pdf", "http://h/a.pdf", ""), "a.pdf,http://h/a.pdf,");
}

TEST(TaskDescriptionTest, SplitsAtEveryComma) {
    using V = std::vector<std::string>;
    // An empty description decodes to no fields at all rather than one empty field, while ",,"
    // decodes to three.
    EXPECT_EQ(DownloadManager::decodeTaskDescription(""), V{});
    EXPECT_EQ(DownloadManager::decodeTaskDescription("a.pdf,http://h/a"), (V{"a.pdf", "http://h/a"}));
    // The decoder keeps every field it finds, so four come back; callers check the count
    // themselves.
    EXPECT_EQ(DownloadManager::decodeTaskDescription("a,b,c,d"), (V{"a", "b", "c", "d"}));
    EXPECT_EQ(DownloadManager::decodeTaskDescription(",,"), (V{"", "", ""}));
    // Escapes other than the two the writer makes stay as written.
    EXPECT_EQ(DownloadManager::decodeTaskDescription("%41%2,%"), (V{"%41%2", "%"}));
}

TEST(ProgressFiguresTest, WorkedExample) {
    // 5,000,000 of 10,000,000 bytes after 10 s.
    const auto f = DownloadManager::progressFigures(5'000'000, 10'000'000, 5'000'000, 10'000'000, 10.0f);
    // The speed is 5,000,000 bytes over 10 s, which is 500,000 bytes/s, and divided by 1024 that
    // gives 488.28125 KB. The remaining 5,000,000 bytes at that speed take 10 s.
    EXPECT_EQ(f.speed.unit, "KB");
    EXPECT_FLOAT_EQ(f.speed.speed, 488.28125f);
    ASSERT_TRUE(f.remainingTime);
    EXPECT_EQ(f.remainingTime->hours, 0);
    EXPECT_EQ(f.remainingTime->minutes, 0);
    EXPECT_EQ(f.remainingTime->seconds, 10);
    ASSERT_TRUE(f.file);
    // 10,000,000 / 1,048,576 = 9.5367431640625 MB; half of that, 4.76837158203125 MB, has been
    // downloaded.
    EXPECT_EQ(f.file->unit, "MB");
    EXPECT_FLOAT_EQ(f.file->size, 9.5367431640625f);
    EXPECT_EQ(f.downloadedFile.unit, "MB");
    EXPECT_FLOAT_EQ(f.downloadedFile.size, 4.76837158203125f);
    EXPECT_FLOAT_EQ(f.progress, 0.5f);
}

TEST(ProgressFiguresTest, RemainingTimeSplitsIntoHoursMinutesSeconds) {
    // 1,000 bytes/s with 3,725,000 bytes left: 3725 s = 1 h 2 min 5 s.
    const auto f = DownloadManager::progressFigures(10'000, 3'735'000, 10'000, 3'735'000, 10.0f);
    ASSERT_TRUE(f.remainingTime);
    // 3725 / 3600 gives 1 hour; the 125 s left over give 2 minutes and 5 seconds.
    EXPECT_EQ(f.remainingTime->hours, 1);
    EXPECT_EQ(f.remainingTime->minutes, 2);
    EXPECT_EQ(f.remainingTime->seconds, 5);
}

TEST(ProgressFiguresTest, SlowOrUnmeasuredSpeed) {
    // Between 0 and 1 byte per second: nothing left to divide by.
    auto slow = DownloadManager::progressFigures(5, 100, 5, 100, 10.0f);
    // Hours, minutes and seconds all come out 0, so their sum is 0, and the speed shows as 0
    // Bytes.
    EXPECT_EQ(slow.remainingTime->hours + slow.remainingTime->minutes + slow.remainingTime->seconds, 0);
    EXPECT_EQ(slow.speed.unit, "Bytes");
    EXPECT_EQ(slow.speed.speed, 0.0f);
    // No time elapsed yet: the speed is not a number and counts as none.
    auto instant = DownloadManager::progressFigures(500, 1000, 500, 1000, 0.0f);
    EXPECT_EQ(instant.speed.speed, 0.0f);
    EXPECT_EQ(instant.remainingTime->seconds, 0);
    // Zero bytes in zero seconds likewise give a speed of 0.
    auto none = DownloadManager::progressFigures(0, 1000, 0, 1000, 0.0f);
    EXPECT_EQ(none.speed.speed, 0.0f);
}

TEST(ProgressFiguresTest, ZeroLengthFile) {
    // The server announced 0 bytes: nothing to divide by, so the fraction stays
    // 0, every size is 0 "Bytes" and nothing remains.
    for (float elapsed : {0.0f, 2.0f}) {
        // Elapsed times of 0 and 2 s are both tried, so the zeros hold whether or not time has
        // passed.
        const auto f = DownloadManager::progressFigures(0, 0, 0, 0, elapsed);
        EXPECT_EQ(f.progress, 0.0f) << elapsed;
        ASSERT_TRUE(f.file);
        EXPECT_EQ(f.file->size, 0.0f);
        EXPECT_EQ(f.file->unit, "Bytes");
        EXPECT_EQ(f.downloadedFile.size, 0.0f);
        EXPECT_EQ(f.downloadedFile.unit, "Bytes");
        EXPECT_EQ(f.speed.speed, 0.0f);
        EXPECT_EQ(f.speed.unit, "Bytes");
        ASSERT_TRUE(f.remainingTime);
        EXPECT_EQ(f.remainingTime->hours, 0);
        EXPECT_EQ(f.remainingTime->minutes, 0);
        EXPECT_EQ(f.remainingTime->seconds, 0);
    }
}

// Each unit step divides by 1024: 1023 stays in Bytes, 1024 is 1 KB, 1024² is 1 MB and 1024³ is 1
// GB.
TEST(ProgressFiguresTest, SizeUnitBoundaries) {
    const struct {
        std::int64_t bytes;
        float size;
        const char* unit;
    } table[] = {{1023, 1023, "Bytes"}, {1024, 1, "KB"}, {1048576, 1, "MB"}, {1073741824, 1, "GB"}};
    for (const auto& row : table) {
        // The written count and the total are the same, and with 1 s elapsed the speed per second
        // equals the size, so all three figures share one unit; the fraction arguments 0 and 1
        // play no part here.
        const auto f = DownloadManager::progressFigures(row.bytes, row.bytes, 0, 1, 1.0f);
        EXPECT_EQ(f.file->unit, row.unit) << row.bytes;
        EXPECT_FLOAT_EQ(f.file->size, row.size) << row.bytes;
        EXPECT_EQ(f.downloadedFile.unit, row.unit) << row.bytes;
        EXPECT_EQ(f.speed.unit, row.unit) << row.bytes;
        EXPECT_FLOAT_EQ(f.speed.speed, row.size) << row.bytes;
    }
}

TEST(ProgressFiguresTest, FractionFollowsTheTaskCountersAndUnknownTotals) {
    const auto f = DownloadManager::progressFigures(100, 1000, 300, 1200, 1.0f);
    // 0.25 is 300 / 1200 from the third and fourth arguments, not 100 / 1000 from the first two.
    EXPECT_FLOAT_EQ(f.progress, 0.25f);
    // The server announced no length: no total, no remaining time, no negative fraction.
    const auto unknown = DownloadManager::progressFigures(4096, -1, 4096, -1, 1.0f);
    EXPECT_FALSE(unknown.file);
    EXPECT_FALSE(unknown.remainingTime);
    EXPECT_EQ(unknown.progress, 0.0f);
    // The downloaded count is still converted: 4096 bytes shows as 4 KB.
    EXPECT_EQ(unknown.downloadedFile.unit, "KB");
}
