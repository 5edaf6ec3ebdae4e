// The process entry of every page program linked with `cgic`.
#include "cgic.h"

int main(void) { return cgiHandleRequest(); }
