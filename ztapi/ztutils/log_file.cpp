// The plain file output: one named file, or a descriptor of the process.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>

#include "JLogOutput.h"
#include "jregistryw.h"
#include "ztstring.h"

JLogFileOutput::JLogFileOutput(const std::string& name, const std::string& fileName, std::uint32_t levelMask,
                               const char* format, bool singleLine, int queueLimit, int priority, bool start)
    : JLogFormattedOutput(name, levelMask, format, singleLine, queueLimit, priority, start),
      m_sFileName(fileName.empty() ? "&2" : fileName) {
    startWhenAsked();
}

JLogFileOutput::JLogFileOutput(const std::string& name, zt_utils::IRegistryReadAccess& key, bool singleLine,
                               int queueLimit, int priority, bool start)
    : JLogFormattedOutput(name, key, singleLine, queueLimit, priority, start) {
    std::string fileName;
    if (key.tryReadString("Filename", fileName) && !fileName.empty())
        m_sFileName = fileName;
    else
        m_sFileName = "&2";
    startWhenAsked();
}

JLogFileOutput::~JLogFileOutput() {
    stopWriter();
    closeDescriptor();
}

void JLogFileOutput::closeDescriptor() {
    if (m_iDescriptor >= 0) ::close(m_iDescriptor);
    m_iDescriptor = -1;
}

bool JLogFileOutput::open() {
    closeDescriptor();
    if (!m_sFileName.empty() && m_sFileName[0] == '&') {
        // Read as the run-time library reads a number: leading white space and
        // a sign allowed, stopping at the first non-digit, 0 without digits.
        const long number = std::strtol(m_sFileName.c_str() + 1, nullptr, 10);
        if (number < 0 || number > 0x7FFFFFFF) return false;
        m_iDescriptor = ::fcntl(static_cast<int>(number), F_DUPFD_CLOEXEC, 0);
        m_bTextMode = false;
    } else {
        std::string path = m_sFileName;
        std::replace(path.begin(), path.end(), '\\', '/');
        // Appending: lines of several processes sharing the file stay whole.
        m_iDescriptor = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
        m_bTextMode = true;
    }
    return m_iDescriptor >= 0;
}

void JLogFileOutput::writeLine(const JLogMsg&, std::string line) {
    if (m_iDescriptor < 0 && !open()) return;  // the line is lost
    zt_utils::trimRight(line);
    line += '\n';
    if (m_bTextMode) {
        std::string text;
        text.reserve(line.size() + 8);
        for (char c : line) {
            if (c == '\n') text += '\r';
            text += c;
        }
        line.swap(text);
    }
    const char* p = line.data();
    std::size_t left = line.size();
    while (left > 0) {
        const ssize_t n = ::write(m_iDescriptor, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            closeDescriptor();  // the next line opens the file again
            return;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}
