#include "config/IniFile.h"

#include "common/RegularFile.h"

namespace homepanel {

IniDocument ReadIniFile(const std::string& path)
{
    const Expected<std::string> bytes = ReadRegularFile(path, kWholeFile);
    if (!bytes)
        return {};
    return IniDocument::Parse(*bytes);
}

}  // namespace homepanel
