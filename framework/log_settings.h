// The answer to get-log-settings: the [Log] flag words and the log file.
//
// The file [Log] File names is opened for append on the first request that
// names it and stays open for the life of the process, together with its
// lock: loggers copy both and keep using them.
#ifndef MORFAB_LOG_SETTINGS_H
#define MORFAB_LOG_SETTINGS_H

#include <stdint.h>

#include "varno/services.h"

namespace morfab {

// Writes the flag words and the settings pointer (null when no log file is
// named or it cannot be opened) through the pointers given; answers 1.
int AnswerLogSettings(const char* name, int32_t module_id, uint32_t* debugger_flags,
                      uint32_t* file_flags, varno::LogSettings** settings);

}  // namespace morfab

#endif
