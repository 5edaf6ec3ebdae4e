// The one source of the test framework's precompiled header: every test
// program reuses what compiling this file makes.
int main() { return 0; }
