// The process locale around an import and a Chinese export.
#include <clocale>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "roomdev_internal.h"

namespace {

constexpr const char* kChineseLocale = "zh_CN.UTF-8";
std::atomic<bool> g_missingLogged{false};

} // namespace

ChineseLocale::ChineseLocale(const char* export_path)
{
    // The locale in force, not the environment's: that one is set again at
    // the end, so the rest of the process keeps reading and writing numbers
    // as it did.
    const char* current = setlocale(LC_ALL, nullptr);
    kept_ = current ? current : "C";
    errno = 0;
    const char* now = setlocale(LC_ALL, kChineseLocale);
    const int err = errno;
    if (!now) {
        if (!g_missingLogged.exchange(true))
            RD_LOG(RT_ERROR, "locale %s is not installed, going on in %s\n", kChineseLocale, kept_.c_str());
        return;
    }
    switched_ = true;
    if (export_path)
        RD_LOG(RT_ERROR, "locale %s, origin %s, errno %d, str %s, path %s\n", now, kept_.c_str(), err, strerror(err),
               export_path);
    else
        RD_LOG(RT_ERROR, "locale %s, origin %s, errno %d, str %s\n", now, kept_.c_str(), err, strerror(err));
}

ChineseLocale::~ChineseLocale()
{
    if (switched_)
        setlocale(LC_ALL, kept_.c_str());
}
