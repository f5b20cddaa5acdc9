/*
 * Stores parameters as an ordered list of name and value pairs in which a name may occur more than
 * once. The add methods append without looking for the name, the set methods replace the first
 * match, and lookups walk from the front and stop at the first match. The list owns its
 * parameters. Most list nodes come from blocks that the list also owns, so the parameters must be
 * unlinked before the blocks are reused or deleted.
 */
#include <telengine/NamedList.h>
#include <telengine/TokenDict.h>

#include <memory>

namespace TelEngine {

NamedString::NamedString(const char* name, const char* value) : String(value), m_name(name) {}

NamedString::NamedString(const char* name, int nameLen, const char* value, int valueLen)
    : String(value, valueLen), m_name(name, nameLen)
{}

NamedPointer::NamedPointer(const char* name, GenObject* data, const char* value)
    : NamedString(name, value), m_data(data)
{}

// The object handed to the constructor belongs to this parameter and dies with it.
NamedPointer::~NamedPointer()
{
    delete m_data;
}

void* NamedPointer::getObject(const String& name) const
{
    if (name == "NamedPointer")
        return const_cast<NamedPointer*>(this);
    return NamedString::getObject(name);
}

void* NamedString::getObject(const String& name) const
{
    if (name == "NamedString")
        return const_cast<NamedString*>(this);
    return String::getObject(name);
}

// Blocks of nodes for the parameters of one list. Past kMaxBlocks a list
// (a long-lived one that keeps adding and removing) takes nodes of its own.
struct NamedList::NodeBlock {
    static constexpr unsigned kNodes = 16;
    // Four blocks of 16 give 64 nodes; with the list's head, 65 parameters fit before nodes are
    // allocated singly.
    static constexpr unsigned kMaxBlocks = 4;
    ObjList nodes[kNodes];
    // Counts nodes handed out, not nodes in use: one whose parameter was removed isn't offered
    // again until clearParams().
    unsigned used = 0;
    std::unique_ptr<NodeBlock> next;
};

NamedList::NamedList(const NamedList& original) : String(original)
{
    copyParams(original);
}

NamedList::~NamedList()
{
    // The nodes of the blocks must be unlinked before the blocks go.
    m_params.clear();
    delete m_nodes;
}

void NamedList::clearParams()
{
    m_params.clear();
    // Every node is unlinked now: the blocks serve again from their start.
    for (NodeBlock* b = m_nodes; b; b = b->next.get())
        b->used = 0;
}

// Takes ownership of param, which must not be null.
void NamedList::appendOwned(NamedString* param)
{
    // An empty list holds its first parameter in its head.
    if (!m_params.get() && !m_params.next()) {
        // ObjList::append() would fill the head and ignore a node offered here, and that node
        // would be counted as used for nothing.
        m_params.append(param);
        return;
    }
    if (!m_nodes)
        m_nodes = new NodeBlock;
    NodeBlock* block = m_nodes;
    // Steps over full blocks, adding one where the chain ends, and stops at the fourth even if
    // that is full. Parameters 2 to 17 fill the first block, so the 18th opens the second.
    for (unsigned n = 1; block->used == NodeBlock::kNodes && n < NodeBlock::kMaxBlocks; ++n) {
        if (!block->next)
            block->next.reset(new NodeBlock);
        block = block->next.get();
    }
    if (block->used < NodeBlock::kNodes)
        m_params.append(param, true, block->nodes[block->used++]);
    else
        m_params.append(param);
}

NamedList& NamedList::operator=(const NamedList& value)
{
    // Without this test clearParams() would destroy the very parameters that are to be copied.
    if (this != &value) {
        String::operator=(value);
        clearParams();
        copyParams(value);
    }
    return *this;
}

// With emptyOK false, a null or empty value adds nothing.
NamedList& NamedList::addParam(const char* name, const char* value, bool emptyOK)
{
    if (emptyOK || !TelEngine::null(value))
        appendOwned(new NamedString(name, value));
    return *this;
}

NamedList& NamedList::addParam(NamedString* param)
{
    if (param)
        appendOwned(param);
    return *this;
}

// Changes the first match in place, so its position is kept and later duplicates keep their
// values.
NamedList& NamedList::setParam(const String& name, const char* value)
{
    NamedString* s = getParam(name);
    if (s)
        *s = value;
    else
        appendOwned(new NamedString(name, value));
    return *this;
}

NamedList& NamedList::setParam(NamedString* param)
{
    if (!param)
        return *this;
    // param must not be in this list already, because the match is destroyed and param would
    // otherwise be linked twice or deleted.
    for (ObjList* l = m_params.skipNull(); l; l = l->skipNext()) {
        if (static_cast<NamedString*>(l->get())->name() == param->name()) {
            // remove() pulls the following entry into this node and insert() pushes it back:
            // replacing b in a, b, c gives a, c and then a, new b, c. The order is kept.
            l->remove();
            l->insert(param);
            return *this;
        }
    }
    appendOwned(param);
    return *this;
}

NamedList& NamedList::clearParam(const String& name)
{
    ObjList* l = &m_params;
    while (l) {
        NamedString* s = static_cast<NamedString*>(l->get());
        // After a removal this node holds the next entry, so the loop stays on it. Stepping on
        // would miss the second x when clearing x from x, x, y.
        if (s && s->name() == name)
            l->remove();
        else
            l = l->next();
    }
    return *this;
}

NamedString* NamedList::getParam(const String& name) const
{
    for (ObjList* l = m_params.skipNull(); l; l = l->skipNext()) {
        NamedString* s = static_cast<NamedString*>(l->get());
        if (s->name() == name)
            return s;
    }
    return nullptr;
}

NamedString* NamedList::getParam(unsigned index) const
{
    return static_cast<NamedString*>(m_params.at((int)index));
}

// Empty nodes are counted, as in ObjList::at(), so the result fits getParam(unsigned).
int NamedList::getIndex(const String& name) const
{
    int i = 0;
    for (const ObjList* l = &m_params; l; l = l->next(), ++i) {
        NamedString* s = static_cast<NamedString*>(l->get());
        if (s && s->name() == name)
            return i;
    }
    return -1;
}

// A missing name gives the shared empty string, so it can't be told from an empty value;
// getParam() can tell them apart.
const String& NamedList::operator[](const String& name) const
{
    NamedString* s = getParam(name);
    return s ? *s : String::empty();
}

const char* NamedList::getValue(const String& name, const char* defvalue) const
{
    NamedString* s = getParam(name);
    return s ? s->c_str() : defvalue;
}

int NamedList::getIntValue(const String& name, int defvalue) const
{
    NamedString* s = getParam(name);
    return s ? s->toInteger(defvalue) : defvalue;
}

// The default serves both a missing parameter and a value that isn't in the token table.
int NamedList::getIntValue(const String& name, const TokenDict* tokens, int defvalue) const
{
    NamedString* s = getParam(name);
    if (!s)
        return defvalue;
    return lookup(s->c_str(), tokens, defvalue);
}

bool NamedList::getBoolValue(const String& name, bool defvalue) const
{
    NamedString* s = getParam(name);
    return s ? s->toBoolean(defvalue) : defvalue;
}

double NamedList::getDoubleValue(const String& name, double defvalue) const
{
    NamedString* s = getParam(name);
    return s ? s->toDouble(defvalue) : defvalue;
}

// Appends to what is already there, so existing names become duplicates.
NamedList& NamedList::copyParams(const NamedList& original)
{
    // Copying a list onto itself would lengthen it as fast as the loop walks it and never end.
    if (&original == this)
        return *this;
    for (ObjList* l = original.m_params.skipNull(); l; l = l->skipNext()) {
        const NamedString* s = static_cast<const NamedString*>(l->get());
        // Only name and text are copied: a NamedPointer arrives as a plain NamedString without its
        // object.
        addParam(s->name(), s->c_str());
    }
    return *this;
}

NamedList& NamedList::copyParams(const NamedList& original, const String& list, char sep)
{
    if (&original == this)
        return *this;
    ObjList* names = list.split(sep, false);
    for (ObjList* l = names->skipNull(); l; l = l->skipNext()) {
        String name(*static_cast<String*>(l->get()));
        name.trimBlanks();
        if (name.null())
            continue;
        // Cleared first, so the original's values replace the ones here, and a listed name the
        // original lacks disappears. With list "a,b", a=9 and b=5 here and a=1, a=2 there, the
        // result is a=1, a=2 and no b.
        clearParam(name);
        for (ObjList* p = original.m_params.skipNull(); p; p = p->skipNext()) {
            const NamedString* s = static_cast<const NamedString*>(p->get());
            if (s->name() == name)
                addParam(s->name(), s->c_str());
        }
    }
    delete names;
    return *this;
}

NamedList& NamedList::copySubParams(const NamedList& original, const String& prefix, bool skipPrefix)
{
    if (&original == this || prefix.null())
        return *this;
    for (ObjList* l = original.m_params.skipNull(); l; l = l->skipNext()) {
        const NamedString* s = static_cast<const NamedString*>(l->get());
        if (!s->name().startsWith(prefix))
            continue;
        if (skipPrefix) {
            // With prefix "out_", "out_line" becomes "line"; a parameter named just "out_" has no
            // name left and is dropped.
            String name = s->name().substr((int)prefix.length());
            if (!name.null())
                addParam(name, s->c_str());
        } else {
            addParam(s->name(), s->c_str());
        }
    }
    return *this;
}

void* NamedList::getObject(const String& name) const
{
    if (name == "NamedList")
        return const_cast<NamedList*>(this);
    return String::getObject(name);
}

} // namespace TelEngine
