// Options the host tests give AddressSanitizer when built with it; ASAN_OPTIONS still adds to them.
//
// The leak checker of GCC 12's runtime follows each thread's dynamic TLS (the blocks of modules
// that GLib loads at run time, such as the TLS backend) through glibc's internals, and now and then
// finds a thread's block list half made or half undone at exit: its stop-the-world tracer then
// crashes after every test has passed ("Tracer caught signal 11"). The HTTP tests end with GLib's
// worker threads still winding down, which makes that likely. Those blocks are left out of the
// leak roots; the threads' stacks and static TLS are still scanned.

#if defined(__SANITIZE_ADDRESS__)
extern "C" const char* __asan_default_options();  // NOLINT(readability-identifier-naming)
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0"; }
#endif
