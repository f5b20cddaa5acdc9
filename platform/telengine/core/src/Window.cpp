/*
 * Applies the title and context found in a parameter list, and gives access to the object by type
 * name.
 */
#include <telengine/Window.h>

namespace TelEngine {

bool Window::setParams(const NamedList& params)
{
    bool any = false;
    if (NamedString* t = params.getParam("title")) {
        title(*t);
        any = true;
    }
    if (NamedString* c = params.getParam("context")) {
        context(*c);
        any = true;
    }
    // False when neither parameter was present.
    return any;
}

void* Window::getObject(const String& name) const
{
    if (name == "Window")
        return const_cast<Window*>(this);
    return GenObject::getObject(name);
}

} // namespace TelEngine
