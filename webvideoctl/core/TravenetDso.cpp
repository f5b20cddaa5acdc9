/*
 * Loads a DLL and publishes its exports through a process-wide table of function pointers, which
 * the CTravenetDso wrappers call. The X-list TN_FUNCTIONS generates the table's fields, the symbol
 * lookups, the name query and most wrapper bodies, so these stay in step. InitLib must succeed
 * before a wrapper reaches the library; before that, and after the last FiniLib, the entries are
 * null and Call answers by itself. Call also decides from the entry's kind which results count as
 * failures and copies the library's error into the plug-in's last error.
 */
#include "TravenetDso.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "LastError.h"

namespace {

struct FunctionTable {
#define TN_TABLE_ENTRY(kind, name, result, params, args) PFN_TN_##name name;
    TN_FUNCTIONS(TN_TABLE_ENTRY)
#undef TN_TABLE_ENTRY
};

// Process-wide, written only by InitLib and FiniLib on the module's thread.
uint32_t g_useCount = 0;
HMODULE g_module = nullptr;
FunctionTable g_table = {};

// How a wrapper reads its function's result (see TravenetFunctions.h).
enum class Check {
    H,
    S,
    S_QUIET,
    ZERO,
    S_MINUS1,
    NEG,
    NEG_QUIET,
    PLAIN
};

// GetLastError reads the table directly rather than through Call, so fetching an error cannot
// trigger another fetch. A temporary object is enough because the binding state is not held per
// object.
void StoreLibraryError()
{
    SetPluginLastError(CTravenetDso().GetLastError());
}

template <class Fn, class Invoke> auto Call(Check check, Fn fn, Invoke invoke) -> decltype(invoke(fn))
{
    using Result = decltype(invoke(fn));
    if (!fn) {
        // GetVolume returns uint16_t, where Result(-1) would read as a volume of 65535, so this
        // kind answers 0.
        if (check == Check::ZERO) {
            SetPluginLastError(PLUGIN_ERR_NO_LIBRARY);
            return Result(0);
        }
        if (check != Check::S_QUIET)
            SetPluginLastError(PLUGIN_ERR_NO_LIBRARY);
        return Result(-1);
    }
    Result result = invoke(fn);
    // Widening to signed 64 bits lets the same tests serve the int32_t, uint16_t and int64_t
    // results.
    const int64_t value = static_cast<int64_t>(result);
    switch (check) {
    case Check::H:
        if (value == -1)
            StoreLibraryError();
        return result;
    // The library's own code is passed on: a result of 5 stays 5 here, while S_MINUS1 turns it
    // into -1.
    case Check::S:
    case Check::S_QUIET:
        if (value != 0)
            StoreLibraryError();
        return result;
    case Check::S_MINUS1:
        if (value == 0)
            return result;
        StoreLibraryError();
        return Result(-1);
    case Check::NEG:
        if (value < 0)
            StoreLibraryError();
        return result;
    case Check::NEG_QUIET: return value < 0 ? Result(-1) : result;
    case Check::ZERO:
    case Check::PLAIN: break;
    }
    return result;
}

// A missing export leaves its entry null and loading continues, so only that function is
// unavailable.
template <class Fn> void Resolve(Fn& entry, const char* name)
{
    FARPROC proc = GetProcAddress(g_module, name);
    entry = reinterpret_cast<Fn>(reinterpret_cast<void*>(proc));
    if (!entry)
        std::printf("GetProcAddress error: %s, %s\n", std::strerror(errno), name);
}

void Unload()
{
    if (g_module)
        FreeLibrary(g_module);
    g_module = nullptr;
    // The pointers lead into the unloaded module, so they are cleared to make later wrapper calls
    // take the null path in Call.
    g_table = FunctionTable{};
}

} // namespace

