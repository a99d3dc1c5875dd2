// Linked into the sanitized build only. The toolkit and the libraries below
// it keep what they allocate until the process ends, by design: leak reports
// would bury the errors this build is for. Every other finding ends the
// program at once with a status the end-to-end cases do not accept.
extern "C" const char* __asan_default_options()
{
    return "detect_leaks=0:abort_on_error=0:exitcode=86";
}

extern "C" const char* __ubsan_default_options()
{
    return "print_stacktrace=1:halt_on_error=1:exitcode=87";
}
