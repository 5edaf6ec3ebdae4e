// SHA-256 and HMAC-SHA-256 over byte buffers (the form tokens' digest).
#pragma once

#include <cstddef>
#include <cstdint>

enum { SHA256_SIZE = 32 };

void sha256(const void* data, size_t len, uint8_t out[SHA256_SIZE]);
void hmac_sha256(const void* key, size_t key_len, const void* data, size_t len, uint8_t out[SHA256_SIZE]);
