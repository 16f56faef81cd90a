// Options every program of the sanitizer build carries, however it is started (ctest, a test's child
// process, by hand). An environment ASAN_OPTIONS still overrides them.
//
// intercept_tls_get_addr=0: the leak checker of GCC 12's runtime takes a dynamic thread-local block that
// happens to start 16 bytes into a page for an old glibc layout and reads its bounds from the two words
// before it. With the glibc this project runs on, those words are heap data, so the checker's tracer
// scans a wild range and dies at exit ("Tracer caught signal 11") now and then, failing a test that
// passed. Without the interception the checker skips dynamic thread-local blocks as roots.
extern "C" const char* __asan_default_options() {
    return "intercept_tls_get_addr=0";
}
