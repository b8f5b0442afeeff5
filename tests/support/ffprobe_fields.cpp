/*
 * Turns the key=value lines that ffprobe prints into a map for tests to look up. Lines without an
 * equals sign are skipped, and a repeated key keeps its last value.
 */
#include "support/ffprobe_fields.hpp"

#include <sstream>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace vantor::test {

ProbeFields ffprobe_flat(const std::filesystem::path& path, const std::vector<std::string>& args)
{
    std::vector<std::string> command = {"-v", "error", "-of", "flat"};
    command.insert(command.end(), args.begin(), args.end());
    command.push_back(path.string());
    const ProcessResult r = run_process("ffprobe", command);
    EXPECT_TRUE(r.exited && r.exit_code == 0) << path << "\n" << r.err;
    ProbeFields fields;
    std::istringstream in(r.out);
    std::string line;
    while (std::getline(in, line)) {
        // Splitting at the first equals sign leaves later ones in the value: a="x=y" gives key a
        // and value x=y.
        const auto eq = line.find('=');
        if (eq == std::string::npos)
            continue;
        std::string value = line.substr(eq + 1);
        if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
            value = value.substr(1, value.size() - 2);
        fields[line.substr(0, eq)] = value;
    }
    return fields;
}

}  // namespace vantor::test
