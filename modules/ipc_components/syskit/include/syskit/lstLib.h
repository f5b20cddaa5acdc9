#ifndef SYSKIT_LSTLIB_H
#define SYSKIT_LSTLIB_H

/* Intrusive doubly linked list: the caller embeds a NODE at the start of its record
 * and owns it; only lstFree releases nodes (with free). The list takes no locks. */

#include "syskit_types.h"

SYSKIT_EXTERN_C_BEGIN

typedef struct node {
    struct node* next;     /* null at the end */
    struct node* previous; /* null at the head */
} NODE;

typedef struct {
    NODE node; /* next: first node, previous: last node */
    int count;
} LIST;

SYSKIT_API void lstLibInit(void);
SYSKIT_API void lstInit(LIST* pList);
SYSKIT_API void lstAdd(LIST* pList, NODE* pNode);
/* Inserts after pPrev, or at the head when pPrev is null. */
SYSKIT_API void lstInsert(LIST* pList, NODE* pPrev, NODE* pNode);
/* Unlinks the node; a node not linked where it claims is reported and left alone. */
SYSKIT_API void lstDelete(LIST* pList, NODE* pNode);
/* Moves the run pStartNode..pEndNode of pSrcList into pDstList, which it replaces. */
SYSKIT_API void lstExtract(LIST* pSrcList, NODE* pStartNode, NODE* pEndNode, LIST* pDstList);
SYSKIT_API NODE* lstFirst(const LIST* pList);
SYSKIT_API NODE* lstLast(const LIST* pList);
SYSKIT_API NODE* lstNext(const NODE* pNode);
SYSKIT_API NODE* lstPrevious(const NODE* pNode);
/* Removes and returns the first node; null when empty. */
SYSKIT_API NODE* lstGet(LIST* pList);
/* The node at 1-based position nodenum, or null. */
SYSKIT_API NODE* lstNth(const LIST* pList, int nodenum);
/* The node nStep places on (back when negative), or null past an end. */
SYSKIT_API NODE* lstNStep(NODE* pNode, int nStep);
/* 1-based position of the node, or -1. */
SYSKIT_API int lstFind(const LIST* pList, const NODE* pNode);
SYSKIT_API int lstCount(const LIST* pList);
/* Appends every node of pAddList to pDstList and empties pAddList. */
SYSKIT_API void lstConcat(LIST* pDstList, LIST* pAddList);
/* Frees every node and empties the list. */
SYSKIT_API void lstFree(LIST* pList);

SYSKIT_EXTERN_C_END

#endif
