// A program given as its file's bytes, read as `host` reads it: the PE image, the analysis'
// Program over it and the program's instruction set. For the tests of the code analysis.
#pragma once

#include "pe/pe_file.h"
#include "tools/analysis/instruction_set.h"
#include "tools/analysis/program.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace quorlinde::testing {

// Holds the bytes and the image that the Program refers to, so it is neither copied nor
// moved. A file that is no PE file, or a disassembler that cannot be opened, fails the
// running test and leaves Isa() nullptr.
class ReadProgram {
public:
    explicit ReadProgram(std::string file) : file_(std::move(file)) {
        std::string error;
        EXPECT_TRUE(pe::ReadPeFile(file_, image_, error)) << error;
        program_.emplace(image_, file_);
        isa_ = analysis::MakeInstructionSet(*program_);
        EXPECT_NE(isa_, nullptr);
    }
    ReadProgram(const ReadProgram&) = delete;
    ReadProgram& operator=(const ReadProgram&) = delete;

    // The program as the analysis reads it; valid while this lives.
    const analysis::Program& Program() const { return *program_; }
    // Its instruction set, whose Decode and Transfer the caller runs; nullptr when it could
    // not be made.
    analysis::InstructionSet* Isa() const { return isa_.get(); }

private:
    std::string file_;
    pe::PeFile image_;
    std::optional<analysis::Program> program_;
    std::unique_ptr<analysis::InstructionSet> isa_;
};

}  // namespace quorlinde::testing
