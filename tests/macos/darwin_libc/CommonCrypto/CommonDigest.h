/* The SDK's <CommonCrypto/CommonDigest.h>, as far as the core uses it. */
#pragma once
#include <stdint.h>
#ifdef __cplusplus
extern "C" {
#endif
typedef uint32_t CC_LONG;
#define CC_SHA1_DIGEST_LENGTH 20
typedef struct CC_SHA1state_st {
    uint32_t h0, h1, h2, h3, h4;
    uint32_t Nl, Nh;
    uint32_t data[16];
    int num;
} CC_SHA1_CTX;
int CC_SHA1_Init(CC_SHA1_CTX* c);
int CC_SHA1_Update(CC_SHA1_CTX* c, const void* data, CC_LONG len);
int CC_SHA1_Final(unsigned char* md, CC_SHA1_CTX* c);
#ifdef __cplusplus
}
#endif
