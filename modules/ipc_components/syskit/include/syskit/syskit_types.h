/*
 * Gives syskit's headers fixed-width integer names, C linkage under C++ and the default-visibility
 * export mark.
 */
#ifndef SYSKIT_TYPES_H
#define SYSKIT_TYPES_H

#include <stdint.h>

typedef int8_t INT8;
typedef int32_t INT32;

#ifdef __cplusplus
#define SYSKIT_EXTERN_C_BEGIN extern "C" {
#define SYSKIT_EXTERN_C_END }
#else
#define SYSKIT_EXTERN_C_BEGIN
#define SYSKIT_EXTERN_C_END
#endif

#define SYSKIT_API __attribute__((visibility("default")))

#endif
