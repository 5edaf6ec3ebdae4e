// Tells the upload hook which multipart part a body piece belongs to. The
// request parser hands every part body to the hook without saying whether
// it is a file; the filter sits between standard input and the parser, reads
// the part headers as they pass and remembers where the body of every part
// that carries a file name begins. The parser's cgiFormFileLength, set
// before each part body, then names the part of the piece at hand.
#pragma once

#include <cstdio>

// Puts the filter in front of *in for a multipart request with that
// boundary and content length. 0 with *in replaced, -1 (nothing changed).
int part_filter_install(FILE** in, const char* boundary, int content_length);

// True when the part whose body begins at request offset body_start (0 is
// the first byte of the body) carries a file.
bool part_filter_is_file(int body_start);
