// Sanitized builds only. GTK, fontconfig and WebKit keep their caches until
// the process ends, which LeakSanitizer would report at every close of the
// window and turn into a failing exit status. Address and behaviour checks
// stay on.
extern "C" const char* __asan_default_options() { return "detect_leaks=0"; }
