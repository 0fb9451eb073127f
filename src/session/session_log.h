#pragma once

#include "foundation/logging.h"

namespace hexar {

// The logger of the session core.
inline const log::Logger& SessionLogger() {
    static const log::Logger logger("Cumora.ClientCommon");
    return logger;
}

}  // namespace hexar
