// SPDX-License-Identifier: MIT
#include "download/context.h"

#include <utility>

#include "link/port_url.h"

namespace korvel {

// Combines saved settings, run options and session state into the values that download steps ask
// for.
bool ignoresChecksums(const Context& ctx) {
    return ctx.options.ignoreChecksums || ctx.settings.ignoreChecksums != 0;
}

LoaderStart loaderStartOf(const Context& ctx, std::string loaderFile) {
    // The result points at the session's stop token, so it must not outlive the Context.
    return {.path = std::move(loaderFile),
            .settings = ctx.options.loaderStartup,
            .fasterRate = ctx.settings.use56kDl != 0,
            .rate = ctx.session.line.fasterRate,
            .portName = portNameShown(ctx.settings.port.get()),
            .stop = &ctx.session.stop};
}

}  // namespace korvel