int32_t CTravenetDso::InitLib(const char* folder)
{
    // While the library is loaded the folder is ignored: a second call only raises the count from
    // 1 to 2.
    if (g_useCount > 0) {
        ++g_useCount;
        return 0;
    }
    const std::string path = std::string(folder ? folder : "") + "\\Travenet.dll";
    // With this flag and a full path, the DLL's own dependencies are searched for in its folder
    // instead of the executable's.
    g_module = LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!g_module) {
        std::printf("LoadLibrary error: %s\n", std::strerror(errno));
        std::fflush(stdout);
        SetPluginLastError(PLUGIN_ERR_NO_LIBRARY);
        return -1;
    }
#define TN_RESOLVE(kind, name, result, params, args) Resolve(g_table.name, "TN_" #name);
    TN_FUNCTIONS(TN_RESOLVE)
#undef TN_RESOLVE
    std::fflush(stdout);
    if (!g_table.InitLib) {
        SetPluginLastError(PLUGIN_ERR_NO_LIBRARY);
        Unload();
        return -1;
    }
    if (g_table.InitLib(folder) != 0) {
        // The error must be read before Unload, which empties the table; afterwards the lookup
        // would only report a missing library.
        StoreLibraryError();
        Unload();
        return -1;
    }
    // Counted only after full success, so a failed attempt leaves 0 and the next call starts again
    // from loading.
    g_useCount = 1;
    return 0;
}

int32_t CTravenetDso::FiniLib()
{
    if (g_useCount == 0)
        return -1;
    // After two InitLib calls the first FiniLib returns 0 with the library still loaded; the
    // second unloads it.
    if (--g_useCount > 0)
        return 0;
    if (g_table.FiniLib)
        g_table.FiniLib();
    Unload();
    return 0;
}

int32_t CTravenetDso::GetLastError()
{
    if (!g_table.GetLastError)
        return SetPluginLastError(PLUGIN_ERR_NO_LIBRARY);
    return g_table.GetLastError();
}

// The points arrive by value and the library gets the addresses of these copies, so the caller's
// points stay unchanged; x and y are passed straight through.
int32_t CTravenetDso::FEC_PTZ2WindowEx(int32_t port, int32_t srcView, int32_t dstView, TN_POINTF current,
                                       TN_POINTF centre, TN_POINTF requested, float* x, float* y)
{
    return Call(Check::S, g_table.FEC_PTZ2WindowEx,
                [&](auto fn) { return fn(port, srcView, dstView, &current, &centre, &requested, x, y); });
}

uint32_t CTravenetDso::UseCount()
{
    return g_useCount;
}

bool CTravenetDso::IsBound(const char* name)
{
#define TN_IS_BOUND(kind, fn, result, params, args)                                                                    \
    if (std::strcmp(name, #fn) == 0)                                                                                   \
        return g_table.fn != nullptr;
    TN_FUNCTIONS(TN_IS_BOUND)
#undef TN_IS_BOUND
    return false;
}

#define TN_DSO_DEFINE_SPECIAL(kind, name, result, params, args)
#define TN_DSO_DEFINE_CHECKED(kind, name, result, params, args)                                                        \
    result CTravenetDso::name params                                                                                   \
    {                                                                                                                  \
        return Call(Check::kind, g_table.name, [&](auto fn) { return fn args; });                                      \
    }
#define TN_DSO_DEFINE_H TN_DSO_DEFINE_CHECKED
#define TN_DSO_DEFINE_S TN_DSO_DEFINE_CHECKED
#define TN_DSO_DEFINE_S_QUIET TN_DSO_DEFINE_CHECKED
#define TN_DSO_DEFINE_ZERO TN_DSO_DEFINE_CHECKED
#define TN_DSO_DEFINE_S_MINUS1 TN_DSO_DEFINE_CHECKED
#define TN_DSO_DEFINE_NEG TN_DSO_DEFINE_CHECKED
#define TN_DSO_DEFINE_NEG_QUIET TN_DSO_DEFINE_CHECKED
#define TN_DSO_DEFINE_PLAIN TN_DSO_DEFINE_CHECKED
// The kind is pasted into a macro name, so a new kind needs an alias here, one in the header's
// declare macros, and a Check value handled in Call.
#define TN_DSO_DEFINE(kind, name, result, params, args) TN_DSO_DEFINE_##kind(kind, name, result, params, args)
TN_FUNCTIONS(TN_DSO_DEFINE)
