// WriteAllOrNothing writes every file or changes nothing: a destination in the way stops it
// before anything is touched, and a rename that fails half-way puts back what was replaced.
// In both cases the folder is left byte for byte as it was, with no temporary file.
#include "tools/files/file_io.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <map>

namespace quorlinde {
namespace {

namespace fs = std::filesystem;

struct Entry {
    std::string contents;
    fs::perms permissions;
    bool isDirectory;
    bool operator==(const Entry& other) const {
        return contents == other.contents && permissions == other.permissions && isDirectory == other.isDirectory;
    }
};

std::map<std::string, Entry> Snapshot(const fs::path& folder) {
    std::map<std::string, Entry> entries;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::string contents;
        if (entry.is_regular_file()) contents.assign(std::istreambuf_iterator<char>(in), {});
        entries[entry.path().filename().string()] = {contents, entry.status().permissions(), entry.is_directory()};
    }
    return entries;
}

class AllOrNothing : public ::testing::Test {
protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() / ("quorlinde-all-or-nothing-" + std::to_string(::getpid()));
        fs::remove_all(folder_);
        fs::create_directory(folder_);
        std::ofstream(folder_ / "texts-2001.bin") << "old first";
        fs::permissions(folder_ / "texts-2001.bin", fs::perms::owner_read | fs::perms::owner_write);
        std::ofstream(folder_ / "texts.rc") << "old script";
    }
    void TearDown() override { fs::remove_all(folder_); }

    std::vector<PlannedFile> Plan() const {
        return {{(folder_ / "texts-2001.bin").string(), "new first"},
                {(folder_ / "texts-2002.bin").string(), "new second"},
                {(folder_ / "texts.rc").string(), "new script"}};
    }

    fs::path folder_;
};

TEST_F(AllOrNothing, WritesEveryFileKeepingModes) {
    FileError error;
    ASSERT_TRUE(WriteAllOrNothing(Plan(), error)) << error.message;
    const auto after = Snapshot(folder_);
    ASSERT_EQ(after.size(), 3u);
    EXPECT_EQ(after.at("texts-2001.bin").contents, "new first");
    EXPECT_EQ(after.at("texts-2001.bin").permissions, fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(after.at("texts-2002.bin").contents, "new second");
    EXPECT_EQ(after.at("texts.rc").contents, "new script");
}

// Fails the replacement numbered `failAt` (from 1), after the earlier ones went through.
int renamesLeft = 0;
bool FailingLater(const std::string&, std::string& reason) {
    if (--renamesLeft == 0) {
        reason = "injected failure";
        return false;
    }
    return true;
}

TEST_F(AllOrNothing, AFailedRenamePutsBackWhatWasReplaced) {
    const auto before = Snapshot(folder_);
    for (int failAt = 1; failAt <= 3; ++failAt) {
        SCOPED_TRACE("rename " + std::to_string(failAt) + " fails");
        renamesLeft = failAt;
        FileError error;
        EXPECT_FALSE(WriteAllOrNothing(Plan(), error, FailingLater));
        EXPECT_NE(error.message.find("injected failure"), std::string::npos) << error.message;
        EXPECT_EQ(Snapshot(folder_), before);
    }
}

// If an old file cannot be put back (here a folder took its place meanwhile), the error
// names both the destination and where the old contents are kept, and they are kept.
bool BlockingTheFirstDestination(const std::string& destination, std::string& reason) {
    if (destination.find("texts-2002.bin") == std::string::npos) return true;
    const fs::path first = fs::path(destination).parent_path() / "texts-2001.bin";
    fs::remove(first);
    fs::create_directories(first / "in-the-way");
    reason = "injected failure";
    return false;
}

TEST_F(AllOrNothing, AnOldFileThatCannotBePutBackIsNamedAndKept) {
    FileError error;
    EXPECT_FALSE(WriteAllOrNothing(Plan(), error, BlockingTheFirstDestination));
    const std::string kept = "texts-2001.bin could not be put back: its old contents are in ";
    const std::size_t place = error.message.find(kept);
    ASSERT_NE(place, std::string::npos) << error.message;
    const fs::path backup = error.message.substr(place + kept.size());
    std::ifstream in(backup, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old first") << backup;
}

TEST_F(AllOrNothing, ADestinationInTheWayStopsItBeforeAnythingIsTouched) {
    fs::create_directory(folder_ / "texts-2002.bin");
    const auto before = Snapshot(folder_);
    FileError error;
    EXPECT_FALSE(WriteAllOrNothing(Plan(), error));
    EXPECT_NE(error.message.find("texts-2002.bin: cannot write: Is a directory"), std::string::npos) << error.message;
    EXPECT_EQ(Snapshot(folder_), before);
}

}  // namespace
}  // namespace quorlinde
