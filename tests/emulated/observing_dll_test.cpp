// The observing builds of the 32-bit and ARM64 Quorlinde.dll, run instruction by instruction:
// a call with any token expands the text as a release build does with its own, and the pair
// is appended to the observed file beside the program once; when the process lets the DLL go
// the counts follow. A file that cannot be opened or written, or a program path too long,
// never changes the call: the same text, no stray write, the thread's last-error value kept.
// Past the file's cap the DLL writes file-full and stops; past its table, table-full once.
#include "library/observed_format.h"
#include "tests/emulated/emulated_library.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace quorlinde::emulated {
namespace {

using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t Module = 0x00400000;
constexpr std::uint8_t Marker = 0x2A;
constexpr std::uint32_t KeptLastError = 0x0000BEEF;
constexpr std::uint32_t ProcessDetach = 0;

struct ObservingDll {
    const char* name;
    const char* path;
};

const ObservingDll ObservingDlls[] = {{"x86", QUORLINDE_WIN32_OBSERVING_DLL},
                                      {"arm64", QUORLINDE_WINARM64_OBSERVING_DLL}};

std::string Printable(const std::vector<std::string>& problems) {
    std::string text;
    for (const std::string& problem : problems) text += "\n  " + problem;
    return text;
}

// The resource calls a call with set number 5 makes, whatever file calls come between them.
std::vector<KernelCall> ResourceCalls(const std::vector<KernelCall>& calls) {
    std::vector<KernelCall> resource;
    for (const KernelCall& call : calls) {
        if (call.function == "FindResourceA" || call.function == "LoadResource" || call.function == "LockResource" ||
            call.function == "SizeofResource") {
            resource.push_back(call);
        }
    }
    return resource;
}

const std::vector<KernelCall> SetFiveCalls = {{"FindResourceA", {Module, 2005, 10}},
                                              {"LoadResource", {Module, FoundResourceHandle}},
                                              {"LockResource", {LoadedResourceHandle}},
                                              {"SizeofResource", {Module, FoundResourceHandle}}};

class ObservingDllTest : public ::testing::TestWithParam<ObservingDll> {
protected:
    // A fresh mapping: the DLL's table of pairs starts empty, as in a new process.
    EmulatedLibrary& Fresh() {
        library_ = std::make_unique<EmulatedLibrary>(GetParam().path);
        return *library_;
    }
    void SetUp() override { Fresh(); }
    ScriptedFile& File() { return library_->File(); }

    // Calls LoadStrings for set 5 ("Testing") and checks that the call is a release build's:
    // the text, the four resource calls in order, nothing written elsewhere, the convention
    // kept, and the last-error value as it was.
    void ExpectTestingExpanded(std::int32_t setNumber, std::uint32_t token) {
        ResourceScript script;
        script.identifier = 2005;
        script.bytes = {0xF5, 0x5A, 0x05};
        File().lastError = KeptLastError;
        const CallOutcome outcome = library_->CallLoadStrings(library_->Image().exportsByName.at("LoadStrings"), Module,
                                                             setNumber, token, script, Bytes(7 + 16, Marker), 7);
        EXPECT_TRUE(outcome.problems.empty()) << Printable(outcome.problems);
        EXPECT_TRUE(outcome.calleeSavedRegistersKept);
        EXPECT_EQ(std::string(outcome.buffer.begin(), outcome.buffer.begin() + 7), "Testing");
        EXPECT_EQ(Bytes(outcome.buffer.begin() + 7, outcome.buffer.end()), Bytes(16, Marker));
        EXPECT_EQ(ResourceCalls(outcome.calls), SetFiveCalls);
        EXPECT_EQ(File().lastError, KeptLastError);
        EXPECT_EQ(File().openHandles, 0);
    }

    // Calls LoadStrings with a set number that names no resource; only what is observed counts.
    void CallWithoutResource(std::int32_t setNumber, std::uint32_t token) {
        const ResourceScript none;
        const CallOutcome outcome = library_->CallLoadStrings(library_->Image().exportsByName.at("LoadStrings"), Module,
                                                             setNumber, token, none, Bytes(16, Marker), 0);
        EXPECT_TRUE(outcome.problems.empty()) << Printable(outcome.problems);
    }

    void Detach() {
        const CallOutcome outcome = library_->CallEntryPoint(ProcessDetach);
        EXPECT_TRUE(outcome.problems.empty()) << Printable(outcome.problems);
        EXPECT_EQ(outcome.returnValue & 0xFFFFFFFFu, 1u);
        EXPECT_EQ(File().openHandles, 0);
    }

