#include "tools/file_io.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <sstream>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

namespace quorlinde {
namespace {

namespace fs = std::filesystem;

// Encoded texts are bytes: no line-ending translation on the standard streams.
void UseBinaryStandardStreams() {
#ifdef _WIN32
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
}

std::string TemporaryPathBeside(const std::string& path) {
    static std::mt19937_64 random{std::random_device{}()};
    std::ostringstream name;
    name << path << ".tmp-" << std::hex << random();
    return name.str();
}

bool WriteWholeFile(const std::string& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
        out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        out.close();
    }
    return static_cast<bool>(out);
}

}  // namespace

std::optional<std::string> ReadInput(const std::string& path, std::string& error) {
    UseBinaryStandardStreams();
    if (path == StandardStream) {
        return std::string(std::istreambuf_iterator<char>(std::cin), {});
    }
    std::error_code code;
    if (fs::is_directory(path, code)) {
        error = path + ": is a directory";
        return std::nullopt;
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = path + ": cannot open: " + std::strerror(errno);
        return std::nullopt;
    }
    std::string content(std::istreambuf_iterator<char>(in), {});
    if (in.bad()) {
        error = path + ": cannot read";
        return std::nullopt;
    }
    return content;
}

bool WriteOutputs(const std::vector<OutputFile>& files, std::string& error) {
    UseBinaryStandardStreams();
    std::vector<std::pair<std::string, std::string>> pending;  // temporary, destination
    auto removePending = [&pending] {
        std::error_code ignored;
        for (const auto& [temporary, destination] : pending) fs::remove(temporary, ignored);
    };
    for (const OutputFile& file : files) {
        if (file.path == StandardStream) continue;
        const std::string temporary = TemporaryPathBeside(file.path);
        pending.emplace_back(temporary, file.path);
        if (!WriteWholeFile(temporary, file.bytes)) {
            error = file.path + ": cannot write: " + std::strerror(errno);
            removePending();
            return false;
        }
    }
    for (std::size_t i = 0; i < pending.size(); ++i) {
        std::error_code code;
        fs::rename(pending[i].first, pending[i].second, code);
        if (code) {
            error = pending[i].second + ": cannot write: " + code.message();
            pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(i));
            removePending();
            return false;
        }
    }
    for (const OutputFile& file : files) {
        if (file.path == StandardStream) {
            std::cout.write(file.bytes.data(), static_cast<std::streamsize>(file.bytes.size()));
            std::cout.flush();
            if (!std::cout) {
                error = "standard output: cannot write";
                return false;
            }
        }
    }
    return true;
}

}  // namespace quorlinde
