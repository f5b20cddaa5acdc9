// What every object that paints over a video pane or edits shapes on it with
// the mouse offers the pane. Points are pane pixels; width and height are the
// size of the area the video occupies.
#pragma once

#include <windows.h>

class CMouseDrawBase {
public:
    virtual ~CMouseDrawBase() = default;
    virtual void Draw(HDC dc, int width, int height) = 0;
    virtual int MouseDown(const POINT* point, int width, int height) = 0;
    virtual int MouseUp(const POINT* point, int width, int height) = 0;
    virtual int MouseDrag(const POINT* point, int width, int height) = 0;
};
