#include "platform/system_consoles.h"

#include <sys/stat.h>

#include "platform/small_file.h"

namespace korvel {
namespace {

// The device number of a character device, 0 for anything else.
dev_t CharacterDevice(const std::filesystem::path& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISCHR(info.st_mode)) {
        return 0;
    }
    return info.st_rdev;
}

}  // namespace

SystemConsoles::SystemConsoles(std::filesystem::path activeList, std::filesystem::path deviceFolder)
    : m_activeList(std::move(activeList)), m_deviceFolder(std::move(deviceFolder)) {}

bool SystemConsoles::IsConsole(const std::string& devicePath) const {
    const dev_t device = CharacterDevice(devicePath);
    if (device == 0) {
        return false;
    }
    // Read at each question: a console can be added at run time, and the list is short.
    const Expected<std::string> list = SmallFile::Read(m_activeList, 4096);
    for (const std::string& name : list ? SmallFile::Words(*list) : std::vector<std::string>{}) {
        if (CharacterDevice(m_deviceFolder / name) == device) {
            return true;
        }
    }
    return false;
}

}  // namespace korvel
