/* Darwin's <crt_externs.h>, as far as the core uses it. */
#pragma once
#ifdef __cplusplus
extern "C" {
#endif
char*** _NSGetEnviron(void);
#ifdef __cplusplus
}
#endif