    std::unique_ptr<EmulatedLibrary> library_;
};

// No C runtime: KERNEL32 alone, the four resource functions and the file functions; the same
// export as a release build; and attaching does nothing at all.
TEST_P(ObservingDllTest, ImportsKernel32AloneExportsLoadStringsAsOrdinalOneAndAttachesQuietly) {
    const MappedImage& image = library_->Image();
    EXPECT_EQ(image.exportedLibraryName, "Quorlinde.dll");
    ASSERT_EQ(image.exportsByOrdinal.size(), 1u);
    EXPECT_EQ(image.exportsByOrdinal.at(1), image.exportsByName.at("LoadStrings"));
    std::vector<std::string> imports;
    for (const auto& [trap, import] : image.importsByTrap) imports.push_back(import.library + "!" + import.function);
    std::sort(imports.begin(), imports.end());
    EXPECT_EQ(imports, (std::vector<std::string>{
                           "KERNEL32.dll!CloseHandle", "KERNEL32.dll!CreateFileW", "KERNEL32.dll!FindResourceA",
                           "KERNEL32.dll!GetFileSizeEx", "KERNEL32.dll!GetLastError", "KERNEL32.dll!GetModuleFileNameW",
                           "KERNEL32.dll!LoadResource", "KERNEL32.dll!LockResource", "KERNEL32.dll!SetLastError",
                           "KERNEL32.dll!SizeofResource", "KERNEL32.dll!WriteFile"}));
    // Process attach, thread attach, thread detach; and a process detach before any call,
    // which leaves no file behind.
    for (std::uint32_t reason : {1u, 2u, 3u, 0u}) {
        const CallOutcome outcome = library_->CallEntryPoint(reason);
        EXPECT_TRUE(outcome.problems.empty()) << Printable(outcome.problems);
        EXPECT_EQ(outcome.returnValue & 0xFFFFFFFFu, 1u);
        EXPECT_TRUE(outcome.calls.empty()) << "reason " << reason;
    }
}

TEST_P(ObservingDllTest, AnyTokenExpandsTheTextAndEachPairIsWrittenOnceThenCounted) {
    for (std::uint32_t token : {0x2468ACE0u, 0u, 0x2468ACE0u, 0xFFFFFFFFu, 0x2468ACE0u}) ExpectTestingExpanded(5, token);
    EXPECT_EQ(File().openedPath, u"C:\\Owner\\" QUORLINDE_OBSERVED_FILE_NAME);
    const std::string seen = std::string(ObservedHeading) +
                             "seen 5 0x2468ACE0\n"
                             "seen 5 0x00000000\n"
                             "seen 5 0xFFFFFFFF\n";
    EXPECT_EQ(File().contents, seen);
    CallWithoutResource(-70000, 7);
    Detach();
    EXPECT_EQ(File().contents, seen +
                                            "seen -70000 0x00000007\n"
                                            "calls 5 0x2468ACE0 3\n"
                                            "calls 5 0x00000000 1\n"
                                            "calls 5 0xFFFFFFFF 1\n"
                                            "calls -70000 0x00000007 1\n");
}

TEST_P(ObservingDllTest, AFileThatCannotBeWrittenNeverChangesTheCall) {
    const struct {
        const char* what;
        bool refuseOpen;
        bool refuseWrite;
        std::u16string programPath;
    } cases[] = {
        {"a folder that refuses the file", true, false, u"C:\\Owner\\host.exe"},
        {"a disk that refuses the write", false, true, u"C:\\Owner\\host.exe"},
        {"a program path too long to hold", false, false, u"C:\\" + std::u16string(3000, u'x') + u"\\host.exe"},
        {"a program path without a folder", false, false, u"host.exe"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Fresh();
        File().refuseOpen = c.refuseOpen;
        File().refuseWrite = c.refuseWrite;
        File().programPath = c.programPath;
        ExpectTestingExpanded(5, 0x1234u);
        ExpectTestingExpanded(5, 0x1234u);
        Detach();
        EXPECT_EQ(File().contents, "");
    }
}

// Near its cap the file gets file-full instead of the line that would pass it (padded to that
// line's length, which takes the file past the cap), and nothing after; a process with more
// pairs than its table holds notes table-full once.
TEST_P(ObservingDllTest, TheFileAndTheTableStopAtTheirCaps) {
    const std::string nearlyFull(ObservedFileCap - 20, '#');
    File().contents = nearlyFull;
    CallWithoutResource(1, 0x10);  // "seen 1 0x00000010\n": 18 bytes, which fit
    CallWithoutResource(2, 0x10);
    CallWithoutResource(3, 0x10);
    Detach();
    ASSERT_EQ(File().contents.size(), nearlyFull.size() + 36);
    EXPECT_EQ(File().contents.substr(nearlyFull.size()), "seen 1 0x00000010\nfile-full        \n");

    // A line that would fill the file exactly is replaced too: a full file always says so.
    Fresh();
    const std::string oneLineShort(ObservedFileCap - 18, '#');
    File().contents = oneLineShort;
    CallWithoutResource(1, 0x10);
    EXPECT_EQ(File().contents.substr(oneLineShort.size()), "file-full        \n");

    Fresh();
    for (std::uint32_t set = 0; set < ObservedPairCapacity + 3; ++set) CallWithoutResource(static_cast<std::int32_t>(set) + 70000, 2);
    const std::string& contents = File().contents;
    EXPECT_EQ(contents.find("seen 70255 0x00000002\n") != std::string::npos, true);
    EXPECT_EQ(contents.find("seen 70256 "), std::string::npos);
    const std::string tableFull = ObservedTableFullLine + std::string("\n");
    ASSERT_NE(contents.find(tableFull), std::string::npos);
    EXPECT_EQ(contents.find(tableFull), contents.rfind(tableFull));
    EXPECT_EQ(contents.substr(contents.size() - tableFull.size()), tableFull);
}

INSTANTIATE_TEST_SUITE_P(Observing, ObservingDllTest, ::testing::ValuesIn(ObservingDlls),
                         [](const ::testing::TestParamInfo<ObservingDll>& dll) { return std::string(dll.param.name); });

}  // namespace
}  // namespace quorlinde::emulated
