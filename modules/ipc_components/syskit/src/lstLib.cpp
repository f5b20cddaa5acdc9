// Intrusive doubly linked list.
#include <stdio.h>
#include <stdlib.h>

#include "syskit/lstLib.h"

// A list's own node holds its first node in next and its last in previous.
#define HEAD node.next
// Either end may be read or assigned through these names, and both are null when the list is
// empty.
#define TAIL node.previous

namespace {

// Checks that the node is linked where its own links claim; prints what is wrong.
bool linked_in(const LIST* pList, const NODE* pNode)
{
    // A null previous claims the first place, so HEAD must name the node; otherwise the node
    // before must point back. After B is deleted from A-B-C, B still holds previous = A while A's
    // next is C, so a second delete is refused here.
    if (pNode->previous) {
        if (pNode->previous->next != pNode) {
            printf("lstDelete: previous->next = %p, pNode = %p, it's a dummy node!\n",
                   static_cast<void*>(pNode->previous->next), static_cast<const void*>(pNode));
            return false;
        }
    } else if (pList->HEAD != pNode) {
        printf("lstDelete: HEAD = %p, pNode = %p, it's a dummy node!\n", static_cast<void*>(pList->HEAD),
               static_cast<const void*>(pNode));
        return false;
    }
    if (pNode->next) {
        if (pNode->next->previous != pNode) {
            printf("lstDelete: next->previous = %p, pNode = %p, it's a dummy node!\n",
                   static_cast<void*>(pNode->next->previous), static_cast<const void*>(pNode));
            return false;
        }
    } else if (pList->TAIL != pNode) {
        printf("lstDelete: TAIL = %p, pNode = %p, it's a dummy node!\n", static_cast<void*>(pList->TAIL),
               static_cast<const void*>(pNode));
        return false;
    }
    return true;
}

} // namespace

extern "C" {

void lstLibInit(void) {}

void lstInit(LIST* pList)
{
    pList->HEAD = nullptr;
    pList->TAIL = nullptr;
    pList->count = 0;
}

void lstAdd(LIST* pList, NODE* pNode)
{
    lstInsert(pList, pList->TAIL, pNode);
}

// A null pPrev inserts at the front. The node's old links are overwritten, so it must not be in a
// list already.
void lstInsert(LIST* pList, NODE* pPrev, NODE* pNode)
{
    NODE* pNext;
    if (pPrev) {
        pNext = pPrev->next;
        pPrev->next = pNode;
    } else {
        pNext = pList->HEAD;
        pList->HEAD = pNode;
    }
    // With nothing behind the new node it becomes the last one, so TAIL moves; in an empty list
    // both ends end up naming it.
    if (pNext)
        pNext->previous = pNode;
    else
        pList->TAIL = pNode;
    pNode->next = pNext;
    pNode->previous = pPrev;
    pList->count++;
}

// Unlinks without freeing, and leaves the node's own links as they were. A node that fails the
// link check changes nothing, count included.
void lstDelete(LIST* pList, NODE* pNode)
{
    if (!linked_in(pList, pNode))
        return;
    if (pNode->previous)
        pNode->previous->next = pNode->next;
    else
        pList->HEAD = pNode->next;
    if (pNode->next)
        pNode->next->previous = pNode->previous;
    else
        pList->TAIL = pNode->previous;
    pList->count--;
}

// Moves the run from pStartNode to pEndNode, which must lie in that order in pSrcList. Whatever
// pDstList held is overwritten. Taking B to C out of A-B-C-D joins A to D and leaves a count of 2
// in each list.
void lstExtract(LIST* pSrcList, NODE* pStartNode, NODE* pEndNode, LIST* pDstList)
{
    NODE* before = pStartNode->previous;
    NODE* after = pEndNode->next;
    if (before)
        before->next = after;
    else
        pSrcList->HEAD = after;
    if (after)
        after->previous = before;
    else
        pSrcList->TAIL = before;

    // Cutting the outer links also ends the counting walk below at pEndNode.
    pStartNode->previous = nullptr;
    pEndNode->next = nullptr;
    pDstList->HEAD = pStartNode;
    pDstList->TAIL = pEndNode;

    int n = 0;
    for (NODE* p = pStartNode; p; p = p->next)
        ++n;
    pSrcList->count -= n;
    pDstList->count = n;
}

NODE* lstFirst(const LIST* pList)
{
    return pList->HEAD;
}

NODE* lstLast(const LIST* pList)
{
    return pList->TAIL;
}

NODE* lstNext(const NODE* pNode)
{
    return pNode->next;
}

NODE* lstPrevious(const NODE* pNode)
{
    return pNode->previous;
}

NODE* lstGet(LIST* pList)
{
    NODE* pNode = pList->HEAD;
    if (pNode)
        lstDelete(pList, pNode);
    return pNode;
}

// Positions start at 1, and one out of range gives null.
NODE* lstNth(const LIST* pList, int nodenum)
{
    if (nodenum < 1 || nodenum > pList->count)
        return nullptr;
    NODE* pNode;
    // Walks from the nearer end: of 10 nodes, the 3rd takes 2 steps from HEAD and the 8th takes 2
    // back from TAIL.
    if (nodenum < (pList->count >> 1)) {
        pNode = pList->HEAD;
        while (--nodenum > 0)
            pNode = pNode->next;
    } else {
        pNode = pList->TAIL;
        for (int steps = pList->count - nodenum; steps > 0; --steps)
            pNode = pNode->previous;
    }
    return pNode;
}

// Positive steps go forward and negative ones back; leaving the list gives null, and 0 gives the
// node itself.
NODE* lstNStep(NODE* pNode, int nStep)
{
    for (; pNode && nStep > 0; --nStep)
        pNode = pNode->next;
    for (; pNode && nStep < 0; ++nStep)
        pNode = pNode->previous;
    return pNode;
}

// Gives the position as lstNth counts it, or -1 if the node is not found.
int lstFind(const LIST* pList, const NODE* pNode)
{
    int index = 1;
    for (const NODE* p = pList->HEAD; p; p = p->next, ++index) {
        if (p == pNode)
            return index;
    }
    return -1;
}

int lstCount(const LIST* pList)
{
    return pList->count;
}

void lstConcat(LIST* pDstList, LIST* pAddList)
{
    if (pAddList->count == 0)
        return;
    if (pDstList->count == 0) {
        *pDstList = *pAddList;
    } else {
        pDstList->TAIL->next = pAddList->HEAD;
        pAddList->HEAD->previous = pDstList->TAIL;
        pDstList->TAIL = pAddList->TAIL;
        pDstList->count += pAddList->count;
    }
    // The nodes now belong to pDstList, so the added list must forget them.
    lstInit(pAddList);
}

// Each node goes to free() by its NODE address, so NODE must stand at the start of a block that
// came from malloc.
void lstFree(LIST* pList)
{
    if (pList->count < 1)
        return;
    NODE* pNode = pList->HEAD;
    while (pNode) {
        // The link has to be read before the node holding it is freed.
        NODE* pNext = pNode->next;
        free(pNode);
        pNode = pNext;
    }
    lstInit(pList);
}

} // extern "C"
