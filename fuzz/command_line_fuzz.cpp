// SPDX-License-Identifier: MIT
// The command-line tokenizer and the positional arguments on arbitrary text:
// the whole line as the system hands it over, and the same text split at
// line ends into tokens of any length.
#include <string>
#include <vector>

#include "app/command_line.h"
#include "fuzz_support.h"

using namespace korvel;

namespace {

void apply(const std::vector<std::string>& tokens) {
    fuzz::QuietContext quiet;
    Context& ctx = quiet.ctx;
    // Refused tokens are never applied; the rest must apply within limits.
    if (positionalError(tokens)) return;
    applyArguments(ctx, tokens);
    const AppSettings& s = ctx.settings;
    KORVEL_FUZZ_CHECK(s.firmware.get().size() <= kMaxTextLength);
    KORVEL_FUZZ_CHECK(s.port.get().size() <= kMaxTextLength);
    KORVEL_FUZZ_CHECK(ctx.options.autoStart == (tokens.size() > 1));
    if (ctx.options.versionCheckMode) KORVEL_FUZZ_CHECK(ctx.options.batchMode);
    if (tokens.size() > 6) KORVEL_FUZZ_CHECK(ctx.options.batchMode);
    KORVEL_FUZZ_CHECK(tokens.size() <= kMaxArguments + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    const std::string_view line = fuzz::asText(data, size);
    const std::vector<std::string> tokens = tokenizeCommandLine(line);
    std::size_t covered = 0;
    for (const std::string& token : tokens) covered += token.size();
    KORVEL_FUZZ_CHECK(covered <= size);
    apply(tokens);

    std::vector<std::string> raw{"korvel-dl"};
    for (std::size_t start = 0; start <= size && raw.size() < 10;) {
        const std::size_t end = std::min(line.find('\n', start), size);
        raw.emplace_back(line.substr(start, end - start));
        start = end + 1;
    }
    apply(raw);
    for (const std::string& token : raw) (void)isVersionCheckName(token);
    return 0;
}
