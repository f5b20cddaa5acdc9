/*
 * Stores a box by id, replacing in place so list order, and with it painting and picking order,
 * stays as first added.
 */
#include "FishBoxList.h"

void CFishBoxList::SetBox(const FishBoxInfo& box)
{
    for (FishBoxInfo& stored : m_boxes) {
        if (stored.id != box.id)
            continue;
        const int32_t trace = stored.traceSequence, point = stored.pointSequence;
        stored = box;
        if (box.traceSequence == 0)
            stored.traceSequence = trace;
        if (box.pointSequence == -1)
            stored.pointSequence = point;
        return;
    }
    m_boxes.push_back(box);
}
