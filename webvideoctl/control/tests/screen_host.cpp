// A page's host for a screenshot: activates the registered control in a
// window with object-tag colours, plays pane 0 on the streaming stand-in by
// name, prints the main window's screen rectangle and the colours its idle
// panes must show beside the video, and keeps the window up to date until a
// line arrives on standard input (the screenshot is taken meanwhile).
#include <windows.h>
#include <ocidl.h>
#include <olectl.h>

#include <cstdio>
#include <thread>

#include "TestContainer.h"
#include "TravenetStub.h"
#include "WebVideoActiveXIds.h"

namespace {

const wchar_t kColors[] = L"sub-border:00ff00;sub-border-select:ff00ff";
// The frames drawn on the library's thread reach the screen when this thread
// flushes its windows, which it does while it waits for messages: it waits
// for this many ticks of a timer before it reports.
const int kTicksBeforeReport = 5;
const UINT kTickMs = 40;

int Fail(const char* step)
{
    std::printf("failed: %s\n", step);
    return 1;
}

bool Play(IDispatch* control)
{
    Variant result;
    return InvokeByName(control, L"VKB_Play",
                        {Variant(L"rtsp://127.0.0.1/live"), Variant(L""), Variant(0L), Variant(L""), Variant(L"")},
                        &result.v) == S_OK &&
           result.v.lVal == 0;
}

// Runs the thread's messages for a number of timer ticks.
void RunTicks(int ticks)
{
    MSG msg;
    while (ticks > 0 && GetMessageW(&msg, nullptr, 0, 0) > 0) {
        if (msg.message == WM_TIMER)
            --ticks;
        DispatchMessageW(&msg);
    }
}

// Runs the thread's messages until a line arrives on standard input.
void RunUntilInput()
{
    const DWORD self = GetCurrentThreadId();
    std::thread reader([self] {
        char line[16];
        std::fgets(line, sizeof line, stdin);
        PostThreadMessageW(self, WM_QUIT, 0, 0);
    });
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    reader.join();
}

} // namespace

int main()
{
    if (FAILED(OleInitialize(nullptr)))
        return Fail("OleInitialize");
    HWND host = CreateHostWindow(800, 600);
    IDispatch* control = nullptr;
    if (FAILED(CoCreateInstance(CLSID_WebVideoActiveX, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                                reinterpret_cast<void**>(&control))))
        return Fail("create");
    IPersistPropertyBag* persist = nullptr;
    IOleObject* object = nullptr;
    control->QueryInterface(IID_IPersistPropertyBag, reinterpret_cast<void**>(&persist));
    control->QueryInterface(IID_IOleObject, reinterpret_cast<void**>(&object));
    TestPropertyBag tag;
    tag.values = {{L"wndtype", L"2"}, {L"colors", kColors}};
    if (!persist || !object || FAILED(persist->Load(&tag, nullptr)))
        return Fail("load");
    RECT position = {20, 30, 660, 510};
    TestSite site(host, position);
    object->SetClientSite(&site);
    if (FAILED(object->DoVerb(OLEIVERB_INPLACEACTIVATE, nullptr, &site, 0, host, &position)))
        return Fail("activate");

    TravenetStubControl stub;
    if (!stub.Load() || !Play(control))
        return Fail("play");
    if (stub.WaitIdle(5, 20000) != 0)
        return Fail("frames");
    SetTimer(nullptr, 1, kTickMs, nullptr);
    RunTicks(kTicksBeforeReport);

    IOleInPlaceObject* inPlace = nullptr;
    HWND wnd = nullptr;
    control->QueryInterface(IID_IOleInPlaceObject, reinterpret_cast<void**>(&inPlace));
    if (!inPlace || FAILED(inPlace->GetWindow(&wnd)))
        return Fail("window");
    HWND mainWindow = FindWindowExA(wnd, nullptr, "npKyvaPluginWindow", nullptr);
    RECT rect;
    if (!mainWindow || !GetWindowRect(mainWindow, &rect))
        return Fail("main window");
    // Colours beside the video, as the screen holds them (RRGGBB): the idle
    // panes' background and border, the selected pane's border.
    std::printf("rect %ld %ld %ld %ld\ncolours 343434 00ff00 ff00ff\n", rect.left, rect.top, rect.right, rect.bottom);
    std::fflush(stdout);
    RunUntilInput();
    object->Close(OLECLOSE_NOSAVE);
    object->SetClientSite(nullptr);
    inPlace->Release();
    object->Release();
    persist->Release();
    control->Release();
    DestroyWindow(host);
    OleUninitialize();
    return 0;
}
