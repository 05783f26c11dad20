// rc's checks of its outputs before it writes any (RcOutputRefusal, SharedFileRefusal): what
// the file system said about each output and the catalog goes in as places, so every case
// is a row here, without a file.
#include "tools/catalog/rc.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace quorlinde {
namespace {

// An existing file, and a missing one named `leaf` in the folder `folder`.
FilePlace File(std::uint64_t file) { return FilePlace{{1, file}, {}}; }
// A missing output's place is its folder plus its leaf name, so two missing outputs clash only
// with the same folder and the same leaf. The first member of every place here is 1, so places
// differ only by the second.
FilePlace Missing(std::uint64_t folder, const std::string& leaf) { return FilePlace{{1, folder}, leaf}; }

// Any output placed at File(10) is the catalog itself.
const PlacedFile Catalog{"texts.catalog", File(10)};

// One row per case. `what` is shown through SCOPED_TRACE, so a failing row names its case.
struct RefusalCase {
    const char* what;
    // The plan holds the script name, the header name, the catalog, and each output with its
    // place. A header of std::nullopt asks for no header, while an empty string names one and is
    // refused.
    RcOutputPlan plan;
    std::string refusal;  // empty: none
};

// Outputs are compared in list order, each with the catalog and then with earlier outputs. The
// later output is named first, and the catalog clash on texts.h wins over the later clash of
// texts.rc with a.bin. A place of std::nullopt takes part in no comparison, and neither does a
// catalog without a place. Only a header name starting with "quorlinde" is refused. Name checks
// come before any place is compared.
const RefusalCase Cases[] = {
    {"a script named, a header named, nothing placed yet", {"out/texts.rc", "out/texts.h", Catalog, {}}, ""},
    {"no script name", {"", std::nullopt, Catalog, {}},
     "rc writes files beside its script: give the script's file name with -o, not ''"},
    {"standard output as the script", {"-", std::nullopt, Catalog, {}},
     "rc writes files beside its script: give the script's file name with -o, not '-'"},
    {"a folder as the script", {"out/", std::nullopt, Catalog, {}},
     "'out/' names a folder: give the script's file name, such as 'out/texts.rc'"},
    {"a quote in the script's name", {"out/te\"xts.rc", std::nullopt, Catalog, {}},
     "the script name 'out/te\"xts.rc' cannot name resource files: use a name without control characters, "
     "'\"' or '\\'"},
    {"a control character in the script's name", {"te\x01xts.rc", std::nullopt, Catalog, {}},
     "the script name 'te\x01xts.rc' cannot name resource files: use a name without control characters, "
     "'\"' or '\\'"},
    {"no header name", {"texts.rc", std::string(), Catalog, {}},
     "rc writes its header to a file: give the header's file name, not ''"},
    {"standard output as the header", {"texts.rc", std::string("-"), Catalog, {}},
     "rc writes its header to a file: give the header's file name, not '-'"},
    {"a folder as the header", {"texts.rc", std::string("include/"), Catalog, {}},
     "rc writes its header to a file: give the header's file name, not 'include/'"},
    {"the package's own names for the header", {"texts.rc", std::string("inc/quorlinde.h"), Catalog, {}},
     "the header 'inc/quorlinde.h' would be the package's own: its names would start with QUORLINDE_, as "
     "quorlinde.h's do, and it could hide quorlinde.h; give the header (in CMake, the catalog) a name that does "
     "not start with 'quorlinde'"},
    {"a header whose names merely contain the package's", {"texts.rc", std::string("my-quorlinde.h"), Catalog, {}},
     ""},
    {"every output a place of its own",
     {"out/texts.rc", "out/texts.h", Catalog,
      {{"out/texts-2001.bin", Missing(5, "texts-2001.bin")}, {"out/texts.h", File(11)},
       {"out/texts.rc", Missing(5, "texts.rc")}}},
     ""},
    {"two outputs through one existing file",
     {"out/texts.rc", "other.h", Catalog,
      {{"out/texts-2001.bin", File(12)}, {"other.h", File(12)}, {"out/texts.rc", File(13)}}},
     "'other.h' is the same file as 'out/texts-2001.bin': each output needs a file of its own"},
    {"two missing outputs by one name in one folder",
     {"out/texts.rc", "link/texts.rc", Catalog,
      {{"link/texts.rc", Missing(5, "texts.rc")}, {"out/texts.rc", Missing(5, "texts.rc")}}},
     "'out/texts.rc' is the same file as 'link/texts.rc': each output needs a file of its own"},
    {"one name in two folders", {"a/texts.rc", std::nullopt, Catalog,
                                 {{"b/texts.rc", Missing(6, "texts.rc")}, {"a/texts.rc", Missing(5, "texts.rc")}}},
     ""},
    {"an output that is the catalog",
     {"out/texts.rc", std::nullopt, Catalog, {{"out/texts-2001.bin", File(10)}, {"out/texts.rc", File(13)}}},
     "'out/texts-2001.bin' is the same file as the input 'texts.catalog', which must not be overwritten"},
    {"the catalog from standard input, which has no place",
     {"texts.rc", std::nullopt, {"-", std::nullopt}, {{"texts.rc", File(10)}}}, ""},
    {"outputs that could not be inspected are left to the write",
     {"texts.rc", "texts.h", Catalog, {{"texts.h", std::nullopt}, {"texts.rc", std::nullopt}}}, ""},
    {"the first output that clashes is named, the catalog before any output",
     {"texts.rc", "texts.h", Catalog,
      {{"a.bin", File(20)}, {"texts.h", File(10)}, {"texts.rc", File(20)}}},
     "'texts.h' is the same file as the input 'texts.catalog', which must not be overwritten"},
    {"names are refused before places are compared",
     {"-", std::nullopt, Catalog, {{"a.bin", File(10)}}},
     "rc writes files beside its script: give the script's file name with -o, not '-'"},
};

// value_or("") turns "no refusal" into the empty string the rows use for it.
TEST(RcOutputRefusal, RefusesWhatMustNotBeWrittenAndNothingElse) {
    for (const RefusalCase& test : Cases) {
        SCOPED_TRACE(test.what);
        EXPECT_EQ(RcOutputRefusal(test.plan).value_or(""), test.refusal);
    }
}

TEST(SharedFileRefusal, ComparesEveryOutputWithEveryInputAndEarlierOutput) {
    // The inputs are the program and the catalog. Every output is checked against each of them.
    const std::vector<PlacedFile> inputs{{"program.exe", File(1)}, {"texts.catalog", File(2)}};
    EXPECT_EQ(SharedFileRefusal({{"patched.exe", Missing(9, "patched.exe")}}, inputs), std::nullopt);
    EXPECT_EQ(SharedFileRefusal({{"copy.catalog", File(2)}}, inputs).value_or(""),
              "'copy.catalog' is the same file as the input 'texts.catalog', which must not be overwritten");
    // With no inputs, a lone output has nothing to clash with, even though it names an input's
    // file.
    EXPECT_EQ(SharedFileRefusal({{"program.exe", File(1)}}, {}), std::nullopt);
}

}  // namespace
}  // namespace quorlinde
