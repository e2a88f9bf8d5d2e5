// SPDX-License-Identifier: MIT
#include "download/context.h"

namespace korvel {

bool ignoresChecksums(const Context& ctx) {
    return ctx.options.ignoreChecksums || ctx.settings.ignoreChecksums != 0;
}

LoaderStart loaderStartOf(const Context& ctx) {
    return {.path = completeLoaderPath(ctx.options.loaderPath, ctx.options.programDir),
            .settings = ctx.options.loaderStartup,
            .fasterRate = ctx.settings.use56kDl != 0,
            .rate = ctx.session.line.fasterRate,
            .portName = ctx.settings.port.get(),
            .stop = &ctx.session.stop};
}

}  // namespace korvel
