// Base64 (RFC 4648 section 4 alphabet, "=" padding, no line breaks).
//
// The decoders accept any input: characters outside the alphabet count as
// the value 61 and trailing "=" are dropped. The raw forms return the count
// written, the size needed when out is null, or -1 (nothing written) when
// outSize is too small; they never write a terminator.
#pragma once

#include <string>

int base64Encode(const void* in, int length, char* out, int outSize);
std::string& base64Encode(const std::string& in, std::string& out);  // appends
int base64Decode(const char* in, int length, void* out, int outSize);
std::string& base64Decode(const std::string& in, std::string& out);  // appends

char base64EncodeChar(int value);  // "=" for anything outside 0 to 63
int base64DecodeChar(char c);      // 61 for anything outside the alphabet
