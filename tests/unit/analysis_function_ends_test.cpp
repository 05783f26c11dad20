// Where a function's code ends for the analysis: a path that runs on into another function's
// start ends there, and that code is a caller not seen, into which what the path held leaves;
// a call that never returns ends its path. Programs written here byte by byte, read as `host`
// reads them.
#include "tests/support/token_expectations.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

namespace {

using namespace quorlinde;
using namespace quorlinde::testing;

// main passes Token to a wrapper, then calls a function that does return, and so falls into
// the wrapper with 0x1000 where the wrapper reads its argument. The code before a function's
// start is one of its callers, whose arguments are not known: the wrapper's graph does not
// hold it, and no token is vouched for.
TEST(AnalysisSoundness, CodeThatFallsIntoAFunctionIsACallerNotSeen) {
    ExpectTokens(MachineX86, {{"a call that returns, then the wrapper's start",
                               [](Parts& parts, const Layout& layout) {
                                   X86Code& code = parts.code;
                                   code.PushImmediate(Token).Call("wrapper").Bytes({0x83, 0xC4, 0x04});  // add esp, 4
                                   code.PushImmediate(0x1000).PushImmediate(0x2000).Call("returns");
                                   code.Label("wrapper").Bytes({0xFF, 0x74, 0x24, 0x04});  // push dword [esp+4]
                                   CallLoadStrings(code, layout);
                                   code.Return();
                                   code.Label("returns").Return();
                               },
                               std::nullopt}});
}

// main keeps LoadStrings' address in esi and calls a function that does return, so that its
// path runs on into a function that calls esi. That function's own graph starts with esi
// unknown: the address held where the path runs on is a use the analysis cannot resolve.
TEST(AnalysisSoundness, LoadStringsHeldWhereAPathRunsIntoTheNextFunctionIsUnresolved) {
    const std::string file = Program(MachineX86, [](Parts& parts, const Layout& layout) {
        X86Code& code = parts.code;
        code.Bytes({0x8B, 0x35}).Word(static_cast<std::uint32_t>(layout.SlotOf(ImportedFunction::LoadStrings)));  // mov esi, [slot]
        code.Call("returns");
        code.Label("user").PushImmediate(Token).PushZeros(3).Bytes({0xFF, 0xD6}).Return();  // call esi
        code.Label("returns").Return();
        code.Call("user").Return();  // a caller of user, which nothing reaches
    });
    const HostReport report = Report(file);
    EXPECT_TRUE(report.code.callSites.empty());
    ASSERT_EQ(report.code.unresolved.size(), 1u);
    EXPECT_NE(report.code.unresolved.front().reason.find("runs on into the function"), std::string::npos)
        << report.code.unresolved.front().reason;
    EXPECT_EQ(report.acceptedToken, std::nullopt);
}

// main calls LoadStrings with Token, then ExitProcess with other values on the stack; the
// linker's stub of LoadStrings follows in the code. ExitProcess never returns: nothing runs
// on into the stub, and no call of LoadStrings with what was left on the stack is reported.
TEST(AnalysisSoundness, NothingRunsOnAfterACallThatNeverReturns) {
    std::string file = Program(MachineX86, [](Parts& parts, const Layout& layout) {
        X86Code& code = parts.code;
        code.PushImmediate(Token);
        CallLoadStrings(code, layout);
        code.PushImmediate(0x1111).PushZeros(4);
        code.CallThroughSlot(layout.SlotOf(ImportedFunction::LoadLibraryW));  // renamed ExitProcess below
        code.Bytes({0xFF, 0x25}).Word(static_cast<std::uint32_t>(layout.SlotOf(ImportedFunction::LoadStrings)));  // jmp [slot]
    });
    const std::size_t at = file.find(std::string("LoadLibraryW") + '\0');
    ASSERT_NE(at, std::string::npos);
    file.replace(at, 13, std::string("ExitProcess") + '\0' + '\0');
    ExpectToken(file, 1, Token, "ExitProcess, then the stub of LoadStrings");
}

}  // namespace
