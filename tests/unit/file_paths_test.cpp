// An output's folder is where its temporary is made and renamed: each system's paths split
// at its own separators, keep a root's separator, and join back into the path they came from.
#include "tools/files/file_paths.h"

#include <gtest/gtest.h>

namespace quorlinde::platform {
namespace {

struct PathCase {
    const char* path;
    const char* posixFolder;
    const char* windowsFolder;
    const char* leaf;  // on both systems, unless posixLeaf is given
    const char* posixLeaf = nullptr;
};

const PathCase PathCases[] = {
    {"texts.rc", ".", ".", "texts.rc"},
    {"out/texts.rc", "out", "out", "texts.rc"},
    {"/texts.rc", "/", "/", "texts.rc"},
    {"/a/b/texts.rc", "/a/b", "/a/b", "texts.rc"},
    {"out/", "out", "out", ""},
    // Windows takes the backslash as a separator too; POSIX takes it as part of a name.
    {"out\\texts.rc", ".", "out", "texts.rc", "out\\texts.rc"},
    {"a/b\\texts.rc", "a", "a/b", "texts.rc", "b\\texts.rc"},
    {"\\texts.rc", ".", "\\", "texts.rc", "\\texts.rc"},
    // A drive's root is a root on Windows alone.
    {"C:\\texts.rc", ".", "C:\\", "texts.rc", "C:\\texts.rc"},
    {"C:/texts.rc", "C:", "C:/", "texts.rc"},
    {"C:\\out\\texts.rc", ".", "C:\\out", "texts.rc", "C:\\out\\texts.rc"},
    {"C:texts.rc", ".", ".", "C:texts.rc"},
};

TEST(PathRules, SplitEachSystemsPathsAtItsOwnSeparators) {
    for (const PathCase& test : PathCases) {
        std::string folder;
        std::string leaf;
        SplitPath(PosixPaths, test.path, folder, leaf);
        EXPECT_EQ(folder, test.posixFolder) << "POSIX: " << test.path;
        EXPECT_EQ(leaf, test.posixLeaf != nullptr ? test.posixLeaf : test.leaf) << "POSIX: " << test.path;
        SplitPath(WindowsPaths, test.path, folder, leaf);
        EXPECT_EQ(folder, test.windowsFolder) << "Windows: " << test.path;
        EXPECT_EQ(leaf, test.leaf) << "Windows: " << test.path;
    }
}

TEST(PathRules, JoinWhatTheySplitWithTheSystemsSeparator) {
    struct JoinCase {
        const PathRules& rules;
        const char* folder;
        const char* leaf;
        const char* path;
    };
    const JoinCase cases[] = {
        {PosixPaths, ".", "t.rc", "t.rc"},          {PosixPaths, "/", "t.rc", "/t.rc"},
        {PosixPaths, "a/b", "t.rc", "a/b/t.rc"},    {PosixPaths, "a\\", "t.rc", "a\\/t.rc"},
        {WindowsPaths, ".", "t.rc", "t.rc"},        {WindowsPaths, "C:\\", "t.rc", "C:\\t.rc"},
        {WindowsPaths, "C:/", "t.rc", "C:/t.rc"},   {WindowsPaths, "a/b", "t.rc", "a/b\\t.rc"},
        {WindowsPaths, "\\", "t.rc", "\\t.rc"},
    };
    for (const JoinCase& test : cases) {
        EXPECT_EQ(JoinPath(test.rules, test.folder, test.leaf), test.path) << test.folder << " + " << test.leaf;
    }
}

}  // namespace
}  // namespace quorlinde::platform
