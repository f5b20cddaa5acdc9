#include <roomdev/room_dev_row.h>
