/*
 * Implements the missing-handler error, which keeps its key and builds the message text only when
 * asked.
 */
#include "funcmap.h"

namespace zt_utils {

JFuncMapError::JFuncMapError(const std::string& key, const char* file, int line) : JError(file, line), m_sKey(key) {}

void JFuncMapError::getMessage(char* buffer, unsigned size) {
    const std::string message = "couldn't find \"" + m_sKey + "\" function";
    copyMessage(message.c_str(), buffer, size);
}

}  // namespace zt_utils
