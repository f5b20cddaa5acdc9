#!/bin/sh
# A program linking the wrappers exports the thread, mutex and semaphore calls, and
# keeps the message-queue ones to itself.
set -eu
prog=$1
have=$(nm -D --defined-only "$prog" | awk '{print $3}')
for f in setPthreadName pthreadSpawn pthreadMutexInit pthreadMutexLock pthreadMutexUnlock \
         semInit semPost semWait semDestroy; do
  echo "$have" | grep -qx "$f" || { echo "$f is not exported"; exit 1; }
done
for f in mqOpen mqSend mqReceive mqGetAttr mqSetAttr mqUnlink mqClose; do
  echo "$have" | grep -qx "$f" && { echo "$f is exported"; exit 1; }
done
echo "exports ok"
